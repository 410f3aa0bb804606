/*
 * Generates one sample per call from a running phase or a noise state, both kept in Osc between
 * calls. Square and saw are built with hard jumps, then smoothed around them by the PolyBLEP
 * residual; the other waves go out without it. The phase advances for noise too, so a change of
 * wave finds it still running.
 */
#include "dsp/plugins/oscillator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvane::dsp::osc {

// Nonzero only within dt of the wrap, on either side: t = 0.05 with dt = 0.1 gives x = 0.5 and a
// residual of -0.25.
float poly_blep(float t, float dt) noexcept {
    if (dt <= 0.0f) return 0.0f;
    if (t < dt) {
        const float x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }
    return 0.0f;
}

float Osc::next(float dt, OscWave wave) noexcept {
    if (!std::isfinite(dt)) dt = 0.0f;
    // Below 0.5 the two corrected zones cannot overlap, and one subtraction is enough to wrap the
    // phase.
    dt = std::clamp(dt, 0.0f, 0.49f);
    const float p = phase;
    float out = 0.0f;
    switch (wave) {
        case OscWave::Sine: out = std::sin(2.0f * std::numbers::pi_v<float> * p); break;
        case OscWave::Square: {
            // Half a cycle ahead of p, so the falling edge at 0.5 lands on q's wrap.
            const float q = p + 0.5f < 1.0f ? p + 0.5f : p - 0.5f;
            out = (p < 0.5f ? 1.0f : -1.0f) + poly_blep(p, dt) - poly_blep(q, dt);
            break;
        }
        case OscWave::Saw: out = 2.0f * p - 1.0f - poly_blep(p, dt); break;
        case OscWave::Triangle: {
            float f = p + 0.25f;
            if (f >= 1.0f) f -= 1.0f;
            out = 1.0f - 4.0f * std::fabs(f - 0.5f);
            break;
        }
        case OscWave::WhiteNoise:
            // A state of 0 stays 0, so noise needs a nonzero seed.
            rng = xorshift32(rng);
            out = noise_value(rng);
            break;
        case OscWave::PinkNoise: {
            rng = xorshift32(rng);
            const float w = noise_value(rng);
            // Paul Kellet's refined pink filter.
            b0 = 0.99886f * b0 + 0.0555179f * w;
            b1 = 0.99332f * b1 + 0.0750759f * w;
            b2 = 0.969f * b2 + 0.153852f * w;
            b3 = 0.8665f * b3 + 0.3104856f * w;
            b4 = 0.55f * b4 + 0.5329522f * w;
            b5 = -0.7616f * b5 - 0.016898f * w;
            const float sum = b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362f * w;
            b6 = 0.115926f * w;
            out = std::clamp(0.11f * sum, -1.0f, 1.0f);
            break;
        }
    }
    float next_phase = p + dt;
    if (next_phase >= 1.0f) next_phase -= 1.0f;
    phase = next_phase;
    return out;
}

}  // namespace quorvane::dsp::osc
