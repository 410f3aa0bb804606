#pragma once
// Recorded takes: which tracks record, from which inputs and into which files
// (planned before the recorder starts), and the finished take files turned
// into sources and clips afterwards, as one "Record" undo step.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/fd.h"
#include "model/ids.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine {

struct PlannedTake {
    model::TrackId track;
    // 0-based input channel per track channel.
    std::vector<std::uint32_t> channels;
    std::filesystem::path path;
};

struct FinishedTake {
    model::TrackId track;
    std::filesystem::path path;
    // The descriptor the recorder wrote the take through. The take is read
    // from it, never by its path, and only while the path still names it.
    std::shared_ptr<const base::Fd> file;
};

// The first free take number from `first` on ("Audio 1_07.wav"); never one
// whose file exists.
std::filesystem::path take_path(const std::filesystem::path& folder, std::string_view track_name,
                                std::uint64_t first);

// Record-armed, active audio tracks in session order. Takes go into "Audio
// Files" beside the session file, or under `fallback` for a session without one.
std::vector<PlannedTake> plan_takes(const Engine& engine, const std::filesystem::path& fallback,
                                    std::uint32_t input_channels);

// Adds the takes at `position`; a loop recording spreads the passes over new
// playlists. Answers the clips made, in order. Each take is read from its
// descriptor with the checks of every audio read (a regular file, the size
// limit); one whose path no longer names that file (replaced by a link, a
// pipe or another file) is refused with an engine message, as is one that
// cannot be read or decoded.
std::vector<model::ClipId> add_recording(Engine& engine, std::int64_t position, std::span<const FinishedTake> takes,
                                         bool looped, std::int64_t loop_length);

}  // namespace quorvane::engine
