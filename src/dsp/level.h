#pragma once
// Level conversions and the argument sanitising shared by the built-in processors.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace quorvane::dsp {

inline constexpr float kSilenceDb = -144.0f;
inline constexpr std::size_t kMaxChannels = 64;
inline constexpr float kDefaultRate = 48'000.0f;
inline constexpr float kMaxRate = 1'536'000.0f;

// 10^(min(dB, 200)/20); at or below -144 dB, or NaN, is silence.
inline float db_to_gain(float db) noexcept {
    if (std::isnan(db) || db <= kSilenceDb) return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(std::min(db, 200.0f)) / 20.0));
}

// 20*log10(|x|), at least -144 dB; NaN counts as silence.
inline float gain_to_db(float x) noexcept {
    if (std::isnan(x)) return kSilenceDb;
    const float a = std::fabs(x);
    if (a == 0.0f) return kSilenceDb;
    return std::max(20.0f * std::log10(a), kSilenceDb);
}

// The sample rate a processor runs at: finite and at least 1000 Hz, capped at
// 1 536 000 Hz; anything else means 48 000 Hz.
inline float sanitize_rate(float rate) noexcept {
    if (!std::isfinite(rate) || rate < 1000.0f) return kDefaultRate;
    return std::min(rate, kMaxRate);
}

inline std::size_t cap_channels(std::size_t channels) noexcept { return std::min(channels, kMaxChannels); }

// Filter states: zero when not finite or at denormal-like magnitudes (<= 1e-25).
inline float flush_state(float v) noexcept {
    const float a = std::fabs(v);
    // Both tests always made (no short circuit), so this compiles to masks
    // rather than branches in the filters' inner loops.
    const bool keep = static_cast<int>(a > 1e-25f) & static_cast<int>(a <= std::numeric_limits<float>::max());
    return keep ? v : 0.0f;
}

inline float finite_or_zero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// The one-pole coefficient of a time constant of ms milliseconds at rate Hz.
float time_coefficient_ms(double ms, double rate) noexcept;

// Channel buffers are processed in place: one span of samples per channel.
using Buffers = std::span<const std::span<float>>;

// Frames a block really has: the requested count limited by the length of each
// of the first `channels` buffers.
inline std::size_t block_frames(Buffers buffers, std::size_t channels, std::size_t frames) noexcept {
    for (std::size_t c = 0; c < channels && c < buffers.size(); ++c) frames = std::min(frames, buffers[c].size());
    return frames;
}

}  // namespace quorvane::dsp
