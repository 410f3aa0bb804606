// The availability checks that rows of many modules share.
#include "engine/cmd/checks.h"

#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd {

// Reads the session, the clipboard or the undo and redo lists without changing them, and turns a
// missing prerequisite into a fixed reason. The reasons are string literals, so the returned views
// outlive the call. `always` serves rows without a prerequisite.
Reason always(const Engine&) { return std::nullopt; }

Reason has_tracks(const Engine& engine) {
    if (track_count(engine.session()) == 0) return "the session has no tracks";
    return std::nullopt;
}

Reason has_selection(const Engine& engine) {
    const auto& edit = edit_of(engine.session());
    if (edit.selected_tracks.empty() && edit.selected_clips.empty()) return "nothing is selected";
    return std::nullopt;
}

Reason has_range(const Engine& engine) {
    const auto& edit = edit_of(engine.session());
    // An empty range, such as start 480 and end 480, is no span. A selected clip passes the check
    // by itself, whatever the range.
    const bool span = !edit.selected_tracks.empty() && edit.selection.start < edit.selection.end;
    if (!span && edit.selected_clips.empty()) return "make an edit selection first";
    return std::nullopt;
}

Reason has_clipboard(const Engine& engine) {
    if (engine.clipboard.clips.empty()) return "the clipboard is empty";
    return std::nullopt;
}

Reason can_undo(const Engine& engine) {
    if (engine.undo_entries().empty()) return "nothing to undo";
    return std::nullopt;
}

Reason can_redo(const Engine& engine) {
    if (engine.redo_entries().empty()) return "nothing to redo";
    return std::nullopt;
}

}  // namespace quorvane::engine::cmd
