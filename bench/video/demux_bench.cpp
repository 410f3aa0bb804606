// Opens and indexes a one-hour fragmented MP4 and compares the time with
// `ffprobe -show_packets` on the same file. The movie is made once with
// ffmpeg (a 10 s clip looped to an hour without re-encoding) and kept in
// $QUORVANE_BENCH_DIR (default: the system temp folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "video/isobmff/source.h"
#include "video/movie.h"

namespace fs = std::filesystem;
namespace iso = quorvane::video::isobmff;

namespace {

fs::path g_movie;

// Runs a program with an argument vector, its output sent to /dev/null.
int run_quiet(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool make_movie(const fs::path& dir) {
    const fs::path clip = dir / "quorvane_demux_clip.mp4";
    g_movie = dir / "quorvane_demux_hour_frag.mp4";
    if (fs::exists(g_movie)) return true;
    if (run_quiet({"ffmpeg", "-y", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=128x72:rate=30:duration=10", "-f", "lavfi",
                   "-i", "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30",
                   "-pix_fmt", "yuv420p", "-c:a", "aac", clip.string()}) != 0)
        return false;
    const fs::path tmp = dir / "quorvane_demux_hour_frag.tmp.mp4";
    if (run_quiet({"ffmpeg", "-y", "-nostdin", "-stream_loop", "-1", "-i", clip.string(), "-t", "3600", "-c", "copy",
                   "-movflags", "frag_keyframe+empty_moov", tmp.string()}) != 0)
        return false;
    fs::rename(tmp, g_movie);
    return true;
}

void BM_OpenAndIndex(benchmark::State& state) {
    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto src = iso::FileSource::open(g_movie.string());
        if (!src) {
            state.SkipWithError("cannot open the movie");
            return;
        }
        auto movie = quorvane::video::Movie::open_source(*src);
        if (!movie) {
            state.SkipWithError(movie.error().message().c_str());
            return;
        }
        frames = movie->info().frame_count;
        benchmark::DoNotOptimize(movie->display_order().data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_FfprobeShowPackets(benchmark::State& state) {
    for (auto _ : state) {
        if (run_quiet({"ffprobe", "-v", "error", "-show_packets", g_movie.string()}) != 0) {
            state.SkipWithError("ffprobe failed");
            return;
        }
    }
}

BENCHMARK(BM_OpenAndIndex)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FfprobeShowPackets)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the mean real time of each benchmark to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("QUORVANE_BENCH_DIR");
    const fs::path dir = env ? fs::path(env) : fs::temp_directory_path();
    if (!make_movie(dir)) {
        std::fprintf(stderr, "could not make the benchmark movie with ffmpeg\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.seconds.find("BM_OpenAndIndex/min_time:2.000");
    const auto theirs = reporter.seconds.find("BM_FfprobeShowPackets/iterations:3");
    if (ours != reporter.seconds.end() && theirs != reporter.seconds.end() && ours->second > 0) {
        const double ratio = theirs->second / ours->second;
        std::printf("open+index vs ffprobe -show_packets: %.1fx faster (goal: at least 5x) %s\n", ratio,
                    ratio >= 5 ? "met" : "NOT met");
    }
    return 0;
}
