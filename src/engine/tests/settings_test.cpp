// The session settings store helpers.
#include <gtest/gtest.h>

#include <string>

#include "engine/cmd/more_util.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

namespace store = cmd::more_util;

// The steps share one engine, so the expected values build on each other. From off, `false` keeps
// it off, the number 1 is no boolean and flips it on, the empty object flips it off, the array
// flips it on, and `true` keeps it on.
TEST(SettingsStore, ToggleFlagTakesOnlyBooleansAndAlwaysMovesTheRevision) {
    Engine engine(model::Session::make_default());
    struct Step {
        const char* params;
        bool value;
    } steps[] = {
        {R"({"value": false})", false},  // off stays off
        {R"({"value": 1})", true},       // a number toggles
        {"{}", false},
        {"[true]", true},
        {R"({"value": true})", true},
    };
    for (const auto& step : steps) {
        const auto revision = engine.revision();
        auto r = store::toggle_flag(engine, J(step.params), "view.clip.name2");
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, json::Value::object({{"flag", "view.clip.name2"}, {"value", step.value}})) << step.params;
        EXPECT_EQ(engine.session().edit.flag("view.clip.name2"), step.value);
        // The first and last steps leave the value as it was, and the revision still goes up by
        // one.
        EXPECT_EQ(engine.revision(), revision + 1);
    }
}

TEST(SettingsStore, ExclusiveAndGroupFlags) {
    Engine engine(model::Session::make_default());
    const std::string_view group[] = {"x.a", "x.b", "x.c"};
    // All three start on, so x.a and x.c read false below only if exclusive_flag cleared them.
    ASSERT_TRUE(store::set_flags(engine, group, true));
    auto r = store::exclusive_flag(engine, "x.b", group);
    EXPECT_EQ(*r, json::Value::object({{"flag", "x.b"}, {"value", true}}));
    EXPECT_FALSE(engine.session().edit.flag("x.a"));
    EXPECT_TRUE(engine.session().edit.flag("x.b"));
    EXPECT_FALSE(engine.session().edit.flag("x.c"));
    auto off = store::set_flags(engine, group, false);
    EXPECT_EQ((*off)["flags"], json::Value::array({"x.a", "x.b", "x.c"}));
    EXPECT_EQ((*off)["value"], false);
    EXPECT_FALSE(engine.session().edit.flag("x.b"));
}

TEST(SettingsStore, ValuesAndTexts) {
    model::EditState edit;
    // A string, a missing key and a parameter that is no object are refused with false; 30 is
    // accepted and clamped to the upper bound 10.
    EXPECT_FALSE(store::store_value(edit, J(R"({"v": "3"})"), "v", "n.v", 0, 10));
    EXPECT_FALSE(store::store_value(edit, J(R"({"w": 3})"), "v", "n.v", 0, 10));
    EXPECT_FALSE(store::store_value(edit, J("[3]"), "v", "n.v", 0, 10));
    EXPECT_TRUE(store::store_value(edit, J(R"({"v": 30})"), "v", "n.v", 0, 10));
    EXPECT_EQ(edit.value("n.v"), 10.0);
    edit.set_value("playlist.target.12", 1.0, 0, 100);
    edit.set_value("playlist.target.7", 0.0, 0, 100);
    // The prefix is cut from the keys, which come in text order, so 12 stands before 7, and a
    // stored 0.0 is still listed.
    EXPECT_EQ(store::values_with_prefix(edit, "playlist.target.").dump(), R"({"12":1.0,"7":0.0})");
    EXPECT_EQ(store::values_with_prefix(edit, "none."), json::Value::object());

    store::set_text(edit, "k", "  abc  ");
    // A text lives in the flag set as one `key=text` entry, trimmed and cut to 200 characters; a
    // blank text removes the entry.
    EXPECT_TRUE(edit.flags->contains("k=abc"));
    EXPECT_EQ(store::text(edit, "k"), "abc");
    store::set_text(edit, "k", std::string(250, 'q'));
    EXPECT_EQ(store::text(edit, "k"), std::string(200, 'q'));
    store::set_text(edit, "k", "   ");
    EXPECT_EQ(store::text(edit, "k"), std::nullopt);
    // Two entries with the prefix (only a hand-edited file has them): the first wins, set_text removes both.
    edit.flags.mut().insert("t=b");
    // "t=b" goes in first, yet "a" is read: insertion order does not decide.
    edit.flags.mut().insert("t=a");
    EXPECT_EQ(store::text(edit, "t"), "a");
    store::set_text(edit, "t", "c");
    EXPECT_EQ(store::text(edit, "t"), "c");
    EXPECT_FALSE(edit.flags->contains("t=a") || edit.flags->contains("t=b"));
}

}  // namespace
}  // namespace quorvane::engine::test
