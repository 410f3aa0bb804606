// Shared parameter readers and availability checks.
#include <gtest/gtest.h>

#include "engine/cmd/checks.h"
#include "engine/cmd/params.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using namespace cmd;

// Each test gets a session of three tracks, and the engine is built from it. The members
// initialise in this order, so `b` must stay first: both the engine and the ids read from it. No
// track is selected to begin with, which the tests for a missing default rely on.
struct ReadersTest : ::testing::Test {
    Built b = build(3, 0);
    Engine engine{b.session};
    std::uint64_t t1 = b.tracks[0].value, t2 = b.tracks[1].value, t3 = b.tracks[2].value;

    // Writes the edit state straight into the session and replaces all three parts at once.
    // Leaving out `clips` therefore clears an earlier clip selection, and the clip test depends on
    // that.
    void select(std::vector<model::TrackId> tracks, time::Range sel, std::vector<model::ClipId> clips = {}) {
        auto& edit = edit_mut(engine.session_mut());
        edit.selected_tracks = std::move(tracks);
        edit.selection = sel;
        edit.selected_clips = std::move(clips);
    }
    // Gives the message of a failed read. A read that succeeded yields a marker text, so the
    // comparison fails readably instead of asking a success for its error.
    template <class T>
    std::string error_of(const Read<T>& r) {
        return r ? std::string("<no error>") : r.error().message();
    }
};

TEST_F(ReadersTest, OneTrackByIdOrName) {
    // The outer `*` opens the read and leaves an optional: a missing key, or parameters that are
    // no object, is a success without a track and not an error.
    EXPECT_EQ(*track_param(engine, "x.y", J("{}"), "track"), std::nullopt);
    EXPECT_EQ(*track_param(engine, "x.y", J("[1]"), "track"), std::nullopt);
    EXPECT_EQ(*track_param(engine, "x.y", J(fmt::format(R"({{"track": {}}})", t2).c_str()), "track"), b.tracks[1]);
    EXPECT_EQ(*track_param(engine, "x.y", J(R"({"track": "Audio 3"})"), "track"), b.tracks[2]);
    // Names are matched without regard to case.
    EXPECT_EQ(*track_param(engine, "x.y", J(R"({"track": "aUDIO 1"})"), "track"), b.tracks[0]);
    EXPECT_EQ(error_of(track_param(engine, "x.y", J(R"({"track": 999})"), "track")),
              "bad parameters for `x.y`: no track with id 999");
    EXPECT_EQ(error_of(track_param(engine, "x.y", J(R"({"track": "Nope"})"), "track")),
              "bad parameters for `x.y`: no track named `Nope`");
    // A key that is present with an unusable value is an error, even `null`; only a missing key
    // means "not given". The message quotes the key that was asked for, here `dest`.
    for (const char* v : {"-1", "1.5", "null", "true", "[1]", "{}"}) {
        EXPECT_EQ(error_of(track_param(engine, "x.y", J(fmt::format(R"({{"dest": {}}})", v).c_str()), "dest")),
                  "bad parameters for `x.y`: `dest` must be a track id or name")
            << v;
    }
}

TEST_F(ReadersTest, TrackListsAndTheSelectedDefault) {
    // Ids and names may be mixed, and the result keeps the order given.
    auto r = tracks_param(engine, "x.y", J(fmt::format(R"({{"tracks": [{}, "Audio 3", {}]}})", t1, t1).c_str()));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<model::TrackId>{b.tracks[0], b.tracks[2], b.tracks[0]})) << "duplicates are kept";

    EXPECT_TRUE(tracks_param(engine, "x.y", J(R"({"tracks": []})"))->empty());
    // tracks_param accepts an empty result; tracks_required is the variant that turns it into a
    // refusal.
    EXPECT_EQ(error_of(tracks_required(engine, "x.y", J(R"({"tracks": []})"))),
              "bad parameters for `x.y`: no tracks: pass `track`/`tracks` or select tracks");
    EXPECT_EQ(error_of(tracks_required(engine, "x.y", J("{}"))),
              "bad parameters for `x.y`: no tracks: pass `track`/`tracks` or select tracks");

    // One bad element fails the whole list. The message shows it as JSON text, so a string keeps
    // its quotes, and a wrong type reads the same as an unknown id.
    for (const auto& [element, shown] : std::vector<std::pair<const char*, const char*>>{
             {R"("Nope")", R"("Nope")"}, {"999", "999"}, {"-3", "-3"}, {"1.5", "1.5"}, {"null", "null"}, {"[2]", "[2]"}}) {
        EXPECT_EQ(error_of(tracks_param(engine, "x.y", J(fmt::format(R"({{"tracks": [{}]}})", element).c_str()))),
                  fmt::format("bad parameters for `x.y`: unknown track {}", shown));
    }

    // "tracks" that is no array is ignored; "track" is read instead.
    auto one = tracks_param(engine, "x.y", J(fmt::format(R"({{"tracks": 5, "track": {}}})", t3).c_str()));
    EXPECT_EQ(*one, std::vector<model::TrackId>{b.tracks[2]});
    EXPECT_EQ(error_of(tracks_param(engine, "x.y", J(R"({"tracks": 5, "track": -1})"))),
              "bad parameters for `x.y`: `track` must be a track id or name");

    // The selection is stored as 3, 4242, 1. The id without a track is dropped and the rest comes
    // out as 1, 3.
    select({b.tracks[2], model::TrackId{4242}, b.tracks[0]}, {0, 0});
    EXPECT_EQ(*tracks_param(engine, "x.y", J("{}")), (std::vector<model::TrackId>{b.tracks[0], b.tracks[2]}))
        << "selected tracks come in session order";
    (void)t2;
}

TEST_F(ReadersTest, ClipIdsFromParametersOrSelection) {
    auto& s = engine.session_mut();
    const auto a = add_clip(s, b.tracks[0], 0, 1000);     // 0..1000
    const auto c = add_clip(s, b.tracks[0], 999, 2);      // 999..1001
    const auto d = add_clip(s, b.tracks[1], 1000, 500);   // other track
    (void)d;
    // Elements that are not non-negative integers are skipped without an error. 2.0 is skipped
    // too, since it is written as a floating-point number.
    EXPECT_EQ(clip_ids_param(engine, J(R"({"clips": [4, "x", -2, 9, 2.0]})")),
              (std::vector<model::ClipId>{model::ClipId{4}, model::ClipId{9}}));
    // The insertion point lies inside clip `c`, but a selected clip takes precedence, so the
    // default below is 77 alone.
    select({b.tracks[0]}, {1000, 1000}, {model::ClipId{77}});
    EXPECT_TRUE(clip_ids_param(engine, J(R"({"clips": ["x"]})")).empty()) << "no default behind an explicit list";
    EXPECT_EQ(clip_ids_param(engine, J(R"({"clip": 12})")), std::vector<model::ClipId>{model::ClipId{12}});
    // A negative `clip` counts as not given and falls through to the selection.
    EXPECT_EQ(clip_ids_param(engine, J(R"({"clip": -12})")), std::vector<model::ClipId>{model::ClipId{77}});
    EXPECT_EQ(clip_ids_param(engine, J("{}")), std::vector<model::ClipId>{model::ClipId{77}});

    // With no clip selected, the clips under the edit selection are used. Ends are exclusive: `a`
    // stops at 1000 and is left out, while `c` covers 999 to 1001.
    select({b.tracks[0]}, {1000, 1000});
    EXPECT_EQ(clip_ids_param(engine, J("{}")), std::vector<model::ClipId>{c}) << "the insertion point at 1000";
    // `c` starts at 999, one sample before the range ends, so it is included.
    select({b.tracks[0]}, {500, 1000});
    EXPECT_EQ(clip_ids_param(engine, J("{}")), (std::vector<model::ClipId>{a, c}));
    // The range covers every clip, but without a selected track there is nowhere to look.
    select({}, {0, 5000});
    EXPECT_TRUE(clip_ids_param(engine, J("{}")).empty());
}

TEST_F(ReadersTest, Positions) {
    struct Case {
        const char* value;
        std::int64_t expected;
    };
    // Halves round away from zero, so -0.5 gives -1. Numbers too large are clamped to the limit on
    // their side, including one that does not fit a signed 64-bit integer. 1.5 seconds at 48000
    // gives 72000.
    const Case cases[] = {
        {"48000.5", 48001},
        {"-0.5", -1},
        {"-7", -7},
        {R"({"seconds": 1.5})", 72000},
        {"1e30", kPositionLimit},
        {"-1e30", -kPositionLimit},
        {"18446744073709551615", kPositionLimit},
        {R"("samples:48000")", 48000},
        {R"("SAMPLES: 480")", 480},
    };
    for (const auto& c : cases) {
        auto r = position_param(engine, "x.y", J(fmt::format(R"({{"at": {}}})", c.value).c_str()), "at");
        ASSERT_TRUE(r) << c.value << ": " << r.error().message();
        // The fallback -999 is not among the expected values, so a position wrongly taken as
        // missing shows up here.
        EXPECT_EQ(r->value_or(-999), c.expected) << c.value;
    }
    EXPECT_EQ(*position_param(engine, "x.y", J("{}"), "at"), std::nullopt);

    // Plain texts try the main counter first.
    edit_mut(engine.session_mut()).main_counter = time::TimeFormat::Samples;
    EXPECT_EQ(position_param(engine, "x.y", J(R"({"at": " 4800 "})"), "at")->value_or(-1), 4800);
    edit_mut(engine.session_mut()).main_counter = time::TimeFormat::BarsBeats;
    // Bar 2 beat 1 lies four beats in: 4 × 0.5 s × 48000 = 96000.
    EXPECT_EQ(position_param(engine, "x.y", J(R"({"at": "2|1|000"})"), "at")->value_or(-1), 96000)
        << "one 4/4 bar at 120 bpm";

    // A text of the right type that no format accepts gets its own message, which repeats the
    // text.
    for (const char* text : {"nonsense", "samples:abc"})
        EXPECT_EQ(error_of(position_param(engine, "x.y", J(fmt::format(R"({{"at": "{}"}})", text).c_str()), "at")),
                  fmt::format("bad parameters for `x.y`: cannot parse position `{}`", text));
    // An object counts only with a numeric `seconds`; a number inside a string is refused.
    for (const char* v : {"true", "null", "[1]", R"({"seconds": "1"})", "{}"})
        EXPECT_EQ(error_of(position_param(engine, "x.y", J(fmt::format(R"({{"at": {}}})", v).c_str()), "at")),
                  "bad parameters for `x.y`: `at` must be samples, {seconds}, or a time string")
            << v;

    // {"seconds": x} uses the session's rate.
    Engine slow(model::Session::make("s", 44100));
    // 1.5 × 44100 = 66150, where the fixture's session gave 72000.
    EXPECT_EQ(position_param(slow, "x.y", J(R"({"at": {"seconds": 1.5}})"), "at")->value_or(-1), 66150);
}

TEST_F(ReadersTest, Ranges) {
    select({b.tracks[0]}, {10, 20});
    auto range = [&](const char* p) { return range_param(engine, "x.y", J(p)); };
    // The two ends are sorted, so a range never runs backwards. A negative length works the same
    // way: 100 - 50 = 50 becomes the start.
    EXPECT_EQ(*range(R"({"start": 500, "end": 100})"), (time::Range{100, 500}));
    EXPECT_EQ(*range(R"({"start": 100, "length": -50})"), (time::Range{50, 100}));
    // `end` wins over `length` when both are given.
    EXPECT_EQ(*range(R"({"start": 100, "end": 300, "length": 1})"), (time::Range{100, 300}));
    // A start alone makes an empty range, which is an insertion point.
    EXPECT_EQ(*range(R"({"start": 7})"), (time::Range{7, 7}));
    EXPECT_EQ(*range(R"({"end": 100})"), (time::Range{10, 20})) << "no start: the edit selection";
    EXPECT_EQ(*range(R"({"length": 100})"), (time::Range{10, 20}));
    EXPECT_EQ(error_of(range(R"({"start": 1, "end": true})")),
              "bad parameters for `x.y`: `end` must be samples, {seconds}, or a time string");
    // The end from a start and a length saturates and is not clamped again.
    EXPECT_EQ(range(R"({"start": 1099511627776, "length": 1099511627776})")->end, 2 * kPositionLimit);
}

TEST(Numbers, IntegersAndSwitches) {
    // Fractions round with halves away from zero, as positions do.
    EXPECT_EQ(i64_or(J(R"({"count": 2.5})"), "count", 7), 3);
    EXPECT_EQ(i64_or(J(R"({"count": -2.5})"), "count", 7), -3);
    EXPECT_EQ(i64_or(J(R"({"count": "2"})"), "count", 7), 7);
    EXPECT_EQ(i64_or(J(R"({"count": null})"), "count", 7), 7);
    // Numbers beyond the 64-bit range saturate; the fallback is only for values that are no
    // number.
    EXPECT_EQ(i64_or(J(R"({"count": 18446744073709551615})"), "count", 7), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(i64_or(J(R"({"count": 1e300})"), "count", 7), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(i64_or(J("[]"), "count", 7), 7);
    // Only a JSON boolean counts. Trying both fallbacks shows that these values are ignored and
    // not read as true or false.
    for (const char* v : {"0", "1", R"("true")", "null"}) {
        EXPECT_TRUE(bool_or(J(fmt::format(R"({{"on": {}}})", v).c_str()), "on", true)) << v;
        EXPECT_FALSE(bool_or(J(fmt::format(R"({{"on": {}}})", v).c_str()), "on", false)) << v;
    }
    EXPECT_FALSE(bool_or(J(R"({"on": false})"), "on", true));
}

TEST_F(ReadersTest, AvailabilityChecks) {
    Engine empty(model::Session::make_default());
    // A check returns the reason for refusing, or nothing when the command is available. That is
    // why EXPECT_FALSE means "available" throughout this test.
    EXPECT_EQ(has_tracks(empty).value_or(""), "the session has no tracks");
    EXPECT_FALSE(has_tracks(engine));
    EXPECT_EQ(has_selection(engine).value_or(""), "nothing is selected");
    EXPECT_EQ(has_range(engine).value_or(""), "make an edit selection first");
    EXPECT_EQ(has_clipboard(engine).value_or(""), "the clipboard is empty");
    EXPECT_EQ(can_undo(engine).value_or(""), "nothing to undo");
    EXPECT_EQ(can_redo(engine).value_or(""), "nothing to redo");
    EXPECT_FALSE(always(engine));

    // A selected track is enough for has_selection, while has_range also wants a length; one
    // sample will do.
    select({b.tracks[0]}, {1000, 1000});
    EXPECT_FALSE(has_selection(engine));
    EXPECT_EQ(has_range(engine).value_or(""), "make an edit selection first") << "an insertion point is no range";
    select({b.tracks[0]}, {1000, 1001});
    EXPECT_FALSE(has_range(engine));
    select({}, {1000, 1000}, {model::ClipId{5}});
    EXPECT_FALSE(has_range(engine)) << "one selected clip is enough";
    EXPECT_FALSE(has_selection(engine));

    engine.clipboard.clips.emplace_back();
    EXPECT_FALSE(has_clipboard(engine)) << "one (even empty) clip list";
}

}  // namespace
}  // namespace quorvane::engine::test
