// MIDI.
#include "engine/cmd/midi.h"

namespace quorvane::engine::cmd::midi {

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::midi
