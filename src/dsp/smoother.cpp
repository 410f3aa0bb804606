/*
 * Derives the per-sample coefficient and lets a smoother skip several samples at once.
 */
#include "dsp/smoother.h"

namespace quorvane::dsp {

float Smoother::coefficient_for(double seconds, double rate) noexcept {
    double n = seconds * rate;
    if (!std::isfinite(n) || n < 0.0) n = 0.0;
    if (n < 0.001) return 0.0f;
    return static_cast<float>(std::exp(-1.0 / n));
}

void Smoother::advance(unsigned n) noexcept {
    if (current == target || n == 0) return;
    // Three steps with coefficient 0.5 leave 0.5^3 = 0.125 of the distance, so one pow replaces
    // the loop.
    const float k = std::pow(coefficient, static_cast<float>(n));
    const float before = current;
    current = target + (current - target) * k;
    settle(current, before, target);
}

}  // namespace quorvane::dsp
