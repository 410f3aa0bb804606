/*
 * Turns float channels into a complete FLAC stream in memory, in frames of up to 4096 samples per
 * channel. encode_stream writes the stream header, then quantizes each channel of a block into the
 * shared Scratch and lets encode_subframe append its bits to a BitWriter reused across frames.
 * encode_subframe tries fixed predictors of order 0 to 4, lets plan_rice price their residuals
 * exactly, and writes the cheapest form without trial encoding. Scratch is overwritten for each
 * channel and order, so its contents hold just for the current step. Each checksum is taken once
 * the bytes it covers are complete.
 */
#include "audio-io/flac.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>

#include "audio-io/pcm.h"
#include "base/try.h"

namespace quorvane::audio_io::flac {

// ---- bits -------------------------------------------------------------------

void BitWriter::grow() { bytes_.resize(std::max<std::size_t>(64, bytes_.size() * 2)); }

// The unwritten bits sit in the low pending_ positions of acc_, oldest on top; anything above them
// is stale and is dropped by the cast to a byte. With 13 bits pending, the upper 8 go out and 5
// stay.
void BitWriter::flush_whole_bytes() {
    while (pending_ >= 8) {
        pending_ -= 8;
        if (len_ + 1 > bytes_.size()) grow();
        bytes_[len_++] = static_cast<std::uint8_t>(acc_ >> pending_);
    }
}

// Writes each value as a Rice code: v >> k zeros, a stop bit, then the low k bits. For v = 13 and
// k = 2 the quotient is 3 and tail is 4 | 1 = 5, giving the six bits 000101. k must be below 32
// for the shift that forms stop.
void BitWriter::write_rice_run(const std::uint32_t* u, std::size_t n, unsigned k) {
    // The state is kept in locals for the run: every store through the byte
    // pointer could alias the members and would force them to be reloaded.
    std::uint64_t acc = acc_;
    unsigned pending = pending_;
    std::size_t len = len_;
    std::uint8_t* out = bytes_.data();
    std::size_t cap = bytes_.size();
    const std::uint32_t stop = 1u << k;
    const std::uint32_t low = stop - 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = u[i];
        std::uint32_t q = v >> k;
        const std::uint32_t tail = stop | (v & low);  // the stop bit and the low k bits
        if (q + k + 1 > 32) {
            // A long unary part: through the general writer.
            acc_ = acc;
            pending_ = pending;
            len_ = len;
            while (q >= 32) {
                write(0, 32);
                q -= 32;
            }
            write(0, q);
            write(tail, k + 1);
            // The general writer may have grown the buffer, so the pointer and capacity are
            // reloaded along with the bit state; the old pointer could refer to freed storage.
            acc = acc_;
            pending = pending_;
            len = len_;
            out = bytes_.data();
            cap = bytes_.size();
            continue;
        }
        const unsigned bits = q + k + 1;
        // At most 32 bits join fewer than 32 pending ones, so the unwritten bits fit the 64-bit
        // accumulator. The store below brings pending under 32 again for the next value.
        acc = (acc << bits) | tail;
        pending += bits;
        if (pending >= 32) {
            pending -= 32;
            if (len + 4 > cap) {
                len_ = len;
                grow();
                out = bytes_.data();
                cap = bytes_.size();
            }
            // FLAC puts the most significant bit first, so a little-endian machine swaps the word
            // before copying it. memcpy also allows len to be unaligned.
            std::uint32_t w = static_cast<std::uint32_t>(acc >> pending);
            if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
            std::memcpy(out + len, &w, 4);
            len += 4;
        }
    }
    acc_ = acc;
    pending_ = pending;
    len_ = len;
}

// Completes a started byte with zero bits, as a frame needs before its closing checksum: 13
// pending bits get 3 zeros and become 16.
std::span<const std::uint8_t> BitWriter::padded_bytes() {
    if (pending_ & 7u) write(0, 8 - (pending_ & 7u));
    return aligned_bytes();
}

// Up to 7 trailing bits stay in acc_ and are absent from the span, so a caller that needs
// everything must be on a byte boundary. The span points into bytes_ and dies when a later write
// grows the buffer.
std::span<const std::uint8_t> BitWriter::aligned_bytes() {
    flush_whole_bytes();
    return {bytes_.data(), len_};
}

// Ends the writing: a partial last byte is filled with zeros on the right, and the slack that grow
// added is cut off before the vector is moved out.
std::vector<std::uint8_t> BitWriter::into_bytes() {
    flush_whole_bytes();
    if (pending_ > 0) {
        if (len_ + 1 > bytes_.size()) grow();
        bytes_[len_++] = static_cast<std::uint8_t>(acc_ << (8 - pending_));
        pending_ = 0;
    }
    acc_ = 0;
    bytes_.resize(len_);
    len_ = 0;
    return std::move(bytes_);
}

// ---- small tables -----------------------------------------------------------

RateCode sample_rate_code(std::uint32_t rate) noexcept {
    switch (rate) {
        case 88200: return {1, 0, 0};
        case 176400: return {2, 0, 0};
        case 192000: return {3, 0, 0};
        case 8000: return {4, 0, 0};
        case 16000: return {5, 0, 0};
        case 22050: return {6, 0, 0};
        case 24000: return {7, 0, 0};
        case 32000: return {8, 0, 0};
        case 44100: return {9, 0, 0};
        case 48000: return {10, 0, 0};
        case 96000: return {11, 0, 0};
        default: break;
    }
    // Other rates are spelled out at the end of the frame header, in kHz, Hz or tens of Hz, tried
    // in that order. 12000 gives {12, 12, 8}, 11025 gives {13, 11025, 16} and 352800 gives {14,
    // 35280, 16}. A rate such as 123457 fits none of them and gets code 0, which refers the
    // decoder to STREAMINFO.
    if (rate < 256000 && rate % 1000 == 0) return {12, rate / 1000, 8};
    if (rate < 65536) return {13, rate, 16};
    if (rate % 10 == 0 && rate / 10 < 65536) return {14, rate / 10, 16};
    return {0, 0, 0};
}

// Codes the number the way UTF-8 does, extended to 7 bytes and 36 bits. 300 needs 2 bytes: the low
// six bits give 0x80 | 0x2C = 0xAC, the remaining 4 goes into the lead byte 0xC0 | 4 = 0xC4.
// Larger values than 36 bits would lose their top.
std::vector<std::uint8_t> frame_number_bytes(std::uint64_t v) {
    if (v < 128) return {static_cast<std::uint8_t>(v)};
    int len = 7;
    if (v <= 2047) len = 2;
    else if (v <= 65535) len = 3;
    else if (v <= (1u << 21) - 1) len = 4;
    else if (v <= (1u << 26) - 1) len = 5;
    else if (v <= (1ull << 31) - 1) len = 6;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
    for (int i = len - 1; i > 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    const auto lead_mask = static_cast<std::uint8_t>(0xFF00u >> len);  // `len` leading ones
    out[0] = static_cast<std::uint8_t>(lead_mask | (v & (0x7Fu >> len)));
    return out;
}

namespace {

// Entry i is the remainder of byte i for the polynomial 0x07, high bit first. Bits that move past
// bit 7 are harmless: the loop tests bit 7 alone and the cast drops the rest.
constexpr std::array<std::uint8_t, 256> make_crc8() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int k = 0; k < 8; ++k) c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
        t[i] = static_cast<std::uint8_t>(c);
    }
    return t;
}
// The same for the 16-bit polynomial 0x8005; the byte enters at the top of the register, hence the
// shift by 8.
constexpr std::array<std::uint16_t, 256> make_crc16() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}
constexpr auto kCrc8 = make_crc8();
constexpr auto kCrc16 = make_crc16();

// Tables for four bytes per step: t[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<std::uint16_t, 256>, 4> make_crc16_slices() {
    std::array<std::array<std::uint16_t, 256>, 4> t{};
    t[0] = make_crc16();
    // Each table pushes one more zero byte through the entries of the table before it, so k has to
    // rise.
    for (std::size_t k = 1; k < 4; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}
constexpr auto kCrc16Slices = make_crc16_slices();

}  // namespace

std::uint8_t crc8(const std::uint8_t* data, std::size_t n) noexcept {
    std::uint8_t c = 0;
    for (std::size_t i = 0; i < n; ++i) c = kCrc8[c ^ data[i]];
    return c;
}

// Equals the byte-wise loop at the end, four bytes at a time. The 16-bit register can touch just
// the first two bytes of a group; after that each byte's share depends on how many bytes follow
// it, and the shares combine by XOR because a CRC is linear.
std::uint16_t crc16(const std::uint8_t* data, std::size_t n) noexcept {
    std::uint16_t c = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        c = static_cast<std::uint16_t>(kCrc16Slices[3][(c >> 8) ^ data[i]] ^ kCrc16Slices[2][(c & 0xFF) ^ data[i + 1]] ^
                                       kCrc16Slices[1][data[i + 2]] ^ kCrc16Slices[0][data[i + 3]]);
    }
    for (; i < n; ++i) c = static_cast<std::uint16_t>((c << 8) ^ kCrc16[(c >> 8) ^ data[i]]);
    return c;
}

// ---- subframe choice --------------------------------------------------------

namespace {

// A full block halves evenly down to partition order 6, giving 64 partitions of 64 samples, well
// above the highest predictor order.
constexpr std::size_t kBlock = 4096;
constexpr int kMaxPartitionOrder = 6;
constexpr int kMaxOrder = 4;

// The best Rice coding of one predictor order's residuals.
struct RicePlan {
    bool ok = false;
    std::uint64_t bits = 0;  // residual section only
    int partition_order = 0;
    bool wide = false;  // 5-bit parameters
    // The first 2^partition_order entries are in use.
    std::array<std::uint8_t, 1 << kMaxPartitionOrder> params{};
};

// Interleaves the signs so that small magnitudes stay small: 0, -1, 1, -2 become 0, 1, 2, 3. The
// result is exact for values within 32 signed bits.
inline std::uint32_t zigzag(std::int64_t r) noexcept {
    return r >= 0 ? static_cast<std::uint32_t>(r) * 2u : static_cast<std::uint32_t>(-2 * r - 1);
}

// Residuals of order `o` of x[0..n), mapped to unsigned, into u[o..n).
// False when one of them does not fit 32 bits.
bool residuals(const std::int64_t* x, std::size_t n, int o, std::uint32_t* u) {
    constexpr std::int64_t lo = INT32_MIN, hi = INT32_MAX;
    bool fits = true;
    auto put = [&](std::size_t i, std::int64_t r) {
        // The test is accumulated without a branch, and a value that does not fit is still stored,
        // truncated; after a false return u must not be used.
        fits &= (r >= lo) & (r <= hi);
        u[i] = zigzag(r);
    };
    switch (o) {
        case 0:
            for (std::size_t i = 0; i < n; ++i) put(i, x[i]);
            break;
        case 1:
            for (std::size_t i = 1; i < n; ++i) put(i, x[i] - x[i - 1]);
            break;
        case 2:
            for (std::size_t i = 2; i < n; ++i) put(i, x[i] - 2 * x[i - 1] + x[i - 2]);
            break;
        case 3:
            for (std::size_t i = 3; i < n; ++i) put(i, x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3]);
            break;
        default:
            for (std::size_t i = 4; i < n; ++i)
                put(i, x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4]);
            break;
    }
    return fits;
}

// The same for samples of at most 24 bits, whose residuals of order 4 or less
// always fit 28 bits, so no check is needed and the loops stay simple.
// Four-lane vectors (SSE2 on x86-64, NEON on Arm) for the two hot loops.
using V4u = std::uint32_t __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));

inline V4u load_u(const std::uint32_t* p) noexcept {
    V4u v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline V4i load_i(const std::int32_t* p) noexcept {
    V4i v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Widening the first lane makes the whole addition 64-bit, so the four lanes cannot wrap when
// added.
inline std::uint64_t lane_sum(V4u v) noexcept {
    return std::uint64_t{v[0]} + v[1] + v[2] + v[3];
}

// Σ(u >> k) for every k in klo..khi when every u is below 2^28 (samples of at
// most 24 bits): 32-bit lanes hold 15 steps without overflowing, then spill.
void shifted_sums_small(const std::uint32_t* u, std::size_t n, unsigned klo, unsigned khi, std::uint64_t* out) {
    if (klo == khi) {  // a single plain sum, as for the partition means
        std::uint64_t t = 0;
        std::size_t i = 0;
        while (i + 4 <= n) {
            V4u a{};
            for (int step = 0; step < 15 && i + 4 <= n; ++step, i += 4) a += load_u(u + i) >> klo;
            t += lane_sum(a);
        }
        for (; i < n; ++i) t += u[i] >> klo;
        out[klo] = t;
        return;
    }
    // out is indexed by the parameter itself, so it needs room up to khi. A group may reach past
    // khi: its shifts are clamped to 31, since a shift by 32 is undefined, and the surplus sums
    // are not stored.
    for (unsigned k = klo; k <= khi; k += 4) {
        const unsigned k1 = std::min(k + 1, 31u), k2 = std::min(k + 2, 31u), k3 = std::min(k + 3, 31u);
        std::uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
        std::size_t i = 0;
        while (i + 4 <= n) {
            V4u a0{}, a1{}, a2{}, a3{};
            for (int step = 0; step < 15 && i + 4 <= n; ++step, i += 4) {
                const V4u v = load_u(u + i);
                a0 += v >> k;
                a1 += v >> k1;
                a2 += v >> k2;
                a3 += v >> k3;
            }
            t0 += lane_sum(a0);
            t1 += lane_sum(a1);
            t2 += lane_sum(a2);
            t3 += lane_sum(a3);
        }
        for (; i < n; ++i) {
            t0 += u[i] >> k;
            t1 += u[i] >> k1;
            t2 += u[i] >> k2;
            t3 += u[i] >> k3;
        }
        out[k] = t0;
        if (k + 1 <= khi) out[k + 1] = t1;
        if (k + 2 <= khi) out[k + 2] = t2;
        if (k + 3 <= khi) out[k + 3] = t3;
    }
}

// Σ(u >> k) for every k in klo..khi, four parameters per pass over the data.
// The same for samples of at most 24 bits, whose residuals of order 4 or less
// always fit 28 bits, so no check is needed; four residuals per step.
void residuals32(const std::int32_t* x, std::size_t n, int o, std::uint32_t* u) {
    // Branch-free form of zigzag: for r = -3, r << 1 is -6 and r >> 31 is all ones, and their XOR
    // is 5, as -2 * r - 1 gives.
    auto zz = [](std::int32_t r) { return static_cast<std::uint32_t>((r << 1) ^ (r >> 31)); };
    auto one = [&](std::size_t i) -> std::int32_t {
        switch (o) {
            case 0: return x[i];
            case 1: return x[i] - x[i - 1];
            case 2: return x[i] - 2 * x[i - 1] + x[i - 2];
            case 3: return x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3];
            default: return x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4];
        }
    };
    // Starting at o keeps the loads for the earlier samples, down to x + i - o, inside the block.
    // u[0..o) is left untouched.
    std::size_t i = static_cast<std::size_t>(o);
    auto store = [&](std::size_t at, V4i r) {
        const V4u z = reinterpret_cast<V4u>((r << 1) ^ (r >> 31));
        std::memcpy(u + at, &z, sizeof z);
    };
    switch (o) {
        case 0:
            for (; i + 4 <= n; i += 4) store(i, load_i(x + i));
            break;
        case 1:
            for (; i + 4 <= n; i += 4) store(i, load_i(x + i) - load_i(x + i - 1));
            break;
        case 2:
            for (; i + 4 <= n; i += 4) store(i, load_i(x + i) - 2 * load_i(x + i - 1) + load_i(x + i - 2));
            break;
        case 3:
            for (; i + 4 <= n; i += 4)
                store(i, load_i(x + i) - 3 * load_i(x + i - 1) + 3 * load_i(x + i - 2) - load_i(x + i - 3));
            break;
        default:
            for (; i + 4 <= n; i += 4)
                store(i, load_i(x + i) - 4 * load_i(x + i - 1) + 6 * load_i(x + i - 2) - 4 * load_i(x + i - 3) +
                             load_i(x + i - 4));
            break;
    }
    // Up to three residuals remain after the vector steps, or the whole range when it is shorter
    // than four.
    for (; i < n; ++i) u[i] = zz(one(i));
}

// For 32-bit samples, whose mapped residuals can fill all 32 bits: adding two of them could
// already wrap a 32-bit lane, so each goes straight into a 64-bit sum.
void shifted_sums(const std::uint32_t* u, std::size_t n, unsigned klo, unsigned khi, std::uint64_t* out) {
    for (unsigned k = klo; k <= khi; k += 4) {
        const unsigned k1 = std::min(k + 1, 31u), k2 = std::min(k + 2, 31u), k3 = std::min(k + 3, 31u);
        std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = u[i];
            a0 += v >> k;
            a1 += v >> k1;
            a2 += v >> k2;
            a3 += v >> k3;
        }
        out[k] = a0;
        if (k + 1 <= khi) out[k + 1] = a1;
        if (k + 2 <= khi) out[k + 2] = a2;
        if (k + 3 <= khi) out[k + 3] = a3;
    }
}

// Per-node working values of the partition search: node (p, q) is partition q
// of partition order p, stored at index 2^p - 1 + q.
struct PlanScratch {
    // 1 + 2 + 4 + ... + 64 = 127 nodes for orders 0 to 6.
    static constexpr std::size_t kNodes = (std::size_t{2} << kMaxPartitionOrder) - 1;
    std::array<std::uint64_t, kNodes> sum{}, count{};
    std::array<std::uint8_t, kNodes> klo{}, khi{}, need_lo{}, need_hi{};
    // sk[id][k] is the sum of u >> k over the node. Only k from need_lo to need_hi is filled for
    // the current plan; other entries may be left from an earlier one.
    std::array<std::array<std::uint64_t, 32>, kNodes> sk;
};

// Node (2, 3) lies at 3 + 3 = 6, and its halves (3, 6) and (3, 7) at 13 and 14.
constexpr std::size_t node(int p, std::size_t q) { return (std::size_t{1} << p) - 1 + q; }

// Costs every partition order for the residuals u[o..n). The shifted sums
// Σ(u >> k) are additive over partitions, so they are computed once at the
// finest partition order, only for the parameters the partition or one of its
// enclosing partitions may choose, and added pairwise upwards.
RicePlan plan_rice(const std::uint32_t* u, std::size_t n, int o, bool small, PlanScratch& ps) {
    const auto sums = small ? &shifted_sums_small : &shifted_sums;
    int pmax = -1;
    for (int p = 0; p <= kMaxPartitionOrder; ++p) {
        // Partitions must be equal in size, and the first must keep at least one residual after
        // the o warm-up samples. n = 1000 stops at order 3, with 8 partitions of 125. The rule
        // also keeps each count above zero for the division below.
        if (n % (std::size_t{1} << p) != 0 || (n >> p) <= static_cast<std::size_t>(o)) break;
        pmax = p;
    }
    RicePlan plan;
    if (pmax < 0) return plan;
    const std::size_t parts = std::size_t{1} << pmax;
    const std::size_t m = n >> pmax;

    // Partition 0 begins after the warm-up samples, which have no residual, so it is o entries
    // shorter than the others.
    auto first_of = [&](std::size_t j) { return j == 0 ? static_cast<std::size_t>(o) : j * m; };
    for (std::size_t j = 0; j < parts; ++j) {
        const std::size_t id = node(pmax, j);
        std::uint64_t s0[1];
        sums(u + first_of(j), (j + 1) * m - first_of(j), 0, 0, s0);
        ps.sum[id] = s0[0];
        ps.count[id] = (j + 1) * m - first_of(j);
    }
    for (int p = pmax - 1; p >= 0; --p)
        for (std::size_t q = 0; q < (std::size_t{1} << p); ++q) {
            ps.sum[node(p, q)] = ps.sum[node(p + 1, 2 * q)] + ps.sum[node(p + 1, 2 * q + 1)];
            ps.count[node(p, q)] = ps.count[node(p + 1, 2 * q)] + ps.count[node(p + 1, 2 * q + 1)];
        }
    // Candidate parameters of each node, and the hull of its own and its ancestors' candidates.
    for (int p = 0; p <= pmax; ++p)
        for (std::size_t q = 0; q < (std::size_t{1} << p); ++q) {
            const std::size_t id = node(p, q);
            const std::uint64_t S = ps.sum[id], C = ps.count[id];
            // k0 is the rounded-down base-2 logarithm of the mean residual. A mean of 100 has bit
            // width 7, so k0 is 6 and the candidates are 5 to 7; a mean below 1 gives 0 and 1.
            const int k0 = S < C ? 0 : static_cast<int>(std::bit_width(S / C)) - 1;
            ps.klo[id] = static_cast<std::uint8_t>(std::max(k0 - 1, 0));
            // Caps the parameter at 30, because 31 is the escape code of the 5-bit form.
            ps.khi[id] = static_cast<std::uint8_t>(std::min(k0, 29) + 1);
            ps.need_lo[id] = ps.klo[id];
            ps.need_hi[id] = ps.khi[id];
            // The parent's range is already final, as p rises, so each node also covers what all
            // its ancestors need.
            if (p > 0) {
                const std::size_t parent = node(p - 1, q / 2);
                ps.need_lo[id] = std::min(ps.need_lo[id], ps.need_lo[parent]);
                ps.need_hi[id] = std::max(ps.need_hi[id], ps.need_hi[parent]);
            }
        }
    for (std::size_t j = 0; j < parts; ++j) {
        const std::size_t id = node(pmax, j);
        sums(u + first_of(j), (j + 1) * m - first_of(j), ps.need_lo[id], ps.need_hi[id], ps.sk[id].data());
    }
    for (int p = pmax - 1; p >= 0; --p)
        for (std::size_t q = 0; q < (std::size_t{1} << p); ++q) {
            const std::size_t id = node(p, q), l = node(p + 1, 2 * q), r = node(p + 1, 2 * q + 1);
            // Both halves cover at least this node's range, so their entries are filled; p falls
            // so that they are ready first.
            for (unsigned k = ps.need_lo[id]; k <= ps.need_hi[id]; ++k) ps.sk[id][k] = ps.sk[l][k] + ps.sk[r][k];
        }

    bool have = false;
    for (int p = 0; p <= pmax; ++p) {
        const std::size_t np = std::size_t{1} << p;
        // Two bits for the coding method and four for the partition order.
        std::uint64_t total = 6;
        bool wide = false;
        std::array<std::uint8_t, 64> params{};
        for (std::size_t q = 0; q < np; ++q) {
            const std::size_t id = node(p, q);
            std::uint64_t best = UINT64_MAX;
            unsigned best_k = 0;
            for (unsigned k = ps.klo[id]; k <= ps.khi[id]; ++k) {
                // Exact size of the codes: the quotients in unary, plus a stop bit and k low bits
                // per residual. A single 13 with k = 2 costs 3 + 3 = 6 bits. On a tie the smaller
                // k stays.
                const std::uint64_t cost = ps.sk[id][k] + ps.count[id] * (k + 1);
                if (cost < best) best = cost, best_k = k;
            }
            params[q] = static_cast<std::uint8_t>(best_k);
            // 15 is the escape code of the 4-bit form, so one parameter above 14 makes every
            // parameter of this order 5 bits wide.
            wide |= best_k > 14;
            total += best;
        }
        total += np * (wide ? 5 : 4);
        // The strict comparison keeps the lower partition order on a tie.
        if (!have || total < plan.bits) {
            have = true;
            plan.ok = true;
            plan.bits = total;
            plan.partition_order = p;
            plan.wide = wide;
            plan.params = params;
        }
    }
    return plan;
}

// The conversion wraps to two's complement, so -1 arrives as 0xFFFFFFFF even for a 16-bit field,
// and the field consists of the low bits.
void write_signed(BitWriter& w, std::int64_t v, unsigned bits) {
    w.write(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)), bits);
}

// Working memory reused for all channels and frames. x is filled only above 24 bits; u holds the
// residuals of the order computed last.
struct Scratch {
    PlanScratch plan;
    std::array<std::int64_t, kBlock> x{};
    std::array<std::int32_t, kBlock> x32{};  // the same samples, for the 16- and 24-bit path
    std::array<std::uint32_t, kBlock> u{};
};

bool block_residuals(Scratch& sc, std::size_t n, int o, unsigned bps) {
    // Narrow samples cannot produce an oversized residual, so false comes from the 64-bit path
    // alone.
    if (bps <= 24) {
        residuals32(sc.x32.data(), n, o, sc.u.data());
        return true;
    }
    return residuals(sc.x.data(), n, o, sc.u.data());
}

void encode_subframe(BitWriter& w, Scratch& sc, std::size_t n, unsigned bps) {
    // Samples of up to 24 bits live only in the 32-bit list; 32-bit ones in the 64-bit list.
    const bool narrow = bps <= 24;
    const std::int64_t* x64 = sc.x.data();
    const std::int32_t* x32 = sc.x32.data();
    auto x = [&](std::size_t i) -> std::int64_t { return narrow ? x32[i] : x64[i]; };
    // A block of one sample also counts as constant, since the range to compare is empty. Past
    // this branch n is therefore at least 2.
    const bool constant = narrow ? std::all_of(x32 + 1, x32 + n, [&](std::int32_t v) { return v == x32[0]; })
                                 : std::all_of(x64 + 1, x64 + n, [&](std::int64_t v) { return v == x64[0]; });
    if (constant) {
        w.write(0, 8);  // zero bit, type CONSTANT, no wasted bits
        write_signed(w, x(0), bps);
        return;
    }
    // Size of the raw samples, the bar a predictor has to beat. The 8-bit subframe header is the
    // same in either form and is left out of both sides.
    const std::uint64_t verbatim = static_cast<std::uint64_t>(n) * bps;
    int best_order = -1;
    std::uint64_t best_cost = 0;
    RicePlan best_plan;
    // At least one sample must remain to be predicted after the warm-up.
    const int max_order = static_cast<int>(std::min<std::size_t>(n - 1, kMaxOrder));
    for (int o = 0; o <= max_order; ++o) {
        if (!block_residuals(sc, n, o, bps)) continue;
        const RicePlan plan = plan_rice(sc.u.data(), n, o, bps <= 24, sc.plan);
        if (!plan.ok) continue;
        // The o warm-up samples are stored raw in front of the residual section. At 16 bits, order
        // 2 adds 32 bits to the plan.
        const std::uint64_t cost = plan.bits + static_cast<std::uint64_t>(o) * bps;
        // Equal cost goes to the verbatim form, and among the predictors to the lower order.
        if (cost >= verbatim) continue;
        if (best_order < 0 || cost < best_cost) {
            best_order = o;
            best_cost = cost;
            best_plan = plan;
        }
    }
    if (best_order < 0) {
        w.write(0x02, 8);  // zero bit, type VERBATIM (000001), no wasted bits
        for (std::size_t i = 0; i < n; ++i) write_signed(w, x(i), bps);
        return;
    }
    const int o = best_order;
    // Order 2 gives (8 | 2) << 1 = 0x14.
    w.write(static_cast<std::uint32_t>((8 | o) << 1), 8);  // zero bit, 001ooo, no wasted bits
    for (int i = 0; i < o; ++i) write_signed(w, x(static_cast<std::size_t>(i)), bps);
    // The search left the residuals of the last order it tried in u, so those of the chosen order
    // are computed again before they are written.
    block_residuals(sc, n, o, bps);
    const int p = best_plan.partition_order;
    w.write(best_plan.wide ? 1 : 0, 2);
    w.write(static_cast<std::uint32_t>(p), 4);
    const std::size_t m = n >> p;
    const unsigned pbits = best_plan.wide ? 5 : 4;
    for (std::size_t q = 0; q < (std::size_t{1} << p); ++q) {
        const unsigned k = best_plan.params[q];
        w.write(k, pbits);
        // Must match first_of in plan_rice, or the parameters would apply to other residuals than
        // those they were priced for.
        const std::size_t a = q == 0 ? static_cast<std::size_t>(o) : q * m;
        w.write_rice_run(sc.u.data() + a, (q + 1) * m - a, k);
    }
}

}  // namespace

namespace {

// Checks the limits of the format first, so that the fixed-width fields written later cannot
// overflow, then builds the header and the frames. An error returns no partial stream.
std::expected<std::vector<std::uint8_t>, AudioError> encode_stream(const AudioBuffer& buffer, PcmFormat pcm,
                                                                  bool dither) {
    QV_TRY_VOID(pcm::validate_buffer(buffer));
    const std::size_t channels = buffer.channels.size();
    if (channels > 8)
        return std::unexpected(
            AudioError::unsupported(fmt::format("FLAC supports at most 8 channels, got {}", channels)));
    const std::uint32_t rate = buffer.sample_rate;
    // 655350 is 65535 tens of Hz, the most a frame header can spell out; it also fits the 20-bit
    // field of STREAMINFO.
    if (rate > 655350)
        return std::unexpected(AudioError::unsupported(fmt::format("FLAC sample rate {} exceeds 655350 Hz", rate)));
    if (pcm == PcmFormat::Float32)
        return std::unexpected(AudioError::unsupported("FLAC cannot store 32-bit float samples"));
    const std::uint64_t frames = buffer.frames();
    // The total is stored in 36 bits, split below into 4 and 32.
    if (frames > (std::uint64_t{1} << 36) - 1) return std::unexpected(AudioError::too_large("too many frames for FLAC"));

    const unsigned bps = pcm_bits(pcm);
    // 4 and 6 are the frame header codes for 16 and 24 bits; 0 refers the decoder to STREAMINFO.
    const std::uint32_t size_code = pcm == PcmFormat::Int16 ? 4 : pcm == PcmFormat::Int24 ? 6 : 0;
    const RateCode rc = sample_rate_code(rate);

    std::vector<std::uint8_t> out;
    const std::uint64_t pcm_bytes_total = frames * channels * pcm_bytes(pcm);
    try {
        // Half the PCM size is a guess to save regrowth, not a limit; the vector still grows when
        // the frames compress less well.
        if (pcm_bytes_total > 17) out.reserve(static_cast<std::size_t>(pcm_bytes_total / 2));
        else if (pcm_bytes_total >= 2) out.reserve(8);
        else out.reserve(4);
    } catch (const std::exception&) {
        return std::unexpected(AudioError::too_large("cannot allocate FLAC output"));
    }

    {
        // "fLaC" and STREAMINFO as the only, last metadata block.
        BitWriter h;
        h.write(0x664C6143u, 32);
        // Last-block flag with type 0, followed by the length: the fields below add up to 34
        // bytes.
        h.write(0x80, 8);
        h.write(34, 24);
        h.write(static_cast<std::uint32_t>(kBlock), 16);
        h.write(static_cast<std::uint32_t>(kBlock), 16);
        // Zero for the smallest and largest frame size means unknown, since no frame has been
        // encoded yet.
        h.write(0, 24);
        h.write(0, 24);
        h.write(rate, 20);
        h.write(static_cast<std::uint32_t>(channels - 1), 3);
        h.write(bps - 1, 5);
        h.write(static_cast<std::uint32_t>(frames >> 32), 4);
        h.write(static_cast<std::uint32_t>(frames), 32);
        // An all-zero MD5 field marks the checksum of the samples as not computed.
        for (int i = 0; i < 4; ++i) h.write(0, 32);
        const auto hb = h.into_bytes();
        out.insert(out.end(), hb.begin(), hb.end());
    }

    // The quantizers outlive the block loop, so each channel keeps its own one through the whole
    // stream.
    auto quantizers = pcm::Quantizer::per_channel(bps, dither, channels);
    auto sc_owner = std::make_unique<Scratch>();  // ~70 KB: kept off the stack
    Scratch& sc = *sc_owner;
    BitWriter fw;
    // Four bytes per sample covers the largest case, verbatim 32-bit subframes; the 64 extra bytes
    // take the frame header and the subframe headers.
    fw.reserve(kBlock * channels * 4 + 64);
    std::uint64_t frame_no = 0;
    for (std::uint64_t start = 0; start < frames; start += kBlock, ++frame_no) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, frames - start));
        fw.clear();
        fw.write(0xFFF8, 16);  // sync, reserved, fixed blocking
        // Code 7 announces a 16-bit block size after the frame number, so a short last block needs
        // no separate code.
        fw.write(7, 4);
        fw.write(rc.code, 4);
        // Values 0 to 7 mean independent channels.
        fw.write(static_cast<std::uint32_t>(channels - 1), 4);
        fw.write(size_code, 3);
        fw.write(0, 1);
        for (std::uint8_t b : frame_number_bytes(frame_no)) fw.write(b, 8);
        // Stored less one: a full block is 4095. The appended size has to precede the appended
        // rate.
        fw.write(static_cast<std::uint32_t>(n - 1), 16);
        if (rc.extra_bits) fw.write(rc.extra, rc.extra_bits);
        {
            // The header fields add up to whole bytes, so the span is complete here. The CRC is
            // computed before write can move the buffer.
            const auto& hb = fw.aligned_bytes();
            fw.write(crc8(hb.data(), hb.size()), 8);
        }
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const float* src = buffer.channels[ch].data() + start;
            auto& q = quantizers[ch];
            q.quantize_block(src, sc.x32.data(), n);
            // encode_subframe and the 64-bit residuals read 32-bit samples from x, so they are
            // copied over.
            if (bps > 24)
                for (std::size_t i = 0; i < n; ++i) sc.x[i] = sc.x32[i];
            encode_subframe(fw, sc, n, bps);
        }
        const auto& fb = fw.padded_bytes();
        // Covers the whole frame, header and CRC-8 included, and follows it high byte first.
        const std::uint16_t crc = crc16(fb.data(), fb.size());
        out.insert(out.end(), fb.begin(), fb.end());
        out.push_back(static_cast<std::uint8_t>(crc >> 8));
        out.push_back(static_cast<std::uint8_t>(crc));
    }
    return out;
}

}  // namespace

// Turns a failed allocation or an impossible vector size anywhere in the encoding into an error
// value; what was built until then is released.
std::expected<std::vector<std::uint8_t>, AudioError> encode(const AudioBuffer& buffer, PcmFormat pcm, bool dither) {
    try {
        return encode_stream(buffer, pcm, dither);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioError::too_large("cannot allocate FLAC output"));
    } catch (const std::length_error&) {
        return std::unexpected(AudioError::too_large("cannot allocate FLAC output"));
    }
}

}  // namespace quorvane::audio_io::flac
