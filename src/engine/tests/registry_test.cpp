// The command registry: size, order, flags, rows as the vocabulary fixes them,
// and the listing form.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "model/session.h"

namespace quorvane::engine::cmd {
namespace {

// Pins the command table down from the outside. Some tests walk command_specs() and check rules
// and totals over the whole list, while others fetch single rows through find_command and compare
// them with literals. They share that one list and only read it, so they can run in any order, but
// adding, moving or reflagging a command means updating the expected positions, totals and id sets
// together. The handler tests work differently: attach is tried on a private vector of rows, and
// rows whose run pointer is null are pushed through a real Engine to see how it refuses them.
TEST(Registry, HoldsEveryCommandOnceInBlockOrder) {
    const auto& specs = command_specs();
    // Must be an ASSERT: the position table further down indexes up to specs[468], which would
    // read past the end of a shorter list.
    ASSERT_EQ(specs.size(), 469u);
    std::set<std::string_view> ids;
    // insert().second is false when the id was already in the set, so the second of two equal ids
    // is the one reported. The set holds views into the rows' own text, not copies.
    for (const auto& s : specs) EXPECT_TRUE(ids.insert(s.id).second) << "duplicate id " << s.id;
    EXPECT_EQ(&specs, &command_specs()) << "built once, the same list afterwards";

    // The first entry of every block sits at its place.
    const std::pair<std::size_t, std::string_view> starts[] = {
        {1, "session.new"},          {25, "app.quit"},
        {26, "edit.undo"},           {77, "edit.consolidate"},
        {78, "edit.cut_pan_automation"}, {113, "edit.automation_glide_pan"},
        {114, "view.zoom_in"},       {128, "view.nudge"},
        {129, "track.new"},          {167, "track.elastic"},
        {168, "clip.edit_lock"},     {189, "clip.capture"},
        {190, "event.tempo"},        {211, "markers.previous"},
        {212, "mix.volume"},         {243, "automation.copy_to_send"},
        {244, "options.loop_record"}, {270, "setup.reset_edit_state"},
        {271, "transport.play"},     {283, "transport.status"},
        {284, "session.inspect"},    {291, "session.format_time"},
        {292, "session.audio_health"}, {293, "renderbay.process"},
        {294, "edit.copy_audio_as_midi"}, {295, "midi.notes"},
        {301, "view.edit_comments"}, {380, "view.flags"},
        {381, "track.object"},       {401, "track.toggle_recent_playlist"},
        {402, "clip.regroup"},       {408, "clip.remove_pitch_shift"},
        {409, "clip.clear"},         {410, "event.time_ops_window"},
        {428, "event.retrospective_record"}, {429, "options.destructive_punch"},
        {456, "file.import_session_data"}, {457, "engine.clap_plugins"},
        {458, "engine.vst3_plugins"}, {459, "mix.surround_pan"},
        {462, "mix.insert_state"},   {463, "mix.instrument"},
        {465, "mix.sampler_load"},   {467, "video.online"},
        {469, "video.list"},
    };
    // Positions are counted from 1, so entry 26 is specs[25] and the last one, 469, is specs[468].
    // A command inserted in the middle shifts each later position by one, and the numbers above
    // must move with it.
    for (const auto& [n, id] : starts) EXPECT_EQ(specs[n - 1].id, id) << "entry " << n;
}

// Checks the shape of each row by itself: an id with at least one dot, drawn from a small ASCII
// alphabet, and no blank label or params. A command without parameters therefore still spells out
// "{}" rather than leaving the text empty.
TEST(Registry, IdsAreLowerCaseAndDotted) {
    for (const auto& s : command_specs()) {
        EXPECT_NE(s.id.find('.'), std::string_view::npos) << s.id;
        // Compares against literal ranges instead of calling islower or isdigit, so the result
        // doesn't depend on the locale and a negative char needs no cast.
        EXPECT_TRUE(std::all_of(s.id.begin(), s.id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        })) << s.id;
        EXPECT_FALSE(s.label.empty()) << s.id;
        EXPECT_FALSE(s.params.empty()) << s.id;
        // A row that is available at all times still needs a predicate here, such as the `always`
        // used in the attach test; null is not a way to say "no condition".
        EXPECT_NE(s.enabled, nullptr) << s.id;
    }
}

// Sorts each row into exactly one of four groups, then checks the group sizes and, for the two
// small groups, the exact members. Comparing ids as well as counts catches two rows swapping
// flags, which would leave the totals unchanged.
TEST(Registry, FlagCombinationsAndTheirMembers) {
    std::size_t journal_undo = 0, journal_only = 0, view_only = 0, none = 0;
    std::set<std::string_view> view_ids, plain_ids;
    for (const auto& s : command_specs()) {
        // Of the combinations of journal and undoable, this rules out undo without journal, so the
        // branches below need no case for it.
        EXPECT_FALSE(s.undoable && !s.journal) << s.id << ": undoable rows are journalled";
        // Tested first, so a view-only row lands here whatever its other flags say; the
        // expectation inside then reports a row that also sets journal or undoable.
        if (s.view_only) {
            EXPECT_FALSE(s.journal || s.undoable) << s.id;
            ++view_only;
            view_ids.insert(s.id);
        } else if (s.journal && s.undoable) {
            ++journal_undo;
        } else if (s.journal) {
            ++journal_only;
        } else {
            ++none;
            plain_ids.insert(s.id);
        }
    }
    // The four totals add up to the table size: 233 + 207 + 9 + 20 = 469. Changing one row's flags
    // moves two of these numbers, and adding a row changes one of them plus the size.
    EXPECT_EQ(journal_undo, 233u);
    EXPECT_EQ(journal_only, 207u);
    EXPECT_EQ(view_only, 9u);
    EXPECT_EQ(none, 20u);
    EXPECT_EQ(view_ids, (std::set<std::string_view>{"view.zoom_in", "view.zoom_out", "view.zoom_by", "view.zoom_set",
                                                    "view.zoom_preset", "view.zoom_to_selection", "view.zoom_fit",
                                                    "view.scroll", "view.waveform_zoom"}));
    // Sets compare without regard to table order, so the ids may be listed here in any sequence.
    EXPECT_EQ(plain_ids,
              (std::set<std::string_view>{
                  "file.get_info", "session.inspect", "track.inspect", "clip.inspect", "engine.commands",
                  "engine.history", "engine.plugins", "engine.parity", "session.format_time", "session.audio_health",
                  "midi.notes", "view.flags", "event.time_ops_window", "event.tempo_ops_window",
                  "event.midi_ops_window", "setup.keyboard_shortcuts", "engine.clap_plugins", "engine.vst3_plugins",
                  "mix.insert_state", "video.list"}));
}

// One expected row. The views point at string literals, which live as long as the program, so
// nothing here owns text. The flags are a single value, while a CommandSpec keeps three separate
// booleans; flags_of bridges the two.
struct RowCase {
    std::string_view id;
    const char* shortcut;  // null: none
    std::string_view label;
    std::vector<std::string_view> menu;
    std::string_view params;
    Flags flags;
};

// Folds a row's three booleans back into one Flags value. The order matters: an undoable row has
// journal set too, so testing journal first would report `edit.cut_clip_gain` as Journal instead
// of JournalUndo.
Flags flags_of(const CommandSpec& s) {
    if (s.view_only) return Flags::ViewOnly;
    if (s.undoable) return Flags::JournalUndo;
    if (s.journal) return Flags::Journal;
    return Flags::None;
}

// Compares chosen rows field by field with literal text, including punctuation and non-ASCII
// characters. Labels are not unique, for example "Clip Gain" appears under Cut Special, Copy
// Special and Clear Special, so rows are found by id and the menu path tells them apart.
TEST(Registry, RowsReadAsTheVocabularyGivesThem) {
    const RowCase cases[] = {
        {"session.new", "Cmd+N", "New...", {"File"},
         "{name?: 'Untitled', sample_rate?: 48000, bit_depth?: 24, template?: blank|demo}", Flags::Journal},
        {"session.revert", nullptr, "Revert Session to Saved...", {"File"}, "{}", Flags::Journal},
        {"file.import_audio", "Cmd+Shift+I", "Audio...", {"File", "Import"},
         "{path | paths: [..], track?: target track, at?: position, new_tracks?: true (default; false uses `track` or "
         "the selected audio track)}",
         Flags::JournalUndo},
        {"file.export_notaveo", nullptr, "Notaveo...", {"File", "Export"},
         "{path, tracks?} — MIDI tracks as MusicXML (.musicxml)", Flags::Journal},
        {"file.send_to_notaveo", nullptr, "Notaveo", {"File", "Send To..."},
         "{path?, tracks?} — writes MusicXML for a notation program (to the temp folder when no `path`)",
         Flags::Journal},
        {"file.get_info", nullptr, "Get Info...", {"File"}, "{}", Flags::None},
        {"edit.undo", "Cmd+Z", "Undo", {"Edit"}, "{}", Flags::Journal},
        {"edit.restore_last_selection", "Cmd+Alt+Z", "Restore Last Selection", {"Edit"}, "{}", Flags::JournalUndo},
        {"edit.move_selection_right", "Cmd+Alt+'", "Move Edit Right", {"Edit", "Selection"}, "{}", Flags::Journal},
        {"edit.select", nullptr, "Set Edit Selection", {},
         "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), exact?: bool (ignore "
         "edit groups)}",
         Flags::Journal},
        {"edit.mode", "F1-F4", "Edit Mode", {}, "{mode: shuffle|slip|spot|grid|relative_grid}", Flags::Journal},
        {"edit.cut_clip_gain", "Cmd+Ctrl+X", "Clip Gain", {"Edit", "Cut Special"}, "{}", Flags::JournalUndo},
        {"edit.clear_clip_gain", "Cmd+Ctrl+B", "Clip Gain", {"Edit", "Clear Special"}, "{}", Flags::JournalUndo},
        {"edit.nudge", "Plus/Minus", "Nudge", {}, "{direction: 1|-1, count?: n}", Flags::JournalUndo},
        {"edit.space_clips", nullptr, "Space Clips…", {"Edit"},
         "{clips?, gap?: samples|{seconds} (default 0), mode?: end_to_start|start_to_start}", Flags::JournalUndo},
        {"edit.copy_clip_gain", nullptr, "Clip Gain", {"Edit", "Copy Special"},
         "{tracks?, start?, end?} — copies the clip gain curve under the selection", Flags::Journal},
        {"view.waveform_zoom", "Cmd+Alt+[ / ]", "Waveform Zoom", {}, "{factor?: 2 | value}", Flags::ViewOnly},
        {"view.ruler", nullptr, "Rulers", {"View", "Rulers"},
         "{ruler: bars_beats|min_secs|timecode|feet_frames|samples|tempo|meter|markers|key|chords, visible?: bool}",
         Flags::Journal},
        {"track.scroll_to", "Cmd+Alt+F", "Scroll to Track...", {"Track"}, "{track}", Flags::Journal},
        {"track.bypass_inserts", nullptr, "All", {"Track", "Bypass Inserts"}, "{tracks?, bypass?: bool}",
         Flags::JournalUndo},
        {"clip.rating", "Cmd+Alt+0-5", "Rating", {"Clip", "Rating"}, "{clips?, rating: 0..5}", Flags::JournalUndo},
        {"markers.recall", "Period + n + Period", "Recall Memory Location", {}, "{number}", Flags::Journal},
        {"event.all_notes_off", "Cmd+Shift+.", "All MIDI Notes Off", {"Event"}, "{}", Flags::JournalUndo},
        {"mix.mute", "Shift+M", "Mute", {}, "{tracks?, value?: bool}", Flags::JournalUndo},
        {"automation.write_to_all", "Cmd+Alt+/", "Write to All Enabled", {"Edit", "Automation"}, "{tracks?}",
         Flags::JournalUndo},
        {"options.countoff", nullptr, "Count Off", {}, "{value?: bool}", Flags::Journal},
        {"setup.session", "Cmd+2", "Session", {"Setup"},
         "{frame_rate?: '29.97 Drop'…, bit_depth?: 16|24|32f, timecode_start?: position, name?}", Flags::JournalUndo},
        {"transport.play_selection", "Alt+[", "Play Edit", {"Edit", "Selection"}, "{}", Flags::Journal},
        {"engine.history", nullptr, "Undo History", {"Window"}, "{}", Flags::None},
        {"view.midi_editor_clip_effects", nullptr, "Clip Effects", {"View", "Other Displays", "Lower Dock", "MIDI Editor"},
         "{value?: bool} (toggles when omitted)", Flags::Journal},
        {"view.clip_time_user", nullptr, "User Time Stamp", {"View", "Clip"}, "{}", Flags::Journal},
        {"track.toggle_recent_playlist", "Ctrl+Alt+Shift+Left", "Toggle Recent Playlist", {"Track"},
         "{tracks?} — swaps to the previously shown playlist", Flags::JournalUndo},
        {"clip.clear", "Cmd+Shift+B", "Clear Clips", {},
         "{clips?: [id], sources?: [id], with_clips?: bool} — removes clips and audio files from the session (files "
         "stay on disk); default: the Clip List selection. A file still used on the timeline needs `with_clips: "
         "true`, which removes those clips too",
         Flags::JournalUndo},
        {"event.vevu_zudavaroz", nullptr, "Vevu Zudavaroz", {"Event"},
         "{tracks?, start?, end?, sensitivity?: 0.5, separate?: false, set_tempo?: false}", Flags::JournalUndo},
        {"event.input_quantize", nullptr, "Input Quantize...", {"Event", "MIDI Operations"},
         "{enabled?: bool, grid?: '1/16'|ticks, strength?: 0..100, swing?: 0..100}", Flags::Journal},
        {"options.destructive_punch", nullptr, "DestructivePunch", {"Options"}, "{value?: bool} (toggles when omitted)",
         Flags::Journal},
        {"file.import_session_data", "Alt+Shift+I", "Session Data...", {"File", "Import"},
         "{path, tracks?: [names]} — imports tracks (clips, playlists, mixer, automation, audio) from another session",
         Flags::JournalUndo},
        {"engine.clap_plugins", nullptr, "List CLAP Plugins", {},
         "{rescan?: bool} → [{id: \"clap:…\", plugin_id, name, vendor, version, description, features, category, "
         "is_instrument, path}]",
         Flags::None},
        {"mix.insert_state", nullptr, "Store Plugin State", {},
         "{track, slot: 0..9 | \"a\"..\"j\" | \"instrument\", state: base64 | null} → {bytes}. Not undoable and not "
         "journaled (states can be large).",
         Flags::None},
        {"video.list", nullptr, "Movies", {}, "{} — movies used by Video tracks (path, size, rate, codec, online file)",
         Flags::None},
    };
    for (const auto& c : cases) {
        const CommandSpec* s = find_command(c.id);
        // Stops the whole test at the first missing id, because the lines below dereference the
        // pointer.
        ASSERT_NE(s, nullptr) << c.id;
        // The null case needs its own branch: a null char pointer can't be compared as text.
        if (c.shortcut == nullptr) {
            EXPECT_FALSE(s->shortcut.has_value()) << c.id;
        } else {
            EXPECT_EQ(s->shortcut.value_or("<none>"), c.shortcut) << c.id;
        }
        EXPECT_EQ(s->label, c.label) << c.id;
        // Vector equality covers length and order, so {"File", "Import"} differs from {"Import",
        // "File"}. An empty list stands for a command with no menu place.
        EXPECT_EQ(s->menu, c.menu) << c.id;
        EXPECT_EQ(s->params, c.params) << c.id;
        EXPECT_EQ(flags_of(*s), c.flags) << c.id;
    }
}

// An unmatched id gives a null pointer, not an error or a nearest match. Case and trailing spaces
// count, so callers have to normalise ids themselves if they want leniency.
TEST(Registry, LookupIsExactByteForByte) {
    EXPECT_NE(find_command("edit.undo"), nullptr);
    EXPECT_EQ(find_command("Edit.Undo"), nullptr);
    EXPECT_EQ(find_command("edit.undo "), nullptr);
    EXPECT_EQ(find_command("window.mix"), nullptr) << "the shell's own commands are not rows";
    EXPECT_EQ(find_command(""), nullptr);
}

TEST(Registry, EveryHandlerAttachesToOneRowOnce) {
    // Comparing with an empty vector rather than calling empty() makes a failure print the fault
    // texts.
    EXPECT_EQ(registry_faults(), std::vector<std::string>{});
    // This count is printed, not checked, so rows still lacking a handler don't fail the test.
    std::size_t without_handler = 0;
    for (const auto& s : command_specs())
        if (s.run == nullptr) ++without_handler;
    std::printf("commands not built yet: %zu of %zu\n", without_handler, command_specs().size());
}

// Runs the rows that have no handler against one engine and checks the exact refusal text, then
// that session state and journal are untouched.
TEST(Registry, RowsWithoutHandlerAnswerUnsupportedAndChangeNothing) {
    Engine engine(model::Session::make_default());
    const auto before = engine.snapshot();
    // "at" names a target, so availability checks let every row through to its handler.
    const json::Value params = json::Value::parse(R"({"at": 0})");
    for (const auto& s : command_specs()) {
        // Rows with a handler are skipped because running them could really change the session and
        // spoil the comparison at the end.
        if (s.run != nullptr) continue;
        auto r = engine.execute_spec(s, params);
        // error() is read on the next line, which is only meaningful once the result is known to
        // be a failure.
        ASSERT_FALSE(r) << s.id;
        EXPECT_EQ(r.error().message(), "unsupported: `" + std::string(s.id) + "`");
    }
    // Checked once after the loop, so it shows that some row changed the session but not which
    // one. The journal must stay empty even though rows flagged Journal may be among those
    // refused.
    EXPECT_EQ(engine.snapshot(), before);
    EXPECT_TRUE(engine.journal().empty());
}

// Two handlers with different bodies, so the attach test can tell by address which one a row ended
// up with.
CommandResult answer_one(Engine&, std::string_view, const json::Value&) { return json::Value(1); }
CommandResult answer_two(Engine&, std::string_view, const json::Value&) { return json::Value(2); }

// attach edits the given rows in place and returns one message per refused binding, in binding
// order; a refusal doesn't stop the ones after it.
TEST(Registry, AttachRefusesUnknownIdsAndSecondHandlers) {
    std::vector<CommandSpec> rows{row(nullptr, "a.one", "One", {}, "{}", always, Flags::None),
                                  row(nullptr, "a.two", "Two", {}, "{}", always, Flags::None)};
    // Traced in order: the first binding gives `a.two` answer_two, the second finds no row called
    // `a.three`, and the third is refused because `a.two` is taken. That leaves two messages and
    // rows[0] untouched.
    const Binding bindings[] = {{"a.two", answer_two}, {"a.three", answer_one}, {"a.two", answer_one}};
    EXPECT_EQ(attach(rows, bindings), (std::vector<std::string>{"a handler names `a.three`, which is no row",
                                                                "`a.two` has a handler already"}));
    EXPECT_EQ(rows[0].run, nullptr) << "a row nobody binds stays unbuilt";
    EXPECT_EQ(rows[1].run, &answer_two) << "the first handler stays";
}

// Compares the dumped text, so key order counts as well as values: keys come out alphabetically,
// not in the order the struct is filled.
TEST(Registry, ListingFormHasSortedKeysAndNulls) {
    CommandInfo info{"track.new", "New...", {"Track"}, std::nullopt, "{}", false, std::string("why")};
    const json::Value v = to_json(info);
    EXPECT_EQ(v.dump(),
              R"({"disabled_reason":"why","enabled":false,"id":"track.new","label":"New...","menu":["Track"],)"
              R"("params":"{}","shortcut":null})");
    // Flips the optional parts the other way. An unset reason or shortcut is written as null and
    // an empty menu as [], so the same seven keys appear in both forms and a reader need not test
    // for missing ones.
    info.enabled = true;
    info.disabled_reason.reset();
    info.menu.clear();
    info.shortcut = "Cmd+Shift+N";
    EXPECT_EQ(to_json(info).dump(),
              R"({"disabled_reason":null,"enabled":true,"id":"track.new","label":"New...","menu":[],)"
              R"("params":"{}","shortcut":"Cmd+Shift+N"})");
}

}  // namespace
}  // namespace quorvane::engine::cmd
