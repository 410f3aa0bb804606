#pragma once
// Whole-buffer processes that change the length or pitch of planar audio:
// sample-rate conversion, time stretch and pitch shift. They allocate freely
// and are meant for worker or GUI threads, never the audio thread. None of
// them fails: degenerate input gives copies or silence, and no output channel
// is longer than kMaxLength samples.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::dsp::offline {

// Planar audio: one list of samples per channel; channels may differ in
// length, and the length of the whole is that of its longest channel.
using Channels = std::vector<std::vector<float>>;

// 2^28 samples: the longest output channel any of these processes makes.
inline constexpr std::size_t kMaxLength = std::size_t{1} << 28;

// Table entries per input sample.
inline constexpr std::size_t kSincPhases = 512;

// A Kaiser-windowed (beta 9) sinc kernel sampled kSincPhases times per input
// sample from distance 0 outward, so each resampling tap is a lookup and one
// linear interpolation.
struct SincTable {
    std::vector<float> values;
    double radius = 0.0;  // the kernel's half-width in input samples

    // `cutoff` is a fraction of the input Nyquist frequency.
    static SincTable make(double cutoff, double radius);
};

// How a long conversion on a worker thread is followed and stopped from
// another thread.
struct Progress {
    // Output samples made so far, over all channels.
    std::atomic<std::uint64_t> done{0};
    // Set from any thread: the conversion stops soon after, and what it
    // returns then is not to be used.
    std::atomic<bool> cancel{false};
};

// Each channel converted on its own from `from` Hz to `to` Hz; its length
// becomes round(length * to / from). A rate of 0 or equal rates copy.
// `progress`, when given, counts the samples made and may stop the work.
Channels resample(const Channels& channels, std::uint32_t from, std::uint32_t to, Progress* progress = nullptr);
// The output samples resample makes over all channels (what Progress::done
// reaches); 0 when it only copies.
std::uint64_t resampled_samples(const Channels& channels, std::uint32_t from, std::uint32_t to);

// Every result channel is exactly `output_length` long (at most kMaxLength);
// `ratio` is output rate / input rate. A ratio that is not a finite number
// above 0 gives silence.
Channels resample_ratio(const Channels& channels, std::size_t output_length, double ratio);

// One channel through a given table.
std::vector<float> resample_channel(std::span<const float> input, std::size_t output_length, const SincTable& table,
                                    double ratio);

// Overlap-add time stretch with a similarity search: the length changes by
// `ratio` (output / input length, clamped to 0.1..10) and the pitch stays.
// All channels are stretched together and come out equally long.
Channels time_stretch(const Channels& channels, double ratio, float sample_rate);

// Shifts the pitch by `semitones` (clamped to -48..48), each channel keeping
// its length: a stretch by the pitch ratio, resampled back.
Channels pitch_shift(const Channels& channels, float semitones, float sample_rate);

}  // namespace quorvane::dsp::offline
