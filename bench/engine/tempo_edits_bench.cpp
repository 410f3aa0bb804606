// Edits that place or move clips on tracks in ticks under large tempo maps:
// each command builds what it needs of the map once, never once per clip.
//
// Cases (times: CPU time of the measuring thread per command, a fresh engine
// each run, built outside the figure):
// - "edit.shift" of 1,000 and of 100 MIDI clips in a session of 1,000,000
//   meter changes;
// - "edit.shift" of 1,000 MIDI clips and "event.insert_time" before them with
//   200,000 tempo changes (each clip spans its notes again where it lands and
//   may stop at the next);
// - "edit.repeat" {"count": 999} with 200,000 tempo changes, on one track and
//   on two (a MIDI part and an audio loop);
// - "edit.paste_repeat_to_fill" over 999 copies' length and "clip.loop"
//   {"count": 100000} with 200,000 tempo changes;
// - "edit.duplicate" and its undo, "edit.repeat" {"count": 50} and its undo,
//   with 200,000 tempo changes.
//
// Goals: the shift of 1,000 clips at 1,000,000 meters within 1.5x of the same
// command before clips were placed in ticks (8.5 ms measured then); Repeat x999
// with 200,000 tempo changes under 0.5 s.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/compare.h"
#include "engine/engine.h"
#include "model/session.h"

namespace {

using quorvane::engine::Engine;
namespace qb = quorvane::bench;
namespace model = quorvane::model;
using Json = nlohmann::json;

constexpr std::int64_t kBar = 96000;  // two seconds at 48 kHz

// A session whose map holds `tempos` tempo changes (one every 96 ticks) and
// `meters` meter changes (one a bar, cycling 3/4, 4/4, 7/8, 5/4 and 6/8), read
// as a session file is.
model::Session with_map(int tempos, int meters) {
    model::Session s = model::Session::make_default();
    auto text = s.to_json();
    if (!text) return s;
    Json j = Json::parse(*text);
    Json& map = j["tempo"];
    if (tempos > 0) {
        map["tempos"] = Json::array();
        for (int k = 0; k < tempos; ++k)
            map["tempos"].push_back({{"tick", static_cast<std::int64_t>(k) * 96},
                                     {"bpm", 60.0 + static_cast<double>((k * 37) % 1201) / 10.0}});
    }
    if (meters > 0) {
        map["meters"] = Json::array();
        constexpr std::pair<int, int> kCycle[] = {{3, 4}, {4, 4}, {7, 8}, {5, 4}, {6, 8}};
        std::int64_t tick = 0;
        for (int i = 0; i < meters; ++i) {
            const auto [num, den] = kCycle[i % 5];
            map["meters"].push_back({{"tick", tick}, {"numerator", num}, {"denominator", den}});
            tick += num * (3840 / den);
        }
    }
    auto read = model::Session::from_json(j.dump());
    if (!read) {
        std::fprintf(stderr, "session: %s\n", read.error().message().c_str());
        std::exit(1);
    }
    return std::move(*read);
}

// A track in ticks holding `clips` MIDI clips of one bar with a note a beat,
// one every two bars from 0.
model::TrackId add_keys(model::Session& s, int clips) {
    const auto id = s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo);
    for (auto& h : s.tracks.mut_range()) {
        if (h->id != id) continue;
        model::Track& t = h.mut();
        t.ticks_timebase = true;
        for (int i = 0; i < clips; ++i) {
            quorvane::midi::Sequence seq;
            for (int b = 0; b < 4; ++b) {
                quorvane::midi::Note n;
                n.pitch = 60;
                n.start = b * 960;
                n.length = 480;
                seq.notes.push_back(n);
            }
            model::Clip c = model::Clip::midi("m", kBar, std::move(seq));
            c.id = model::ClipId{s.alloc_id()};
            c.start = static_cast<std::int64_t>(i) * 2 * kBar;
            t.active_mut()->clips.push_back(std::move(c));
        }
    }
    return id;
}

// An audio track in ticks with one clip over the first bar.
model::TrackId add_loop(model::Session& s) {
    const auto source = model::SourceId{s.alloc_id()};
    model::Source src;
    src.id = source;
    src.name = "loop";
    src.path = "Audio Files/loop.wav";
    src.channels = 1;
    src.frames = kBar;
    src.sample_rate = 48000;
    s.sources.mut().push_back(src);
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    for (auto& h : s.tracks.mut_range()) {
        if (h->id != id) continue;
        model::Track& t = h.mut();
        t.ticks_timebase = true;
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.name = "loop";
        c.start = 0;
        c.length = kBar;
        c.content = model::AudioContent{source, 0};
        t.active_mut()->clips.push_back(std::move(c));
    }
    return id;
}

std::vector<std::uint64_t> clip_ids(const model::Session& s, model::TrackId track) {
    std::vector<std::uint64_t> out;
    for (const auto& c : s.track(track)->active()->clips) out.push_back(c.id.value);
    return out;
}

// Runs `steps` on a fresh engine over `base` (each run), timing them together.
qb::Run timed(const model::Session& base, std::vector<std::pair<std::string, Json>> before,
              std::vector<std::pair<std::string, Json>> steps, bool undo_after = false) {
    return [&base, before = std::move(before), steps = std::move(steps), undo_after] {
        Engine engine(base);
        for (const auto& [id, params] : before)
            if (!engine.execute(id, params)) return -1.0;
        const double t0 = qb::thread_cpu_now();
        for (const auto& [id, params] : steps)
            if (auto r = engine.execute(id, params); !r) {
                std::fprintf(stderr, "%s: %s\n", id.c_str(), r.error().message().c_str());
                return -1.0;
            }
        if (undo_after)
            for (std::size_t i = 0; i < steps.size(); ++i)
                if (!engine.undo()) return -1.0;
        return qb::thread_cpu_now() - t0;
    };
}

void report(const char* what, const qb::Run& run, double goal_seconds = 0.0) {
    std::vector<double> figures;
    for (std::size_t i = 0; i < qb::runs(); ++i) {
        const double t = run();
        if (t < 0) {
            std::printf("%-70s failed\n", what);
            return;
        }
        figures.push_back(t);
    }
    const auto s = qb::spread_of(figures);
    std::printf("%-70s median %9.2f ms  (min %.2f, max %.2f, %zu runs)", what, s.median * 1e3, s.min * 1e3,
                s.max * 1e3, s.runs);
    if (goal_seconds > 0.0)
        std::printf("  goal < %.0f ms: %s", goal_seconds * 1e3, s.median < goal_seconds ? "met" : "NOT met");
    std::printf("\n");
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread per command (and its undo where named)\n");

    {
        model::Session base = with_map(0, 1'000'000);
        const auto keys = add_keys(base, 1000);
        const auto ids = clip_ids(base, keys);
        Json all = {{"clips", ids}, {"by", 4800}};
        Json hundred = {{"clips", std::vector<std::uint64_t>(ids.begin(), ids.begin() + 100)}, {"by", 4800}};
        report("edit.shift, 1,000 clips, 1,000,000 meters", timed(base, {}, {{"edit.shift", all}}), 0.0128);
        report("edit.shift, 100 clips, 1,000,000 meters", timed(base, {}, {{"edit.shift", hundred}}));
    }
    {
        model::Session base = with_map(200'000, 0);
        const auto keys = add_keys(base, 1000);
        const Json all = {{"clips", clip_ids(base, keys)}, {"by", 4800}};
        report("edit.shift, 1,000 clips, 200,000 tempo changes", timed(base, {}, {{"edit.shift", all}}));
        report("event.insert_time before 1,000 clips, 200,000 tempo changes",
               timed(base, {}, {{"event.insert_time", Json{{"start", 0}, {"length", 4800}}}}));
    }
    {
        model::Session one = with_map(200'000, 0);
        const auto keys = add_keys(one, 1);
        model::Session two = one;
        const auto loop = add_loop(two);
        const Json range_one = {{"tracks", {keys.value}}, {"start", 0}, {"end", kBar}};
        const Json range_two = {{"tracks", {keys.value, loop.value}}, {"start", 0}, {"end", kBar}};
        Json repeat_one = range_one;
        repeat_one["count"] = 999;
        Json repeat_two = range_two;
        repeat_two["count"] = 999;
        Json repeat_50 = range_one;
        repeat_50["count"] = 50;
        report("edit.repeat x999, 200,000 tempo changes, one track", timed(one, {}, {{"edit.repeat", repeat_one}}), 0.5);
        report("edit.repeat x999, 200,000 tempo changes, two tracks", timed(two, {}, {{"edit.repeat", repeat_two}}),
               0.5);
        const Json fill = {{"tracks", {keys.value}}, {"start", kBar}, {"end", 1000 * kBar}};
        report("edit.paste_repeat_to_fill, 999 bars, 200,000 tempo changes",
               timed(one, {{"edit.copy", range_one}}, {{"edit.paste_repeat_to_fill", fill}}));
        const auto clip = clip_ids(one, keys).front();
        report("clip.loop x100000, 200,000 tempo changes",
               timed(one, {}, {{"clip.loop", Json{{"clips", {clip}}, {"count", 100000}}}}));
        report("edit.duplicate + undo, 200,000 tempo changes",
               timed(one, {}, {{"edit.duplicate", range_one}}, true));
        report("edit.repeat x50 + undo, 200,000 tempo changes", timed(one, {}, {{"edit.repeat", repeat_50}}, true));
    }
    return 0;
}
