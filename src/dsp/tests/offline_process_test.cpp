// Normalising against sox, onset detection against a numpy recomputation of
// the spectral flux and its peak picking, the silence finder's ranges, and
// rendering through processors with latency.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "dsp/catalog.h"
#include "dsp/fft.h"
#include "dsp/offline_process.h"
#include "support/run_tool.h"
#include "test_support.h"

namespace quorvane::dsp::offline {
// GoogleTest finds this through argument-dependent lookup, so it has to sit in SampleRange's own
// namespace. A failed range comparison then prints half-open ranges such as [0, 100) instead of
// raw bytes.
void PrintTo(const SampleRange& r, std::ostream* os) { *os << "[" << r.start << ", " << r.end << ")"; }
}  // namespace quorvane::dsp::offline

namespace quorvane::dsp::test {
namespace {

using offline::Channels;
using offline::SampleRange;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Opening at the end makes tellg() give the size in bytes, which sizes the vector before the seek
// back to the start. The division drops a trailing partial float, and the bytes are taken in the
// host's own order.
std::vector<float> read_f32(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<float> out(static_cast<std::size_t>(f.tellg()) / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
}

// Starts from zero, so a set without channels has a peak of 0.
float peak_of(const Channels& ch) {
    float p = 0.0f;
    for (const auto& c : ch) p = std::max(p, peak_abs(c));
    return p;
}

// ---- normalize -------------------------------------------------------------

TEST(OfflineNormalize, JointMatchesSoxGainN) {
    ASSERT_TRUE(quorvane::test::have_tool("sox")) << "sox is missing";
    Channels ch = {sine(440, 0.3f, 48000, 4800), sine(1000, 0.12f, 48000, 4800)};
    ch[1][123] = -0.45f;  // the loudest sample is a negative one in the second channel
    std::vector<float> interleaved;
    // One frame is the two channels side by side, so sample i of channel c lands at 2 * i + c. The
    // comparison below reads sox's output with the same index.
    for (std::size_t i = 0; i < 4800; ++i) interleaved.insert(interleaved.end(), {ch[0][i], ch[1][i]});
    const ScratchDir dir;
    write_floats(dir.path() + "/in.f32", interleaved);
    // Raw f32 has no header, so rate and channel count must be given on the command line. gain -n
    // applies one gain to both channels, which is what normalize does with its flag set to false.
    const auto r = quorvane::test::run_tool({"sox", "-t", "f32", "-r", "48000", "-c", "2", dir.path() + "/in.f32", "-t",
                                             "f32", dir.path() + "/out.f32", "gain", "-n", "-0.1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto want = read_f32(dir.path() + "/out.f32");
    ASSERT_EQ(want.size(), interleaved.size());

    offline::normalize(ch, false, -0.1f);
    double worst = 0.0;
    for (std::size_t i = 0; i < 4800; ++i)
        for (std::size_t c = 0; c < 2; ++c) worst = std::max(worst, std::fabs(double(ch[c][i]) - want[2 * i + c]));
    EXPECT_LT(worst, 1e-6);
    // -0.1 dB is a factor of 10^(-0.1/20) = 10^-0.005, about 0.98855. The peak of 0.45 gives a
    // gain of about 2.197 for both channels, and the sample keeps its negative sign.
    EXPECT_NEAR(ch[1][123], -std::pow(10.0f, -0.005f), 1e-7);
}

TEST(OfflineNormalize, TargetsPerChannelAndEdgeCases) {
    const float top = std::pow(10.0f, -0.005f);
    // The finite peaks are 0.5, 0 and 0.05. The last channel mixes in NaN and infinity, either of
    // which would spoil the gain if it took part in the peak search.
    const Channels base = {{0.5f, -0.25f, 0.1f}, {0.0f, 0.0f, 0.0f}, {0.05f, kNaN, -0.02f, kInf}};

    Channels joint = base;
    offline::normalize(joint, false, -0.1f);
    EXPECT_NEAR(joint[0][0], top, 1e-6);
    EXPECT_NEAR(joint[0][1] / joint[0][0], -0.5f, 1e-6);  // balance kept
    // The joint gain is top / 0.5, set by the first channel, so 0.05 becomes 0.1 * top and the
    // quiet channel stays quiet.
    EXPECT_NEAR(joint[2][0], 0.1f * top, 1e-6);
    EXPECT_EQ(joint[1], base[1]);  // silent stays silent

    // Each channel to the target on its own; non-finite samples do not count as peaks.
    Channels each = base;
    offline::normalize(each, true, -0.1f);
    EXPECT_NEAR(each[0][0], top, 1e-6);
    EXPECT_NEAR(each[2][0], top, 1e-6);
    // On its own this channel is scaled by top / 0.05, so -0.02 becomes -0.4 * top.
    EXPECT_NEAR(each[2][2], -0.4f * top, 1e-6);
    EXPECT_EQ(each[1], base[1]);

    struct Case {
        float target;
        float peak;
    };
    // Targets are capped at +24 dB (a peak of about 15.85), NaN is taken as 0 dB, and -144 dB or
    // less gives silence. The tolerance is relative to the peak, so the two silent cases must come
    // out as exactly 0.
    for (Case c : {Case{40.0f, std::pow(10.0f, 24.0f / 20.0f)}, Case{kNaN, 1.0f}, Case{-6.0f, 0.50118723f},
                   Case{-200.0f, 0.0f}, Case{-144.0f, 0.0f}}) {
        Channels x = {{0.5f, -0.25f}, {0.1f}};
        offline::normalize(x, false, c.target);
        EXPECT_NEAR(peak_of(x), c.peak, c.peak * 1e-6) << c.target;
    }
    // Nothing to scale.
    Channels none;
    // Only has to return: there is no channel to take a peak from.
    offline::normalize(none, false, 0.0f);
    Channels zeros = {{0.0f, 0.0f}};
    offline::normalize(zeros, true, 0.0f);
    // A peak of 0 must not be divided by. The result would be NaN, which compares unequal to
    // everything and would fail here.
    EXPECT_EQ(zeros, (Channels{{0.0f, 0.0f}}));
}

// ---- detect_transients -----------------------------------------------------

TEST(OfflineTransients, FrameSizesFollowTheRate) {
    struct Case {
        float rate;
        std::size_t frame;
    };
    // 23 ms rounded up to a power of two, 64 .. 8192; unusable rates count as 48 kHz.
    for (Case c : {Case{48000, 2048}, Case{44100, 1024}, Case{8000, 256}, Case{1000, 64}, Case{500, 2048},
                   Case{kNaN, 2048}, Case{1e9f, 8192}}) {
        // Worked sizes: 48000 * 0.023 = 1104 rounds up to 2048, while 44100 * 0.023 = 1014.3 still
        // fits 1024. 1000 Hz needs only 23 samples and is held at 64; 500 Hz is already unusable
        // and falls back to the 48 kHz size.
        const auto nov = offline::spectral_novelty({std::vector<float>(20000, 0.1f)}, c.rate);
        EXPECT_EQ(nov.frame, c.frame) << c.rate;
        EXPECT_EQ(nov.hop, c.frame / 4) << c.rate;
        // Only whole frames count. With 2048 and a hop of 512 that is 17952 / 512 + 1 = 36, and
        // the samples left over at the end get no frame.
        EXPECT_EQ(nov.values.size(), (20000 - c.frame) / (c.frame / 4) + 1) << c.rate;
    }
    // Shorter than a frame, no channels, or silence: no onsets.
    EXPECT_TRUE(offline::detect_transients({std::vector<float>(1000, 0.5f)}, 48000, 0.5f).empty());
    EXPECT_TRUE(offline::detect_transients({}, 48000, 0.5f).empty());
    EXPECT_TRUE(offline::detect_transients({std::vector<float>(48000, 0.0f)}, 48000, 0.5f).empty());
}

TEST(OfflineTransients, ImpulsesInSilenceGiveOnsetsAtTheirSamples) {
    // 2048 is the first sample outside frame 0, whose novelty is 0 for want of a predecessor.
    // 20000 and 20001 differ by far less than the hop of 512, so the result has to be refined to
    // the sample, not just to the frame.
    for (std::size_t at : {std::size_t(2048), std::size_t(20000), std::size_t(20001), std::size_t(45000)}) {
        std::vector<float> x(48000, 0.0f);
        x[at] = 0.8f;
        EXPECT_EQ(offline::detect_transients({x}, 48000, 0.5f), (std::vector<std::uint64_t>{at})) << at;
    }
    // Several, far enough apart, of different strengths, split over two channels;
    // non-finite samples count as silence.
    std::vector<float> a(96000, 0.0f), b(90000, 0.0f);
    // The four impulses alternate between channels of unequal length, so both must feed the
    // detector and the shorter one must not cut the analysis off.
    a[10000] = 0.9f;
    b[30000] = -0.4f;
    a[55555] = 0.7f;
    b[80000] = 0.5f;
    // A NaN passed into a transform would spread to all bins of the frames around it. Neither this
    // sample nor the infinity may add an onset or hide the impulse at 80000.
    a[70000] = kNaN;
    b[40000] = kInf;
    EXPECT_EQ(offline::detect_transients({a, b}, 48000, 0.5f),
              (std::vector<std::uint64_t>{10000, 30000, 55555, 80000}));
}

// A test signal with onsets of several strengths and kinds over a noise floor.
Channels onset_signal() {
    // The seed is fixed, but the normal distribution's algorithm is left to the standard library,
    // so the samples can differ between platforms. The numpy test allows for that by computing its
    // expectations from these very samples.
    std::mt19937 rng(1234);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const std::size_t n = 2 * 48000;
    Channels ch(2, std::vector<float>(n, 0.0f));
    for (auto& c : ch)
        for (auto& x : c) x = 1e-4f * noise(rng);
    // Adds decaying noise on top of what is there. At 48 samples per millisecond, decay_ms is the
    // time constant; a burst stops after 9600 samples or at the end of the signal. All bursts draw
    // from the one generator, so reordering the calls changes the samples.
    auto burst = [&](std::size_t at, float amp, float decay_ms, std::size_t channel) {
        for (std::size_t i = 0; at + i < n && i < 9600; ++i)
            ch[channel][at + i] += amp * noise(rng) * std::exp(-float(i) / (48.0f * decay_ms));
    };
    burst(12000, 0.5f, 20, 0);
    burst(48000, 0.05f, 30, 1);
    burst(49000 + 14400, 0.02f, 10, 0);
    burst(72000, 0.6f, 15, 1);
    for (std::size_t i = 28800; i < 40000; ++i) {  // a tone that starts abruptly at 0.6 s
        // The phase counts from the tone's first sample, so it begins at zero. It runs for 11200
        // samples, about 102.67 cycles, and is therefore cut off in mid-cycle.
        const float s = 0.3f * std::sin(2.0f * float(M_PI) * 440.0f * float(i - 28800) / 48000.0f);
        ch[0][i] += s;
        ch[1][i] += s;
    }
    return ch;
}

TEST(OfflineTransients, NoveltyAndOnsetsAgreeWithNumpy) {
    const Channels ch = onset_signal();
    const ScratchDir dir;
    // write_floats stores each channel separately; the script mixes them itself as (a + b) / 2 in
    // single precision.
    write_floats(dir.path() + "/a.f32", ch[0]);
    write_floats(dir.path() + "/b.f32", ch[1]);
    // The same steps written out in numpy, with numpy's own (double) FFT.
    const std::string script = R"(
import numpy as np
a = np.fromfile('a.f32', dtype='<f4'); b = np.fromfile('b.f32', dtype='<f4')
mono = ((a + b) / np.float32(2)).astype(np.float32)
rate = 48000.0
N = 2048; h = N // 4; L = len(mono)
F = (L - N) // h + 1
w = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / N)).astype(np.float32)
prev = np.zeros(N // 2 + 1); nov = np.zeros(F)
for f in range(F):
    X = np.fft.rfft((mono[f * h:f * h + N] * w).astype(np.float64))
    lv = np.log1p(100 * np.abs(X))
    nov[f] = 0.0 if f == 0 else np.sum(np.maximum(lv - prev, 0))
    prev = lv
print(' '.join(repr(v) for v in nov))
M = nov.max()
for sens in (0.0, 0.5, 1.0):
    s = 1 - sens; k = 1 + 2.5 * s; floor = (0.02 + 0.25 * s) * M
    reach = max(int(rate * 0.1) // h, 2); spacing = max(int(rate * 0.05) // h, 1)
    onsets = []; last = None
    for i in range(1, F):
        mean = nov[max(i - reach, 0):min(F, i + reach + 1)].mean()
        nxt = nov[i + 1] if i + 1 < F else 0.0
        if not (nov[i] > floor + k * mean and nov[i] >= nov[i - 1] and nov[i] > nxt):
            continue
        if last is not None and i - last < spacing:
            continue
        last = i
        seg = np.abs(mono[i * h:min(L, i * h + N)])
        on = i * h + N // 2
        if len(seg):
            q = np.nonzero(seg >= seg.max() / np.float32(4))[0]
            if len(q): on = i * h + int(q[0])
        if not onsets or on > onsets[-1]:
            onsets.append(on)
    print(' '.join(str(o) for o in onsets) if onsets else '-')
)";
    // The script prints the novelty curve on one line, then one line of onsets for each
    // sensitivity. Here the hop is 512, reach is 4800 // 512 = 9 frames and spacing 2400 // 512 =
    // 4. At sensitivity 0.5 a peak must exceed 0.145 * M plus 2.25 times the local mean; at 1.0,
    // only 0.02 * M plus the mean.
    const std::string out = run_python(script, dir.path());
    std::istringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<double> want = parse_numbers(line);

    const auto nov = offline::spectral_novelty(ch, 48000);
    ASSERT_EQ(nov.values.size(), want.size());
    // The tolerance is 1e-4 of the expected value, but never less than 1e-6 of the highest one.
    // Near-zero frames would otherwise fail on rounding differences between the two transforms.
    const double top = *std::max_element(want.begin(), want.end());
    for (std::size_t f = 0; f < want.size(); ++f)
        EXPECT_NEAR(nov.values[f], want[f], 1e-4 * std::max(want[f], 1e-2 * top)) << "frame " << f;

    // These values must stay in the same order as the tuple in the script, since its output lines
    // are read one after another.
    for (float sens : {0.0f, 0.5f, 1.0f}) {
        ASSERT_TRUE(std::getline(lines, line));
        std::vector<std::uint64_t> expected;
        // The script prints a dash for no onsets, so every sensitivity still has a line with
        // content and the reading stays in step.
        if (line != "-")
            for (double v : parse_numbers(line)) expected.push_back(static_cast<std::uint64_t>(v));
        EXPECT_EQ(offline::detect_transients(ch, 48000, sens), expected) << "sensitivity " << sens;
    }
    // The weaker onsets only count at high sensitivity; NaN is the middle one.
    EXPECT_LT(offline::detect_transients(ch, 48000, 0.0f).size(), offline::detect_transients(ch, 48000, 1.0f).size());
    EXPECT_EQ(offline::detect_transients(ch, 48000, kNaN), offline::detect_transients(ch, 48000, 0.5f));
    // Sensitivities above 1 are limited to 1.
    EXPECT_EQ(offline::detect_transients(ch, 48000, 7.0f), offline::detect_transients(ch, 48000, 1.0f));
}

TEST(OfflineTransients, FftMatchesTheDefinition) {
    fft::RealForward f(16);
    // Three cycles over 16 samples put all of the cosine in bin 3, and the offset of 0.5 goes to
    // bin 0.
    for (std::size_t i = 0; i < 16; ++i) f.input()[i] = float(std::cos(2 * M_PI * 3 * i / 16.0) + 0.5);
    const auto bins = f.execute();
    ASSERT_EQ(bins.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
        // The transform is not scaled: the cosine gives 16 / 2 = 8 and the offset 16 * 0.5 = 8. A
        // scaled transform would shift the log1p(100 * |X|) levels that the novelty is built on.
        const double want = k == 0 ? 8.0 : k == 3 ? 8.0 : 0.0;
        EXPECT_NEAR(std::abs(bins[k]), want, 1e-5) << k;
    }
}

// ---- non_silent_ranges -----------------------------------------------------

TEST(OfflineSilence, RangesGapsAndRolls) {
    // Loud in [0, 100) and [200, 300), with exactly 100 quiet samples between. The negative second
    // half shows that magnitude counts, not sign.
    std::vector<float> x(300, 0.0f);
    for (std::size_t i = 0; i < 100; ++i) x[i] = 0.5f;
    for (std::size_t i = 200; i < 300; ++i) x[i] = -0.5f;
    struct Case {
        // gap is the shortest quiet run that splits two ranges; pre and post then extend each
        // range at its start and end.
        std::uint64_t gap, pre, post;
        std::vector<SampleRange> want;
    };
    // With pre 49 and post 50 the ranges reach 150 and 151, leaving sample 150 out, so they stay
    // apart; one more sample of pre makes them touch. In the last case 100 plus the largest 64-bit
    // value would wrap round to 99, so the end has to be limited without that sum overflowing.
    const Case cases[] = {
        {1, 0, 0, {{0, 100}, {200, 300}}},
        {0, 0, 0, {{0, 100}, {200, 300}}},  // no gap counts as 1
        {100, 0, 0, {{0, 100}, {200, 300}}},
        {101, 0, 0, {{0, 300}}},  // a quiet run of 100 is bridged by a gap of 101
        {1, 10, 10, {{0, 110}, {190, 300}}},
        {1, 50, 50, {{0, 300}}},  // extended ranges that touch merge
        {1, 51, 49, {{0, 300}}},
        {1, 49, 50, {{0, 150}, {151, 300}}},
        {1, 49, 49, {{0, 149}, {151, 300}}},
        {1, 0, std::numeric_limits<std::uint64_t>::max(), {{0, 300}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offline::non_silent_ranges({x}, c.gap, c.pre, c.post, -48.0f), c.want)
            << "gap " << c.gap << " pre " << c.pre << " post " << c.post;
}

TEST(OfflineSilence, ThresholdsChannelsAndOddSamples) {
    const float at_48 = std::pow(10.0f, -48.0f / 20.0f);
    // Strictly above the threshold; NaN means -48 dB; -144 dB or less means any sound.
    const std::vector<float> x = {0.0f, at_48 * 0.999f, at_48 * 1.001f, kNaN, kInf, 1e-7f, 0.0f};
    // Only sample 2 passes: sample 1 is just below the threshold, and NaN and infinity count as
    // quiet.
    EXPECT_EQ(offline::non_silent_ranges({x}, 1, 0, 0, -48.0f), (std::vector<SampleRange>{{2, 3}}));
    EXPECT_EQ(offline::non_silent_ranges({x}, 1, 0, 0, kNaN), (std::vector<SampleRange>{{2, 3}}));
    // 1e-7 is -140 dB, so it now counts as sound. The non-finite samples 3 and 4 form a quiet run
    // of 2, which splits the ranges at a gap of 1 and is bridged by the gap of 3 in the next
    // check.
    EXPECT_EQ(offline::non_silent_ranges({x}, 1, 0, 0, -144.0f), (std::vector<SampleRange>{{1, 3}, {5, 6}}));
    EXPECT_EQ(offline::non_silent_ranges({x}, 3, 0, 0, -200.0f), (std::vector<SampleRange>{{1, 6}}));
    EXPECT_TRUE(offline::non_silent_ranges({x}, 1, 0, 0, 300.0f).empty());

    // Loud in any channel; lengths differ, the longest sets the end; rolls stop at the edges.
    std::vector<float> a(50, 0.0f), b(80, 0.0f);
    a[10] = 0.5f;
    b[70] = 0.5f;
    // The loud samples give [10, 11) and [70, 71). Rolls of 20 would reach from -10 to 31 and from
    // 50 to 91, so the first start stops at 0 without an unsigned wrap and the last end at 80.
    EXPECT_EQ(offline::non_silent_ranges({a, b}, 1, 20, 20, -48.0f), (std::vector<SampleRange>{{0, 31}, {50, 80}}));
    EXPECT_TRUE(offline::non_silent_ranges({}, 1, 0, 0, -48.0f).empty());
    EXPECT_TRUE(offline::non_silent_ranges({{}, {}}, 1, 0, 0, -48.0f).empty());
    EXPECT_TRUE(offline::non_silent_ranges({std::vector<float>(100, 0.0f)}, 1, 0, 0, -48.0f).empty());
}

// ---- apply_plugin ----------------------------------------------------------

// A pure delay of `latency` samples that reports it, and notes what it is given.
class DelayProbe final : public Plugin {
public:
    explicit DelayProbe(std::uint64_t latency) : latency_(latency) {}
    const PluginInfo& info() const override { return GAIN_INFO; }
    void prepare(float rate, std::size_t max_block, std::size_t channels) override {
        prepared_rate = rate;
        prepared_block = max_block;
        // One ring of latency_ samples per channel, filled with silence, so the first latency_
        // outputs are zeros.
        lines.assign(channels, std::vector<float>(latency_, 0.0f));
    }
    // at_ is left where it is: a ring of zeros reads the same from any position.
    void reset() override {
        ++resets;
        for (auto& l : lines) std::fill(l.begin(), l.end(), 0.0f);
    }
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }
    void process(Buffers buffers, std::size_t frames) override {
        frames_seen += frames;
        largest_block = std::max(largest_block, frames);
        // Bounded by the prepared channel count too, so a host passing more buffers than it
        // announced cannot index past lines.
        for (std::size_t c = 0; c < std::min(buffers.size(), lines.size()); ++c) {
            // Buffers must keep the full prepared length even when fewer frames are asked for, as
            // in a short last block.
            if (buffers[c].size() != prepared_block) wrong_buffer = true;
            for (std::size_t j = frames; j < buffers[c].size(); ++j)
                if (buffers[c][j] != 0.0f) dirty_tail = true;
            for (std::size_t j = 0; j < frames; ++j) {
                // Swapping stores the new sample and takes out the old one in a single step. With
                // a latency of 2, inputs a, b, c come out as 0, 0, a. The check on latency_ also
                // avoids a modulo by zero.
                float y = buffers[c][j];
                // The slot holds the sample from `latency` samples ago.
                if (latency_ > 0) std::swap(y, lines[c][(at_ + j) % latency_]);
                buffers[c][j] = emit_nan ? kNaN : y;
            }
        }
        // Moves on once per block, after all channels, because they share the one ring position.
        at_ += frames;
    }
    std::uint64_t latency() const override { return latency_; }

    std::vector<std::vector<float>> lines;
    float prepared_rate = 0.0f;
    std::size_t prepared_block = 0, frames_seen = 0, largest_block = 0;
    int resets = 0;
    bool wrong_buffer = false, dirty_tail = false, emit_nan = false;

private:
    std::uint64_t latency_;
    std::uint64_t at_ = 0;
};


TEST(OfflineApplyPlugin, LatencyIsTakenOutAndLengthsKept) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Channels input = {std::vector<float>(5000), std::vector<float>(3000)};
    for (auto& c : input)
        for (auto& x : c) x = u(rng);
    // Covers no delay, a delay within one block, one that is no multiple of anything near the
    // block size, and one of exactly two blocks.
    for (std::uint64_t latency : {0u, 64u, 1000u, 2048u}) {
        Channels ch = input;
        DelayProbe probe(latency);
        offline::apply_plugin(ch, probe, kNaN);
        // Exact equality is possible because the probe only moves samples and does no arithmetic.
        // It also checks that the 3000-sample channel is not left padded to the 5000 of the longer
        // one.
        EXPECT_EQ(ch, input) << "latency " << latency;
        // Exactly the input length plus the latency is rendered, in blocks of at most
        // 1024 frames in full-length buffers zeroed past the frames asked for.
        EXPECT_EQ(probe.frames_seen, 5000 + latency);
        EXPECT_LE(probe.largest_block, 1024u);
        EXPECT_EQ(probe.prepared_block, 1024u);
        // The rate passed in was NaN, which falls back to 48 kHz.
        EXPECT_EQ(probe.prepared_rate, 48000.0f);
        EXPECT_EQ(probe.resets, 1);
        EXPECT_FALSE(probe.wrong_buffer);
        EXPECT_FALSE(probe.dirty_tail);
    }
    // Non-finite output is written as silence; no channels is no work.
    Channels ch = input;
    DelayProbe nan_out(64);
    nan_out.emit_nan = true;
    offline::apply_plugin(ch, nan_out, 44100.0f);
    EXPECT_EQ(nan_out.prepared_rate, 44100.0f);
    EXPECT_EQ(ch, (Channels{std::vector<float>(5000, 0.0f), std::vector<float>(3000, 0.0f)}));
    Channels none;
    DelayProbe idle(64);
    offline::apply_plugin(none, idle, 48000.0f);
    // With no channels the input length is 0, yet the 64 frames of latency are still run through
    // the processor.
    EXPECT_EQ(idle.frames_seen, 64u);
}

TEST(OfflineApplyPlugin, CompressorLookaheadComesOutAligned) {
    auto comp = instantiate("compressor");
    ASSERT_NE(comp, nullptr);
    ASSERT_TRUE(comp->set_param("lookahead", 5.0f));
    ASSERT_TRUE(comp->set_param("ratio", 1.0f));
    // Impulses well below the threshold and a tone: nothing is compressed, so
    // the rendered signal is the input itself, at the same samples.
    Channels ch = {std::vector<float>(20000, 0.0f), sine(300, 0.05f, 48000, 20000)};
    // The impulse at 19990 leaves the compressor 240 samples later, at 20230. It only survives if
    // rendering goes on past the input's end by the latency.
    for (std::size_t at : {100u, 7777u, 19990u}) ch[0][at] = 0.05f;
    const Channels before = ch;
    offline::apply_plugin(ch, *comp, 48000.0f);
    // 5 ms at 48 kHz is 240 samples.
    EXPECT_EQ(comp->latency(), 240u);
    for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(ch[c].size(), 20000u);
        // ASSERT stops at the first wrong sample; EXPECT could report up to 40000 failures.
        for (std::size_t i = 0; i < 20000; ++i) ASSERT_NEAR(ch[c][i], before[c][i], 1e-5) << c << ":" << i;
    }
    // With compression the loudest output sample still sits on the impulse.
    auto squash = instantiate("compressor");
    ASSERT_TRUE(squash->set_param("lookahead", 5.0f));
    // -40 dB is an amplitude of 0.01, so the 0.9 impulse is far above the threshold.
    ASSERT_TRUE(squash->set_param("threshold", -40.0f));
    Channels hit = {std::vector<float>(9000, 0.0f)};
    hit[0][5000] = 0.9f;
    offline::apply_plugin(hit, *squash, 48000.0f);
    const auto loudest = std::max_element(hit[0].begin(), hit[0].end(),
                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    // If the lookahead were not taken out, the peak would sit at 5240.
    EXPECT_EQ(loudest - hit[0].begin(), 5000);
    EXPECT_LT(std::fabs(*loudest), 0.9f);
    // Together with the check above, this shows that the impulse was reduced but not removed.
    EXPECT_GT(std::fabs(*loudest), 0.0f);
}

}  // namespace
}  // namespace quorvane::dsp::test
