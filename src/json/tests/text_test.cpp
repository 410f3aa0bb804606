/*
 * Checks the JSON text reader: which texts it accepts, what Value they give, and which message,
 * line and column it reports for the rest. Tables of texts go through parse, whose result holds
 * either a Value or an error with a position. Further tests cover ParseOptions, which can refuse
 * duplicate keys and change the nesting limit, and feed the reader cut and randomly edited
 * documents. In places the result is compared with Value::parse, the JSON library's own reader, as
 * an independent reference.
 */
#include "json/text.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane::json {
namespace {

// One refused text with its expected error. line starts at 1, and column counts bytes, not
// characters, since the last newline; column 0 means none has been read on that line.
struct SyntaxCase {
    std::string text;
    std::string message;
    std::size_t line;
    std::size_t column;
};

TEST(TextReader, SyntaxErrorsCarryMessageLineAndColumn) {
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value", 1, 0},
        {"   ", "EOF while parsing a value", 1, 3},
        {"x", "expected value", 1, 1},
        {"\n\n  x", "expected value", 3, 3},
        {"{\n  \"a\": 1,\n  \"b\": ?\n}", "expected value", 3, 8},
        {"\xEF\xBB\xBF{}", "expected value", 1, 1},
        {"nul", "EOF while parsing a value", 1, 3},
        {"nulx", "expected ident", 1, 4},
        {"tru", "EOF while parsing a value", 1, 3},
        {"fals", "EOF while parsing a value", 1, 4},
        {"trUe", "expected ident", 1, 3},
        {"[", "EOF while parsing a list", 1, 1},
        {"[1", "EOF while parsing a list", 1, 2},
        {"[1,", "EOF while parsing a value", 1, 3},
        {"[1,]", "trailing comma", 1, 4},
        {"[1 2]", "expected `,` or `]`", 1, 4},
        {"[1}", "expected `,` or `]`", 1, 3},
        {"{", "EOF while parsing an object", 1, 1},
        {"{1:2}", "key must be a string", 1, 2},
        {"{\"a\" 1}", "expected `:`", 1, 6},
        {"{\"a\"", "EOF while parsing an object", 1, 4},
        {"{\"a\":", "EOF while parsing a value", 1, 5},
        {"{\"a\":1,", "EOF while parsing a value", 1, 7},
        {"{\"a\":1,}", "trailing comma", 1, 8},
        {"{\"a\":1,2}", "key must be a string", 1, 8},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        {"{\"a\":1", "EOF while parsing an object", 1, 6},
        {"\"abc", "EOF while parsing a string", 1, 4},
        {"\"ab\\", "EOF while parsing a string", 1, 4},
        {"\"\\x\"", "invalid escape", 1, 3},
        {"\"\\u12\"", "EOF while parsing a string", 1, 6},
        {"\"\\u12G4\"", "invalid escape", 1, 7},
        {"\"\\ud800\"", "unexpected end of hex escape", 1, 8},
        {"\"\\ud800\\n\"", "unexpected end of hex escape", 1, 9},
        {"\"\\udc00\"", "lone leading surrogate in hex escape", 1, 7},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
        {"\"\xFF\"", "invalid unicode code point", 1, 2},
        // The byte that breaks a character counts as read; a cut-off one ends at the end.
        {"\"\xE2\x82x\"", "invalid unicode code point", 1, 4},
        {"\"\xED\xA0\x80\"", "invalid unicode code point", 1, 3},
        {"\"\xF0\x9F\x8E\"", "invalid unicode code point", 1, 5},
        {"\"\xE2\x82", "invalid unicode code point", 1, 3},
        {"1x", "trailing characters", 1, 2},
        {"{} x", "trailing characters", 1, 4},
        {"[]]", "trailing characters", 1, 3},
        {"01", "invalid number", 1, 2},
        {"-", "EOF while parsing a value", 1, 1},
        {"-x", "invalid number", 1, 2},
        {"+1", "expected value", 1, 1},
        {".5", "expected value", 1, 1},
        {"1.", "EOF while parsing a value", 1, 2},
        {"1.x", "invalid number", 1, 3},
        {"1e", "EOF while parsing a value", 1, 2},
        {"1e+", "EOF while parsing a value", 1, 3},
        {"1ex", "invalid number", 1, 3},
        {"1e400", "number out of range", 1, 5},
        {"[-1e400]", "number out of range", 1, 7},
        {"1e99999999999999999999", "number out of range", 1, 22},
        {"0.1e310", "number out of range", 1, 7},
        {"NaN", "expected value", 1, 1},
        {"[1,2", "EOF while parsing a list", 1, 4},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
        EXPECT_EQ(r.error().line, c.line) << c.text;
        EXPECT_EQ(r.error().column, c.column) << c.text;
    }
}

TEST(TextReader, DescribeWithPositionJoinsMessageAndPlace) {
    auto r = parse("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(describe_with_position(r.error()), "expected value at line 1 column 1");
    auto empty = parse("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(describe_with_position(empty.error()), "EOF while parsing a value at line 1 column 0");
}

TEST(TextReader, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        Value::value_t type;
    };
    // An integer is unsigned if non-negative and signed if negative; above 18446744073709551615 or
    // below -9223372036854775808 it becomes a float, not an error. A fraction or exponent makes a
    // float even when the value is whole, as with 1e2.
    const Case cases[] = {
        {"0", Value::value_t::number_unsigned},
        {"1", Value::value_t::number_unsigned},
        {"18446744073709551615", Value::value_t::number_unsigned},
        {"18446744073709551616", Value::value_t::number_float},
        {"-1", Value::value_t::number_integer},
        {"-9223372036854775808", Value::value_t::number_integer},
        {"-9223372036854775809", Value::value_t::number_float},
        {"1.0", Value::value_t::number_float},
        {"1e2", Value::value_t::number_float},
        {"1E-2", Value::value_t::number_float},
        {"-0.0", Value::value_t::number_float},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(r->type(), c.type) << c.text;
    }
    EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ(parse("18446744073709551616")->get<double>(), 18446744073709551616.0);
    // get converts between number kinds, so this pins the value of "-0" and not its kind.
    EXPECT_EQ(parse("-0")->get<std::int64_t>(), 0);
    EXPECT_EQ(parse("0.1")->get<double>(), 0.1);
    EXPECT_EQ(parse("2.5e-3")->get<double>(), 2.5e-3);
    EXPECT_EQ(parse("4e-320")->get<double>(), 4e-320);  // subnormal, not zero
}

TEST(TextReader, UnderflowReadsAsZeroOfItsSign) {
    auto pos = parse("1e-400");
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->get<double>(), 0.0);
    // 0.0 == -0.0 holds, so the sign has to be checked with signbit.
    EXPECT_FALSE(std::signbit(pos->get<double>()));
    auto neg = parse("-1e-400");
    ASSERT_TRUE(neg);
    EXPECT_EQ(neg->get<double>(), 0.0);
    EXPECT_TRUE(std::signbit(neg->get<double>()));
    // 100e-330 is 1e-328, far below the smallest subnormal of about 5e-324. The last text has a
    // zero significand, so its huge positive exponent must not be reported as out of range.
    for (const char* text : {"1e-99999999999999999999", "100e-330", "0e99999999999999999"}) {
        auto r = parse(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->get<double>(), 0.0) << text;
    }
    auto tiny = parse("0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                      "000000000000000000000000000000000000000000000000000000000000000000000000000001");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->get<double>(), 0.0);
}

TEST(TextReader, StringsDecodeEscapesAndKeepUtf8) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("q\"b\\s\/")", "q\"b\\s/"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\"\x7F\"", "\x7F"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(r->get<std::string>(), c.expected) << c.text;
    }
    // This needs its own check because a const char* expectation in the table would end at the
    // NUL; the length 3 passed to std::string keeps the three bytes.
    auto nul = parse(R"("a\u0000b")");
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->get<std::string>(), std::string("a\0b", 3));
}

TEST(TextReader, InvalidUtf8IsRefused) {
    // The last case starts with F8, the lead byte of a five-byte form that UTF-8 does not allow.
    const char* cases[] = {
        "\"\xC0\xAF\"",          // overlong slash
        "\"\xE0\x80\xAF\"",      // overlong three-byte form
        "\"\xED\xA0\x80\"",      // an encoded surrogate
        "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
        "\"\xE2\x82\"",          // cut short before the quote
        "\"\xE2\x82",            // cut short at the end of the text
        "\"\x80\"",              // a lone continuation byte
        "\"\xF8\x88\x80\x80\x80\"",
    };
    for (const char* text : cases) {
        auto r = parse(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, "invalid unicode code point");
    }
    // Outside strings invalid bytes are simply not JSON.
    auto outside = parse("[\xFF]");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "expected value");
}

TEST(TextReader, ObjectsAreSortedAndTheLaterDuplicateWins) {
    auto r = parse(R"({"b": 1, "a": [true, false, null], "c": {"x": "y"}, "b": 2})");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->is_object());
    EXPECT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)["b"], 2);
    EXPECT_EQ(r->begin().key(), "a");
    EXPECT_EQ((*r)["a"], Value::parse("[true,false,null]"));
    EXPECT_EQ((*r)["c"]["x"], "y");

    // A later member replaces the earlier one even when that one was a container.
    auto nested = parse(R"({"a": {"deep": [1, 2]}, "a": 3})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested, Value::parse(R"({"a": 3})"));
}

TEST(TextReader, RecordDocumentsRefuseDuplicateKeys) {
    // Refusing duplicates is off by default, as the previous test shows, and has to be switched on
    // per call.
    ParseOptions strict;
    strict.reject_duplicate_keys = true;
    auto r = parse("{\"name\": \"a\",\n \"name\": \"b\"}", strict);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "duplicate field `name`");
    EXPECT_EQ(r.error().line, 2u);
    // Keys of different objects do not clash.
    EXPECT_TRUE(parse(R"({"a": {"name": 1}, "b": {"name": 2}})", strict));
}

TEST(TextReader, NestingIsLimited) {
    // Builds depth opening brackets and as many closing ones, which is valid JSON for a depth of 1
    // or more, leaving the limit as the one reason to refuse it.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse(nested(128)));
    // 128 levels pass, and the 129th bracket is refused as soon as it is read, hence column 129.
    auto over = parse(nested(129));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "recursion limit exceeded");
    EXPECT_EQ(over.error().column, 129u);

    // Far deeper input, unterminated or not, ends with the same message.
    auto deep = parse(std::string(100000, '['));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    auto deep_objects = parse(objects);
    ASSERT_FALSE(deep_objects);
    EXPECT_EQ(deep_objects.error().message, "recursion limit exceeded");

    ParseOptions wide;
    wide.max_depth = 200000;
    EXPECT_TRUE(parse(nested(100000), wide));  // no recursion in the reader itself
}

TEST(TextReader, TruncatedDocumentsFailAtEveryCut) {
    const std::string doc =
        R"({"name": "Mix \u00e9", "tracks": [{"id": 1, "gain": -3.5e-1, "on": true}, null], "n": -12})";
    ASSERT_TRUE(parse(doc));
    for (std::size_t cut = 0; cut < doc.size(); ++cut) {
        auto r = parse(doc.substr(0, cut));
        EXPECT_FALSE(r) << "cut at " << cut;
        if (!r) {
            EXPECT_FALSE(r.error().message.empty());
        }
    }
}

// Random damage to a valid document: every result is a value or a message with a
// position inside the text, never a crash (this runs under the sanitizers too).
TEST(TextReader, DamagedDocumentsGiveAValueOrAMessage) {
    const std::string doc =
        "{\"a\": [1, -2.5e-3, 18446744073709551615, \"x\\u00e9\\ud83d\\ude00\\n\"],\n"
        " \"b\": {\"c\": null, \"d\": [true, false, {}], \"e\": \"\xC3\xA9\xF0\x9F\x8E\xB9\"}}";
    ASSERT_TRUE(parse(doc));
    const char alphabet[] = "{}[]\",:\\u0123456789.eE+-tfnlrsa \n\t\x80\xC3\xED\xF0\xFF";
    // The seed is fixed and the standard defines mt19937's output, so a damaged text that fails
    // comes back on the next run.
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; ++i) {
        std::string text = doc;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // The empty check keeps rng() % text.size() from dividing by zero after erasures.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            // The - 1 leaves out the terminating NUL of alphabet. Its bytes from 0x80 up can break
            // a multi-byte character or start one that is not finished.
            const char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
                case 0: text[at] = c; break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                default: text.erase(at, 1); break;
            }
        }
        auto r = parse(text);
        // An edit can leave the text valid, so success is accepted and the value is not checked.
        if (!r) {
            ASSERT_FALSE(r.error().message.empty()) << text;
            ASSERT_GE(r.error().line, 1u) << text;
            // Newlines plus one is the highest line a position may name. The column is bounded by
            // the length of the whole text, which it can reach when the text is a single line.
            const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
            ASSERT_LE(r.error().line, lines) << text;
            ASSERT_LE(r.error().column, text.size()) << text;
        }
    }
}

TEST(TextReader, WhiteSpaceIsOnlyTheFourJsonBlanks) {
    EXPECT_TRUE(parse(" \t\r\n[ 1 ,\t2 ]\r\n "));
    // \v is a vertical tab, which isspace accepts but JSON does not; the reader must refuse it
    // although a valid number follows.
    auto vt = parse("\v1");
    ASSERT_FALSE(vt);
    EXPECT_EQ(vt.error().message, "expected value");
}

}  // namespace
}  // namespace quorvane::json
