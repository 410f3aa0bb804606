#pragma once
// Second-order filter sections: design, magnitude response and the guarded
// transposed direct form II step every built-in filter uses.
#include <cstdint>

#include "dsp/level.h"

namespace quorvane::dsp {

enum class FilterKind : std::uint8_t {
    LowPass = 0,
    HighPass = 1,
    BandPass = 2,
    Notch = 3,
    Peak = 4,
    LowShelf = 5,
    HighShelf = 6,
    AllPass = 7,
    OnePoleLowPass = 8,
    OnePoleHighPass = 9,
};

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), normalised by a0.
struct Coeffs {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;

    static constexpr Coeffs identity() noexcept { return {}; }
    static Coeffs design(FilterKind kind, float freq, float q, float gain_db, float sample_rate) noexcept;
    // Magnitude response in dB at freq Hz (at least -300 dB).
    float magnitude_db(float freq, float sample_rate) const noexcept;

    bool operator==(const Coeffs&) const = default;
};

// One filter section in a channel: coefficients plus the two states.
struct Section {
    Coeffs c;
    float z1 = 0.0f;
    float z2 = 0.0f;

    // Non-finite or tiny states are flushed to 0 and a non-finite output becomes 0,
    // so a section fed NaN or infinity recovers on the next finite sample.
    float process(float x) noexcept {
        const float y = c.b0 * x + z1;
        const float n1 = z2 + (c.b1 * x - c.a1 * y);
        const float n2 = c.b2 * x - c.a2 * y;
        const bool y_ok = std::isfinite(y);
        z1 = y_ok ? flush_state(n1) : 0.0f;
        z2 = y_ok ? flush_state(n2) : 0.0f;
        return y_ok ? y : 0.0f;
    }

    void clear() noexcept { z1 = z2 = 0.0f; }
};

}  // namespace quorvane::dsp
