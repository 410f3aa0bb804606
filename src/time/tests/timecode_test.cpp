#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/numeric.h"
#include "time/tests/json_helpers.h"
#include "time/timecode.h"

namespace quorvane::time {

// Saturating arithmetic comes from the base library.
using base::kI64Max;
namespace {

using testing::compact_text;
using testing::read_text;

constexpr std::uint32_t kRate = 48000;

Timecode tc(std::int64_t h, std::int64_t m, std::int64_t s, std::int64_t f, bool negative = false) {
    return Timecode{h, m, s, f, negative};
}

// The first sample of a frame: ceil(count × rate × den / num).
Position sample_of_frame(FrameRate r, std::int64_t frames, std::uint32_t rate = kRate) {
    const base::i128 num = static_cast<base::i128>(frames) * rate * denominator(r);
    const base::i128 den = numerator(r);
    base::i128 q = num / den;
    if (num % den != 0 && num > 0) ++q;
    return static_cast<Position>(q);
}

// Whether `samples` lies near the exact start of `frames`: to_samples adds half
// a sample and truncates towards zero, so a positive start lands within half a
// sample and a negative one between half a sample and one and a half late.
bool near_frame_start(FrameRate r, Position samples, std::int64_t frames, std::uint32_t rate = kRate) {
    const base::i128 diff = static_cast<base::i128>(samples) * numerator(r) - static_cast<base::i128>(frames) * rate * denominator(r);
    const base::i128 num = numerator(r);
    if (frames >= 0) return 2 * diff > -num && 2 * diff <= num;
    return 2 * diff >= num - 1 && 2 * diff < 3 * num;
}

TEST(FrameRate, TableOfRates) {
    struct Row {
        FrameRate rate;
        std::uint32_t num;
        std::uint16_t den;
        std::int64_t nominal;
        std::int64_t drop;
        const char* name;
        const char* label;
    };
    const Row rows[] = {
        {FrameRate::Fps23_976, 24000, 1001, 24, 0, "Fps23_976", "23.976"},
        {FrameRate::Fps24, 24, 1, 24, 0, "Fps24", "24"},
        {FrameRate::Fps25, 25, 1, 25, 0, "Fps25", "25"},
        {FrameRate::Fps29_97, 30000, 1001, 30, 0, "Fps29_97", "29.97"},
        {FrameRate::Fps29_97Drop, 30000, 1001, 30, 2, "Fps29_97Drop", "29.97 Drop"},
        {FrameRate::Fps30, 30, 1, 30, 0, "Fps30", "30"},
        {FrameRate::Fps47_952, 48000, 1001, 48, 0, "Fps47_952", "47.952"},
        {FrameRate::Fps48, 48, 1, 48, 0, "Fps48", "48"},
        {FrameRate::Fps50, 50, 1, 50, 0, "Fps50", "50"},
        {FrameRate::Fps59_94, 60000, 1001, 60, 0, "Fps59_94", "59.94"},
        {FrameRate::Fps59_94Drop, 60000, 1001, 60, 4, "Fps59_94Drop", "59.94 Drop"},
        {FrameRate::Fps60, 60, 1, 60, 0, "Fps60", "60"},
        {FrameRate::Fps100, 100, 1, 100, 0, "Fps100", "100"},
        {FrameRate::Fps119_88, 120000, 1001, 120, 0, "Fps119_88", "119.88"},
        {FrameRate::Fps120, 120, 1, 120, 0, "Fps120", "120"},
    };
    ASSERT_EQ(std::size(rows), kFrameRates.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kFrameRates[i], r.rate);
        EXPECT_EQ(numerator(r.rate), r.num);
        EXPECT_EQ(denominator(r.rate), r.den);
        EXPECT_EQ(numerator_real(r.rate), static_cast<double>(r.num));
        EXPECT_EQ(denominator_real(r.rate), static_cast<double>(r.den));
        EXPECT_EQ(nominal_fps(r.rate), r.nominal);
        EXPECT_EQ(drop_count(r.rate), r.drop);
        EXPECT_EQ(is_drop_frame(r.rate), r.drop != 0);
        EXPECT_EQ(name(r.rate), r.name);
        EXPECT_EQ(label(r.rate), r.label);
        // JSON: the variant name, read back exactly.
        EXPECT_EQ(compact_text(r.rate), std::string("\"") + r.name + "\"");
        EXPECT_EQ(read_text<FrameRate>(compact_text(r.rate)), r.rate);
    }
}

TEST(FrameRate, JsonRefusesOtherNames) {
    EXPECT_EQ(read_text<FrameRate>(R"("fps25")").error(),
              "unknown variant `fps25`, expected one of `Fps23_976`, `Fps24`, `Fps25`, `Fps29_97`, "
              "`Fps29_97Drop`, `Fps30`, `Fps47_952`, `Fps48`, `Fps50`, `Fps59_94`, `Fps59_94Drop`, `Fps60`, "
              "`Fps100`, `Fps119_88`, `Fps120`");
    EXPECT_EQ(read_text<FrameRate>("25").error(), "invalid type: integer `25`, expected string or map");
    EXPECT_EQ(read_text<FrameRate>(R"({"Fps25":null})"), FrameRate::Fps25);
}

TEST(FramesAt, FloorsTowardsNegativeInfinity) {
    struct Case {
        FrameRate rate;
        Position samples;
        std::uint32_t sample_rate;
        std::int64_t frames;
    };
    const Case cases[] = {
        {FrameRate::Fps25, 1919, kRate, 0},
        {FrameRate::Fps25, 1920, kRate, 1},
        {FrameRate::Fps25, -1, kRate, -1},
        {FrameRate::Fps25, -1920, kRate, -1},
        {FrameRate::Fps25, -1921, kRate, -2},
        {FrameRate::Fps29_97, 1602, kRate, 1},  // one frame is 1601.6 samples
        {FrameRate::Fps29_97, 1601, kRate, 0},
        {FrameRate::Fps25, 123456, 0, 0},
        // More frames than samples (a rate below the frame rate) overflows 64 bits: 0.
        {FrameRate::Fps120, base::kI64Max, 1, 0},
        {FrameRate::Fps119_88, base::kI64Min, 100, 0},
        {FrameRate::Fps120, base::kI64Max, 8000, base::kI64Max / 8000 * 120 + (base::kI64Max % 8000) * 120 / 8000},
        {FrameRate::Fps25, base::kI64Min, kRate, -(base::kI64Max / 1920) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(frames_at(c.rate, c.samples, c.sample_rate), c.frames);
    }
}

TEST(TimecodeFromSamples, DropFrameNumbering) {
    struct Case {
        FrameRate rate;
        std::int64_t frame_count;
        Timecode expected;
    };
    const Case cases[] = {
        {FrameRate::Fps29_97Drop, 1799, tc(0, 0, 59, 29)},
        {FrameRate::Fps29_97Drop, 1800, tc(0, 1, 0, 2)},
        {FrameRate::Fps29_97Drop, 1801, tc(0, 1, 0, 3)},
        {FrameRate::Fps29_97Drop, 17981, tc(0, 9, 59, 29)},
        {FrameRate::Fps29_97Drop, 17982, tc(0, 10, 0, 0)},
        {FrameRate::Fps29_97Drop, 17982 + 1800, tc(0, 11, 0, 2)},
        {FrameRate::Fps29_97Drop, 6 * 17982, tc(1, 0, 0, 0)},
        {FrameRate::Fps59_94Drop, 3599, tc(0, 0, 59, 59)},
        {FrameRate::Fps59_94Drop, 3600, tc(0, 1, 0, 4)},
        {FrameRate::Fps59_94Drop, 2 * 17982, tc(0, 10, 0, 0)},
        {FrameRate::Fps29_97, 1800, tc(0, 1, 0, 0)},
        {FrameRate::Fps25, 25 * 3600 * 25 + 3, tc(25, 0, 0, 3)},  // hours are not wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.rate)) + " " + std::to_string(c.frame_count));
        const Position s = sample_of_frame(c.rate, c.frame_count);
        EXPECT_EQ(Timecode::from_samples(s, c.rate, kRate), c.expected);
        // The timecode leads back to that frame's start, rounded to a sample ...
        const Position start = c.expected.to_samples(c.rate, kRate);
        EXPECT_TRUE(near_frame_start(c.rate, start, c.frame_count));
        // ... which is where the frame begins to show: the sample before shows the previous frame.
        EXPECT_EQ(Timecode::from_samples(start, c.rate, kRate), c.expected);
        EXPECT_EQ(Timecode::from_samples(start - 1, c.rate, kRate),
                  Timecode::from_samples(sample_of_frame(c.rate, c.frame_count - 1), c.rate, kRate));
    }
    EXPECT_EQ(tc(0, 1, 0, 2).to_samples(FrameRate::Fps29_97Drop, kRate), 1800LL * 48000 * 1001 / 30000);
    // Drop-frame 00:01:00;02 and non-drop 00:01:00:00 are the same sample.
    EXPECT_EQ(tc(0, 1, 0, 2).to_samples(FrameRate::Fps29_97Drop, kRate),
              tc(0, 1, 0, 0).to_samples(FrameRate::Fps29_97, kRate));
}

// A position shows as the last frame whose start, as typed text converts it, is
// at or before it: typed "00:00:01:00" at 23.976 fps and 44.1 kHz is sample
// 44144, a tenth of a sample before the frame's exact start, and shows as typed.
TEST(FrameShownAt, FollowsTheConvertedStartsFromZeroAndFloorsBefore) {
    struct Case {
        FrameRate rate;
        std::uint32_t sample_rate;
        Position samples;
        std::int64_t shown;
    };
    const Case cases[] = {
        {FrameRate::Fps23_976, 44100, 44144, 24},  // exact start 44144.1, typed start 44144
        {FrameRate::Fps23_976, 44100, 44143, 23},
        {FrameRate::Fps24, 44100, 44100, 24},
        {FrameRate::Fps24, 44100, 44099, 23},
        {FrameRate::Fps29_97, 48000, 1601, 0},  // frame 1 starts at 1601.6, typed start 1602
        {FrameRate::Fps29_97, 48000, 1602, 1},
        {FrameRate::Fps25, 48000, 0, 0},
        {FrameRate::Fps25, 48000, -1, -1},  // before zero: floored
        {FrameRate::Fps25, 48000, -1920, -1},
        {FrameRate::Fps25, 48000, -1921, -2},
        {FrameRate::Fps25, 0, 5000, 0},                   // no sample rate
        {FrameRate::Fps120, 1, kI64Max, 0},               // beyond 64 bits
        {FrameRate::Fps25, 48000, kI64Max, kI64Max / 1920},  // the 128-bit path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.rate)) + " " + std::to_string(c.samples));
        EXPECT_EQ(frame_shown_at(c.rate, c.samples, c.sample_rate), c.shown);
    }
    EXPECT_EQ(tc(0, 0, 1, 0).to_samples(FrameRate::Fps23_976, 44100), 44144);
    EXPECT_EQ(Timecode::from_samples(44144, FrameRate::Fps23_976, 44100), tc(0, 0, 1, 0));
    EXPECT_EQ(Timecode::from_samples(44143, FrameRate::Fps23_976, 44100), tc(0, 0, 0, 23));
}

// Everyday positions and timecodes convert in 64 bits, larger ones in 128: the
// two agree across the switch (2^40 samples, a frames field of 2^24).
TEST(FrameShownAt, SixtyFourAnd128BitConversionsAgree) {
    constexpr Position kSwitch = Position{1} << 40;
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        for (FrameRate r : kFrameRates) {
            SCOPED_TRACE(std::string(name(r)) + " " + std::to_string(rate));
            std::int64_t last = frame_shown_at(r, kSwitch - 4000, rate);
            for (Position s = kSwitch - 3999; s <= kSwitch + 4000; ++s) {
                const std::int64_t shown = frame_shown_at(r, s, rate);
                ASSERT_GE(shown, last) << s;
                ASSERT_LE(shown, last + 1) << s;
                const Timecode t = Timecode::from_samples(s, r, rate);
                const Position start = t.to_samples(r, rate);  // small fields: 64 bits
                ASSERT_LE(start, s);
                if (shown != last) {
                    ASSERT_EQ(start, s);  // a frame begins to show at its start
                }
                // The whole count as one frames field takes the 128-bit path.
                ASSERT_EQ(tc(0, 0, 0, shown).to_samples(r, rate), start) << s;
                ASSERT_EQ(Timecode::from_samples(start, r, rate), t);
                last = shown;
            }
        }
    }
}

TEST(TimecodeFromSamples, NegativeAndDegenerate) {
    EXPECT_EQ(Timecode::from_samples(-1, FrameRate::Fps25, kRate), tc(0, 0, 0, 1, true));
    EXPECT_EQ(Timecode::from_samples(-1920 * 26, FrameRate::Fps25, kRate), tc(0, 0, 1, 1, true));
    EXPECT_EQ(Timecode::from_samples(0, FrameRate::Fps25, kRate), tc(0, 0, 0, 0));
    EXPECT_EQ(Timecode::from_samples(5000, FrameRate::Fps25, 0), tc(0, 0, 0, 0));
    EXPECT_EQ(Timecode::from_samples(-5000, FrameRate::Fps25, 0), tc(0, 0, 0, 0));
    EXPECT_EQ(Timecode::from_samples(base::kI64Max, FrameRate::Fps120, 1), tc(0, 0, 0, 0));
    // The most negative frame count is taken as the largest.
    const Timecode far = Timecode::from_samples(base::kI64Min, FrameRate::Fps29_97Drop, 30000);
    EXPECT_TRUE(far.negative);
    EXPECT_GT(far.hours, 0);
    const Timecode high = Timecode::from_samples(base::kI64Max, FrameRate::Fps59_94Drop, 8000);
    EXPECT_FALSE(high.negative);
    EXPECT_LT(high.minutes, 60);
}

TEST(TimecodeToSamples, RoundsByHalfTheNumerator) {
    EXPECT_EQ(tc(0, 0, 1, 0).to_samples(FrameRate::Fps24, 44100), 44100);
    EXPECT_EQ(tc(0, 0, 1, 0).to_samples(FrameRate::Fps23_976, 44100), 44144);
    EXPECT_EQ(tc(1, 0, 0, 0).to_samples(FrameRate::Fps25, kRate), 3600 * kRate);
    EXPECT_EQ(tc(0, 0, 0, 1, true).to_samples(FrameRate::Fps29_97, kRate), -1601);  // (-1601.6·30000 + 15000) / 30000
    // Out-of-range fields add up.
    EXPECT_EQ(tc(0, 0, 75, 40).to_samples(FrameRate::Fps25, kRate), (75 * 25 + 40) * 1920);
    // Results beyond 64 bits become 0; nothing overflows on the way.
    EXPECT_EQ(tc(base::kI64Max, base::kI64Max, base::kI64Max, base::kI64Max).to_samples(FrameRate::Fps119_88, 768000), 0);
    EXPECT_EQ(tc(base::kI64Max, base::kI64Max, base::kI64Max, base::kI64Max, true).to_samples(FrameRate::Fps59_94Drop, 4294967295u), 0);
    EXPECT_EQ(tc(base::kI64Min, base::kI64Min, base::kI64Min, base::kI64Min).to_samples(FrameRate::Fps29_97Drop, 4294967295u), 0);
}

// from_samples and to_samples are inverse in frame counts at every rate,
// drop-frame renumbering and negative positions included.
TEST(TimecodeRoundTrip, FrameCountsSurviveBothWays) {
    std::mt19937_64 rng(3);
    for (FrameRate r : kFrameRates) {
        for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
            for (int k = 0; k < 300; ++k) {
                const std::int64_t frame = static_cast<std::int64_t>(rng() % 40000000) - 20000000;
                const Position at = sample_of_frame(r, frame, rate);
                ASSERT_EQ(frames_at(r, at, rate), frame) << name(r) << " frame " << frame;
                const Timecode t = Timecode::from_samples(at, r, rate);
                ASSERT_EQ(t.negative, frame < 0);
                ASSERT_LT(t.frames, nominal_fps(r));
                ASSERT_LT(t.seconds, 60);
                ASSERT_LT(t.minutes, 60);
                ASSERT_TRUE(near_frame_start(r, t.to_samples(r, rate), frame, rate))
                    << name(r) << " frame " << frame << " at " << rate;
            }
        }
    }
}

TEST(TimecodeParse, AcceptedForms) {
    struct Case {
        const char* text;
        Timecode expected;
    };
    const Case cases[] = {
        {"01:00:00:00", tc(1, 0, 0, 0)},
        {"10:05", tc(0, 0, 10, 5)},
        {"7", tc(0, 0, 0, 7)},
        {"  -00:00:10;15 \t", tc(0, 0, 10, 15, true)},
        {"01.00:00;00", tc(1, 0, 0, 0)},
        {"00:00:75:40", tc(0, 0, 75, 40)},
        {"1: 2 :3", tc(0, 1, 2, 3)},
        {"+1:+2", tc(0, 0, 1, 2)},
        {"\xC2\xA0" "5:06\xE3\x80\x80", tc(0, 0, 5, 6)},  // no-break and ideographic spaces
        {"-0", tc(0, 0, 0, 0, true)},
        {"9223372036854775807:0", tc(0, 0, base::kI64Max, 0)},
    };
    for (const Case& c : cases) {
        const auto r = Timecode::parse(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

TEST(TimecodeParse, RefusedFormsNameTheTextAsPassed) {
    for (const char* text : {"1:2:3:4:5", "", " ", "-", " - ", "01::02", "01:-5", "1:a", "--5", "1:2:", ":5",
                             "1,5", "9223372036854775808", "99999999999999999999:1", "0x10", "1e3", "5 5"}) {
        const auto r = Timecode::parse(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().message(), fmt::format("cannot parse `{}` as a timecode value", text));
    }
}

}  // namespace
}  // namespace quorvane::time
