/*
 * Checks the turning of sample positions and lengths into text, and the parsing of typed text back
 * into positions, for bars and beats, minutes and seconds, timecode, feet and frames, and plain
 * samples. Tables of worked values pin each direction on its own, including negative, saturating
 * and refused input. Seeded random runs then feed the parser arbitrary text, and send formatted
 * text back through it to compare the two directions. The cases share one sample rate and a
 * freshly made default map; a test that needs other tempos or meters changes a map of its own, so
 * the tests can run in any order.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/numeric.h"
#include "time/format.h"
#include "time/tests/json_helpers.h"

namespace quorvane::time {
namespace {

using testing::compact_text;
using testing::read_text;

// The expected numbers below rest on this rate, which gives whole counts: 1920 samples per frame
// at 25 fps, 2000 at 24 fps and 48 per millisecond. Changing it means reworking the tables.
constexpr std::uint32_t kRate = 48000;
// 172,800,000 samples.
constexpr Position kHour = 3600LL * kRate;

// At 120 bpm a tick is 48000 × 60 / (120 × 960) = 25 samples, so a beat of 960 ticks is 24000
// samples and a 4/4 bar is 96000. The bars and beats cases are worked from these three numbers.
TempoMap standard() { return TempoMap::session_default(); }

// Puts the frame rate, offset and map last, so that a case names only what its format depends on.
// The default map is a temporary that lives until the end of the calling expression, which is long
// enough because the text is returned by value.
std::string show(Position p, TimeFormat f, FrameRate fps = FrameRate::Fps25, Position offset = 0,
                 const TempoMap& m = standard()) {
    return format_position(p, f, kRate, m, fps, offset);
}

// The counterpart of show, with the same defaults, so a text made by one is read by the other
// under the same settings. It hands back the whole result, which lets the tests look at errors as
// well as values.
TimeResult<Position> read(std::string_view text, TimeFormat f, FrameRate fps = FrameRate::Fps25, Position offset = 0,
                          const TempoMap& m = standard()) {
    return parse_position(text, f, kRate, m, fps, offset);
}

// A format has three spellings: the id, the display name and the JSON name. JSON accepts only its
// own spelling with exact case, while the text lookup takes the other two and not the JSON one.
TEST(TimeFormatIds, NamesAndLookup) {
    struct Row {
        TimeFormat f;
        const char* id;
        const char* display;
        const char* json;
    };
    const Row rows[] = {
        {TimeFormat::BarsBeats, "bars_beats", "Bars|Beats", "BarsBeats"},
        {TimeFormat::MinSecs, "min_secs", "Min:Secs", "MinSecs"},
        {TimeFormat::Timecode, "timecode", "Timecode", "Timecode"},
        {TimeFormat::FeetFrames, "feet_frames", "Feet+Frames", "FeetFrames"},
        {TimeFormat::Samples, "samples", "Samples", "Samples"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(id(r.f), r.id);
        EXPECT_EQ(display_name(r.f), r.display);
        EXPECT_EQ(compact_text(r.f), std::string("\"") + r.json + "\"");
        EXPECT_EQ(read_text<TimeFormat>(compact_text(r.f)), r.f);
    }
    EXPECT_EQ(read_text<TimeFormat>(R"("minSecs")").error(),
              "unknown variant `minSecs`, expected one of `BarsBeats`, `MinSecs`, `Timecode`, `FeetFrames`, `Samples`");
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the list of variants to the check above.
    EXPECT_EQ(read_text<TimeFormat>(R"("min_secs")").error().rfind("unknown variant `min_secs`", 0), 0u);

    struct Lookup {
        const char* text;
        std::optional<TimeFormat> f;
    };
    // Ids match with exact case and display names in any case. So "MIN:SECS" is found but
    // "Min_Secs" is not, and "SAMPLES" is found through the display name. Spaces are not trimmed,
    // and an empty text finds nothing.
    const Lookup lookups[] = {
        {"bars_beats", TimeFormat::BarsBeats}, {"Bars|Beats", TimeFormat::BarsBeats},
        {"bars|beats", TimeFormat::BarsBeats}, {"min:secs", TimeFormat::MinSecs},
        {"MIN:SECS", TimeFormat::MinSecs},     {"Timecode", TimeFormat::Timecode},
        {"TIMECODE", TimeFormat::Timecode},    {"feet_frames", TimeFormat::FeetFrames},
        {"feet+FRAMES", TimeFormat::FeetFrames}, {"SAMPLES", TimeFormat::Samples},
        {"Bars_Beats", std::nullopt},          {"BARS_BEATS", std::nullopt},
        {"Min_Secs", std::nullopt},            {" samples", std::nullopt},
        {"samples ", std::nullopt},            {"beats", std::nullopt},
        {"", std::nullopt},                    {"BarsBeats", std::nullopt},
    };
    for (const Lookup& l : lookups) EXPECT_EQ(time_format_from_id(l.text), l.f) << l.text;
}

// Formats treat negative positions differently. Bars and feet count downwards, so one frame before
// zero is foot -1, frame 15, while minutes and timecode put a minus sign before the magnitude. The
// sign stays even when the digits are all zero, as for sample -1 in minutes and seconds.
TEST(FormatPosition, EveryFormat) {
    struct Case {
        Position position;
        TimeFormat format;
        FrameRate fps;
        // Added to the position before the timecode is made: sample 0 with an offset of one hour
        // shows 01:00:00:00.
        Position offset;
        const char* text;
    };
    // Sample 36000 is tick 1440, one beat and 480 ticks, hence beat 2. Ticks round to the nearest,
    // but milliseconds are cut off: 47 samples still show .000 and 48 show .001. In the drop-frame
    // rates, frame 1800 at 29.97 is labelled ;02 and frame 3600 at 59.94 is labelled ;04, because
    // the first labels of that minute are skipped. Hours run on past 24 and minutes past 60.
    const Case cases[] = {
        {0, TimeFormat::BarsBeats, FrameRate::Fps25, 0, "1| 1| 000"},
        {36000, TimeFormat::BarsBeats, FrameRate::Fps25, 0, "1| 2| 480"},
        {96000, TimeFormat::BarsBeats, FrameRate::Fps25, 0, "2| 1| 000"},
        {-24000, TimeFormat::BarsBeats, FrameRate::Fps25, 0, "0| 4| 000"},
        {-96012, TimeFormat::BarsBeats, FrameRate::Fps25, 0, "0| 1| 000"},  // tick -3840.48 rounds to -3840
        {-96013, TimeFormat::BarsBeats, FrameRate::Fps25, 0, "-1| 4| 959"},
        {3132000, TimeFormat::MinSecs, FrameRate::Fps25, 0, "1:05.250"},
        {-48000, TimeFormat::MinSecs, FrameRate::Fps25, 0, "-0:01.000"},
        {-1, TimeFormat::MinSecs, FrameRate::Fps25, 0, "-0:00.000"},
        {2 * kHour, TimeFormat::MinSecs, FrameRate::Fps25, 0, "120:00.000"},
        {47, TimeFormat::MinSecs, FrameRate::Fps25, 0, "0:00.000"},
        {48, TimeFormat::MinSecs, FrameRate::Fps25, 0, "0:00.001"},
        {kHour + 5 * 1920, TimeFormat::Timecode, FrameRate::Fps25, 0, "01:00:00:05"},
        {0, TimeFormat::Timecode, FrameRate::Fps25, kHour, "01:00:00:00"},
        {-1920, TimeFormat::Timecode, FrameRate::Fps25, 0, "-00:00:00:01"},
        {1800LL * 48000 * 1001 / 30000, TimeFormat::Timecode, FrameRate::Fps29_97Drop, 0, "00:01:00;02"},
        {3600LL * 48000 * 1001 / 60000, TimeFormat::Timecode, FrameRate::Fps59_94Drop, 0, "00:01:00;04"},
        {26 * kHour, TimeFormat::Timecode, FrameRate::Fps30, 0, "26:00:00:00"},
        {34000, TimeFormat::FeetFrames, FrameRate::Fps24, 0, "1+01"},
        {-2000, TimeFormat::FeetFrames, FrameRate::Fps24, 0, "-1+15"},
        {-32000, TimeFormat::FeetFrames, FrameRate::Fps24, 0, "-1+00"},
        {0, TimeFormat::FeetFrames, FrameRate::Fps24, 0, "0+00"},
        {-1234, TimeFormat::Samples, FrameRate::Fps25, 0, "-1234"},
        {base::kI64Min, TimeFormat::Samples, FrameRate::Fps25, 0, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(c.position, c.format, c.fps, c.offset), c.text)
            << c.position << " as " << display_name(c.format);
    }
}

// The loops ask only that some text comes back for the ends of the range and for a zero rate,
// where a plain sum, negation or division would overflow or divide by zero. The exact texts that
// matter are pinned after them.
TEST(FormatPosition, ExtremesAndZeroRate) {
    const TempoMap m = standard();
    for (TimeFormat f : kTimeFormats) {
        for (Position p : {base::kI64Min, base::kI64Max}) {
            for (Position offset : {base::kI64Min, Position{0}, base::kI64Max}) {
                EXPECT_FALSE(format_position(p, f, kRate, m, FrameRate::Fps29_97Drop, offset).empty());
                EXPECT_FALSE(format_position(p, f, 0, m, FrameRate::Fps29_97Drop, offset).empty());
            }
            EXPECT_FALSE(format_length(p, p, f, kRate, m, FrameRate::Fps59_94Drop).empty());
        }
    }
    EXPECT_EQ(format_position(base::kI64Min, TimeFormat::MinSecs, kRate, m, FrameRate::Fps25, 0),
              "-3202559735019:01.152");  // |INT64_MIN| taken as INT64_MAX samples, in doubles
    EXPECT_EQ(format_position(0, TimeFormat::MinSecs, 0, m, FrameRate::Fps25, 0), "0:00.000");
    // Five samples at a zero rate end at the largest count of milliseconds: 153722867280912
    // minutes and 55.807 seconds are 9223372036854775807 ms. Zero samples, above, stay at zero.
    EXPECT_EQ(format_position(5, TimeFormat::MinSecs, 0, m, FrameRate::Fps25, 0), "153722867280912:55.807");
    EXPECT_EQ(format_position(5, TimeFormat::Timecode, 0, m, FrameRate::Fps25, 0), "00:00:00:00");
    EXPECT_EQ(format_position(5, TimeFormat::FeetFrames, 0, m, FrameRate::Fps25, 0), "0+00");
    // The offset sum saturates instead of wrapping to a negative timecode.
    EXPECT_EQ(format_position(base::kI64Max, TimeFormat::Timecode, kRate, m, FrameRate::Fps25, base::kI64Max).front(), '5');
}

// A length shows whole bars and beats elapsed, so one bar is "1| 0| 000", where the position one
// bar in reads "2| 1| 000". A negative length in bars shows as zero, but in timecode it keeps its
// sign.
TEST(FormatLength, FormatsCountFromZero) {
    TempoMap changing = standard();
    // Bar 1 stays 4/4 with 3840 ticks, and from bar 2 on a bar has 2880. Thus 7680 ticks from the
    // start count as 2 bars of 4/4, and 5760 ticks from bar 2 count as 2 bars of 3/4.
    ASSERT_TRUE(changing.set_meter(3840, 3, 4));
    struct Case {
        Position start, length;
        TimeFormat format;
        const TempoMap* map;
        const char* text;
    };
    const TempoMap plain = standard();
    // In the last row the end of the length saturates at the start itself, which leaves nothing
    // between them and gives zero. The starts of 999 show that the other formats measure the
    // length alone.
    const Case cases[] = {
        {0, 96000, TimeFormat::BarsBeats, &plain, "1| 0| 000"},
        {0, 36000, TimeFormat::BarsBeats, &plain, "0| 1| 480"},
        {0, -5, TimeFormat::BarsBeats, &plain, "0| 0| 000"},
        {48000, 96000 + 12, TimeFormat::BarsBeats, &plain, "1| 0| 000"},
        {-24000, 24000 + 25, TimeFormat::BarsBeats, &plain, "0| 1| 001"},
        // The meter at the start measures the whole length.
        {0, 7680 * 25, TimeFormat::BarsBeats, &changing, "2| 0| 000"},
        {96000, 5760 * 25, TimeFormat::BarsBeats, &changing, "2| 0| 000"},
        {kHour, 48000, TimeFormat::Timecode, &plain, "00:00:01:00"},
        {0, -1920, TimeFormat::Timecode, &plain, "-00:00:00:01"},
        {999, 3132000, TimeFormat::MinSecs, &plain, "1:05.250"},
        {999, 34000, TimeFormat::FeetFrames, &plain, "1+01"},
        {999, 34000, TimeFormat::Samples, &plain, "34000"},
        {base::kI64Max, base::kI64Max, TimeFormat::BarsBeats, &plain, "0| 0| 000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_length(c.start, c.length, c.format, kRate, *c.map, FrameRate::Fps25), c.text)
            << c.start << " + " << c.length << " as " << display_name(c.format);
    }
}

// Seconds may exceed 59, so "1:75" is 135 seconds, and a leading minus covers the minutes and
// seconds together. A number too small for a double becomes 0, and a finite one too large for a
// position saturates.
TEST(ParsePosition, AcceptedTexts) {
    struct Case {
        const char* text;
        TimeFormat format;
        FrameRate fps;
        // Subtracted from the typed timecode, the reverse of formatting, and saturating: zero
        // minus the lowest offset gives the highest position.
        Position offset;
        // Seconds round to the nearest sample: 0.0000104 s is 0.4992 samples and gives 0, while
        // 0.0000105 s is 0.504 and gives 1. Frames add half the divisor and then truncate, so a
        // negative frame lands slightly late: -5 frames at 24 fps is (-240000 + 12) / 24 =
        // -9999.5, read as -9999.
        Position expected;
    };
    // Bars, beats and ticks may be parted by bars, dots or blanks, and empty pieces are skipped.
    // Missing fields take the start of the bar or beat, a beat below 1 counts as 1 and a negative
    // tick as 0, so "2 0 -5" is the start of bar 2. Bar numbers may be zero or negative: "-1" lies
    // two bars before bar 1.
    const Case cases[] = {
        {"2| 1| 000", TimeFormat::BarsBeats, FrameRate::Fps25, 0, 96000},
        {"3.2.480", TimeFormat::BarsBeats, FrameRate::Fps25, 0, 2 * 96000 + 36000},
        {"3|2|480", TimeFormat::BarsBeats, FrameRate::Fps25, 0, 2 * 96000 + 36000},
        {" 3 2 480\t", TimeFormat::BarsBeats, FrameRate::Fps25, 0, 2 * 96000 + 36000},
        {"3", TimeFormat::BarsBeats, FrameRate::Fps25, 0, 192000},
        {"2 0 -5", TimeFormat::BarsBeats, FrameRate::Fps25, 0, 96000},
        {"||2||", TimeFormat::BarsBeats, FrameRate::Fps25, 0, 96000},
        {"1|1|0|77", TimeFormat::BarsBeats, FrameRate::Fps25, 0, 0},
        {"0|4|959", TimeFormat::BarsBeats, FrameRate::Fps25, 0, -25},
        {"-1", TimeFormat::BarsBeats, FrameRate::Fps25, 0, -2 * 96000},
        {"1:05.25", TimeFormat::MinSecs, FrameRate::Fps25, 0, 3132000},
        {"-0:01", TimeFormat::MinSecs, FrameRate::Fps25, 0, -48000},
        {"90", TimeFormat::MinSecs, FrameRate::Fps25, 0, 90 * 48000},
        {"1:75", TimeFormat::MinSecs, FrameRate::Fps25, 0, 135 * 48000},
        {" 2 : 3 ", TimeFormat::MinSecs, FrameRate::Fps25, 0, 123 * 48000},
        {".5", TimeFormat::MinSecs, FrameRate::Fps25, 0, 24000},
        {"5.", TimeFormat::MinSecs, FrameRate::Fps25, 0, 240000},
        {"+1e1", TimeFormat::MinSecs, FrameRate::Fps25, 0, 480000},
        {"1E-400", TimeFormat::MinSecs, FrameRate::Fps25, 0, 0},
        {"-0:-0", TimeFormat::MinSecs, FrameRate::Fps25, 0, 0},
        {"0.0000104", TimeFormat::MinSecs, FrameRate::Fps25, 0, 0},
        {"0.0000105", TimeFormat::MinSecs, FrameRate::Fps25, 0, 1},
        {"1e300", TimeFormat::MinSecs, FrameRate::Fps25, 0, base::kI64Max},
        {"01:00:00:00", TimeFormat::Timecode, FrameRate::Fps25, 0, kHour},
        {"01:00:00:00", TimeFormat::Timecode, FrameRate::Fps25, kHour, 0},
        {" -00:00:00:01 ", TimeFormat::Timecode, FrameRate::Fps25, 0, -1919},  // (-48000 + 12) / 25, truncated
        {"00:01:00;02", TimeFormat::Timecode, FrameRate::Fps29_97Drop, 0, 1800LL * 48000 * 1001 / 30000},
        {"9223372036854775807:0:0:0", TimeFormat::Timecode, FrameRate::Fps25, 0, 0},
        {"0:0", TimeFormat::Timecode, FrameRate::Fps25, base::kI64Min, base::kI64Max},
        {"1+01", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 34000},
        {" 2 + 3 ", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 35 * 2000},
        {"0+-5", TimeFormat::FeetFrames, FrameRate::Fps24, 0, -9999},
        {"-1+15", TimeFormat::FeetFrames, FrameRate::Fps24, 0, -1999},  // (-48000 + 12) / 24, truncated
        {"0+1", TimeFormat::FeetFrames, FrameRate::Fps29_97, 0, 1602},
        {"9223372036854775807+9223372036854775807", TimeFormat::FeetFrames, FrameRate::Fps24, 0, 0},
        {"48,000", TimeFormat::Samples, FrameRate::Fps25, 0, 48000},
        {"48_000", TimeFormat::Samples, FrameRate::Fps25, 0, 48000},
        {"+48000", TimeFormat::Samples, FrameRate::Fps25, 0, 48000},
        {" -12 ", TimeFormat::Samples, FrameRate::Fps25, 0, -12},
        {"-9,223,372,036,854,775,808", TimeFormat::Samples, FrameRate::Fps25, 0, base::kI64Min},
    };
    for (const Case& c : cases) {
        const auto r = read(c.text, c.format, c.fps, c.offset);
        // Stops the test on a refusal, since the value is read from the result right after.
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.expected) << c.text << " as " << display_name(c.format);
    }
}

TEST(ParsePosition, RefusedTextsNameTheTrimmedText) {
    struct Case {
        const char* text;
        TimeFormat format;
        const char* shown;  // the text in the message
        // The display name, except that errors write timecode in lower case.
        const char* name;
    };
    // Several rows border on accepted texts. A fourth bars field is ignored when it is a number
    // but refused when it is not; 1e300 saturates but 1e400 is beyond a double; commas group
    // digits in samples but not in seconds. Feet and frames need exactly one plus sign with a
    // number on both sides, so "+5" fails for want of feet.
    const Case cases[] = {
        {"", TimeFormat::BarsBeats, "", "Bars|Beats"},
        {"   ", TimeFormat::BarsBeats, "", "Bars|Beats"},
        {"x", TimeFormat::BarsBeats, "x", "Bars|Beats"},
        {" 2|x ", TimeFormat::BarsBeats, "2|x", "Bars|Beats"},
        {"1|1|0|junk", TimeFormat::BarsBeats, "1|1|0|junk", "Bars|Beats"},
        {"99999999999999999999", TimeFormat::BarsBeats, "99999999999999999999", "Bars|Beats"},
        {"1:-5", TimeFormat::MinSecs, "1:-5", "Min:Secs"},
        {"1:02:03", TimeFormat::MinSecs, "1:02:03", "Min:Secs"},
        {"-1:inf", TimeFormat::MinSecs, "-1:inf", "Min:Secs"},
        {" : ", TimeFormat::MinSecs, ":", "Min:Secs"},
        {"nan", TimeFormat::MinSecs, "nan", "Min:Secs"},
        {"- 5", TimeFormat::MinSecs, "- 5", "Min:Secs"},
        {"--5", TimeFormat::MinSecs, "--5", "Min:Secs"},
        {"1e400", TimeFormat::MinSecs, "1e400", "Min:Secs"},
        {"1,5", TimeFormat::MinSecs, "1,5", "Min:Secs"},
        {"e5", TimeFormat::MinSecs, "e5", "Min:Secs"},
        {"5e", TimeFormat::MinSecs, "5e", "Min:Secs"},
        {"-", TimeFormat::MinSecs, "-", "Min:Secs"},
        {" 1:a ", TimeFormat::Timecode, "1:a", "timecode"},
        {"", TimeFormat::Timecode, "", "timecode"},
        {"1+", TimeFormat::FeetFrames, "1+", "Feet+Frames"},
        {"+5", TimeFormat::FeetFrames, "+5", "Feet+Frames"},
        {"15", TimeFormat::FeetFrames, "15", "Feet+Frames"},
        {"1+2+3", TimeFormat::FeetFrames, "1+2+3", "Feet+Frames"},
        {"12a", TimeFormat::Samples, "12a", "Samples"},
        {"-", TimeFormat::Samples, "-", "Samples"},
        {",", TimeFormat::Samples, ",", "Samples"},
        {"9223372036854775808", TimeFormat::Samples, "9223372036854775808", "Samples"},
        {"1.5", TimeFormat::Samples, "1.5", "Samples"},
    };
    for (const Case& c : cases) {
        const auto r = read(c.text, c.format);
        ASSERT_FALSE(r.has_value()) << c.text << " as " << display_name(c.format);
        EXPECT_EQ(r.error(), TimeError::parse(c.shown, c.name));
        EXPECT_EQ(r.error().message(), fmt::format("cannot parse `{}` as a {} value", c.shown, c.name));
    }
    // Long input is refused without trouble.
    const std::string long_text(100000, '7');
    for (TimeFormat f : kTimeFormats) EXPECT_FALSE(read(long_text, f).has_value());
}

// Arbitrary typed text: every result is a position or a parse error that
// names the format, never anything else (run under the sanitizers in CI).
TEST(ParsePosition, ArbitraryTextGivesAValueOrTheFormatsParseError) {
    // Chosen to collide when joined: signs, separators, exponents, numbers at and just past the
    // 64-bit limit, multi-byte blanks, and lone lead bytes that make broken UTF-8.
    static const std::string pieces[] = {"0", "1", "9", "99999999999", "-", "+", ":", ";", ".", "|", " ", "\t",
                                         ",", "_", "e", "E", "inf", "nan", "x", "\xC2\xA0", "\xE2\x80\xA8",
                                         "\xE2", "\xC2", "9223372036854775807", "9223372036854775808"};
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 rng(21);
    const TempoMap m = standard();
    for (int k = 0; k < 20000; ++k) {
        std::string text;
        // From 0 to 11 pieces, so the empty text is tried too.
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
        for (TimeFormat f : kTimeFormats) {
            const FrameRate fps = kFrameRates[rng() % kFrameRates.size()];
            // The offset takes any 64-bit value, negative ones included, so subtracting it can
            // pass both ends of the range.
            const auto r = parse_position(text, f, kRate, m, fps, static_cast<Position>(rng()));
            if (r) continue;
            // Yields null for any other kind of error, which the next check turns into a failure.
            const auto* parse = std::get_if<TimeError::Parse>(&r.error().kind());
            ASSERT_NE(parse, nullptr) << text;
            EXPECT_EQ(parse->format, f == TimeFormat::Timecode ? "timecode" : display_name(f)) << text;
        }
    }
}

// Typing back what is shown lands on the shown place: the start of the frame,
// the millisecond or the tick that holds the position.
TEST(ParsePosition, ShownTextsReadBackToTheShownPlace) {
    std::mt19937_64 rng(9);
    const TempoMap plain = standard();
    TempoMap varied = standard();
    ASSERT_TRUE(varied.set_tempo(7000, 93.7));
    ASSERT_TRUE(varied.set_tempo(30000, 171.0));
    // The meter moves back to the start of the bar that holds the tick: tick 10000 is in bar 3, so
    // 7/8 begins at 7680. From there a beat has 480 ticks and a bar 3360.
    ASSERT_TRUE(varied.set_meter(10000, 7, 8));
    for (int k = 0; k < 2000; ++k) {
        // About 5.8 hours to either side of zero, so negative positions are tried as often as
        // positive ones.
        const Position p = static_cast<Position>(rng() % 2000000000) - 1000000000;
        const Position offset = k % 2 == 0 ? 0 : static_cast<Position>(rng() % 400000000);
        const FrameRate fps = kFrameRates[rng() % kFrameRates.size()];
        SCOPED_TRACE(std::to_string(p) + " at " + std::string(name(fps)));

        EXPECT_EQ(read(show(p, TimeFormat::Samples), TimeFormat::Samples), p);

        const Position ms = read(show(p, TimeFormat::MinSecs), TimeFormat::MinSecs).value();
        // One millisecond is 48 samples, and the shown text drops what is left over: sample 47
        // shows 0:00.000 and reads back as 0.
        EXPECT_LE(std::abs(ms - p), 48);

        for (TimeFormat f : {TimeFormat::Timecode, TimeFormat::FeetFrames}) {
            // Only timecode gets the offset. Feet and frames use zero, so that p + off below is
            // the counted position for both.
            const Position off = f == TimeFormat::Timecode ? offset : 0;
            const Position back = read(show(p, f, fps, off), f, fps, off).value();
            // The frame's exact start, within the one and a half samples of the
            // half-up rounding.
            const std::int64_t frame = frames_at(fps, p + off, kRate);
            // Both sides are multiplied by the rate's numerator, which keeps the comparison in
            // whole numbers where a frame's start falls between samples, as 1601.6 does at 29.97
            // fps. The limit below is scaled alike and stands for two samples.
            const base::i128 diff = static_cast<base::i128>(back + off) * numerator(fps) -
                              static_cast<base::i128>(frame) * kRate * denominator(fps);
            EXPECT_LT(diff < 0 ? -diff : diff, 2 * static_cast<base::i128>(numerator(fps))) << display_name(f);
        }

        // The cast gives both pointers the same type, without which the list's type could not be
        // deduced.
        for (const TempoMap* map : {&plain, static_cast<const TempoMap*>(&varied)}) {
            const Position back =
                read(show(p, TimeFormat::BarsBeats, fps, 0, *map), TimeFormat::BarsBeats, fps, 0, *map).value();
            // Showing rounds to the nearest tick, so the text reads back as that tick's sample and
            // not as p: on the plain map 36010 is tick 1440.4, shown as 1440 and read as 36000.
            // The expected value takes the same two steps through the map, which also covers the
            // tempo changes.
            EXPECT_EQ(back, base::saturating_round(map->ticks_to_samples(map->samples_to_ticks(p, kRate), kRate)));
        }
    }
}

}  // namespace
}  // namespace quorvane::time
