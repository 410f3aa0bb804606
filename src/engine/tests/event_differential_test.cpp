// Random scripts of the marker, tempo, time and MIDI commands and the event
// operations run on the sharing engine and on one that deep-copies every
// snapshot: both agree after every step, undo and redo, and snapshots held
// along the way never change.
#include <random>

#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "fixture.h"
#include "model/repair.h"

namespace quorvane::engine::test {
namespace {

// Starting session for the scripts: two audio tracks, an instrument track with two MIDI clips,
// markers and a cursor. The ids are noted once, so scripts keep naming these clips even after a
// command has removed or split them.
struct Timeline {
    Sheet sheet;
    std::vector<model::TrackId> tracks;
    std::vector<model::ClipId> clips;

    Timeline() {
        tracks.push_back(sheet.track({{0, 20000}, {30000, 20000}}));
        tracks.push_back(sheet.track({{10000, 40000}}));
        const auto keys = sheet.session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo);
        tracks.push_back(keys);
        clips.push_back(sheet.midi(keys, 0, 40000, {0, 0, 240, 960, 1200}));
        clips.push_back(sheet.midi(keys, 50000, 30000, {100, 500}));
        // These audio clips join the two MIDI clips in the list scripts draw from, so a MIDI
        // command gets an audio clip about half the time. The second track's clip is not listed.
        for (const auto& c : clips_of(sheet.session, tracks[0])) clips.push_back(c.id);
        for (auto& h : sheet.session.tracks.mut_range())
            if (h->id == tracks[1])
                for (std::int64_t at : {5000, 25000, 45000}) h.mut().lane_mut(model::AutoParam::Volume{}).set_point(at, -3.0f);
        sheet.session.add_marker("a", model::MarkerKind::Marker, 15000, 15000);
        sheet.session.add_marker("b", model::MarkerKind::Selection, 35000, 42000);
        // Many scripted steps name no track or range, so commands that fall back on the selection,
        // such as step input, find an instrument track and a position here.
        sheet.session.edit.selected_tracks = {tracks[2]};
        sheet.session.edit.selection = {1000, 1000};
    }
};

// Endless source of commands drawn from one seed. It holds the timeline by reference, so the
// timeline must outlive it, and it learns nothing of what the engine did with earlier commands.
class Script {
public:
    Script(std::uint32_t seed, const Timeline& t) : rng_(seed), t_(t) {}

    // Every choice comes from the one generator, so adding a case or a draw changes the later
    // steps of a seed. Scripts can also differ between standard libraries, which are free to
    // implement the distribution their own way.
    std::pair<std::string, json::Value> next() {
        // One draw in fifteen gives 9999, which is not in the timeline's list, so commands also
        // meet an unknown clip.
        const auto clip = [&]() -> std::uint64_t {
            if (pick(15) == 0) return 9999;
            return t_.clips[pick(t_.clips.size())].value;
        };
        // Positions run from -1000 to 88999: before zero, inside the clips and past the last
        // clip's end at 80000. Ranges take two separate draws, so an end can come before its
        // start.
        const auto at = [&] { return static_cast<std::int64_t>(pick(90000)) - 1000; };
        json::Value p = json::Value::object();
        // Draws 0 to 39 are commands, 40 to 42 undo, and 43 and 44 redo, so about one step in nine
        // walks the history.
        switch (pick(45)) {
            case 0: p["at"] = at(); if (pick(2)) p["kind"] = "selection"; return {"markers.add", p};
            case 1: p["number"] = pick(6); return {"markers.delete", p};
            case 2: p["number"] = pick(6); p["at"] = at(); p["rename"] = "r"; return {"markers.edit", p};
            case 3: p["number"] = pick(6); return {"markers.recall", p};
            case 4: return {pick(2) ? "markers.next" : "markers.previous", p};
            case 5: p["bpm"] = 40.0 + static_cast<double>(pick(200)); p["at"] = at(); return {"event.tempo", p};
            case 6: p["at"] = at(); return {"event.tempo_remove", p};
            case 7: p["numerator"] = pick(13); p["denominator"] = pick(2) ? 8 : 6; p["at"] = at(); return {"event.meter", p};
            case 8: p["factor"] = pick(2) ? 1.5 : 0.5; return {"event.tempo_scale", p};
            case 9: p["bpm"] = 90; p["start"] = at(); return {"event.tempo_constant", p};
            case 10: p["start"] = at(); p["length"] = pick(20000); return {"event.insert_time", p};
            case 11: p["start"] = at(); p["end"] = at(); return {"event.cut_time", p};
            case 12: p["key"] = pick(2) ? "G major" : "E minor"; p["at"] = pick(3) * 1000; return {"event.add_key_change", p};
            case 13: return {"event.renumber_bars", p};
            case 14: p["clip"] = clip(); return {"midi.notes", p};
            case 15: p["track"] = t_.tracks[pick(t_.tracks.size())].value; if (pick(2)) p["start"] = at(); return {"midi.new_clip", p};
            case 16: p["clip"] = clip(); p["pitch"] = pick(140); p["start_ticks"] = pick(2000); return {"midi.note_add", p};
            case 17: p["clip"] = clip(); p["index"] = pick(6); p["start_ticks"] = pick(2000); return {"midi.note_edit", p};
            // Indices run from 0 to 5 while the longest starting clip has five notes, so 5 can
            // point past the end, and both can name the same note.
            case 18: p["clip"] = clip(); p["indices"] = json::Value::array({pick(6), pick(6)}); return {"midi.note_delete", p};
            // The cast comes before the subtraction because `pick` returns an unsigned type: 100 -
            // 200 would wrap to a huge number instead of giving -100.
            case 19: p["clip"] = clip(); p["indices"] = json::Value::array({pick(6)}); p["ticks"] = static_cast<int>(pick(400)) - 200; p["semitones"] = 3; return {"midi.notes_move", p};
            case 20: p["clips"] = json::Value::array({clip(), clip()}); p["grid"] = pick(2) ? "1/8t" : "1/16"; p["strength"] = pick(101); return {"event.quantize", p};
            case 21: p["clips"] = json::Value::array({clip()}); p["semitones"] = static_cast<int>(pick(50)) - 25; return {"event.transpose", p};
            case 22: p["clip"] = clip(); p[pick(2) ? "add" : "scale"] = pick(3); return {"event.change_velocity", p};
            case 23: p["clip"] = clip(); if (pick(2)) p["legato"] = pick(100); return {"event.change_duration", p};
            case 24: p["clip"] = clip(); return {"event.remove_duplicate_notes", p};
            case 25: return {"event.all_notes_off", p};
            case 26: p["clip"] = clip(); p["pitch"] = pick(128); return {"event.midi_note", p};
            case 27: p["to"] = pick(3) * 12000; return {"event.move_song_start", p};
            case 28: p["start"] = at(); p["end"] = at(); p["end_bpm"] = 60 + pick(120); p["resolution"] = pick(2) ? "1/4" : "1/8t";
                return {pick(3) == 0 ? "event.tempo_linear" : pick(2) ? "event.tempo_parabolic" : "event.tempo_s_curve", p};
            case 29: p["start"] = at(); p["end"] = at(); p["factor"] = pick(2) ? 1.5 : 0.75; return {"event.tempo_stretch", p};
            case 30: p["start"] = at(); p["end"] = at(); p["bars"] = 1 + pick(3); return {"event.identify_beat", p};
            case 31: p["clip"] = clip(); p["pitch_from"] = 61; p["action"] = pick(2) ? "split" : "select"; return {"event.select_split_notes", p};
            case 32: p["enabled"] = pick(2) == 0; p["grid"] = pick(2) ? "1/16" : "1/8"; return {"event.input_quantize", p};
            case 33: p["pitches"] = json::Value::array({pick(128), pick(128)}); p["rest"] = pick(4) == 0; return {"event.step_input", p};
            case 34: p["clip"] = clip(); return {pick(2) ? "event.restore_performance" : "event.flatten_performance", p};
            case 35: p["track"] = t_.tracks[pick(t_.tracks.size())].value; p["offset"] = at(); return {"event.midi_track_offsets", p};
            case 36: p["velocity"] = static_cast<int>(pick(300)) - 150; p["clear"] = pick(3) == 0; return {"event.midi_rtp", p};
            case 37: p["start"] = at(); p["end"] = at(); return {"event.extract_chords", p};
            case 38: p["notes"] = json::Value::array({json::Value::object({{"start_ticks", pick(8000)}, {"pitch", pick(128)}}),
                                                      json::Value::object({{"start", at()}})});
                return {"event.retrospective_record", p};
            case 39: return {pick(2) ? "event.time_ops_window" : "event.midi_ops_window", p};
            case 40: case 41: case 42: return {"edit.undo", p};
            default: return {"edit.redo", p};
        }
    }

private:
    // The distribution includes both ends, hence n - 1: pick(3) gives 0, 1 or 2. n must be at
    // least 1, since 0 - 1 wraps and would allow any size_t value.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    std::mt19937 rng_;
    const Timeline& t_;
};

TEST(EventDifferential, SharingAndDeepCopyingEnginesAgree) {
    const Timeline t;
    // A fatal assertion inside the helper returns from the helper alone, so the loop asks for it
    // and stops before the next seed.
    for (std::uint32_t seed = 1; seed <= 12 && !::testing::Test::HasFatalFailure(); ++seed) {
        Script script(seed, t);
        expect_engines_agree(t.sheet.session, seed, 200, 20, [&]() -> ScriptStep {
            auto [id, params] = script.next();
            return {std::move(id), std::move(params), ""};
        });
    }
}

// Whatever the commands do to the tempo, meter and key changes, the lists stay
// as the repair after loading would leave them (in order from tick 0, one a
// tick, valid tempos; keys in order, one a position): a session the commands
// made never needs that repair, and its grid walks start where they should.
TEST(EventDifferential, CommandsKeepChangesInOrder) {
    const Timeline t;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        Script script(seed, t);
        Engine engine(t.sheet.session);
        for (int step = 0; step < 200; ++step) {
            // The answer is thrown away because a refused command is a normal step here: whether
            // it worked or not, the session must need no repair.
            auto [id, params] = script.next();
            (void)engine.execute(id, params);
            // The repair edits the session it is given, so it gets a copy. Run on the engine's own
            // session, its corrections would feed the later steps.
            model::Session copy = engine.session();
            const model::RepairNotes notes = model::repair_session(copy);
            // `notes.front()` is evaluated only when the assertion fails, and then the list has an
            // entry.
            ASSERT_TRUE(notes.empty()) << "seed " << seed << " step " << step << " " << id << " " << params.dump()
                                       << ": " << notes.front();
        }
    }
}

}  // namespace
}  // namespace quorvane::engine::test
