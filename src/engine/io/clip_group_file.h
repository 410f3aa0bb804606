#pragma once
// Clip-group files (.swgrp): clips carried out of one session and into
// another. One JSON record holds the clips in their session-file form, one
// lane per track they came from, starts relative to the earliest clip; the
// audio they play lies beside it as 32-bit float WAV files in "{stem} Audio".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/io/prepared.h"
#include "json/error.h"
#include "json/value.h"
#include "model/clip.h"
#include "model/ids.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::engine {
class Engine;
namespace io {
class LoadProgress;
}
}  // namespace quorvane::engine

namespace quorvane::model {
class SourceAudio;
struct Session;
}

namespace quorvane::engine::io::clip_group_file {

inline constexpr std::string_view kFormat = "quorvane.clipgroup";
inline constexpr std::string_view kExportId = "file.export_clip_groups";
inline constexpr std::string_view kImportId = "file.import_clip_groups";
// A file holding more clips than this is refused.
inline constexpr std::size_t kMaxClips = 10000;
// A file holding more lanes than this is refused. An export writes a lane only
// for a track a clip of it lay on, so every file it writes within kMaxClips is
// within this too; each lane past the session's last track adds a track, and
// an import adds them at a cost in proportion to the lanes.
inline constexpr std::size_t kMaxLanes = kMaxClips;

struct GroupFile {
    std::string format{kFormat};
    std::uint32_t version = 1;
    std::uint32_t sample_rate = 0;
    std::int64_t length = 0;
    std::vector<std::vector<model::Clip>> lanes;
    // Source id -> the WAV's path relative to the group folder.
    std::map<std::uint64_t, std::string> audio;

    friend bool operator==(const GroupFile&, const GroupFile&) = default;
};

void write_json(json::Writer& w, const GroupFile& v);
json::Result<void> read_json(const json::Value& v, GroupFile& out);

// The record as the file holds it: pretty JSON, two-space indentation, no
// final line break.
std::string to_text(const GroupFile& file);
// Reads a record from text alone: a key given twice is refused, and the
// message of any failure ends with the line and column.
std::expected<GroupFile, std::string> from_text(std::string_view text);

// The record of the clips with these ids as export_group writes it, without
// its audio entries: a lane per track the clips lie on (active playlists, the
// first clip of an id; unknown ids skipped), lanes in track order, each in
// the order of its ids, starts from the earliest clip. The ids are found in
// one pass over the session. No lanes when no id names a clip.
GroupFile collect(const model::Session& session, std::span<const model::ClipId> ids);

// Writes the clips with these ids (found in the active playlists, unknown
// ids skipped) and their audio; the session is not changed. ".swgrp" is added
// to a file name without an extension. Answers the number of clips written.
std::expected<std::size_t, EngineError> export_group(const Engine& engine, std::span<const model::ClipId> ids,
                                                     const std::filesystem::path& path);

// A clip-group file read with its audio, ready to be placed.
struct ReadGroup {
    GroupFile file;
    struct Audio {
        std::string path;  // the entry's path
        // At the session's rate, with its overviews.
        std::shared_ptr<const model::SourceAudio> audio;
    };
    // By the file's source id.
    std::map<std::uint64_t, Audio> audio;
    // The samples of all of it.
    std::uint64_t samples = 0;
};

// Everything an import does before it touches the session, which is the part
// that may take long: the record read and checked, every audio entry read,
// decoded and converted to `rate` for a session holding `held` samples,
// within io::kSessionAudioBudget. Touches no engine, so it may run on any
// thread; cancelled through `progress`, it answers an error never shown.
std::expected<ReadGroup, EngineError> read_group(const std::filesystem::path& path, std::uint32_t rate,
                                                 std::uint64_t held, io::LoadProgress* progress = nullptr);

// An import prepared on a worker thread: what read_group gave.
struct PreparedGroup : io::Prepared {
    std::expected<ReadGroup, EngineError> read;
};

// Places the file's clips from `at` on, lane by lane: from the track `target`
// on when it is in the session, else on new tracks. Everything is read and
// checked before the session is taken for change (or taken from `prepared`,
// work that belongs to the running command). Answers the new clips' ids in
// placing order.
std::expected<std::vector<model::ClipId>, EngineError> import_group(Engine& engine, const std::filesystem::path& path,
                                                                    std::optional<model::TrackId> target,
                                                                    std::int64_t at,
                                                                    const PreparedGroup* prepared = nullptr);

}  // namespace quorvane::engine::io::clip_group_file
