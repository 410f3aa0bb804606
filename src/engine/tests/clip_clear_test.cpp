// Clearing clips and audio files from the session through the Clip List
// command: what is removed, the "is used by" guard, the selection and undo.
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clip_rows_fixture.h"
#include "command_harness.h"

namespace quorvane::engine::test {
namespace {

// Source "kick" played by clips a and b (b on an inactive playlist), source
// "snare" played by c, source "pad" unused; a MIDI clip m.
struct ClipClear : ::testing::Test {
    // Tests build their Engine from `r.session`, so anything a test wants in the starting state,
    // such as a selection, has to be set here before the engine is made.
    Rows r;
    model::TrackId t;
    model::SourceId kick, snare, pad;
    model::ClipId a, b, c, m;

    void SetUp() override {
        t = r.track();
        kick = r.source("kick", {std::vector<float>(100, 0.5f)});
        snare = r.source("snare", {std::vector<float>(100, 0.25f)});
        pad = r.source("pad", {std::vector<float>(100, 0.125f)});
        // `a` and `c` share the track but lie far apart, so neither touches the other.
        a = r.clip(t, 0, 100, kick);
        c = r.clip(t, 1000, 100, snare);
        m = r.midi_clip(r.track(model::TrackKind::Midi), 0, 100);
        // A second playlist, inactive, holding b.
        for (auto& h : r.session.tracks.mut_range()) {
            // The MIDI track made just above is in this range too; only the audio track gets the
            // second playlist.
            if (h->id != t) continue;
            model::Playlist other;
            other.name = "take 2";
            model::Clip clip;
            // Drawn from the session's own allocator, as `b` must not share an id with the clips
            // made above.
            clip.id = model::ClipId{r.session.alloc_id()};
            clip.length = 100;
            clip.content = model::AudioContent{kick, 0};
            b = clip.id;
            other.clips.push_back(clip);
            // Appended after the existing playlist without switching to it, which is what keeps
            // `b` on an inactive one.
            h.mut().playlists.emplace_back(std::move(other));
        }
    }
    // Returns the ids in the session's order, so the tests compare which files remain and also
    // their sequence.
    std::vector<model::SourceId> sources(const Engine& e) const {
        std::vector<model::SourceId> out;
        for (const auto& s : e.session().sources.get()) out.push_back(s.id);
        return out;
    }
};

TEST_F(ClipClear, FilesInUseNeedWithClips) {
    Engine engine(r.session);
    // `kick` counts 2 clips because `b` is included, although its playlist is inactive.
    expect_refusal_changes_nothing(
        engine, {"clip.clear", fmt::format(R"({{"sources": [{}]}})", kick.value),
                 "bad parameters for `clip.clear`: `kick` is used by 2 clips on the timeline; pass `with_clips: true` to "
                 "remove them too"});
    // Clips named in the request no longer count as users: with `a` listed, only `b` still holds
    // `kick`, hence 1 clip. `snare` is in use by `c` as well and comes first in the request, yet
    // the refusal names `kick`, the earlier of the two in the session.
    expect_refusal_changes_nothing(
        engine, {"clip.clear", fmt::format(R"({{"sources": [{}, {}], "clips": [{}]}})", snare.value, kick.value, a.value),
                 "bad parameters for `clip.clear`: `kick` is used by 1 clip on the timeline; pass `with_clips: true` to "
                 "remove them too"});

    // A deep copy, so that the clear cannot alter what the undo is compared with.
    const auto undo_before = deep_copy(engine.session());
    auto answer = run_ok(engine, "clip.clear", fmt::format(R"({{"sources": [{}], "with_clips": true}})", kick.value));
    EXPECT_EQ(answer, J(R"({"clips": 2, "sources": 1})"));
    EXPECT_FALSE(find_clip(engine.session(), a));
    for (const auto* x : engine.session().all_clips()) EXPECT_NE(x->id, b) << "inactive playlists too";
    EXPECT_EQ(sources(engine), (std::vector<model::SourceId>{snare, pad}));
    // The decoded audio must leave the pool along with the file's entry in the session.
    EXPECT_EQ(engine.session().pool.find(kick), nullptr);
    ASSERT_TRUE(engine.undo());
    EXPECT_TRUE(engine.session() == undo_before);
    EXPECT_NE(engine.session().pool.find(kick), nullptr) << "the decoded audio comes back";
}

TEST_F(ClipClear, ClipsWithTheirOnlyFileNeedNoSwitch) {
    Engine engine(r.session);
    // `a` is listed twice but counted once, so the answer is 2 clips. `a` and `b` are all the
    // users of `kick`, so the guard has nothing left to object to and `with_clips` can be left
    // out.
    auto answer = run_ok(engine, "clip.clear",
                         fmt::format(R"({{"clips": [{}, {}, {}], "sources": [{}]}})", a.value, b.value, a.value, kick.value));
    EXPECT_EQ(answer, J(R"({"clips": 2, "sources": 1})"));
    EXPECT_TRUE(find_clip(engine.session(), c));
    EXPECT_TRUE(find_clip(engine.session(), m));
}

TEST_F(ClipClear, ExplicitTargetsOrTheListSelection) {
    // Set before the engine is built, since the engine starts from this session.
    r.session.edit.selected_clips = {c, m};
    r.session.edit.selected_sources = {pad};
    Engine engine(r.session);
    // Explicit clips: the selected file stays, and stays selected.
    EXPECT_EQ(run_ok(engine, "clip.clear", fmt::format(R"({{"clips": [{}]}})", m.value)), J(R"({"clips": 1, "sources": 0})"));
    EXPECT_EQ(sources(engine).size(), 3u);
    EXPECT_EQ(engine.session().edit.selected_sources, std::vector<model::SourceId>{pad});
    // A cleared clip drops out of the selection; `c` was not a target and stays selected.
    EXPECT_EQ(engine.session().edit.selected_clips, std::vector<model::ClipId>{c});
    // No targets: the selection.
    EXPECT_EQ(run_ok(engine, "clip.clear", "{}"), J(R"({"clips": 1, "sources": 1})"));
    // Clearing `c` leaves `snare` in the list even though no clip plays it now: a file goes only
    // when it is itself a target.
    EXPECT_EQ(sources(engine), (std::vector<model::SourceId>{kick, snare}));
    EXPECT_TRUE(engine.session().edit.selected_clips.empty());
    EXPECT_TRUE(engine.session().edit.selected_sources.empty());
    // Nothing selected: unavailable; an explicit empty list gets to the handler.
    EXPECT_EQ(run_fail(engine, "clip.clear", "{}"), "`clip.clear` is not available: select clips or files in the Clip List");
    // The selection is still empty here, so the two requests differ only in the `clips` key, and
    // that alone changes which refusal comes back.
    EXPECT_EQ(run_fail(engine, "clip.clear", R"({"clips": []})"),
              "bad parameters for `clip.clear`: nothing to clear: pass `clips` or `sources`, or select them in the Clip List");
}

TEST_F(ClipClear, BadListsAndUnknownIds) {
    Engine engine(r.session);
    const std::string p = "bad parameters for `clip.clear`: ";
    // With two unknown clips the refusal names 90001, the lower id, though 90002 is listed first.
    // An unknown clip is also reported ahead of an unknown file, even when `sources` is written
    // first.
    const Refusal cases[] = {
        {"clip.clear", R"({"clips": 5})", p + "`clips` must be an array of ids"},
        {"clip.clear", R"({"clips": [-1]})", p + "`clips` must be an array of ids"},
        {"clip.clear", R"({"clips": [1.5]})", p + "`clips` must be an array of ids"},
        {"clip.clear", R"({"clips": [], "sources": "x"})", p + "`sources` must be an array of ids"},
        {"clip.clear", R"({"clips": [90002, 90001]})", p + "no clip with id 90001"},
        {"clip.clear", R"({"sources": [80000], "clips": [90001]})", p + "no clip with id 90001"},
        {"clip.clear", R"({"sources": [80000]})", p + "no audio file with id 80000"},
    };
    // One engine serves all cases, which works because each refusal must leave the session as it
    // was.
    for (const auto& c : cases) expect_refusal_changes_nothing(engine, c);
}

}  // namespace
}  // namespace quorvane::engine::test
