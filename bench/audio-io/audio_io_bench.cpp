// Decoding a long 24-bit WAV beside `sox FILE -n`, and the FLAC encoder beside
// `flac -l 0 -b 4096 --no-mid-side` (fixed predictors, independent channels,
// 4096-frame blocks) on the same music-like material. Prints speed and size ratios.
//
// QUORVANE_BENCH_WAV_SECONDS (default 3600) and QUORVANE_BENCH_FLAC_SECONDS
// (default 300) set the material's lengths.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio-io/decode.h"
#include "audio-io/flac.h"
#include "audio-io/tests/signal.h"
#include "audio-io/wav.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane::audio_io;
namespace t = quorvane::audio_io::test;
namespace ts = quorvane::test;

double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const double d = std::atof(v);
    return d > 0 ? d : fallback;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void require(const ts::ToolRun& r, const char* what) {
    if (r.exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", what, r.err.c_str());
        std::exit(1);
    }
}

struct Fixture {
    ts::TempDir dir;
    std::string wav24;     // long stereo 24-bit WAV
    std::string wav16;     // music-like 16-bit stereo WAV for the encoders
    AudioBuffer music;     // the same material as floats
    double best_decode = 1e30, best_sox = 1e30, best_ours_flac = 1e30, best_flac = 1e30;
    std::size_t ours_size = 0, flac0_size = 0, flac5_size = 0;

    Fixture() {
        // The long WAV: ten seconds of material repeated, written through our header.
        const double wav_seconds = env_seconds("QUORVANE_BENCH_WAV_SECONDS", 3600);
        const AudioBuffer tile = t::music_like(2, 48000, 10.0);
        auto tile_bytes = wav::encode(tile, PcmFormat::Int24, false, std::nullopt, false, false, 0);
        const std::uint64_t frames = static_cast<std::uint64_t>(wav_seconds * 48000);
        auto head = wav::header(2, 48000, 24, false, std::nullopt, false, 0, frames, false);
        if (!tile_bytes || !head) std::exit(1);
        const std::size_t tile_head = head->size();
        const std::size_t tile_data = tile_bytes->size() - tile_head;
        wav24 = (dir / "long24.wav").string();
        {
            std::ofstream f(wav24, std::ios::binary);
            f.write(reinterpret_cast<const char*>(head->data()), static_cast<std::streamsize>(head->size()));
            std::uint64_t left = frames * 6;
            while (left > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, tile_data));
                f.write(reinterpret_cast<const char*>(tile_bytes->data() + tile_head), static_cast<std::streamsize>(n));
                left -= n;
            }
        }

        music = t::music_like(2, 44100, env_seconds("QUORVANE_BENCH_FLAC_SECONDS", 300));
        auto w16 = wav::encode(music, PcmFormat::Int16, false, std::nullopt, false, false, 0);
        if (!w16) std::exit(1);
        wav16 = (dir / "music16.wav").string();
        ts::write_file(wav16, *w16);
    }
};

Fixture* g_fix = nullptr;

// The file's bytes, mapped read-only: the whole file in memory without a copy.
struct MappedFile {
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) std::exit(1);
        size = static_cast<std::size_t>(st.st_size);
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (data == MAP_FAILED) std::exit(1);
    }
    ~MappedFile() { ::munmap(data, size); }
    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data), size}; }
    void* data = nullptr;
    std::size_t size = 0;
};

void BM_DecodeLongWav(benchmark::State& state) {
    for (auto _ : state) {
        const double t0 = now();
        const MappedFile file(g_fix->wav24);
        auto r = decode(file.bytes(), "wav");
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(r->second.channels.data());
        const double dt = now() - t0;
        state.SetIterationTime(dt);
        g_fix->best_decode = std::min(g_fix->best_decode, dt);
        state.counters["frames"] = static_cast<double>(r->first.frames);
    }
}

void BM_SoxReadsLongWavToNull(benchmark::State& state) {
    for (auto _ : state) {
        const double t0 = now();
        require(ts::run_tool({"sox", g_fix->wav24, "-n"}), "sox");
        const double dt = now() - t0;
        state.SetIterationTime(dt);
        g_fix->best_sox = std::min(g_fix->best_sox, dt);
    }
}

void BM_FlacEncodeOurs(benchmark::State& state) {
    for (auto _ : state) {
        const double t0 = now();
        auto f = flac::encode(g_fix->music, PcmFormat::Int16, false);
        if (!f) {
            state.SkipWithError(f.error().message().c_str());
            break;
        }
        ts::write_file(g_fix->dir / "ours.flac", *f);
        const double dt = now() - t0;
        state.SetIterationTime(dt);
        g_fix->best_ours_flac = std::min(g_fix->best_ours_flac, dt);
        g_fix->ours_size = f->size();
    }
}

void BM_FlacEncodeReference(benchmark::State& state) {
    const std::string out = (g_fix->dir / "ref.flac").string();
    for (auto _ : state) {
        const double t0 = now();
        require(ts::run_tool({"flac", "-s", "-f", "-l", "0", "-b", "4096", "--no-mid-side", "-o", out, g_fix->wav16}),
                "flac");
        const double dt = now() - t0;
        state.SetIterationTime(dt);
        g_fix->best_flac = std::min(g_fix->best_flac, dt);
    }
    g_fix->flac0_size = ts::read_bytes(out).size();
}

}  // namespace

BENCHMARK(BM_DecodeLongWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SoxReadsLongWavToNull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FlacEncodeOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FlacEncodeReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!ts::have_tool("sox") || !ts::have_tool("flac")) {
        std::fprintf(stderr, "sox and flac are needed for the comparisons\n");
        return 1;
    }
    Fixture fix;
    g_fix = &fix;
    benchmark::RunSpecifiedBenchmarks();

    const std::string f5 = (fix.dir / "ref5.flac").string();
    require(ts::run_tool({"flac", "-s", "-f", "-5", "-o", f5, fix.wav16}), "flac -5");
    fix.flac5_size = ts::read_bytes(f5).size();

    std::printf("\nWAV decode (24-bit stereo): ours %.3f s, sox to null %.3f s, speed ratio %.2fx (goal >= 2x)\n",
                fix.best_decode, fix.best_sox, fix.best_sox / fix.best_decode);
    std::printf("FLAC encode: ours %.3f s, flac -l 0 -b 4096 --no-mid-side %.3f s, speed ratio %.2fx (goal >= 1x)\n",
                fix.best_ours_flac, fix.best_flac, fix.best_flac / fix.best_ours_flac);
    if (fix.flac0_size > 0)
        std::printf("FLAC size: ours %zu bytes, reference %zu bytes, ratio %.4f (goal <= 1.02); flac -5 %zu bytes\n",
                    fix.ours_size, fix.flac0_size, static_cast<double>(fix.ours_size) / fix.flac0_size,
                    fix.flac5_size);
    benchmark::Shutdown();
    return 0;
}
