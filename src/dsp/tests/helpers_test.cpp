/*
 * Checks small numeric helpers: a one-pole smoother, a power-of-two delay line, decibel
 * conversions and limits on rates, channel counts and filter states. Each test builds its own
 * objects, sets their state directly or by a few writes, and compares with values worked out by
 * hand. Plain equality is used where a snap, clamp or floor must land exactly. The last test runs
 * a Python script in a temporary directory and checks that the directory is gone afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "dsp/delay_line.h"
#include "dsp/level.h"
#include "dsp/smoother.h"
#include "test_support.h"

namespace quorvane::dsp {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SmootherCoefficient, TimeConstantRules) {
    // 0.02 s at 48000 Hz is n = 960 samples, and the coefficient is exp(-1 / n).
    EXPECT_FLOAT_EQ(Smoother::coefficient_for(0.02, 48000.0), static_cast<float>(std::exp(-1.0 / 960.0)));
    EXPECT_EQ(Smoother::coefficient_for(0.0, 48000.0), 0.0f);
    EXPECT_EQ(Smoother::coefficient_for(-1.0, 48000.0), 0.0f);
    EXPECT_EQ(Smoother::coefficient_for(1e-9, 48000.0), 0.0f);  // n below 0.001
    EXPECT_EQ(Smoother::coefficient_for(std::nan(""), 48000.0), 0.0f);
    // With an infinite n, exp(-1 / n) would be 1, a glide that stays where it is, so 0 is returned
    // and the value jumps to its target instead.
    EXPECT_EQ(Smoother::coefficient_for(1.0, std::numeric_limits<double>::infinity()), 0.0f);
}

TEST(SmootherStep, ReachesTargetAsOnePole) {
    Smoother s;
    s.current = 0.0f;
    s.target = 1.0f;
    s.set_time(0.001, 1000.0);  // n = 1 sample: coefficient e^-1
    const float k = std::exp(-1.0f);
    EXPECT_FLOAT_EQ(s.step(), 1.0f - k);
    EXPECT_FLOAT_EQ(s.step(), 1.0f - k * k);
    // Two steps were taken above. The error after n steps is e^-n, which first drops below 1e-6 at
    // n = 14, so a limit of 20 leaves room.
    int steps = 2;
    while (s.moving() && steps < 100) s.step(), ++steps;
    EXPECT_EQ(s.current, 1.0f);  // snaps exactly once within 1e-6
    EXPECT_LT(steps, 20);

    Smoother j;
    j.current = 2.0f;
    j.target = 0.0f;
    j.coefficient = 0.5f;
    // advance(3) must equal three single steps: 2 * 0.5^3 = 0.25.
    j.advance(3);
    EXPECT_FLOAT_EQ(j.current, 0.25f);
    j.snap();
    EXPECT_EQ(j.current, 0.0f);
}

TEST(SmootherStep, GlidesAlwaysEnd) {
    // Slow glides whose last steps round back onto themselves in 32 bits.
    for (double rate : {48000.0, 1536000.0}) {
        for (float target : {1.9952623f, 12.0f, 20000.0f}) {
            Smoother s;
            s.set_time(0.02, rate);
            s.current = 0.5f;
            s.target = target;
            // The cap below turns a stalled glide into a failed comparison instead of an endless
            // loop. At 1536000 Hz the time constant is 30720 samples, and 20000 needs about 24 of
            // them to come within 1e-6.
            long steps = 0;
            while (s.moving() && steps < 10'000'000) s.step(), ++steps;
            EXPECT_EQ(s.current, target) << rate << " " << target;

            Smoother b;
            b.set_time(0.02, rate);
            b.current = 0.5f;
            b.target = target;
            steps = 0;
            while (b.moving() && steps < 1'000'000) b.advance(32), ++steps;
            EXPECT_EQ(b.current, target) << rate << " " << target;
        }
    }
}

TEST(DelayLineLayout, PowerOfTwoLengths) {
    // The length is the smallest power of two that holds max_delay + 4: 4 fits in 8, while 5 needs
    // 9 and takes 16. For UINT64_MAX that sum would wrap to 3, so the length is capped instead.
    struct Case {
        std::uint64_t max_delay;
        std::size_t length;
    } cases[] = {{0, 4}, {1, 8}, {4, 8}, {5, 16}, {482, 512}, {2408, 4096}, {UINT64_MAX, util::DelayLine::kMaxLength}};
    for (const auto& c : cases) {
        util::DelayLine d(c.max_delay);
        EXPECT_EQ(d.length(), c.length) << c.max_delay;
        EXPECT_EQ(d.mask(), c.length - 1);
        EXPECT_EQ(d.pos(), 0u);
    }
}

TEST(DelayLineReads, IntegerLinearCubic) {
    util::DelayLine d(12);  // length 16
    // The newest sample is now 10. read counts it as delay 0, whereas behind and the fractional
    // reads count it as 1, so read_linear(2.25) lies between 9 and 8.
    for (int i = 1; i <= 10; ++i) d.write(static_cast<float>(i));
    EXPECT_EQ(d.behind(1), 10.0f);
    EXPECT_EQ(d.read(0), 10.0f);
    EXPECT_EQ(d.read(3), 7.0f);
    EXPECT_EQ(d.read(12), 0.0f);  // not written yet
    EXPECT_FLOAT_EQ(d.read_linear(2.25), 8.75f);
    EXPECT_EQ(d.read_linear(0.0), 10.0f);    // clamped to 1
    EXPECT_EQ(d.read_linear(kNaN), 10.0f);   // non-finite reads at the lower bound
    EXPECT_EQ(d.read_linear(100.0), 0.0f);   // clamped to length - 3 = 13
    // On a straight line the cubic read is exact.
    EXPECT_FLOAT_EQ(d.read_cubic(3.5), 7.5f);
    EXPECT_EQ(d.read_cubic(-4.0), 9.0f);  // clamped to 2
    EXPECT_EQ(d.read_cubic(kInf), 9.0f);

    const std::size_t pos = d.pos();
    d.clear();
    EXPECT_EQ(d.pos(), pos);
    EXPECT_EQ(d.read(0), 0.0f);

    util::DelayLine empty;
    empty.write(1.0f);
    EXPECT_EQ(empty.read(0), 0.0f);
    EXPECT_EQ(empty.read_cubic(2.0), 0.0f);
}

TEST(DelayLineReads, WrapsAroundTheBuffer) {
    util::DelayLine d(4);  // length 8
    for (int i = 0; i < 21; ++i) d.write(static_cast<float>(i));
    EXPECT_EQ(d.read(0), 20.0f);
    EXPECT_EQ(d.read(6), 14.0f);
}

TEST(LevelConversions, GainsAndDecibels) {
    EXPECT_FLOAT_EQ(db_to_gain(-6.0f), 0.5011872f);
    EXPECT_EQ(db_to_gain(0.0f), 1.0f);
    EXPECT_EQ(db_to_gain(-144.0f), 0.0f);
    EXPECT_EQ(db_to_gain(kNaN), 0.0f);
    EXPECT_FLOAT_EQ(db_to_gain(1000.0f), 1e10f);  // capped at +200 dB
    EXPECT_FLOAT_EQ(gain_to_db(0.5f), -6.0206f);
    EXPECT_EQ(gain_to_db(0.0f), -144.0f);
    EXPECT_EQ(gain_to_db(1e-12f), -144.0f);
    EXPECT_EQ(gain_to_db(kNaN), -144.0f);
    EXPECT_FLOAT_EQ(gain_to_db(-2.0f), 6.0206f);
}

TEST(PrepareSanitising, RatesChannelsStates) {
    // A rate below 1000 or not finite falls back to 48000, while one above the range is held at
    // its top, 1536000.
    struct Case {
        float in, out;
    } rates[] = {{44100, 44100}, {999, 48000}, {1000, 1000}, {kNaN, 48000}, {kInf, 48000}, {-1, 48000}, {5e6f, 1536000}};
    for (const auto& c : rates) EXPECT_EQ(sanitize_rate(c.in), c.out) << c.in;
    EXPECT_EQ(cap_channels(2), 2u);
    EXPECT_EQ(cap_channels(100), 64u);
    EXPECT_EQ(flush_state(1e-26f), 0.0f);
    EXPECT_EQ(flush_state(-1e-26f), 0.0f);
    EXPECT_EQ(flush_state(kNaN), 0.0f);
    EXPECT_EQ(flush_state(-kInf), 0.0f);
    EXPECT_EQ(flush_state(1e-24f), 1e-24f);
}

// The numpy oracle's scratch files go away with their directory, so test runs
// leave nothing behind in /tmp.
TEST(PythonOracle, ScratchDirectoryIsRemovedAfterUse) {
    // Declared outside the block so that the name outlives dir, whose destructor removes the
    // directory.
    std::string path;
    {
        const test::ScratchDir dir;
        path = dir.path();
        ASSERT_EQ(path.rfind("/tmp/quorvane-dsp-", 0), 0u) << path;
        const float data[] = {1.5f, -2.0f};
        test::write_floats(path + "/x.f32", data);
        // The script opens x.f32 by a relative name, so it finds the file only when it runs inside
        // the scratch directory.
        const auto v = test::parse_numbers(
            test::run_python("import numpy as np\nprint(np.fromfile('x.f32', dtype=np.float32).sum())\n", path));
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0], -0.5);
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quorvane::dsp
