// Opening and indexing a one-hour fragmented MP4, beside two others doing the
// same job on the same file in the same run:
//  - libavformat in this process: avformat_open_input (which, on a seekable
//    fragmented file, reads every fragment header) and a walk over every index
//    entry, reading no packet data: the like-for-like reference;
//  - `ffprobe -show_packets`, a separate program that also reads every packet
//    and prints it as text: a reference users know, doing more work than we do.
// The movie is made once with ffmpeg (a 10 s clip looped without re-encoding) and
// kept in $QUORVANE_BENCH_DIR (default: the system temp folder);
// QUORVANE_BENCH_MOVIE_SECONDS (default 3600) sets its length.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "video/isobmff/source.h"
#include "video/movie.h"

namespace fs = std::filesystem;
namespace iso = quorvane::video::isobmff;
namespace qb = quorvane::bench;

namespace {

std::optional<fs::path> make_movie(const fs::path& dir, long seconds) {
    const fs::path clip = dir / "quorvane_demux_clip.mp4";
    const fs::path movie =
        dir / (seconds == 3600 ? std::string("quorvane_demux_hour_frag.mp4")
                               : "quorvane_demux_" + std::to_string(seconds) + "s_frag.mp4");
    if (fs::exists(movie)) return movie;
    if (qb::run_quiet({"ffmpeg", "-y", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=128x72:rate=30:duration=10", "-f", "lavfi",
                   "-i", "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30",
                   "-pix_fmt", "yuv420p", "-c:a", "aac", clip.string()}) != 0)
        return std::nullopt;
    const fs::path tmp = dir / (movie.stem().string() + ".tmp.mp4");
    if (qb::run_quiet({"ffmpeg", "-y", "-nostdin", "-stream_loop", "-1", "-i", clip.string(), "-t", std::to_string(seconds),
                   "-c", "copy", "-movflags", "frag_keyframe+empty_moov", tmp.string()}) != 0)
        return std::nullopt;
    fs::rename(tmp, movie);
    return movie;
}

// Index entries of every stream after opening, and of the video stream alone.
struct AvIndex {
    std::size_t all = 0;
    std::size_t video = 0;
};

std::optional<AvIndex> av_open_and_walk(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    AvIndex n;
    std::int64_t sum = 0;  // touches every entry so the walk is not skipped
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        AVStream* st = ctx->streams[s];
        const int count = avformat_index_get_entries_count(st);
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            sum += e->timestamp + e->pos + e->size + (e->flags & AVINDEX_KEYFRAME);
        }
        n.all += static_cast<std::size_t>(count);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) n.video += static_cast<std::size_t>(count);
    }
    avformat_close_input(&ctx);
    if (sum == 0 && n.all > 0) return std::nullopt;
    return n;
}

}  // namespace

int main() {
    qb::print_load();
    av_log_set_level(AV_LOG_ERROR);
    const char* env = std::getenv("QUORVANE_BENCH_DIR");
    const fs::path dir = env ? fs::path(env) : fs::temp_directory_path();
    const char* len = std::getenv("QUORVANE_BENCH_MOVIE_SECONDS");
    const long seconds = len && std::atol(len) > 0 ? std::atol(len) : 3600;
    const auto movie = make_movie(dir, seconds);
    if (!movie) {
        std::fprintf(stderr, "could not make the benchmark movie with ffmpeg\n");
        return 1;
    }
    const std::string path = movie->string();

    std::uint64_t frames = 0;
    const qb::Run ours = [&] {
        const double t0 = qb::now();
        auto src = iso::FileSource::open(path);
        if (!src) return -1.0;
        auto m = quorvane::video::Movie::open_source(*src);
        if (!m) return -1.0;
        frames = m->info().frame_count;
        const double dt = qb::now() - t0;
        return m->display_order().empty() ? -1.0 : dt;
    };
    AvIndex av{};
    const qb::Run libav = [&] {
        const double t0 = qb::now();
        const auto n = av_open_and_walk(path);
        const double dt = qb::now() - t0;
        if (!n) return -1.0;
        av = *n;
        return dt;
    };
    const qb::Run ffprobe = [&] {
        const double t0 = qb::now();
        const int rc = qb::run_quiet({"ffprobe", "-v", "error", "-show_packets", path});
        const double dt = qb::now() - t0;
        return rc == 0 ? dt : -1.0;
    };
    // One untimed run each: the file comes into the page cache for all sides.
    if (ours() < 0 || libav() < 0 || ffprobe() < 0) {
        std::fprintf(stderr, "a side failed to open %s\n", path.c_str());
        return 1;
    }
    const auto r = qb::interleave({{"ours", ours}, {"libavformat", libav}, {"ffprobe", ffprobe}});
    if (!r) return 1;
    std::printf("movie: %ld s, %zu MB; ours indexed %llu video frames, libavformat %zu video and %zu index entries in all\n",
                seconds, static_cast<std::size_t>(fs::file_size(*movie) / 1000000),
                static_cast<unsigned long long>(frames), av.video, av.all);
    const qb::Side us{"ours (open + index)", (*r)[0]};
    qb::print_comparison("open and index beside libavformat", {"libavformat (open + index walk)", (*r)[1]}, us,
                         qb::Goal::at_least(1.5));
    qb::print_comparison("open and index beside ffprobe", {"ffprobe -show_packets (start-up, all packets read incl.)", (*r)[2]}, us,
                         qb::Goal::at_least(5));
    return 0;
}
