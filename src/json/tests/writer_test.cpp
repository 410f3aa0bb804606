/*
 * Checks the exact text and the in-memory values that the JSON writer produces, and that the
 * reader accepts that text again. Number tests call format_number directly; the others drive a
 * Writer through begin, key, value and end calls and then compare the target. The target is either
 * a string or a Value, and the same calls give different results: text keeps the order of the
 * calls and a float's own digits, while a Value sorts its members and widens floats. Misuse of the
 * call order is tested last, as a process exit.
 */
#include "json/writer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/text.h"

namespace quorvane::json {
namespace {

// The cases sit on both sides of the switch to exponent form: 0.00001 and 1e15 are written out,
// 0.000001 and 1e16 are not. Whole numbers keep ".0" so that they read back as doubles, and values
// JSON cannot express become null.
TEST(NumberText, DoublesUseTheShortestFormWithAFractionOrExponent) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {120.0, "120.0"},
        {-120.0, "-120.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {12.34, "12.34"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {0.001234, "0.001234"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.234e33, "1.234e33"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {1234567890123456.7, "1234567890123456.8"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.v), c.text) << c.text;
}

// The limits differ from those for doubles: 0.000001f is still written out, and 1e13f already
// takes an exponent.
TEST(NumberText, FloatsUseTheirOwnShortestDigits) {
    struct Case {
        float v;
        const char* text;
    };
    const Case cases[] = {
        {0.1f, "0.1"},
        {120.0f, "120.0"},
        {1.0f / 3.0f, "0.33333334"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {-2.5f, "-2.5"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.v), c.text) << c.text;
    // Widened to double, the same float shows all its binary digits.
    EXPECT_EQ(format_number(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(NumberText, ShortestFormReadsBackExactly) {
    // A fixed, nonzero start makes each run test the same bit patterns. Zero would never leave
    // zero under the shifts and xors below.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = next();
        double d;
        // Copying raw bits reaches both signs, subnormals and the whole exponent range, which a
        // uniform choice between two numbers would hardly do.
        std::memcpy(&d, &bits, sizeof d);
        // NaN and the infinities are written as null, so they have no number to read back.
        if (!std::isfinite(d)) continue;
        const std::string text = format_number(d);
        auto back = parse(text);
        ASSERT_TRUE(back) << text;
        // Text without a fraction or exponent would come back as an integer, so this also checks
        // that whole doubles keep their ".0" or exponent.
        ASSERT_TRUE(back->is_number_float()) << text;
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
        EXPECT_EQ(std::memcmp(&d, &back->get_ref<const double&>(), sizeof d), 0) << text;
    }
}

// The keys are deliberately not in alphabetical order, and the empty object and array must stay on
// one line even in the indented style.
TEST(Writer, PrettyTextUsesTwoSpacesAndDeclarationOrder) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("name");
    w.string("Song");
    w.key("list");
    w.begin_array();
    w.unsigned_integer(1);
    w.integer(-2);
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("a");
    w.null();
    w.end_object();
    EXPECT_EQ(out,
              "{\n"
              "  \"name\": \"Song\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    -2,\n"
              "    {}\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"a\": null\n"
              "}");
}

TEST(Writer, CompactTextHasNoBlanks) {
    std::string out;
    Writer w(out, Style::Compact);
    w.begin_object();
    w.field("b", true);
    w.field("a", std::vector<double>{1.0, 0.25});
    // Integer keys become strings but follow the map's numeric order: 2 comes before 10, although
    // "10" sorts before "2" as text.
    w.field("m", std::map<std::uint64_t, std::string>{{10, "x"}, {2, "y"}});
    w.end_object();
    EXPECT_EQ(out, R"({"b":true,"a":[1.0,0.25],"m":{"2":"y","10":"x"}})");
}

// The largest unsigned value does not fit a signed integer and neither end of the range fits a
// double exactly, so a detour through either type would show up here.
TEST(Writer, IntegersKeepTheirFullRange) {
    std::string out;
    Writer w(out, Style::Compact);
    w.begin_array();
    w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
    w.integer(std::numeric_limits<std::int64_t>::min());
    w.integer(0);
    w.end_array();
    EXPECT_EQ(out, "[18446744073709551615,-9223372036854775808,0]");
}

TEST(Writer, StringsAreEscaped) {
    struct Case {
        std::string in;
        const char* out;
    };
    // The slash and byte 0x7F pass unescaped. The explicit length of 3 keeps the final zero byte
    // in the input. In the malformed cases each bad byte gives its own U+FFFD: the cut-off E2 82
    // gives two and the encoded surrogate ED A0 80 gives three.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 would make the document unreadable.
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        Writer w(out);
        w.string(c.in);
        EXPECT_EQ(out, c.out);
        // The reader checks UTF-8 strictly, so this fails if a malformed byte gets through
        // unreplaced.
        EXPECT_TRUE(parse(out)) << out;
    }
}

TEST(Writer, ValueModeSortsMembersAndTextModeKeepsOrder) {
    // One sequence of calls is run against both targets, so a difference in the results comes from
    // the target alone.
    auto write = [](Writer& w) {
        w.begin_object();
        w.field("zeta", 1.0);
        w.field("alpha", std::uint32_t{2});
        // An empty optional is written as null; the member is not left out.
        w.field("mid", std::optional<std::int32_t>{});
        w.end_object();
    };
    std::string text;
    {
        Writer w(text, Style::Compact);
        write(w);
    }
    EXPECT_EQ(text, R"({"zeta":1.0,"alpha":2,"mid":null})");

    Value v;
    {
        Writer w(v);
        write(w);
    }
    EXPECT_EQ(to_text(v, Style::Compact), R"({"alpha":2,"mid":null,"zeta":1.0})");
    // The value must keep the kind of number it was written as, not just an equal amount.
    EXPECT_TRUE(v["alpha"].is_number_unsigned());
    EXPECT_TRUE(v["zeta"].is_number_float());
}

TEST(Writer, ValueModeWidensFloatsAndNullsNonFinite) {
    Value v;
    {
        Writer w(v);
        w.begin_array();
        w.number(0.1f);
        w.number(std::numeric_limits<double>::quiet_NaN());
        w.number(std::numeric_limits<float>::infinity());
        w.begin_array();
        w.integer(-1);
        w.end_array();
        w.end_array();
    }
    ASSERT_TRUE(v.is_array());
    ASSERT_EQ(v.size(), 4u);
    // A Value stores floating-point numbers as doubles, so the float's short form is lost: text
    // mode would write 0.1, but this value prints as 0.10000000149011612.
    EXPECT_EQ(v[0].get<double>(), static_cast<double>(0.1f));
    EXPECT_TRUE(v[1].is_null());
    EXPECT_TRUE(v[2].is_null());
    EXPECT_EQ(v[3][0].get<std::int64_t>(), -1);
    EXPECT_EQ(to_text(v, Style::Compact), "[0.10000000149011612,null,null,[-1]]");
}

TEST(Writer, ValueModeReplacesTheTargetAndNests) {
    // The old member must be gone afterwards: writing replaces the target and does not merge into
    // it.
    Value v = Value::parse(R"({"old": 1})");
    {
        Writer w(v);
        w.begin_object();
        w.key("a");
        w.begin_object();
        w.key("b");
        w.begin_array();
        w.string("x");
        w.end_array();
        w.end_object();
        // After two closes the writer must be back in the outer object, or this key would land in
        // the wrong container.
        w.key("c");
        w.boolean(false);
        w.end_object();
    }
    EXPECT_EQ(v, Value::parse(R"({"a": {"b": ["x"]}, "c": false})"));
}

TEST(Writer, TextOfAValueReadsBackEqual) {
    const char* doc = R"({"s": "t\u00e9\n", "n": [0, -5, 18446744073709551615, 2.5, 1e300],
                         "o": {"z": {}, "y": []}, "b": [true, false, null]})";
    auto v = parse(doc);
    ASSERT_TRUE(v);
    for (Style style : {Style::Pretty, Style::Compact}) {
        const std::string text = to_text(*v, style);
        auto back = parse(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, *v);
    }
    EXPECT_EQ(to_text(Value::parse("[]")), "[]");
    EXPECT_EQ(to_text(Value::parse("{}")), "{}");
    EXPECT_EQ(to_text(Value::parse(R"({"a": [1]})")), "{\n  \"a\": [\n    1\n  ]\n}");
}

TEST(Writer, ValueModeNullsNonFiniteNumbersInsideEmbeddedValues) {
    // A Value can hold NaN in memory although JSON has no text for it, so embedding one has to
    // convert nested numbers as well.
    Value embedded = Value::array({1.5, std::numeric_limits<double>::quiet_NaN()});
    embedded.push_back(Value::object());
    embedded[2]["x"] = -std::numeric_limits<double>::infinity();
    Value v;
    {
        Writer w(v);
        w.value(embedded);
    }
    EXPECT_EQ(v, Value::parse(R"([1.5, null, {"x": null}])"));
    EXPECT_EQ(to_text(embedded, Style::Compact), R"([1.5,null,{"x":null}])");
}

// Output passes through a block buffer: long strings, many values and deep
// nesting must come out whole, and `out` must be complete when the value ends.
TEST(Writer, LargeAndDeepOutputComesOutWhole) {
    std::string big(100000, 'x');
    // The quote in the middle forces an escape between two long plain runs.
    big[50000] = '"';
    std::vector<std::string> many(5000, "0123456789");
    std::string out;
    Writer w(out, Style::Compact);
    w.begin_array();
    w.string(big);
    write_json(w, many);
    w.end_array();
    // Complete before the writer goes away.
    auto v = parse(out);
    ASSERT_TRUE(v) << describe_with_position(v.error());
    EXPECT_EQ((*v)[0].get<std::string>(), big);
    EXPECT_EQ((*v)[1].size(), 5000u);

    // Pretty text nested past the prepared indentation.
    Value deep = 1;
    // Each pass wraps the value in one more array, so the innermost 1 lies 100 levels deep and is
    // indented by 100 * 2 = 200 spaces.
    for (int i = 0; i < 100; ++i) deep = Value::array({std::move(deep)});
    const std::string text = to_text(deep);
    EXPECT_NE(text.find("\n" + std::string(200, ' ') + "1\n"), std::string::npos);
    // The limit of 200 levels leaves room for the 100 arrays opened here.
    auto back = parse(text, ParseOptions{200, false});
    ASSERT_TRUE(back);
    // The reader stores 1 as unsigned while deep holds a signed 1; the library compares numbers of
    // different kinds by value.
    EXPECT_EQ(*back, deep);

    std::string via_writer;
    {
        Writer pretty(via_writer);
        pretty.value(deep);
    }
    EXPECT_EQ(via_writer, text);
}

TEST(Writer, AppendsToExistingText) {
    // Text already in the string must stay, and must not be taken for a preceding element that
    // needs a comma.
    std::string out = "prefix:";
    Writer w(out, Style::Compact);
    w.begin_object();
    w.field("a", 1.0f);
    w.end_object();
    EXPECT_EQ(out, R"(prefix:{"a":1.0})");
}

// Calls out of order stop the program in every build type rather than write
// text that cannot be read back (or step off the container stack).
TEST(WriterDeathTest, CallsOutOfOrderStopInEveryBuild) {
    // This style runs the test binary again for each death test instead of continuing in a plain
    // fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*calls)(Writer&);
    };
    const Case cases[] = {
        {"value without a key", [](Writer& w) { w.begin_object(); w.integer(1); }},
        {"key inside an array", [](Writer& w) { w.begin_array(); w.key("k"); }},
        {"key at the top", [](Writer& w) { w.key("k"); }},
        {"close with nothing open", [](Writer& w) { w.end_array(); }},
        {"close of the wrong kind", [](Writer& w) { w.begin_object(); w.end_array(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH({ std::string out; Writer w(out); c.calls(w); }, "json::Writer misused");
        // The same calls must also stop the program when the target is a Value, where no text is
        // written at all.
        EXPECT_DEATH({ Value out; Writer w(out); c.calls(w); }, "json::Writer misused");
    }
}

}  // namespace
}  // namespace quorvane::json
