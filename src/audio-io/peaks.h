#pragma once
// Waveform overview of one channel: a pyramid of (min, max) pairs, so the lowest
// and highest sample of any range is found in time that grows only with the
// logarithm of the range. Built in memory whenever audio is loaded; never stored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::audio_io {

struct MinMax {
    float min = 0.0f;
    float max = 0.0f;

    friend bool operator==(const MinMax&, const MinMax&) = default;
};

struct Peaks {
    // Samples per pair of level 0, and pairs of one level per pair of the next.
    static constexpr std::size_t kChunk = 32;
    static constexpr std::size_t kFanout = 4;
    // The most columns one call of `columns` produces.
    static constexpr std::size_t kMaxColumns = 1'048'576;

    // Level 0 holds one pair per 32 samples (the last covers the remaining 1 to 32);
    // each further level one pair per 4 pairs below. The top level has one pair;
    // an empty channel has no levels.
    std::vector<std::vector<MinMax>> levels;
    // Samples of the channel the overview was built from.
    std::uint64_t len = 0;

    // NaN samples are ignored; a chunk of nothing but NaN gives (0, 0). Never fails.
    static Peaks build(std::span<const float> samples);

    // (min, max) over the samples start..end (end clipped to `len`); (0, 0) for an
    // empty range. May include samples up to the edges of the 32-sample chunks
    // around the range.
    MinMax minmax(std::uint64_t start, std::uint64_t end) const;

    // One pair per drawing column for the frame span start..end (fractional
    // positions allowed), at most kMaxColumns of them; columns outside the audio
    // are (0, 0), every other column covers at least one sample.
    std::vector<MinMax> columns(std::size_t count, double start, double end) const;

    friend bool operator==(const Peaks&, const Peaks&) = default;
};

}  // namespace quorvane::audio_io
