#pragma once
// The mix bounce: the main mix or a bus rendered over a range to one audio
// file, with its loudness figures.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "file.bounce_mix"
// (end of rows)
#include <span>
#include <string_view>

#include "audio-io/types.h"
#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::file {

// "fold_down": "stereo" (any case) folds down; absent, not a text, "none" or
// "" do not; anything else is refused for the command `id`.
Read<bool> fold_down_param(const json::Value& params, std::string_view id);

// "bit_depth" as the number or text 16, 24, 32 or "32f"; 24-bit when absent or
// anything else.
audio_io::PcmFormat bit_depth_param(const json::Value& params);

// The bounce handler, attached to its row by id.
std::span<const Binding> bounce_handlers();

}  // namespace quorvane::engine::cmd::file
