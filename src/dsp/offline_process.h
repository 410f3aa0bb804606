#pragma once
// Whole-buffer processes that keep the length: peak normalising, onset
// detection by spectral flux, finding the stretches above a threshold, and
// running a processor over whole channels with its latency taken out. They
// run on worker or GUI threads, never the audio thread, and none fails:
// silent or empty input gives empty results or leaves the channels as they
// are, and rates and parameters are sanitised.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/offline.h"
#include "dsp/plugin.h"

namespace quorvane::dsp::offline {

// Scales the channels so the loudest finite sample reaches `target_db`
// (NaN counts as 0 dB; held to -144 .. +24 dB, -144 meaning silence): all
// channels by one factor, keeping their balance, or each channel on its own.
// Channels without a finite non-zero sample stay as they are.
void normalize(Channels& channels, bool per_channel, float target_db);

// The spectral-flux novelty of the channels' mono mix: one value per frame of
// `frame` samples, frames `hop` apart. detect_transients picks its onsets from
// these values.
struct Novelty {
    std::size_t frame = 0;
    std::size_t hop = 0;
    std::vector<double> values;
};
Novelty spectral_novelty(const Channels& channels, float sample_rate);

// Sample positions of onsets, ascending. `sensitivity` runs from 0 (only the
// strongest onsets) to 1 (the most).
std::vector<std::uint64_t> detect_transients(const Channels& channels, float sample_rate, float sensitivity);

struct SampleRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

// The stretches where some channel rises above `threshold_db` (NaN counts as
// -48 dB), ascending and disjoint. Quiet runs shorter than `minimum_gap`
// frames between loud frames are bridged; each stretch is widened by the
// rolls (held to the channels) and stretches that then touch are merged.
std::vector<SampleRange> non_silent_ranges(const Channels& channels, std::uint64_t minimum_gap,
                                           std::uint64_t pre_roll, std::uint64_t post_roll, float threshold_db);

// Replaces the channels by `processor`'s output, run in 1024-frame blocks and
// shifted back by its latency (frames up to the latency past the end are
// rendered to fill the last samples; any further tail is cut). Each channel
// keeps its length; non-finite output becomes 0.
void apply_plugin(Channels& channels, Plugin& processor, float sample_rate);

}  // namespace quorvane::dsp::offline
