// The Clip List panel's command.
#include "engine/cmd/clip_list.h"

#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::clip_list {

Reason has_list_selection(const Engine& engine) {
    const auto& edit = edit_of(engine.session());
    if (edit.selected_clips.empty() && edit.selected_sources.empty()) return "select clips or files in the Clip List";
    return std::nullopt;
}

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::clip_list
