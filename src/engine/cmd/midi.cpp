// Registry rows of the MIDI note module; none has a shortcut or a menu place.
#include "engine/cmd/midi.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::midi {

using namespace rows;

std::vector<CommandSpec> specs() {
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

}  // namespace quorvane::engine::cmd::midi
