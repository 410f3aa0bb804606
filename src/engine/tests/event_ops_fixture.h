/*
 * Builds a session in `sheet` for each test and puts an engine over it once a test first asks for
 * one. Changes to `sheet.session` therefore have to come before the first `run`, `fail` or `e()`,
 * or after `engine.reset()`, which makes the next call start again from the sheet. Results are
 * read back through the engine's session, not the sheet's.
 */
#pragma once
// A session for the event-operation tests: an audio track, a MIDI track with
// one clip, and helpers to run commands and read the tempo map.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "engine/engine.h"
#include "fixture.h"

namespace quorvane::engine::test {

struct Pitch {
    std::uint8_t pitch;
    std::int64_t start;
    std::int64_t length;
};

// A MIDI clip holding exactly these notes (velocity 100, channel 0).
inline model::ClipId midi_clip_with(Sheet& sheet, model::TrackId track, std::int64_t start, std::int64_t length,
                                    const std::vector<Pitch>& list) {
    midi::Sequence seq;
    for (const auto& p : list) {
        midi::Note n;
        n.pitch = p.pitch;
        n.start = p.start;
        n.length = p.length;
        seq.notes.push_back(n);
    }
    // The list may come in any order; it is sorted before the sequence is moved into the clip.
    seq.sort();
    model::Clip c = model::Clip::midi("m", length, std::move(seq));
    c.id = model::ClipId{sheet.session.alloc_id()};
    c.start = start;
    // The playlist gets a copy of `c`, so the id has to be set before this, and `c` can still be
    // read for the return.
    sheet.playlist(track).clips.push_back(c);
    sheet.playlist(track).sort();
    return c.id;
}

struct EventOps : ::testing::Test {
    Sheet sheet;
    model::TrackId voice = sheet.track({{0, 96000}});
    model::TrackId keys = sheet.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
    model::ClipId clip = sheet.midi(keys, 0, 96000, {0, 480, 960});
    std::unique_ptr<Engine> engine;

    Engine& e() {
        if (!engine) engine = std::make_unique<Engine>(sheet.session);
        return *engine;
    }
    json::Value run(const char* id, const std::string& params) { return run_ok(e(), id, params); }
    std::string fail(const char* id, const std::string& params) { return run_fail(e(), id, params); }
    const std::vector<time::TempoEvent>& tempos() { return e().session().tempo.tempos; }
    std::vector<std::int64_t> tempo_ticks() {
        std::vector<std::int64_t> out;
        for (const auto& t : tempos()) out.push_back(t.tick);
        return out;
    }
    // A missing tick is a non-fatal failure: the test goes on with 0.0.
    double bpm_at(std::int64_t tick) {
        for (const auto& t : tempos())
            if (t.tick == tick) return t.bpm;
        ADD_FAILURE() << "no tempo event at " << tick;
        return 0.0;
    }
    const model::EditState& edit() { return e().session().edit; }
};

}  // namespace quorvane::engine::test
