// The registry's rows: the program's whole command vocabulary, in registry
// order, as data. Handlers are attached afterwards by id (registry.cpp), so a
// row's place never depends on where its handler lives.
//
// Index of this file (scripts/gen_command_index.py keeps it; search for [SECTION]):
//   [SECTION] file_rows          1 to 25      sessions and files.
//   [SECTION] edit_rows          26 to 77     undo, selection and clip editing.
//   [SECTION] special_edit_rows  78 to 113    the special edit commands.
//   [SECTION] view_rows          114 to 128   zoom, scroll, rulers, counters, grid and nudge.
//   [SECTION] track_rows         129 to 167   tracks, groups and playlists.
//   [SECTION] clip_rows          168 to 189   clip properties.
//   [SECTION] event_rows         190 to 211   tempo, meter, MIDI events and memory locations.
//   [SECTION] mix_rows           212 to 243   mixer strips, inserts, sends and automation.
//   [SECTION] options_rows       244 to 270   options and the session setup.
//   [SECTION] transport_rows     271 to 283   transport.
//   [SECTION] query_rows         284 to 291   queries.
//   [SECTION] analysis_rows      292 to 294   audio health, offline clip processing and audio as MIDI.
//   [SECTION] midi_rows          295 to 300   MIDI notes.
//   [SECTION] view_switch_rows   301 to 380   the View menu switches.
//   [SECTION] track_extra_rows   381 to 401   more track commands.
//   [SECTION] clip_extra_rows    402 to 408   loops, clip groups and clip effects.
//   [SECTION] clip_list_rows     409          the Clip List's clear.
//   [SECTION] event_window_rows  410 to 428   the event-operation windows and commands.
//   [SECTION] setup_extra_rows   429 to 456   more options and setup.
//   [SECTION] plugin_list_rows   457 and 458  the hosted plug-in listings.
//   [SECTION] surround_rows      459 to 461   surround panning and the main format.
//   [SECTION] instrument_rows    462 to 466   processor states, instruments and the sampler.
//   [SECTION] video_rows         467 to 469   the video track.
// (end of index)
#include "engine/cmd/table.h"

#include "engine/cmd/checks.h"
#include "engine/cmd/clip_list.h"
#include "engine/cmd/edit/edit.h"
#include "engine/cmd/file/file.h"

namespace quorvane::engine::cmd {

namespace {

// `N` stands on rows that are neither journalled nor undoable. Besides the queries and listings
// that is `mix.insert_state`, whose hint says that it stores a state but stays out of the journal
// because states can be large.
constexpr Flags N = Flags::None;
// `J` journals a command without making it undoable. It suits commands that leave the session's
// content alone or only move the user about in it: saving, selecting, transport, copying to the
// clipboard and the option switches. `edit.undo` and `edit.redo` carry it too.
constexpr Flags J = Flags::Journal;
// `JU` is for commands that are both journalled and undoable. The pair `edit.cut` and `edit.copy`
// shows the choice: they share hint and condition, but cut takes material out of the session and
// has `JU`, while copy just fills the clipboard and has `J`. A new row should be judged the same
// way, by what its handler changes.
constexpr Flags JU = Flags::JournalUndo;
// `V` appears in view_rows and in no other block: on the nine zoom, scroll and waveform zoom rows
// at its start.
constexpr Flags V = Flags::ViewOnly;
// Stands in the shortcut argument of row(), where other rows pass a literal such as "Cmd+N". It is
// a null pointer of that argument's type, so a row without a shortcut differs from one whose
// shortcut text is empty.
constexpr const char* none = nullptr;

// [SECTION] Entries 1 to 25: sessions and files.
std::vector<CommandSpec> file_rows() {
    // The array behind this named list lives until the function returns. A spec that outlives the
    // call must therefore hold the elements and not the list itself. The elements stay valid on
    // their own, because they view string literals, which have static storage.
    const std::initializer_list<std::string_view> file{"File"};
    // A path names the menu levels from the outside in, and the row's label is the last step:
    // `file.import_audio` sits at File, Import, "Audio...". Rows that pass `{}`, such as
    // `file.bounce_stems`, have no menu level.
    const std::initializer_list<std::string_view> import{"File", "Import"};
    // The underscore is needed because `export` is a C++ keyword, whereas `import` can still serve
    // as an ordinary name. The variable `file` does not hide the namespace in `file::has_path`
    // either, since a name before `::` is looked up among namespaces, types and templates only.
    const std::initializer_list<std::string_view> export_{"File", "Export"};
    // Each row gives, in this order, shortcut, id, label, menu path, parameter hint, condition and
    // flag. The id is the key that ties a row to its handler, so renaming one means changing the
    // handler's Binding as well. The hint is text alone: `sample_rate?: 48000` tells the reader
    // that the parameter may be left out and what then applies, but editing the number here does
    // not change what the handler does. The imports and `file.score_setup` are undoable, the
    // exports and saves are not.
    return {
        row("Cmd+N", "session.new", "New...", file,
            "{name?: 'Untitled', sample_rate?: 48000, bit_depth?: 24, template?: blank|demo}", always, J),
        row("Cmd+O", "session.open", "Open Session...", file, "{path}", always, J),
        row("Cmd+Shift+W", "session.close", "Close Session", file, "{}", always, J),
        row("Cmd+S", "session.save", "Save Session", file, "{path?, replace?: false}", always, J),
        row("Cmd+Shift+S", "session.save_as", "Save Session As...", file, "{path, replace?: false}", always, J),
        row(none, "session.save_copy", "Save Session Copy In...", file, "{path, replace?: false}", always, J),
        row(none, "session.save_template", "Save As Template...", file, "{path, replace?: false}", always, J),
        row(none, "session.revert", "Revert Session to Saved...", file, "{}", file::has_path, J),
        row("Cmd+Shift+I", "file.import_audio", "Audio...", import,
            "{path | paths: [..], track?: target track, at?: position, new_tracks?: true (default; false uses "
            "`track` or the selected audio track)}",
            always, JU),
        row("Cmd+Alt+I", "file.import_midi", "MIDI...", import, "{path, at?}", always, JU),
        row("Cmd+Ctrl+I", "file.import_video", "Video...", import,
            "{path, at?} — adds a Video track clip for the movie's picture (H.264, ProRes, Motion JPEG) and imports "
            "its audio onto a new track",
            always, JU),
        row("Cmd+Alt+B", "file.bounce_mix", "Bounce Mix...", file,
            "{path, format?: wav|aiff|flac, bit_depth?: 16|24|32f, start?, end?, source?: main|bus name, normalize?: "
            "false, dither?: true, fold_down?: stereo}",
            always, J),
        row(none, "file.bounce_stems", "Bounce Stems...", {},
            "{dir, format?: wav|aiff|flac, bit_depth?: 16|24|32f, start?, end?, fold_down?: stereo}", has_tracks, J),
        row(none, "file.export_midi", "MIDI...", export_, "{path, tracks?}", always, J),
        row(none, "file.export_session_text", "Session Info as Text...", export_, "{path?}", always, J),
        row("Cmd+Shift+K", "file.export_clips", "Export Clips as Files...", {}, "{dir, clips?, format?: wav}", always,
            J),
        row(none, "file.export_selected_tracks_as_session", "Selected Tracks as New Session...", export_,
            "{path, tracks?, replace?: false}", has_selection, J),
        row(none, "file.export_notaveo", "Notaveo...", export_, "{path, tracks?} — MIDI tracks as MusicXML (.musicxml)",
            always, J),
        row(none, "file.send_to_notaveo", "Notaveo", {"File", "Send To..."},
            "{path?, tracks?} — writes MusicXML for a notation program (to the temp folder when no `path`)", always, J),
        row("Cmd+P", "file.print_score", "Print Score...", file,
            "{path?, tracks?} — engraves the MIDI tracks as a printable SVG page", always, J),
        row(none, "file.score_setup", "Score Setup...", file,
            "{title?, composer?, bars_per_system?: 1..16, show_track_names?: bool} — returns the current setup",
            always, JU),
        row(none, "file.export_clip_groups", "Export Clip Groups...", {},
            "{path, clips?} — writes a .swgrp clip group file with its audio", always, J),
        row(none, "file.import_clip_groups", "Clip Groups...", import, "{path, track?: first target track, at?}",
            always, JU),
        row(none, "file.get_info", "Get Info...", file, "{}", always, N),
        row("Cmd+Q", "app.quit", "Quit", {}, "{}", always, J),
    };
}


// [SECTION] Entries 26 to 77: undo, selection and clip editing.
std::vector<CommandSpec> edit_rows() {
    // Shared by rows that work on tracks over a stretch of time, with every part optional. Most of
    // them ask for `has_range`, but `edit.heal` and `edit.fades_delete` use the same hint with
    // `has_selection`, so the hint does not settle the condition. The view covers a literal and
    // stays valid after the function has returned.
    constexpr std::string_view range = "{tracks?, start?, end?}";
    // Conditions are passed by name and not called, so the table can be built with no session at
    // hand. Labels are not unique: `edit.cut_clip_gain` and `edit.clear_clip_gain` both read "Clip
    // Gain", and just the menu path tells them apart, so look rows up by id. Some shortcuts stand
    // for a set of keys rather than one, as "F1-F4" does for `edit.mode`, where the `mode`
    // parameter says which one is meant. Rows that move the selection are `J`, apart from
    // `edit.restore_last_selection`, which is undoable.
    return {
        row("Cmd+Z", "edit.undo", "Undo", {"Edit"}, "{}", can_undo, J),
        row("Cmd+Shift+Z", "edit.redo", "Redo", {"Edit"}, "{}", can_redo, J),
        row("Cmd+Alt+Z", "edit.restore_last_selection", "Restore Last Selection", {"Edit"}, "{}", always, JU),
        row("Cmd+X", "edit.cut", "Cut", {"Edit"}, range, has_range, JU),
        row("Cmd+C", "edit.copy", "Copy", {"Edit"}, range, has_range, J),
        row("Cmd+V", "edit.paste", "Paste", {"Edit"}, "{tracks?, at?}", has_clipboard, JU),
        row("Cmd+B", "edit.clear", "Clear", {"Edit"}, range, has_range, JU),
        row("Cmd+Ctrl+X", "edit.cut_clip_gain", "Clip Gain", {"Edit", "Cut Special"}, "{}", has_range, JU),
        row("Cmd+Ctrl+B", "edit.clear_clip_gain", "Clip Gain", {"Edit", "Clear Special"}, "{}", has_range, JU),
        row(none, "edit.cut_all_automation", "All Automation", {"Edit", "Cut Special"}, range, has_range, JU),
        row(none, "edit.clear_all_automation", "All Automation", {"Edit", "Clear Special"}, "{}", has_range, JU),
        row(none, "edit.clear_pan_automation", "Pan Automation", {"Edit", "Clear Special"}, "{}", has_range, JU),
        row(none, "edit.clear_plugin_automation", "Plugin Automation", {"Edit", "Clear Special"}, "{}", has_range,
            JU),
        row("Cmd+Alt+V", "edit.paste_repeat_to_fill", "Repeat to Fill Selection", {"Edit", "Paste Special"}, "{}",
            has_clipboard, JU),
        row("Cmd+A", "edit.select_all", "Select All", {"Edit"}, "{}", always, J),
        row(none, "edit.select", "Set Edit Selection", {},
            "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), exact?: bool "
            "(ignore edit groups)}",
            always, J),
        row(none, "edit.select_none", "Deselect All", {}, "{}", always, J),
        row("Alt+Shift+5", "edit.selection_to_timeline", "Change Timeline to Match Edit", {"Edit", "Selection"},
            "{}", always, J),
        row("Alt+Shift+6", "edit.timeline_to_selection", "Change Edit to Match Timeline", {"Edit", "Selection"},
            "{}", always, J),
        row("Cmd+Alt+L", "edit.move_selection_left", "Move Edit Left", {"Edit", "Selection"}, "{}", always, J),
        row("Cmd+Alt+'", "edit.move_selection_right", "Move Edit Right", {"Edit", "Selection"}, "{}", always, J),
        row(none, "edit.halve_selection", "Halve Edit", {"Edit", "Selection"}, "{}", always, J),
        row(none, "edit.double_selection", "Double Edit", {"Edit", "Selection"}, "{}", always, J),
        row(none, "edit.extend_selection_up", "Extend Edit Up", {"Edit", "Selection"}, "{}", has_tracks, J),
        row(none, "edit.extend_selection_down", "Extend Edit Down", {"Edit", "Selection"}, "{}", has_tracks, J),
        row(none, "edit.remove_selection_top", "Remove Edit from Top", {"Edit", "Selection"}, "{}", has_tracks, J),
        row(none, "edit.remove_selection_bottom", "Remove Edit from Bottom", {"Edit", "Selection"}, "{}",
            has_tracks, J),
        row("Cmd+D", "edit.duplicate", "Duplicate", {"Edit"}, range, has_range, JU),
        row("Alt+R", "edit.repeat", "Repeat...", {"Edit"}, "{count: n}", has_range, JU),
        row("Alt+H", "edit.shift", "Shift...", {"Edit"}, "{by: samples|{seconds}, later?: bool}", has_range, JU),
        row("Cmd+Shift+E", "edit.insert_silence", "Insert Silence", {"Edit"}, range, has_range, JU),
        row("Cmd+E", "edit.separate", "At Selection", {"Edit", "Separate"}, "{tracks?, at?|start/end}",
            has_selection, JU),
        row(none, "edit.separate_on_grid", "On Grid", {"Edit", "Separate"}, range, has_range, JU),
        row(none, "edit.separate_at_transients", "At Transients", {"Edit", "Separate"}, "{sensitivity?: 0..1}",
            has_range, JU),
        row("Cmd+H", "edit.heal", "Heal Separation", {"Edit"}, range, has_selection, JU),
        row("Cmd+T", "edit.trim_to_selection", "To Selection", {"Edit", "Trim"}, range, has_range, JU),
        row("Alt+Shift+7", "edit.trim_start_to_insertion", "Start to Insertion", {"Edit", "Trim"},
            "{tracks?, at?}", has_selection, JU),
        row("Alt+Shift+8", "edit.trim_end_to_insertion", "End to Insertion", {"Edit", "Trim"}, "{tracks?, at?}",
            has_selection, JU),
        row(none, "edit.trim_to_file_boundaries", "To File Boundaries", {"Edit", "Trim"}, "{clips?}",
            has_selection, JU),
        row(none, "edit.trim_to_fill_selection", "To Fill Selection", {"Edit", "Trim"}, "{}", has_range, JU),
        row("Cmd+M", "edit.mute_clips", "Mute", {"Edit"}, "{clips?}", has_selection, JU),
        row(none, "edit.copy_to_new_playlist", "New Playlist", {"Edit", "Copy Selection to..."}, "{}", has_range,
            JU),
        row("Cmd+U", "edit.strip_silence", "Strip Silence", {"Edit"},
            "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20}", has_range, JU),
        row("Cmd+F", "edit.fades_create", "Create...", {"Edit", "Fades"},
            "{shape?: linear|equal power|s-curve|exponential|logarithmic, tracks?, start?, end?}", has_range, JU),
        row(none, "edit.fades_delete", "Delete", {"Edit", "Fades"}, range, has_selection, JU),
        row("Cmd+Ctrl+D", "edit.fade_to_start", "Fade to Start", {"Edit", "Fades"}, "{}", has_selection, JU),
        row("Cmd+Ctrl+G", "edit.fade_to_end", "Fade to End", {"Edit", "Fades"}, "{}", has_selection, JU),
        row("Plus/Minus", "edit.nudge", "Nudge", {}, "{direction: 1|-1, count?: n}", has_selection, JU),
        row("F1-F4", "edit.mode", "Edit Mode", {}, "{mode: shuffle|slip|spot|grid|relative_grid}", always, J),
        row("F5-F10", "edit.tool", "Edit Tool", {}, "{tool: zoom|trim|selector|grabber|scrubber|pencil|smart}",
            always, J),
        row(none, "edit.move_clips", "Move Clips", {},
            "{clips?: [id], by?: samples, to?: position (first clip start), track?: target}", has_selection, JU),
        row("Alt+Shift+3", "edit.consolidate", "Consolidate", {"Edit"}, range, has_range, JU),
    };
}


// [SECTION] Entries 78 to 113: the special edit commands.
std::vector<CommandSpec> special_edit_rows() {
    // The same text as `range` in edit_rows, local to each function, so a change of wording has to
    // be made twice. Rows that add an explanation write the parameters out again, because the
    // compiler joins neighbouring string literals but cannot join a literal to a string_view.
    constexpr std::string_view range = "{tracks?, start?, end?}";
    // This submenu is filled from two blocks: `edit.cut_clip_gain` and `edit.cut_all_automation`
    // come from edit_rows. The words have to match there letter for letter, since a path with
    // another spelling is another path.
    const std::initializer_list<std::string_view> cut{"Edit", "Cut Special"};
    // The copy rows are `J` where the cut rows of the same scope are `JU`: compare
    // `edit.copy_pan_automation` with `edit.cut_pan_automation`. When adding a pair, give the two
    // halves different flags.
    const std::initializer_list<std::string_view> copy{"Edit", "Copy Special"};
    // Here the path holds one row, `edit.clear_clip_effects`. The other Clear Special entries, for
    // clip gain and for automation, stand in edit_rows, where the path is written out in each row.
    const std::initializer_list<std::string_view> clear{"Edit", "Clear Special"};
    // Each paste row names the kind of clipboard it needs. Merging MIDI asks for the general
    // `has_clipboard`, merging markers for `edit::has_marker_clipboard`, and pasting into the
    // current lane for `edit::has_automation_clipboard`. A new paste command with the wrong one
    // would be offered when there is nothing of its kind to paste. `edit.paste_clip_gain` and
    // `edit.paste_clip_effects` follow the same rule but have no menu path.
    const std::initializer_list<std::string_view> paste{"Edit", "Paste Special"};
    // Rows under this path are `J`, as they change what is selected or play it, with one
    // exception: `edit.duplicate_extend` also copies material and is therefore `JU`.
    const std::initializer_list<std::string_view> selection{"Edit", "Selection"};
    // Together with `edit.copy_to_new_playlist` in edit_rows this path offers three destinations:
    // the target playlist, a new one and a duplicate of the main one. Although these are copies
    // they are `JU`, unlike the clipboard copies above, because they write into a playlist of the
    // session.
    const std::initializer_list<std::string_view> copy_to{"Edit", "Copy Selection to..."};
    // Offers the same three destinations as the copy path, with the same labels. Again the menu
    // path and the id are what separate, for example, the two "Target Playlist" rows.
    const std::initializer_list<std::string_view> move_to{"Edit", "Move Selection to..."};
    // mix_rows declares this path again for its `automation.*` rows. Two pairs in the submenu are
    // close relatives: the coalesce rows here fold whole curves and ask for `has_selection`, while
    // the convert rows there ask for `has_range`. Keep the ids apart when working on either pair.
    const std::initializer_list<std::string_view> automation{"Edit", "Automation"};
    // Where a hint has an explanation, the parameters come first in braces and a dash follows. An
    // empty `{}` with a dash, as in `edit.play_timeline`, says that the command takes nothing.
    // Time lengths may be given in two forms: `gap?: samples|{seconds}` accepts a bare number as
    // samples or an object that holds seconds.
    return {
        row(none, "edit.cut_pan_automation", "Pan Automation", cut,
            "{tracks?, start?, end?} — cuts pan automation only to the clipboard", has_range, JU),
        row(none, "edit.cut_plugin_automation", "Plugin Automation", cut,
            "{tracks?, start?, end?} — cuts plug-in automation only", has_range, JU),
        row(none, "edit.copy_all_automation", "All Automation", copy,
            "{tracks?, start?, end?} — copies automation only (no clips)", has_range, J),
        row(none, "edit.copy_pan_automation", "Pan Automation", copy, range, has_range, J),
        row(none, "edit.copy_plugin_automation", "Plugin Automation", copy, range, has_range, J),
        row(none, "edit.copy_clip_gain", "Clip Gain", copy,
            "{tracks?, start?, end?} — copies the clip gain curve under the selection", has_range, J),
        row(none, "edit.paste_clip_gain", "Paste Clip Gain", {},
            "{tracks?, at?} — pastes copied clip gain onto the clips under the paste range", edit::has_clip_gain_clipboard,
            JU),
        row(none, "edit.copy_clip_effects", "Clip Effects", copy, "{clips?} — copies the first clip's clip-effect settings",
            has_selection, J),
        row(none, "edit.cut_clip_effects", "Clip Effects", cut, "{clips?} — copies then removes clip-effect settings",
            has_selection, JU),
        row(none, "edit.clear_clip_effects", "Clip Effects", clear,
            "{clips?} — removes clip-effect settings (and bypass)", has_selection, JU),
        row(none, "edit.paste_clip_effects", "Paste Clip Effects", {}, "{clips?}", edit::has_clip_effects_clipboard, JU),
        row(none, "edit.paste_merge_midi", "Merge MIDI", paste,
            "{tracks?, at?} — merges copied MIDI notes into existing MIDI clips instead of replacing them",
            has_clipboard, JU),
        row(none, "edit.paste_merge_markers", "Merge Markers", paste,
            "{at?} — adds the copied markers at the insertion point, skipping any that already exist there",
            edit::has_marker_clipboard, JU),
        row(none, "edit.paste_to_current_automation", "To Current Automation Type", paste,
            "{tracks?, at?, param?} — pastes copied automation into the shown lane (track view) or `param`, "
            "rescaled to its range",
            edit::has_automation_clipboard, JU),
        row(none, "edit.play_timeline", "Play Timeline", selection, "{} — plays the timeline selection", always, J),
        row(none, "edit.duplicate_extend", "Duplicate and Extend Edit", selection,
            "{tracks?, start?, end?} — duplicates the selection and extends the selection over the copy", has_range,
            JU),
        row(none, "edit.extend_up_to_members", "Extend Edit Up to Members", selection,
            "{} — adds the parent folder of each selected member and its members", has_selection, J),
        row(none, "edit.extend_down_to_members", "Extend Edit Down to Members", selection,
            "{} — adds the members of selected folder tracks (recursively)", has_selection, J),
        row(none, "edit.marker_lane_move_up", "Move Edit Selection To Marker Lane Above", selection,
            "{} — the selection's marker ruler lane (1..5) moves up", always, J),
        row(none, "edit.marker_lane_move_down", "Move Edit Selection To Marker Lane Below", selection, "{}", always,
            J),
        row(none, "edit.marker_lane_extend_up", "Extend Edit Selection To Marker Lane Above", selection,
            "{} — adds the marker ruler lane above to the selection", always, J),
        row(none, "edit.marker_lane_extend_down", "Extend Edit Selection To Marker Lane Below", selection, "{}",
            always, J),
        row(none, "edit.space_clips", "Space Clips…", {"Edit"},
            "{clips?, gap?: samples|{seconds} (default 0), mode?: end_to_start|start_to_start}", has_selection, JU),
        row(none, "edit.snap_next", "Next", {"Edit", "Snap to"},
            "{clips?} — moves each clip so its end meets the start of the next clip", has_selection, JU),
        row(none, "edit.snap_previous", "Previous", {"Edit", "Snap to"},
            "{clips?} — moves each clip so its start meets the end of the previous clip", has_selection, JU),
        row(none, "edit.copy_to_target_playlist", "Target Playlist", copy_to,
            "{tracks?, start?, end?} — copies the selection into each track's target playlist", has_range, JU),
        row(none, "edit.copy_to_duplicate_playlist", "Duplicate of Main Playlist", copy_to, range, has_range, JU),
        row(none, "edit.move_to_target_playlist", "Target Playlist", move_to,
            "{tracks?, start?, end?} — copies to the target playlist and clears it from the main", has_range, JU),
        row(none, "edit.move_to_new_playlist", "New Playlist", move_to, range, has_range, JU),
        row(none, "edit.move_to_duplicate_playlist", "Duplicate of Main Playlist", move_to, range, has_range, JU),
        row(none, "edit.tce_to_timeline", "TCE Edit to Timeline Selection", {"Edit"},
            "{clip?, start?, end?} — time-stretches the clip to fill the timeline selection (pitch preserved)",
            has_selection, JU),
        row(none, "edit.automation_coalesce_volume_to_clip_gain", "Coalesce Volume Automation to Clip Gain",
            automation, "{tracks?} — folds the whole volume curve into clip gain; the fader goes to 0 dB",
            has_selection, JU),
        row(none, "edit.automation_coalesce_clip_gain_to_volume", "Coalesce Clip Gain to Volume Automation",
            automation, "{tracks?} — folds all clip gain into volume automation", has_selection, JU),
        row(none, "edit.automation_trim_to_all", "Trim to All Enabled", automation,
            "{tracks?, start?, end?} — offsets every enabled lane in the selection so it starts at the current "
            "control value",
            has_range, JU),
        row(none, "edit.automation_glide_to_all", "Glide to All Enabled", automation,
            "{tracks?, start?, end?} — ramps every enabled lane from its value at the start to the current value at "
            "the end",
            has_range, JU),
        row(none, "edit.automation_glide_pan", "Glide Pan Only", automation, range, has_range, JU),
    };
}


// [SECTION] Entries 114 to 128: zoom, scroll, rulers, counters, grid and nudge.
std::vector<CommandSpec> view_rows() {
    // The block splits by flag. The nine rows up to `view.waveform_zoom` change how the timeline
    // is looked at and are `V`; the six from `view.ruler` on choose rulers, counters, grid and
    // nudge values and are `J`. One row can cover several keys: "Cmd+Ctrl+1-5" goes with `preset:
    // 1..5`, so the third key of the set means preset 3. `view.ruler` picks one of ten rulers by
    // name, whereas the additional rulers have a row each in view_switch_rows.
    return {
        row("Cmd+]", "view.zoom_in", "Zoom In", {}, "{}", always, V),
        row("Cmd+[", "view.zoom_out", "Zoom Out", {}, "{}", always, V),
        row(none, "view.zoom_by", "Zoom By", {},
            "{factor: >1 zooms in, x?: px into the timeline to hold (else the insertion point if on screen)}", always,
            V),
        row(none, "view.zoom_set", "Set Zoom", {}, "{samples_per_px}", always, V),
        row("Cmd+Ctrl+1-5", "view.zoom_preset", "Zoom Preset", {}, "{preset: 1..5, store?: bool}", always, V),
        row("Alt+F", "view.zoom_to_selection", "Zoom to Selection", {}, "{width_px?: 1200}", always, V),
        row("Alt+A", "view.zoom_fit", "Fill Window With Session", {}, "{width_px?: 1200}", always, V),
        row(none, "view.scroll", "Scroll Timeline", {}, "{to?: position, by_px?: n}", always, V),
        row("Cmd+Alt+[ / ]", "view.waveform_zoom", "Waveform Zoom", {}, "{factor?: 2 | value}", always, V),
        row(none, "view.ruler", "Rulers", {"View", "Rulers"},
            "{ruler: bars_beats|min_secs|timecode|feet_frames|samples|tempo|meter|markers|key|chords, visible?: bool}",
            always, J),
        row(none, "view.main_counter", "Main Counter", {"View", "Main Counter"},
            "{format: bars_beats|min_secs|timecode|feet_frames|samples}", always, J),
        row(none, "view.sub_counter", "Sub Counter", {}, "{format?: … | null}", always, J),
        row(none, "view.grid", "Grid Value", {},
            "{value: '1/16' | '1 bar' | '1/8t' | '1/4.' | {seconds} | {frames} | {samples}, lines?: bool}", always, J),
        row(none, "view.grid_lines", "Show Grid Lines", {}, "{value?: bool}", always, J),
        row(none, "view.nudge", "Nudge Value", {}, "{value: like grid}", always, J),
    };
}


// [SECTION] Entries 129 to 167: tracks, groups and playlists.
std::vector<CommandSpec> track_rows() {
    // A path of one level: the row sits directly in the Track menu. Rows such as `track.rename`
    // and `track.color` pass `{}` instead, and are known by their id and label without a place in
    // a menu.
    const std::initializer_list<std::string_view> menu{"Track"};
    // In this block the condition follows from the hint. A row that must be given a `track`, such
    // as `track.rename` or `track.move`, asks for `has_tracks`; one whose `tracks?` or `track?`
    // may be left out asks for `has_selection`, as the selection then has to supply it. Rows that
    // need neither, such as `track.new`, are `always` available. Two rows are `J` and not `JU`:
    // `track.scroll_to` and `track.folder_toggle`, which change what is shown.
    return {
        row("Cmd+Shift+N", "track.new", "New...", menu,
            "{count?: 1, format?: mono|stereo|5.1…, kind?: audio|aux|master|midi|instrument|vca|folder, name?, "
            "timebase?: samples|ticks, instrument?: plugin id}",
            always, JU),
        row("Cmd+G", "track.group", "Group...", menu, "{name?, tracks?, edit?: true, mix?: true}", has_selection, JU),
        row(none, "track.ungroup", "Delete Group", {}, "{group: id|name}", always, JU),
        row(none, "track.group_toggle", "Toggle Group Active", {}, "{group: id|name}", always, JU),
        row("Alt+Shift+D", "track.duplicate", "Duplicate...", menu,
            "{tracks?, playlists?: true, automation?: true, inserts?: true, sends?: true}", has_selection, JU),
        row(none, "track.split_into_mono", "Split into Mono", menu, "{tracks?}", has_selection, JU),
        row(none, "track.make_inactive", "Make Inactive", menu, "{tracks?, inactive?: bool}", has_selection, JU),
        row("Cmd+Alt+Shift+N", "track.move_to_new_folder", "Move to New Folder...", menu, "{tracks?, name?}",
            has_selection, JU),
        row(none, "track.change_width", "Change Track Width", {"Track", "Change Track Width"},
            "{tracks?, format: mono|stereo|…}", has_selection, JU),
        row(none, "track.delete", "Delete", menu, "{tracks?}", has_selection, JU),
        row(none, "track.rename", "Rename Track", {}, "{track, name}", has_tracks, JU),
        row(none, "track.comments", "Track Comments", {}, "{track, comments}", has_tracks, JU),
        row(none, "track.color", "Track Color", {}, "{tracks?, color: [r,g,b] | palette index}", has_selection, JU),
        row(none, "track.height", "Track Height", {},
            "{tracks?, height: micro|mini|small|medium|large|jumbo|extreme}", has_selection, JU),
        row(none, "track.view", "Track View", {},
            "{tracks?, view: waveform|blocks|notes|volume|pan|mute|<automation id>}", has_selection, JU),
        row(none, "track.hide", "Hide Track", {}, "{tracks?, hidden?: bool}", has_selection, JU),
        row(none, "track.pin", "Pin Track", {}, "{tracks?}", has_selection, JU),
        row(none, "track.move", "Move Track", {}, "{track, to: index}", has_tracks, JU),
        row(none, "track.freeze", "Freeze", menu, "{tracks?}", has_selection, JU),
        row("Alt+Shift+C", "track.commit", "Commit...", menu, "{tracks?}", has_selection, JU),
        row("Cmd+Alt+Shift+B", "track.bounce", "Bounce...", menu, "{tracks?}", has_selection, JU),
        row(none, "track.bypass_inserts", "All", {"Track", "Bypass Inserts"}, "{tracks?, bypass?: bool}",
            has_selection, JU),
        row(none, "track.mute_sends", "All", {"Track", "Mute Sends"}, "{tracks?, mute?: bool}", has_selection, JU),
        row("Alt+K", "track.set_record_to_input_only", "Set Record Tracks to Input Only", menu, "{}", always, JU),
        row("Cmd+Alt+F", "track.scroll_to", "Scroll to Track...", menu, "{track}", has_tracks, J),
        row("Alt+C", "track.clear_clip_indicators", "Clear All Clip Indicators", menu, "{}", always, JU),
        row(none, "track.clear_trim_automation", "Clear Trim Automation", menu, "{tracks?}", has_selection, JU),
        row(none, "track.create_click", "Create Click Track", menu, "{}", always, JU),
        row(none, "track.playlist_new", "New Playlist", {}, "{track?, name?}", has_selection, JU),
        row(none, "track.playlist_duplicate", "Duplicate Playlist", {}, "{track?, name?}", has_selection, JU),
        row(none, "track.playlist_select", "Select Playlist", {}, "{track?, index | name}", has_selection, JU),
        row(none, "track.playlist_delete_unused", "Delete Unused Playlists", {}, "{track?}", has_selection, JU),
        row(none, "track.folder_toggle", "Open/Close Folder", {}, "{track, open?: bool}", has_tracks, J),
        row(none, "track.vca", "Assign to VCA", {}, "{tracks?, vca: VCA track id|name | null}", has_selection, JU),
        row(none, "track.playlist_promote", "Promote to Main Playlist", {},
            "{track, playlist: index, start?, end?} (copy that range from an alternate playlist into the active one)",
            has_tracks, JU),
        row(none, "track.input", "Track Input", {}, "{tracks?, input: none|bus name|hardware name}", has_selection,
            JU),
        row(none, "track.output", "Track Output", {}, "{tracks?, output: main|none|bus name}", has_selection, JU),
        row(none, "track.timebase", "Track Timebase", {}, "{tracks?, ticks: bool}", has_selection, JU),
        row(none, "track.elastic", "Elastic Audio", {},
            "{tracks?, algorithm?: polyphonic|rhythmic|monophonic|varispeed|x-form|none}", has_selection, JU),
    };
}


// [SECTION] Entries 168 to 189: clip properties.
std::vector<CommandSpec> clip_rows() {
    // clip_extra_rows uses the same path for the rows from `clip.regroup` on. A row's place in the
    // registry and its place in a menu are thus separate matters, and a menu can gather rows that
    // stand far apart here.
    const std::initializer_list<std::string_view> menu{"Clip"};
    // Holds render and bypass. `clip.gain` and the two nudge rows have no menu path, although
    // their ids begin alike, so an id's prefix does not tell where a command appears.
    const std::initializer_list<std::string_view> gain_menu{"Clip", "Clip Gain"};
    // All 22 rows are undoable. They ask for `has_selection`, since `clips?` can be left out, with
    // three exceptions: `clip.ungroup_all` and `clip.place_source` need no selected clip and are
    // `always` available, and `clip.capture` asks for `has_range`. A singular `clip?`, as in
    // `clip.rename`, announces a command for one clip. In `clip.gain` the bar in `db | delta_db`
    // separates two ways of giving the level, as a value or as a change.
    return {
        row("Cmd+L", "clip.edit_lock", "Edit Lock/Unlock", menu, "{clips?}", has_selection, JU),
        row("Ctrl+Alt+L", "clip.time_lock", "Time Lock/Unlock", menu, "{clips?}", has_selection, JU),
        row("Alt+Shift+B", "clip.send_to_back", "Send to Back", menu, "{clips?}", has_selection, JU),
        row("Alt+Shift+F", "clip.bring_to_front", "Bring to Front", menu, "{clips?}", has_selection, JU),
        row("Cmd+Alt+0-5", "clip.rating", "Rating", {"Clip", "Rating"}, "{clips?, rating: 0..5}", has_selection, JU),
        row("Cmd+Alt+G", "clip.group", "Group", menu, "{clips?}", has_selection, JU),
        row("Cmd+Alt+U", "clip.ungroup", "Ungroup", menu, "{clips?}", has_selection, JU),
        row(none, "clip.ungroup_all", "Ungroup All", menu, "{}", always, JU),
        row("Cmd+Alt+L", "clip.loop", "Loop...", menu, "{clips?, count?: n, length?: samples}", has_selection, JU),
        row("Cmd+Alt+Shift+R", "clip.rename", "Rename...", menu, "{clip?, name}", has_selection, JU),
        row(none, "clip.gain", "Clip Gain", {}, "{clips?, db | delta_db}", has_selection, JU),
        row("Ctrl+Shift+Up", "clip.gain_nudge_up", "Nudge Clip Gain Up", {}, "{clips?}", has_selection, JU),
        row("Ctrl+Shift+Down", "clip.gain_nudge_down", "Nudge Clip Gain Down", {}, "{clips?}", has_selection, JU),
        row(none, "clip.gain_render", "Render", gain_menu, "{clips?}", has_selection, JU),
        row(none, "clip.gain_bypass", "Bypass", gain_menu, "{clips?}", has_selection, JU),
        row("Cmd+,", "clip.identify_sync_point", "Identify Sync Point", menu, "{clip?, at?}", has_selection, JU),
        row("Cmd+0", "clip.quantize_to_grid", "Quantize to Grid", menu, "{clips?}", has_selection, JU),
        row(none, "clip.color", "Clip Color", {}, "{clips?, color: [r,g,b] | null}", has_selection, JU),
        row("Alt+5", "clip.elastic_properties", "Elastic Properties", menu,
            "{clips?, ratio?: 1.0} — on Elastic Audio tracks (polyphonic/rhythmic/monophonic/x-form) the stretch is "
            "rendered pitch-preserving; elsewhere it is varispeed",
            has_selection, JU),
        row(none, "clip.remove_warp", "Remove Warp", menu, "{clips?}", has_selection, JU),
        row(none, "clip.place_source", "Place Audio File", {},
            "{source: id, track?: id|name (default: a new track), at?: position}", always, JU),
        row("Cmd+R", "clip.capture", "Capture...", menu, "{name?}", has_range, JU),
    };
}


// [SECTION] Entries 190 to 211: tempo, meter, MIDI events and memory locations.
std::vector<CommandSpec> event_rows() {
    // event_window_rows declares this path and the next two again, because its commands belong in
    // the same submenus. Here the path takes the meter change and the inserting and cutting of
    // time; moving the song start is added there.
    const std::initializer_list<std::string_view> time_ops{"Event", "Time Operations"};
    // Scaling and the constant tempo stand here, while the linear, parabolic, S-curve and stretch
    // forms stand in event_window_rows. A single change is made with `event.tempo`, which has no
    // menu path.
    const std::initializer_list<std::string_view> tempo_ops{"Event", "Tempo Operations"};
    // The four rows under this path work on clips that may be left out of the call, so they ask
    // for `has_selection`. The tempo rows, which work on the session's map, are `always`
    // available.
    const std::initializer_list<std::string_view> midi_ops{"Event", "MIDI Operations"};
    // Rows that alter the tempo map, the meter, notes or memory locations are `JU`. The last
    // three, `markers.recall`, `markers.next` and `markers.previous`, only go to a location and
    // are `J`. In hints such as `set?|add?|scale?` the bars separate alternative ways to give the
    // change. "Period + n + Period" describes a typed sequence with the location's number in the
    // middle, not keys held together. Inserting and cutting time ask for `has_tracks`, the other
    // time row does not.
    return {
        row(none, "event.tempo", "Tempo Change", {}, "{bpm, at?: position (default session start)}", always, JU),
        row(none, "event.tempo_remove", "Remove Tempo Change", {}, "{at}", always, JU),
        row(none, "event.meter", "Change Meter...", time_ops, "{numerator, denominator, at?: position}", always, JU),
        row(none, "event.tempo_scale", "Scale...", tempo_ops, "{factor}", always, JU),
        row(none, "event.tempo_constant", "Constant...", tempo_ops, "{bpm, start?, end?}", always, JU),
        row(none, "event.insert_time", "Insert Time...", time_ops, "{start?, length | end}", has_tracks, JU),
        row(none, "event.cut_time", "Cut Time...", time_ops, "{start?, end?}", has_tracks, JU),
        row("Alt+0", "event.quantize", "Quantize...", midi_ops,
            "{grid?: 1/16 | ticks, strength?: 100, swing?: 0, clips?}", has_selection, JU),
        row("Alt+T", "event.transpose", "Transpose...", midi_ops, "{semitones, clips?}", has_selection, JU),
        row(none, "event.change_velocity", "Change Velocity...", midi_ops, "{set?|add?|scale?|min?,max?, clips?}",
            has_selection, JU),
        row("Alt+P", "event.change_duration", "Change Duration...", midi_ops,
            "{set?|add?|scale?|legato?: gap, clips?}", has_selection, JU),
        row(none, "event.remove_duplicate_notes", "Remove Duplicate Notes", {"Event"}, "{clips?}", has_selection, JU),
        row(none, "event.add_key_change", "Add Key Change...", {"Event"}, "{key: 'C major', at?}", always, JU),
        row(none, "event.renumber_bars", "Renumber Bars...", {"Event"}, "{}", always, JU),
        row("Cmd+Shift+.", "event.all_notes_off", "All MIDI Notes Off", {"Event"}, "{}", always, JU),
        row(none, "event.midi_note", "Add MIDI Note", {},
            "{clip, pitch, start_ticks, length_ticks, velocity?: 100}", has_selection, JU),
        row("Enter", "markers.add", "New Memory Location", {},
            "{name?, at?, start?, end?, kind?: marker|selection|none, ruler?: 1..5}", always, JU),
        row(none, "markers.delete", "Delete Memory Location", {}, "{number | id}", always, JU),
        row(none, "markers.edit", "Edit Memory Location", {}, "{number | id, name?, comments?, at?, color?}", always,
            JU),
        row("Period + n + Period", "markers.recall", "Recall Memory Location", {}, "{number}", always, J),
        row(none, "markers.next", "Go to Next Marker", {}, "{}", always, J),
        row(none, "markers.previous", "Go to Previous Marker", {}, "{}", always, J),
    };
}


// [SECTION] Entries 212 to 243: mixer strips, inserts, sends and automation.
std::vector<CommandSpec> mix_rows() {
    // Shared by the five plain strip switches: mute, solo safe, record enable, input monitoring
    // and phase invert. Solo has one parameter more, `exclusive?`, and so writes its hint out in
    // full.
    constexpr std::string_view toggle = "{tracks?, value?: bool}";
    // Takes the rows from `automation.thin` on. Setting points, writing a range and clearing have
    // no menu path, since they need values that a menu entry alone cannot give or defaults a
    // caller may want to override.
    const std::initializer_list<std::string_view> automation{"Edit", "Automation"};
    // All rows here are undoable. Slots can be named in two ways, 0..9 or a..j, so 0 and a are the
    // same slot and so are 9 and j; automation parameters use the letter form, as in
    // `send_a_level`. The conditions go from wide to narrow: `always` for clearing all solos or
    // adding a bus, `has_tracks` for thinning everything, `has_selection` for strip commands, and
    // `has_range` for the write and convert rows, which work over a stretch of time.
    return {
        row(none, "mix.volume", "Set Volume", {}, "{tracks?, db: -144..12 | delta_db}", has_selection, JU),
        row(none, "mix.pan", "Set Pan", {}, "{tracks?, pan: -1..1, index?: 0|1}", has_selection, JU),
        row("Shift+M", "mix.mute", "Mute", {}, toggle, has_selection, JU),
        row("Shift+S", "mix.solo", "Solo", {}, "{tracks?, value?: bool, exclusive?: bool}", has_selection, JU),
        row(none, "mix.solo_safe", "Solo Safe", {}, toggle, has_selection, JU),
        row(none, "mix.clear_solos", "Clear All Solos", {}, "{}", always, JU),
        row(none, "mix.clear_mutes", "Clear All Mutes", {}, "{}", always, JU),
        row("Shift+R", "mix.record_arm", "Record Enable", {}, toggle, has_selection, JU),
        row("Shift+I", "mix.input_monitor", "Input Monitoring", {}, toggle, has_selection, JU),
        row(none, "mix.phase_invert", "Phase Invert", {}, toggle, has_selection, JU),
        row(none, "mix.trim", "Input Trim", {}, "{tracks?, db}", has_selection, JU),
        row(none, "mix.automation_mode", "Automation Mode", {},
            "{tracks?, mode: off|read|touch|latch|touch/latch|write|trim}", has_selection, JU),
        row(none, "mix.insert", "Insert Plugin", {}, "{track?, slot?: 0..9 | a..j, plugin: id, params?: {id: value}}",
            has_selection, JU),
        row(none, "mix.insert_remove", "Remove Insert", {}, "{track?, slot}", has_selection, JU),
        row(none, "mix.insert_bypass", "Bypass Insert", {}, "{track?, slot, value?: bool}", has_selection, JU),
        row(none, "mix.insert_param", "Set Plugin Parameter", {}, "{track?, slot, param, value}", has_selection, JU),
        row(none, "mix.insert_params", "Set Plugin Parameters", {},
            "{track?, slot, params: {id: value}, preset?: name}", has_selection, JU),
        row(none, "mix.insert_move", "Move Insert", {}, "{track?, from, to}", has_selection, JU),
        row(none, "mix.send", "Assign Send", {},
            "{track?, slot?: 0..9|a..j, bus: name, level_db?: 0 (kept when re-targeting), pre_fader?: false}",
            has_selection, JU),
        row(none, "mix.send_remove", "Remove Send", {}, "{track?, slot}", has_selection, JU),
        row(none, "mix.send_level", "Send Level", {}, "{track?, slot, db?, pan?, mute?, pre_fader?}", has_selection,
            JU),
        row(none, "mix.new_bus", "New Bus", {}, "{name, format?: stereo}", always, JU),
        row(none, "automation.set_point", "Add Automation Breakpoint", {},
            "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value}", has_selection, JU),
        row(none, "automation.write_range", "Write Automation", {}, "{track?, param, start?, end?, value}",
            has_selection, JU),
        row(none, "automation.clear", "Clear Automation", {}, "{track?, param?, start?, end?}", has_selection, JU),
        row("Cmd+Alt+T", "automation.thin", "Thin", automation, "{tracks?, tolerance?: 0.1}", has_selection, JU),
        row(none, "automation.thin_all", "Thin All", automation, "{tolerance?: 0.1}", has_tracks, JU),
        row("Cmd+/", "automation.write_to_current", "Write to Current", automation, "{tracks?}", has_range, JU),
        row("Cmd+Alt+/", "automation.write_to_all", "Write to All Enabled", automation, "{tracks?}", has_range, JU),
        row(none, "automation.volume_to_clip_gain", "Convert Volume Automation to Clip Gain", automation,
            "{tracks?}", has_range, JU),
        row(none, "automation.clip_gain_to_volume", "Convert Clip Gain to Volume Automation", automation,
            "{tracks?}", has_range, JU),
        row("Cmd+Alt+H", "automation.copy_to_send", "Copy to Send...", automation, "{tracks?, send: slot}",
            has_selection, JU),
    };
}


// [SECTION] Entries 244 to 270: options and the session setup.
std::vector<CommandSpec> options_rows() {
    // Used by the first 19 rows. It says less than `kSwitch` further down, which also states what
    // happens when `value` is left out. Rows that need more than an on/off value, such as
    // `options.scrolling`, have hints of their own.
    constexpr std::string_view value = "{value?: bool}";
    // setup_extra_rows adds more switches to this menu. `options.countoff` and
    // `options.midi_merge` pass `{}` instead, while `options.scrolling` and `options.solo_mode`
    // each get a submenu that bears the same words as their label, because they offer a choice of
    // modes.
    const std::initializer_list<std::string_view> menu{"Options"};
    // Each of these rows can be used at any time. Among them `setup.session` is the one that is
    // `JU`: frame rate, bit depth, timecode start and name belong to the session, while the
    // switches and roll lengths around it are settings that an undo is not meant to step through.
    // `options.pre_roll` spells out its two forms of length, samples or an object with seconds,
    // and `options.post_roll` refers to the same forms with a bare `{length}`.
    return {
        row("Alt+L", "options.loop_record", "Loop Record", menu, value, always, J),
        row("Cmd+Shift+P", "options.quickpunch", "QuickPunch", menu, value, always, J),
        row("Cmd+K", "options.pre_post_roll", "Pre/Post-Roll", menu, value, always, J),
        row("Cmd+Shift+L", "options.loop_playback", "Loop Playback", menu, value, always, J),
        row("Shift+/", "options.link_timeline_edit", "Link Timeline and Edit Selection", menu, value, always, J),
        row(none, "options.link_track_edit", "Link Track and Edit Selection", menu, value, always, J),
        row(none, "options.insertion_follows_playback", "Insertion Follows Playback", menu, value, always, J),
        row("Cmd+Alt+Tab", "options.tab_to_transient", "Tab to Transient", menu, value, always, J),
        row(none, "options.mirrored_midi", "Mirrored MIDI Editing", menu, value, always, J),
        row(none, "options.automation_follows_edit", "Automation Follows Edit", menu, value, always, J),
        row(none, "options.markers_follow_edit", "Markers Follow Edit", menu, value, always, J),
        row(none, "options.layered_editing", "Layered Editing", menu, value, always, J),
        row(none, "options.click", "Click", menu, value, always, J),
        row(none, "options.countoff", "Count Off", {}, value, always, J),
        row(none, "options.midi_merge", "MIDI Merge", {}, value, always, J),
        row(none, "options.pre_fader_metering", "Pre-Fader Metering", menu, value, always, J),
        row(none, "options.delay_compensation", "Delay Compensation", menu, value, always, J),
        row(none, "options.destructive_record", "Destructive Record", menu, value, always, J),
        row("Cmd+Shift+T", "options.trackpunch", "TrackPunch", menu, value, always, J),
        row(none, "options.scrolling", "Edit Window Scrolling", {"Options", "Edit Window Scrolling"},
            "{mode: none|after_playback|page|continuous|center}", always, J),
        row(none, "options.solo_mode", "Solo Mode", {"Options", "Solo Mode"},
            "{mode: sip|afl|pfl, latch?: bool, xor?: bool}", always, J),
        row(none, "options.keyboard_focus", "Keyboard Focus", {},
            "{focus?: commands|clips|groups|none} — toggles Commands Keyboard Focus when omitted", always, J),
        row(none, "options.pre_roll", "Pre-Roll Amount", {}, "{length: samples|{seconds}}", always, J),
        row(none, "options.post_roll", "Post-Roll Amount", {}, "{length}", always, J),
        row("Cmd+2", "setup.session", "Session", {"Setup"},
            "{frame_rate?: '29.97 Drop'…, bit_depth?: 16|24|32f, timecode_start?: position, name?}", always, JU),
        row(none, "setup.preferences", "Preferences...", {"Setup"}, "{}", always, J),
        row(none, "setup.reset_edit_state", "Reset Edit Settings", {}, "{}", always, J),
    };
}


// [SECTION] Entries 271 to 283: transport.
std::vector<CommandSpec> transport_rows() {
    // Play, stop and toggle all show "Space", so a shortcut cannot serve as a key for finding a
    // row. All 13 rows are `J` and `always` available, and this includes `transport.status`,
    // although it asks for no parameter and the rows of query_rows are `N`.
    // `transport.play_selection` is the one entry with a menu path, and it appears under Edit
    // rather than under a transport menu.
    return {
        row("Space", "transport.play", "Play", {}, "{from?: position}", always, J),
        row("Space", "transport.stop", "Stop", {}, "{}", always, J),
        row("Space", "transport.toggle", "Play/Stop", {}, "{}", always, J),
        row("Cmd+Space", "transport.record", "Record", {}, "{}", always, J),
        row(none, "transport.pause", "Pause", {}, "{}", always, J),
        row("Shift+Space", "transport.half_speed", "Half-Speed Playback", {}, "{}", always, J),
        row("Alt+[", "transport.play_selection", "Play Edit", {"Edit", "Selection"}, "{}", always, J),
        row("Home", "transport.rtz", "Return to Zero", {}, "{}", always, J),
        row("End", "transport.go_to_end", "Go to End", {}, "{}", always, J),
        row(none, "transport.rewind", "Rewind", {}, "{seconds?: 1}", always, J),
        row(none, "transport.fast_forward", "Fast Forward", {}, "{seconds?: 1}", always, J),
        row(none, "transport.locate", "Locate", {}, "{at: position}", always, J),
        row(none, "transport.status", "Transport Status", {}, "{}", always, J),
    };
}


// [SECTION] Entries 284 to 291: queries.
std::vector<CommandSpec> query_rows() {
    // Every row here is `N`, so asking leaves no trace in the journal or the undo history.
    // `track.inspect` needs a track to look at and asks for `has_tracks`; the others are `always`
    // available, `clip.inspect` included. `session.format_time` takes its position as a plain
    // sample count and, by its hint, offers the same five formats as `view.main_counter`.
    return {
        row(none, "session.inspect", "Inspect Session", {}, "{detail?: summary|full}", always, N),
        row(none, "track.inspect", "Inspect Track", {}, "{track}", has_tracks, N),
        row(none, "clip.inspect", "Inspect Clip", {}, "{clip}", always, N),
        row(none, "engine.commands", "List Commands", {}, "{filter?}", always, N),
        row(none, "engine.history", "Undo History", {"Window"}, "{}", always, N),
        row(none, "engine.plugins", "List Plugins", {}, "{}", always, N),
        row(none, "engine.parity", "Parity Report", {}, "{}", always, N),
        row(none, "session.format_time", "Format Time", {},
            "{at: samples, format?: bars_beats|min_secs|timecode|feet_frames|samples}", always, N),
    };
}


// [SECTION] Entries 292 to 294: audio health, offline clip processing and audio as MIDI.
std::vector<CommandSpec> analysis_rows() {
    // Three neighbours with three flags. The health check reads and is `N`; `renderbay.process`
    // changes clips and is `JU`; copying audio as MIDI is `J`, like the other rows under Copy
    // Special. What goes into `params` for `renderbay.process` depends on the `process` chosen, so
    // the hint leaves it open. A path that is used once in a block is written in the row itself;
    // its array lasts to the end of the return statement, which is long enough for row() to read
    // it.
    return {
        row(none, "session.audio_health", "Session Audio Health", {},
            "{}; checks all audio clips, including inactive playlists; no filesystem or signal analysis", always, N),
        row(none, "renderbay.process", "Renderbay Process", {},
            "{process: <plugin id> | normalize | reverse | invert | gain | duplicate | time_stretch | pitch_shift | "
            "varispeed | signal_generator, params?: {..}, clips?}",
            has_selection, JU),
        row(none, "edit.copy_audio_as_midi", "Audio as MIDI", {"Edit", "Copy Special"},
            "{track?, start?, end?} — monophonic pitch tracking of the selected audio", has_range, J),
    };
}

// [SECTION] Entries 295 to 300: MIDI notes.
std::vector<CommandSpec> midi_rows() {
    // Notes are addressed by clip and index: `midi.notes` lists them, and editing, deleting and
    // moving take an `index` or `indices`. These rows name their clip outright and are `always`
    // available, while `midi.new_clip` has to be given a track and asks for `has_tracks`. Note
    // times are in ticks. `midi.note_add` is close to `event.midi_note` in event_rows, but its
    // length may be left out and then counts as 480 ticks, and it also takes a channel.
    return {
        row(none, "midi.notes", "List MIDI Notes", {}, "{clip}", always, N),
        row(none, "midi.new_clip", "New MIDI Clip", {}, "{track, start?, end?|length?} (default: the edit selection, or 1 bar)",
            has_tracks, JU),
        row(none, "midi.note_add", "Add Note", {},
            "{clip, pitch, start_ticks, length_ticks?: 480, velocity?: 100, channel?: 0}", always, JU),
        row(none, "midi.note_edit", "Edit Note", {}, "{clip, index, pitch?, start_ticks?, length_ticks?, velocity?}",
            always, JU),
        row(none, "midi.note_delete", "Delete Notes", {}, "{clip, indices: [n]}", always, JU),
        row(none, "midi.notes_move", "Move Notes", {}, "{clip, indices: [n], ticks?: 0, semitones?: 0}", always, JU),
    };
}


// Stands outside the functions because switch_row() needs it. Leaving `value` out flips the
// switch, so calling twice brings back the first state; giving `true` or `false` names the state
// wanted, and a repeat changes nothing. setup_extra_rows has the same text under the name
// `toggle`.
constexpr std::string_view kSwitch = "{value?: bool} (toggles when omitted)";

// A View menu switch: always available, journalled, no shortcut.
CommandSpec switch_row(std::string_view id, std::string_view label, std::initializer_list<std::string_view> menu) {
    // Fixes four of the seven arguments, so 61 of the 80 rows below need just id, label and path.
    // Passing the list by value copies no words: the array still belongs to the caller and lasts
    // through the call.
    return row(none, id, label, menu, kSwitch, always, J);
}

// A View menu entry with its own hint: always available, journalled, no shortcut.
CommandSpec plain_row(std::string_view id, std::string_view label, std::initializer_list<std::string_view> menu,
                      std::string_view params) {
    // Serves the 18 entries that are not plain switches. Some choose a state outright and take
    // nothing, such as `view.waveform_peak`; others name their parameter `visible` instead of
    // `value`. An entry that needs a shortcut, a condition or another flag has to call row()
    // directly.
    return row(none, id, label, menu, params, always, J);
}

// [SECTION] Entries 301 to 380: the View menu switches.
std::vector<CommandSpec> view_switch_rows() {
    // Thirteen switches turn single columns on and off, and "All" and "Minimal" set them together.
    // The latter two take no parameter and so use plain_row(). A new column would need its own
    // switch here, and the handlers of both group entries would have to take it into account.
    const std::initializer_list<std::string_view> edit{"View", "Edit Window Views"};
    // The first ruler rows take `visible?`, the same word that `view.ruler` uses. The tempo editor
    // and the key signature staff are switches with `value?` and sit one menu level deeper, so
    // their paths are written out in the rows.
    const std::initializer_list<std::string_view> rulers{"View", "Rulers"};
    // These five switches concern how markers are drawn. Which marker rulers are shown is settled
    // by the `view.ruler_markers2` to `view.ruler_markers5` rows under the Rulers path.
    const std::initializer_list<std::string_view> markers{"View", "Marker Displays"};
    // Most entries are independent switches, but the four `view.clip_time_*` rows form one choice:
    // current, original, user or none. Each names its state and takes nothing, so calling one
    // twice does not flip it back.
    const std::initializer_list<std::string_view> clip{"View", "Clip"};
    // Peak and power are again a choice between two and use plain_row(). Rectified, outlines and
    // overlapped crossfades can be combined with either and are switches.
    const std::initializer_list<std::string_view> waveforms{"View", "Waveforms"};
    // Not the path that special_edit_rows and mix_rows hold under the same variable name: theirs
    // begins with "Edit", this one with "View". Rows moved between the blocks would change menus
    // without any error from the compiler.
    const std::initializer_list<std::string_view> automation{"View", "Automation"};
    // One switch for each of the ten send slots, a to j, matching the slot letters of the mixer
    // rows, with "All" and "None" to set them together.
    const std::initializer_list<std::string_view> sends{"View", "Expanded Sends"};
    // Six switches for parts of the transport display. They share the prefix `view.transport_`;
    // the commands that move the transport have ids beginning `transport.` and stand in
    // transport_rows.
    const std::initializer_list<std::string_view> transport{"View", "Transport"};
    // The parameter is called `visible` here and `value` in `kSwitch`. A caller has to use the
    // name its row announces, so the two hints should not be swapped to save a line.
    constexpr std::string_view visible = "{visible?: bool}";
    // Order matters within the block, since it sets the registry order. The last row,
    // `view.flags`, goes through row() itself, because it only lists the flags that are on and has
    // to be `N`, while both helpers hand out `J`.
    return {
        switch_row("view.edit_comments", "Comments", edit),
        switch_row("view.edit_mic_preamps", "Mic Preamps", edit),
        switch_row("view.edit_instruments", "Instruments", edit),
        switch_row("view.edit_inserts_ae", "Inserts A-E", edit),
        switch_row("view.edit_inserts_fj", "Inserts F-J", edit),
        switch_row("view.edit_sends_ae", "Sends A-E", edit),
        switch_row("view.edit_sends_fj", "Sends F-J", edit),
        switch_row("view.edit_io", "I/O", edit),
        switch_row("view.edit_object", "Object", edit),
        switch_row("view.edit_realtime_properties", "Real-Time Properties", edit),
        switch_row("view.edit_track_color", "Track Color", edit),
        switch_row("view.edit_marker_controls", "Marker Controls", edit),
        switch_row("view.edit_pinned_tracks", "Pinned Tracks", edit),
        plain_row("view.edit_all", "All", edit, "{} — shows every Edit window column"),
        plain_row("view.edit_minimal", "Minimal", edit, "{} — hides every optional Edit window column"),
        plain_row("view.ruler_timecode2", "Timecode 2", rulers, visible),
        plain_row("view.ruler_markers2", "Markers 2", rulers, visible),
        plain_row("view.ruler_markers3", "Markers 3", rulers, visible),
        plain_row("view.ruler_markers4", "Markers 4", rulers, visible),
        plain_row("view.ruler_markers5", "Markers 5", rulers, visible),
        plain_row("view.ruler_all_markers", "All Marker Rulers", rulers,
                  "{visible?: bool} — shows (or hides) all five marker rulers"),
        plain_row("view.ruler_all", "All", rulers, "{} — shows every ruler"),
        plain_row("view.ruler_minimal", "Minimal", rulers, "{} — only the main time ruler and markers"),
        switch_row("view.ruler_tempo_editor", "Tempo Editor", {"View", "Rulers", "Tempo"}),
        switch_row("view.ruler_key_staff", "Key Signature Staff", {"View", "Rulers", "Key Signature"}),
        switch_row("view.marker_track_lane", "Track Lane", markers),
        switch_row("view.marker_ruler_lines", "Ruler Lines", markers),
        switch_row("view.marker_folder_lines", "Folder Lines", markers),
        switch_row("view.marker_ruler_lane_color", "Ruler Lane Color", markers),
        switch_row("view.marker_track_lane_color", "Track Lane Color", markers),
        switch_row("view.midi_input_display", "MIDI Input Display", {"View", "Other Displays"}),
        switch_row("view.midi_editor_clip_effects", "Clip Effects",
                   {"View", "Other Displays", "Lower Dock", "MIDI Editor"}),
        switch_row("view.clip_sync_point", "Sync Point", clip),
        switch_row("view.clip_processing_state", "Processing State", clip),
        switch_row("view.clip_name", "Name", clip),
        switch_row("view.clip_channel_name", "Channel Name", clip),
        switch_row("view.clip_scene_take", "Scene And Take", clip),
        switch_row("view.clip_rating", "Rating", clip),
        switch_row("view.clip_overlap_shadows", "Overlap Shadows", clip),
        switch_row("view.clip_transparency", "Transparency", clip),
        switch_row("view.clip_overwrite_indicator", "Overwrite Indicator", clip),
        switch_row("view.clip_copy_move_indicators", "Copy/Move Indicators", clip),
        switch_row("view.clip_gain_line", "Clip Gain Line", clip),
        switch_row("view.clip_gain_info", "Clip Gain Info", clip),
        switch_row("view.clip_effects_status", "Clip Effects Status", clip),
        switch_row("view.clip_ara_note_overlay", "ARA Note Overlay", clip),
        plain_row("view.clip_time_current", "Current Time", clip, "{}"),
        plain_row("view.clip_time_original", "Original Time Stamp", clip, "{}"),
        plain_row("view.clip_time_user", "User Time Stamp", clip, "{}"),
        plain_row("view.clip_time_none", "No Time", clip, "{}"),
        switch_row("view.clip_all_channels", "Display on All Channels", clip),
        plain_row("view.waveform_peak", "Peak", waveforms, "{}"),
        plain_row("view.waveform_power", "Power", waveforms, "{}"),
        switch_row("view.waveform_rectified", "Rectified", waveforms),
        switch_row("view.waveform_outlines", "Outlines", waveforms),
        switch_row("view.waveform_overlapped_crossfades", "Overlapped Crossfades", waveforms),
        switch_row("view.automation_trim_playlist", "Trim Playlist", automation),
        switch_row("view.automation_composite_playlist", "Composite Playlist", automation),
        plain_row("view.expanded_sends_all", "All", sends, "{} — expands every send in the sends view"),
        plain_row("view.expanded_sends_none", "None", sends, "{}"),
        switch_row("view.expanded_send_a", "Send A", sends),
        switch_row("view.expanded_send_b", "Send B", sends),
        switch_row("view.expanded_send_c", "Send C", sends),
        switch_row("view.expanded_send_d", "Send D", sends),
        switch_row("view.expanded_send_e", "Send E", sends),
        switch_row("view.expanded_send_f", "Send F", sends),
        switch_row("view.expanded_send_g", "Send G", sends),
        switch_row("view.expanded_send_h", "Send H", sends),
        switch_row("view.expanded_send_i", "Send I", sends),
        switch_row("view.expanded_send_j", "Send J", sends),
        switch_row("view.track_number", "Track Number", {"View"}),
        switch_row("view.track_transcription_lane", "Track Transcription Lane", {"View"}),
        switch_row("view.dropped_video_frame_indicator", "Dropped Video Frame Indicator", {"View"}),
        switch_row("view.transport_counters", "Counters", transport),
        switch_row("view.transport_midi_controls", "MIDI Controls", transport),
        switch_row("view.transport_synchronization", "Synchronization", transport),
        switch_row("view.transport_ableton_link", "Ableton Link", transport),
        switch_row("view.transport_output_meters", "Output Meters", transport),
        switch_row("view.transport_expanded", "Expanded", transport),
        row(none, "view.flags", "View Flags", {}, "{prefix?} — lists the view/option flags that are on", always, N),
    };
}


// [SECTION] Entries 381 to 401: more track commands.
std::vector<CommandSpec> track_extra_rows() {
    // `track.object` and two more rows pass `{}` and stay out of the menu. `track.load_preset` is
    // one of them, though `track.save_preset` is in it.
    const std::initializer_list<std::string_view> menu{"Track"};
    // The "All" entry of this submenu is `track.bypass_inserts` in track_rows. The seven rows here
    // narrow it in two ways: by slot, A-E or F-J, and by the kind of plug-in, from EQ to
    // modulation.
    const std::initializer_list<std::string_view> bypass{"Track", "Bypass Inserts"};
    // Here too the "All" entry, `track.mute_sends`, stands in track_rows. The two rows of this
    // block split the ten sends into halves: slots 0 to 4 for A-E and 5 to 9 for F-J.
    const std::initializer_list<std::string_view> mute{"Track", "Mute Sends"};
    // Six of the seven bypass rows use it. The EQ row adds a remark and therefore writes the
    // parameters out. The text does not say what happens when `bypass` is left out.
    constexpr std::string_view bypass_hint = "{tracks?, bypass?: bool}";
    // The same shape as the bypass hint but with `mute` as the parameter, and here the effect of
    // leaving it out is stated: the sends are toggled.
    constexpr std::string_view mute_hint = "{tracks?, mute?: bool} (toggles when omitted)";
    // Saving a preset writes a file and leaves the session alone, so `track.save_preset` is `J`;
    // loading one changes tracks and is `JU`, like all the other rows here. `track.coalesce_vca`
    // asks for `has_tracks` where its neighbours ask for `has_selection`. The three playlist rows
    // at the end belong together: one names the target playlist, one makes it the main one, and
    // one goes back to the playlist shown before. The Copy and Move Selection rows of
    // special_edit_rows write to that target.
    return {
        row(none, "track.object", "Object / Bed", {},
            "{tracks?, object?: bool} — routes the tracks as immersive objects (true) or to the bed; toggles when "
            "`object` is omitted",
            has_selection, JU),
        row(none, "track.convert_aux_to_folder", "Convert Aux to Routing Folder", menu,
            "{tracks?} — aux inputs become routing folders; tracks feeding their input bus become members",
            has_selection, JU),
        row(none, "track.extract_midi", "Extract MIDI to New Track", menu,
            "{tracks?} — copies the MIDI clips of each MIDI/instrument track to a new MIDI track", has_selection, JU),
        row(none, "track.save_preset", "Save Track Preset...", menu,
            "{path, track?} — writes the track's type, width, mixer, inserts, sends and instrument as JSON",
            has_selection, J),
        row(none, "track.load_preset", "Load Track Preset", {},
            "{path, tracks?} — applies a saved track preset's mixer, inserts, sends and instrument", has_selection,
            JU),
        row(none, "track.bypass_inserts_ae", "Inserts A-E", bypass, bypass_hint, has_selection, JU),
        row(none, "track.bypass_inserts_fj", "Inserts F-J", bypass, bypass_hint, has_selection, JU),
        row(none, "track.bypass_eq", "EQ", bypass, "{tracks?, bypass?: bool} — EQ plug-ins only", has_selection, JU),
        row(none, "track.bypass_dynamics", "Dynamics", bypass, bypass_hint, has_selection, JU),
        row(none, "track.bypass_reverb", "Reverb", bypass, bypass_hint, has_selection, JU),
        row(none, "track.bypass_delay", "Delay", bypass, bypass_hint, has_selection, JU),
        row(none, "track.bypass_modulation", "Modulation", bypass, bypass_hint, has_selection, JU),
        row(none, "track.mute_sends_ae", "Sends A-E", mute, mute_hint, has_selection, JU),
        row(none, "track.mute_sends_fj", "Sends F-J", mute, mute_hint, has_selection, JU),
        row(none, "track.write_midi_rtp", "Write MIDI Real-Time Properties", menu,
            "{tracks?} — writes the track's real-time properties (velocity, transpose, duration, delay) into its "
            "notes and resets them",
            has_selection, JU),
        row(none, "track.trim_automation_write", "Write Trim Automation", {},
            "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range", has_selection, JU),
        row(none, "track.coalesce_trim", "Coalesce Trim Automation", menu,
            "{tracks?} — adds trim automation into volume automation and removes the trim", has_selection, JU),
        row(none, "track.coalesce_vca", "Coalesce VCA Controller Automation", menu,
            "{tracks?} — for selected VCA masters: folds VCA level/automation into every member's volume "
            "automation, then resets the VCA",
            has_tracks, JU),
        row(none, "track.designate_target_playlist", "Designate as Target Playlist", menu,
            "{tracks?, index?} — the active playlist (or `index`) becomes the target for Copy/Move Selection to",
            has_selection, JU),
        row(none, "track.show_target_playlist", "Show Target Playlist", menu,
            "{tracks?} — makes the target playlist the main playlist", has_selection, JU),
        row("Ctrl+Alt+Shift+Left", "track.toggle_recent_playlist", "Toggle Recent Playlist", menu,
            "{tracks?} — swaps to the previously shown playlist", has_selection, JU),
    };
}


// [SECTION] Entries 402 to 408: loops, clip groups and clip effects.
std::vector<CommandSpec> clip_extra_rows() {
    // Continues the Clip menu of clip_rows. `clip.regroup` is the counterpart of `clip.ungroup`
    // there, and `clip.unloop` that of `clip.loop`.
    const std::initializer_list<std::string_view> menu{"Clip"};
    // Bypass and render are the two entries of this submenu. `clip.effects_set` has no path, since
    // it needs a set of named numbers. Copying, cutting, clearing and pasting the settings are
    // edit commands and stand in special_edit_rows.
    const std::initializer_list<std::string_view> effects{"Clip", "Clip Effects"};
    // All seven rows work on clips, are undoable and ask for `has_selection`. Hints with a choice
    // explain each word: for `clip.unloop`, `remove` keeps the original clip alone and `flatten`
    // keeps the copies too, so a loop of four becomes one clip or four. Conforming works out a
    // stretch from two tempos: a clip recorded at 100 BPM has to last 100/120 of its length, about
    // 83 percent, to fill the same bars at 120 BPM.
    return {
        row("Cmd+Alt+R", "clip.regroup", "Regroup", menu,
            "{clips?} — puts the clips back into one clip group (reusing their most common group)", has_selection, JU),
        row(none, "clip.unloop", "Unloop...", menu,
            "{clips?, mode?: remove|flatten} — remove = keep only the original clip; flatten = keep the copies as "
            "ordinary clips",
            has_selection, JU),
        row(none, "clip.effects_set", "Set Clip Effects", {},
            "{clips?, params: {name: number}} — stores clip-effect settings on the clips", has_selection, JU),
        row(none, "clip.effects_bypass", "Bypass", effects, "{clips?, value?: bool} (toggles when omitted)",
            has_selection, JU),
        row(none, "clip.effects_render", "Render", effects,
            "{clips?} — renders clip gain and fades into new audio and clears the clip effects", has_selection, JU),
        row(none, "clip.conform_to_tempo", "Conform to Tempo", menu,
            "{clips?, source_bpm?} — stretches audio clips so their length in bars follows the session tempo; the "
            "first conform records the clip's tempo",
            has_selection, JU),
        row(none, "clip.remove_pitch_shift", "Remove Pitch Shift", menu,
            "{clips?} — re-renders vari-speed (stretched) clips with pitch preserved", has_selection, JU),
    };
}


// [SECTION] Entry 409: the Clip List's clear.
std::vector<CommandSpec> clip_list_rows() {
    // A block of its own for one row, which keeps the row at its place in the registry order. The
    // braces still make a vector, here with one element, so table() needs no special case. The
    // condition comes from `clip_list`, because the default is what is selected in the Clip List
    // and not on the timeline. The command takes entries out of the session and is `JU`, while its
    // hint promises that files stay on disk.
    return {
        row("Cmd+Shift+B", "clip.clear", "Clear Clips", {},
            "{clips?: [id], sources?: [id], with_clips?: bool} — removes clips and audio files from the session "
            "(files stay on disk); default: the Clip List selection. A file still used on the timeline needs "
            "`with_clips: true`, which removes those clips too",
            clip_list::has_list_selection, JU),
    };
}

// [SECTION] Entries 410 to 428: the event-operation windows and commands.
std::vector<CommandSpec> event_window_rows() {
    // The variable is new, but the path equals the one in event_rows, and so do the next two.
    // Should one of these submenus be renamed, both functions have to change together.
    const std::initializer_list<std::string_view> time_ops{"Event", "Time Operations"};
    // The rows here describe a tempo that moves between two values: `end_bpm` must be given and
    // `start_bpm?` may be left out. `resolution?` takes a note value such as '1/8' or a number of
    // ticks.
    const std::initializer_list<std::string_view> tempo_ops{"Event", "Tempo Operations"};
    // Most rows of this submenu act on clips or on a track. `event.input_quantize` is different:
    // it is a setting for notes still to come, and so it is `J` and `always` available.
    const std::initializer_list<std::string_view> midi_ops{"Event", "MIDI Operations"};
    // For rows that sit directly in the Event menu, next to `event.add_key_change` and its
    // neighbours from event_rows.
    const std::initializer_list<std::string_view> event{"Event"};
    // The three `*_window` rows only gather what a window shows and are `N`. Input quantize, track
    // offsets and real-time properties are settings and are `J`; the rest change the session and
    // are `JU`. Two hints are easily misread. For `event.tempo_stretch`, `factor` refers to
    // duration, so a factor of 2 makes 120 BPM into 60. For `event.identify_beat`, the selection's
    // length gives the tempo: one bar of 4/4 that lasts 2 seconds holds 4 beats, which is 120 BPM.
    return {
        row(none, "event.time_ops_window", "Time Operations Window", time_ops,
            "{} — tempo/meter map, song start and selection for the Time Operations window", always, N),
        row(none, "event.tempo_ops_window", "Tempo Operations Window", tempo_ops, "{}", always, N),
        row(none, "event.midi_ops_window", "MIDI Operations Window", midi_ops,
            "{} — input quantize and stored performances", always, N),
        row(none, "event.move_song_start", "Move Song Start...", time_ops,
            "{to: position} — moves the song start; tick-based clips and later tempo/meter events move with it",
            always, JU),
        row(none, "event.tempo_linear", "Linear...", tempo_ops,
            "{start?, end?, start_bpm?, end_bpm, resolution?: '1/8'|ticks}", always, JU),
        row(none, "event.tempo_parabolic", "Parabolic...", tempo_ops,
            "{start?, end?, start_bpm?, end_bpm, curvature?: -1..1 (0.5), resolution?}", always, JU),
        row(none, "event.tempo_s_curve", "S-Curve...", tempo_ops, "{start?, end?, start_bpm?, end_bpm, resolution?}",
            always, JU),
        row(none, "event.tempo_stretch", "Stretch...", tempo_ops,
            "{start?, end?, factor? | length?: new length} — scales the tempo inside the selection so it lasts "
            "`factor` times as long",
            always, JU),
        row(none, "event.select_split_notes", "Select/Split Notes...", midi_ops,
            "{clips?, pitch_from?: 0, pitch_to?: 127, action?: select|split} — split moves the matching notes to a "
            "new MIDI track",
            has_selection, JU),
        row(none, "event.input_quantize", "Input Quantize...", midi_ops,
            "{enabled?: bool, grid?: '1/16'|ticks, strength?: 0..100, swing?: 0..100}", always, J),
        row(none, "event.step_input", "Step Input...", midi_ops,
            "{track?, pitch?: 60 | pitches?: [..], duration?: '1/8'|ticks, velocity?: 100, rest?: bool, advance?: "
            "true}",
            has_tracks, JU),
        row(none, "event.restore_performance", "Restore Performance...", midi_ops,
            "{clips?} — returns MIDI clips to their stored original performance", has_selection, JU),
        row(none, "event.flatten_performance", "Flatten Performance...", midi_ops,
            "{clips?} — makes the current notes the performance that Restore returns to", has_selection, JU),
        row(none, "event.midi_track_offsets", "MIDI Track Offsets", event,
            "{track?, offset?: samples|{seconds}} — sets (or lists) per-track MIDI playback offsets", always, J),
        row(none, "event.midi_rtp", "MIDI Real-Time Properties", event,
            "{tracks?, velocity?: ±127, transpose?: ±127, duration?: % (100), delay?: ticks, clear?: bool}", always,
            J),
        row(none, "event.extract_chords", "Extract Chords from Selection", event,
            "{tracks?, start?, end?} — names the chord in each bar and adds it as a marker on Markers 2", has_range,
            JU),
        row(none, "event.vevu_zudavaroz", "Vevu Zudavaroz", event,
            "{tracks?, start?, end?, sensitivity?: 0.5, separate?: false, set_tempo?: false}", has_range, JU),
        row("Cmd+I", "event.identify_beat", "Identify Beat...", event,
            "{start?, end?, bars?: 1, beats?: 0} — sets the tempo so the selection lasts that many bars", has_range,
            JU),
        row(none, "event.retrospective_record", "Retrospective Record", event,
            "{track?, notes?: [{pitch, start?: position | start_ticks?, length_ticks?: 240, velocity?: 100}]} — turns "
            "captured MIDI into a clip (input quantize applies)",
            always, JU),
    };
}


// [SECTION] Entries 429 to 456: more options and setup.
std::vector<CommandSpec> setup_extra_rows() {
    // Used by the first ten rows. The text equals `kSwitch`, so a new wording has to be entered in
    // both places. Unlike the switches in options_rows, these state that leaving `value` out
    // toggles.
    constexpr std::string_view toggle = "{value?: bool} (toggles when omitted)";
    // Adds to the menu begun in options_rows. `options.prepare_dpe_tracks` is listed among the
    // switches but is an action: it works on audio tracks and is `JU`.
    const std::initializer_list<std::string_view> options{"Options"};
    // Joins `setup.session` and `setup.preferences` from options_rows. Several rows here both set
    // and report, which is why parameters such as `device?` or `settings?` are optional in the
    // hints.
    const std::initializer_list<std::string_view> setup{"Setup"};
    // Four rows have this deeper path: the MIDI studio, the beat clock, the input filter and the
    // input devices. `options.midi_thru` and `options.midi_live_mode` are switches and stay under
    // Options.
    const std::initializer_list<std::string_view> midi{"Setup", "MIDI"};
    // setup_more.h lists 26 of these 28 ids as its own. The other two,
    // `options.prepare_dpe_tracks` and `file.import_session_data`, are absent from its list, so
    // look for their handlers in another module. Both are `JU`, as are `setup.io` and
    // `setup.current_timecode`, which change buses, paths or the session start.
    // `setup.keyboard_shortcuts` only lists and is `N`. The remaining rows are studio settings and
    // are `J`. `setup.current_feet_frames` is among them, although it looks like a twin of the
    // timecode row.
    return {
        row(none, "options.destructive_punch", "DestructivePunch", options, toggle, always, J),
        row(none, "options.transport_online", "Transport Online", options, toggle, always, J),
        row(none, "options.dynamic_transport", "Dynamic Transport", options, toggle, always, J),
        row(none, "options.marker_target_follows_selection", "Marker Target Follows First Selected Track", options,
            toggle, always, J),
        row(none, "options.midi_thru", "MIDI Thru", options, toggle, always, J),
        row(none, "options.auto_spot_clips", "Auto-Spot Clips", options, toggle, always, J),
        row(none, "options.keyboard_lock", "Edit/Tool Mode Keyboard Lock", options, toggle, always, J),
        row(none, "options.calibration_mode", "Calibration Mode", options, toggle, always, J),
        row(none, "options.midi_live_mode", "MIDI Live Mode", options, toggle, always, J),
        row(none, "options.low_latency_monitoring", "Low Latency Monitoring", options, toggle, always, J),
        row(none, "options.prepare_dpe_tracks", "Prepare DPE Tracks", options,
            "{tracks?} — consolidates each record-armed (or given) audio track into one continuous clip for "
            "destructive punch",
            always, JU),
        row(none, "setup.hardware", "Hardware...", setup,
            "{device?, buffer_size?: 16..8192} — audio interface settings (sample rate is the session's)", always, J),
        row(none, "setup.playback_engine", "Playback Engine...", setup,
            "{device?, buffer_size?: 16..8192, delay_compensation?: bool}", always, J),
        row(none, "setup.disk_allocation", "Disk Allocation...", setup,
            "{path?, track?} — the record folder for the session, or for one track", always, J),
        row(none, "setup.peripherals", "Peripherals...", setup,
            "{settings?: {name: number|bool|string}} — control surface / sync device settings", always, J),
        row(none, "setup.io", "I/O...", setup,
            "{action?: list|create_bus|rename_bus|delete_bus|create_output|rename_output|delete_output, name?, "
            "new_name?, format?: stereo, first_channel?: 0}",
            always, JU),
        row(none, "setup.current_timecode", "Current Timecode Position...", setup,
            "{timecode: 'HH:MM:SS:FF'} — sets the session start so the insertion point reads this timecode", always,
            JU),
        row(none, "setup.current_feet_frames", "Current Feet+Frames Position...", setup,
            "{feet_frames: 'F+FF'} — the feet+frames reading at the insertion point", always, J),
        row(none, "setup.external_timecode_offset", "External Timecode Offset...", setup,
            "{frames?: ±, samples?: ±} — offset applied to incoming timecode", always, J),
        row(none, "setup.video_sync_offset", "Video Sync Offset...", setup,
            "{frames?: ±, samples?: ±} — offset between audio and video playback", always, J),
        row(none, "setup.click_countoff", "Click/Countoff...", setup,
            "{volume_db?: -60..12, accent_note?: 0..127, normal_note?: 0..127, accent_velocity?, normal_velocity?, "
            "countoff?: bool, countoff_bars?: 1..16, only_during_record?: bool}",
            always, J),
        row(none, "setup.keyboard_shortcuts", "Keyboard Shortcuts...", setup, "{filter?} — every command shortcut",
            always, N),
        row(none, "setup.midi_studio", "MIDI Studio...", midi, "{devices?: [names]} — the MIDI devices in the studio",
            always, J),
        row(none, "setup.midi_beat_clock", "MIDI Beat Clock...", midi,
            "{enabled?: bool, offset?: samples, destination?: name}", always, J),
        row(none, "setup.midi_input_filter", "MIDI Input Filter...", midi,
            "{filter?: [notes|pitch_bend|mono_aftertouch|poly_aftertouch|program|cc|sysex|realtime], allow?: [...]} "
            "— filtered kinds are not recorded",
            always, J),
        row(none, "setup.midi_input_devices", "MIDI Input Devices...", midi, "{enable?: [names], disable?: [names]}",
            always, J),
        row(none, "setup.transcription_settings", "Transcription Settings...", setup,
            "{enabled?: bool, language?: 'en'}", always, J),
        row("Alt+Shift+I", "file.import_session_data", "Session Data...", {"File", "Import"},
            "{path, tracks?: [names]} — imports tracks (clips, playlists, mixer, automation, audio) from another "
            "session",
            always, JU),
    };
}


// [SECTION] Entries 457 and 458: the hosted plug-in listings.
std::vector<CommandSpec> plugin_list_rows() {
    // Both rows list and change nothing in the session, so they are `N`. The text after the arrow
    // describes the reply. Its `id` field carries the prefix `clap:` or `vst3:`, and that whole
    // string is what `mix.instrument` expects as its `plugin`. The two replies differ in part: one
    // has `plugin_id` and `features`, the other `class_id` and `sub_categories`.
    return {
        row(none, "engine.clap_plugins", "List CLAP Plugins", {},
            "{rescan?: bool} → [{id: \"clap:…\", plugin_id, name, vendor, version, description, features, "
            "category, is_instrument, path}]",
            always, N),
        row(none, "engine.vst3_plugins", "List VST3 Plugins", {},
            "{rescan?: bool} → [{id: \"vst3:<class id hex>\", class_id, name, vendor, version, sdk_version, "
            "sub_categories, category, is_instrument, path}]",
            always, N),
    };
}

// [SECTION] Entries 459 to 461: surround panning and the main format.
std::vector<CommandSpec> surround_rows() {
    // The handlers are in surround.cpp. The ranges in the hints are limits to which a value is
    // pulled and not grounds for refusal: an x of 3 is stored as 1. Slots and formats are checked
    // strictly, by contrast: a slot outside 0..9 or a..j is an error, and so is a main format with
    // fewer than 2 or more than 16 channels. `mix.surround_pan` passes over master and VCA tracks,
    // so its reply can have fewer entries than there were targets. `setup.main_format` works
    // without any track and is `always` available.
    return {
        row(none, "mix.surround_pan", "Set Surround Pan", {},
            "{tracks?, x?: -1..1 (left..right), y?: -1..1 (back..front), z?: 0..1 (height), divergence?: 0..1, "
            "center?: 0..100, lfe_db?: -144..12, clear?: bool}",
            has_selection, JU),
        row(none, "mix.send_surround_pan", "Set Send Surround Pan", {},
            "{track?, slot: 0..9|a..j, x?, y?, z?, divergence?, center?, lfe_db?, clear?: bool}", has_selection, JU),
        row(none, "setup.main_format", "Main Output Format", {},
            "{format: stereo|LCR|Quad|5.0|5.1|6.1|7.0|7.1|7.1.2|5.1.4|7.1.4|9.1.6|1st Order Ambisonics…}", always,
            JU),
    };
}


// [SECTION] Entries 462 to 466: processor states, instruments and the sampler.
std::vector<CommandSpec> instrument_rows() {
    // `mix.insert_state` must be given a `track` and asks for `has_tracks`; the other four can
    // take it from the selection. Its `slot` also accepts the word "instrument", which the other
    // slot hints do not offer. Loading a sample may do two things at once, as the hint says that
    // the Sampler becomes the track's instrument if it is not so already. Replies are described
    // after an arrow, as in the plug-in listings.
    return {
        row(none, "mix.insert_state", "Store Plugin State", {},
            "{track, slot: 0..9 | \"a\"..\"j\" | \"instrument\", state: base64 | null} → {bytes}. Not undoable "
            "and not journaled (states can be large).",
            has_tracks, N),
        row(none, "mix.instrument", "Set Instrument", {},
            "{track?, plugin: id} — an instrument track's instrument: built-in, `clap:`, `vst3:` or `au:` id",
            has_selection, JU),
        row(none, "mix.instrument_param", "Set Instrument Parameter", {},
            "{track?, param, value}: one parameter of an instrument track's built-in instrument (clamped into range)",
            has_selection, JU),
        row(none, "mix.sampler_load", "Load Sampler Sample", {},
            "{track?, path, params?: {root_note, key_low, key_high, attack, loop_mode, …}}: an instrument track plays "
            "the file through the built-in Sampler (made its instrument if it is not already) → {track, source, "
            "name, frames, channels, sample_rate}",
            has_selection, JU),
        row(none, "mix.sampler_clear", "Clear Sampler Sample", {},
            "{track?}: the track's Sampler stops playing its sample", has_selection, JU),
    };
}

// [SECTION] Entries 467 to 469: the video track.
std::vector<CommandSpec> video_rows() {
    // One row of each kind: a switch that is `J`, a change to clips that is `JU` and a listing
    // that is `N`. `video.online` stands in the Options menu although its id begins with `video.`.
    // The first movie clip gets onto a track through `file.import_video` in file_rows. The `at` of
    // `video.offset` is a position, which may be written as timecode, as the example in the hint
    // shows.
    return {
        row(none, "video.online", "Video Track Online", {"Options"},
            "{value?: bool} (toggles when omitted) — when offline the Video window and the Video track stop decoding "
            "pictures",
            always, J),
        row(none, "video.offset", "Set Video Start", {},
            "{track?: video track (default: the first), at: position} — moves the track's video clips so the picture "
            "starts at `at` (e.g. '01:00:00:00')",
            always, JU),
        row(none, "video.list", "Movies", {}, "{} — movies used by Video tracks (path, size, rate, codec, online file)",
            always, N),
    };
}

}  // namespace

// Builds a fresh vector on each call and keeps nothing between calls, so a caller who wants to
// hold on to addresses of specs has to keep the vector itself.
std::vector<CommandSpec> table() {
    std::vector<CommandSpec> out;
    // Reserving spares reallocations while the blocks are appended. It neither limits nor checks
    // the number of rows: if the count and the blocks disagree, the vector still ends up with what
    // the blocks deliver. By the index above that is 469 rows.
    out.reserve(kRowCount);
    // The order of this list is the registry order. file_rows delivers 25 rows, so `edit.undo`,
    // the first row of edit_rows, becomes entry 26; a row put into an early block shifts the
    // number of each row after it. A new block has to be entered here, or its rows never reach the
    // registry. All entries must be functions of one signature, since the element type of the
    // braced list is deduced from them. The vector that block() returns lives until the inner loop
    // ends, so its specs can be moved out.
    for (auto block : {&file_rows,       &edit_rows,       &special_edit_rows, &view_rows,        &track_rows,
                       &clip_rows,       &event_rows,      &mix_rows,          &options_rows,     &transport_rows,
                       &query_rows,      &analysis_rows,   &midi_rows,         &view_switch_rows, &track_extra_rows,
                       &clip_extra_rows, &clip_list_rows,  &event_window_rows, &setup_extra_rows, &plugin_list_rows,
                       &surround_rows,   &instrument_rows, &video_rows})
        for (auto& spec : block()) out.push_back(std::move(spec));
    return out;
}

}  // namespace quorvane::engine::cmd
