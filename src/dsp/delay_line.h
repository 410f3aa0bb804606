#pragma once
// Circular float delay line used by the delay-based processors and for lookahead.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::dsp::util {

class DelayLine {
public:
    // Largest delay supported by any line: the buffer never exceeds 2^26 samples.
    static constexpr std::size_t kMaxLength = 67'108'864;

    DelayLine() = default;
    // A zeroed line able to hold a delay of max_delay samples (length: the smallest
    // power of two >= min(max_delay + 4, kMaxLength)).
    explicit DelayLine(std::uint64_t max_delay);

    std::size_t length() const noexcept { return buffer_.size(); }
    std::size_t mask() const noexcept { return mask_; }
    std::size_t pos() const noexcept { return pos_; }

    void write(float x) noexcept {
        if (buffer_.empty()) return;
        buffer_[pos_] = x;
        pos_ = (pos_ + 1) & mask_;
    }

    // The sample k positions behind the write position (k = 1 is the newest).
    float behind(std::size_t k) const noexcept {
        if (buffer_.empty()) return 0.0f;
        return buffer_[(pos_ - k) & mask_];
    }

    // Integer read: the sample d + 1 positions behind (d = 0 is the newest sample).
    float read(std::size_t d) const noexcept { return behind(d + 1); }

    // Fractional reads at p positions behind, clamped into the buffer.
    float read_linear(double p) const noexcept;
    float read_cubic(double p) const noexcept;

    // Zeroes the samples and keeps the write position.
    void clear() noexcept;

private:
    std::vector<float> buffer_;
    std::size_t mask_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace quorvane::dsp::util
