#pragma once
// Transport requests queued for the user interface shell; they never touch audio.
#include <cstdint>
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::transport {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

// Takes the session for change, sets the playhead, collapses the selection to
// `at` unless `at` lies inside a non-empty selection, queues Locate(at) and
// answers {"at": at}.
CommandResult locate(Engine& engine, std::int64_t at);

}  // namespace quorvane::engine::cmd::transport
