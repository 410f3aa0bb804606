#pragma once
// The band-limited oscillator shared by the Subtractive Synth and the Signal
// Generator, with xorshift white noise and a pink-noise filter.
#include <cstdint>

namespace quorvane::dsp::osc {

enum class OscWave : std::uint8_t { Sine = 0, Square = 1, Saw = 2, Triangle = 3, WhiteNoise = 4, PinkNoise = 5 };

// One xorshift32 step (13, 17, 5).
constexpr std::uint32_t xorshift32(std::uint32_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A uniform value in [-1, 1) from the top 24 bits of a generator state.
constexpr float noise_value(std::uint32_t state) noexcept {
    return static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

// The PolyBLEP residual at phase t for a phase increment dt.
float poly_blep(float t, float dt) noexcept;

struct Osc {
    float phase = 0.0f;
    std::uint32_t rng = 0;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f, b4 = 0.0f, b5 = 0.0f, b6 = 0.0f;

    Osc() = default;
    explicit Osc(std::uint32_t seed) noexcept : rng(seed) {}

    // One sample of `wave` at phase increment dt (frequency / rate), then advances.
    float next(float dt, OscWave wave) noexcept;

    void clear_pink() noexcept { b0 = b1 = b2 = b3 = b4 = b5 = b6 = 0.0f; }
};

}  // namespace quorvane::dsp::osc
