// Registry rows of the event module: time line, MIDI operations, memory locations.
#include "engine/cmd/event.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::event {

using namespace rows;

std::vector<CommandSpec> specs() {
    const std::initializer_list<std::string_view> time_ops{"Event", "Time Operations"};
    const std::initializer_list<std::string_view> tempo_ops{"Event", "Tempo Operations"};
    const std::initializer_list<std::string_view> midi_ops{"Event", "MIDI Operations"};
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

}  // namespace quorvane::engine::cmd::event
