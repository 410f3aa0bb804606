#pragma once
// The one-pole parameter smoother shared by the built-in processors.
#include <cmath>

namespace quorvane::dsp {

// Ends a one-pole approach that has just moved `value` from `before` towards
// `target`. With a coefficient close to 1 a 32-bit step can round back onto the
// value it started from while still outside the snap window (20 ms at 48 kHz
// stalls about 500 ulps short of the target); such a step lands on the target
// too, as does one within a relative 1e-6 of it, so an approach always ends.
inline void settle(float& value, float before, float target) noexcept {
    if (std::fabs(value - target) <= (std::fabs(target) + 1.0f) * 1e-6f || value == before) value = target;
}

struct Smoother {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0f;

    // exp(-1/n) with n = seconds * rate samples; 0 (no smoothing) when n < 0.001,
    // and a product that is not finite or is negative counts as 0.
    static float coefficient_for(double seconds, double rate) noexcept;

    void set_time(double seconds, double rate) noexcept { coefficient = coefficient_for(seconds, rate); }

    // One sample towards the target, snapping once within a relative 1e-6.
    float step() noexcept {
        if (current != target) {
            const float before = current;
            current = target + coefficient * (current - target);
            settle(current, before, target);
        }
        return current;
    }

    // n samples at once: current = target + (current - target) * coefficient^n.
    void advance(unsigned n) noexcept;

    void snap() noexcept { current = target; }

    bool moving() const noexcept { return current != target; }
};

}  // namespace quorvane::dsp
