/*
 * Measures audio by handing it to numpy. Each measurement passes its own script to run, which
 * writes the samples and the rate to a scratch directory, puts a prelude in front that loads them
 * as x and fs, and parses the printed numbers. A failed Python run yields no numbers, and the
 * callers then return a fallback: -1, 1e9 or a default Decay.
 */
#include "spectrum_oracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace quorvane::dsp::test {

namespace {

std::vector<double> run(const std::string& script, std::span<const float> x, float rate) {
    const ScratchDir scratch;
    const std::string& dir = scratch.path();
    write_floats(dir + "/x.f32", x);
    {
        // The inner scope closes the stream, so the rate is on disk before Python reads it.
        std::ofstream r(dir + "/rate.txt");
        r << rate;
    }
    const std::string prelude =
        "import numpy as np\n"
        "x = np.fromfile('x.f32', dtype=np.float32).astype(np.float64)\n"
        "fs = float(open('rate.txt').read())\n";
    return parse_numbers(run_python(prelude + script, dir));
}

}  // namespace

double fft_peak_hz(std::span<const float> x, float rate) {
    // The search skips the first and last bins so that the peak has a neighbour on both sides;
    // adding 1 restores the bin number, and 1e-30 keeps the logarithms finite.
    const auto v = run(R"PY(
X = np.abs(np.fft.rfft(x * np.hanning(len(x))))
k = int(np.argmax(X[1:-1])) + 1
a, b, c = np.log(X[k-1] + 1e-30), np.log(X[k] + 1e-30), np.log(X[k+1] + 1e-30)
p = 0.5 * (a - c) / (a - 2*b + c)
print('%.6f' % ((k + p) * fs / len(x)))
)PY",
                       x, rate);
    return v.empty() ? -1.0 : v[0];
}

double spectrum_slope_db_per_octave(std::span<const float> x, float rate, double lo, double hi) {
    const std::string script = "lo, hi = " + std::to_string(lo) + ", " + std::to_string(hi) + R"PY(
n = 4096
w = np.hanning(n)
segs = [x[i:i+n] * w for i in range(0, len(x) - n + 1, n // 2)]
P = np.mean([np.abs(np.fft.rfft(s))**2 for s in segs], axis=0)
f = np.fft.rfftfreq(n, 1.0 / fs)
m = (f >= lo) & (f <= hi)
slope = np.polyfit(np.log2(f[m]), 10 * np.log10(P[m]), 1)[0]
print('%.6f' % slope)
)PY";
    const auto v = run(script, x, rate);
    return v.empty() ? 1e9 : v[0];
}

Decay energy_decay(std::span<const float> ir, float rate) {
    // The reversed running sum gives the energy still to come at each sample. A fitted slope of
    // -120 dB per second gives 0.5 s. If the curve never reaches -60 dB, the second number is the
    // length of the response.
    const auto v = run(R"PY(
e = np.cumsum((x**2)[::-1])[::-1]
edc = 10 * np.log10(e / e[0] + 1e-300)
i5 = int(np.argmax(edc <= -5)); i25 = int(np.argmax(edc <= -25))
t = np.arange(i5, i25) / fs
slope = np.polyfit(t, edc[i5:i25], 1)[0]
below = np.nonzero(edc <= -60)[0]
print('%.6f %d' % (-60.0 / slope, below[0] if len(below) else len(x)))
)PY",
                       ir, rate);
    Decay d;
    if (v.size() == 2) {
        d.rt60 = v[0];
        d.t60_samples = v[1];
    }
    return d;
}

}  // namespace quorvane::dsp::test
