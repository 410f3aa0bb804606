// Cost of one step of an automation write-back pass: "automation.set_point"
// through the merged execute under one key, 500 steps per pass, on a volume
// lane of 1,000,000 points, while a reader (the audio side) holds every
// snapshot the engine hands out, so each step has to copy the lane it writes.
// Beside it: one plain std::vector copy of the lane's points.
//
// Goal: a step within 2x of the copy.
// Times are the measuring thread's CPU time.
#include <cstdio>
#include <malloc.h>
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

constexpr int kSteps = 500;
constexpr std::int64_t kPoints = 1'000'000;

model::Session session_with_lane() {
    model::Session s = model::Session::make_default();
    s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    auto& lane = s.tracks.mut(s.tracks.size() - 1).mut().lane_mut(model::AutoParam::Volume{});
    auto& points = lane.points.mut();
    points.reserve(kPoints);
    // Even positions; the pass writes between them, so every step inserts.
    for (std::int64_t i = 0; i < kPoints; ++i)
        points.push_back(model::AutomationPoint{i * 2, static_cast<float>(-(i % 60))});
    return s;
}

}  // namespace

int main() {
    // Both sides allocate and free 16 MB blocks. Left to itself the allocator
    // hands the pass's blocks back to the system and takes fresh pages each
    // step (page faults, not engine work), while the plain copy reuses its
    // block; one fixed policy for both compares the work itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    qb::print_load();
    std::printf("times: CPU time of the measuring thread per step of a %d-step merged \"automation.set_point\" pass "
                "on a %lld-point lane\n",
                kSteps, static_cast<long long>(kPoints));
    Engine engine(session_with_lane());
    const auto track = engine.session().tracks.front()->id;
    std::vector<Json> steps;
    for (int i = 0; i < kSteps; ++i) {
        Json p = Json::object();
        p["track"] = track.value;
        p["at"] = (static_cast<std::int64_t>(i) * 3989 % kPoints) * 2 + 1;
        p["value"] = -0.01 * i;
        steps.push_back(std::move(p));
    }
    int pass = 0;
    qb::Run write_pass = [&] {
        Snapshot reader;
        engine.clear_merge_key();
        const std::string key = "automation_pass";
        const double t0 = qb::thread_cpu_now();
        for (const auto& p : steps) {
            if (!engine.execute_merged("automation.set_point", p, key)) return -1.0;
            reader = engine.snapshot();
        }
        const double per_step = (qb::thread_cpu_now() - t0) / kSteps;
        // Back to the lane as it was, outside the timing, so passes stay alike.
        engine.undo();
        ++pass;
        return per_step;
    };
    const model::AutomationPoints original = *engine.session().tracks.front()->automation.front().points;
    qb::Run copy = qb::batched([&] {
        model::AutomationPoints copied = original;
        if (copied.size() != original.size()) std::abort();
    });
    const auto r = qb::interleave({{"pass step", write_pass}, {"lane copy", copy}});
    if (!r) return 1;
    qb::print_comparison("write-back step on a 1,000,000-point lane beside one copy of it",
                         {"pass step", (*r)[0]}, {"std::vector copy", (*r)[1]}, qb::Goal::at_most(2));
    std::printf("passes run: %d; undo steps left: %zu\n", pass, engine.undo_entries().size());
    return 0;
}
