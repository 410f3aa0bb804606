#pragma once
// Circular float delay line used by the delay-based processors and for lookahead.
#include <algorithm>
#include <cmath>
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

    // Fractional reads at p positions behind, clamped into the buffer. Inline:
    // the reverb and delays make several of these per sample. After the clamp
    // p is at least 1 (2 for cubic), so truncation is the floor.
    float read_linear(double p) const noexcept {
        std::size_t ki;
        float f;
        split(p, ki, f);
        return read_split(ki, f);
    }
    // read_linear's interpolation for a position already clamped and split into
    // its whole part and fraction, for callers that hold a position over a block.
    float read_split(std::size_t ki, float f) const noexcept {
        const float s0 = behind(ki);
        const float s1 = behind(ki + 1);
        return s0 + f * (s1 - s0);
    }
    // read_linear's clamp and split of p.
    void split(double p, std::size_t& ki, float& f) const noexcept {
        const double hi = std::max(static_cast<double>(length()) - 3.0, 1.0);
        p = std::isfinite(p) ? std::clamp(p, 1.0, hi) : 1.0;
        ki = static_cast<std::size_t>(p);
        f = static_cast<float>(p - static_cast<double>(ki));
    }
    float read_cubic(double p) const noexcept {
        const double hi = std::max(static_cast<double>(length()) - 4.0, 2.0);
        p = std::isfinite(p) ? std::clamp(p, 2.0, hi) : 2.0;
        const auto ki = static_cast<std::size_t>(p);
        const float f = static_cast<float>(p - static_cast<double>(ki));
        return cubic(behind(ki - 1), behind(ki), behind(ki + 1), behind(ki + 2), f);
    }
    // The cubic interpolation between y0 and y1 at fraction f; T is a float or
    // a vector of floats, which then does the same arithmetic in each lane.
    template <class T, class F>
    static T cubic(T ym1, T y0, T y1, T y2, F f) noexcept {
        return y0 + f * ((y1 - ym1) * 0.5f +
                         f * (ym1 - 2.5f * y0 + 2.0f * y1 - y2 * 0.5f + f * (1.5f * (y0 - y1) + (y2 - ym1) * 0.5f)));
    }

    // Zeroes the samples and keeps the write position.
    void clear() noexcept;

    // The raw ring (length() samples, indexed through mask()) for block readers
    // that keep their own positions.
    const float* data() const noexcept { return buffer_.data(); }

    // n writes in a row.
    void write_block(const float* x, std::size_t n) noexcept {
        if (buffer_.empty()) return;
        while (n > 0) {
            const std::size_t run = std::min(n, buffer_.size() - pos_);
            std::copy_n(x, run, buffer_.data() + pos_);
            pos_ = (pos_ + run) & mask_;
            x += run;
            n -= run;
        }
    }

private:
    std::vector<float> buffer_;
    std::size_t mask_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace quorvane::dsp::util
