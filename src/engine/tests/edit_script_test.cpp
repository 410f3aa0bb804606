// Scripts of edits through the engine: one worked example read back through
// the inspection commands, and random scripts of the editing commands on a
// sharing and a deep-copying engine that must agree at every step while
// snapshots held along the way stay as they were.
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

namespace ops = quorvane::engine::edit;

// Separate and heal as plain rows of their own: {"track", "at"} / {"track", "start", "end"}.
cmd::CommandResult separate_row(Engine& engine, std::string_view, const json::Value& params) {
    auto track = cmd::track_param(engine, "test.separate", params, "track");
    // The first test catches a failed lookup and the second a parameter that was not given. Both
    // have to pass before the double dereference below, and both end in the same error.
    if (!track || !*track) return std::unexpected(cmd::bad("test.separate", "`track` required"));
    const auto at = cmd::i64_or(params, "at", 0);
    json::Value out = json::Value::object();
    // The operation writes straight into the engine's session, and the undo step comes from the
    // row's JournalUndo flag rather than from this function.
    out["separated"] = ops::separate_at(engine.session_mut(), **track, at);
    return out;
}

cmd::CommandResult heal_row(Engine& engine, std::string_view, const json::Value& params) {
    auto track = cmd::track_param(engine, "test.heal", params, "track");
    if (!track || !*track) return std::unexpected(cmd::bad("test.heal", "`track` required"));
    json::Value out = json::Value::object();
    // Left out, start and end both become 0, so a caller that wants joins healed has to give the
    // range.
    out["healed"] = ops::heal(engine.session_mut(), **track, cmd::i64_or(params, "start", 0),
                              cmd::i64_or(params, "end", 0));
    return out;
}

const cmd::CommandSpec& separate_spec() {
    // The row is built on the first call and lives until the program ends, so the returned
    // reference stays valid for the engine. Its title is what the session view later shows as the
    // name of the undo step.
    static const cmd::CommandSpec spec =
        cmd::row(nullptr, "test.separate", "Separate", {}, "{}", nullptr, cmd::Flags::JournalUndo, separate_row);
    return spec;
}

const cmd::CommandSpec& heal_spec() {
    static const cmd::CommandSpec spec =
        cmd::row(nullptr, "test.heal", "Heal", {}, "{}", nullptr, cmd::Flags::JournalUndo, heal_row);
    return spec;
}

// [start, length, fade in, fade out, offset] of each clip in a track view.
std::vector<std::vector<std::int64_t>> shape_of(const json::Value& track_view) {
    // Flattening the clips to plain numbers lets a whole track be compared in one check, and ids
    // are left out because they depend on how many were drawn before.
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& c : track_view["clips"])
        out.push_back({c["start"].get<std::int64_t>(), c["length"].get<std::int64_t>(),
                       c["fade_in"].get<std::int64_t>(), c["fade_out"].get<std::int64_t>(),
                       c["offset"].get<std::int64_t>()});
    return out;
}

TEST(EditScript, WorkedExampleThroughTheEngine) {
    Sheet sheet;
    const auto A = sheet.track();
    const auto B = sheet.track();
    sheet.audio(A, 0, 96000, 0);
    const auto b = sheet.audio(B, 0, 48000, 0);
    // A deep copy: a plain copy would share its parts with the first snapshot and
    // could not tell if an edit wrote through them.
    const model::Session initial = deep_copy(sheet.session);
    Engine engine(sheet.session);

    // The two test rows are handed over as specs, while other ids are looked up by the engine. A
    // refused command is reported with its id and parameters and gives an empty value, so the
    // comparison at the call fails too instead of reading a missing result.
    const auto run = [&](std::string_view id, const std::string& params) {
        const json::Value p = J(params.c_str());
        auto r = id == "test.separate" ? engine.execute_spec(separate_spec(), p)
                 : id == "test.heal"   ? engine.execute_spec(heal_spec(), p)
                                       : engine.execute(id, p);
        EXPECT_TRUE(r) << id << " " << params << ": " << (r ? "" : r.error().message());
        return r ? *r : json::Value();
    };
    const auto view = [&] { return run("session.inspect", "{}"); };
    const std::string a = std::to_string(A.value);

    // The clip 0..96000 becomes two of 48000. The cut that follows then takes the second half of
    // the first piece and leaves 24000 samples of silence before 48000.
    EXPECT_EQ(run("test.separate", "{\"track\": " + a + ", \"at\": 48000}"), J(R"({"separated": 1})"));
    run("edit.mode", R"({"mode": "slip"})");
    EXPECT_EQ(run("edit.cut", "{\"track\": " + a + ", \"start\": 24000, \"end\": 48000}"),
              J(R"({"clips": 1, "length": 24000})"));
    EXPECT_EQ(shape_of(view()["tracks"][0]),
              (std::vector<std::vector<std::int64_t>>{{0, 24000, 0, 0, 0}, {48000, 48000, 0, 0, 48000}}))
        << "slip leaves the gap";
    // In slip mode the pasted 24000 samples replace what lies under them. The clip at 48000 loses
    // its first half and goes on at 72000 with source offset 72000.
    EXPECT_EQ(run("edit.paste", "{\"track\": " + a + ", \"at\": 48000}"), J(R"({"pasted": 1})"));
    EXPECT_EQ(shape_of(view()["tracks"][0]), (std::vector<std::vector<std::int64_t>>{
                                                 {0, 24000, 0, 0, 0}, {48000, 24000, 0, 0, 24000}, {72000, 24000, 0, 0, 72000}}));

    run("edit.mode", R"({"mode": "shuffle"})");
    // The clipboard still holds the piece from the cut, so it can be pasted a second time. In
    // shuffle mode the clip at 0 moves later by the pasted 24000 and stays whole.
    EXPECT_EQ(run("edit.paste", fmt::format(R"({{"track": {}, "at": 0}})", B.value)), J(R"({"pasted": 1})"));
    EXPECT_EQ(shape_of(view()["tracks"][1]),
              (std::vector<std::vector<std::int64_t>>{{0, 24000, 0, 0, 24000}, {24000, 48000, 0, 0, 0}}))
        << "shuffle opens room for the pasted clip";
    EXPECT_EQ(view()["selection"]["start"], 0);

    // The clip moves by the nudge step of 48000, from 24000 to 72000, and the selection start
    // moves by the same amount, from 0 to 48000.
    EXPECT_EQ(run("edit.nudge", fmt::format(R"({{"clips": [{}], "direction": 1}})", b.value)),
              J(R"({"moved": 1, "by": 48000})"));
    const auto nudged = run("clip.inspect", fmt::format(R"({{"clip": {}}})", b.value));
    EXPECT_EQ(nudged["start"], 72000);
    EXPECT_EQ(nudged["track"], B.value);
    EXPECT_EQ(view()["selection"]["start"], 48000);

    run("edit.mode", R"({"mode": "slip"})");
    // The copy of 0..24000 is placed right after its range, at 24000, and just fills the gap left
    // by the cut. It still reads the source from 0, which matters for the crossfade and the
    // healing below.
    EXPECT_EQ(run("edit.duplicate", "{\"track\": " + a + ", \"start\": 0, \"end\": 24000}"), J(R"({"clips": 1})"));
    // The two sides of the join at 24000 come out different. The first clip has source left after
    // its end and grows to 28000, with a fade-out of 28000 - 20000 = 8000. The duplicate starts at
    // source 0 and cannot reach earlier, so it stays at 24000 with a fade-in of 28000 - 24000 =
    // 4000.
    EXPECT_EQ(run("edit.fades_create", "{\"track\": " + a + R"(, "start": 20000, "end": 28000, "shape": "linear"})"),
              J(R"({"fades": 1})"));
    EXPECT_EQ(shape_of(view()["tracks"][0]),
              (std::vector<std::vector<std::int64_t>>{{0, 28000, 0, 8000, 0},
                                                      {24000, 24000, 4000, 0, 0},
                                                      {48000, 24000, 0, 0, 24000},
                                                      {72000, 24000, 0, 0, 72000}}))
        << "the crossfade lengthens the first clip into its handle";

    EXPECT_EQ(run("test.separate", "{\"track\": " + a + ", \"at\": 84000}"), J(R"({"separated": 1})"));
    // The duplicate (source 0..24000) and the pasted piece (24000..48000) continue each other, as do the two
    // pieces just separated.
    EXPECT_EQ(run("test.heal", "{\"track\": " + a + ", \"start\": 0, \"end\": 200000}"), J(R"({"healed": 2})"));
    const auto final_view = view();
    // The join at 72000 is not healed although the clips touch there, because the left one ends at
    // source 48000 and the right one starts at 72000. The healed clip runs 24000..72000 and keeps
    // the duplicate's fade-in.
    EXPECT_EQ(shape_of(final_view["tracks"][0]),
              (std::vector<std::vector<std::int64_t>>{{0, 28000, 0, 8000, 0}, {24000, 48000, 4000, 0, 0},
                                                      {72000, 24000, 0, 0, 72000}}));
    const auto healed_id = final_view["tracks"][0]["clips"][1]["id"].get<std::uint64_t>();
    const auto healed = run("clip.inspect", fmt::format(R"({{"clip": {}}})", healed_id));
    EXPECT_EQ(healed["end"], 72000);
    EXPECT_EQ(healed["start_time"], "0:00.500");
    EXPECT_EQ(final_view["undo"], "Heal");
    // The session's length comes from the nudged clip on the other track, which ends at 72000 +
    // 48000 = 120000.
    EXPECT_EQ(final_view["length_samples"], 120000);

    // Nine undoable steps; undoing them all gives back the session we began with, redoing them the last one.
    const model::Session last = deep_copy(engine.session());
    // The steps are two separations, a cut, two pastes, a nudge, a duplicate, the fades and the
    // heal. The three mode changes and the inspections add none.
    EXPECT_EQ(engine.undo_entries().size(), 9u);
    // Undo returns false once nothing is left, which ends the loop; the redo loop below works the
    // same way.
    while (engine.undo()) {
    }
    EXPECT_TRUE(engine.session() == initial);
    while (engine.redo()) {
    }
    EXPECT_TRUE(engine.session() == last);
}

// Random editing commands with random parameters.
class Script {
public:
    // The clip ids are fixed when the script is made, so clips created by later edits are not
    // picked, and a picked one may be gone by then. Such commands are part of the mix.
    Script(std::uint32_t seed, std::vector<model::TrackId> tracks, std::vector<model::ClipId> clips)
        : rng_(seed), tracks_(std::move(tracks)), clips_(std::move(clips)) {}

    std::pair<std::string, json::Value> next() {
        json::Value p = json::Value::object();
        // Positions run from -500 to 13499, so some lie before the timeline start. As start and
        // end are drawn separately, ranges can also be empty or inverted.
        const auto pos = [&] { return static_cast<std::int64_t>(pick(14000)) - 500; };
        const auto some_tracks = [&] {
            json::Value list = json::Value::array();
            // Each track is taken with a chance of one half, and one is picked if none was, so the
            // list is not empty.
            for (auto t : tracks_)
                if (pick(2) == 0) list.push_back(t.value);
            if (list.empty()) list.push_back(tracks_[pick(tracks_.size())].value);
            return list;
        };
        const auto range = [&] {
            p["tracks"] = some_tracks();
            p["start"] = pos();
            p["end"] = pos();
        };
        const auto some_clips = [&] {
            json::Value list = json::Value::array();
            // One to three clips are drawn independently, so the same id can appear twice in a
            // list.
            for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) list.push_back(clips_[pick(clips_.size())].value);
            return list;
        };
        // Of the 22 equally likely numbers, two lead to undo and one to redo, so the history is
        // walked back and forth in the middle of a script and new edits also follow after an undo.
        switch (pick(22)) {
            case 0: range(); return {"edit.cut", p};
            case 1: range(); return {"edit.copy", p};
            case 2: p["tracks"] = some_tracks(); p["at"] = pos(); return {"edit.paste", p};
            case 3: range(); if (pick(2)) p["clips"] = some_clips(); return {"edit.clear", p};
            case 4: range(); return {"edit.paste_repeat_to_fill", p};
            case 5: range(); return {"edit.duplicate", p};
            case 6: range(); p["count"] = pick(4); return {"edit.repeat", p};
            case 7: p["clips"] = some_clips(); p["by"] = pos(); p["later"] = pick(2) == 0; return {"edit.shift", p};
            case 8: p["clips"] = some_clips(); p["direction"] = pick(2) ? 1 : -1; return {"edit.nudge", p};
            case 9: p["tracks"] = some_tracks(); p["at"] = pos(); return {pick(2) ? "edit.trim_start_to_insertion" : "edit.trim_end_to_insertion", p};
            case 10: p["tracks"] = some_tracks(); p["start"] = pos(); return {"edit.select", p};
            case 11: p["tracks"] = some_tracks(); return {pick(2) ? "edit.fade_to_start" : "edit.fade_to_end", p};
            case 12: range(); p["shape"] = pick(2) ? "linear" : "s-curve"; return {"edit.fades_create", p};
            case 13: range(); return {"edit.fades_delete", p};
            case 14: p["clips"] = some_clips(); return {"edit.clear_clip_gain", p};
            case 15: range(); return {pick(2) ? "edit.clear_all_automation" : "edit.clear_pan_automation", p};
            case 16: range(); return {"edit.cut_all_automation", p};
            case 17: p["mode"] = pick(2) ? "shuffle" : "slip"; return {"edit.mode", p};
            case 18: p["clips"] = some_clips(); p["delta_db"] = 1.5; return {"clip.gain", p};
            case 19: case 20: return {"edit.undo", p};
            default: return {"edit.redo", p};
        }
    }

private:
    // The upper bound is inclusive, hence n - 1, and n must be at least 1, since 0 would wrap
    // round to the largest value.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    std::mt19937 rng_;
    std::vector<model::TrackId> tracks_;
    std::vector<model::ClipId> clips_;
};

// Both engines get the same commands, and one of them copies deeply instead of sharing. An edit
// that wrote through a shared part would show up as a difference between the two sessions or as a
// change in a held snapshot.
TEST(EditScript, SharingAndDeepCopyingEnginesAgree) {
    // Each audio clip uses 2000 of the 4000 source frames at an offset of 0 to 400, so fades find
    // a limited amount of source to grow into, and none at the head of the first clip of a track.
    Sheet sheet(4000);
    std::vector<model::TrackId> tracks;
    std::vector<model::ClipId> clips;
    for (int t = 0; t < 3; ++t) {
        tracks.push_back(sheet.track());
        for (int c = 0; c < 5; ++c) clips.push_back(sheet.audio(tracks.back(), c * 2500, 2000, c * 100));
        auto& lane = sheet.playlist(tracks.back()).clips;
        lane[1].fade_in = {300, model::FadeShape::Linear};
        lane[2].gain_db = -4.0f;
    }
    clips.push_back(sheet.midi(tracks[0], 12000, 3000, {0, 10, 200}));
    // Volume points every 1300 samples and one pan point give the automation commands something to
    // clear and cut, and lie among the clips so that edits have points to deal with.
    for (auto& h : sheet.session.tracks.mut_range()) {
        auto& track = h.mut();
        for (std::int64_t at = 0; at < 14000; at += 1300) track.lane_mut(model::AutoParam::Volume{}).set_point(at, -2.0f);
        track.lane_mut(model::AutoParam::Pan{0}).set_point(700, 0.25f);
    }

    std::size_t ran = 0;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        Engine sharing(sheet.session, Engine::CopyMode::Share);
        Engine deep(sheet.session, Engine::CopyMode::Deep);
        Script script(seed, tracks, clips);
        std::vector<std::pair<Snapshot, model::Session>> held;
        for (int step = 0; step < 200; ++step) {
            // The command is drawn once and given to both engines; drawing for each would advance
            // the generator and hand them different edits.
            const auto [id, params] = script.next();
            auto a = sharing.execute(id, params);
            auto d = deep.execute(id, params);
            // A refusal is a valid outcome, but both engines must refuse alike and with the same
            // error. The sessions are compared after refused commands too, so a failed command
            // that left them different is caught.
            ASSERT_EQ(a.has_value(), d.has_value()) << "seed " << seed << " step " << step << " " << id;
            if (a) {
                ASSERT_EQ(*a, *d) << id;
                ++ran;
            } else {
                ASSERT_EQ(a.error(), d.error()) << id;
            }
            ASSERT_TRUE(sharing.session() == deep.session()) << "seed " << seed << " step " << step << " " << id;
            ASSERT_EQ(sharing.clipboard, deep.clipboard) << id;
            ASSERT_EQ(sharing.undo_history(), deep.undo_history());
            // Every twentieth step keeps a snapshot together with a deep copy made at the same
            // moment, ten pairs for each seed. The deep copy is the reference that later edits
            // cannot reach.
            if (step % 20 == 0) held.emplace_back(sharing.snapshot(), deep_copy(sharing.session()));
        }
        // Undoing everything must take the same number of steps to agree at each one. The held
        // snapshots are checked only afterwards, so they have lived through the edits as well as
        // the undoing.
        while (sharing.undo()) {
            ASSERT_TRUE(deep.undo());
            ASSERT_TRUE(sharing.session() == deep.session()) << "seed " << seed;
        }
        for (const auto& [snapshot, frozen] : held) EXPECT_TRUE(*snapshot == frozen) << "seed " << seed;
    }
    // Two engines that refuse everything would also agree, so more than 1000 of the 2400 commands
    // have to succeed for the comparison to mean something.
    EXPECT_GT(ran, 1000u) << "most commands ran";
}

}  // namespace
}  // namespace quorvane::engine::test
