// Random scripts of built commands run on the sharing engine and on one that
// deep-copies every snapshot: the sessions agree after every step, undo and
// redo, and snapshots held along the way never change.
#include <random>

#include <gtest/gtest.h>

#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// Draws random commands from a seeded generator, with ids taken from a built session, and hands
// them out one at a time as command id, parameters and merge key. The first test gives such a
// script to the engine comparison for each seed, so a failing seed can be replayed on its own. The
// second checks the deep copy that the comparison rests on: equal to its source, but sharing no
// storage that a write could reach. The third does without the class and draws its steps in a
// lambda, because it has to remember which track is being dragged between steps.
class Script {
public:
    Script(std::uint32_t seed, const Built& b) : rng_(seed), b_(b) {}

    // One command with parameters, sometimes as a step of a gesture (merge key not empty).
    std::tuple<std::string, json::Value, std::string> next() {
        // About one draw in twenty gives 9999 in place of an id from the built list. The explicit
        // type matters, as both returns of the lambda must deduce the same one.
        const auto clip = [&] {
            if (pick(20) == 0) return std::uint64_t{9999};
            return b_.clips[pick(b_.clips.size())].value;
        };
        // One to three ids, each drawn independently, so the same clip can appear twice in a list.
        const auto clips = [&] {
            json::Value list = json::Value::array();
            const auto n = 1 + pick(3);
            for (std::size_t i = 0; i < n; ++i) list.push_back(clip());
            return list;
        };
        const auto track = [&] { return b_.tracks[pick(b_.tracks.size())].value; };
        json::Value p = json::Value::object();
        // The draw is 0 to 23. Two values lead to undo and only 23 falls through to redo, so undo
        // comes up twice as often. Adding or reordering a draw changes every later command of a
        // seed.
        switch (pick(24)) {
            // Gives -1 to 6. The cast comes before the subtraction because pick is unsigned and 0
            // - 1 would wrap to a huge number.
            case 0: p["clips"] = clips(); p["rating"] = static_cast<int>(pick(8)) - 1; return {"clip.rating", p, ""};
            // Gains set outright share the merge key "gain", whichever clips they name, while the
            // relative change in the next case has an empty key and stands as its own step.
            case 1: p["clips"] = clips(); p["db"] = static_cast<double>(pick(60)) - 40.5; return {"clip.gain", p, "gain"};
            case 2: p["clips"] = clips(); p["delta_db"] = 1.5; return {"clip.gain", p, ""};
            case 3: p["clips"] = clips(); return {"clip.edit_lock", p, ""};
            case 4: p["clips"] = clips(); p["value"] = pick(2) == 0; return {"clip.time_lock", p, ""};
            case 5: p["clips"] = clips(); return {pick(2) ? "clip.bring_to_front" : "clip.send_to_back", p, ""};
            case 6: p["clips"] = clips(); return {"clip.group", p, ""};
            case 7: p["clips"] = clips(); return {pick(2) ? "clip.ungroup" : "clip.ungroup_all", p, ""};
            case 8: p["clip"] = clip(); p["name"] = "name " + std::to_string(pick(5)); return {"clip.rename", p, ""};
            case 9: p["clips"] = clips(); return {"clip.gain_bypass", p, ""};
            case 10: p["clip"] = clip(); p["at"] = static_cast<std::int64_t>(pick(12000)); return {"clip.identify_sync_point", p, ""};
            // The first component reaches 299, beyond what a byte holds; the second stays within
            // 255.
            case 11: p["clips"] = clips(); p["color"] = json::Value::array({pick(300), pick(256), 7}); return {"clip.color", p, ""};
            case 12:
                p["tracks"] = json::Value::array({track()});
                // The start runs from -100 to 8899. The end is drawn apart from it and only half
                // the time, so ranges may be negative, reversed or open.
                p["start"] = static_cast<std::int64_t>(pick(9000)) - 100;
                if (pick(2)) p["end"] = static_cast<std::int64_t>(pick(9000));
                if (pick(3) == 0) p["clips"] = clips();
                return {"edit.select", p, ""};
            case 13: return {pick(2) ? "edit.select_all" : "edit.select_none", p, ""};
            case 14: return {pick(2) ? "edit.move_selection_left" : "edit.move_selection_right", p, ""};
            case 15: return {pick(2) ? "edit.halve_selection" : "edit.double_selection", p, ""};
            case 16: return {pick(2) ? "edit.extend_selection_up" : "edit.extend_selection_down", p, ""};
            case 17: return {pick(2) ? "edit.remove_selection_top" : "edit.remove_selection_bottom", p, ""};
            case 18: p["mode"] = pick(2) ? "grid" : "shuffle"; return {"edit.mode", p, ""};
            case 19: p["tool"] = pick(2) ? "pencil" : "bogus"; return {"edit.tool", p, ""};
            case 20: p["at"] = static_cast<std::int64_t>(pick(9000)); return {"transport.locate", p, ""};
            case 21: case 22: return {"edit.undo", p, ""};
            default: return {"edit.redo", p, ""};
        }
    }

private:
    // Uniform over 0 to n - 1. n must be at least 1: with 0 the upper bound wraps, so the lists
    // that are indexed through this must not be empty. The distribution's method is left to the
    // standard library, so a seed may give another script on another platform.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    std::mt19937 rng_;
    // Held by reference, so the built session must outlive the script.
    const Built& b_;
};

TEST(Differential, SharingAndDeepCopyingEnginesAgree) {
    const Built b = build(4, 5);
    // A fatal assertion leaves only the function it stands in, so the loop asks for one itself and
    // does not go on to further seeds.
    for (std::uint32_t seed = 1; seed <= 20 && !::testing::Test::HasFatalFailure(); ++seed) {
        Script script(seed, b);
        expect_engines_agree(b.session, seed, 300, 25, [&] { return script.next(); });
    }
}

TEST(Differential, DeepCopySharesNothingWritable) {
    Built b = build(2, 2);
    model::Session copy = deep_copy(b.session);
    // Fatal, since the loops below index the original by the sizes of the copy.
    ASSERT_TRUE(copy == b.session);
    for (std::size_t t = 0; t < copy.tracks.size(); ++t) {
        EXPECT_FALSE(copy.tracks[t].shares_with(b.session.tracks[t]));
        for (std::size_t p = 0; p < copy.tracks[t]->playlists.size(); ++p)
            EXPECT_FALSE(copy.tracks[t]->playlists[p].shares_with(b.session.tracks[t]->playlists[p]));
    }
    EXPECT_FALSE(copy.sources.shares_with(b.session.sources));
    EXPECT_FALSE(copy.edit.flags.shares_with(b.session.edit.flags));
    // Writes through the copy and reads the original, which must still carry the name it was built
    // with.
    find_clip_mut(copy, b.clips[0])->name = "changed";
    EXPECT_EQ(find_clip(b.session, b.clips[0])->second->name, "clip " + std::to_string(b.clips[0].value));
}

// Fader and pan drags between track additions, deletions and moves on a
// session whose tracks span several chunks of the shared track list.
TEST(Differential, FaderDragsAndTrackMovesOnManyTracksAgree) {
    const Built b = build(70, 1);
    for (std::uint32_t seed = 1; seed <= 6 && !::testing::Test::HasFatalFailure(); ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        // Ids of the built tracks and of those the script adds later.
        const auto track = [&]() -> std::uint64_t {
            // One draw in four lies 0 to 39 above the next free id of the built session. That
            // names nothing until the script has added enough tracks. b is const, so the base
            // stays put.
            return pick(4) == 0 ? b.session.next_id + pick(40) : b.tracks[pick(b.tracks.size())].value;
        };
        // Kept across steps so that volume and pan moves keep hitting one track and repeat their
        // merge keys. It is not redrawn when that track is deleted, so a drag can go on naming a
        // track that is gone.
        std::uint64_t dragged = track();
        // The return type is spelled out because a lambda cannot deduce one from braced lists.
        expect_engines_agree(b.session, seed, 250, 20, [&]() -> ScriptStep {
            json::Value p = json::Value::object();
            switch (pick(12)) {
                case 0: case 1: case 2: case 3:
                    if (pick(8) == 0) dragged = track();
                    p["track"] = dragged;
                    p["db"] = static_cast<double>(pick(40)) - 30.0;
                    // The id is part of the key, so drags of two tracks never carry the same one.
                    return {"mix.volume", p, "volume:" + std::to_string(dragged)};
                case 4:
                    p["track"] = dragged;
                    // 0 to 20 becomes -1.0 to 1.0 in steps of a tenth.
                    p["pan"] = static_cast<double>(pick(21)) / 10.0 - 1.0;
                    return {"mix.pan", p, "pan:" + std::to_string(dragged)};
                case 5:
                    p["track"] = track();
                    // Targets run to 74 while the session starts with 70 tracks, so some lie past
                    // the end.
                    p["to"] = pick(75);
                    return {"track.move", p, ""};
                case 6: p["tracks"] = json::Value::array({track()}); return {"track.delete", p, ""};
                case 7: p["count"] = 1 + pick(3); return {"track.new", p, ""};
                case 8: p["tracks"] = json::Value::array({track()}); return {"track.duplicate", p, ""};
                case 9:
                    p["track"] = track();
                    p["name"] = "renamed " + std::to_string(pick(5));
                    return {"track.rename", p, ""};
                case 10: return {"edit.undo", p, ""};
                default: return {"edit.redo", p, ""};
            }
        });
    }
}

}  // namespace
}  // namespace quorvane::engine::test
