#pragma once
// Sample-rate conversion of planar audio by windowed-sinc interpolation, for
// audio that enters a session at another rate (import and opening).
#include <cstdint>
#include <vector>

namespace quorvane::engine::offline {

// The length of `frames` frames converted from one rate to another: rounded to
// the nearest frame (halves up). Both rates must be above 0.
std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t from, std::uint32_t to);

// Each channel converted from `from` Hz to `to` Hz, resampled_length() frames
// long. A Kaiser-windowed sinc with its cut-off at the lower Nyquist frequency,
// so down-conversion does not alias. Equal rates (or a rate of 0) copy.
std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels, std::uint32_t from,
                                         std::uint32_t to);

}  // namespace quorvane::engine::offline
