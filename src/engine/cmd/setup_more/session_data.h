#pragma once
// Tracks copied out of another session file into the open one, with their
// clips, strips, automation and the audio their clips play (read by
// io::read_session_data, engine/io/session_data.h).
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "file.import_session_data"
// (end of rows)
#include <span>
#include <string_view>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::setup_more {

// {path, tracks?: [names]}. Answers {"tracks": [new ids], "sources": count,
// "missing": [paths of sources imported without audio]}.
CommandResult import_session_data(Engine& engine, std::string_view id, const json::Value& params);

// The session-data import row's handler, attached by id.
std::span<const Binding> session_data_handlers();

}  // namespace quorvane::engine::cmd::setup_more
