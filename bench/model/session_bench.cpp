// Session snapshots, session files and waveform overviews, each beside a
// reference doing the same work in the same run:
//  (a) copying a session and changing one clip (structural sharing) beside a
//      forced deep copy of the same session, at three session sizes up to 500
//      tracks, 50,000 clips, 1,000,000 MIDI notes and 100,000 automation points
//      (goal: at least 100x faster, and flat as the session grows);
//  (b) writing and reading the session file beside nlohmann's dump()/parse() of
//      the same text (goal: write >= 100 MB/s, read >= 50 MB/s);
//  (c) Peaks::build over one hour of stereo 48 kHz beside a plain min/max loop
//      (goal: within 1.5x).
// Runs of the two sides of each comparison are interleaved; medians are compared.
// Times are the measuring thread's CPU time, so waiting for a core on a busy
// machine is not counted.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio-io/peaks.h"
#include "bench/support/compare.h"
#include "model/session.h"

namespace {

using namespace quorvane;
using model::Session;
namespace qb = quorvane::bench;

// ---- The generated session ----------------------------------------------------

struct Shape {
    int tracks;
    int midi_tracks;
    int clips_per_track;
    int notes_per_midi_clip;
    int points_per_lane;
};

// Full size: 500 tracks (100 of them MIDI) of 100 clips each = 50,000 clips;
// 10,000 MIDI clips of 100 notes = 1,000,000 notes; two lanes of 100 points per
// track = 100,000 points.
constexpr Shape kFull{500, 100, 100, 100, 100};

Shape scaled(int divisor) {
    return Shape{kFull.tracks / divisor, kFull.midi_tracks / divisor, kFull.clips_per_track,
                 kFull.notes_per_midi_clip, kFull.points_per_lane};
}

Session generate(const Shape& shape) {
    Session s = Session::make("Benchmark", 48000);
    for (int i = 0; i < 200; ++i) {
        model::Source src;
        src.id = model::SourceId{s.alloc_id()};
        src.name = "take " + std::to_string(i);
        src.path = "Audio Files/take " + std::to_string(i) + ".wav";
        src.channels = 2;
        src.frames = 48000 * 60;
        src.sample_rate = 48000;
        s.sources.mut().push_back(std::move(src));
    }
    std::uint32_t lcg = 12345;
    const auto next = [&] { return lcg = lcg * 1664525u + 1013904223u; };
    for (int t = 0; t < shape.tracks; ++t) {
        const bool midi = t < shape.midi_tracks;
        s.add_track(midi ? model::TrackKind::Midi : model::TrackKind::Audio, model::ChannelFormat::Stereo);
        model::Track& track = s.tracks.mut(s.tracks.size() - 1).mut();
        auto& clips = track.playlists[0].mut().clips;
        clips.reserve(static_cast<std::size_t>(shape.clips_per_track));
        for (int c = 0; c < shape.clips_per_track; ++c) {
            model::Clip clip;
            if (midi) {
                midi::Sequence seq;
                seq.notes.reserve(static_cast<std::size_t>(shape.notes_per_midi_clip));
                for (int n = 0; n < shape.notes_per_midi_clip; ++n) {
                    seq.notes.push_back(midi::Note{static_cast<std::uint8_t>(36 + next() % 60),
                                                   static_cast<std::uint8_t>(1 + next() % 127), 64, 0,
                                                   static_cast<std::int64_t>(n) * 240, 120});
                }
                clip = model::Clip::midi("pattern " + std::to_string(c), 96000, std::move(seq));
            } else {
                clip.name = "take " + std::to_string(c);
                clip.length = 96000;
                clip.content = model::ClipContent::Audio{(*s.sources)[next() % 200].id, next() % 48000};
                clip.gain_db = -static_cast<float>(next() % 1200) / 100.0f;
                clip.gain_env = {{0, 0.0f}, {48000, -3.0f}};
                clip.fade_in = model::Fade{480, model::FadeShape::EqualPower};
                clip.fade_out = model::Fade{4800, model::FadeShape::SCurve};
            }
            clip.id = model::ClipId{s.alloc_id()};
            clip.start = static_cast<std::int64_t>(c) * 96000;
            clips.push_back(std::move(clip));
        }
        for (const model::AutoParam& param : {model::AutoParam(model::AutoParam::Volume{}),
                                              model::AutoParam(model::AutoParam::Pan{0})}) {
            auto& points = track.lane_mut(param).points.mut();
            for (int p = 0; p < shape.points_per_lane; ++p) {
                points.push_back(model::AutomationPoint{static_cast<std::int64_t>(p) * 4800,
                                                        static_cast<float>(next() % 200) / 200.0f - 0.5f});
            }
        }
        model::Insert eq = model::Insert::make("eq");
        eq.params.mut() = {{"gain", 1.5f}, {"freq", 2000.0f}, {"q", 0.7f}};
        track.mixer.inserts[0] = eq;
    }
    s.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo);
    return s;
}

// A copy that shares nothing with the original: what copying costs without
// structural sharing.
Session deep_copy(const Session& s) {
    Session d = s;
    for (auto& handle : d.tracks.mut_range()) {
        model::Track t = *handle;
        for (auto& p : t.playlists) {
            model::Playlist pl = *p;
            for (auto& c : pl.clips) {
                if (auto* m = c.content.midi()) m->sequence = model::Cow<midi::Sequence>(midi::Sequence(*m->sequence));
            }
            p = model::Cow<model::Playlist>(std::move(pl));
        }
        for (auto& lane : t.automation) lane.points = model::Cow<model::AutomationPoints>(model::AutomationPoints(*lane.points));
        for (auto& slot : t.mixer.inserts) {
            if (!slot) continue;
            slot->params = model::Cow<model::ParamMap>(model::ParamMap(*slot->params));
            if (slot->state) slot->state = model::Cow<std::string>(std::string(**slot->state));
        }
        handle = model::Cow<model::Track>(std::move(t));
    }
    d.sources = model::Cow<std::vector<model::Source>>(std::vector<model::Source>(*s.sources));
    model::MidiOriginals originals;
    for (const auto& [id, seq] : *s.midi_originals) originals.emplace(id, model::Cow<midi::Sequence>(midi::Sequence(*seq)));
    d.midi_originals = model::Cow<model::MidiOriginals>(std::move(originals));
    d.edit.flags = model::Cow<model::SettingFlags>(model::SettingFlags(*s.edit.flags));
    d.edit.values = model::Cow<model::SettingValues>(model::SettingValues(*s.edit.values));
    return d;
}

const Session& session_of(int divisor) {
    static std::map<int, Session> cache;
    auto it = cache.find(divisor);
    if (it == cache.end()) it = cache.emplace(divisor, generate(scaled(divisor))).first;
    return it->second;
}

// Changes one clip in the middle of the session, the way a command does.
void change_one_clip(Session& s, float gain) {
    auto& track = s.tracks.mut(s.tracks.size() / 2).mut();
    track.playlists[0].mut().clips[50].gain_db = gain;
}

// ---- The session file ---------------------------------------------------------------

const std::string& full_text() {
    static const std::string text = *session_of(1).to_json();
    return text;
}

// ---- Waveform overviews -------------------------------------------------------------------

constexpr std::size_t kHourFrames = 48000u * 3600u;

const std::vector<std::vector<float>>& hour_of_stereo() {
    static const std::vector<std::vector<float>> channels = [] {
        std::vector<std::vector<float>> c(2, std::vector<float>(kHourFrames));
        std::uint32_t lcg = 99;
        for (auto& ch : c) {
            for (auto& x : ch) {
                lcg = lcg * 1664525u + 1013904223u;
                x = static_cast<float>(static_cast<std::int32_t>(lcg)) * (1.0f / 2147483648.0f);
            }
        }
        return c;
    }();
    return channels;
}

volatile float g_sink = 0;

double run_peaks() {
    const auto& channels = hour_of_stereo();
    const double t0 = qb::thread_cpu_now();
    for (const auto& ch : channels) {
        auto peaks = audio_io::Peaks::build(ch);
        g_sink = g_sink + static_cast<float>(sizeof peaks);
    }
    return qb::thread_cpu_now() - t0;
}

// The reference: the smallest and largest sample of every 32, nothing more.
double run_plain_min_max() {
    const auto& channels = hour_of_stereo();
    const double t0 = qb::thread_cpu_now();
    for (const auto& ch : channels) {
        std::vector<audio_io::MinMax> level((ch.size() + 31) / 32);
        for (std::size_t c = 0; c < level.size(); ++c) {
            const std::size_t first = c * 32;
            const std::size_t last = std::min(first + 32, ch.size());
            float lo = ch[first];
            float hi = ch[first];
            for (std::size_t i = first + 1; i < last; ++i) {
                lo = std::min(lo, ch[i]);
                hi = std::max(hi, ch[i]);
            }
            level[c] = {lo, hi};
        }
        g_sink = g_sink + level[level.size() / 2].max;
    }
    return qb::thread_cpu_now() - t0;
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread (all work here runs in it)\n");

    // (a) Copy and change one clip, shared and deep, at three sizes.
    for (const int d : {10, 4, 1}) {
        const Session& base = session_of(d);
        float g = 0.0f;
        const qb::Run shared = qb::batched([&] {
            Session copy = base;
            change_one_clip(copy, g -= 0.01f);
            g_sink = copy.tracks[copy.tracks.size() / 2]->playlists[0]->clips[50].gain_db;
        });
        const qb::Run deep = qb::batched([&] {
            Session copy = deep_copy(base);
            change_one_clip(copy, g -= 0.01f);
            g_sink = copy.tracks[copy.tracks.size() / 2]->playlists[0]->clips[50].gain_db;
        });
        const auto r = qb::interleave({{"shared", shared}, {"deep", deep}});
        if (!r) return 1;
        const Shape sh = scaled(d);
        qb::print_comparison("copy a session and change one clip, " + std::to_string(sh.tracks) + " tracks / " +
                                 std::to_string(sh.tracks * sh.clips_per_track) + " clips",
                             {"deep copy", (*r)[1]}, {"ours (structural sharing)", (*r)[0]}, qb::Goal::at_least(100));
    }

    // (b) The session file, beside nlohmann's dump()/parse() of the same text.
    const Session& full = session_of(1);
    const std::string& text = full_text();
    const double mb = static_cast<double>(text.size()) / 1e6;
    const nlohmann::json value = nlohmann::json::parse(text);
    const auto timed = [](auto&& f) {
        return [f] {
            const double t0 = qb::thread_cpu_now();
            const bool ok = f();
            const double dt = qb::thread_cpu_now() - t0;
            return ok ? dt : -1.0;
        };
    };
    const auto io = qb::interleave({
        {"write", timed([&] { return full.to_json().has_value(); })},
        {"dump", timed([&] { return !value.dump(2).empty(); })},
        {"read", timed([&] { return Session::from_json(text).has_value(); })},
        {"parse", timed([&] { return !nlohmann::json::parse(text).is_null(); })},
    });
    if (!io) return 1;
    const qb::Unit mbs{"MB/s", 1};
    std::printf("session file: %.0f MB of text\n", mb);
    qb::print_comparison("write the session file beside nlohmann dump(2) of the same value",
                         {"nlohmann dump", (*io)[1]}, {"ours (Session::to_json)", (*io)[0]}, std::nullopt);
    qb::print_figure("  ours, write speed", {"ours (Session::to_json)", qb::rate_of((*io)[0], mb), mbs},
                     qb::Goal::at_least(100));
    qb::print_comparison("read the session file beside nlohmann parse of the same text",
                         {"nlohmann parse (value only)", (*io)[3]}, {"ours (Session::from_json)", (*io)[2]},
                         std::nullopt);
    qb::print_figure("  ours, read speed", {"ours (Session::from_json)", qb::rate_of((*io)[2], mb), mbs},
                     qb::Goal::at_least(50));

    // (c) Waveform overviews.
    hour_of_stereo();
    const auto pk = qb::interleave({{"peaks", run_peaks}, {"plain", run_plain_min_max}});
    if (!pk) return 1;
    qb::print_comparison("waveform overview of 1 h of stereo at 48 kHz", {"ours (Peaks::build)", (*pk)[0]},
                         {"plain min/max of every 32", (*pk)[1]}, qb::Goal::at_most(1.5));
    return 0;
}
