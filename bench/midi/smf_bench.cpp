// Reads a 5,000,000-event file and writes 1,000,000 notes, and runs midicsv
// (reading) and csvmidi (writing) on the same files in the same run, then prints
// events per second side by side. midicsv's output goes to /dev/null so it pays
// for parsing and formatting but not for the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midi/smf.h"

extern char** environ;

namespace {

using quorvane::midi::CtrlEvent;
using quorvane::midi::CtrlKind;
using quorvane::midi::Note;
using quorvane::midi::Smf;
using quorvane::midi::SmfTrack;
namespace smf = quorvane::midi::smf;

// Notes spread over 16 channels and 64 pitches, never overlapping on one key.
Smf make_notes(std::size_t count, std::size_t extra_ctrls) {
    Smf s;
    s.tempos = {{0, 120.0}};
    SmfTrack track;
    track.name = "bench";
    track.sequence.notes.reserve(count);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const auto key = static_cast<std::uint32_t>(i % 1024);
        const std::int64_t start = static_cast<std::int64_t>(i / 1024) * 480 + static_cast<std::int64_t>(x % 200);
        track.sequence.notes.push_back(Note{static_cast<std::uint8_t>(32 + key % 64),
                                            static_cast<std::uint8_t>(1 + x % 127), 64,
                                            static_cast<std::uint8_t>(key / 64), start,
                                            static_cast<std::int64_t>(1 + (x >> 8) % 270)});
    }
    for (std::size_t i = 0; i < extra_ctrls; ++i) {
        track.sequence.ctrls.push_back(CtrlEvent{static_cast<std::int64_t>(i), 0, CtrlKind::cc(7), 100});
    }
    track.sequence.sort();
    s.tracks.push_back(std::move(track));
    return s;
}

struct Fixture {
    std::filesystem::path dir;
    std::vector<std::uint8_t> big_file;  // 5,000,000 events
    std::size_t big_events = 0;
    Smf million;                         // 1,000,000 notes
    std::filesystem::path big_path, million_csv;

    Fixture() {
        char pattern[] = "/tmp/quorvane-midi-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        dir = pattern;
        // Tempo track: tempo + End of Track; note track: name + 2 per note + 2
        // controllers + End of Track: 5,000,000 events, the most a file may hold.
        const std::size_t notes = 2'499'997;
        const std::size_t ctrls = 2;
        big_events = 2 + 1 + 2 * notes + ctrls + 1;
        auto bytes = smf::write_smf(make_notes(notes, ctrls));
        if (!bytes) std::abort();
        big_file = std::move(*bytes);
        big_path = dir / "big.mid";
        std::ofstream(big_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(big_file.data()), static_cast<std::streamsize>(big_file.size()));
        million = make_notes(1'000'000, 0);
        // One untimed run of each so first-touch costs of the process (fresh
        // heap, huge-page compaction) are not charged to the first iteration.
        if (!smf::read_smf(big_file) || !smf::write_smf(million)) std::abort();
    }

    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Wall time of one run of a program; negative when it could not run.
double run_seconds(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

struct Rates {
    double read_ours = 0, read_midicsv = 0, write_ours = 0, write_csvmidi = 0;
} rates;

void BM_ReadSmf5M(benchmark::State& state) {
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = smf::read_smf(f.big_file);
        const auto t1 = std::chrono::steady_clock::now();
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->tracks.data());
        const double s = std::chrono::duration<double>(t1 - t0).count();
        total += s;
        state.SetIterationTime(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.big_events));
    rates.read_ours = static_cast<double>(f.big_events) * static_cast<double>(state.iterations()) / total;
}

void BM_MidicsvRead5M(benchmark::State& state) {
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        const double s = run_seconds({"midicsv", f.big_path.string(), "/dev/null"});
        if (s < 0) {
            state.SkipWithError("midicsv could not run");
            return;
        }
        total += s;
        state.SetIterationTime(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.big_events));
    rates.read_midicsv = static_cast<double>(f.big_events) * static_cast<double>(state.iterations()) / total;
}

void BM_WriteSmf1MNotes(benchmark::State& state) {
    Fixture& f = fixture();
    const std::size_t events = 2 * f.million.tracks[0].sequence.notes.size();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = smf::write_smf(f.million);
        const auto t1 = std::chrono::steady_clock::now();
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->data());
        const double s = std::chrono::duration<double>(t1 - t0).count();
        total += s;
        state.SetIterationTime(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
    rates.write_ours = static_cast<double>(events) * static_cast<double>(state.iterations()) / total;
}

void BM_CsvmidiWrite1MNotes(benchmark::State& state) {
    Fixture& f = fixture();
    const std::size_t events = 2 * f.million.tracks[0].sequence.notes.size();
    // csvmidi's input: the CSV of our own file of the same notes, made by midicsv.
    const auto mid = f.dir / "million.mid";
    const auto csv = f.dir / "million.csv";
    if (!std::filesystem::exists(csv)) {
        auto bytes = smf::write_smf(f.million);
        std::ofstream(mid, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        if (run_seconds({"midicsv", mid.string(), csv.string()}) < 0) {
            state.SkipWithError("midicsv could not run");
            return;
        }
    }
    double total = 0;
    for (auto _ : state) {
        const double s = run_seconds({"csvmidi", csv.string(), "/dev/null"});
        if (s < 0) {
            state.SkipWithError("csvmidi could not run");
            return;
        }
        total += s;
        state.SetIterationTime(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
    rates.write_csvmidi = static_cast<double>(events) * static_cast<double>(state.iterations()) / total;
}

BENCHMARK(BM_ReadSmf5M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MidicsvRead5M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteSmf1MNotes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CsvmidiWrite1MNotes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void print_ratio(const char* what, double ours, const char* tool, double theirs) {
    if (ours <= 0 || theirs <= 0) {
        std::printf("%-28s not measured\n", what);
        return;
    }
    std::printf("%-28s ours %8.1f M events/s   %-8s %7.2f M events/s   %6.1fx\n", what, ours / 1e6, tool,
                theirs / 1e6, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmean of the timed runs (goal: reading at least 20x midicsv)\n");
    print_ratio("read 5,000,000 events", rates.read_ours, "midicsv", rates.read_midicsv);
    print_ratio("write 1,000,000 notes", rates.write_ours, "csvmidi", rates.write_csvmidi);
    return 0;
}
