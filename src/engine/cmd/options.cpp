// Options.
#include "engine/cmd/options.h"

namespace quorvane::engine::cmd::options {

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::options
