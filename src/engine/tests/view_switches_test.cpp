// The View menu switches: the row table against the menu's own names, toggles,
// exclusive groups, whole lists, the flag listing, and the names a saved
// session holds.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/view_more.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "view_options_support.h"

namespace quorvane::engine::test {
namespace {

using cmd::view_more::FlagKind;

// One expected row of the switch table. The tests below loop over these entries and pick by kind,
// so one entry here serves the table comparison, the toggle test and the saved-file test.
// on_when_new is read for switches only.
struct Named {
    const char* id;
    const char* flag;  // the list's first flag for list rows
    FlagKind kind;
    bool on_when_new;
};

// Short names for the kinds keep each table row on one line. A switch toggles or takes a value, an
// exclusive row turns its flag on and the rest of its group off, and a list row sets a whole group
// at once.
constexpr FlagKind S = FlagKind::Switch;
constexpr FlagKind X = FlagKind::Exclusive;
constexpr FlagKind L = FlagKind::List;

// Typed from the View menu's tables, in registry order.
const Named kMenu[] = {
    {"view.edit_comments", "edit_view.comments", S, false},
    {"view.edit_mic_preamps", "edit_view.mic_preamps", S, false},
    {"view.edit_instruments", "edit_view.instruments", S, false},
    {"view.edit_inserts_ae", "edit_view.inserts_ae", S, false},
    {"view.edit_inserts_fj", "edit_view.inserts_fj", S, false},
    {"view.edit_sends_ae", "edit_view.sends_ae", S, false},
    {"view.edit_sends_fj", "edit_view.sends_fj", S, false},
    {"view.edit_io", "edit_view.io", S, false},
    {"view.edit_object", "edit_view.object", S, false},
    {"view.edit_realtime_properties", "edit_view.realtime_properties", S, false},
    {"view.edit_track_color", "edit_view.track_color", S, false},
    {"view.edit_marker_controls", "edit_view.marker_controls", S, false},
    {"view.edit_pinned_tracks", "edit_view.pinned_tracks", S, false},
    {"view.edit_all", "edit_view.comments", L, false},
    {"view.edit_minimal", "edit_view.comments", L, false},
    {"view.ruler_tempo_editor", "view.ruler.tempo_editor", S, false},
    {"view.ruler_key_staff", "view.ruler.key_staff", S, false},
    {"view.marker_track_lane", "view.marker.track_lane", S, false},
    {"view.marker_ruler_lines", "view.marker.ruler_lines", S, true},
    {"view.marker_folder_lines", "view.marker.folder_lines", S, false},
    {"view.marker_ruler_lane_color", "view.marker.ruler_lane_color", S, false},
    {"view.marker_track_lane_color", "view.marker.track_lane_color", S, false},
    {"view.midi_input_display", "view.midi_input_display", S, false},
    {"view.midi_editor_clip_effects", "view.lower_dock.midi_editor.clip_effects", S, false},
    {"view.clip_sync_point", "view.clip.sync_point", S, false},
    {"view.clip_processing_state", "view.clip.processing_state", S, false},
    {"view.clip_name", "view.clip.name", S, true},
    {"view.clip_channel_name", "view.clip.channel_name", S, false},
    {"view.clip_scene_take", "view.clip.scene_take", S, false},
    {"view.clip_rating", "view.clip.rating", S, false},
    {"view.clip_overlap_shadows", "view.clip.overlap_shadows", S, true},
    {"view.clip_transparency", "view.clip.transparency", S, false},
    {"view.clip_overwrite_indicator", "view.clip.overwrite_indicator", S, false},
    {"view.clip_copy_move_indicators", "view.clip.copy_move_indicators", S, false},
    {"view.clip_gain_line", "view.clip.gain_line", S, true},
    {"view.clip_gain_info", "view.clip.gain_info", S, false},
    {"view.clip_effects_status", "view.clip.effects_status", S, false},
    {"view.clip_ara_note_overlay", "view.clip.ara_note_overlay", S, false},
    {"view.clip_time_current", "view.clip.time.current", X, false},
    {"view.clip_time_original", "view.clip.time.original", X, false},
    {"view.clip_time_user", "view.clip.time.user", X, false},
    {"view.clip_time_none", "view.clip.time.none", X, false},
    {"view.clip_all_channels", "view.clip.all_channels", S, false},
    {"view.waveform_peak", "waveform.peak", X, true},
    {"view.waveform_power", "waveform.power", X, false},
    {"view.waveform_rectified", "waveform.rectified", S, false},
    {"view.waveform_outlines", "waveform.outlines", S, false},
    {"view.waveform_overlapped_crossfades", "waveform.overlapped_crossfades", S, false},
    {"view.automation_trim_playlist", "view.automation.trim_playlist", S, false},
    {"view.automation_composite_playlist", "view.automation.composite_playlist", S, false},
    {"view.expanded_sends_all", "expanded_send.a", L, false},
    {"view.expanded_sends_none", "expanded_send.a", L, false},
    {"view.expanded_send_a", "expanded_send.a", S, false},
    {"view.expanded_send_b", "expanded_send.b", S, false},
    {"view.expanded_send_c", "expanded_send.c", S, false},
    {"view.expanded_send_d", "expanded_send.d", S, false},
    {"view.expanded_send_e", "expanded_send.e", S, false},
    {"view.expanded_send_f", "expanded_send.f", S, false},
    {"view.expanded_send_g", "expanded_send.g", S, false},
    {"view.expanded_send_h", "expanded_send.h", S, false},
    {"view.expanded_send_i", "expanded_send.i", S, false},
    {"view.expanded_send_j", "expanded_send.j", S, false},
    {"view.track_number", "edit_view.track_number", S, false},
    {"view.track_transcription_lane", "view.track_transcription_lane", S, false},
    {"view.dropped_video_frame_indicator", "view.dropped_video_frame_indicator", S, false},
    {"view.transport_counters", "view.transport.counters", S, false},
    {"view.transport_midi_controls", "view.transport.midi_controls", S, false},
    {"view.transport_synchronization", "view.transport.synchronization", S, false},
    {"view.transport_ableton_link", "view.transport.ableton_link", S, false},
    {"view.transport_output_meters", "view.transport.output_meters", S, false},
    {"view.transport_expanded", "view.transport.expanded", S, false},
};

// The flags that view.edit_all and view.edit_minimal set, in the order their answers list them.
// The order matters, because JSON arrays are compared element by element. The last one,
// edit_view.track_number, has its switch much further down in kMenu than the other thirteen.
const std::vector<std::string> kColumns = {
    "edit_view.comments",   "edit_view.mic_preamps",          "edit_view.instruments", "edit_view.inserts_ae",
    "edit_view.inserts_fj", "edit_view.sends_ae",             "edit_view.sends_fj",    "edit_view.io",
    "edit_view.object",     "edit_view.realtime_properties",  "edit_view.track_color", "edit_view.marker_controls",
    "edit_view.pinned_tracks", "edit_view.track_number",
};
// The group shared by view.expanded_sends_all and view.expanded_sends_none, also compared in
// order.
const std::vector<std::string> kSends = {
    "expanded_send.a", "expanded_send.b", "expanded_send.c", "expanded_send.d", "expanded_send.e",
    "expanded_send.f", "expanded_send.g", "expanded_send.h", "expanded_send.i", "expanded_send.j",
};

// Rows are compared by position, so a row added to the registry needs its entry at the same place
// in kMenu. The fixed indices below shift with it: 13 is view.edit_all, 40 view.clip_time_user, 44
// view.waveform_power and 50 view.expanded_sends_all.
TEST(ViewSwitches, RowTableMatchesTheMenu) {
    const auto rows = cmd::view_more::flag_rows();
    // Must end the test on a mismatch, because the loop uses one index for both tables.
    ASSERT_EQ(rows.size(), std::size(kMenu));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& want = kMenu[i];
        EXPECT_EQ(row.id, want.id) << i;
        EXPECT_EQ(row.kind, want.kind) << want.id;
        // A list row is known by its group and not by a flag of its own, so only the first name is
        // compared here. The full lists are checked after the loop.
        if (want.kind == L) {
            ASSERT_FALSE(row.group.empty()) << want.id;
            EXPECT_EQ(row.group.front(), want.flag) << want.id;
        } else {
            EXPECT_EQ(row.flag, want.flag) << want.id;
        }
    }
    EXPECT_EQ((std::vector<std::string>(rows[13].group.begin(), rows[13].group.end())), kColumns);
    EXPECT_EQ((std::vector<std::string>(rows[50].group.begin(), rows[50].group.end())), kSends);
    const std::vector<std::string> clip_time = {"view.clip.time.current", "view.clip.time.original",
                                                "view.clip.time.user", "view.clip.time.none"};
    // The group of an exclusive row contains the row's own flag as well as those it turns off.
    EXPECT_EQ((std::vector<std::string>(rows[40].group.begin(), rows[40].group.end())), clip_time);
    EXPECT_EQ((std::vector<std::string>(rows[44].group.begin(), rows[44].group.end())),
              (std::vector<std::string>{"waveform.peak", "waveform.power"}));
}

// Every switch toggles from its new-session state, takes a boolean "value",
// journals and makes no undo step.
TEST(ViewSwitches, EachSwitchTogglesFromItsNewSessionState) {
    for (const auto& m : kMenu) {
        if (m.kind != S) continue;
        // A new session for each switch, so that the starting state is the new-session one and the
        // history counts belong to this switch alone.
        Runner r;
        EXPECT_EQ(r.edit().flag(m.flag), m.on_when_new) << m.id;
        const History before(r.engine);
        // Checks the answer and the stored flag together, since a row could report a value that it
        // did not write.
        const auto expect = [&](const json::Value& answer, bool value) {
            EXPECT_EQ(answer, json::Value({{"flag", m.flag}, {"value", value}})) << m.id;
            EXPECT_EQ(r.edit().flag(m.flag), value) << m.id;
        };
        // For view.clip_name, which is on in a new session, the five runs give off, on, on, on,
        // off. The text "on" is not a boolean, so the second run toggles like the first instead of
        // setting the flag. The repeated true must leave the flag on.
        expect(r.run(m.id), !m.on_when_new);
        expect(r.run(m.id, R"({"value": "on"})"), m.on_when_new);
        expect(r.run(m.id, R"({"value": true})"), true);
        expect(r.run(m.id, R"({"value": true})"), true);
        expect(r.run(m.id, "[false]"), false);
        // Five runs count as five revisions, although at least one of them, the second true, finds
        // the flag already set.
        EXPECT_EQ(r.engine.revision(), before.revision + 5) << m.id << ": even a run that changes nothing";
        EXPECT_EQ(r.engine.journal().size(), before.journal + 5) << m.id;
        EXPECT_EQ(r.engine.undo_entries().size(), 0u) << m.id;
    }
}

// Choosing one member turns the others in its group off, and running the chosen one again keeps it
// on: an exclusive row never toggles here, so a group is not left empty by a repeat. The session
// begins with waveform.peak on, which the first run must clear.
TEST(ViewSwitches, ExclusiveGroups) {
    Runner r;
    EXPECT_EQ(r.run("view.waveform_power"), json::Value({{"flag", "waveform.power"}, {"value", true}}));
    EXPECT_FALSE(r.edit().flag("waveform.peak"));
    EXPECT_TRUE(r.edit().flag("waveform.power"));
    const auto revision = r.engine.revision();
    r.run("view.waveform_power");
    EXPECT_TRUE(r.edit().flag("waveform.power"));
    // The repeated choice changes no flag but still counts as a revision, as it does for switches.
    EXPECT_EQ(r.engine.revision(), revision + 1);
    r.run("view.waveform_peak");
    EXPECT_TRUE(r.edit().flag("waveform.peak"));
    EXPECT_FALSE(r.edit().flag("waveform.power"));

    // Two other members are chosen first, so the last choice has something to clear.
    r.run("view.clip_time_current");
    r.run("view.clip_time_original");
    // A switch would turn off for "value": false. This row ignores it, turns its flag on and
    // answers true.
    EXPECT_EQ(r.run("view.clip_time_user", R"({"value": false})"),
              json::Value({{"flag", "view.clip.time.user"}, {"value", true}}))
        << "exclusive rows read no parameters";
    for (const char* f : {"view.clip.time.current", "view.clip.time.original", "view.clip.time.none"})
        EXPECT_FALSE(r.edit().flag(f)) << f;
    EXPECT_TRUE(r.edit().flag("view.clip.time.user"));
    EXPECT_TRUE(r.edit().flag("waveform.peak")) << "another group is left alone";
}

// The steps run on one session and each starts from what the one before left. List rows set every
// flag in their group to a fixed value and, unlike switches, answer with "flags", the names in
// group order.
TEST(ViewSwitches, WholeLists) {
    Runner r;
    EXPECT_EQ(r.run("view.expanded_sends_all"), json::Value({{"flags", kSends}, {"value", true}}));
    // A single send is an ordinary switch on a flag the list row also sets. It was just turned on
    // with the rest, so this run turns it off and leaves nine of ten.
    EXPECT_EQ(r.run("view.expanded_send_c"), json::Value({{"flag", "expanded_send.c"}, {"value", false}}));
    int expanded = 0;
    for (const auto& f : kSends) expanded += r.edit().flag(f) ? 1 : 0;
    EXPECT_EQ(expanded, 9);
    // The row's name decides the value; the "value": true passed here is ignored.
    EXPECT_EQ(r.run("view.expanded_sends_none", R"({"value": true})"), json::Value({{"flags", kSends}, {"value", false}}));
    for (const auto& f : kSends) EXPECT_FALSE(r.edit().flag(f)) << f;

    EXPECT_EQ(r.run("view.edit_all"), json::Value({{"flags", kColumns}, {"value", true}}));
    for (const auto& f : kColumns) EXPECT_TRUE(r.edit().flag(f)) << f;
    EXPECT_EQ(r.run("view.edit_minimal"), json::Value({{"flags", kColumns}, {"value", false}}));
    for (const auto& f : kColumns) EXPECT_FALSE(r.edit().flag(f)) << f;
    // The id has no edit_ in it, but the flag belongs to the columns. After view.edit_minimal it
    // is off, so this toggle makes it the only column shown.
    EXPECT_EQ(r.run("view.track_number"), json::Value({{"flag", "edit_view.track_number"}, {"value", true}}));
    for (const auto& f : kColumns) EXPECT_EQ(r.edit().flag(f), f == "edit_view.track_number") << f;
}

// The listing gives the flags that are on, sorted by name, plus the ruler list. A prefix narrows
// the flags only; the rulers come back in full even when no flag matches. A prefix that is not
// text, such as 5, is ignored.
TEST(ViewSwitches, FlagListing) {
    Runner r;
    const json::Value fresh_rulers = {"bars_beats", "min_secs", "tempo", "meter", "markers"};
    // The four switches marked as on in kMenu plus waveform.peak, so a new default must be added
    // in both places.
    const json::Value fresh_flags = {"view.clip.gain_line", "view.clip.name", "view.clip.overlap_shadows",
                                     "view.marker.ruler_lines", "waveform.peak"};
    const History before(r.engine);
    EXPECT_EQ(r.run("view.flags"), json::Value({{"flags", fresh_flags}, {"rulers", fresh_rulers}}));
    EXPECT_EQ(r.run("view.flags", R"({"prefix": 5})"), json::Value({{"flags", fresh_flags}, {"rulers", fresh_rulers}}));
    EXPECT_EQ(r.run("view.flags", R"({"prefix": "view.transport."})"),
              json::Value({{"flags", json::Value::array()}, {"rulers", fresh_rulers}}));
    // The same snapshot after three listings shows that reading never asked for a writable
    // session.
    EXPECT_EQ(r.engine.snapshot(), before.session);
    EXPECT_EQ(r.engine.revision(), before.revision);
    EXPECT_EQ(r.engine.journal().size(), before.journal) << "the listing is not journalled";

    // A setting that holds text is listed among the flags as name=value and is sorted with them:
    // "view.clip.label=Take" falls between gain_line and name.
    r.edit_w().set_text_setting("view.clip.label", "Take");
    // Run in the reverse of the sorted order, so an answer in order of switching would fail.
    r.run("view.transport_expanded");
    r.run("view.transport_counters");
    EXPECT_EQ(r.run("view.flags", R"({"prefix": "view.transport."})")["flags"],
              json::Value({"view.transport.counters", "view.transport.expanded"}));
    EXPECT_EQ(r.run("view.flags", R"({"prefix": "view.clip."})")["flags"],
              json::Value({"view.clip.gain_line", "view.clip.label=Take", "view.clip.name", "view.clip.overlap_shadows"}));
}

// The file holds the names themselves: read back by an independent JSON reader.
TEST(ViewSwitches, SavedFileHoldsTheFlagNames) {
    // The check below depends on the Python interpreter, so a machine without it fails here with a
    // clear cause.
    ASSERT_TRUE(::quorvane::test::have_tool("python3"));
    Runner r;
    // Passes true explicitly, because a plain run would toggle off the four switches that are on
    // in a new session. Exclusive and list rows are left out.
    for (const auto& m : kMenu)
        if (m.kind == S) r.run(m.id, R"({"value": true})");
    TempDir dir;
    auto saved = io::save_session(r.engine, dir / "Flags");
    ASSERT_TRUE(saved) << saved.error().message();
    // Prints one flag per line from edit.flags in the saved file. Reading it with the engine's own
    // loader could hide a naming mistake that saving and loading share.
    const auto out = ::quorvane::test::run_tool({"/usr/bin/python3", "-c",
                               "import json, sys\n"
                               "for f in json.load(open(sys.argv[1]))['edit']['flags']: print(f)\n",
                               (dir / "Flags.swexel").string()});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    std::set<std::string> got;
    // Counts the lines separately, because the set swallows repeats: a name written twice would
    // leave the set equal but raise this count.
    std::size_t lines = 0;
    // Each pass takes the text up to the next newline. Text after the last newline would be
    // dropped, which is fine as print ends every line with one.
    for (std::size_t at = 0, nl; (nl = out.out.find('\n', at)) != std::string::npos; at = nl + 1, ++lines)
        got.insert(out.out.substr(at, nl - at));
    std::set<std::string> want = {"waveform.peak"};  // on in a new session and left alone
    for (const auto& m : kMenu)
        if (m.kind == S) want.insert(m.flag);
    EXPECT_EQ(got, want);
    EXPECT_EQ(lines, want.size()) << "each name once";
}

}  // namespace
}  // namespace quorvane::engine::test
