#pragma once
// Availability checks shared by the registry rows: nothing when the command can
// run, or the reason shown in listings and in "`{}` is not available: {}".
#include <optional>
#include <string_view>

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine::cmd {

using Reason = std::optional<std::string_view>;

Reason always(const Engine& engine);
// "the session has no tracks"
Reason has_tracks(const Engine& engine);
// "nothing is selected": no track and no clip selected.
Reason has_selection(const Engine& engine);
// "make an edit selection first": tracks selected with start < end, or a clip selected.
Reason has_range(const Engine& engine);
// "the clipboard is empty": no clip list on the clipboard.
Reason has_clipboard(const Engine& engine);
// "nothing to undo"
Reason can_undo(const Engine& engine);
// "nothing to redo"
Reason can_redo(const Engine& engine);

}  // namespace quorvane::engine::cmd
