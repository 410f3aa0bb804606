#pragma once
// Tracks copied out of another session file into the open one, with their
// clips, strips, automation and the audio their clips play.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "file.import_session_data"
// (end of rows)
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <span>

#include "audio-io/types.h"
#include "engine/cmd/registry.h"
#include "engine/io/prepared.h"
#include "model/session.h"
#include "model/source.h"

namespace quorvane::engine::io {
class LoadProgress;
}

namespace quorvane::engine::cmd::setup_more {

// Another session file read with the audio its chosen tracks play: what the
// import does before it touches the open session.
struct ReadSessionData {
    std::string path;  // as given, trimmed
    model::Session other;
    // The tracks to import, by their place in other.tracks, in import order.
    std::vector<std::size_t> chosen;
    // The sources to import, by their place in other.sources, in ascending id
    // order, with their audio at the open session's rate (none when it could
    // not be loaded).
    struct Source {
        std::size_t index = 0;
        std::shared_ptr<const model::SourceAudio> audio;
    };
    std::vector<Source> sources;
    // The samples of all that audio.
    std::uint64_t samples = 0;
};

// Reads "path" and "tracks" of the parameters and loads the audio for a
// session at `rate` holding `held` samples, with the command's errors (`id`
// names it), refusing what would pass io::kSessionAudioBudget. Touches no
// engine, so it may run on any thread; cancelled through `progress`, it
// answers an error that is never shown.
std::expected<ReadSessionData, EngineError> read_session_data(std::string_view id, const json::Value& params,
                                                             std::uint32_t rate, std::uint64_t held,
                                                             io::LoadProgress* progress = nullptr);

// An import prepared on a worker thread: what read_session_data gave.
struct PreparedSessionData : io::Prepared {
    std::expected<ReadSessionData, EngineError> read;
};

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
