#include "dsp/delay_line.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/numeric.h"

namespace quorvane::dsp::util {

DelayLine::DelayLine(std::uint64_t max_delay) {
    std::uint64_t want = max_delay > UINT64_MAX - 4 ? UINT64_MAX : max_delay + 4;
    want = std::min<std::uint64_t>(want, kMaxLength);
    const std::size_t len = std::bit_ceil(static_cast<std::size_t>(want));
    buffer_.assign(len, 0.0f);
    mask_ = len - 1;
    pos_ = 0;
}

float DelayLine::read_linear(double p) const noexcept {
    const double hi = std::max(static_cast<double>(length()) - 3.0, 1.0);
    p = std::isfinite(p) ? std::clamp(p, 1.0, hi) : 1.0;
    const auto ki = static_cast<std::size_t>(base::saturating_floor(p));
    const float f = static_cast<float>(p - static_cast<double>(ki));
    const float s0 = behind(ki);
    const float s1 = behind(ki + 1);
    return s0 + f * (s1 - s0);
}

float DelayLine::read_cubic(double p) const noexcept {
    const double hi = std::max(static_cast<double>(length()) - 4.0, 2.0);
    p = std::isfinite(p) ? std::clamp(p, 2.0, hi) : 2.0;
    const auto ki = static_cast<std::size_t>(base::saturating_floor(p));
    const float f = static_cast<float>(p - static_cast<double>(ki));
    const float ym1 = behind(ki - 1);
    const float y0 = behind(ki);
    const float y1 = behind(ki + 1);
    const float y2 = behind(ki + 2);
    return y0 + f * ((y1 - ym1) * 0.5f +
                     f * (ym1 - 2.5f * y0 + 2.0f * y1 - y2 * 0.5f + f * (1.5f * (y0 - y1) + (y2 - ym1) * 0.5f)));
}

void DelayLine::clear() noexcept { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

}  // namespace quorvane::dsp::util
