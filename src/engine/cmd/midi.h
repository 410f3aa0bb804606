#pragma once
// Note-level editing of MIDI clips.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::midi {

// The module's 6 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::midi
