#pragma once
// Another session file read for its tracks: the file through the session
// reader, the tracks chosen by name, and the audio their clips play loaded at
// the open session's rate. The import command copies the result into the
// open session; reading it touches no engine, so it may run ahead on a worker.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio-io/types.h"
#include "engine/error.h"
#include "engine/io/prepared.h"
#include "json/value.h"
#include "model/session.h"
#include "model/source.h"

namespace quorvane::engine::io {

class LoadProgress;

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
// names it), refusing what would pass kSessionAudioBudget. Touches no
// engine, so it may run on any thread; cancelled through `progress`, it
// answers an error that is never shown.
std::expected<ReadSessionData, EngineError> read_session_data(std::string_view id, const json::Value& params,
                                                             std::uint32_t rate, std::uint64_t held,
                                                             LoadProgress* progress = nullptr);

// An import prepared on a worker thread: what read_session_data gave.
struct PreparedSessionData : Prepared {
    std::expected<ReadSessionData, EngineError> read;
};

// The path of a source of a session whose file lies in `folder`: an absolute
// path as it stands, a relative one taken from the folder.
std::filesystem::path source_file(const std::filesystem::path& folder, const std::string& stored);

// The decoded audio of one source of the other session (a relative path is
// taken from `folder`), at `session_rate`; none when the file cannot be read
// or decoded, or would be too large once converted.
std::optional<audio_io::AudioBuffer> load_source(const std::filesystem::path& folder, const model::Source& source,
                                                 std::uint32_t session_rate);

}  // namespace quorvane::engine::io
