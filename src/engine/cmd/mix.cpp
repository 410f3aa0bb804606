// Mixer strip.
#include "engine/cmd/mix.h"

namespace quorvane::engine::cmd::mix {

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::mix
