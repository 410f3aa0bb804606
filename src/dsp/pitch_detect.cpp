// YIN pitch estimation and the frame-by-frame conversion of monophonic audio
// into notes.
#include "dsp/pitch_detect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::dsp::pitch_detect {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr std::size_t kMaxFrames = 2'000'000;
constexpr double kVoicedRms = 0.01;
constexpr std::size_t kShortestRun = 3;

using V4 = float __attribute__((vector_size(16)));

// Copies through memcpy because the lag offsets give addresses that are not aligned to 16 bytes.
V4 load4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct Frame {
    std::uint64_t start = 0;
    bool voiced = false;
    std::uint8_t pitch = 0;
    float rms = 0.0f;
};

// A lag bound from a rate and a frequency, or none when the quotient is no
// usable number.
std::optional<std::size_t> lag(double rate, double freq) {
    const double q = std::floor(rate / freq);
    // The negated test also rejects NaN, and the upper bound keeps the conversion to an integer
    // defined.
    if (!(q >= 0.0) || q > 1e15) return std::nullopt;
    return static_cast<std::size_t>(q);
}

}  // namespace

std::optional<float> yin(std::span<const float> x, float sample_rate, float min_freq, float max_freq,
                         float threshold) {
    const std::size_t n = x.size();
    if (n < 64 || !(sample_rate > 0.0f) || !std::isfinite(sample_rate)) return std::nullopt;
    const double sr = sample_rate;
    const double fmin = min_freq;
    const auto longest = lag(sr, std::max(fmin, 20.0));
    const auto shortest = lag(sr, std::max(static_cast<double>(max_freq), fmin + 1.0));
    if (!longest || !shortest) return std::nullopt;
    // Capping the lag at half the frame leaves a window of at least half the frame. For 2048
    // samples at 48 kHz and 50 to 1600 Hz, the lags run from 30 to 960 and the window is 1088. A
    // lower limit of 2 keeps cmnd[tau - 1] off the fixed entry at lag 0.
    const std::size_t tau_max = std::min(n / 2, *longest);
    const std::size_t tau_min = std::max<std::size_t>(*shortest, 2);
    if (tau_max <= tau_min + 2) return std::nullopt;

    // d(τ) for τ = 1..τmax over the fixed window W = n − τmax, sixteen lags
    // side by side in vector lanes. Each lane still sums its squares in window
    // order, one 32-bit float at a time, so every d(τ) is the plain sum.
    const std::size_t window = n - tau_max;
    std::vector<float> d(tau_max + 1, 0.0f);
    const float* const xs = x.data();
    std::size_t t = 0;  // lag τ = t + 1
    // The furthest sample read is j + t + 16, at most window - 1 + tau_max = n - 1, so the vector
    // loads stay inside the frame.
    for (; t + 16 <= tau_max; t += 16) {
        V4 a0{}, a1{}, a2{}, a3{};
        for (std::size_t j = 0; j < window; ++j) {
            const float* const b = xs + j + 1 + t;
            const float xj = xs[j];
            const V4 d0 = xj - load4(b);
            const V4 d1 = xj - load4(b + 4);
            const V4 d2 = xj - load4(b + 8);
            const V4 d3 = xj - load4(b + 12);
            a0 += d0 * d0;
            a1 += d1 * d1;
            a2 += d2 * d2;
            a3 += d3 * d3;
        }
        std::memcpy(&d[t + 1], &a0, sizeof a0);
        std::memcpy(&d[t + 5], &a1, sizeof a1);
        std::memcpy(&d[t + 9], &a2, sizeof a2);
        std::memcpy(&d[t + 13], &a3, sizeof a3);
    }
    // Handles the up to 15 lags that do not fill a group of sixteen.
    for (; t < tau_max; ++t) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < window; ++j) {
            const float diff = xs[j] - xs[j + 1 + t];
            sum += diff * diff;
        }
        d[t + 1] = sum;
    }

    // Cumulative mean normalised difference.
    std::vector<float> cmnd(tau_max + 1, 1.0f);
    float running = 0.0f;
    for (std::size_t tau = 1; tau <= tau_max; ++tau) {
        running += d[tau];
        // Divides d by its mean over lags 1 to tau, so a dip towards 0 marks a period whatever the
        // level. Silence leaves the running sum at 0 and yields 1, which is no dip.
        cmnd[tau] = running > 0.0f ? d[tau] * static_cast<float>(tau) / running : 1.0f;
    }

    // Takes the first lag under the threshold, not the deepest, since multiples of the period dip
    // as well and would give a lower octave. The second loop then walks down to the bottom of that
    // dip.
    std::size_t tau = tau_min;
    while (tau < tau_max && !(cmnd[tau] < threshold)) ++tau;
    if (tau >= tau_max) return std::nullopt;
    while (tau + 1 < tau_max && cmnd[tau + 1] < cmnd[tau]) ++tau;

    const double y0 = cmnd[tau - 1];
    const double y1 = cmnd[tau];
    const double y2 = cmnd[std::min(tau + 1, tau_max)];
    const double curve = y0 - 2.0 * y1 + y2;
    // Vertex of the parabola through the three points around the dip. Values 0.2, 0.1, 0.15 at lag
    // 100 give a shift of 0.167, so 48 kHz reads 479.2 Hz instead of 480. A nearly straight line
    // gets no shift.
    double delta = std::abs(curve) > 1e-9 ? 0.5 * (y0 - y2) / curve : 0.0;
    if (!std::isfinite(delta)) delta = 0.0;
    delta = std::clamp(delta, -1.0, 1.0);
    const double period = static_cast<double>(tau) + delta;
    if (!(period > 0.0)) return std::nullopt;
    return static_cast<float>(sr / period);
}

std::vector<DetectedNote> audio_to_notes(std::span<const float> x, float sample_rate) {
    const double sr = sample_rate > 0.0f && std::isfinite(sample_rate) ? static_cast<double>(sample_rate) : kDefaultRate;
    const auto frame_length = static_cast<std::size_t>(std::clamp(std::floor(sr * 0.046), 256.0, 8192.0));
    const std::size_t hop = frame_length / 4;
    const std::size_t n = x.size();
    if (n < frame_length) return {};

    // The early return above keeps this subtraction from wrapping. At 22050 Hz a frame is 1014
    // samples and the hop 253, so 2026 samples give 1012 / 253 + 1 = 5 frames.
    const std::size_t count = std::min((n - frame_length) / hop + 1, kMaxFrames);
    std::vector<Frame> frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        Frame& f = frames[i];
        f.start = static_cast<std::uint64_t>(i * hop);
        const auto frame = x.subspan(i * hop, frame_length);
        double energy = 0.0;
        for (float s : frame) energy += static_cast<double>(s) * static_cast<double>(s);
        f.rms = static_cast<float>(std::sqrt(energy / static_cast<double>(frame_length)));
        // A frame holding infinities or NaNs has no level to speak of and no
        // usable pitch: it counts as unvoiced.
        if (!std::isfinite(f.rms) || !(f.rms > kVoicedRms)) continue;
        const auto hz = yin(frame, static_cast<float>(sr), 50.0f, 1600.0f, 0.15f);
        if (!hz || !(*hz > 0.0f)) continue;
        // 440 Hz is note 69 and a semitone is 1: 460 Hz comes to 69.77 and rounds to 70.
        const double note = std::round(12.0 * std::log2(static_cast<double>(*hz) / 440.0) + 69.0);
        f.voiced = true;
        f.pitch = static_cast<std::uint8_t>(std::clamp(note, 0.0, 127.0));
    }

    std::vector<DetectedNote> notes;
    std::size_t i = 0;
    while (i < count) {
        if (!frames[i].voiced) {
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        float peak = frames[i].rms;
        // A run ends at an unvoiced frame or at any change of the rounded pitch; its loudest frame
        // sets the velocity.
        while (k < count && frames[k].voiced && frames[k].pitch == frames[i].pitch) {
            peak = std::max(peak, frames[k].rms);
            ++k;
        }
        if (k - i >= kShortestRun) {
            const double level = std::min(2.0 * static_cast<double>(peak), 1.0);
            DetectedNote note;
            note.start = frames[i].start;
            // Ends where the first frame outside the run starts, not where the last frame's
            // samples end; frames overlap, so this keeps adjacent notes from overlapping.
            note.end = k < count ? frames[k].start : static_cast<std::uint64_t>(n);
            note.pitch = frames[i].pitch;
            // An RMS peak of 0.25 gives level 0.5 and velocity 83; from 0.5 upwards it is 127.
            note.velocity = static_cast<std::uint8_t>(std::floor(40.0 + 87.0 * level));
            notes.push_back(note);
        }
        i = k;
    }
    return notes;
}

}  // namespace quorvane::dsp::pitch_detect
