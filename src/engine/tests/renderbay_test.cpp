// Offline processing of clips: each operation against its oracle (sox for
// reverse, direct formulas, the offline processes and processors applied
// directly), the raw render it starts from, and the replacement clip.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clip_rows_fixture.h"
#include "command_harness.h"
#include "dsp/catalog.h"
#include "dsp/offline.h"
#include "dsp/offline_process.h"
#include "engine/cmd/renderbay.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

// One mono audio track whose fake render is a decaying 330 Hz tone, with a
// clip over 1000..49000 (gain -6 dB, a fade-in) and a MIDI clip elsewhere.
struct Renderbay : ::testing::Test {
    Rows r;
    model::TrackId t;
    model::ClipId clip;
    model::ClipId midi;
    // Shared with the engine's services, so a test can still set `seen` or read `clip_renders`
    // after the engine is built.
    std::shared_ptr<FakeMix> mix = std::make_shared<FakeMix>();
    // The track's line over 1000..49000, with neither clip gain nor fades applied; expected
    // results are computed from it.
    std::vector<float> raw;  // what the clip renders to
    std::unique_ptr<Engine> engine;

    // The session must be complete before the engine is built from it, and the mix is attached
    // last.
    void SetUp() override {
        t = r.track();
        // The clip's own source is silent, so any sound in a result must have come through the
        // mix.
        const auto src = r.source("take", {std::vector<float>(60000, 0.0f)});
        clip = r.clip(t, 1000, 48000, src);
        r.mut(clip).name = "take";
        // Gain, fade and envelope all start away from neutral, so a test can tell a value that was
        // kept from one that was reset.
        r.mut(clip).gain_db = -6.0f;
        r.mut(clip).fade_in = {2000, model::FadeShape::Linear};
        r.mut(clip).gain_env = {{0, -1.0f}, {48000, -3.0f}};
        midi = r.midi_clip(r.track(model::TrackKind::Midi), 0, 1000);
        auto line = tone(330.0, 60000, 0.6f);
        // The factor falls from 1 at the first sample to about 0.25 at the last, so the line
        // differs from its own reverse.
        for (std::size_t i = 0; i < line.size(); ++i) line[i] *= static_cast<float>(1.0 - i / 80000.0);
        mix->timeline[t.value] = line;
        raw.assign(line.begin() + 1000, line.begin() + 49000);
        engine = std::make_unique<Engine>(r.session);
        engine->services.mix = mix;
    }
    // A fresh session, as SetUp makes it.
    void reset() {
        // The new mix has to be in place before SetUp, which fills its timeline; it also drops any
        // `seen` callback. The ids are assigned again and the old engine is replaced.
        r = Rows();
        mix = std::make_shared<FakeMix>();
        SetUp();
    }
    // `extra` is pasted in right after the clip id, so it must begin with its own comma. The
    // doubled braces stand for single ones in the JSON.
    json::Value run(const std::string& process, const std::string& extra = "") {
        return run_ok(*engine, "renderbay.process",
                      fmt::format(R"({{"process": "{}", "clip": {}{}}})", process, clip.value, extra));
    }
    // The clip keeps its id when its audio is replaced, so this finds the newest result. It is a
    // reference into the engine's audio: fetch it again after a reset or another run.
    const std::vector<float>& result() { return clip_audio(*engine, clip)[0]; }
};

TEST_F(Renderbay, ShortNames) {
    // Each part between underscores gives up to four letters, and the whole is cut at eight: dc,
    // offs and remo become dcoffsre. An empty part adds nothing, as a__b shows.
    const std::pair<const char*, const char*> cases[] = {
        {"normalize", "norm"},     {"time_stretch", "timestre"}, {"eq_7band", "eq7ban"},
        {"dc_offset_removal", "dcoffsre"}, {"gain", "gain"},      {"a__b", "ab"},
    };
    for (auto [name, expected] : cases) EXPECT_EQ(cmd::renderbay::short_name(name), expected) << name;
}

TEST_F(Renderbay, RendersTheClipAloneWithoutGainAndFades) {
    // The checks in the callback would pass unnoticed if it were never called, so this flag proves
    // that it was.
    bool checked = false;
    mix->seen = [&](const model::Session& s) {
        const auto& clips = *active_clips(*find_track(s, t));
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].id, clip);
        // The clip's gain is left out of the render and is neutral on the new clip too, so the
        // result is the raw line with only the requested 6 dB.
        EXPECT_EQ(clips[0].gain_db, 0.0f);
        EXPECT_TRUE(clips[0].gain_env.empty());
        EXPECT_EQ(clips[0].fade_in.len, 0);
        checked = true;
    };
    auto answer = run("gain", R"(, "params": {"db": 6})");
    EXPECT_TRUE(checked);
    EXPECT_EQ(answer, J(R"({"processed": 1, "process": "gain"})"));
    EXPECT_EQ(mix->clip_renders.back(), (std::pair<std::int64_t, std::int64_t>{1000, 49000}));
    const auto& out = result();
    ASSERT_EQ(out.size(), raw.size());
    // 6 dB is a factor of about 1.995.
    const float factor = static_cast<float>(std::pow(10.0, 6.0 / 20.0));
    for (std::size_t i = 0; i < raw.size(); i += 97) ASSERT_FLOAT_EQ(out[i], raw[i] * factor) << i;
    const auto& c = clip_of(*engine, clip);
    // The new name is the clip's name, a dash and the short name of the process; the source gets
    // the same one.
    EXPECT_EQ(c.name, "take-gain");
    EXPECT_EQ(source_of(engine->session(), c.content.audio()->source)->name, "take-gain");
    EXPECT_EQ(c.start, 1000);
    EXPECT_EQ(c.gain_db, 0.0f);
    EXPECT_TRUE(c.gain_env.empty());
    EXPECT_EQ(c.fade_in.len, 2000) << "fades stay on the clip";
    EXPECT_EQ(c.content.audio()->offset, 0);
}

TEST_F(Renderbay, GainExtremesAndTheGainProcessor) {
    run("gain", R"(, "params": {"db": -200})");
    // The result is exact silence, whereas plain scaling by -200 dB would leave tiny non-zero
    // samples.
    EXPECT_TRUE(std::all_of(result().begin(), result().end(), [](float s) { return s == 0.0f; }));
    // Without "db" the built-in processor runs with its defaults: unity.
    reset();
    run("gain", R"(, "params": {"mix": true})");
    auto direct = dsp::offline::Channels{raw};
    auto gain = dsp::instantiate("gain");
    gain->prepare(48000.0f, 1024, 1);
    dsp::offline::apply_plugin(direct, *gain, 48000.0f);
    EXPECT_EQ(result(), direct[0]);
}

TEST_F(Renderbay, InvertReverseAndDuplicate) {
    run("invert");
    for (std::size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(result()[i], -raw[i]);
    // Invert and duplicate leave gain and envelope on the clip, unlike gain, normalize and
    // reverse, which set the gain to 0.
    EXPECT_EQ(clip_of(*engine, clip).gain_db, -6.0f) << "invert keeps the clip gain";
    EXPECT_EQ(clip_of(*engine, clip).gain_env.size(), 2u);

    reset();
    // The reset gives the clip its first name back, which the name expected here is built on.
    run("duplicate");
    EXPECT_EQ(result(), raw);
    EXPECT_EQ(clip_of(*engine, clip).name, "take-dupl");
    EXPECT_EQ(clip_of(*engine, clip).gain_db, -6.0f);

    // Reverse against sox.
    reset();
    run("reverse");
    ASSERT_TRUE(quorvane::test::have_tool("sox"));
    quorvane::test::TempDir dir("renderbay");
    // Bare samples without a header, so the sox command has to state the type, rate and channel
    // count itself.
    quorvane::test::write_file(dir / "in.f32",
                               std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size() * sizeof(float)));
    const auto run_sox = quorvane::test::run_tool({"sox", "-t", "f32", "-r", "48000", "-c", "1", (dir / "in.f32").string(),
                                                   "-t", "f32", (dir / "out.f32").string(), "reverse"});
    ASSERT_EQ(run_sox.exit_code, 0) << run_sox.err;
    const auto bytes = quorvane::test::read_bytes(dir / "out.f32");
    std::vector<float> expected(bytes.size() / sizeof(float));
    std::memcpy(expected.data(), bytes.data(), bytes.size());
    // sox carries samples as 32-bit integers: equal to within that step.
    ASSERT_EQ(result().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(result()[i], expected[i], 1e-7) << i;
    EXPECT_EQ(result().front(), raw.back());
    EXPECT_EQ(clip_of(*engine, clip).gain_db, 0.0f);
}

TEST_F(Renderbay, NormalizeReachesTheTargetPeak) {
    run("normalize");
    const auto& out = result();
    float peak = 0.0f;
    for (float s : out) peak = std::max(peak, std::abs(s));
    // Without a target the peak goes to -0.1 dB, about 0.989 of full scale.
    EXPECT_NEAR(20.0 * std::log10(peak), -0.1, 0.001);
    const auto& c = clip_of(*engine, clip);
    EXPECT_EQ(c.gain_db, 0.0f);
    EXPECT_EQ(c.fade_in.len, 2000);
    reset();
    run("normalize", R"(, "params": {"target_db": -12})");
    // Cleared first, since the earlier peak of about 0.989 would otherwise hide the new one of
    // about 0.251.
    peak = 0.0f;
    for (float s : result()) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(20.0 * std::log10(peak), -12.0, 0.001);
}

TEST_F(Renderbay, LengthChangingProcessesMatchTheOfflineProcesses) {
    struct Case {
        const char* process;
        const char* params;
        dsp::offline::Channels expected;
    };
    const dsp::offline::Channels in{raw};
    // The expected audio is computed once, before the loop. It stays valid because each reset
    // builds the same raw line again. Out-of-range values are expected as their limits, so -30
    // semitones is compared with -24.
    const Case cases[] = {
        {"time_stretch", R"({"ratio": 2})", dsp::offline::time_stretch(in, 2.0, 48000.0f)},
        {"time_stretch", R"({"ratio": 10})", dsp::offline::time_stretch(in, 4.0, 48000.0f)},  // held to 4
        {"varispeed", R"({"speed": 2})", dsp::offline::resample(in, 48000, 24000)},
        {"varispeed", R"({"speed": 0.1})", dsp::offline::resample(in, 48000, 192000)},  // held to 0.25
        {"pitch_shift", R"({"semitones": 7})", dsp::offline::pitch_shift(in, 7.0f, 48000.0f)},
        {"pitch_shift", R"({"semitones": -30})", dsp::offline::pitch_shift(in, -24.0f, 48000.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.process) + " " + c.params);
        reset();
        run(c.process, fmt::format(R"(, "params": {})", c.params));
        EXPECT_EQ(result(), c.expected[0]);
        // The clip takes the length of its new audio while its start stays put.
        EXPECT_EQ(clip_of(*engine, clip).length, static_cast<std::int64_t>(c.expected[0].size()));
        EXPECT_EQ(clip_of(*engine, clip).start, 1000);
    }
    // Stretching 48000 samples by 2 gives only roughly 96000, hence the margin; varispeed at 2
    // gives exactly half, 24000.
    EXPECT_NEAR(static_cast<double>(cases[0].expected[0].size()), 96000.0, 100.0);
    EXPECT_EQ(cases[2].expected[0].size(), 24000u);
}

TEST_F(Renderbay, ProcessorsRunAsWhenAppliedDirectly) {
    for (const char* id : {"eq_7band", "dc_offset_removal", "compressor"}) {
        SCOPED_TRACE(id);
        reset();
        // The text given for `gain` has no counterpart in the direct run, so equal results show
        // that a value which is not a number is passed over without failing the command.
        auto answer = run(id, R"(, "params": {"zz_unknown": 1, "threshold": -30, "gain": "x"})");
        EXPECT_EQ(answer["processed"], 1);
        auto direct = dsp::offline::Channels{raw};
        auto p = dsp::instantiate(id);
        ASSERT_NE(p, nullptr);
        // Prepared first and then given its parameters; the comparison is exact, so the direct run
        // has to be set up just as the command does it.
        p->prepare(48000.0f, 1024, 1);
        p->set_param("threshold", -30.0f);
        p->set_param("zz_unknown", 1.0f);
        dsp::offline::apply_plugin(direct, *p, 48000.0f);
        EXPECT_EQ(result(), direct[0]);
        EXPECT_EQ(clip_of(*engine, clip).name, fmt::format("take-{}", cmd::renderbay::short_name(id)));
    }
}

TEST_F(Renderbay, MidiClipsAreSkippedAndPluginNamesTheProcess) {
    // A MIDI clip and an unknown id are skipped without an error, and a run that processes nothing
    // leaves no undo entry.
    auto answer = run_ok(*engine, "renderbay.process", fmt::format(R"({{"process": "invert", "clips": [{}, 5151]}})", midi.value));
    EXPECT_EQ(answer, J(R"({"processed": 0, "process": "invert"})"));
    EXPECT_EQ(engine->undo_entries().size(), 0u);
    // The MIDI clip comes first in the list and does not stop the audio clip after it, which
    // accounts for the single undo entry.
    answer = run_ok(*engine, "renderbay.process", fmt::format(R"({{"plugin": "reverse", "clips": [{}, {}]}})", midi.value, clip.value));
    EXPECT_EQ(answer["processed"], 1);
    EXPECT_EQ(answer["process"], "reverse");
    EXPECT_EQ(engine->undo_entries().size(), 1u);
}

}  // namespace
}  // namespace quorvane::engine::test
