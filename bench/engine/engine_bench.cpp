// Cost of one mutating command ("clip.rating" on one clip), of its undo and of
// its redo on sessions of 1, 100 and 500 tracks with 100 clips each, for the
// sharing engine and for a reference engine that deep-copies snapshots; and
// the memory that 200 undo steps of single-clip edits keep beyond the session.
//
// Goals: the 500-track cost within 2x of the 1-track cost; sharing at least 100x
// cheaper than deep copies at 500 tracks; 200 steps under 10 MB. Runs at every
// size are interleaved.
// Times are the measuring thread's CPU time, so waiting for a core on a busy
// machine is not counted.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <malloc.h>
#include <new>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/support/compare.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "model/session.h"

// Live heap bytes, counted by every allocation of the program.
namespace {
std::atomic<std::int64_t> g_live{0};
}

void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
// Our operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using quorvane::engine::Engine;
namespace qb = quorvane::bench;
namespace model = quorvane::model;
using Json = nlohmann::json;

constexpr int kClipsPerTrack = 100;

struct Fixture {
    model::Session session;
    std::vector<model::ClipId> clips;
};

const Fixture& fixture(int tracks) {
    static std::map<int, Fixture> cache;
    auto it = cache.find(tracks);
    if (it != cache.end()) return it->second;
    Fixture f{model::Session::make_default(), {}};
    for (int t = 0; t < tracks; ++t) {
        const auto id = f.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        auto& playlist = *f.session.tracks.mut(f.session.tracks.size() - 1).mut().active_mut();
        (void)id;
        for (int c = 0; c < kClipsPerTrack; ++c) {
            model::Clip clip;
            clip.id = model::ClipId{f.session.alloc_id()};
            clip.name = "take " + std::to_string(c);
            clip.start = static_cast<std::int64_t>(c) * 48000;
            clip.length = 24000;
            clip.gain_env = {{0, -3.0f}, {1000, 0.0f}};
            playlist.clips.push_back(clip);
            f.clips.push_back(clip.id);
        }
    }
    return cache.emplace(tracks, std::move(f)).first->second;
}

Json rating(model::ClipId clip, int value) {
    Json p = Json::object();
    p["clips"] = Json::array({clip.value});
    p["rating"] = value;
    return p;
}

// One command on a long-lived engine, per call.
qb::Run command_run(Engine& engine, model::ClipId clip) {
    int value = 0;
    return qb::batched([&engine, clip, value]() mutable {
        auto r = engine.execute("clip.rating", rating(clip, (value++ % 5) + 1));
        if (!r) std::abort();
    });
}

// Undo (or redo) alone, timed call by call; the command that makes the step is
// not timed.
qb::Run undo_redo_run(Engine& engine, model::ClipId clip, bool redo) {
    return [&engine, clip, redo] {
        constexpr int kSteps = 2000;
        double total = 0;
        for (int i = 0; i < kSteps; ++i) {
            if (!engine.execute("clip.rating", rating(clip, i % 5 + 1))) return -1.0;
            if (redo) (void)engine.undo();
            const double t0 = qb::thread_cpu_now();
            const bool ok = redo ? engine.redo() : engine.undo();
            total += qb::thread_cpu_now() - t0;
            if (!ok) return -1.0;
            if (!redo) (void)engine.redo();
        }
        return total / kSteps;
    };
}

// Bytes the undo history keeps after 200 single-clip edits spread over the session.
double undo_megabytes(int tracks, Engine::CopyMode mode) {
    const auto& f = fixture(tracks);
    Engine engine(f.session, mode);
    const std::int64_t before = g_live.load();
    for (int i = 0; i < 200; ++i) {
        const auto clip = f.clips[(static_cast<std::size_t>(i) * 7919) % f.clips.size()];
        (void)engine.execute("clip.rating", rating(clip, i % 5 + 1));
    }
    const std::int64_t after = g_live.load();
    return static_cast<double>(after - before) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread (all work here runs in it)\n");
    const int sizes[] = {1, 100, 500};
    std::map<int, Engine> shared, deep, undo_engines, redo_engines;
    std::vector<std::pair<std::string, qb::Run>> sides;
    for (int t : sizes) {
        const auto& f = fixture(t);
        shared.try_emplace(t, f.session, Engine::CopyMode::Share);
        deep.try_emplace(t, f.session, Engine::CopyMode::Deep);
        undo_engines.try_emplace(t, f.session, Engine::CopyMode::Share);
        redo_engines.try_emplace(t, f.session, Engine::CopyMode::Share);
        sides.emplace_back(fmt::format("command {}", t), command_run(shared.at(t), f.clips[0]));
        sides.emplace_back(fmt::format("deep command {}", t), command_run(deep.at(t), f.clips[0]));
        sides.emplace_back(fmt::format("undo {}", t), undo_redo_run(undo_engines.at(t), f.clips[0], false));
        sides.emplace_back(fmt::format("redo {}", t), undo_redo_run(redo_engines.at(t), f.clips[0], true));
    }
    const auto r = qb::interleave(sides);
    if (!r) return 1;
    // Index of a side: 4 per size, in the order above.
    const auto at = [&](int size_index, int what) { return (*r)[static_cast<std::size_t>(size_index * 4 + what)]; };
    std::printf("one clip.rating command on sessions of 100 clips per track\n");
    for (int i = 0; i < 3; ++i) {
        const std::string size = fmt::format("{} track{}", sizes[i], sizes[i] == 1 ? "" : "s");
        qb::print_spread({"command, " + size, at(i, 0)});
        qb::print_spread({"undo, " + size, at(i, 2)});
        qb::print_spread({"redo, " + size, at(i, 3)});
        qb::print_spread({"deep-copying engine's command, " + size, at(i, 1)});
    }
    const char* names[] = {"command", "deep", "undo", "redo"};
    for (int what : {0, 2, 3}) {
        qb::print_comparison(fmt::format("{} at 500 tracks beside 1 track", names[what]),
                             {fmt::format("{}, 500 tracks", names[what]), at(2, what)},
                             {fmt::format("{}, 1 track", names[what]), at(0, what)}, qb::Goal::at_most(2));
    }
    qb::print_comparison("command at 500 tracks beside the deep-copying engine",
                         {"deep-copying engine", at(2, 1)}, {"ours (sharing)", at(2, 0)}, qb::Goal::at_least(100));

    // Memory is the same every run: one measurement.
    const double mb = undo_megabytes(500, Engine::CopyMode::Share);
    std::printf("200 undo steps of single-clip edits at 500 tracks keep %.2f MB beyond the session (the same every "
                "run); goal < 10 MB: %s\n",
                mb, mb < 10 ? "met" : "NOT met");
    std::printf("at 100 tracks: sharing %.2f MB, the deep-copying reference %.1f MB\n",
                undo_megabytes(100, Engine::CopyMode::Share), undo_megabytes(100, Engine::CopyMode::Deep));
    return 0;
}
