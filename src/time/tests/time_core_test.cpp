/*
 * Pins the exact behaviour of the basic time values: which sample rates are accepted, how errors
 * read as text, how reals print, how a double becomes a 64-bit position, and how ranges and sample
 * rates pass through JSON. Error messages embed numbers in the form format_real gives, so the
 * formatting cases and the message cases back one another. The JSON cases write with compact_text
 * and read with read_text, comparing either the value or the full error string, so a change of
 * wording fails here too.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/numeric.h"
#include "time/tests/json_helpers.h"
#include "time/time.h"

namespace quorvane::time {
namespace {

using testing::compact_text;
using testing::read_text;

TEST(SampleRate, AcceptsOnlyTheValidSpan) {
    struct Case {
        std::uint32_t hz;
        bool ok;
    };
    // Both ends of the span are inclusive: 8000 and 768000 pass, while 7999 and 768001 fail. Zero
    // and the largest 32-bit value guard the extremes.
    for (const Case& c : {Case{0, false}, Case{7999, false}, Case{8000, true}, Case{44100, true},
                          Case{768000, true}, Case{768001, false}, Case{4294967295u, false}}) {
        SCOPED_TRACE(c.hz);
        const auto r = SampleRate::create(c.hz);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r->hz, c.hz);
        } else {
            // The rejected rate must travel inside the error, both in the text and in the value
            // that equality compares.
            EXPECT_EQ(r.error().message(), "invalid sample rate " + std::to_string(c.hz));
            EXPECT_EQ(r.error(), TimeError::invalid_sample_rate(c.hz));
        }
    }
}

TEST(TimeError, MessagesOfEveryVariant) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        TimeError error;
        std::string text;
    };
    // Parse errors quote the input untouched, so the spaces in ` 1:a ` must survive. Whole tempos
    // print without a decimal point, and non-finite ones as NaN, inf and -inf.
    const Case cases[] = {
        {TimeError::parse("2|x", "Bars|Beats"), "cannot parse `2|x` as a Bars|Beats value"},
        {TimeError::parse(" 1:a ", "timecode"), "cannot parse ` 1:a ` as a timecode value"},
        {TimeError::invalid_sample_rate(7999), "invalid sample rate 7999"},
        {TimeError::invalid_tempo(1200.0), "invalid tempo 1200"},
        {TimeError::invalid_tempo(2.5), "invalid tempo 2.5"},
        {TimeError::invalid_tempo(4.99), "invalid tempo 4.99"},
        {TimeError::invalid_tempo(0.1), "invalid tempo 0.1"},
        {TimeError::invalid_tempo(-3.0), "invalid tempo -3"},
        {TimeError::invalid_tempo(1e-7), "invalid tempo 0.0000001"},
        {TimeError::invalid_tempo(1e21), "invalid tempo 1000000000000000000000"},
        {TimeError::invalid_tempo(nan), "invalid tempo NaN"},
        {TimeError::invalid_tempo(inf), "invalid tempo inf"},
        {TimeError::invalid_tempo(-inf), "invalid tempo -inf"},
        {TimeError::invalid_meter(0, 4), "invalid meter 0/4"},
        {TimeError::invalid_meter(4, 128), "invalid meter 4/128"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        // Formatting the error through fmt must give the same text as message().
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(TimeError, RealsNeverUseAnExponent) {
    const std::string big = format_real(1e300);
    // 1e300 is a 1 followed by 300 zeros, hence 301 characters.
    EXPECT_EQ(big.size(), 301u);
    EXPECT_EQ(big.front(), '1');
    EXPECT_EQ(big.find_first_not_of('0', 1), std::string::npos);  // shortest digits, then zeros
    // 5e-324 is the smallest positive double; its shortest digits are a single 5 after a long run
    // of zeros.
    const std::string tiny = format_real(5e-324);
    EXPECT_EQ(tiny.rfind("0.000", 0), 0u);
    EXPECT_EQ(tiny.back(), '5');
    EXPECT_EQ(tiny.find('e'), std::string::npos);
    // Shortest text that reads back to the same double.
    EXPECT_EQ(format_real(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(format_real(123.456), "123.456");
    // The sign of negative zero is kept, so the two zeros print differently.
    EXPECT_EQ(format_real(-0.0), "-0");
    EXPECT_EQ(format_real(0.0), "0");
    EXPECT_EQ(format_real(1.5e17), "150000000000000000");
    EXPECT_EQ(format_real(-2.5e-3), "-0.0025");
}

TEST(NumericRules, RealToPositionRoundsHalfAwayAndSaturates) {
    struct Case {
        double v;
        std::int64_t rounded;
        std::int64_t floored;
    };
    // Halves separate the two functions: 2.5 rounds to 3 but floors to 2, while -2.5 gives -3 both
    // ways. NaN becomes 0. 9223372036854775808.0 is 2^63, one more than the largest 64-bit
    // integer, so it saturates; -2^63 is exactly the smallest one and fits.
    const Case cases[] = {
        {2.5, 3, 2},
        {-2.5, -3, -3},
        {0.49, 0, 0},
        {-0.5, -1, -1},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {1e300, base::kI64Max, base::kI64Max},
        {-1e300, base::kI64Min, base::kI64Min},
        {9223372036854775808.0, base::kI64Max, base::kI64Max},
        {-9223372036854775808.0, base::kI64Min, base::kI64Min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(base::saturating_round(c.v), c.rounded);
        EXPECT_EQ(base::saturating_floor(c.v), c.floored);
    }
}

TEST(RangeJson, RoundTripsAndChecksKeys) {
    // Start lies after end on purpose: JSON must carry such a range through without reordering or
    // refusing it.
    const Range backwards{500, -20};
    EXPECT_EQ(compact_text(backwards), R"({"start":500,"end":-20})");
    // Keys may come in either order, and an unknown key is skipped along with its nested value.
    EXPECT_EQ(read_text<Range>(R"({"end":-20,"start":500,"extra":[1,{}]})"), backwards);
    // A bare array is read by position, start first; a third element is refused below.
    EXPECT_EQ(read_text<Range>("[500,-20]"), backwards);

    EXPECT_EQ(read_text<Range>(R"({"start":1})").error(), "missing field `end`");
    EXPECT_EQ(read_text<Range>(R"({"start":1.5,"end":2})").error(),
              "invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(read_text<Range>("[1,2,3]").error(), "invalid length 3, expected fewer elements in array");
}

TEST(SampleRateJson, IsABareNumberWithoutRangeCheck) {
    EXPECT_EQ(compact_text(SampleRate{48000}), "48000");
    EXPECT_EQ(read_text<SampleRate>("48000"), SampleRate{48000});
    EXPECT_EQ(read_text<SampleRate>("3"), SampleRate{3});  // reading applies no range check
    // The limits of an unsigned 32-bit integer still hold, so -1 and 2^32 fail although 3 passes.
    EXPECT_EQ(read_text<SampleRate>("-1").error(), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_text<SampleRate>("4294967296").error(), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(read_text<SampleRate>(R"({"hz":48000})").error(), "invalid type: map, expected u32");
}

}  // namespace
}  // namespace quorvane::time
