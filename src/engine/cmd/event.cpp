// Event operations.
#include "engine/cmd/event.h"

namespace quorvane::engine::cmd::event {

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::event
