#pragma once
// The studio setup kept in the session: buses and output paths, audio
// interface and engine settings, record folders, peripherals, click and
// count-off, timecode and feet+frames positions, sync offsets, the MIDI
// studio, the further Options switches, transcription and the shortcut list.
#include <span>
#include <string>
#include <string_view>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::setup_more {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

// A MIDI device name as a settings key: trimmed, without control characters
// (U+0000..U+001F, U+007F..U+009F) and "=", at most 64 characters, trimmed again.
std::string device_key(std::string_view name);

}  // namespace quorvane::engine::cmd::setup_more
