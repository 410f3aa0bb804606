// Cut and paste of one range across every track, undone again, on 1 track of
// 100 clips and on 100 tracks of 100 clips (10,000 clips), for the sharing
// engine and for a reference engine that deep-copies snapshots; the cost is
// printed per clip the edit touches.
//
// Goal: the cost follows the clips touched, not the session: the per-clip cost
// on 100 tracks stays within 2x of the per-clip cost on 1 track. Runs at both
// sizes and of both engines are interleaved.
// Times are the measuring thread's CPU time, so waiting for a core on a busy
// machine is not counted.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/support/compare.h"
#include "engine/engine.h"
#include "model/session.h"

namespace {

using quorvane::engine::Engine;
namespace qb = quorvane::bench;
namespace model = quorvane::model;
using Json = nlohmann::json;

constexpr int kClipsPerTrack = 100;
// Clips of 1000 samples every 2000: the range meets six clips on each track,
// cutting into two of them.
constexpr std::int64_t kStart = 50'500;
constexpr std::int64_t kEnd = 60'500;

const model::Session& session_of(int tracks) {
    static std::map<int, model::Session> cache;
    auto it = cache.find(tracks);
    if (it != cache.end()) return it->second;
    model::Session s = model::Session::make_default();
    for (int t = 0; t < tracks; ++t) {
        s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        auto& playlist = *s.tracks.mut(s.tracks.size() - 1).mut().active_mut();
        for (int c = 0; c < kClipsPerTrack; ++c) {
            model::Clip clip;
            clip.id = model::ClipId{s.alloc_id()};
            clip.name = "take " + std::to_string(c);
            clip.start = static_cast<std::int64_t>(c) * 2000;
            clip.length = 1000;
            clip.content = model::AudioContent{model::SourceId{1}, clip.start};
            clip.gain_env = {{0, -3.0f}, {500, 0.0f}};
            playlist.clips.push_back(clip);
        }
    }
    for (const auto& t : s.tracks) s.edit.selected_tracks.push_back(t->id);
    s.edit.selection = {kStart, kEnd};
    return cache.emplace(tracks, std::move(s)).first->second;
}

// Clips one cut-and-paste touches on this session (cut plus pasted).
std::int64_t clips_touched(Engine& engine) {
    Json at = Json::object();
    at["at"] = kStart;
    auto cut = engine.execute("edit.cut", Json::object());
    auto paste = engine.execute("edit.paste", at);
    if (!cut || !paste) return -1;
    const std::int64_t n = (*cut)["clips"].get<std::int64_t>() + (*paste)["pasted"].get<std::int64_t>();
    engine.undo();
    engine.undo();
    return n;
}

// One cut, paste and two undos, per clip touched.
qb::Run cut_paste_run(Engine& engine, std::int64_t touched) {
    Json at = Json::object();
    at["at"] = kStart;
    const qb::Run per_call = qb::batched([&engine, at] {
        auto cut = engine.execute("edit.cut", Json::object());
        auto paste = engine.execute("edit.paste", at);
        if (!cut || !paste) std::abort();
        engine.undo();
        engine.undo();
    });
    return [per_call, touched] { return per_call() / static_cast<double>(touched); };
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread (all work here runs in it)\n");
    std::map<std::pair<int, int>, Engine> engines;
    std::map<std::pair<int, int>, std::int64_t> touched;
    std::vector<std::pair<std::string, qb::Run>> sides;
    for (int deep : {0, 1}) {
        for (int tracks : {1, 100}) {
            auto& e = engines.try_emplace({tracks, deep}, session_of(tracks),
                                          deep == 0 ? Engine::CopyMode::Share : Engine::CopyMode::Deep)
                          .first->second;
            const std::int64_t n = clips_touched(e);
            if (n <= 0) {
                std::fprintf(stderr, "the edit failed\n");
                return 1;
            }
            touched[{tracks, deep}] = n;
            sides.emplace_back(fmt::format("{} tracks deep {}", tracks, deep), cut_paste_run(e, n));
        }
    }
    const auto r = qb::interleave(sides);
    if (!r) return 1;
    std::printf("cut and paste of one range across every track, undone again, per clip touched\n");
    std::printf("clips touched: %lld on 1 track, %lld on 100 tracks\n", static_cast<long long>(touched[{1, 0}]),
                static_cast<long long>(touched[{100, 0}]));
    qb::print_spread({"deep-copying engine, 1 track", (*r)[2]});
    qb::print_spread({"deep-copying engine, 100 tracks", (*r)[3]});
    qb::print_comparison("per-clip cost, 100 tracks beside 1 track", {"ours, 100 tracks (10,000 clips)", (*r)[1]},
                         {"ours, 1 track (100 clips)", (*r)[0]}, qb::Goal::at_most(2));
    return 0;
}
