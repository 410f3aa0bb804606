// The registry: the modules' blocks and the rows written here, in registry order.
#include "engine/cmd/registry.h"


#include <nlohmann/json.hpp>

#include "engine/cmd/clip.h"
#include "engine/cmd/clip_list.h"
#include "engine/cmd/clip_more.h"
#include "engine/cmd/edit.h"
#include "engine/cmd/edit_more.h"
#include "engine/cmd/event.h"
#include "engine/cmd/file.h"
#include "engine/cmd/midi.h"
#include "engine/cmd/mix.h"
#include "engine/cmd/options.h"
#include "engine/cmd/query.h"
#include "engine/cmd/rows.h"
#include "engine/cmd/setup_more.h"
#include "engine/cmd/surround.h"
#include "engine/cmd/track.h"
#include "engine/cmd/track_more.h"
#include "engine/cmd/transport.h"
#include "engine/cmd/video.h"
#include "engine/cmd/view.h"
#include "engine/cmd/view_more.h"

namespace quorvane::engine::cmd {

using namespace rows;

CommandSpec row(const char* shortcut, std::string_view id, std::string_view label,
                std::initializer_list<std::string_view> menu, std::string_view params, Check check, Flags flags,
                Handler run) {
    CommandSpec spec;
    if (shortcut != nullptr) spec.shortcut = shortcut;
    spec.id = id;
    spec.label = label;
    spec.menu.assign(menu.begin(), menu.end());
    spec.params = params;
    spec.enabled = check;
    spec.run = run;
    spec.journal = flags == Flags::Journal || flags == Flags::JournalUndo;
    spec.undoable = flags == Flags::JournalUndo;
    spec.view_only = flags == Flags::ViewOnly;
    return spec;
}

CommandInfo CommandSpec::info(const Engine& engine) const {
    CommandInfo out;
    out.id = std::string(id);
    out.label = std::string(label);
    for (auto m : menu) out.menu.emplace_back(m);
    if (shortcut) out.shortcut = std::string(*shortcut);
    out.params = std::string(params);
    if (auto reason = enabled ? enabled(engine) : std::nullopt) {
        out.enabled = false;
        out.disabled_reason = std::string(*reason);
    }
    return out;
}

json::Value to_json(const CommandInfo& info) {
    json::Value out = json::Value::object();
    out["id"] = info.id;
    out["label"] = info.label;
    out["menu"] = json::Value::array();
    for (const auto& m : info.menu) out["menu"].push_back(m);
    out["shortcut"] = info.shortcut ? json::Value(*info.shortcut) : json::Value(nullptr);
    out["params"] = info.params;
    out["enabled"] = info.enabled;
    out["disabled_reason"] = info.disabled_reason ? json::Value(*info.disabled_reason) : json::Value(nullptr);
    return out;
}

namespace {

void append(std::vector<CommandSpec>& out, std::vector<CommandSpec> block) {
    for (auto& spec : block) out.push_back(std::move(spec));
}

// Entries 1 to 25: sessions and files.
std::vector<CommandSpec> file_rows() {
    const std::initializer_list<std::string_view> file{"File"};
    const std::initializer_list<std::string_view> import{"File", "Import"};
    const std::initializer_list<std::string_view> export_{"File", "Export"};
    return {
        row("Cmd+N", "session.new", "New...", file,
            "{name?: 'Untitled', sample_rate?: 48000, bit_depth?: 24, template?: blank|demo}", always, J,
            file::new_session),
        row("Cmd+O", "session.open", "Open Session...", file, "{path}", always, J, file::open),
        row("Cmd+Shift+W", "session.close", "Close Session", file, "{}", always, J, file::close),
        row("Cmd+S", "session.save", "Save Session", file, "{path?, replace?: false}", always, J, file::save),
        row("Cmd+Shift+S", "session.save_as", "Save Session As...", file, "{path, replace?: false}", always, J,
            file::save_as),
        row(none, "session.save_copy", "Save Session Copy In...", file, "{path, replace?: false}", always, J,
            file::save_copy),
        row(none, "session.save_template", "Save As Template...", file, "{path, replace?: false}", always, J,
            file::save_template),
        row(none, "session.revert", "Revert Session to Saved...", file, "{}", file::has_path, J, file::revert),
        row("Cmd+Shift+I", "file.import_audio", "Audio...", import,
            "{path | paths: [..], track?: target track, at?: position, new_tracks?: true (default; false uses "
            "`track` or the selected audio track)}",
            always, JU, file::import_audio),
        row("Cmd+Alt+I", "file.import_midi", "MIDI...", import, "{path, at?}", always, JU, file::import_midi),
        row("Cmd+Ctrl+I", "file.import_video", "Video...", import,
            "{path, at?} — adds a Video track clip for the movie's picture (H.264, ProRes, Motion JPEG) and imports "
            "its audio onto a new track",
            always, JU, file::import_video),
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
            "{path, tracks?, replace?: false}", has_selection, J, file::export_selected_tracks_as_session),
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
        row(none, "file.get_info", "Get Info...", file, "{}", always, N, file::get_info),
        row("Cmd+Q", "app.quit", "Quit", {}, "{}", always, J, file::quit),
    };
}

// Entries 410 to 428: the event-operation windows and commands.
std::vector<CommandSpec> event_more_rows() {
    const std::initializer_list<std::string_view> time_ops{"Event", "Time Operations"};
    const std::initializer_list<std::string_view> tempo_ops{"Event", "Tempo Operations"};
    const std::initializer_list<std::string_view> midi_ops{"Event", "MIDI Operations"};
    const std::initializer_list<std::string_view> event{"Event"};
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

std::vector<CommandSpec> build() {
    std::vector<CommandSpec> out;
    out.reserve(469);
    append(out, file_rows());
    append(out, edit::specs());
    append(out, edit_more::specs());
    append(out, view::specs());
    append(out, track::specs());
    append(out, clip::specs());
    append(out, event::specs());
    append(out, mix::specs());
    append(out, options::specs());
    append(out, transport::specs());
    append(out, query::specs());
    out.push_back(row(none, "session.audio_health", "Session Audio Health", {},
                      "{}; checks all audio clips, including inactive playlists; no filesystem or signal analysis",
                      always, N));
    out.push_back(row(none, "renderbay.process", "Renderbay Process", {},
                      "{process: <plugin id> | normalize | reverse | invert | gain | duplicate | time_stretch | "
                      "pitch_shift | varispeed | signal_generator, params?: {..}, clips?}",
                      has_selection, JU));
    out.push_back(row(none, "edit.copy_audio_as_midi", "Audio as MIDI", {"Edit", "Copy Special"},
                      "{track?, start?, end?} — monophonic pitch tracking of the selected audio", has_range, J));
    append(out, midi::specs());
    append(out, view_more::specs());
    append(out, track_more::specs());
    append(out, clip_more::specs());
    out.push_back(row("Cmd+Shift+B", "clip.clear", "Clear Clips", {},
                      "{clips?: [id], sources?: [id], with_clips?: bool} — removes clips and audio files from the "
                      "session (files stay on disk); default: the Clip List selection. A file still used on the "
                      "timeline needs `with_clips: true`, which removes those clips too",
                      clip_list::has_list_selection, JU));
    append(out, event_more_rows());
    append(out, setup_more::specs());
    out.push_back(row(none, "engine.clap_plugins", "List CLAP Plugins", {},
                      "{rescan?: bool} → [{id: \"clap:…\", plugin_id, name, vendor, version, description, features, "
                      "category, is_instrument, path}]",
                      always, N));
    out.push_back(row(none, "engine.vst3_plugins", "List VST3 Plugins", {},
                      "{rescan?: bool} → [{id: \"vst3:<class id hex>\", class_id, name, vendor, version, "
                      "sdk_version, sub_categories, category, is_instrument, path}]",
                      always, N));
    append(out, surround::specs());
    out.push_back(row(none, "mix.insert_state", "Store Plugin State", {},
                      "{track, slot: 0..9 | \"a\"..\"j\" | \"instrument\", state: base64 | null} → {bytes}. Not "
                      "undoable and not journaled (states can be large).",
                      has_tracks, N));
    out.push_back(row(none, "mix.instrument", "Set Instrument", {},
                      "{track?, plugin: id} — an instrument track's instrument: built-in, `clap:`, `vst3:` or `au:` id",
                      has_selection, JU));
    out.push_back(row(none, "mix.instrument_param", "Set Instrument Parameter", {},
                      "{track?, param, value}: one parameter of an instrument track's built-in instrument (clamped "
                      "into range)",
                      has_selection, JU));
    out.push_back(row(none, "mix.sampler_load", "Load Sampler Sample", {},
                      "{track?, path, params?: {root_note, key_low, key_high, attack, loop_mode, …}}: an instrument "
                      "track plays the file through the built-in Sampler (made its instrument if it is not already) "
                      "→ {track, source, name, frames, channels, sample_rate}",
                      has_selection, JU));
    out.push_back(row(none, "mix.sampler_clear", "Clear Sampler Sample", {},
                      "{track?}: the track's Sampler stops playing its sample", has_selection, JU));
    append(out, video::specs());
    return out;
}

}  // namespace

const std::vector<CommandSpec>& command_specs() {
    // A function-local static is built once under the language's own
    // thread-safe initialisation; later calls read it without locking.
    static const std::vector<CommandSpec> specs = build();
    return specs;
}

const CommandSpec* find_command(std::string_view id) {
    for (const auto& spec : command_specs())
        if (spec.id == id) return &spec;
    return nullptr;
}

}  // namespace quorvane::engine::cmd
