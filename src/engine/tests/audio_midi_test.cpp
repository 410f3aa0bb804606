// Audio as MIDI: a sox melody rendered from a track lands on the clipboard as
// notes; ranges, track kinds and failures leave the clipboard and session alone.
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clip_rows_fixture.h"
#include "command_harness.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

// Has sox write a mono sine at half amplitude as raw 32-bit floats at 48 kHz and reads the file
// back, so 0.6 s gives 28800 samples. The checks are EXPECTs because a function that returns a
// value cannot leave through an ASSERT; a missing or failing sox marks the test failed and the run
// goes on.
std::vector<float> sox_tone(double hz, double seconds) {
    EXPECT_TRUE(quorvane::test::have_tool("sox"));
    quorvane::test::TempDir dir("audio-midi");
    const auto out = (dir / "t.f32").string();
    const auto r = quorvane::test::run_tool({"sox", "-n", "-r", "48000", "-c", "1", "-t", "f32", out, "synth",
                                             fmt::format("{}", seconds), "sine", fmt::format("{}", hz), "vol", "0.5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = quorvane::test::read_bytes(out);
    // Division drops the bytes of an incomplete last sample, and the copy below takes only whole
    // floats.
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// Every channel of the render as given, whatever the track.
class Channels : public FakeMix {
public:
    // Handed out unchanged by each render until a test assigns new channels.
    RenderedAudio audio;
    // Ignores track and range for the audio, but still notes the range, so `clip_renders` shows
    // what was asked for.
    RenderedAudio render_clips(const model::Session&, model::TrackId, std::int64_t start, std::int64_t end) override {
        clip_renders.emplace_back(start, end);
        return audio;
    }
};

// An audio track "a" whose clip spans 0..3 s and plays a melody of 57, 64 and
// 69 with gaps, and an instrument track.
struct AudioMidi : ::testing::Test {
    Rows r;
    model::TrackId a;
    model::TrackId b;
    model::TrackId inst;
    // Shared with the engine, so a test can read the recorded render ranges after a command has
    // run.
    std::shared_ptr<FakeMix> mix = std::make_shared<FakeMix>();
    std::unique_ptr<Engine> engine;

    void SetUp() override {
        a = r.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "a");
        b = r.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "b");
        inst = r.session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "keys");
        r.clip(a, 0, 144000);
        r.clip(b, 0, 144000);
        std::vector<float> line;
        // The pitches are equal-tempered: 220 Hz is note 57, 329.63 Hz is 64 and 440 Hz is 69.
        // Each tone takes 28800 samples and the resize adds 19200 of silence, so a note starts
        // every 48000 samples and the line ends at 144000, exactly the clip's length.
        for (double hz : {220.0, 329.6275569128699, 440.0}) {
            const auto t = sox_tone(hz, 0.6);
            line.insert(line.end(), t.begin(), t.end());
            line.resize(line.size() + 19200, 0.0f);
        }
        // Only "a" gets audio. Track "b" has a clip but no timeline, which the silence check
        // relies on.
        mix->timeline[a.value] = line;
        engine = std::make_unique<Engine>(r.session);
        engine->services.mix = mix;
    }
};

TEST_F(AudioMidi, MelodyBecomesNotesOnTheClipboard) {
    auto answer = run_ok(*engine, "edit.copy_audio_as_midi", fmt::format(R"({{"tracks": ["a", "b"], "start": 0, "end": 144000}})"));
    EXPECT_EQ(answer, J(R"({"notes": 3, "length": 144000})"));
    ASSERT_EQ(engine->clipboard.clips.size(), 1u);
    ASSERT_EQ(engine->clipboard.clips[0].size(), 1u);
    const auto& c = engine->clipboard.clips[0][0];
    EXPECT_EQ(c.name, "Audio as MIDI");
    // Id 0 and the empty undo list checked below show that the copy takes nothing from the session
    // and leaves no step in it.
    EXPECT_EQ(c.id.value, 0u);
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.length, 144000);
    const auto& notes = c.content.midi()->sequence->notes;
    ASSERT_EQ(notes.size(), 3u);
    const int pitches[] = {57, 64, 69};
    // 120 bpm at 48 kHz: 25 samples a tick; each tone 0.6 s (1152 ticks) with 0.4 s gaps.
    for (std::size_t i = 0; i < 3; ++i) {
        // One second is 1920 ticks, so the starts lie near 0, 1920 and 3840. A start may be 88.32
        // ticks off; a length may be off by twice that, since both its ends can move.
        EXPECT_EQ(notes[i].pitch, pitches[i]);
        EXPECT_NEAR(static_cast<double>(notes[i].start), 1920.0 * static_cast<double>(i), 2208.0 / 25.0);
        EXPECT_NEAR(static_cast<double>(notes[i].length), 1152.0, 2 * 2208.0 / 25.0);
        EXPECT_EQ(notes[i].release_velocity, 64);
        EXPECT_EQ(notes[i].channel, 0);
        EXPECT_NEAR(notes[i].velocity, 101, 1);
    }
    // One row with no lanes in it, matching the single row of clips.
    EXPECT_EQ(engine->clipboard.automation, (std::vector<std::vector<model::AutomationLane>>{{}}));
    EXPECT_EQ(engine->clipboard.length, 144000);
    EXPECT_EQ(engine->undo_entries().size(), 0u);
    EXPECT_EQ(mix->clip_renders.back(), (std::pair<std::int64_t, std::int64_t>{0, 144000}));
}

TEST_F(AudioMidi, RangesAreHeldToTheTrackAndNotesToTheClip) {
    // From 0.5 s in: the first note starts before the range and is cut to tick 0.
    auto answer = run_ok(*engine, "edit.copy_audio_as_midi", R"({"track": "a", "start": 24000, "end": 72000})");
    EXPECT_EQ(answer["length"], 48000);
    // The range keeps 4800 samples of the first tone. The second starts 24000 samples in and would
    // run to 76800, past the range's end at 72000, so tones are cut at both edges.
    for (const auto& n : engine->clipboard.clips[0][0].content.midi()->sequence->notes) {
        EXPECT_GE(n.start, 0);
        EXPECT_GE(n.length, 1);
    }
    // Past the last clip plus one second: an empty range, a clip of length 1.
    answer = run_ok(*engine, "edit.copy_audio_as_midi", R"({"track": "a", "start": 500000, "end": 600000})");
    // Both clips end at 144000, so the limit is 192000 and the request lies wholly beyond it. The
    // answer and the clipboard say length 0, while the clip itself keeps a length of 1.
    EXPECT_EQ(answer, J(R"({"notes": 0, "length": 0})"));
    EXPECT_EQ(engine->clipboard.clips[0][0].length, 1);
    EXPECT_EQ(engine->clipboard.length, 0);
    // Silence gives a clip without notes.
    answer = run_ok(*engine, "edit.copy_audio_as_midi", R"({"track": "b", "start": 0, "end": 48000})");
    EXPECT_EQ(answer, J(R"({"notes": 0, "length": 48000})"));
    EXPECT_TRUE(engine->clipboard.clips[0][0].content.midi()->sequence->notes.empty());
}

// A tone and its negation add up to zero, so no note may come out; the same tone on both channels
// must give one. This fails if only one channel is analysed.
TEST_F(AudioMidi, OppositeChannelsCancel) {
    auto stereo = std::make_shared<Channels>();
    const auto t = sox_tone(440.0, 1.0);
    std::vector<float> minus(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) minus[i] = -t[i];
    stereo->audio = {t, minus};
    // Replaces the fixture's mix. The test keeps its own pointer, so assigning `audio` again
    // changes what the next render returns.
    engine->services.mix = stereo;
    EXPECT_EQ(run_ok(*engine, "edit.copy_audio_as_midi", R"({"track": "a", "start": 0, "end": 48000})")["notes"], 0);
    stereo->audio = {t, t};
    EXPECT_EQ(run_ok(*engine, "edit.copy_audio_as_midi", R"({"track": "a", "start": 0, "end": 48000})")["notes"], 1);
}

TEST_F(AudioMidi, RefusalsKeepTheClipboard) {
    // Fills the clipboard first, so that a refusal which cleared it would show.
    run_ok(*engine, "edit.copy_audio_as_midi", R"({"track": "a", "start": 0, "end": 144000})");
    const std::string prefix = "bad parameters for `edit.copy_audio_as_midi`: ";
    // An empty range, an instrument track listed along with an audio track, and an unknown name.
    // The second case shows that one unsuitable track refuses the whole request.
    const Refusal cases[] = {
        {"edit.copy_audio_as_midi", R"({"track": "a", "start": 500, "end": 500})", prefix + "select some audio first"},
        {"edit.copy_audio_as_midi", R"({"tracks": ["keys", "a"], "start": 0, "end": 500})",
         prefix + "select audio on an audio track"},
        {"edit.copy_audio_as_midi", R"({"track": "nobody", "start": 0, "end": 500})", prefix + "no track named `nobody`"},
    };
    for (const auto& c : cases) expect_refusal_changes_nothing(*engine, c);
}

}  // namespace
}  // namespace quorvane::engine::test
