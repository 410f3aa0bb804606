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
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio-io/peaks.h"
#include "model/session.h"

namespace {

using namespace quorvane;
using model::Session;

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
        model::Track& track = s.tracks.back().mut();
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
    for (auto& handle : d.tracks) {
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
    auto& track = s.tracks[s.tracks.size() / 2].mut();
    track.playlists[0].mut().clips[50].gain_db = gain;
}

void BM_CopyAndChangeClip(benchmark::State& state) {
    const Session& base = session_of(static_cast<int>(state.range(0)));
    float g = 0.0f;
    for (auto _ : state) {
        Session copy = base;
        change_one_clip(copy, g -= 0.01f);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyAndChangeClip)->Arg(10)->Arg(4)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DeepCopyAndChangeClip(benchmark::State& state) {
    const Session& base = session_of(static_cast<int>(state.range(0)));
    float g = 0.0f;
    for (auto _ : state) {
        Session copy = deep_copy(base);
        change_one_clip(copy, g -= 0.01f);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyAndChangeClip)->Arg(10)->Arg(4)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- The session file ---------------------------------------------------------------

const std::string& full_text() {
    static const std::string text = *session_of(1).to_json();
    return text;
}

void BM_WriteSession(benchmark::State& state) {
    const Session& s = session_of(1);
    for (auto _ : state) {
        auto text = s.to_json();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full_text().size()));
}
BENCHMARK(BM_WriteSession)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NlohmannDump(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(full_text());
    for (auto _ : state) {
        std::string text = value.dump(2);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full_text().size()));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadSession(benchmark::State& state) {
    const std::string& text = full_text();
    for (auto _ : state) {
        auto s = Session::from_json(text);
        if (!s) state.SkipWithError(s.error().message().c_str());
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSession)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = full_text();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->Iterations(3);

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

void BM_PeaksBuild(benchmark::State& state) {
    const auto& channels = hour_of_stereo();
    for (auto _ : state) {
        for (const auto& ch : channels) {
            auto peaks = audio_io::Peaks::build(ch);
            benchmark::DoNotOptimize(peaks);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kHourFrames));
}
BENCHMARK(BM_PeaksBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the smallest and largest sample of every 32, nothing more.
void BM_PlainMinMax(benchmark::State& state) {
    const auto& channels = hour_of_stereo();
    for (auto _ : state) {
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
            benchmark::DoNotOptimize(level);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kHourFrames));
}
BENCHMARK(BM_PlainMinMax)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Ratios ------------------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate || r.error_occurred) continue;
            seconds_[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e9 * unit_scale(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        std::printf("\n");
        for (const int d : {10, 4, 1}) {
            const std::string arg = "/" + std::to_string(d);
            const double cow = get("BM_CopyAndChangeClip" + arg);
            const double deep = get("BM_DeepCopyAndChangeClip" + arg);
            if (cow > 0 && deep > 0) {
                const Shape s = scaled(d);
                std::printf("copy + change one clip, %d tracks / %d clips: %.1f us shared, %.1f us deep: %.0fx faster "
                            "(goal >= 100x)\n",
                            s.tracks, s.tracks * s.clips_per_track, cow * 1e6, deep * 1e6, deep / cow);
            }
        }
        const double mb = static_cast<double>(full_text().size()) / 1e6;
        const auto speed = [&](const char* ours, const char* theirs, const char* what, double goal) {
            const double a = get(ours);
            const double b = get(theirs);
            if (a <= 0 || b <= 0) return;
            std::printf("%s %.0f MB of text: %.0f MB/s (goal >= %.0f), nlohmann %.0f MB/s, ratio %.2fx\n", what, mb,
                        mb / a, goal, mb / b, b / a);
        };
        speed("BM_WriteSession/iterations:3", "BM_NlohmannDump/iterations:3", "write", 100.0);
        speed("BM_ReadSession/iterations:3", "BM_NlohmannParse/iterations:3", "read", 50.0);
        const double peaks = get("BM_PeaksBuild/iterations:5");
        const double plain = get("BM_PlainMinMax/iterations:5");
        if (peaks > 0 && plain > 0) {
            std::printf("Peaks::build, 1 h stereo 48 kHz: %.0f ms, plain min/max loop %.0f ms: %.2fx the plain time "
                        "(goal <= 1.5x)\n",
                        peaks * 1e3, plain * 1e3, peaks / plain);
        }
    }

private:
    static double unit_scale(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kNanosecond: return 1.0;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kSecond: return 1e9;
        }
        return 1.0;
    }
    double get(const std::string& name) const {
        const auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
