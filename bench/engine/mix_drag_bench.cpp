// Cost of one step of a fader drag: "mix.volume" through the merged execute,
// 60 steps per drag, while a reader (the audio side) holds every snapshot the
// engine hands out, so each step has to copy what it changes. Sessions of 1
// and 500 tracks with 20 clips each; runs of both sizes are interleaved.
//
// Goal: a step at 500 tracks within 1.5x of a step at 1 track.
// Times are the measuring thread's CPU time.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/support/compare.h"
#include "engine/engine.h"
#include "model/session.h"

namespace {

using quorvane::engine::Engine;
using quorvane::engine::Snapshot;
namespace qb = quorvane::bench;
namespace model = quorvane::model;
using Json = nlohmann::json;

constexpr int kSteps = 60;
constexpr int kDrags = 20;

model::Session session_of(int tracks) {
    model::Session s = model::Session::make_default();
    for (int t = 0; t < tracks; ++t) {
        s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        auto& playlist = *s.tracks.mut(s.tracks.size() - 1).mut().active_mut();
        for (int c = 0; c < 20; ++c) {
            model::Clip clip;
            clip.id = model::ClipId{s.alloc_id()};
            clip.start = static_cast<std::int64_t>(c) * 48000;
            clip.length = 24000;
            playlist.clips.push_back(clip);
        }
    }
    return s;
}

// Per step of a drag on the middle track, averaged over several drags.
qb::Run drag_run(Engine& engine, model::TrackId track) {
    std::vector<Json> steps;
    for (int i = 0; i < kSteps; ++i) {
        Json p = Json::object();
        p["track"] = track.value;
        p["db"] = -0.1 * i;
        steps.push_back(std::move(p));
    }
    return [&engine, steps = std::move(steps)] {
        Snapshot reader;
        double total = 0;
        for (int d = 0; d < kDrags; ++d) {
            engine.clear_merge_key();
            const std::string key = fmt::format("volume:{}", d);
            const double t0 = qb::thread_cpu_now();
            for (const auto& p : steps) {
                if (!engine.execute_merged("mix.volume", p, key)) return -1.0;
                reader = engine.snapshot();
            }
            total += qb::thread_cpu_now() - t0;
        }
        return total / (kDrags * kSteps);
    };
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread per step of a %d-step merged \"mix.volume\" drag\n", kSteps);
    const int sizes[] = {1, 500};
    std::vector<std::unique_ptr<Engine>> engines;
    std::vector<std::pair<std::string, qb::Run>> sides;
    for (int t : sizes) {
        model::Session s = session_of(t);
        const auto middle = s.tracks[s.tracks.size() / 2]->id;
        engines.push_back(std::make_unique<Engine>(std::move(s)));
        sides.emplace_back(fmt::format("drag step {}", t), drag_run(*engines.back(), middle));
    }
    const auto r = qb::interleave(sides);
    if (!r) return 1;
    qb::print_comparison("fader drag step at 500 tracks beside 1 track", {"step, 500 tracks", (*r)[1]},
                         {"step, 1 track", (*r)[0]}, qb::Goal::at_most(1.5));
    return 0;
}
