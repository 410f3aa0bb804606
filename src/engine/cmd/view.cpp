// View.
#include "engine/cmd/view.h"

namespace quorvane::engine::cmd::view {

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::view
