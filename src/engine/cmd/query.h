#pragma once
// Queries: inspection views, the command listing, the undo history, the
// built-in processors, the menu catalogue parity and time formatting; the
// listing the hosted plug-in modules (clap, vst3) share. The audio health
// report is in health.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "session.inspect" "track.inspect" "clip.inspect" "engine.commands" "engine.history" "engine.plugins"
//   "engine.parity" "session.format_time"
// (end of rows)
#include <memory>
#include <span>
#include <string_view>

#include "engine/cmd/registry.h"

namespace quorvane::engine {
class PluginRegistry;
}

namespace quorvane::engine::cmd::query {

// A host's descriptor list: rescanned when "rescan" is the JSON true, else
// the cached one; with "failures" true, {plugins, failures}. A missing host
// fails as `what` being unavailable for the command `id`.
CommandResult plugin_list(const std::shared_ptr<PluginRegistry>& host, std::string_view what, std::string_view id,
                          const json::Value& params);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::query
