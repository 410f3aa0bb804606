#pragma once
// The session and file commands written directly in the registry.
#include "engine/cmd/checks.h"

namespace quorvane::engine::cmd::file {

// "the session has not been saved" while the engine has no session path.
Reason has_path(const Engine& engine);

}  // namespace quorvane::engine::cmd::file
