#pragma once
// Query commands: inspection views, the command listing, the undo history.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::query {

// The module's 8 registry rows in registry order; none carries a flag.
std::vector<CommandSpec> specs();

// "engine.commands": one CommandInfo object per registry row in registry
// order, narrowed by an optional "filter" text.
CommandResult commands(Engine& engine, const json::Value& params);
// "engine.history": {"undo": [labels, oldest first], "can_redo": bool}.
CommandResult history(Engine& engine, const json::Value& params);

}  // namespace quorvane::engine::cmd::query
