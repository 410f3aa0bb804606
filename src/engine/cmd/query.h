#pragma once
// Queries: inspection views, the command listing, the undo history, time
// formatting, the audio health report and the plug-in listings.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::query {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::query
