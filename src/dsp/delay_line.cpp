/*
 * Allocates and zeroes the ring, sized so positions wrap by mask.
 */
#include "dsp/delay_line.h"

#include <algorithm>
#include <bit>

namespace quorvane::dsp::util {

DelayLine::DelayLine(std::uint64_t max_delay) {
    // The 4 spare samples keep max_delay within read_cubic's upper clamp; saturating stops the sum
    // wrapping.
    std::uint64_t want = max_delay > UINT64_MAX - 4 ? UINT64_MAX : max_delay + 4;
    want = std::min<std::uint64_t>(want, kMaxLength);
    // For example, max_delay 1000 gives want 1004, len 1024, mask 1023.
    const std::size_t len = std::bit_ceil(static_cast<std::size_t>(want));
    buffer_.assign(len, 0.0f);
    mask_ = len - 1;
    pos_ = 0;
}

void DelayLine::clear() noexcept { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

}  // namespace quorvane::dsp::util
