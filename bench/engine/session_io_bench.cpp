// Saving and opening a large session with its audio: the model benchmark's
// session (500 tracks, 50,000 clips, 1,000,000 MIDI notes, 100,000 automation
// points, 200 sources) with two seconds of stereo audio loaded for every
// source. Saving writes the session file and 200 float WAV files, each flushed
// to the disk; opening reads, decodes and builds the waveform overviews. Both
// are reported in MB/s of file bytes (session text plus audio files), medians
// of interleaved runs. There is no outside reference doing the same work, so
// these are figures without a goal.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/compare.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "model/session.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
namespace qb = quorvane::bench;

// The counts multiply out to the session's size: 500 tracks of 100 clips are 50,000 clips, the
// first 100 tracks hold 100 x 100 x 100 = 1,000,000 notes, and two lanes of 100 points on each of
// the 500 tracks give 100,000 points.
constexpr int kTracks = 500;
constexpr int kMidiTracks = 100;
constexpr int kClipsPerTrack = 100;
constexpr int kNotesPerClip = 100;
constexpr int kPointsPerLane = 100;
constexpr int kSources = 200;
constexpr std::size_t kAudioFrames = 96000;  // two seconds at 48 kHz

// The seed is fixed, so each run of the program builds the same session. Sources come first
// because the audio clips pick theirs by index.
model::Session generate() {
    model::Session s = model::Session::make("Benchmark", 48000);
    std::uint32_t lcg = 12345;
    // Unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus. Each call
    // advances the shared state, so adding or reordering a draw changes everything generated after
    // it.
    const auto next = [&] { return lcg = lcg * 1664525u + 1013904223u; };
    for (int i = 0; i < kSources; ++i) {
        audio_io::AudioBuffer b;
        b.sample_rate = 48000;
        for (int c = 0; c < 2; ++c) {
            std::vector<float> ch(kAudioFrames);
            // Each channel gets its own pitch, from 100 Hz for the first source's left channel to
            // 100 + 199 * 7 + 1 = 1494 Hz for the last one's right.
            const double f = 100.0 + i * 7.0 + c;
            for (std::size_t n = 0; n < kAudioFrames; ++n)
                ch[n] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * f * static_cast<double>(n) / 48000.0));
            b.channels.push_back(std::move(ch));
        }
        engine::io::add_source(s, "take " + std::to_string(i), std::move(b), std::nullopt, audio_io::FileFormat::Wav);
    }
    for (int t = 0; t < kTracks; ++t) {
        const bool midi = t < kMidiTracks;
        s.add_track(midi ? model::TrackKind::Midi : model::TrackKind::Audio, model::ChannelFormat::Stereo);
        model::Track& track = s.tracks.mut(s.tracks.size() - 1).mut();
        auto& clips = track.playlists[0].mut().clips;
        for (int c = 0; c < kClipsPerTrack; ++c) {
            model::Clip clip;
            if (midi) {
                midi::Sequence seq;
                // Pitches run from 36 to 95 and the second value from 1 to 127, never 0. Notes
                // start every 240 ticks and last 120, so they never overlap.
                for (int n = 0; n < kNotesPerClip; ++n)
                    seq.notes.push_back(midi::Note{static_cast<std::uint8_t>(36 + next() % 60),
                                                   static_cast<std::uint8_t>(1 + next() % 127), 64, 0,
                                                   static_cast<std::int64_t>(n) * 240, 120});
                clip = model::Clip::midi("pattern " + std::to_string(c), 96000, std::move(seq));
            } else {
                clip.name = "take " + std::to_string(c);
                clip.length = 96000;
                clip.content = model::ClipContent::Audio{(*s.sources)[next() % kSources].id, next() % 48000};
                // Gains fall between 0 and -11.99 dB in steps of 0.01.
                clip.gain_db = -static_cast<float>(next() % 1200) / 100.0f;
                clip.fade_in = model::Fade{480, model::FadeShape::EqualPower};
                clip.fade_out = model::Fade{4800, model::FadeShape::SCurve};
            }
            // Set after the branches, since the MIDI one assigns a whole new clip and would
            // overwrite an earlier id. Both kinds are 96000 long, so clips lie end to end in
            // ascending order.
            clip.id = model::ClipId{s.alloc_id()};
            clip.start = static_cast<std::int64_t>(c) * 96000;
            clips.push_back(std::move(clip));
        }
        for (const model::AutoParam& param :
             {model::AutoParam(model::AutoParam::Volume{}), model::AutoParam(model::AutoParam::Pan{0})}) {
            // Points ascend by 4800, with values from -0.5 to 0.495.
            auto& points = track.lane_mut(param).points.mut();
            for (int p = 0; p < kPointsPerLane; ++p)
                points.push_back(model::AutomationPoint{static_cast<std::int64_t>(p) * 4800,
                                                        static_cast<float>(next() % 200) / 200.0f - 0.5f});
        }
    }
    // Added after the loop, so it gets no clips or automation.
    s.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo);
    return s;
}

// Built on the first call, which main makes before any timing, then shared by reference.
const model::Session& session() {
    static const model::Session s = generate();
    return s;
}

// One folder per process: mkdtemp rewrites the trailing X's in place, so the string must be
// writable and afterwards holds the real path.
fs::path scratch() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "quorvane-session-io-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return root;
}

std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

}  // namespace

int main() {
    qb::print_load();
    const model::Session& s = session();
    const fs::path open_folder = scratch() / "open";
    // Written once outside the timing: it is both the input of every open run and the byte count
    // behind both throughputs.
    if (!engine::io::write_session(s, open_folder / "Benchmark", false)) {
        std::fprintf(stderr, "could not save the session\n");
        return 1;
    }
    const double mb = static_cast<double>(folder_bytes(open_folder)) / 1e6;
    int round = 0;
    const qb::Run save = [&] {
        // A new folder each round, so no save writes over an earlier one's files.
        const fs::path folder = scratch() / ("save" + std::to_string(round++));
        const double t0 = qb::now();
        auto r = engine::io::write_session(s, folder / "Benchmark", false);
        // Taken before the cleanup, so deleting the files is not counted.
        const double dt = qb::now() - t0;
        std::error_code ec;
        fs::remove_all(folder, ec);
        return r ? dt : -1.0;
    };
    engine::Engine engine(model::Session::make_default());
    const qb::Run open = [&] {
        const double t0 = qb::now();
        auto missing = engine::io::open_session(engine, open_folder / "Benchmark.swexel");
        const double dt = qb::now() - t0;
        // An open that reports missing files counts as failed, because it would have skipped part
        // of the work.
        return missing && missing->empty() ? dt : -1.0;
    };
    // The order here fixes the indices below: 0 is save, 1 is open.
    const auto r = qb::interleave({{"save", save}, {"open", open}});
    std::error_code ec;
    // Runs before the result is checked, so a failed run also clears its files; a removal error is
    // ignored.
    fs::remove_all(scratch(), ec);
    if (!r) return 1;
    const qb::Unit mbs{"MB/s", 1};
    std::printf("session folder: %.1f MB (session text and %d audio files)\n", mb, kSources);
    qb::print_spread({"save (text and audio, each file flushed)", (*r)[0]});
    qb::print_spread({"save throughput", qb::rate_of((*r)[0], mb), mbs});
    qb::print_spread({"open (read, decode, waveform overviews)", (*r)[1]});
    qb::print_spread({"open throughput", qb::rate_of((*r)[1], mb), mbs});
    return 0;
}
