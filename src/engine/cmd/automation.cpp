// Automation.
#include "engine/cmd/automation.h"

namespace quorvane::engine::cmd::automation {

// No rows are bound here, so the span is empty.
std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::automation
