// Options (journal only) and the session setup (one undo step), the
// preferences listing and the edit-state reset.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/options.h"
#include "json/writer.h"
#include "view_options_support.h"

namespace quorvane::engine::test {
namespace {

// Typed from the Options menu: row, the session-file key it writes, its state
// in a new session.
struct Switch {
    const char* id;
    const char* key;
    bool on_when_new;
};
// Kept apart from the table behind switch_rows, so a row there wired to the wrong key or default
// fails instead of being compared with itself. Three switches start on: link_timeline_edit,
// automation_follows_edit and delay_compensation.
const Switch kSwitches[] = {
    {"options.loop_record", "loop_record", false},
    {"options.quickpunch", "quickpunch", false},
    {"options.pre_post_roll", "pre_post_roll", false},
    {"options.loop_playback", "loop_playback", false},
    {"options.link_timeline_edit", "link_timeline_edit", true},
    {"options.link_track_edit", "link_track_edit", false},
    {"options.insertion_follows_playback", "insertion_follows_playback", false},
    {"options.tab_to_transient", "tab_to_transient", false},
    {"options.mirrored_midi", "mirrored_midi", false},
    {"options.automation_follows_edit", "automation_follows_edit", true},
    {"options.markers_follow_edit", "markers_follow_edit", false},
    {"options.layered_editing", "layered_editing", false},
    {"options.click", "click", false},
    {"options.countoff", "countoff", false},
    {"options.midi_merge", "midi_merge", false},
    {"options.pre_fader_metering", "pre_fader_metering", false},
    {"options.delay_compensation", "delay_compensation", true},
};

// Turns the edit state into a JSON value, so a test can compare all its saved fields at once and
// notice a command that changes one it should leave alone.
json::Value serialised(const model::EditState& edit) {
    json::Value out;
    json::to_value_of(edit, out);
    return out;
}

TEST(Options, SwitchesWriteTheirOwnField) {
    // A switch added to the menu without a row in kSwitches fails here; the loop below would not
    // notice it.
    ASSERT_EQ(cmd::options::switch_rows().size(), std::size(kSwitches));
    for (const auto& s : kSwitches) {
        // A new Runner for each switch, so the defaults hold and the journal count at the end
        // belongs to this switch alone.
        Runner r;
        const json::Value fresh = serialised(r.edit());
        ASSERT_EQ(fresh[s.key], s.on_when_new) << s.id;
        EXPECT_EQ(r.run(s.id), json::Value({{"value", !s.on_when_new}})) << s.id;
        // Only this key of the saved edit state differs.
        json::Value want = fresh;
        want[s.key] = !s.on_when_new;
        EXPECT_EQ(serialised(r.edit()), want) << s.id;
        // Text is not a boolean, so it toggles. The first run left the opposite of the default,
        // and this one brings the default back.
        EXPECT_EQ(r.run(s.id, R"({"value": "yes"})"), json::Value({{"value", s.on_when_new}})) << s.id;
        EXPECT_EQ(r.run(s.id, R"({"value": true})"), json::Value({{"value", true}})) << s.id;
        // Setting true again changes nothing, but the run is still answered and journaled.
        EXPECT_EQ(r.run(s.id, R"({"value": true})"), json::Value({{"value", true}})) << s.id;
        EXPECT_EQ(r.run(s.id, "[false]"), json::Value({{"value", false}})) << s.id << ": not an object toggles";
        // One entry for each of the five runs above, the one without a change included. None of
        // them makes an undo step.
        EXPECT_EQ(r.engine.journal().size(), 5u) << s.id;
        EXPECT_TRUE(r.engine.undo_entries().empty()) << s.id;
    }
}

TEST(Options, RecordModesExcludeEachOther) {
    Runner r;
    // Each row is a command with its parameters, then the mode expected after it; the second half
    // of the last pair is unused. The rows share one Runner, so their order matters. Turning
    // trackpunch off while the mode is destructive gives normal, not destructive, and the 0 in the
    // last row is not a boolean, so it toggles trackpunch off.
    const std::pair<const char*, const char*> steps[][2] = {
        {{"options.trackpunch", "{}"}, {"trackpunch", nullptr}},
        {{"options.destructive_record", "{}"}, {"destructive", nullptr}},
        {{"options.destructive_record", "{}"}, {"normal", nullptr}},
        {{"options.destructive_record", R"({"value": true})"}, {"destructive", nullptr}},
        {{"options.trackpunch", R"({"value": false})"}, {"normal", nullptr}},
        {{"options.trackpunch", R"({"value": true})"}, {"trackpunch", nullptr}},
        {{"options.trackpunch", R"({"value": true})"}, {"trackpunch", nullptr}},
        {{"options.trackpunch", R"({"value": 0})"}, {"normal", nullptr}},
    };
    for (const auto& step : steps) {
        const auto [id, params] = step[0];
        EXPECT_EQ(r.run(id, params), json::Value({{"record_mode", step[1].first}})) << id << " " << params;
        EXPECT_EQ(r.edit().record_mode, step[1].first);
    }
}

TEST(Options, ScrollingSoloModeAndFocus) {
    Runner r;
    for (const char* mode : {"none", "page", "center", "continuous", "after_playback"}) {
        EXPECT_EQ(r.run("options.scrolling", json::Value({{"mode", mode}}).dump()), json::Value({{"mode", mode}}));
        EXPECT_EQ(r.edit().scrolling, mode);
    }
    // Modes are matched by exact case, and a number, a missing mode and an empty one are refused
    // with the same message. The mode set last in the loop above has to survive the refusals.
    for (const char* params : {R"({"mode": "Page"})", R"({"mode": 1})", "{}", R"({"mode": ""})"})
        EXPECT_EQ(r.fail("options.scrolling", params), "bad parameters for `options.scrolling`: unknown mode");
    EXPECT_EQ(r.edit().scrolling, "after_playback");

    // The mode is not checked against a list: any text is taken, even an empty one, and only a
    // missing or non-text mode falls back to sip. The suffix +xor needs a real boolean, so the
    // text "true" adds nothing, and latch has no effect here.
    const std::pair<const char*, const char*> solo[] = {
        {"{}", "sip"},
        {R"({"mode": "afl", "xor": true})", "afl+xor"},
        {R"({"mode": "whatever", "xor": "true"})", "whatever"},
        {R"({"mode": "", "xor": true})", "+xor"},
        {R"({"mode": 3, "latch": true})", "sip"},
    };
    for (const auto& [params, want] : solo) {
        EXPECT_EQ(r.run("options.solo_mode", params), json::Value({{"mode", want}})) << params;
        EXPECT_EQ(r.edit().solo_mode, want);
    }

    // Without a usable focus the command switches between commands and none. A new session starts
    // at commands, so the first run gives none and the second commands again. From clips, the
    // number 7 leads back to commands, not to none.
    EXPECT_EQ(r.run("options.keyboard_focus"), json::Value({{"focus", "none"}}));
    EXPECT_EQ(r.run("options.keyboard_focus"), json::Value({{"focus", "commands"}}));
    EXPECT_EQ(r.run("options.keyboard_focus", R"({"focus": "clips"})"), json::Value({{"focus", "clips"}}));
    EXPECT_EQ(r.run("options.keyboard_focus", R"({"focus": 7})"), json::Value({{"focus", "commands"}}));
    EXPECT_EQ(r.run("options.keyboard_focus", R"({"focus": "groups"})"), json::Value({{"focus", "groups"}}));
    // Unlike a number, a text that names no known focus is refused, and groups from the run before
    // stays.
    EXPECT_EQ(r.fail("options.keyboard_focus", R"({"focus": "tracks"})"),
              "bad parameters for `options.keyboard_focus`: unknown focus `tracks`");
    EXPECT_EQ(r.edit().keyboard_focus, "groups");
}

TEST(Options, PreAndPostRoll) {
    // A missing length gives 0, not the default, and a negative one is raised to 0. Two seconds at
    // 48000 Hz are 96000 samples, and 1234.5 is rounded up to 1235.
    struct Case {
        const char* params;
        std::int64_t want;
    } cases[] = {
        {"{}", 0},
        {R"({"length": -5})", 0},
        {R"({"length": {"seconds": 2}})", 96000},
        {R"({"length": 1234.5})", 1235},
        {R"({"length": "samples:480"})", 480},
    };
    for (const char* id : {"options.pre_roll", "options.post_roll"}) {
        // Cuts off the eight characters of "options.", which leaves the key used both in the
        // answer and in the saved edit state.
        const std::string key = std::string(id).substr(8);
        for (const auto& c : cases) {
            Runner r;
            EXPECT_EQ(r.run(id, c.params), json::Value({{key, c.want}})) << id << " " << c.params;
            const json::Value edit = serialised(r.edit());
            EXPECT_EQ(edit[key], c.want) << id << " " << c.params;
            // 96000 is the default of two seconds at 48000 Hz; with a new Runner for each case,
            // the roll that was not set must still have it.
            EXPECT_EQ(edit[key == "pre_roll" ? "post_roll" : "pre_roll"], 96000) << "the other roll stays";
        }
    }
}

TEST(SessionSetup, FrameRateBitDepthTimecodeAndName) {
    // The first row shows what a new session has: 30 and Int24. A frame rate that is not text is
    // ignored, so 25 leaves 30 in place, while a bit depth may be a number or text. Case does not
    // matter in "59.94 DROP" or "32F", and 32.5 counts as 32.
    struct Case {
        const char* params;
        const char* frame_rate;
        const char* bit_depth;
    } cases[] = {
        {"{}", "30", "Int24"},
        {R"({"frame_rate": "59.94 DROP"})", "59.94 Drop", "Int24"},
        {R"({"frame_rate": "29.97 drop"})", "29.97 Drop", "Int24"},
        {R"({"frame_rate": "23.976"})", "23.976", "Int24"},
        {R"({"frame_rate": 25})", "30", "Int24"},
        {R"({"bit_depth": 24})", "30", "Int24"},
        {R"({"bit_depth": "24"})", "30", "Int24"},
        {R"({"bit_depth": 16})", "30", "Int16"},
        {R"({"bit_depth": "32F"})", "30", "Float32"},
        {R"({"bit_depth": 32})", "30", "Float32"},
        {R"({"bit_depth": 32.5})", "30", "Float32"},
        {R"({"bit_depth": "32-bit float"})", "30", "Float32"},
    };
    for (const auto& c : cases) {
        Runner r;
        EXPECT_EQ(r.run("setup.session", c.params),
                  json::Value({{"frame_rate", c.frame_rate}, {"bit_depth", c.bit_depth}, {"sample_rate", 48000}}))
            << c.params;
        // The session is checked as well as the answer, since a command could report a value
        // without storing it.
        EXPECT_EQ(time::label(r.engine.session().frame_rate), c.frame_rate) << c.params;
        EXPECT_EQ(model::name(r.engine.session().bit_depth), c.bit_depth) << c.params;
    }
    Runner r;
    // These three runs share one Runner. The name is stored with its blanks, an empty name is
    // accepted, and a number is ignored, so the empty name stays after the last run.
    r.run("setup.session", R"({"name": "  Spaced  ", "timecode_start": {"seconds": 3600}})");
    EXPECT_EQ(r.engine.session().name, "  Spaced  ");
    // One hour in samples at the session's 48000 Hz, 172800000.
    EXPECT_EQ(r.engine.session().timecode_start, 3600 * 48000);
    r.run("setup.session", R"({"name": ""})");
    EXPECT_EQ(r.engine.session().name, "");
    r.run("setup.session", R"({"name": 5})");
    EXPECT_EQ(r.engine.session().name, "");
}

// One undo step even for {}: undo and redo give the very sessions from before
// and after.
TEST(SessionSetup, IsOneUndoStep) {
    for (const char* params : {"{}", R"({"frame_rate": "25", "bit_depth": 16, "timecode_start": 480, "name": "N"})"}) {
        Runner r;
        r.run("view.grid_lines");  // journal only: no step of its own
        // Taken after the view command, so undo has to come back to a session that includes its
        // change. Parts of the model are held through Cow, and a plain copy could share them with
        // the live session; a change made in place would then show in both and go unnoticed.
        const model::Session before = deep_copy(r.engine.session());
        r.run("setup.session", params);
        const model::Session after = deep_copy(r.engine.session());
        // The view command above leaves no entry of its own, so exactly one is expected, even when
        // the parameters are empty.
        ASSERT_EQ(r.engine.undo_history(), std::vector<std::string>{"Session"}) << params;
        ASSERT_TRUE(r.engine.undo());
        EXPECT_TRUE(r.engine.session() == before) << params;
        ASSERT_TRUE(r.engine.redo());
        EXPECT_TRUE(r.engine.session() == after) << params;
    }
}

TEST(SessionSetup, RefusalsNameTheFirstFailingStep) {
    // The order of the checks is frame rate, bit depth, timecode start: "bad" with 8 is refused
    // for the frame rate, and 3 with "x" for the bit depth. A bit depth that is present must be
    // valid, so null is refused and not treated as missing.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"frame_rate": "29.97df"})", "unknown frame rate"},
        {R"({"frame_rate": "29.97Drop"})", "unknown frame rate"},
        {R"({"frame_rate": "bad", "bit_depth": 8})", "unknown frame rate"},
        {R"({"bit_depth": "16-bit"})", "bit_depth must be 16, 24 or 32f"},
        {R"({"bit_depth": 8})", "bit_depth must be 16, 24 or 32f"},
        {R"({"bit_depth": null})", "bit_depth must be 16, 24 or 32f"},
        {R"({"bit_depth": true})", "bit_depth must be 16, 24 or 32f"},
        {R"({"bit_depth": "\"\""})", "bit_depth must be 16, 24 or 32f"},
        {R"({"bit_depth": 3, "timecode_start": "x"})", "bit_depth must be 16, 24 or 32f"},
        {R"({"timecode_start": "x"})", "cannot parse position `x`"},
        {R"({"timecode_start": [1], "name": "kept out"})", "`timecode_start` must be samples, {seconds}, or a time string"},
    };
    for (const auto& [params, message] : cases) {
        Runner r;
        EXPECT_EQ(r.fail("setup.session", params), std::string("bad parameters for `setup.session`: ") + message);
        // The last case carries a valid name beside a bad timecode start. The name must still be
        // the default, so a refused setup does not apply the parts that were fine.
        EXPECT_EQ(r.engine.session().name, "Untitled");
    }
}

TEST(Preferences, AnswersTheWholeEditStateWithoutTouchingIt) {
    Runner r;
    // Taken before the command runs, to compare the session, the revision and the journal length
    // at the end.
    const History before(r.engine);
    const json::Value answer = r.run("setup.preferences");
    ASSERT_TRUE(answer.contains("edit"));
    const json::Value& edit = answer["edit"];
    EXPECT_EQ(edit["main_counter"], "MinSecs");
    EXPECT_EQ(edit["record_mode"], "normal");
    // The answer must equal the edit state as it is written out, so a field left out of the
    // listing fails here.
    EXPECT_EQ(edit, serialised(r.edit()));
    // The 41 keys of the session file, typed in file order; the file text keeps that order.
    const std::vector<std::string> keys = {
        "tool", "edit_mode", "selection", "selected_tracks", "selected_clips", "selected_sources", "playhead",
        "grid", "nudge", "grid_lines", "main_counter", "sub_counter", "zoom", "rulers", "link_timeline_edit",
        "link_track_edit", "insertion_follows_playback", "loop_playback", "pre_post_roll", "pre_roll", "post_roll",
        "tab_to_transient", "automation_follows_edit", "markers_follow_edit", "layered_editing", "mirrored_midi",
        "click", "countoff", "countoff_bars", "midi_merge", "record_mode", "loop_record", "quickpunch", "scrolling",
        "solo_mode", "pre_fader_metering", "delay_compensation", "keyboard_focus", "timeline_selection", "flags",
        "values",
    };
    ASSERT_EQ(keys.size(), 41u);
    // The same size, together with the lookup of each key below, means the state has no key
    // outside the list.
    ASSERT_EQ(edit.size(), keys.size());
    for (const auto& k : keys) EXPECT_TRUE(edit.contains(k)) << k;
    const std::string text = json::to_text_of(r.edit(), json::Style::Compact);
    std::size_t at = 0;
    for (const auto& k : keys) {
        // Each search starts where the last key was found, so a key written earlier than its place
        // in the list is not found. The closing quote and colon keep "grid" from matching
        // "grid_lines".
        const auto found = text.find("\"" + k + "\":", at);
        ASSERT_NE(found, std::string::npos) << k << " in order";
        at = found;
    }
    EXPECT_EQ(r.engine.snapshot(), before.session);
    EXPECT_EQ(r.engine.revision(), before.revision);
    // The command is journaled although it changes nothing, while the snapshot and the revision
    // stay the same.
    EXPECT_EQ(r.engine.journal().size(), before.journal + 1);
}

TEST(ResetEditState, KeepsTheSelectionAndRestoresEverythingElse) {
    Runner r;
    // A rate other than the usual 48000 Hz shows whether the reset works out its defaults from the
    // session: two seconds are 88200 samples here and would be 96000 there.
    r.engine.replace_session(model::Session::make("Rate", 44100));
    // Moves many different parts of the edit state off their defaults: flags, rulers, zoom, grid,
    // a switch, the record mode and a roll. The session setup comes last and makes the only undo
    // step.
    for (const auto& [id, params] : std::vector<std::pair<const char*, const char*>>{
             {"view.edit_all", "{}"},
             {"view.waveform_power", "{}"},
             {"view.clip_name", "{}"},
             {"view.ruler_all", "{}"},
             {"view.zoom_set", R"({"samples_per_px": 5})"},
             {"view.grid", R"({"value": "1/4"})"},
             {"options.click", "{}"},
             {"options.trackpunch", "{}"},
             {"options.pre_roll", R"({"length": 7})"},
             {"setup.session", R"({"frame_rate": "25"})"},
         })
        r.run(id, params);
    r.edit_w().selected_tracks = {model::TrackId{3}, model::TrackId{5}};
    // Set so that the reset can drop it: the state expected below carries over the selected tracks
    // and the selected range, but not this clip, the playhead or the stored click volume.
    r.edit_w().selected_clips = {model::ClipId{9}};
    r.edit_w().selection = {1000, 2000};
    r.edit_w().playhead = 1500;
    r.edit_w().set_value("click.volume", 3, 0, 10);
    EXPECT_EQ(r.run("setup.reset_edit_state"), json::Value::object());

    // The expected state is that of a new session at the same rate, with the two kept fields put
    // back, so a field the reset forgets shows up in the comparison.
    model::EditState want = model::Session::make("any", 44100).edit;
    want.selected_tracks = {model::TrackId{3}, model::TrackId{5}};
    want.selection = {1000, 2000};
    EXPECT_TRUE(r.edit() == want);
    EXPECT_EQ(r.edit().pre_roll, 88200) << "two seconds at the session's rate";
    EXPECT_EQ(r.edit().zoom.samples_per_px, 1024);
    EXPECT_EQ(r.edit().rulers, (std::vector<std::string>{"bars_beats", "min_secs", "tempo", "meter", "markers"}));
    // The flags a new session starts with. Those switched by the view commands above must be back
    // to this list.
    EXPECT_EQ(r.run("view.flags")["flags"], json::Value({"view.clip.gain_line", "view.clip.name",
                                                        "view.clip.overlap_shadows", "view.marker.ruler_lines",
                                                        "waveform.peak"}));
    EXPECT_EQ(time::label(r.engine.session().frame_rate), "25") << "the session setup is not edit state";
    EXPECT_EQ(r.engine.undo_history(), std::vector<std::string>{"Session"}) << "the reset journals only";
}

}  // namespace
}  // namespace quorvane::engine::test
