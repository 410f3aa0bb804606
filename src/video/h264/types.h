#pragma once
// Plain value types shared by the layers of the H.264 decoder: bounded vectors for parsed
// syntax, the macroblock kinds and types, and the per-macroblock record of a picture under
// decoding. Parsed records hold no heap storage, so parsing allocates nothing.
#include <array>
#include <cstdint>
#include <cstddef>

namespace quorvane::video::h264 {

// A vector with inline storage for at most N elements. push_back refuses (returns false)
// when full; callers turn that into the syntax element's range error.
template <class T, std::size_t N>
class StaticVec {
public:
    static constexpr std::size_t kCapacity = N;

    bool push_back(const T& v) noexcept {
        if (size_ >= N) return false;
        items_[size_++] = v;
        return true;
    }
    void clear() noexcept { size_ = 0; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    static constexpr std::size_t capacity() noexcept { return N; }
    T& operator[](std::size_t i) noexcept { return items_[i]; }
    const T& operator[](std::size_t i) const noexcept { return items_[i]; }
    T* begin() noexcept { return items_.data(); }
    T* end() noexcept { return items_.data() + size_; }
    const T* begin() const noexcept { return items_.data(); }
    const T* end() const noexcept { return items_.data() + size_; }
    T& back() noexcept { return items_[size_ - 1]; }

    friend bool operator==(const StaticVec& a, const StaticVec& b) noexcept {
        if (a.size_ != b.size_) return false;
        for (std::size_t i = 0; i < a.size_; ++i)
            if (!(a.items_[i] == b.items_[i])) return false;
        return true;
    }

private:
    std::array<T, N> items_{};
    std::size_t size_ = 0;
};

// Macroblock kinds as stored in MbState::kind; 1..4 are intra.
enum MbKind : std::uint8_t {
    kMbNone = 0,
    kMbIntra4x4 = 1,
    kMbIntra8x8 = 2,
    kMbIntra16x16 = 3,
    kMbIPcm = 4,
    kMbPSkip = 5,
    kMbBSkip = 6,
    kMbBDirect16x16 = 7,
    kMbInter = 8,
};

inline constexpr bool is_intra_kind(std::uint8_t kind) noexcept { return kind >= 1 && kind <= 4; }

// Prediction flags of a partition: bit 0 list 0, bit 1 list 1.
inline constexpr std::uint8_t kPredL0 = 1;
inline constexpr std::uint8_t kPredL1 = 2;
inline constexpr std::uint8_t kPredBi = 3;

// A decoded mb_type.
struct MbType {
    bool ref0 = false;             // P_8x8ref0
    std::uint8_t shape = 0;        // 0 16x16, 1 16x8, 2 8x16, 3 8x8
    std::uint8_t kind = kMbNone;   // MbKind
    std::uint8_t i16_mode = 0;     // Intra16x16PredMode
    std::uint8_t cbp = 0;          // luma in bits 0..3, chroma (0..2) in bits 4..5
    std::array<std::uint8_t, 2> pred{};  // per partition, kPredL0 / kPredL1 / kPredBi
    bool operator==(const MbType&) const = default;
};

// Motion vectors are packed in 32 bits: horizontal in the low half, vertical in the high half,
// quarter-sample units; component additions wrap at 16 bits.
inline constexpr std::uint32_t pack_mv(std::int16_t x, std::int16_t y) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16);
}
inline constexpr std::int16_t mv_x(std::uint32_t mv) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(mv & 0xFFFFu));
}
inline constexpr std::int16_t mv_y(std::uint32_t mv) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(mv >> 16));
}

// MbState::slice of a macroblock that no slice of the picture decoded.
inline constexpr std::uint32_t kNotDecoded = 0xFFFFFFFFu;

// Per-macroblock record of a picture under decoding.
struct MbState {
    std::array<std::array<std::uint32_t, 16>, 2> mv{};                 // packed, 4x4 blocks in raster order
    std::array<std::array<std::array<std::uint8_t, 2>, 16>, 2> mvd{};  // |mvd| for CABAC contexts
    std::array<std::uint8_t, 16> intra_modes{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    std::array<std::uint8_t, 16> total_coeff{};
    std::array<std::array<std::uint8_t, 4>, 2> chroma_total_coeff{};
    std::array<std::array<std::int8_t, 4>, 2> ref_idx{{{-1, -1, -1, -1}, {-1, -1, -1, -1}}};  // per 8x8 quadrant
    std::uint32_t slice = kNotDecoded;
    std::uint8_t qp_cb = 0;
    std::uint8_t qp_cr = 0;
    std::uint16_t nonzero = 0;
    std::uint8_t cbp = 0;
    std::uint8_t qp = 0;
    std::uint8_t chroma_pred_mode = 0;
    std::uint8_t dc_coded = 0;
    std::uint8_t direct_mask = 0;
    std::uint8_t kind = kMbNone;
    std::uint8_t transform_8x8 = 0;
};

}  // namespace quorvane::video::h264
