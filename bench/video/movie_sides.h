// What the movie decoding benchmarks share: opening a movie at its first track
// of one codec, and ffmpeg's side of the comparison.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "video/isobmff/demux.h"
#include "video/isobmff/source.h"

namespace quorvane::bench::movie {

namespace iso = video::isobmff;

struct OpenMovie {
    std::shared_ptr<iso::FileSource> source;
    iso::Mp4File file;
    std::size_t track = 0;
    const iso::Track& the_track() const { return file.tracks[track]; }
};

// The movie opened and indexed, at its first track whose first sample description is of `kind`.
inline std::optional<OpenMovie> open_movie(const std::string& path, iso::CodecKind kind) {
    auto source = iso::FileSource::open(path);
    if (!source) return std::nullopt;
    auto file = iso::open(**source);
    if (!file) return std::nullopt;
    for (std::size_t t = 0; t < file->tracks.size(); ++t) {
        const iso::Track& track = file->tracks[t];
        if (!track.sample_entries.empty() && track.sample_entries.front().codec.kind() == kind)
            return OpenMovie{std::move(*source), std::move(*file), t};
    }
    return std::nullopt;
}

// Round by round, in CPU seconds: ours, then ffmpeg decoding the movie on one thread to the null
// muxer with its plain C code and with its SIMD code, each with the share taken off that is only
// starting the program and opening and probing the movie (the same command with -frames:v 0, run
// in the same round).
struct FfmpegSpreads {
    Spread ours, start, plain, plain_with_start, simd;
};

inline std::optional<FfmpegSpreads> beside_ffmpeg(const Run& ours, const std::string& path) {
    const auto args = [&path](bool plain, bool start_only) {
        std::vector<std::string> a = {"ffmpeg", "-nostdin", "-threads", "1"};
        if (plain) a.insert(a.end(), {"-cpuflags", "0"});
        a.insert(a.end(), {"-i", path});
        if (start_only) a.insert(a.end(), {"-frames:v", "0"});
        a.insert(a.end(), {"-f", "null", "-"});
        return a;
    };
    constexpr auto cpu = ProgramClock::ChildCpu;
    const auto r = interleave_runs({{"ours", ours},
                                    {"ffmpeg -cpuflags 0", program(args(true, false), cpu)},
                                    {"ffmpeg -cpuflags 0, start", program(args(true, true), cpu)},
                                    {"ffmpeg", program(args(false, false), cpu)},
                                    {"ffmpeg, start", program(args(false, true), cpu)}});
    if (!r) return std::nullopt;
    const auto& v = *r;
    return FfmpegSpreads{spread_of(v[0]), spread_of(v[2]), less(v[1], v[2]), spread_of(v[1]), less(v[3], v[4])};
}

}  // namespace quorvane::bench::movie
