// The command line and the control port's variable.
#include <gtest/gtest.h>

#include "app/args.h"

namespace quorvane::app {
namespace {

// Tables of inputs with their complete expected results. The first covers parse_port alone, the
// second parse_args, which combines the words with the text of the control port's variable, and
// the last test the help flag and usage_text. The variable's text is passed as an argument, so the
// process's environment plays no part.
TEST(Port, Table) {
    // Accepted are decimal digits with at most one plus in front, up to 65535. Leading zeros do
    // not mean octal: "08080" is 8080. The empty braces stand for no port, which differs from port
    // 0. The last row is a full-width digit one in UTF-8, which is no ASCII digit.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"0", 0},         {"7", 7},           {"+7", 7},          {"65535", 65535},   {"08080", 8080},
        {"65536", {}},    {"99999999999", {}}, {"", {}},          {"+", {}},          {"-", {}},
        {"-1", {}},       {"++7", {}},        {" 7", {}},         {"7 ", {}},         {"7a", {}},
        {"0x10", {}},     {"1e3", {}},        {"song.swexel", {}}, {"\xef\xbc\x91", {}},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << '"' << text << '"';
}

TEST(Arguments, Table) {
    struct Case {
        std::vector<std::string> args;
        // Null when the variable is unset. The last row splits its literal because \x takes in all
        // the hex digits that follow, and "\xff80" would be a single escape.
        const char* env;
        bool version, demo, no_audio;
        std::optional<std::uint16_t> port;
        std::vector<std::string> paths;
    };
    // The first row shows an oddity to keep: "-V" sets version and also stays in the paths, while
    // "--version" does not. Unknown words with two dashes are dropped, those with one are kept as
    // paths. A valid --control wins over the variable, even with 0 against "5".
    const Case cases[] = {
        {{"--demo", "-V"}, nullptr, true, true, false, {}, {"-V"}},
        {{"--version"}, nullptr, true, false, false, {}, {}},
        {{"--sample", "--no-audio"}, nullptr, false, true, true, {}, {}},
        {{"--control", "7777", "song.swexel"}, "1234", false, false, false, 7777, {"song.swexel"}},
        // Not a port: the variable decides, and the value is still no path.
        {{"--control", "song.swexel"}, "1234", false, false, false, 1234, {}},
        {{"--control", "song.swexel"}, nullptr, false, false, false, {}, {}},
        {{"a.wav", "--control"}, "+99", false, false, false, 99, {"a.wav"}},
        {{"a.wav", "--control"}, "65536", false, false, false, {}, {"a.wav"}},
        {{"--control", ""}, "", false, false, false, {}, {}},
        {{"--control", "0"}, "5", false, false, false, 0, {}},
        // Only the first --control counts; no value after one is a path.
        {{"--control", "1", "--control", "2"}, nullptr, false, false, false, 1, {}},
        {{"--control", "x", "--control", "2"}, nullptr, false, false, false, {}, {}},
        {{"-x", "--unknown", "-V2", "b.mid"}, nullptr, false, false, false, {}, {"-x", "-V2", "b.mid"}},
        {{}, "\xff" "80", false, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        const Args a = parse_args(c.args, c.env);
        std::string where;
        for (const auto& s : c.args) where += s + " ";
        EXPECT_EQ(a.version, c.version) << where;
        EXPECT_EQ(a.demo, c.demo) << where;
        EXPECT_EQ(a.no_audio, c.no_audio) << where;
        EXPECT_EQ(a.control_port, c.port) << where;
        EXPECT_EQ(a.paths, c.paths) << where;
    }
}

TEST(Arguments, HelpAnywhereAndItsTextNamesEveryArgument) {
    EXPECT_TRUE(parse_args({"a.wav", "--help"}, nullptr).help);
    EXPECT_TRUE(parse_args({"-h"}, nullptr).help);
    // Only the exact words count, not a longer word, a single dash before "help" or a bare letter.
    EXPECT_FALSE(parse_args({"--helpful", "-help", "h"}, nullptr).help);
    const std::string text = usage_text();
    // The list is kept by hand, so a new argument or variable has to be added here to be checked.
    for (const char* named : {"--help", "--version", "-V", "--demo", "--sample", "--no-audio", "--control PORT",
                              "QUORVANE_CONTROL_PORT", "QUORVANE_CONFIG_DIR", "QUORVANE_NO_PREFS", "QUORVANE_LOG",
                              "XDG_CONFIG_HOME"})
        EXPECT_NE(text.find(named), std::string::npos) << named;
}

}  // namespace
}  // namespace quorvane::app
