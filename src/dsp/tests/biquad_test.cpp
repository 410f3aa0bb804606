/*
 * Checks the biquad coefficient design, the magnitude readout, one running section and the two EQ
 * processors. The oracle tests write their inputs as text or raw floats into a scratch directory,
 * run a numpy script there and parse the numbers it prints. Designed sections are compared with
 * the cookbook formulas, the EQ 7-Band curve with a cascade of those formulas, and each
 * processor's impulse response with its own curve. The other tests need no script: they pin how
 * limits, NaN and infinite input are handled, mostly as exact results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>

#include "dsp/biquad.h"
#include "dsp/catalog.h"
#include "dsp/plugins/eq.h"
#include "test_support.h"

namespace quorvane::dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Evaluates the stored coefficients directly at z = e^(j2πf/rate), in double precision, because
// magnitude_db gives no phase. The leading 1.0 in the denominator is a0, which the design has
// already divided out. At f = rate/4, for example, z1 is -j and z2 is -1.
std::complex<double> response(const Coeffs& c, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    return (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) / (1.0 + double(c.a1) * z1 + double(c.a2) * z2);
}

// The cookbook transfer functions in double precision, evaluated on the unit
// circle with numpy; prints magnitude (dB) and phase (rad) per frequency.
constexpr const char* kCookbookPy = R"PY(
import numpy as np
def design(kind, f, q, g, fs):
    w0 = 2*np.pi*f/fs; cs = np.cos(w0); sn = np.sin(w0); al = sn/(2*q); A = 10**(g/40)
    if kind == 8 or kind == 9:
        K = np.tan(w0/2)
        if kind == 8: return [K/(1+K), K/(1+K), 0.0], [1.0, (K-1)/(K+1), 0.0]
        return [1/(1+K), -1/(1+K), 0.0], [1.0, (K-1)/(K+1), 0.0]
    s = 2*np.sqrt(A)*al
    if kind == 0: b = [(1-cs)/2, 1-cs, (1-cs)/2]; a = [1+al, -2*cs, 1-al]
    elif kind == 1: b = [(1+cs)/2, -(1+cs), (1+cs)/2]; a = [1+al, -2*cs, 1-al]
    elif kind == 2: b = [al, 0, -al]; a = [1+al, -2*cs, 1-al]
    elif kind == 3: b = [1, -2*cs, 1]; a = [1+al, -2*cs, 1-al]
    elif kind == 4: b = [1+al*A, -2*cs, 1-al*A]; a = [1+al/A, -2*cs, 1-al/A]
    elif kind == 5:
        b = [A*((A+1)-(A-1)*cs+s), 2*A*((A-1)-(A+1)*cs), A*((A+1)-(A-1)*cs-s)]
        a = [(A+1)+(A-1)*cs+s, -2*((A-1)+(A+1)*cs), (A+1)+(A-1)*cs-s]
    elif kind == 6:
        b = [A*((A+1)+(A-1)*cs+s), -2*A*((A-1)+(A+1)*cs), A*((A+1)+(A-1)*cs-s)]
        a = [(A+1)-(A-1)*cs+s, 2*((A-1)-(A+1)*cs), (A+1)-(A-1)*cs-s]
    else: b = [1-al, -2*cs, 1+al]; a = [1+al, -2*cs, 1-al]
    return b, a
def resp(b, a, f, fs):
    z = np.exp(-1j*2*np.pi*f/fs)
    return (b[0] + b[1]*z + b[2]*z*z) / (a[0] + a[1]*z + a[2]*z*z)
)PY";

// Prints one line per line of cases.txt, holding a dB and phase pair for each frequency, so the
// reader must consume the lines in case order. The kinds arrive as plain integers, so the branch
// numbers in design() must stay equal to the FilterKind values.
const std::string kCookbookOracle = std::string(kCookbookPy) + R"PY(
freqs = np.array([float(x) for x in open('freqs.txt').read().split()])
for line in open('cases.txt'):
    kind, f, q, g, fs = line.split()
    b, a = design(int(kind), float(f), float(q), float(g), float(fs))
    z = np.exp(-1j*2*np.pi*freqs/float(fs))
    h = (b[0] + b[1]*z + b[2]*z*z) / (a[0] + a[1]*z + a[2]*z*z)
    print(' '.join('%.12g %.12g' % (20*np.log10(abs(v)), np.angle(v)) for v in h))
)PY";

// The fields follow the column order that the script unpacks from cases.txt: kind, f, q, g, fs.
struct DesignCase {
    FilterKind kind;
    float freq, q, gain, rate;
};

TEST(BiquadOracle, SectionsMatchAnalyticResponse) {
    const DesignCase cases[] = {
        {FilterKind::LowPass, 1000, 0.7071f, 0, 48000},    {FilterKind::LowPass, 18000, 1.3f, 0, 48000},
        {FilterKind::LowPass, 80, 0.5411961f, 0, 44100},   {FilterKind::HighPass, 80, 0.7071f, 0, 48000},
        {FilterKind::HighPass, 2000, 1.306563f, 0, 96000}, {FilterKind::BandPass, 1000, 2, 0, 48000},
        {FilterKind::Notch, 3000, 4, 0, 48000},            {FilterKind::Peak, 1000, 1, 6, 48000},
        {FilterKind::Peak, 250, 10, -24, 48000},           {FilterKind::Peak, 12000, 0.1f, 24, 44100},
        {FilterKind::Peak, 40, 0.5f, 12, 48000},           {FilterKind::LowShelf, 100, 0.707f, 9, 48000},
        {FilterKind::LowShelf, 800, 2, -18, 96000},        {FilterKind::HighShelf, 8000, 0.707f, -6, 48000},
        {FilterKind::HighShelf, 3000, 0.3f, 24, 44100},    {FilterKind::AllPass, 1500, 0.9f, 0, 48000},
        {FilterKind::OnePoleLowPass, 500, 1, 0, 48000},    {FilterKind::OnePoleHighPass, 120, 1, 0, 48000},
    };
    const auto freqs = plugins::response_frequencies(160);
    const test::ScratchDir scratch;
    const std::string& dir = scratch.path();
    {
        // The inner scope closes both streams, which flushes them, before Python opens the files.
        std::ofstream c(dir + "/cases.txt");
        for (const auto& d : cases)
            c << int(d.kind) << ' ' << d.freq << ' ' << d.q << ' ' << d.gain << ' ' << d.rate << '\n';
        std::ofstream f(dir + "/freqs.txt");
        // Nine significant digits are enough to carry a 32-bit float through text unchanged, so
        // both sides evaluate at the same frequencies.
        f.precision(9);
        for (float x : freqs) f << x << '\n';
    }
    std::istringstream lines(test::run_python(kCookbookOracle, dir));
    for (const auto& d : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(d.kind) << " f " << d.freq << " q " << d.q << " g " << d.gain);
        std::string line;
        // A script that fails or stops early yields too few lines and ends the test here, before a
        // result could be matched to the wrong case.
        ASSERT_TRUE(std::getline(lines, line));
        const auto exact = test::parse_numbers(line);
        ASSERT_EQ(exact.size(), 2 * freqs.size());
        const Coeffs c = Coeffs::design(d.kind, d.freq, d.q, d.gain, d.rate);
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            const double want_db = exact[2 * i], want_phase = exact[2 * i + 1];
            const std::complex<double> h = response(c, freqs[i], d.rate);
            // Near a zero of the response, dB and phase swing widely for tiny coefficient errors,
            // so they are compared only above -40 dB, which is an amplitude of 0.01. Below that
            // the complex values are compared by absolute distance.
            if (want_db > -40.0) {
                EXPECT_NEAR(c.magnitude_db(freqs[i], d.rate), want_db, 0.01) << freqs[i] << " Hz";
                // The remainder folds the difference into -π to π. Phases of 3.14 and -3.14 differ
                // by 6.28 as numbers but by only about 0.003 rad on the circle.
                const double dphase = std::remainder(std::arg(h) - want_phase, 2.0 * std::numbers::pi);
                EXPECT_NEAR(dphase, 0.0, 0.002) << freqs[i] << " Hz (rad)";
            } else {
                // Deep in a stop band: the error itself must be far below the signal.
                const std::complex<double> want = std::polar(std::pow(10.0, want_db / 20.0), want_phase);
                EXPECT_LT(std::abs(h - want), 1e-4) << freqs[i] << " Hz";
            }
        }
    }
}

// The impulse response of the running processor, transformed by numpy, against
// the processor's own response curve.
constexpr const char* kImpulseOracle = R"PY(
import numpy as np
h = np.fromfile('impulse.f32', dtype=np.float32).astype(np.float64)
freqs = np.array([float(x) for x in open('freqs.txt').read().split()])
n = np.arange(len(h))
out = []
for f in freqs:
    v = np.sum(h * np.exp(-1j*2*np.pi*f/48000.0*n))
    out.append('%.12g' % (20*np.log10(max(abs(v), 1e-300))))
print(' '.join(out))
)PY";

// Feeds a unit impulse through the processor and compares the spectrum of its output with the
// curve. Parameters must be set before the call, since prepare comes first here. The curve must
// describe a 48 kHz processor, because the script has that rate built in, and must hold one value
// per frequency. A failed ASSERT leaves only this helper, not the calling test.
void check_impulse(Plugin& eq, const std::vector<float>& curve, const std::vector<float>& freqs) {
    eq.prepare(48000.0f, 4096, 1);
    // 131072 samples are about 2.7 s at 48 kHz, or 32 blocks of 4096. The tail has to die out
    // within them, as the script sums only what was recorded.
    test::Audio a(1, 1 << 17);
    a.ch[0][0] = 1.0f;
    test::run_blocks(eq, a, 4096);
    const test::ScratchDir scratch;
    const std::string& dir = scratch.path();
    test::write_floats(dir + "/impulse.f32", a.ch[0]);
    {
        std::ofstream f(dir + "/freqs.txt");
        f.precision(9);
        for (float x : freqs) f << x << '\n';
    }
    const auto measured = test::parse_numbers(test::run_python(kImpulseOracle, dir));
    ASSERT_EQ(measured.size(), freqs.size());
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        // Far down in a stop band, rounding noise in the output weighs too much for a dB
        // comparison.
        if (curve[i] < -40.0f) continue;
        // The running filters keep 32-bit states, whose rounding shows as a few
        // hundredths of a dB where a 40 Hz high-pass cuts deep at 20 Hz.
        EXPECT_NEAR(measured[i], curve[i], 0.05) << freqs[i] << " Hz";
    }
}

// The whole EQ 7-Band built from the cookbook sections: pass filters by slope,
// shelves and peaks only where their gain is not 0.
const std::string kEq7Oracle = std::string(kCookbookPy) + R"PY(
v = [float(x) for x in open('values.txt').read().split()]
freqs = np.array([float(x) for x in open('freqs.txt').read().split()])
fs = 48000.0
def passes(slope, hp, f):
    two = 1 if hp else 0
    one = 9 if hp else 8
    if slope == 0: return [design(one, f, 1, 0, fs)]
    if slope == 2: return [design(one, f, 1, 0, fs), design(two, f, 1.0, 0, fs)]
    if slope == 3: return [design(two, f, 0.5411961, 0, fs), design(two, f, 1.306563, 0, fs)]
    return [design(two, f, 0.70710677, 0, fs)]
secs = []
if v[1] >= 0.5: secs += passes(int(round(v[3])), True, v[2])
if abs(v[5]) > 1e-4: secs.append(design(5, v[4], v[6], v[5], fs))
for f, g, q in ((v[7], v[8], v[9]), (v[10], v[11], v[12]), (v[13], v[14], v[15])):
    if abs(g) > 1e-4: secs.append(design(4, f, q, g, fs))
if abs(v[17]) > 1e-4: secs.append(design(6, v[16], v[18], v[17], fs))
if v[19] >= 0.5: secs += passes(int(round(v[21])), False, v[20])
# Each designed section is stored as 32-bit coefficients normalised by a0; at a
# 40 Hz high-pass that rounding alone moves 20 Hz by about 0.01 dB, so the
# cascade is evaluated from the stored precision.
def stored(b, a):
    a0 = a[0]
    return ([float(np.float32(x / a0)) for x in b], [1.0] + [float(np.float32(x / a0)) for x in a[1:]])
h = np.ones(len(freqs), dtype=complex) * 10**((v[0] + v[22])/20)
for b, a in secs: h = h * resp(*stored(b, a), freqs, fs)
print(' '.join('%.12g' % x for x in 20*np.log10(np.abs(h))))
)PY";

// Lists only the ids that are set; the others stay at their defaults. The impulse test hands this
// short list to both the curve and the processor, so it also relies on the two sharing the same
// defaults.
const plugins::ParamValue kEq7Settings[] = {
    {"input_gain", -3},     {"hpf_on", 1},       {"hpf_freq", 40},      {"hpf_slope", 3},   {"low_shelf_gain", 4},
    {"low_mid_gain", -6},   {"low_mid_q", 2},    {"mid_gain", 5},       {"mid_freq", 1500}, {"high_mid_gain", -3},
    {"high_shelf_gain", 2}, {"lpf_on", 1},       {"lpf_freq", 16000},   {"lpf_slope", 2},   {"output_gain", 1.5},
};

TEST(BiquadOracle, Eq7CurveMatchesAnalyticCascade) {
    const auto freqs = plugins::response_frequencies(160);
    // The low-pass slope runs opposite to the high-pass slope, 3 with 0, 2 with 1 and so on, so
    // four passes cover every slope at both ends.
    for (float hpf_slope : {0.0f, 1.0f, 2.0f, 3.0f}) {
        SCOPED_TRACE(hpf_slope);
        Params values(EQ7_PARAMS);
        for (const auto& [id, v] : kEq7Settings) values.set(id, v);
        values.set("hpf_slope", hpf_slope);
        values.set("lpf_slope", 3.0f - hpf_slope);
        std::vector<plugins::ParamValue> pairs;
        // The full table is passed on in its own order. The script reads values.txt by position,
        // from v[0] for the input gain to v[22] for the output gain, so moving a parameter in
        // EQ7_PARAMS means renumbering the script.
        for (std::size_t i = 0; i < EQ7_PARAMS.size(); ++i) pairs.emplace_back(EQ7_PARAMS[i].id, values[i]);
        const auto curve = plugins::eq7_response(pairs, freqs);

        const test::ScratchDir scratch;
        const std::string& dir = scratch.path();
        {
            std::ofstream f(dir + "/freqs.txt");
            f.precision(9);
            for (float x : freqs) f << x << '\n';
            std::ofstream v(dir + "/values.txt");
            v.precision(9);
            for (float x : values.values()) v << x << '\n';
        }
        const auto exact = test::parse_numbers(test::run_python(kEq7Oracle, dir));
        ASSERT_EQ(exact.size(), freqs.size());
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            if (exact[i] < -40.0) continue;
            EXPECT_NEAR(curve[i], exact[i], 0.01) << freqs[i] << " Hz";
        }
    }
}

TEST(BiquadOracle, Eq7ImpulseResponseMatchesItsCurve) {
    const auto freqs = plugins::response_frequencies(160);
    const auto curve = plugins::eq7_response(kEq7Settings, freqs);
    auto eq = plugins::make_eq7();
    // The id is checked here because an unknown one would leave a default in place and show up
    // only as a puzzling curve mismatch.
    for (const auto& [id, v] : kEq7Settings) ASSERT_TRUE(eq.set_param(id, v)) << id;
    check_impulse(eq, curve, freqs);
}

TEST(BiquadOracle, Eq1ImpulseResponseMatchesItsCurve) {
    const auto freqs = plugins::response_frequencies(40);
    for (float type : {0.0f, 1.0f, 2.0f, 5.0f, 6.0f}) {
        SCOPED_TRACE(type);
        const plugins::ParamValue settings[] = {{"type", type}, {"freq", 700}, {"gain", -9}, {"q", 1.5f}, {"output_gain", 2}};
        const auto curve = plugins::eq1_response(settings, freqs);
        // A new processor for each type keeps filter state from the previous impulse out of the
        // next measurement.
        auto eq = plugins::make_eq1();
        for (const auto& [id, v] : settings) eq.set_param(id, v);
        check_impulse(eq, curve, freqs);
    }
}

// Each comparison designs once with a bad argument and once with the value that must replace it,
// then asks for identical coefficients.
TEST(BiquadDesign, ArgumentSanitising) {
    // The upper frequency limit is 0.49 of the rate, so at 48 kHz a request for 30000 Hz becomes
    // 23520 Hz.
    const Coeffs at049 = Coeffs::design(FilterKind::LowPass, 0.49f * 48000.0f, 0.7f, 0, 48000);
    EXPECT_EQ(Coeffs::design(FilterKind::LowPass, 30000, 0.7f, 0, 48000), at049);
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, kNaN, 1, 6, 48000), Coeffs::design(FilterKind::Peak, 1000, 1, 6, 48000));
    // Infinity falls back to 1000 Hz like NaN; it is not pulled down to the upper limit as a large
    // finite frequency is.
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, kInf, 1, 6, 48000), Coeffs::design(FilterKind::Peak, 1000, 1, 6, 48000));
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, 0.01f, 1, 6, 48000), Coeffs::design(FilterKind::Peak, 1, 1, 6, 48000));
    // The rate has to be replaced before the frequency is limited. Had 500 Hz still counted, 900
    // Hz would have been cut to 245 Hz and the two designs would differ.
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, 900, 1, 6, 500), Coeffs::design(FilterKind::Peak, 900, 1, 6, 48000));
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, 900, 1, 6, kNaN), Coeffs::design(FilterKind::Peak, 900, 1, 6, 48000));
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, 900, kNaN, 6, 48000),
              Coeffs::design(FilterKind::Peak, 900, 0.70710678f, 6, 48000));
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, 900, 1000, 6, 48000), Coeffs::design(FilterKind::Peak, 900, 100, 6, 48000));
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, 900, 1, kNaN, 48000), Coeffs::design(FilterKind::Peak, 900, 1, 0, 48000));
    EXPECT_EQ(Coeffs::design(FilterKind::Peak, 900, 1, 100, 48000), Coeffs::design(FilterKind::Peak, 900, 1, 48, 48000));
    // An unknown selector designs nothing.
    EXPECT_EQ(Coeffs::design(static_cast<FilterKind>(42), 900, 1, 6, 48000), Coeffs::identity());
    // First-order sections ignore Q and gain.
    EXPECT_EQ(Coeffs::design(FilterKind::OnePoleLowPass, 900, 1, 6, 48000),
              Coeffs::design(FilterKind::OnePoleLowPass, 900, 9, -20, 48000));
}

TEST(BiquadMagnitude, Limits) {
    const Coeffs id = Coeffs::identity();
    EXPECT_EQ(id.magnitude_db(1000, 48000), 0.0f);
    const Coeffs zero{0, 0, 0, 0, 0};
    // All-zero coefficients have no finite level in dB, so the readout stops at a floor of -300.
    EXPECT_EQ(zero.magnitude_db(1000, 48000), -300.0f);
    const Coeffs lp = Coeffs::design(FilterKind::LowPass, 1000, 0.7071f, 0, 48000);
    EXPECT_EQ(lp.magnitude_db(kNaN, 48000), lp.magnitude_db(0, 48000));  // NaN reads at DC
    // Frequencies above half the rate are read at half the rate, here 24000 Hz, instead of
    // wrapping round the unit circle.
    EXPECT_EQ(lp.magnitude_db(1e9f, 48000), lp.magnitude_db(24000, 48000));
    // A low-pass passes DC at unity gain; the tolerance leaves room for the rounding of the 32-bit
    // coefficients.
    EXPECT_NEAR(lp.magnitude_db(0, 48000), 0.0f, 1e-4);
}

TEST(BiquadSection, GuardsAgainstNonFiniteAndTinyStates) {
    Section s;
    s.c = Coeffs::design(FilterKind::LowPass, 1000, 0.7071f, 0, 48000);
    // Fills the states first, so that the zeros found after the NaN show a reset and not just the
    // starting values.
    for (int i = 0; i < 10; ++i) s.process(0.5f);
    EXPECT_EQ(s.process(kNaN), 0.0f);
    EXPECT_EQ(s.z1, 0.0f);
    EXPECT_EQ(s.z2, 0.0f);
    EXPECT_TRUE(std::isfinite(s.process(0.25f)));
    EXPECT_EQ(s.process(kInf), 0.0f);
    EXPECT_EQ(s.z1, 0.0f);
    // A decaying tail ends in exact zeros instead of denormals.
    s.process(1.0f);
    // The poles of this low-pass shrink the tail by about 0.91 per sample, which reaches the
    // denormal range after roughly a thousand samples, so 100000 leave a wide margin.
    for (int i = 0; i < 100000; ++i) s.process(0.0f);
    EXPECT_EQ(s.z1, 0.0f);
    EXPECT_EQ(s.z2, 0.0f);
}

}  // namespace
}  // namespace quorvane::dsp
