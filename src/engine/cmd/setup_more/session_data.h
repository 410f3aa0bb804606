#pragma once
// Tracks copied out of another session file into the open one, with their
// clips, strips, automation and the audio their clips play.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "file.import_session_data"
// (end of rows)
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "audio-io/types.h"
#include "engine/cmd/registry.h"
#include "model/source.h"

namespace quorvane::engine::cmd::setup_more {

// {path, tracks?: [names]}. Answers {"tracks": [new ids], "sources": count,
// "missing": [paths of sources imported without audio]}.
CommandResult import_session_data(Engine& engine, std::string_view id, const json::Value& params);

// The decoded audio of one source of the other session (a relative path is
// taken from `folder`), at `session_rate`; none when the file cannot be read
// or decoded, or would be too large once converted.
std::optional<audio_io::AudioBuffer> load_source(const std::filesystem::path& folder, const model::Source& source,
                                                 std::uint32_t session_rate);

// The session-data import row's handler, attached by id.
std::span<const Binding> session_data_handlers();

}  // namespace quorvane::engine::cmd::setup_more
