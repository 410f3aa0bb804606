// Setup.
#include "engine/cmd/setup.h"

namespace quorvane::engine::cmd::setup {

// Returns an empty span, so this module binds no handlers.
std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::setup
