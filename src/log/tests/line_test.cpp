#include "log/line.h"

#include <time.h>

#include <gtest/gtest.h>

#include <string>

namespace quorvane::log {
namespace {

TEST(Timestamp, FormatsUtcWithMilliseconds) {
    const std::pair<WallTime, std::string_view> cases[] = {
        {{0, 0}, "1970-01-01T00:00:00.000Z"},
        {{1772356502, 41'999'999}, "2026-03-01T09:15:02.041Z"},  // milliseconds truncate
        {{951782400, 999'999'999}, "2000-02-29T00:00:00.999Z"},
        {{68169600, 5'000'000}, "1972-02-29T00:00:00.005Z"},
        {{4102444800, 0}, "2100-01-01T00:00:00.000Z"},
        {{253402300799, 0}, "9999-12-31T23:59:59.000Z"},
        {{253402300800, 0}, "10000-01-01T00:00:00.000Z"},
        // Before the epoch counts as the epoch.
        {{-1, 500'000'000}, "1970-01-01T00:00:00.000Z"},
        {{-86400LL * 365 * 100, 0}, "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(timestamp(time), text) << time.seconds;
}

TEST(Timestamp, AgreesWithGmtimeOverCenturies) {
    // Every 9,999,991 seconds (odd, so times of day vary) from 1970 to ~2290.
    for (std::int64_t s = 0; s < 10'000'000'000LL; s += 9'999'991) {
        const time_t t = static_cast<time_t>(s);
        tm parts{};
        ASSERT_NE(gmtime_r(&t, &parts), nullptr);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d.123Z", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        ASSERT_EQ(timestamp({s, 123'456'789}), expected) << s;
    }
}

TEST(FormatLine, LaysOutTheLineByteForByte) {
    const WallTime t{1772356502, 41'000'000};
    EXPECT_EQ(format_line(t, Level::Info, "main", "quorvane", "hello"),
              "2026-03-01T09:15:02.041Z INFO  [main] quorvane: hello\n");
    EXPECT_EQ(format_line(t, Level::Error, "quorvane-control-conn", "quorvane::control_server", "x"),
              "2026-03-01T09:15:02.041Z ERROR [quorvane-control-conn] quorvane::control_server: x\n");
    EXPECT_EQ(format_line(t, Level::Warn, "?", "t", ""), "2026-03-01T09:15:02.041Z WARN  [?] t: \n");
    EXPECT_EQ(format_line(t, Level::Debug, "a", "t", "m"), "2026-03-01T09:15:02.041Z DEBUG [a] t: m\n");
    EXPECT_EQ(format_line(t, Level::Trace, "a", "t", "m"), "2026-03-01T09:15:02.041Z TRACE [a] t: m\n");
    // Only one trailing newline of the message goes; another one shows.
    EXPECT_EQ(format_line(t, Level::Info, "a", "t", "two\n\n"), "2026-03-01T09:15:02.041Z INFO  [a] t: two\\n\n");
}

// One record is one line whatever its message holds: a file name cannot add
// a record of its own, nor send the terminal a command.
TEST(FormatLine, ControlCharactersCannotForgeALineOrReachTheTerminal) {
    const WallTime t{1772356502, 41'000'000};
    const std::string head = "2026-03-01T09:15:02.041Z WARN  [main] quorvane::io: ";
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a\n2026-03-01T09:15:03.000Z ERROR [main] quorvane: forged: not found",
         "/a\\n2026-03-01T09:15:03.000Z ERROR [main] quorvane: forged: not found"},
        {"/a\rforged", "/a\\rforged"},
        {"/a\x1b]0;title\x07\x1b[2J", "/a\\x1b]0;title\\x07\\x1b[2J"},
        {"/a\x7f", "/a\\x7f"},
        {"/a\xc2\x9b"
         "2J",
         "/a\\u{9b}2J"},
        {"/a\x9b"
         "2J\xff",
         "/a\\x9b2J\\xff"},
        // A name that reads backwards from its override on, or hides a
        // zero-width space or a BOM, shows each of them.
        {"/takes/kick\u202egpj.wav", "/takes/kick\\u{202e}gpj.wav"},
        {"/takes/\ufeffkick\u200b.wav", "/takes/\\u{feff}kick\\u{200b}.wav"},
    };
    for (const auto& [message, shown] : cases) {
        const std::string line = format_line(t, Level::Warn, "main", "quorvane::io", message);
        EXPECT_EQ(line, head + std::string(shown) + "\n") << message;
    }
    // The thread's name and the target are written the same way.
    EXPECT_EQ(format_line(t, Level::Info, "x\ny", "t\x1b", "m"), "2026-03-01T09:15:02.041Z INFO  [x\\ny] t\\x1b: m\n");
}

TEST(Utf8Prefix, NeverSplitsACharacter) {
    const std::string text = "ab\xc3\xa9\xe2\x80\xa6";  // a b é …
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 7}, {99, 7}};
    for (const auto& [max, expected] : cases) EXPECT_EQ(base::utf8_prefix_length(text, max), expected) << max;
}

template <class... Args>
void format_into(auto& b, fmt::format_string<Args...> f, Args&&... args) {
    b.vformat(f, fmt::make_format_args(args...));
}

TEST(Bounded, KeepsWhatFitsAndFlagsTheCut) {
    Bounded<8> b;
    b.append("abc");
    b.append("def");
    EXPECT_EQ(b.view(), "abcdef");
    EXPECT_FALSE(b.truncated());
    b.append("\xe2\x80\xa6");  // three bytes do not fit in the two left
    EXPECT_EQ(b.view(), "abcdef");
    EXPECT_TRUE(b.truncated());
    b.append("x");  // a cut text is not continued
    EXPECT_EQ(b.view(), "abcdef");
    b.clear();
    EXPECT_EQ(b.view(), "");
    EXPECT_FALSE(b.truncated());
    b.append("12345678");
    EXPECT_EQ(b.view(), "12345678");
    EXPECT_FALSE(b.truncated());
}

TEST(Bounded, FormatsAndCutsAtCharacterBoundaries) {
    Bounded<480> b;
    format_into(b, "{}-{}-{:.2f}", 7, "x", 1.5);
    EXPECT_EQ(b.view(), "7-x-1.50");
    EXPECT_FALSE(b.truncated());

    // 600 bytes of two-byte characters starting one byte in: byte 480 falls in
    // the middle of a character, which must go whole.
    std::string text = "a";
    while (text.size() < 600) text += "\xc3\xa9";
    b.clear();
    format_into(b, "{}", text);
    EXPECT_TRUE(b.truncated());
    EXPECT_EQ(b.size(), 479u);
    EXPECT_EQ(b.view(), std::string_view(text).substr(0, 479));

    // Exactly full is not truncated.
    b.clear();
    format_into(b, "{}", std::string(480, 'z'));
    EXPECT_EQ(b.size(), 480u);
    EXPECT_FALSE(b.truncated());

    // A three-byte character cut after one and after two bytes.
    for (std::size_t lead : {478u, 479u}) {
        Bounded<480> c;
        format_into(c, "{}\xe2\x80\xa6tail", std::string(lead, 'q'));
        EXPECT_TRUE(c.truncated());
        EXPECT_EQ(c.view(), std::string(lead, 'q'));
    }
}

TEST(Bounded, SurvivesBadRuntimeFormat) {
    // The second argument is missing: the error must not escape (vformat is
    // noexcept), and only text formatted before the error may be there.
    Bounded<32> b;
    b.vformat(fmt::string_view("{} {}"), fmt::make_format_args(1));
    EXPECT_TRUE(std::string_view("1 ").starts_with(b.view())) << b.view();
}

}  // namespace
}  // namespace quorvane::log
