// H.264 High profile CABAC decoding of a 1080p movie with B-frames, single-threaded, beside ffmpeg
// decoding the same movie on one thread with its plain C code (-cpuflags 0: the like-for-like
// reference, goal >= 1.0) and with its SIMD code (the ratio printed for scale).
// Ours is the whole path a movie takes: isobmff::open, Mp4File::read_sample for every sample and
// Decoder::decode / flush. Both sides are timed in CPU seconds (ours: the decoding thread's; ffmpeg:
// its process's), so a busy shared machine does not count waiting for a core against either side.
// ffmpeg's process also starts the program and opens and probes the movie: a run that does only
// that (-frames:v 0) is made in every round and taken off that round's ffmpeg figures, so both
// sides are timed on the same work. Ours opens the movie inside its figure.
// Before timing, every frame's MD5 is checked against ffmpeg's framemd5 of the same movie.
// The movie (libx264 -preset medium, testsrc2 with noise) is made once and kept in
// $QUORVANE_BENCH_DIR (default: the system temp folder); QUORVANE_BENCH_H264_FRAMES (default 300)
// sets its length and QUORVANE_BENCH_RUNS the rounds (at least five). QUORVANE_BENCH_H264_OURS_ONLY=1
// times our side alone (after the same MD5 check), for comparing two builds of ours back to back.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "bench/support/compare.h"
#include "video/h264/decoder.h"
#include "bench/video/movie_sides.h"

namespace fs = std::filesystem;
namespace h264 = quorvane::video::h264;
namespace iso = quorvane::video::isobmff;
namespace qb = quorvane::bench;

namespace {

// Decodes every sample of the movie's first video track; `each` sees every output picture.
template <class Each>
long decode_movie(const fs::path& movie, Each&& each) {
    const auto m = qb::movie::open_movie(movie.string(), iso::CodecKind::Avc);
    if (!m) return -1;
    const iso::Track& track = m->the_track();
    h264::Decoder d = h264::Decoder::with_threads(1);
    if (!d.configure_avcc(track.sample_entries.front().codec.avc()->to_bytes())) return -1;
    long count = 0;
    for (std::size_t s = 0; s < track.samples.size(); ++s) {
        auto bytes = m->file.read_sample(*m->source, m->track, s);
        if (!bytes) return -1;
        auto pics = d.decode(*bytes, s);
        if (!pics) return -1;
        for (const h264::Picture& p : *pics) each(p);
        count += static_cast<long>(pics->size());
    }
    const std::vector<h264::Picture> rest = d.flush();
    for (const h264::Picture& p : rest) each(p);
    return count + static_cast<long>(rest.size());
}

std::string md5_of(const h264::Picture& p) {
    AVMD5* ctx = av_md5_alloc();
    av_md5_init(ctx);
    av_md5_update(ctx, p.y.data(), p.y.size());
    av_md5_update(ctx, p.cb.data(), p.cb.size());
    av_md5_update(ctx, p.cr.data(), p.cr.size());
    std::uint8_t sum[16];
    av_md5_final(ctx, sum);
    av_free(ctx);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return hex;
}

// The MD5 column of ffmpeg's framemd5 output, in order.
std::vector<std::string> ffmpeg_md5s(const fs::path& movie, const fs::path& out) {
    if (qb::run_quiet({"ffmpeg", "-y", "-nostdin", "-threads", "1", "-i", movie.string(), "-map", "0:v", "-pix_fmt",
                       "yuv420p", "-f", "framemd5", out.string()}) != 0)
        return {};
    std::vector<std::string> sums;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        std::string s = line.substr(comma + 1);
        s.erase(0, s.find_first_not_of(' '));
        sums.push_back(s);
    }
    return sums;
}

}  // namespace

int main() {
    qb::print_load();
    const char* env = std::getenv("QUORVANE_BENCH_DIR");
    const fs::path dir = env ? fs::path(env) : fs::temp_directory_path();
    const char* nf = std::getenv("QUORVANE_BENCH_H264_FRAMES");
    const long frames_wanted = nf && std::atol(nf) > 0 ? std::atol(nf) : 300;
    const fs::path movie = dir / ("quorvane_h264_high_cabac_1080p_" + std::to_string(frames_wanted) + ".mp4");
    if (!fs::exists(movie)) {
        const fs::path partial = movie.string() + ".part.mp4";
        if (qb::run_quiet({"ffmpeg", "-y", "-nostdin", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=25,noise=alls=8:allf=t+u", "-frames:v",
                           std::to_string(frames_wanted), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "medium",
                           "-profile:v", "high", "-coder", "1", "-bf", "3", "-threads", "4", partial.string()}) != 0) {
            std::fprintf(stderr, "could not make the benchmark movie with ffmpeg\n");
            return 1;
        }
        fs::rename(partial, movie);
    }

    // Equal output first: a fast wrong decoder is no result.
    const std::vector<std::string> theirs = ffmpeg_md5s(movie, dir / "quorvane_h264_cabac_bench.framemd5");
    std::vector<std::string> ours_md5;
    const long decoded = decode_movie(movie, [&](const h264::Picture& p) { ours_md5.push_back(md5_of(p)); });
    if (decoded <= 0 || theirs.size() != ours_md5.size()) {
        std::fprintf(stderr, "frame counts differ: ours %ld, ffmpeg %zu\n", decoded, theirs.size());
        return 1;
    }
    for (std::size_t i = 0; i < theirs.size(); ++i)
        if (theirs[i] != ours_md5[i]) {
            std::fprintf(stderr, "frame %zu differs from ffmpeg's: %s against %s\n", i, ours_md5[i].c_str(),
                         theirs[i].c_str());
            return 1;
        }
    std::printf("movie: H.264 High CABAC 1920x1080 with B-frames, %ld frames, %ju kB; framemd5 equal to ffmpeg's\n",
                decoded, static_cast<std::uintmax_t>(fs::file_size(movie) / 1000));

    const qb::Run ours = [&] {
        long sink = 0;
        const double t0 = qb::thread_cpu_now();
        const long n = decode_movie(movie, [&](const h264::Picture& p) { sink += p.y[0]; });
        const double dt = qb::thread_cpu_now() - t0;
        return n == decoded && sink >= 0 ? dt : -1.0;
    };
    const std::size_t rounds = qb::runs();
    const qb::Unit fps{"frames/s", 1};
    const double frames = static_cast<double>(decoded);
    const std::string our_name = "ours (open, read_sample, decode, flush; one thread)";
    if (const char* only = std::getenv("QUORVANE_BENCH_H264_OURS_ONLY"); only && std::string(only) == "1") {
        const auto r = qb::interleave({{"ours", ours}}, rounds);
        if (!r) return 1;
        qb::print_spread({our_name, qb::rate_of((*r)[0], frames), fps});
        return 0;
    }
    const auto r = qb::movie::beside_ffmpeg(ours, movie.string());
    if (!r) return 1;
    qb::print_spread({"ffmpeg start, open and probe alone (-frames:v 0; CPU s)", r->start});
    // Frames per second: a rate, so the goal reads as ours / theirs >= 1.
    const qb::Side us{our_name, qb::rate_of(r->ours, frames), fps};
    qb::print_comparison("decoding beside ffmpeg's plain C decoder, its start-up taken off (CPU time)", us,
                         {"ffmpeg -threads 1 -cpuflags 0 (to null), less start", qb::rate_of(r->plain, frames), fps},
                         qb::Goal::at_least(1.0));
    qb::print_comparison("the same with ffmpeg's start-up left in (for scale)", us,
                         {"ffmpeg -threads 1 -cpuflags 0 (to null)", qb::rate_of(r->plain_with_start, frames), fps},
                         std::nullopt);
    qb::print_comparison("decoding beside ffmpeg's SIMD decoder, its start-up taken off (for scale)", us,
                         {"ffmpeg -threads 1 (to null), less start", qb::rate_of(r->simd, frames), fps}, std::nullopt);
    return 0;
}
