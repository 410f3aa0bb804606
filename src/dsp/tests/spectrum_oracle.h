#pragma once
// Measurements made by numpy (through /usr/bin/python3) on rendered audio.
#include <span>
#include <vector>

namespace quorvane::dsp::test {

// Frequency of the strongest FFT bin (Hann window, parabolic refinement).
double fft_peak_hz(std::span<const float> x, float rate);

// Slope of the power spectrum in dB per octave between lo and hi Hz (Welch
// average, least-squares line over log2 frequency).
double spectrum_slope_db_per_octave(std::span<const float> x, float rate, double lo, double hi);

struct Decay {
    double rt60 = 0.0;       // from the -5 to -25 dB span of the energy decay curve
    double t60_samples = 0;  // where the energy decay curve first falls below -60 dB
};
// Schroeder energy decay curve of an impulse response.
Decay energy_decay(std::span<const float> ir, float rate);

}  // namespace quorvane::dsp::test
