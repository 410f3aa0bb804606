// Markers and tempo.
#include "engine/cmd/markers.h"

namespace quorvane::engine::cmd::markers {

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::markers
