/*
 * Levels audio, finds onsets and non-silent stretches in it, and runs a plug-in over it, all on
 * whole planar buffers. Onset detection mixes the channels to mono, measures how much the spectrum
 * rises from frame to frame, picks peaks in that curve and then goes back to the mono samples for
 * the exact position. Non-finite samples are ignored when measuring, so they cannot set a gain or
 * mark a range. The functions share no state; normalize and apply_plugin change the caller's
 * channels in place.
 */
#include "dsp/offline_process.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp/fft.h"
#include "dsp/level.h"
#include "base/numeric.h"

namespace quorvane::dsp::offline {
namespace {

// The block length announced to prepare(), and so the most frames one process() call may get.
constexpr std::size_t kBlock = 1024;
// Bounds the extra blocks apply_plugin runs, whatever latency a plug-in reports.
constexpr std::uint64_t kMaxLatency = std::uint64_t{1} << 28;

std::size_t longest(const Channels& channels) {
    std::size_t n = 0;
    for (const auto& c : channels) n = std::max(n, c.size());
    return n;
}

// An empty, silent or wholly non-finite channel gives 0, which normalize takes as nothing to
// scale.
float finite_peak(const std::vector<float>& channel) {
    float peak = 0.0f;
    for (const float x : channel)
        if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
    return peak;
}

void scale(std::vector<float>& channel, double factor) {
    for (float& x : channel) x = static_cast<float>(static_cast<double>(x) * factor);
}

// The whole part of a non-negative product, as a count.
std::size_t whole(double v) { return static_cast<std::size_t>(std::max<std::int64_t>(base::saturating_trunc(v), 0)); }

// The mono mix: the channel average, with missing and non-finite samples as 0.
std::vector<float> mono_mix(const Channels& channels, std::size_t length) {
    // `length` must be at least that of the longest channel, as the writes below are not
    // bounds-checked.
    std::vector<float> mono(length, 0.0f);
    for (const auto& c : channels)
        for (std::size_t i = 0; i < c.size(); ++i)
            if (std::isfinite(c[i])) mono[i] += c[i];
    const auto count = static_cast<float>(channels.size());
    for (float& x : mono) x /= count;
    return mono;
}

Novelty novelty_of(const std::vector<float>& mono, float rate) {
    Novelty nov;
    // About 23 ms, rounded up to a power of two for the FFT: 44100 Hz gives 1014, so a frame of
    // 1024 and a hop of 256. Both clamp limits are powers of two, so rounding up cannot leave the
    // range.
    const std::size_t base = std::clamp<std::size_t>(whole(static_cast<double>(rate) * 0.023), 64, 8192);
    nov.frame = std::bit_ceil(base);
    nov.hop = nov.frame / 4;
    const std::size_t n = nov.frame, h = nov.hop, length = mono.size();
    // Too short for one frame: values stays empty, but frame and hop are already set.
    if (length < n) return nov;
    // Only complete frames count: 3000 samples with frame 1024 and hop 256 give 1976 / 256 + 1 =
    // 8, and the remaining tail is not analysed.
    const std::size_t frames = (length - n) / h + 1;

    std::vector<float> window(n);
    for (std::size_t i = 0; i < n; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                            static_cast<double>(n)));
    fft::RealForward fft(n);
    std::vector<double> previous(n / 2 + 1, 0.0);
    nov.values.assign(frames, 0.0);
    for (std::size_t f = 0; f < frames; ++f) {
        // Refilled for every frame, because execute() may change its input.
        const std::span<float> in = fft.input();
        const std::size_t start = f * h;
        for (std::size_t i = 0; i < n; ++i) in[i] = mono[start + i] * window[i];
        const auto bins = fft.execute();
        double flux = 0.0;
        for (std::size_t k = 0; k < bins.size(); ++k) {
            const double magnitude = std::hypot(static_cast<double>(bins[k].real()), static_cast<double>(bins[k].imag()));
            const double level = std::log1p(100.0 * magnitude);
            // Only rises add to the flux, so a decaying sound cannot cancel a new one starting in
            // other bins.
            flux += std::max(level - previous[k], 0.0);
            previous[k] = level;
        }
        // The first frame has nothing to rise from.
        nov.values[f] = f == 0 ? 0.0 : flux;
    }
    return nov;
}

}  // namespace

void normalize(Channels& channels, bool per_channel, float target_db) {
    float target = std::isnan(target_db) ? 0.0f : std::clamp(target_db, kSilenceDb, 24.0f);
    // A target at or below -144 dB gives gain 0, which silences the channels instead of leaving
    // them very quiet.
    const double gain = target <= kSilenceDb ? 0.0 : std::pow(10.0, static_cast<double>(target) / 20.0);
    if (per_channel) {
        for (auto& c : channels) {
            const float peak = finite_peak(c);
            if (peak > 0.0f) scale(c, gain / static_cast<double>(peak));
        }
        return;
    }
    // One factor for all channels keeps their balance: at a 0 dB target, a loudest peak of 0.25
    // scales everything by 4.
    float peak = 0.0f;
    for (const auto& c : channels) peak = std::max(peak, finite_peak(c));
    if (peak <= 0.0f) return;
    for (auto& c : channels) scale(c, gain / static_cast<double>(peak));
}

Novelty spectral_novelty(const Channels& channels, float sample_rate) {
    const float rate = sanitize_rate(sample_rate);
    if (channels.empty()) return novelty_of({}, rate);
    return novelty_of(mono_mix(channels, longest(channels)), rate);
}

std::vector<std::uint64_t> detect_transients(const Channels& channels, float sample_rate, float sensitivity) {
    std::vector<std::uint64_t> onsets;
    const float rate = sanitize_rate(sample_rate);
    if (channels.empty()) return onsets;
    const std::vector<float> mono = mono_mix(channels, longest(channels));
    const Novelty nov = novelty_of(mono, rate);
    const std::vector<double>& v = nov.values;
    const std::size_t frames = v.size(), n = nov.frame, h = nov.hop, length = mono.size();
    if (frames == 0) return onsets;
    const double top = *std::max_element(v.begin(), v.end());
    if (top <= 1e-6) return onsets;

    // Sensitivity is inverted: 1 gives multiplier 1 and a floor of 2% of the top, 0 gives 3.5 and
    // 27%. A non-finite value acts as 0.5.
    const double s = std::isfinite(sensitivity) ? 1.0 - std::clamp(static_cast<double>(sensitivity), 0.0, 1.0) : 0.5;
    const double multiplier = 1.0 + 2.5 * s;
    const double floor = (0.02 + 0.25 * s) * top;
    // Both are in frames: at 44100 Hz with hop 256, the local mean reaches 17 frames to each side
    // and accepted peaks are at least 8 apart.
    const std::size_t reach = std::max<std::size_t>(whole(static_cast<double>(rate) * 0.1) / h, 2);
    const std::size_t spacing = std::max<std::size_t>(whole(static_cast<double>(rate) * 0.05) / h, 1);

    bool have_peak = false;
    std::size_t last_peak = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        const std::size_t lo = i >= reach ? i - reach : 0;
        const std::size_t hi = std::min(frames, i + reach + 1);
        double sum = 0.0;
        for (std::size_t j = lo; j < hi; ++j) sum += v[j];
        const double mean = sum / static_cast<double>(hi - lo);
        const double next = i + 1 < frames ? v[i + 1] : 0.0;
        // The uneven comparisons let a plateau of equal values count once, at its last frame.
        if (!(v[i] > floor + multiplier * mean && v[i] >= v[i - 1] && v[i] > next)) continue;
        // The earlier peak wins, even when the one too close behind it is stronger.
        if (have_peak && i - last_peak < spacing) continue;
        have_peak = true;
        last_peak = i;

        // The onset is where the frame's sound first reaches a quarter of its peak.
        const std::size_t from = i * h, to = std::min(length, i * h + n);
        std::uint64_t onset = from + n / 2;
        if (from < to) {
            float loudest = 0.0f;
            for (std::size_t j = from; j < to; ++j) loudest = std::max(loudest, std::fabs(mono[j]));
            for (std::size_t j = from; j < to; ++j)
                if (std::fabs(mono[j]) >= loudest / 4.0f) {
                    onset = j;
                    break;
                }
        }
        // Frames overlap by three quarters, so two peaks can lead to the same sample; this test
        // keeps the result strictly ascending.
        if (onsets.empty() || onset > onsets.back()) onsets.push_back(onset);
    }
    return onsets;
}

std::vector<SampleRange> non_silent_ranges(const Channels& channels, std::uint64_t minimum_gap,
                                           std::uint64_t pre_roll, std::uint64_t post_roll, float threshold_db) {
    std::vector<SampleRange> out;
    const std::size_t length = longest(channels);
    if (channels.empty() || length == 0) return out;
    const float threshold = std::isnan(threshold_db) ? -48.0f : threshold_db;
    // At -144 dB or below the threshold is 0, so any non-zero finite sample counts as loud.
    const double t = threshold > kSilenceDb ? std::pow(10.0, static_cast<double>(std::min(threshold, 200.0f)) / 20.0) : 0.0;
    const std::uint64_t gap = std::max<std::uint64_t>(minimum_gap, 1);

    // Pads a half-open range, limits it to the audio and merges it with the previous one if they
    // touch. With pre-roll 40 and post-roll 30, 100..200 and 260..300 become 60..230 and 220..330,
    // hence 60..330. The saturating sum keeps a huge post-roll from wrapping.
    auto emit = [&](std::uint64_t start, std::uint64_t end) {
        const std::uint64_t from = start > pre_roll ? start - pre_roll : 0;
        const std::uint64_t to = std::min<std::uint64_t>(base::sat_add_u64(end, post_roll), length);
        if (out.empty() || out.back().end < from)
            out.push_back({from, to});
        else
            out.back().end = std::max(out.back().end, to);
    };

    bool open = false;
    std::uint64_t start = 0, last = 0;
    for (std::size_t i = 0; i < length; ++i) {
        bool loud = false;
        for (const auto& c : channels) {
            if (i < c.size() && std::isfinite(c[i]) && static_cast<double>(std::fabs(c[i])) > t) {
                loud = true;
                break;
            }
        }
        if (!loud) continue;
        if (!open) {
            open = true;
            start = i;
        } else if (i - last > gap) {
            emit(start, last + 1);
            start = i;
        }
        last = i;
    }
    // The loop closes a run only when a later loud sample follows, so the last one is closed here.
    if (open) emit(start, last + 1);
    return out;
}

void apply_plugin(Channels& channels, Plugin& processor, float sample_rate) {
    const std::size_t length = longest(channels);
    const float rate = sanitize_rate(sample_rate);
    processor.prepare(rate, kBlock, channels.size());
    processor.reset();
    const std::uint64_t latency = std::min<std::uint64_t>(processor.latency(), kMaxLatency);

    Channels block(channels.size(), std::vector<float>(kBlock, 0.0f));
    // The views stay valid for the whole run because the block's vectors are never resized.
    std::vector<std::span<float>> views(block.begin(), block.end());
    // The output is written over the input in place: output sample p comes
    // from the block that read input p + latency, so every input sample has
    // been copied into a block before its slot is overwritten.
    const std::uint64_t total = length + latency;
    // Runs `latency` frames past the end to collect the delayed tail: 1000 samples with latency
    // 100 take blocks of 1024 and 76 frames, and the first 100 output frames are dropped.
    for (std::uint64_t pos = 0; pos < total; pos += kBlock) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - pos));
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const std::vector<float>& in = channels[c];
            // Clears everything past the input, since the block still holds the previous output.
            for (std::size_t j = 0; j < kBlock; ++j) block[c][j] = j < n && pos + j < in.size() ? in[pos + j] : 0.0f;
        }
        processor.process(views, n);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::vector<float>& out = channels[c];
            for (std::size_t j = 0; j < n; ++j) {
                if (pos + j < latency) continue;
                const std::uint64_t at = pos + j - latency;
                // Output beyond a channel's own end is discarded, so shorter channels keep their
                // length.
                if (at < out.size()) out[at] = finite_or_zero(block[c][j]);
            }
        }
    }
}

}  // namespace quorvane::dsp::offline
