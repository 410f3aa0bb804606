#include "base/utf8.h"
#include "log/filter.h"

#include <gtest/gtest.h>

namespace quorvane::log {
namespace {

struct Case {
    std::string_view filter;
    Level level;
    std::string_view target;
    bool enabled;
};

TEST(Filter, DecidesByLongestMatchingPattern) {
    const Case cases[] = {
        // The default text: program targets from info, libraries from warn.
        {kDefaultFilterText, Level::Info, "quorvane", true},
        {kDefaultFilterText, Level::Info, "quorvane::engine", true},
        {kDefaultFilterText, Level::Info, "quorvane_playback", true},
        {kDefaultFilterText, Level::Debug, "quorvane::engine", false},
        {kDefaultFilterText, Level::Warn, "fftw", true},
        {kDefaultFilterText, Level::Info, "fftw", false},
        // A bare level sets every target.
        {"debug", Level::Debug, "anything::at_all", true},
        {"debug", Level::Trace, "anything", false},
        // Without a star a pattern matches itself and its "::" children only.
        {"quorvane=trace,quorvane_engine*=warn", Level::Trace, "quorvane::logging", true},
        {"quorvane=trace,quorvane_engine*=warn", Level::Trace, "quorvane", true},
        {"quorvane=trace,quorvane_engine*=warn", Level::Warn, "quorvane_engine::io", true},
        {"quorvane=trace,quorvane_engine*=warn", Level::Info, "quorvane_engine::io", false},
        {"quorvane=trace,quorvane_engine*=warn", Level::Error, "quorvane_dsp", true},
        {"quorvane=trace,quorvane_engine*=warn", Level::Warn, "quorvane_dsp", false},
        {"quorvane=trace", Level::Warn, "quorvane:", false},
        {"quorvane=trace", Level::Warn, "quorvanex", false},
        {"quorvane=trace", Level::Warn, "quorvane::", true},
        // The longer pattern wins whatever the order.
        {"quorvane::engine=off,quorvane*=trace", Level::Error, "quorvane::engine::io", false},
        {"quorvane*=trace,quorvane::engine=off", Level::Error, "quorvane::engine", false},
        {"quorvane::engine=off,quorvane*=trace", Level::Trace, "quorvane::dsp", true},
        // Equal lengths: the later directive decides.
        {"abc*=error,abcd=trace", Level::Trace, "abcd", true},
        {"abcd=trace,abc*=error", Level::Trace, "abcd", false},
        // A bare name is that target at trace; the later bare level wins.
        {"info,mylib,error", Level::Trace, "mylib", true},
        {"info,mylib,error", Level::Warn, "other", false},
        // Letter case of level names and white space around pieces do not matter.
        {"  WaRn , quorvane = DEBUG ", Level::Debug, "quorvane::x", true},
        {"  WaRn , quorvane = DEBUG ", Level::Info, "zz", false},
    };
    for (const Case& c : cases) {
        const Filter f = Filter::parse(c.filter);
        EXPECT_EQ(f.enabled(c.level, c.target), c.enabled)
            << "filter \"" << c.filter << "\" level " << level_name(c.level) << " target " << c.target;
    }
}

TEST(Filter, IgnoresInvalidPiecesAndKeepsErrorDefault) {
    const Filter f = Filter::parse(",, ,=debug,quorvane=loud,");
    EXPECT_EQ(f.default_level, LevelFilter::Error);
    EXPECT_TRUE(f.directives.empty());
    EXPECT_EQ(f.ceiling(), LevelFilter::Error);
    EXPECT_TRUE(f.enabled(Level::Error, "quorvane"));
    EXPECT_FALSE(f.enabled(Level::Warn, "quorvane"));
}

TEST(Filter, SplitsAtFirstEquals) {
    const Filter f = Filter::parse("a=b=info");
    EXPECT_TRUE(f.directives.empty());  // "b=info" is not a level name
    const Filter g = Filter::parse("a = info");
    ASSERT_EQ(g.directives.size(), 1u);
    EXPECT_EQ(g.directives[0].first, "a");
    EXPECT_EQ(g.directives[0].second, LevelFilter::Info);
}

TEST(Filter, CeilingIsMostVerboseLevel) {
    EXPECT_EQ(Filter::parse(kDefaultFilterText).ceiling(), LevelFilter::Info);
    EXPECT_EQ(Filter::parse("off,x=debug").ceiling(), LevelFilter::Debug);
    EXPECT_EQ(Filter::parse("trace,x=off").ceiling(), LevelFilter::Trace);
    EXPECT_EQ(Filter::parse("off").ceiling(), LevelFilter::Off);
}

TEST(Filter, VariableFallsBackToDefaultText) {
    const std::optional<std::string_view> unusable[] = {std::nullopt, "", "  \t ", std::string_view("\xff\xfe")};
    for (const auto& value : unusable) {
        const Filter f = Filter::from_variable(value);
        EXPECT_EQ(f.default_level, LevelFilter::Warn);
        ASSERT_EQ(f.directives.size(), 1u);
        EXPECT_EQ(f.directives[0].first, "quorvane*");
        EXPECT_EQ(f.directives[0].second, LevelFilter::Info);
    }
    // Usable text is taken as it stands, even when every piece is invalid.
    const Filter f = Filter::from_variable("nonsense=level");
    EXPECT_EQ(f.default_level, LevelFilter::Error);
    EXPECT_TRUE(f.directives.empty());
}

TEST(Utf8, ValidatesStrictly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"\xe2\x80\xa6", true},
        {"\xf0\x9f\x8e\xb5", true},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // lone continuation
        {"a\xe2\x80", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(base::is_valid_utf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace quorvane::log
