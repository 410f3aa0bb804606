#pragma once
// Test support: deterministic music-like signals (tones, chords, noise bursts).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio-io/types.h"

namespace quorvane::audio_io::test {

// `seconds` of audio: per channel a chord of three tones, slowly swelling, with
// short noise bursts; peaks stay below 0.95.
inline AudioBuffer music_like(std::size_t channels, std::uint32_t rate, double seconds) {
    AudioBuffer b;
    b.sample_rate = rate;
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::uint64_t lcg = 0x9E3779B97F4A7C15ull;
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> ch(n);
        const double base = 110.0 * std::pow(2.0, static_cast<double>(c % 12) / 12.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double env = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.5 * t);
            double v = 0.25 * std::sin(2 * std::numbers::pi * base * t) +
                       0.15 * std::sin(2 * std::numbers::pi * base * 1.25 * t) +
                       0.1 * std::sin(2 * std::numbers::pi * base * 1.5 * t + c);
            v *= env;
            lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
            const double noise = (static_cast<double>(lcg >> 11) * 0x1.0p-53 - 0.5);
            if ((i / (rate / 4)) % 4 == 3) v += 0.4 * noise;  // a burst every second
            else v += 0.002 * noise;
            ch[i] = static_cast<float>(v);
        }
        b.channels.push_back(std::move(ch));
    }
    return b;
}

// Interleaved little-endian 32-bit float bytes of a buffer.
inline std::vector<std::uint8_t> interleave_f32(const AudioBuffer& b) {
    const std::size_t n = static_cast<std::size_t>(b.frames());
    std::vector<std::uint8_t> out(n * b.channels.size() * 4);
    std::uint8_t* p = out.data();
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& ch : b.channels) {
            std::memcpy(p, &ch[i], 4);
            p += 4;
        }
    return out;
}

}  // namespace quorvane::audio_io::test
