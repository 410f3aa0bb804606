// ProRes 422 HQ 1080p decoding, single-threaded at 10 bits, beside ffmpeg decoding the same movie on one
// thread with its plain C code (-cpuflags 0: the like-for-like reference, goal >= 1.0) and with its SIMD
// code (shown for scale). Both sides take the movie from the file: ours opens it (isobmff::open), reads
// every frame (read_sample) and decodes it (decode_frame_into), as ffmpeg reads, demuxes and decodes.
// ffmpeg also starts the program and probes the movie: a run doing only that (-frames:v 0) is made in
// every round and taken off that round's ffmpeg figures. With the work alike, both sides are timed in
// CPU seconds (ours: this thread's; ffmpeg: its process's), so waiting for a core on a busy machine
// counts against neither.
// Then the inner routines beside plain references: the inverse transform, block output and alpha conversion.
// The movie is made once with ffmpeg (testsrc2 with noise) and kept in $QUORVANE_BENCH_DIR (default: the
// system temp folder); QUORVANE_BENCH_PRORES_FRAMES (default 30) sets its length.

#include <algorithm>
#include <cmath>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "bench/video/movie_sides.h"
#include "video/prores/decode.h"

namespace fs = std::filesystem;
namespace iso = quorvane::video::isobmff;
namespace pr = quorvane::video::prores;
namespace qb = quorvane::bench;

namespace {

// Opens the movie and decodes every frame of its ProRes track at 10 bits; the frame count, or -1.
long decode_movie(const fs::path& movie, pr::Frame& frame) {
    const auto m = qb::movie::open_movie(movie.string(), iso::CodecKind::ProRes);
    if (!m) return -1;
    const std::size_t n = m->the_track().samples.size();
    for (std::size_t s = 0; s < n; ++s) {
        auto bytes = m->file.read_sample(*m->source, m->track, s);
        if (!bytes || !pr::decode_frame_into(*bytes, pr::DecodeOptions{10}, frame)) return -1;
    }
    return static_cast<long>(n);
}

// The plain references: the transform straight from its definition, one sample at a time.
void plain_idct(float* block) {
    static const auto basis = [] {
        std::vector<float> b(64);
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                b[k * 8 + n] = float((k == 0 ? 1.0 / std::sqrt(8.0) : 0.5) * std::cos((2 * n + 1) * k * std::numbers::pi / 16));
        return b;
    }();
    float tmp[64];
    for (int r = 0; r < 8; ++r)
        for (int n = 0; n < 8; ++n) {
            float s = 0;
            for (int k = 0; k < 8; ++k) s += block[r * 8 + k] * basis[k * 8 + n];
            tmp[r * 8 + n] = s;
        }
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < 8; ++n) {
            float s = 0;
            for (int k = 0; k < 8; ++k) s += tmp[k * 8 + c] * basis[k * 8 + n];
            block[n * 8 + c] = s;
        }
}

void plain_put(const float* block, std::uint16_t* plane, std::uint32_t width, const pr::Conversion& cv) {
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const double s = std::trunc(double(cv.offset + cv.scale * block[j * 8 + i]));
            plane[j * width + i] = std::uint16_t(std::clamp(s, double(cv.lowest), double(cv.highest)));
        }
}

void plain_alpha(const std::uint16_t* in, std::uint16_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::uint16_t(std::lround(in[i] * 1023.0 / 255.0));
}

}  // namespace

int main() {
    qb::print_load();
    const char* env = std::getenv("QUORVANE_BENCH_DIR");
    const fs::path dir = env ? fs::path(env) : fs::temp_directory_path();
    const char* nf = std::getenv("QUORVANE_BENCH_PRORES_FRAMES");
    const long frames_wanted = nf && std::atol(nf) > 0 ? std::atol(nf) : 30;
    const fs::path movie = dir / ("quorvane_prores_hq_1080p_" + std::to_string(frames_wanted) + ".mov");
    if (!fs::exists(movie)) {
        const fs::path partial = movie.string() + ".part.mov";
        if (qb::run_quiet({"ffmpeg", "-y", "-nostdin", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=25,noise=alls=12:allf=t+u,format=yuv422p10le", "-frames:v",
                           std::to_string(frames_wanted), "-c:v", "prores_ks", "-profile:v", "3", partial.string()}) != 0) {
            std::fprintf(stderr, "could not make the benchmark movie with ffmpeg\n");
            return 1;
        }
        fs::rename(partial, movie);
    }

    pr::Frame frame;
    const long frames = decode_movie(movie, frame);
    if (frames <= 0) {
        std::fprintf(stderr, "could not decode %s\n", movie.string().c_str());
        return 1;
    }
    const qb::Run ours = [&] {
        const double t0 = qb::thread_cpu_now();
        const long n = decode_movie(movie, frame);
        const double dt = qb::thread_cpu_now() - t0;
        return n == frames ? dt : -1.0;
    };
    const auto r = qb::movie::beside_ffmpeg(ours, movie.string());
    if (!r) return 1;
    std::printf("movie: ProRes 422 HQ 1920x1080, %ld frames, %ju MB\n", frames,
                static_cast<std::uintmax_t>(fs::file_size(movie) / 1000000));
    qb::print_spread({"ffmpeg start, open and probe alone (-frames:v 0; CPU s)", r->start});
    const qb::Side us{"ours (open, read_sample, decode_frame_into at 10 bits)", r->ours};
    qb::print_comparison("decoding beside ffmpeg's plain C decoder, its start-up taken off (CPU time)",
                         {"ffmpeg -threads 1 -cpuflags 0 (to null), less start", r->plain}, us, qb::Goal::at_least(1.0));
    qb::print_comparison("the same with ffmpeg's start-up left in (for scale)",
                         {"ffmpeg -threads 1 -cpuflags 0 (to null)", r->plain_with_start}, us, std::nullopt);
    qb::print_comparison("decoding beside ffmpeg's SIMD decoder, its start-up taken off (for scale)",
                         {"ffmpeg -threads 1 (to null), less start", r->simd}, us, std::nullopt);

    // The routines, each on the same prepared input as its plain reference.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> coef(-300.0f, 300.0f);
    std::vector<float> blocks(64 * 64);
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = (i % 64 < 20) ? coef(rng) : 0.0f;
    std::vector<float> work(blocks.size());
    const qb::Run idct_ours = qb::batched([&] {
        work = blocks;
        for (std::size_t b = 0; b < 64; ++b) pr::idct8x8(work.data() + b * 64);
    });
    const qb::Run idct_plain = qb::batched([&] {
        work = blocks;
        for (std::size_t b = 0; b < 64; ++b) plain_idct(work.data() + b * 64);
    });
    const pr::Conversion cv = pr::Conversion::for_depth(10);
    std::vector<std::uint16_t> plane(64 * 8 * 8);
    const qb::Run put_ours = qb::batched([&] {
        for (std::uint32_t b = 0; b < 64; ++b)
            pr::put_block(blocks.data() + b * 64, plane.data(), 512, b * 8, 0, 8, 1, 0, cv);
    });
    const qb::Run put_plain = qb::batched([&] {
        for (std::uint32_t b = 0; b < 64; ++b) plain_put(blocks.data() + b * 64, plane.data() + b * 8, 512, cv);
    });
    std::vector<std::uint16_t> alpha_in(2048), alpha_out(2048);
    for (auto& a : alpha_in) a = std::uint16_t(rng() & 0xFF);
    const qb::Run alpha_ours = qb::batched([&] { pr::convert_alpha(alpha_in.data(), alpha_out.data(), 2048, 1, 10); });
    const qb::Run alpha_plain = qb::batched([&] { plain_alpha(alpha_in.data(), alpha_out.data(), 2048); });
    const auto rr = qb::interleave({{"idct8x8", idct_ours}, {"plain idct", idct_plain}, {"put_block", put_ours},
                                    {"plain put", put_plain}, {"alpha", alpha_ours}, {"plain alpha", alpha_plain}});
    if (!rr) return 1;
    qb::print_comparison("idct8x8 beside the plain transform (64 blocks)", {"plain", (*rr)[1]}, {"idct8x8", (*rr)[0]},
                         std::nullopt);
    qb::print_comparison("put_block beside a plain loop (64 blocks)", {"plain", (*rr)[3]}, {"put_block", (*rr)[2]},
                         std::nullopt);
    qb::print_comparison("alpha conversion beside a plain loop (2048 values)", {"plain", (*rr)[5]},
                         {"convert_alpha", (*rr)[4]}, std::nullopt);
    return 0;
}
