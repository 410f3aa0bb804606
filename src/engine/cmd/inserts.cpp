// Inserts and sends.
#include "engine/cmd/inserts.h"

namespace quorvane::engine::cmd::inserts {

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::inserts
