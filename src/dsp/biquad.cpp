/*
 * Turns a filter kind, frequency, Q, gain and sample rate into normalised filter coefficients, and
 * computes the gain such coefficients have at a given frequency. Both paths take their rate
 * through design_rate, so design and response agree on it. Inputs are bounded before use, the
 * arithmetic runs in double, and rounding to float comes last.
 */
#include "dsp/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvane::dsp {

namespace {

double design_rate(float rate) noexcept { return static_cast<double>(sanitize_rate(rate)); }

}  // namespace

Coeffs Coeffs::design(FilterKind kind, float freq, float q, float gain_db, float sample_rate) noexcept {
    const double rate = design_rate(sample_rate);
    // The top stays below half the rate, 23520 Hz at 48000, which keeps sn above 0 and the tangent
    // used by the one-pole kinds finite. Non-finite inputs fall back to 1000 Hz, a Q of about
    // 0.707 and 0 dB.
    const double f = std::isfinite(freq) ? std::clamp(static_cast<double>(freq), 1.0, 0.49 * rate) : 1000.0;
    const double qq = std::isfinite(q) ? std::clamp(static_cast<double>(q), 0.025, 100.0) : 0.70710678;
    const double g = std::isfinite(gain_db) ? std::clamp(static_cast<double>(gain_db), -48.0, 48.0) : 0.0;

    const double w0 = 2.0 * std::numbers::pi * f / rate;
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    const double alpha = sn / (2.0 * qq);
    // The square root of the linear gain: 12 dB gives about 2. A peak multiplies by A above and
    // divides by A below, which makes A squared, about 4, at its centre.
    const double A = std::pow(10.0, g / 40.0);

    if (kind == FilterKind::OnePoleLowPass || kind == FilterKind::OnePoleHighPass) {
        // At a quarter of the rate K is 1, so a1 is 0 and the low-pass averages two neighbouring
        // samples with weights of 0.5.
        const double K = std::tan(w0 / 2.0);
        Coeffs c;
        c.a1 = static_cast<float>((K - 1.0) / (K + 1.0));
        c.a2 = 0.0f;
        c.b2 = 0.0f;
        if (kind == FilterKind::OnePoleLowPass) {
            c.b0 = c.b1 = static_cast<float>(K / (1.0 + K));
        } else {
            c.b0 = static_cast<float>(1.0 / (1.0 + K));
            c.b1 = static_cast<float>(-1.0 / (1.0 + K));
        }
        return c;
    }

    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    // Used by the two shelf kinds alone.
    const double s = 2.0 * std::sqrt(A) * alpha;
    switch (kind) {
        case FilterKind::LowPass:
            b0 = b2 = (1.0 - cs) / 2.0;
            b1 = 1.0 - cs;
            a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
            break;
        case FilterKind::HighPass:
            b0 = b2 = (1.0 + cs) / 2.0;
            b1 = -(1.0 + cs);
            a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
            break;
        case FilterKind::BandPass:
            b0 = alpha, b1 = 0.0, b2 = -alpha;
            a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
            break;
        case FilterKind::Notch:
            b0 = 1.0, b1 = -2.0 * cs, b2 = 1.0;
            a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
            break;
        case FilterKind::Peak:
            // At 0 dB A is 1, so numerator and denominator match and the signal passes unchanged.
            b0 = 1.0 + alpha * A, b1 = -2.0 * cs, b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A, a1 = -2.0 * cs, a2 = 1.0 - alpha / A;
            break;
        case FilterKind::LowShelf:
            b0 = A * ((A + 1) - (A - 1) * cs + s);
            b1 = 2 * A * ((A - 1) - (A + 1) * cs);
            b2 = A * ((A + 1) - (A - 1) * cs - s);
            a0 = (A + 1) + (A - 1) * cs + s;
            a1 = -2 * ((A - 1) + (A + 1) * cs);
            a2 = (A + 1) + (A - 1) * cs - s;
            break;
        case FilterKind::HighShelf:
            b0 = A * ((A + 1) + (A - 1) * cs + s);
            b1 = -2 * A * ((A - 1) + (A + 1) * cs);
            b2 = A * ((A + 1) + (A - 1) * cs - s);
            a0 = (A + 1) - (A - 1) * cs + s;
            a1 = 2 * ((A - 1) - (A + 1) * cs);
            a2 = (A + 1) - (A - 1) * cs - s;
            break;
        case FilterKind::AllPass:
            b0 = 1.0 - alpha, b1 = -2.0 * cs, b2 = 1.0 + alpha;
            a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
            break;
        default:
            // A value outside the enum passes the signal through; the one-pole kinds have already
            // returned.
            return identity();
    }
    Coeffs c;
    c.b0 = static_cast<float>(b0 / a0);
    c.b1 = static_cast<float>(b1 / a0);
    c.b2 = static_cast<float>(b2 / a0);
    c.a1 = static_cast<float>(a1 / a0);
    c.a2 = static_cast<float>(a2 / a0);
    // A coefficient that is not finite would spoil every later sample, so the whole set is
    // replaced.
    if (!std::isfinite(c.b0) || !std::isfinite(c.b1) || !std::isfinite(c.b2) || !std::isfinite(c.a1) ||
        !std::isfinite(c.a2))
        return identity();
    return c;
}

float Coeffs::magnitude_db(float freq, float sample_rate) const noexcept {
    const double rate = design_rate(sample_rate);
    const double w =
        std::isfinite(freq) ? 2.0 * std::numbers::pi * std::clamp(static_cast<double>(freq), 0.0, rate / 2.0) / rate : 0.0;
    const double c1 = std::cos(w), c2 = std::cos(2.0 * w), s1 = std::sin(w), s2 = std::sin(2.0 * w);
    // The imaginary parts carry the opposite sign to the true response, which squaring removes.
    const double nr = b0 + b1 * c1 + b2 * c2, ni = b1 * s1 + b2 * s2;
    const double dr = 1.0 + a1 * c1 + a2 * c2, di = a1 * s1 + a2 * s2;
    const double N = nr * nr + ni * ni;
    const double D = dr * dr + di * di;
    // This is a power ratio, hence 10 and not 20. The floors avoid dividing by 0 and the logarithm
    // of 0, and 1e-30 gives the -300 dB limit.
    const double db = 10.0 * std::log10(std::max(N / std::max(D, 1e-30), 1e-30));
    return static_cast<float>(std::max(db, -300.0));
}

}  // namespace quorvane::dsp
