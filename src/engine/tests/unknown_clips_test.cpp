// Commands given clip ids of which none names a clip. The family comes from
// the registry: every row whose parameter hint names clip ids ("clips",
// "clip"), and the few rows that read clip ids without saying so. Each is run
// with one unknown id and with an empty list on a session whose selected
// clips would change if the command fell back to them; each must refuse and
// record nothing, unless its own rule answers otherwise (the table below
// says which, and why). A row added later with clips in its hint is checked
// without anyone naming it here.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clip_rows_fixture.h"
#include "command_harness.h"
#include "engine/cmd/registry.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

constexpr std::uint64_t kUnknown = 1000000000000000;

// An audio clip and a MIDI clip, both selected and under the edit selection,
// a timeline selection, and a fake mix engine for the rows that render.
struct Session {
    Rows r;
    model::ClipId audio, midi;
    std::shared_ptr<FakeMix> mix = std::make_shared<FakeMix>();
    std::unique_ptr<Engine> engine;

    Session() {
        const auto t = r.track();
        const auto src = r.source("take", {tone(440.0, 96000)});
        audio = r.clip(t, 0, 48000, src);
        r.mut(audio).gain_db = -6.0f;
        midi = r.midi_clip(r.track(model::TrackKind::Midi), 0, 48000);
        auto& e = r.session.edit;
        e.selected_clips = {audio, midi};
        e.selected_tracks = {t};
        e.selection = {0, 48000};
        e.timeline_selection = {0, 96000};
        mix->timeline[t.value] = tone(440.0, 96000);
        engine = std::make_unique<Engine>(r.session);
        engine->services.mix = mix;
    }
};

// Rows whose handlers read clip ids (`clip_ids_param`) though their hint does
// not name them.
const char* const kUnhinted[] = {"edit.shift",          "edit.nudge",   "edit.clear",
                                 "edit.cut_clip_gain",  "edit.clear_clip_gain", "clip.capture",
                                 "edit.trim_to_fill_selection"};

// The parameters a hint opens with: its first braces, with what they nest.
std::string_view hint_head(std::string_view hint) {
    int depth = 0;
    for (std::size_t i = 0; i < hint.size(); ++i) {
        if (hint[i] == '{') ++depth;
        if (hint[i] == '}' && --depth == 0) return hint.substr(0, i + 1);
    }
    return hint;
}

// Whether the row's hint names clip ids as a parameter.
bool hint_names_clips(std::string_view hint) {
    static const std::regex clip_key(R"([{ ]clips?\??[:,} ])");
    const std::string head(hint_head(hint));
    return std::regex_search(head + " ", clip_key);
}

bool hint_names_list(std::string_view hint) { return hint_head(hint).find("clips") != std::string_view::npos; }

// What a call does: refuses with `text` ("no clips" when empty), or answers
// `text` (any answer when empty), recording `steps` undo steps and, with
// `same`, leaving the session as it was.
struct Outcome {
    bool ok = false;
    std::string text;
    std::size_t steps = 0;
    bool same = true;
};
Outcome refuses(std::string text = "") { return {false, std::move(text)}; }
Outcome answers(std::string text, std::size_t steps = 0, bool same = true) { return {true, std::move(text), steps, same}; }

// Rows that need other parameters to reach their ids, or whose own rule
// answers ids that name no clip otherwise than the common refusal.
struct Own {
    std::string_view id;
    const char* extra;
    Outcome unknown;  // one id that names no clip
    std::optional<Outcome> empty = std::nullopt;  // an empty list, when it differs
    const char* why = "";
};

const Own kOwn[] = {
    // Parameters only: the common refusal.
    {"edit.shift", R"("by": 1000)", refuses()},
    {"edit.clear", R"("start": 100, "end": 100)", refuses(), answers(R"({"removed": 0})"),
     "at an insertion point without clips it removes nothing"},
    {"clip.rename", R"("name": "x")", refuses()},
    {"clip.gain", R"("db": -3)", refuses()},
    {"midi.note_edit", R"("index": 0)", refuses("no such clip")},
    // Their rules answer otherwise.
    {"edit.tce_to_timeline", R"("start": 0, "end": 96000)", refuses("select an audio clip")},
    {"edit.nudge", R"("direction": 1)", answers(R"({"moved": 0, "by": 48000})", 1, false), std::nullopt,
     "moves the edit selection a nudge step with or without clips"},
    {"edit.mute_clips", "", answers(R"({"muted": false, "clips": 0})"), std::nullopt,
     "with no clip nothing changes and \"muted\" is false"},
    {"edit.trim_to_file_boundaries", "", answers(R"({"trimmed": 0})"), std::nullopt,
     "an answer of 0 is success: it found nothing to do"},
    {"edit.trim_to_fill_selection", "", answers(R"({"trimmed": 0})"), std::nullopt,
     "an answer of 0 is success: it found nothing to do"},
    {"edit.snap_next", "", answers(R"({"moved": 0})"), std::nullopt, "an empty list is no error"},
    {"edit.snap_previous", "", answers(R"({"moved": 0})"), std::nullopt, "an empty list is no error"},
    {"edit.select", "", answers("", 0, false), std::nullopt, "selects the ids as given, found or not"},
    {"file.export_clips", R"("dir": "{dir}/clips")", refuses("no clips selected")},
    {"file.export_clip_groups", R"("path": "{dir}/g.swgrp")", refuses("no clips to export")},
    {"renderbay.process", R"("process": "reverse")", answers(R"({"processed": 0, "process": "reverse"})"),
     refuses("select audio clips first"), "missing clips are skipped; an empty list is refused"},
    {"event.select_split_notes", "", refuses("select MIDI clips")},
    {"event.midi_note", "", refuses("not a MIDI clip"), refuses("`clip` required")},
    {"clip.clear", "", refuses(fmt::format("no clip with id {}", kUnknown)),
     refuses("nothing to clear: pass `clips` or `sources`, or select them in the Clip List")},
    {"clip.inspect", "", refuses("no such clip")},
    {"midi.notes", "", refuses("not a MIDI clip")},
    {"midi.note_add", "", refuses("no such clip")},
    {"midi.note_delete", "", refuses("no such clip")},
    {"midi.notes_move", "", refuses("no such clip")},
    // Clip-effect settings are keyed by id and written or cleared for every
    // id given, found or not.
    {"clip.effects_set", R"("params": {"gain": 1})", answers(R"({"clips": 1, "params": 1})", 1, false),
     refuses(), "settings are written for every id, found or not; no id is refused"},
    {"clip.effects_bypass", "", answers(R"({"bypass": true, "clips": 1})", 1, false), refuses("select a clip"),
     "settings are written for every id, found or not"},
    {"clip.effects_render", "", answers(R"({"rendered": 0})"), std::nullopt,
     "settings are cleared for every id, found or not; here there are none"},
    {"edit.copy_clip_effects", "", refuses("the clip has no clip effects"), refuses("select a clip")},
    {"edit.cut_clip_effects", "", refuses("the clip has no clip effects"), refuses("select a clip")},
    {"edit.clear_clip_effects", "", answers(R"({"clips": 1, "copied": 0, "removed": 0})"), refuses("select a clip"),
     "settings are cleared for every id, found or not; here there are none"},
    {"edit.paste_clip_effects", "", answers(R"({"clips": 1})", 1, false), refuses("select a clip"),
     "settings are written for every id, found or not"},
};

const Own* own_of(std::string_view id) {
    for (const auto& o : kOwn)
        if (o.id == id) return &o;
    return nullptr;
}

struct Member {
    std::string id;
    bool list = true;  // takes "clips"; else only "clip"
};

std::vector<Member> family() {
    std::vector<Member> out;
    for (const auto& spec : cmd::command_specs()) {
        if (spec.run == nullptr) continue;
        const bool unhinted = std::find(std::begin(kUnhinted), std::end(kUnhinted), spec.id) != std::end(kUnhinted);
        if (!unhinted && !hint_names_clips(spec.params)) continue;
        out.push_back({std::string(spec.id), unhinted || hint_names_list(spec.params)});
    }
    return out;
}

void expect_outcome(const std::string& id, const std::string& params, const Outcome& want,
                    const ::quorvane::test::TempDir& dir) {
    SCOPED_TRACE(id + " " + params);
    Session f;
    Engine& engine = *f.engine;
    const auto before = engine.snapshot();
    const model::Session frozen = deep_copy(*before);
    const auto undo = engine.undo_entries().size();
    const auto journal = engine.journal().size();
    auto text = params;
    if (const auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, dir.path().string());
    const auto r = engine.execute(id, J(text.c_str()));
    if (std::getenv("QUORVANE_LIST_UNKNOWN_CLIPS") != nullptr)
        std::printf("  %-30s %-46s %s; undo steps %zu\n", id.c_str(), params.c_str(),
                    r ? r->dump().c_str() : r.error().message().c_str(), engine.undo_entries().size() - undo);
    if (want.ok) {
        ASSERT_TRUE(r) << r.error().message();
        if (!want.text.empty()) {
            EXPECT_EQ(*r, J(want.text.c_str()));
        }
        EXPECT_EQ(engine.undo_entries().size(), undo + want.steps);
        if (want.same) {
            EXPECT_TRUE(engine.session() == frozen) << "changed the session";
        }
        return;
    }
    ASSERT_FALSE(r) << "succeeded with " << r->dump();
    EXPECT_EQ(r.error().message(),
              fmt::format("bad parameters for `{}`: {}", id, want.text.empty() ? "no clips" : want.text));
    EXPECT_EQ(engine.snapshot(), before);
    EXPECT_TRUE(engine.session() == frozen);
    EXPECT_EQ(engine.undo_entries().size(), undo);
    EXPECT_EQ(engine.journal().size(), journal);
}

TEST(UnknownClips, EveryRowTakingClipIdsRefusesIdsThatNameNoClip) {
    const ::quorvane::test::TempDir dir;
    const auto rows = family();
    // The hint finds the family: the commands named in the report of this
    // fault are in it, rows that only mention clips in words are not.
    for (const char* id : {"edit.move_clips", "clip.edit_lock", "clip.time_lock", "clip.rename", "edit.select"})
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Member& m) { return m.id == id; })) << id;
    for (const char* id : {"options.keyboard_focus", "edit.copy_all_automation", "track.extract_midi"})
        EXPECT_FALSE(std::any_of(rows.begin(), rows.end(), [&](const Member& m) { return m.id == id; })) << id;
    for (const auto& o : kOwn)
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Member& m) { return m.id == o.id; }))
            << "`" << o.id << "` has an entry but is no member of the family";

    for (const auto& member : rows) {
        const Own* own = own_of(member.id);
        const std::string extra = own != nullptr && *own->extra != '\0' ? std::string(", ") + own->extra : "";
        const std::string key = member.list ? fmt::format(R"("clips": [{}])", kUnknown)
                                            : fmt::format(R"("clip": {})", kUnknown);
        const Outcome common = refuses();
        expect_outcome(member.id, "{" + key + extra + "}", own != nullptr ? own->unknown : common, dir);
        if (member.list)
            expect_outcome(member.id, R"({"clips": [])" + extra + "}",
                           own != nullptr ? own->empty.value_or(own->unknown) : common, dir);
    }
}

// Where some ids name clips, the answers that count clips count those (the
// clip-gain reset counts every id given, as its rule says), and the call is
// one undo step.
TEST(UnknownClips, SomeIdsNamingClipsCountTheClipsChanged) {
    struct Case {
        const char* id;
        const char* params;  // {a} the audio clip, {u} an unknown id
        const char* answer;
    };
    const Case cases[] = {
        {"clip.edit_lock", R"({"clips": [{a}, {u}]})", R"({"clips": 1, "value": true})"},
        {"clip.time_lock", R"({"clips": [{u}, {a}, {a}]})", R"({"clips": 2, "value": true})"},
        {"clip.rename", R"({"clips": [{a}, {u}], "name": "x"})", R"({"clips": 1})"},
        {"clip.gain", R"({"clips": [{a}, {u}], "db": -3})", R"({"clips": 1})"},
        {"edit.mute_clips", R"({"clips": [{u}, {a}]})", R"({"clips": 1, "muted": true})"},
        {"edit.move_clips", R"({"clips": [{a}, {u}], "by": 48000})", R"({"moved": 1, "by": 48000})"},
        {"edit.clear_clip_gain", R"({"clips": [{a}, {u}]})", R"({"clips": 2})"},
    };
    for (const auto& c : cases) {
        Session f;
        std::string params = c.params;
        for (std::size_t at; (at = params.find("{a}")) != std::string::npos;)
            params.replace(at, 3, std::to_string(f.audio.value));
        for (std::size_t at; (at = params.find("{u}")) != std::string::npos;)
            params.replace(at, 3, std::to_string(kUnknown));
        SCOPED_TRACE(std::string(c.id) + " " + params);
        const model::Clip before = clip_of(*f.engine, f.audio);
        const auto answer = run_ok(*f.engine, c.id, params);
        EXPECT_EQ(answer, J(c.answer));
        EXPECT_FALSE(clip_of(*f.engine, f.audio) == before) << "the clip that exists changed";
        ASSERT_TRUE(f.engine->undo());
        expect_one_undo_step(*f.engine, c.id, params);
    }
}

}  // namespace
}  // namespace quorvane::engine::test
