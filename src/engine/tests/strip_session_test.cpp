// A session built by the strip commands (inserts, sends, buses, a loaded
// sampler, stored states, surround positions and the main format) saves and
// opens again unchanged, with the sample written into "Audio Files".
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/io/open.h"
#include "engine/io/save.h"
#include "strip_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

using model::TrackKind;
namespace fs = std::filesystem;

// Runs one long script of mixer and setup commands on three tracks, saves the result, opens it in
// a second engine and compares the two sessions. The tracks and the output are put into `session`
// first, because the fixture copies it into the engine at the first command and later additions
// would not arrive. Later commands address what earlier ones placed, so their order matters. Audio
// is compared by samples, everything else by one equality.
struct StripSession : StripFixture {};

TEST_F(StripSession, BuiltSessionSurvivesSaveAndOpen) {
    ::quorvane::test::TempDir dir("quorvane-strips");
    ASSERT_TRUE(::quorvane::test::have_tool("sox"));
    const fs::path sample = dir / "hit.wav";
    ASSERT_EQ(::quorvane::test::run_tool({"sox", "-n", "-r", "44100", "-c", "2", sample.string(), "synth", "0.1",
                                          "sine", "440"})
                  .exit_code,
              0);
    add(TrackKind::Audio, "Gtr", model::ChannelFormat::Mono);
    add(TrackKind::Instrument, "Keys", model::ChannelFormat::Stereo);
    add(TrackKind::Master, "Master", model::ChannelFormat::Stereo);
    // A numbered stereo name, which `setup.main_format` below turns into `Out 1-6` when the main
    // format becomes 5.1.
    session.outputs = {{"Out 1-2", 0, model::ChannelFormat::Stereo}};

    run("mix.insert", R"({"track": "Gtr", "plugin": "eq_7band", "params": {"mid_gain": 4.5}})");
    run("mix.insert", R"({"track": "Gtr", "plugin": "compressor", "slot": "e"})");
    run("mix.insert_bypass", R"({"track": "Gtr", "slot": "e"})");
    run("mix.insert_params", R"({"track": "Gtr", "slot": 0, "params": {"hpf_on": 1}, "preset": "Bright"})");
    // Slot 0 holds the equaliser inserted without a slot; from here on it is addressed as slot 3.
    run("mix.insert_move", R"({"track": "Gtr", "from": 0, "to": 3})");
    run("mix.insert_state", R"({"track": "Gtr", "slot": 3, "state": "c3RhdGUgYnl0ZXM="})");
    run("mix.new_bus", R"({"name": "Stems", "format": "5.1"})");
    run("mix.send", R"({"track": "Gtr", "bus": "Verb", "level_db": -8, "pre_fader": true})");
    run("mix.send_level", R"({"track": "Gtr", "slot": 0, "pan": 0.5, "mute": true})");
    // Letters and numbers name the same send slots: `j` is the tenth, addressed as 9 by the
    // surround command further down.
    run("mix.send", R"({"track": "Keys", "bus": "Stems", "slot": "j"})");
    // Dumping the path as a JSON string adds the quotes and escapes characters such as
    // backslashes, which would otherwise break the parameters.
    run("mix.sampler_load", fmt::format(R"({{"track": "Keys", "path": {}, "params": {{"loop_mode": 1}}}})",
                                        json::Value(sample.string()).dump()));
    run("mix.instrument_param", R"({"track": "Keys", "param": "release", "value": 900})");
    run("mix.insert_state", R"({"track": "Keys", "slot": "instrument", "state": "AAECAw=="})");
    run("mix.surround_pan", R"({"track": "Gtr", "x": -0.5, "lfe_db": -10})");
    run("mix.send_surround_pan", R"({"track": "Keys", "slot": 9, "divergence": 0.75})");
    run("setup.main_format", R"({"format": "5.1"})");
    run("track.bypass_reverb", R"({"track": "Gtr"})");
    run("track.mute_sends_fj", R"({"track": "Keys"})");

    const auto path = (dir / "strips.swexel").string();
    auto saved = io::save_session(e(), path);
    ASSERT_TRUE(saved) << saved.error().message();
    const model::Session built = deep_copy(e().session());
    // The sampler's file is the source added last; the comparison with the instrument's sample id
    // below confirms it. The reference points into `built`, so it stays valid when `expected` is
    // changed.
    const model::Source& source = built.sources->back();
    // The stored path is relative to the session's directory, so it is joined to `dir` here.
    EXPECT_TRUE(fs::is_regular_file(dir / source.path)) << source.path;
    EXPECT_TRUE(source.path.starts_with("Audio Files/")) << source.path;
    EXPECT_EQ(built.track_by_name("Keys")->instrument->sample, source.id);
    EXPECT_TRUE(built.track_by_name("Gtr")->mixer.surround);
    EXPECT_EQ(built.outputs[0].name, "Out 1-6");

    Engine reopened(model::Session::make_default());
    auto opened = io::open_session(reopened, path);
    ASSERT_TRUE(opened) << opened.error().message();
    model::Session back = deep_copy(reopened.session());
    model::Session expected = built;
    // Pools compare the identity of their audio objects: the samples are
    // compared on their own below.
    const model::SourceAudio* written = expected.pool.find(source.id);
    const model::SourceAudio* read = back.pool.find(source.id);
    ASSERT_NE(written, nullptr);
    ASSERT_NE(read, nullptr) << "the sample is loaded again";
    EXPECT_EQ(read->audio(), written->audio());
    back.path = expected.path = std::nullopt;
    // Only after the samples were compared, since `written` and `read` point into these pools.
    back.pool = expected.pool = {};
    EXPECT_TRUE(back == expected);
}

}  // namespace
}  // namespace quorvane::engine::test
