// Registry rows of the track_more module.
#include "engine/cmd/track_more.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::track_more {

using namespace rows;

// Describes the module's commands without binding them. A row carries a key chord or none, an id,
// label, menu path, parameter hint, availability test and flags; the handlers are attached by id
// through the Binding lists in the track_more folder. An id changed here must change there too,
// and the vector is built anew on each call.
std::vector<CommandSpec> specs() {
    // An initializer_list does not own its elements. The array behind this one lives as long as
    // the local, which covers the row() calls below but not the time after the return.
    const std::initializer_list<std::string_view> menu{"Track"};
    // Two-level path for the seven bypass rows, whose short labels, such as "EQ", rely on the
    // parent entry to say what is done.
    const std::initializer_list<std::string_view> bypass{"Track", "Bypass Inserts"};
    const std::initializer_list<std::string_view> mute{"Track", "Mute Sends"};
    // The view refers to a string literal, so it stays valid after the function returns. Leaving
    // `bypass` out toggles the chosen inserts as one group, as bypass_where works out.
    constexpr std::string_view bypass_hint = "{tracks?, bypass?: bool}";
    // One toggle covers the whole set of sends: with one muted and one open, the first call mutes
    // both and the next opens both.
    constexpr std::string_view mute_hint = "{tracks?, mute?: bool} (toggles when omitted)";
    // Two rows end differently from the rest. track.save_preset passes J instead of JU, as its
    // handler writes a file and leaves the session alone. track.coalesce_vca asks for has_tracks
    // instead of has_selection, because an empty track list makes it take the VCA masters of the
    // whole session.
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

}  // namespace quorvane::engine::cmd::track_more
