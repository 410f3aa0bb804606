// "edit.separate_on_grid" at 1/64 notes over ten minutes on 16 tracks (10,000
// lines, the command's limit), beside a loop of edit::separate_at per line.
//
// Goals: the command takes under 100 ms; per split it is at least 10x cheaper
// than the loop. The loop rebuilds the playlist per split, so its cost per
// split depends on the clips of one track, not on the number of tracks: it
// runs on two of the tracks to keep the benchmark short, and both sides are
// compared per split.
// Times are the measuring thread's CPU time.
#include <cstdio>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/compare.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "model/session.h"

namespace {

using quorvane::engine::Engine;
namespace qb = quorvane::bench;
namespace model = quorvane::model;
using Json = nlohmann::json;

constexpr int kTracks = 16;
constexpr int kLoopTracks = 2;
constexpr std::int64_t kEnd = 10LL * 60 * 48000;

model::Session session() {
    model::Session s = model::Session::make_default();
    s.edit.grid = quorvane::time::GridValue::Note{quorvane::time::NoteValue::SixtyFourth};
    for (int t = 0; t < kTracks; ++t) {
        s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        auto& playlist = *s.tracks.mut(s.tracks.size() - 1).mut().active_mut();
        // Ten one-minute takes.
        for (int c = 0; c < 10; ++c) {
            model::Clip clip;
            clip.id = model::ClipId{s.alloc_id()};
            clip.name = "take " + std::to_string(c);
            clip.start = static_cast<std::int64_t>(c) * 60 * 48000;
            clip.length = 60 * 48000;
            clip.content = model::AudioContent{model::SourceId{1}, 0};
            playlist.clips.push_back(clip);
        }
    }
    return s;
}

std::vector<std::int64_t> lines(const model::Session& s) {
    return s.edit.grid.lines(0, kEnd, s.sample_rate.hz, s.tempo, s.frame_rate, 10000);
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread\n");
    const model::Session base = session();
    const auto grid = lines(base);
    Json params = Json::object();
    params["tracks"] = Json::array();
    for (const auto& t : base.tracks) params["tracks"].push_back(t->id.value);
    params["start"] = 0;
    params["end"] = kEnd;

    std::int64_t splits = 0;
    {
        Engine probe(base);
        auto r = probe.execute("edit.separate_on_grid", params);
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().message().c_str());
            return 1;
        }
        splits = (*r)["separated"].get<std::int64_t>();
    }
    const auto loop_splits = static_cast<double>(splits) * kLoopTracks / kTracks;

    std::vector<std::pair<std::string, qb::Run>> sides;
    sides.emplace_back("command", [&] {
        Engine engine(base);
        const double t0 = qb::thread_cpu_now();
        auto r = engine.execute("edit.separate_on_grid", params);
        const double t = qb::thread_cpu_now() - t0;
        return r ? t : -1.0;
    });
    sides.emplace_back("loop", [&] {
        model::Session s = base;
        const double t0 = qb::thread_cpu_now();
        for (int k = 0; k < kLoopTracks; ++k)
            for (auto at : grid) quorvane::engine::edit::separate_at(s, base.tracks[k]->id, at);
        return qb::thread_cpu_now() - t0;
    });
    const auto r = qb::interleave(sides);
    if (!r) return 1;
    std::printf("%zu grid lines, %lld splits over %d tracks\n", grid.size(), static_cast<long long>(splits), kTracks);
    qb::print_figure("whole command", {"edit.separate_on_grid", (*r)[0]}, qb::Goal::at_most(0.1));
    const auto per = [](const qb::Spread& sp, double n) {
        return qb::Spread{sp.median / n, sp.min / n, sp.max / n, sp.runs};
    };
    qb::print_comparison("cost per split, loop beside the command", {"separate_at loop", per((*r)[1], loop_splits)},
                         {"edit.separate_on_grid", per((*r)[0], static_cast<double>(splits))}, qb::Goal::at_least(10));
    return 0;
}
