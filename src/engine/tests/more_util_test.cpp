// The settings store helpers and the clip-gain helpers.
#include <gtest/gtest.h>

#include "engine/cmd/more_util.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

namespace mu = cmd::more_util;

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
    // The steps share one engine, so each toggle starts from what the step before left: false
    // stays off, 1 flips to on, {} flips to off, [true] flips to on, and the last true sets what
    // is already set. That last step still adds one to the revision. Reordering the rows changes
    // the expected values.
    for (const auto& step : steps) {
        const auto revision = engine.revision();
        auto r = mu::toggle_flag(engine, J(step.params), "view.clip.name2");
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, json::Value::object({{"flag", "view.clip.name2"}, {"value", step.value}})) << step.params;
        EXPECT_EQ(engine.session().edit.flag("view.clip.name2"), step.value);
        EXPECT_EQ(engine.revision(), revision + 1);
    }
}

TEST(SettingsStore, ExclusiveAndGroupFlags) {
    Engine engine(model::Session::make_default());
    const std::string_view group[] = {"x.a", "x.b", "x.c"};
    // The whole group is switched on first, so the call below has to clear x.a and x.c and not
    // just set x.b.
    ASSERT_TRUE(mu::set_flags(engine, group, true));
    auto r = mu::exclusive_flag(engine, "x.b", group);
    EXPECT_EQ(*r, json::Value::object({{"flag", "x.b"}, {"value", true}}));
    EXPECT_FALSE(engine.session().edit.flag("x.a"));
    EXPECT_TRUE(engine.session().edit.flag("x.b"));
    EXPECT_FALSE(engine.session().edit.flag("x.c"));
    auto off = mu::set_flags(engine, group, false);
    EXPECT_EQ((*off)["flags"], json::Value::array({"x.a", "x.b", "x.c"}));
    EXPECT_EQ((*off)["value"], false);
    EXPECT_FALSE(engine.session().edit.flag("x.b"));
}

TEST(SettingsStore, ValuesAndTexts) {
    model::EditState edit;
    // A value given as text, a missing key and parameters that are not an object each make
    // store_value return false.
    EXPECT_FALSE(mu::store_value(edit, J(R"({"v": "3"})"), "v", "n.v", 0, 10));
    EXPECT_FALSE(mu::store_value(edit, J(R"({"w": 3})"), "v", "n.v", 0, 10));
    EXPECT_FALSE(mu::store_value(edit, J("[3]"), "v", "n.v", 0, 10));
    // A number out of range is not refused: 30 is stored as the upper bound 10, and the call
    // reports success.
    EXPECT_TRUE(mu::store_value(edit, J(R"({"v": 30})"), "v", "n.v", 0, 10));
    EXPECT_EQ(edit.value("n.v"), 10.0);
    edit.set_value("playlist.target.12", 1.0, 0, 100);
    edit.set_value("playlist.target.7", 0.0, 0, 100);
    // The prefix is cut from the keys, and 12 comes before 7, as it does when keys are compared as
    // text.
    EXPECT_EQ(mu::values_with_prefix(edit, "playlist.target.").dump(), R"({"12":1.0,"7":0.0})");
    EXPECT_EQ(mu::values_with_prefix(edit, "none."), json::Value::object());

    mu::set_text(edit, "k", "  abc  ");
    // A text lives in the flags as one entry, key=value, with the blanks around it trimmed.
    EXPECT_TRUE(edit.flags->contains("k=abc"));
    EXPECT_EQ(mu::text(edit, "k"), "abc");
    mu::set_text(edit, "k", std::string(250, 'q'));
    EXPECT_EQ(mu::text(edit, "k"), std::string(200, 'q'));
    // A text of blanks trims to nothing, which removes the entry, so reading it gives no value
    // instead of an empty string.
    mu::set_text(edit, "k", "   ");
    EXPECT_EQ(mu::text(edit, "k"), std::nullopt);
    // Two entries with the prefix (only a hand-edited file has them): the first wins, set_text removes both.
    edit.flags.mut().insert("t=b");
    // Inserted second yet read first: the order of the entries decides, not the order of
    // insertion.
    edit.flags.mut().insert("t=a");
    EXPECT_EQ(mu::text(edit, "t"), "a");
    mu::set_text(edit, "t", "c");
    EXPECT_EQ(mu::text(edit, "t"), "c");
    EXPECT_FALSE(edit.flags->contains("t=a") || edit.flags->contains("t=b"));
}

TEST(SettingsStore, TargetPlaylist) {
    model::Session s = model::Session::make_default();
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    // With this second playlist, 0 and 1 are the valid indices. A stored 1.9 is cut to 1, while
    // 2.0 and -1.0 name no playlist.
    s.tracks[0].mut().playlists.push_back(model::Cow<model::Playlist>(model::Playlist{"two", {}}));
    const auto key = fmt::format("playlist.target.{}", id.value);
    struct Case {
        double stored;
        std::optional<std::size_t> index;
    } cases[] = {{1.9, 1}, {0.0, 0}, {-0.0, 0}, {-1.0, std::nullopt}, {2.0, std::nullopt}};
    for (const auto& c : cases) {
        // Written straight into the map, past the range that set_value takes, so that -1.0 can be
        // stored too.
        s.edit.values.mut()[key] = c.stored;
        EXPECT_EQ(mu::target_playlist(s, id), c.index) << c.stored;
    }
    s.edit.values.mut()[key] = std::nan("");
    EXPECT_EQ(mu::target_playlist(s, id), std::nullopt);
    EXPECT_EQ(mu::target_playlist(s, model::TrackId{999}), std::nullopt);
}

TEST(ClipGain, EnvelopesFoldClampAndInterpolate) {
    model::Clip clip;
    clip.length = 100;
    clip.gain_db = 5.0f;
    // Both points are at -3 dB, so the envelope folds into gain_db, replacing the 5 dB there, and
    // no points are kept.
    mu::set_clip_env(clip, {{0, -3.0f}, {100, -3.0f}});
    EXPECT_TRUE(clip.gain_env.empty());
    EXPECT_EQ(clip.gain_db, -3.0f);
    // Positions -5 and 101 lie outside the clip and the NaN gain is dropped. Of the two points at
    // 0 the first given wins, so -200 is clamped to -144 and the 7 is lost; 50 is clamped to 36.
    // The points come out in order of position.
    mu::set_clip_env(clip, {{100, 50.0f}, {0, -200.0f}, {-5, 1.0f}, {101, 1.0f}, {50, std::nanf("")}, {0, 7.0f}});
    EXPECT_EQ(clip.gain_env, (std::vector<model::GainPoint>{{0, -144.0f}, {100, 36.0f}}));
    EXPECT_EQ(clip.gain_db, 0.0f);
    mu::set_clip_env(clip, {});
    EXPECT_EQ(clip.gain_db, 0.0f);
    EXPECT_TRUE(clip.gain_env.empty());

    clip.gain_env = {{0, -6.0f}, {100, 0.0f}};
    clip.gain_db = 0.0f;
    EXPECT_FLOAT_EQ(mu::clip_db(clip, 50), -3.0f);
    EXPECT_FLOAT_EQ(mu::clip_db(clip, -10), -6.0f);
    EXPECT_FLOAT_EQ(mu::clip_db(clip, 500), 0.0f);
    clip.gain_db = 2.0f;
    // A quarter of the way from -6 to 0 is -4.5, and the clip's own 2 dB is added on top.
    EXPECT_FLOAT_EQ(mu::clip_db(clip, 25), -2.5f);
}

TEST(ReplaceClip, RemovesTheOldClipThenPlacesTheNewOne) {
    Built b = build(1, 3);  // clips at 0, 2000, 4000, each 1000 long
    model::Clip edited = *b.session.find_clip(b.clips[1])->clip;
    edited.start = 2500;
    edited.length = 2000;  // reaches into the third clip
    mu::replace_clip(b.session, b.tracks[0], b.clips[1], edited);
    const auto& clips = b.session.tracks[0]->active()->clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[1].id, b.clips[1]);
    EXPECT_EQ(clips[1].start, 2500);
    // The new clip covers 2500 to 4500, so the third one, from 4000 to 5000, loses its first 500
    // samples.
    EXPECT_EQ(clips[2].start, 4500);
}

}  // namespace
}  // namespace quorvane::engine::test
