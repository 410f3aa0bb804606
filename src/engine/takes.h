#pragma once
// Recorded takes: which tracks record, from which inputs and into which files
// (planned before the recorder starts), and the finished take files turned
// into sources and clips afterwards, as one "Record" undo step.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "base/fd.h"
#include "model/ids.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine {

inline constexpr std::uint64_t kNoTakeLimit = std::numeric_limits<std::uint64_t>::max();

struct PlannedTake {
    model::TrackId track;
    // 0-based input channel per track channel.
    std::vector<std::uint32_t> channels;
    std::filesystem::path path;
    // In frames of the input. A take file no longer than `file_frames` is
    // one the session reads back as one source (at its rate too), so the
    // recorder goes on in a next file there; a pass no longer than
    // `pass_frames` (the same for every take of the pass) keeps the session
    // within the audio it can hold, so the takes stop there.
    std::uint64_t file_frames = kNoTakeLimit;
    std::uint64_t pass_frames = kNoTakeLimit;
};

struct FinishedTake {
    model::TrackId track;
    std::filesystem::path path;
    // The descriptor the recorder wrote the take through. The take is read
    // from it, never by its path.
    std::shared_ptr<const base::Fd> file;
    // A pass longer than one file comes as several files in a row for its
    // track: `part` counts them from 0, and `offset` is where the file starts
    // in the pass, in frames of the file's rate.
    std::uint32_t part = 0;
    std::uint64_t offset = 0;
};

// The first free take number from `first` on ("Audio 1_07.wav"); never one
// whose file exists.
std::filesystem::path take_path(const std::filesystem::path& folder, std::string_view track_name,
                                std::uint64_t first);

// The most frames of `channels` channels at `rate` one take file may hold for
// a session at `session_rate` to read it back as one source: the import's
// limit on samples, and the converter's on a channel's length when the rates
// differ (0 for `rate` means the session's).
std::uint64_t take_file_frames(std::size_t channels, std::uint32_t rate, std::uint32_t session_rate);

// Record-armed, active audio tracks in session order. Takes go into "Audio
// Files" beside the session file, or under `fallback` for a session without
// one. `input_rate` is the input's (0: the session's); the limits of the takes
// follow from it.
std::vector<PlannedTake> plan_takes(const Engine& engine, const std::filesystem::path& fallback,
                                    std::uint32_t input_channels, std::uint32_t input_rate = 0);

// Adds the takes at `position`; a loop recording spreads the passes over new
// playlists, and the files of one long pass follow one another. Answers the
// clips made, in order. Each take is read from its descriptor with the checks
// of every audio read (a regular file, the size limit), and its source knows
// the file's identity, so that saves know the file without reading it. A take
// whose name no longer leads to it (removed, or something else put there while
// recording) is given a name again in its folder (its own when free) and kept,
// with an engine message saying so; one that cannot be read or decoded is
// left out with an engine message.
std::vector<model::ClipId> add_recording(Engine& engine, std::int64_t position, std::span<const FinishedTake> takes,
                                         bool looped, std::int64_t loop_length);

}  // namespace quorvane::engine
