#pragma once
// Files: the session commands (new, open, close, the saves, revert), media
// import, the exports and bounces, the session summary and quit.
#include <span>

#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::file {

// "the session has not been saved" while the engine has no session path.
Reason has_path(const Engine& engine);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::file
