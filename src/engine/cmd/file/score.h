#pragma once
// The score commands: the session's MIDI and instrument tracks engraved and
// written as MusicXML or as one SVG page.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "file.export_notaveo" "file.send_to_notaveo" "file.print_score"
// (end of rows)
#include <span>
#include <string_view>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::file {

// Lays out the chosen tracks ("tracks"/"track", else every MIDI and instrument
// track) and writes the score to "path", or without one to a private folder
// under the temporary folder as "{title}.musicxml" or "{title}.svg". The
// command id only names the command in errors.
CommandResult write_score(Engine& engine, const json::Value& params, std::string_view id, bool svg);

// The score rows' handlers, attached by id.
std::span<const Binding> score_handlers();

}  // namespace quorvane::engine::cmd::file
