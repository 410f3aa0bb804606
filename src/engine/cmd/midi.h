#pragma once
// MIDI: note-level editing of MIDI clips and new MIDI clips.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::midi {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::midi
