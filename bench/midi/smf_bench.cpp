// Reading a 5,000,000-event Standard MIDI File and writing 1,000,000 notes, each
// beside other readers and writers of the same file in the same run:
//  - libsmf, a C library that reads the whole file into event records in memory,
//    in this process: the like-for-like reference for reading;
//  - midicsv / csvmidi, separate programs that also turn events into CSV text
//    (or parse it back), output to /dev/null: a reference users know, but one
//    doing more work than we do.
// Runs are interleaved and each side's median is compared.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// smf.h pulls in glib inside its extern "C" block; glib first keeps its C++ parts out of it.
#include <glib.h>
#include <smf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "midi/smf.h"

extern char** environ;

namespace {

namespace qb = quorvane::bench;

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
    std::size_t million_events = 0;
    std::filesystem::path big_path, million_mid, million_csv;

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
        write(big_path, big_file);
        million = make_notes(1'000'000, 0);
        million_events = 2 * million.tracks[0].sequence.notes.size();
        auto m = smf::write_smf(million);
        if (!m) std::abort();
        million_mid = dir / "million.mid";
        million_csv = dir / "million.csv";
        write(million_mid, *m);
    }

    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

// Wall time of one run of a program, its standard output to `out`; negative
// when it could not run or failed.
double run_seconds(const std::vector<std::string>& argv, const char* out = "/dev/null") {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const double t0 = qb::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double t1 = qb::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return t1 - t0;
}

// Events libsmf read, over all tracks.
std::size_t smf_events(const smf_t* s) {
    std::size_t n = 0;
    for (int t = 1; t <= s->number_of_tracks; ++t) n += static_cast<std::size_t>(smf_get_track_by_number(s, t)->number_of_events);
    return n;
}

// Frees what libsmf read. smf_delete takes its events out of their track one by
// one from the front, which is quadratic: hours for 5,000,000 events. The event
// records are plain allocations (smf.h lays them out), so they are freed here
// and the emptied tracks left to smf_delete.
void smf_free(smf_t* s) {
    for (int t = 1; t <= s->number_of_tracks; ++t) {
        smf_track_t* track = smf_get_track_by_number(s, t);
        for (guint i = 0; i < track->events_array->len; ++i) {
            auto* e = static_cast<smf_event_t*>(g_ptr_array_index(track->events_array, i));
            std::free(e->midi_buffer);
            std::free(e);
        }
        g_ptr_array_set_size(track->events_array, 0);
        track->number_of_events = 0;
    }
    smf_delete(s);
}

}  // namespace

int main() {
    qb::print_load();
    Fixture f;

    // Reading: the whole file into events in memory. Ours also pairs note-ons
    // with their note-offs; libsmf keeps raw events (and works out each one's
    // time in seconds). Freeing the result is left out on both sides.
    const qb::Run ours_read = [&] {
        const double t0 = qb::now();
        auto r = smf::read_smf(f.big_file);
        const double dt = qb::now() - t0;
        return r ? dt : -1.0;
    };
    const qb::Run libsmf_read = [&] {
        const double t0 = qb::now();
        smf_t* s = smf_load_from_memory(f.big_file.data(), static_cast<int>(f.big_file.size()));
        const double dt = qb::now() - t0;
        if (s == nullptr) return -1.0;
        const bool whole = smf_events(s) == f.big_events;
        smf_free(s);
        return whole ? dt : -1.0;
    };
    const qb::Run midicsv_read = [&] { return run_seconds({"midicsv", f.big_path.string(), "/dev/null"}); };

    // One untimed run of each so first-touch costs of the process (fresh heap,
    // huge-page compaction, the page cache) are not charged to the first round.
    if (ours_read() < 0 || libsmf_read() < 0 || midicsv_read() < 0) {
        std::fprintf(stderr, "a reader failed on the 5,000,000-event file (is midicsv installed?)\n");
        return 1;
    }
    auto read = qb::interleave({{"ours", ours_read}, {"libsmf", libsmf_read}, {"midicsv", midicsv_read}});
    if (!read) return 1;
    const std::string what = "read 5,000,000 events (" + std::to_string(f.big_file.size() / 1000000) + " MB file)";
    const qb::Side ours{"ours (read_smf, in memory)", (*read)[0]};
    qb::print_comparison(what + " beside libsmf", {"libsmf (smf_load_from_memory)", (*read)[1]}, ours,
                         qb::Goal::at_least(2));
    qb::print_comparison(what + " beside midicsv", {"midicsv (start-up, file read incl.; CSV to /dev/null)", (*read)[2]}, ours,
                         qb::Goal::at_least(20));

    // Writing 1,000,000 notes (2,000,000 events). Ours builds the file in memory
    // from notes; csvmidi parses the CSV text of the same notes first. (libsmf is
    // not a like-for-like writer: its save reads the file back and checks it.)
    if (run_seconds({"midicsv", f.million_mid.string()}, f.million_csv.string().c_str()) < 0) {
        std::fprintf(stderr, "could not prepare the 1,000,000-note CSV\n");
        return 1;
    }
    const qb::Run ours_write = [&] {
        const double t0 = qb::now();
        auto r = smf::write_smf(f.million);
        const double dt = qb::now() - t0;
        return r ? dt : -1.0;
    };
    const qb::Run csvmidi_write = [&] { return run_seconds({"csvmidi", f.million_csv.string(), "/dev/null"}); };
    if (ours_write() < 0 || csvmidi_write() < 0) {
        std::fprintf(stderr, "a writer failed on the 1,000,000-note file\n");
        return 1;
    }
    auto write = qb::interleave({{"ours", ours_write}, {"csvmidi", csvmidi_write}});
    if (!write) return 1;
    qb::print_comparison("write 1,000,000 notes beside csvmidi", {"csvmidi (start-up, CSV file read incl.)", (*write)[1]},
                         {"ours (write_smf, in memory)", (*write)[0]}, qb::Goal::at_least(1));
    return 0;
}
