// Instrument and sampler commands through the engine: choosing instruments
// (built-in and hosted through a wired registry), clamping their parameters,
// and loading samples from files made by sox, flac and ffmpeg, checked
// against what soxi reports of them.
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "engine/cmd/sampler.h"
#include "strip_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

using model::TrackKind;
namespace fs = std::filesystem;

// Runs an outside program and fails the test if it is missing or exits with an error. A fatal
// assertion returns from this helper alone, so the calling test goes on; when several failures are
// reported, read the first one. The argument list must not be empty.
void tool(const std::vector<std::string>& argv) {
    ASSERT_TRUE(::quorvane::test::have_tool(argv[0])) << argv[0] << " is missing";
    const auto r = ::quorvane::test::run_tool(argv);
    ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
}

// What soxi says of a file: one value per flag ("-s" samples per channel,
// "-c" channels, "-r" rate).
std::uint64_t soxi(const fs::path& file, const char* flag) {
    // Fatal assertions need a function returning void, so a failed run is recorded with EXPECT and
    // answered with 0. On success stoull reads the leading digits and stops at the newline that
    // follows them.
    const auto r = ::quorvane::test::run_tool({"soxi", flag, file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? std::stoull(r.out) : 0;
}

// Adds an instrument track that starts without an instrument, an audio track for the refusals, and
// a temporary folder for generated files. Tests prepare the session through track() before the
// first command and read results through now().
struct InstrumentCommands : StripFixture {
    model::TrackId inst = add(TrackKind::Instrument, "Keys", model::ChannelFormat::Stereo);
    model::TrackId audio = add(TrackKind::Audio, "Vox");
    ::quorvane::test::TempDir dir{"quorvane-sampler"};

    // Builds the parameters of mix.sampler_load. The path goes through a JSON value so that it is
    // quoted and escaped, while the extra text is pasted in unchanged before the closing brace and
    // so has to begin with a comma.
    std::string load(const fs::path& file, const std::string& extra = "") {
        return fmt::format(R"({{{}, "path": {}{}}})", on(inst), json::Value(file.string()).dump(), extra);
    }
};

// The limit counts samples over all channels: 10 × 60 × 192000 is 115,200,000 frames, and two
// channels make 230,400,000. A mono file may therefore have twice as many frames as a stereo one.
TEST(SamplerLimit, TenMinutesOf192kHzStereoAtMost) {
    using cmd::sampler::fits_sampler;
    EXPECT_TRUE(fits_sampler(115'200'000, 2));
    EXPECT_FALSE(fits_sampler(115'200'001, 2));
    EXPECT_TRUE(fits_sampler(230'400'000, 1));
    EXPECT_FALSE(fits_sampler(230'400'001, 1));
    EXPECT_TRUE(fits_sampler(1, 230'400'000));
    // A product that would wrap around 64 bits is still too long.
    EXPECT_FALSE(fits_sampler(std::uint64_t{1} << 63, 2));
    // Modulo 2^64 this product is 1, and 2^63 times 2 is 0. Both would pass a check that simply
    // multiplied, so the limit must be tested without wrapping.
    EXPECT_FALSE(fits_sampler(UINT64_MAX, UINT64_MAX));
}

// Choosing an instrument builds a new processor instead of renaming the old one. The sample and
// state set here belong to the sampler and must not turn up on the synth.
TEST_F(InstrumentCommands, InstrumentReplacesTheWholeProcessor) {
    auto& old = track(inst).instrument;
    old = model::Insert::make("sampler");
    old->sample = model::SourceId{42};
    old->set_state_bytes(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(run("mix.instrument", fmt::format(R"({{{}, "plugin": "subtractive_synth"}})", on(inst))),
              J(fmt::format(R"({{"track": {}, "plugin": "subtractive_synth"}})", inst.value).c_str()));
    const model::Insert& now_instrument = *now(inst).instrument;
    EXPECT_EQ(now_instrument.plugin, "subtractive_synth");
    EXPECT_FALSE(now_instrument.sample);
    EXPECT_FALSE(now_instrument.state);
    // The sampler has 19 parameters as well, so the count alone does not prove the replacement;
    // the plugin name and the missing sample and state do.
    EXPECT_EQ(now_instrument.params->size(), 19u);
    EXPECT_EQ(now_instrument.params->at("level"), -6.0f);
}

TEST_F(InstrumentCommands, HostedInstrumentsComeFromTheRegistry) {
    EXPECT_EQ(fail("mix.instrument", fmt::format(R"({{{}, "plugin": "vst3:keys"}})", on(inst))),
              bad("mix.instrument", "unknown plugin `vst3:keys`"));
    // The engine already built had no registry, so it is dropped before the host is set. The same
    // plugin id that was unknown a moment ago is then accepted.
    engine.reset();
    host = fake_vst3();
    run("mix.instrument", fmt::format(R"({{{}, "plugin": "vst3:keys"}})", on(inst)));
    EXPECT_EQ(now(inst).instrument->params->at("tone"), 0.5f);
    EXPECT_EQ(fail("mix.instrument", fmt::format(R"({{{}, "plugin": "vst3:eq"}})", on(inst))),
              bad("mix.instrument", "`vst3:eq` is not an instrument"));
    // The parameter exists on the hosted plugin, yet this command serves built-in instruments
    // alone. The message also shows that the refused `vst3:eq` left `vst3:keys` in place.
    EXPECT_EQ(fail("mix.instrument_param", fmt::format(R"({{{}, "param": "tone", "value": 1}})", on(inst))),
              bad("mix.instrument_param", "`vst3:keys` is not a built-in instrument"));
}

// Values are limited to the parameter's range, and stepped parameters are also rounded to whole
// numbers.
TEST_F(InstrumentCommands, InstrumentParametersClampAndRound) {
    track(inst).instrument = model::Insert::make("subtractive_synth");
    struct Case {
        const char* param;
        double value;
        float stored;
    };
    // For the stepped osc1_wave, 1.6 becomes 2, 2.5 goes up to 3 and 40 stops at 3. The glide
    // value of 12.25 is kept, as that parameter is continuous. 1e300 does not fit in a float, so
    // the limit has to be applied while the value is still a double.
    const std::vector<Case> cases = {
        {"osc1_wave", 1.6, 2.0f},   {"osc1_wave", 2.5, 3.0f},    {"osc1_wave", 40, 3.0f},
        {"cutoff", 1e300, 20000.0f}, {"level", -1e300, -48.0f},  {"glide", 12.25, 12.25f},
    };
    for (const auto& c : cases) {
        const auto answer =
            run("mix.instrument_param", fmt::format(R"({{{}, "param": "{}", "value": {}}})", on(inst), c.param, c.value));
        // The answer reports the value that was stored, not the one asked for, so a caller can see
        // the clamping.
        EXPECT_EQ(answer["value"].get<float>(), c.stored) << c.param << " " << c.value;
        EXPECT_EQ(answer["param"], c.param);
        EXPECT_EQ(now(inst).instrument->params->at(c.param), c.stored);
    }
}

TEST_F(InstrumentCommands, SamplerLoadsFilesAsSoxiDescribesThem) {
    // 44.1 kHz stereo WAV (converted to the 48 kHz session), a 48 kHz mono
    // FLAC with an upper-case extension, and an AIFF by ffmpeg.
    tool({"sox", "-n", "-r", "44100", "-c", "2", (dir / "s.wav").string(), "synth", "0.1", "sine", "440"});
    // This file is the input of the flac call below, so it has to be made first.
    tool({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", (dir / "m.wav").string(), "synth", "0.25", "sine", "220"});
    tool({"flac", "--silent", "-f", "-o", (dir / "Bass.FLAC").string(), (dir / "m.wav").string()});
    tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=300:sample_rate=48000:duration=0.2", "-ac", "2", (dir / "pad.aiff").string()});
    struct Case {
        const char* file;
        const char* name;
    };
    // The source name is the file name without its extension, with its case kept.
    for (const Case& c : {Case{"s.wav", "s"}, Case{"Bass.FLAC", "Bass"}, Case{"pad.aiff", "pad"}}) {
        SCOPED_TRACE(c.file);
        const fs::path file = dir / c.file;
        const auto answer = run("mix.sampler_load", load(file));
        const double rate = static_cast<double>(soxi(file, "-r"));
        // Works out the length after conversion to the session rate. For the 44.1 kHz file, 0.1
        // seconds is 4410 frames, and 4410 × 48000 / 44100 is 4800. Files already at 48 kHz keep
        // their count. One frame of tolerance allows for rounding in the resampler.
        const double expected = std::round(static_cast<double>(soxi(file, "-s")) * 48000.0 / rate);
        EXPECT_NEAR(answer["frames"].get<double>(), expected, 1.0);
        EXPECT_EQ(answer["channels"].get<std::uint64_t>(), soxi(file, "-c"));
        EXPECT_EQ(answer["sample_rate"], 48000);
        EXPECT_EQ(answer["name"], c.name);
        EXPECT_EQ(answer["track"], inst.value);
        // A load appends its source, so the newest one is last. The reference is used within this
        // pass alone, because the next load changes the list.
        const model::Source& source = e().session().sources->back();
        EXPECT_EQ(answer["source"], source.id.value);
        EXPECT_EQ(source.frames, answer["frames"].get<std::uint64_t>());
        // The stored path is one under the session's audio folder, not the temporary file that was
        // read.
        EXPECT_TRUE(source.path.starts_with("Audio Files/")) << source.path;
        EXPECT_TRUE(source.unsaved);
        EXPECT_EQ(now(inst).instrument->sample, source.id);
    }
    // One source per file: loading another sample into the same sampler does not remove the
    // earlier source.
    EXPECT_EQ(e().session().sources->size(), 3u);
}

// Follows one track through a first load, a second load and two clears, to show which parts of the
// sampler each step replaces and which it leaves alone.
TEST_F(InstrumentCommands, SamplerParametersAndAnExistingSampler) {
    tool({"sox", "-n", "-r", "48000", "-c", "1", (dir / "a.wav").string(), "synth", "0.05", "sine", "440"});
    // A track whose instrument is another processor gets a fresh sampler.
    track(inst).instrument = model::Insert::make("drum_synth");
    // Parameters sent with a load obey the same rules as mix.instrument_param: 1.5 for the stepped
    // loop mode rounds to 2, and root note 200 stops at 127. Those not named, such as attack,
    // start at their defaults.
    run("mix.sampler_load", load(dir / "a.wav", R"(, "params": {"loop_mode": 1.5, "root_note": 200})"));
    const model::Insert& first = *now(inst).instrument;
    EXPECT_EQ(first.plugin, "sampler");
    EXPECT_EQ(first.params->size(), 19u);
    EXPECT_EQ(first.params->at("loop_mode"), 2.0f);
    EXPECT_EQ(first.params->at("root_note"), 127.0f);
    EXPECT_EQ(first.params->at("attack"), 1.0f);

    // An existing sampler keeps the rest of its parameters and its state.
    run("mix.instrument_param", fmt::format(R"({{{}, "param": "attack", "value": 50}})", on(inst)));
    run("mix.insert_state", fmt::format(R"({{{}, "slot": "instrument", "state": "AAEC"}})", on(inst)));
    // Names the level alone, so the attack of 50 and the loop mode of 2 must survive from before.
    // The level of -60 is raised to the lower limit of -48.
    const auto answer = run("mix.sampler_load", load(dir / "a.wav", R"(, "params": {"level": -60})"));
    const model::Insert& second = *now(inst).instrument;
    EXPECT_EQ(second.params->at("attack"), 50.0f);
    EXPECT_EQ(second.params->at("loop_mode"), 2.0f);
    EXPECT_EQ(second.params->at("level"), -48.0f);
    EXPECT_TRUE(second.state);
    EXPECT_EQ(second.sample, model::SourceId{answer["source"].get<std::uint64_t>()});
    EXPECT_NE(second.sample, first.sample) << "each load adds a source";

    EXPECT_EQ(run("mix.sampler_clear", "{" + on(inst) + "}"),
              J(fmt::format(R"({{"track": {}, "cleared": {}}})", inst.value, second.sample->value).c_str()));
    // Clearing an empty sampler succeeds and answers null, where the first clear gave the id of
    // the source it let go.
    EXPECT_EQ(run("mix.sampler_clear", "{" + on(inst) + "}"),
              J(fmt::format(R"({{"track": {}, "cleared": null}})", inst.value).c_str()));
    // Clearing removes the sample and leaves the sampler with its parameters in place.
    EXPECT_EQ(now(inst).instrument->params->at("attack"), 50.0f);
}

TEST_F(InstrumentCommands, SamplerNamesFromThePathsLastComponent) {
    // With two dots in the name, just the last part counts as the extension, and it is accepted in
    // upper case.
    tool({"sox", "-n", "-r", "48000", "-c", "1", (dir / "Kick.Hit.WAV").string(), "synth", "0.01", "sine", "60"});
    const auto answer = run("mix.sampler_load", load(dir / "Kick.Hit.WAV"));
    EXPECT_EQ(answer["name"], "Kick.Hit") << "the source name is the stem";
    // A path ending in a parent step names a folder, refused unread.
    fs::create_directory(dir / "sub");
    // The subfolder exists, so this path resolves to a real folder and is refused for its type,
    // not for being absent. The message repeats the path as given, without resolving the parent
    // step.
    EXPECT_EQ(fail("mix.sampler_load", load(dir / "sub" / "..")),
              fmt::format("{}: not a regular file", (dir / "sub" / "..").string()));
}

// A load that fails must leave no trace, whether it fails on the type of file, on decoding or on
// finding no audio.
TEST_F(InstrumentCommands, FailedLoadsAddNoSource) {
    // A WAV header without a single frame, a text file, a folder and a FIFO.
    tool({"sox", "-n", "-r", "48000", "-c", "1", (dir / "empty.wav").string(), "trim", "0", "0"});
    { std::ofstream(dir / "notes.wav") << "not audio at all"; }
    // The folder and the pipe carry a .wav extension, so the refusal has to come from the file
    // type and not from the name.
    fs::create_directory(dir / "folder.wav");
    // Opening a FIFO for reading normally blocks until something opens it for writing. The type
    // must therefore be checked before the file is opened, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    // File-type errors start with the full path, while errors about the audio inside start with
    // the bare file name. Both have to be of the Io kind.
    const auto refused = [&](const fs::path& p, const std::string& error) {
        const auto r = e().execute("mix.sampler_load", J(load(p).c_str()));
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message(), error) << p;
        EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
    };
    refused(dir / "empty.wav", "empty.wav: no audio");
    // The words after the file name are left open here, so the test does not depend on how the
    // decoder phrases its error.
    const auto r = e().execute("mix.sampler_load", J(load(dir / "notes.wav").c_str()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("notes.wav: ")) << r.error().message();
    refused(dir / "folder.wav", (dir / "folder.wav").string() + ": not a regular file");
    refused(dir / "pipe.wav", (dir / "pipe.wav").string() + ": not a regular file");
    // The track had no instrument before, so this also shows that no empty sampler is put on it
    // ahead of a successful read, and that no undo step is left behind.
    EXPECT_TRUE(e().session().sources->empty());
    EXPECT_FALSE(now(inst).instrument);
    EXPECT_TRUE(e().undo_entries().empty());
}

TEST_F(InstrumentCommands, RefusalsChangeNothing) {
    // A built-in instrument other than the sampler lets the parameter cases get as far as looking
    // up the parameter, and gives mix.sampler_clear something to refuse.
    track(inst).instrument = model::Insert::make("drum_synth");
    // An instrument track with nothing on it, which must get the same "no instrument" answer as
    // the audio track.
    const model::TrackId empty_inst = add(TrackKind::Instrument, "Empty");
    session.edit.selected_tracks = {inst};
    const std::string i = on(inst);
    const std::string a = on(audio);
    // This file is never created. Cases that use it but expect a complaint about the track or the
    // parameters prove that those are checked before the disk is touched; the one with nothing
    // else wrong gets as far as "No such file or directory".
    const std::string wav = json::Value((dir / "never-read.wav").string()).dump();
    // One bad entry refuses the whole command: `attack` is valid in the case with an unknown
    // `cutoff`, but the load is still turned down.
    const std::vector<Refusal> cases = {
        {"mix.instrument", "{" + i + "}", bad("mix.instrument", "`plugin` required")},
        {"mix.instrument", "{" + i + R"(, "plugin": "clap:synth"})", bad("mix.instrument", "unknown plugin `clap:synth`")},
        {"mix.instrument", "{" + i + R"(, "plugin": "eq_7band"})", bad("mix.instrument", "`eq_7band` is not an instrument")},
        {"mix.instrument", "{" + a + R"(, "plugin": "sampler"})",
         bad("mix.instrument", "only instrument tracks have an instrument")},
        {"mix.instrument_param", "{" + i + R"(, "value": 1})", bad("mix.instrument_param", "`param` required")},
        {"mix.instrument_param", "{" + i + R"(, "param": "level"})", bad("mix.instrument_param", "`value` must be a number")},
        {"mix.instrument_param", "{" + a + R"(, "param": "level", "value": 1})",
         bad("mix.instrument_param", "the track has no instrument")},
        {"mix.instrument_param", "{" + on(empty_inst) + R"(, "param": "level", "value": 1})",
         bad("mix.instrument_param", "the track has no instrument")},
        {"mix.instrument_param", "{" + i + R"(, "param": "cutoff", "value": 1})",
         bad("mix.instrument_param", "`drum_synth` has no parameter `cutoff`")},
        {"mix.sampler_load", "{" + i + "}", bad("mix.sampler_load", "`path` required")},
        {"mix.sampler_load", "{" + a + ", \"path\": " + wav + "}",
         bad("mix.sampler_load", "only instrument tracks have a sampler")},
        {"mix.sampler_load", "{" + i + ", \"path\": " + wav + R"(, "params": [1]})",
         bad("mix.sampler_load", "`params` must be an object")},
        {"mix.sampler_load", "{" + i + ", \"path\": " + wav + R"(, "params": {"attack": 1, "cutoff": 1}})",
         bad("mix.sampler_load", "the sampler has no parameter `cutoff`")},
        {"mix.sampler_load", "{" + i + ", \"path\": " + wav + R"(, "params": {"attack": "fast"}})",
         bad("mix.sampler_load", "`attack` must be a number")},
        {"mix.sampler_load", "{" + i + ", \"path\": " + wav + "}",
         fmt::format("{}: No such file or directory", (dir / "never-read.wav").string())},
        {"mix.sampler_clear", "{" + a + "}", bad("mix.sampler_clear", "only instrument tracks have a sampler")},
        {"mix.sampler_clear", "{" + i + "}", bad("mix.sampler_clear", "the track's instrument is not the sampler")},
        {"mix.sampler_clear", "{" + on(empty_inst) + "}",
         bad("mix.sampler_clear", "the track's instrument is not the sampler")},
    };
    for (const auto& c : cases) expect_refusal_changes_nothing(e(), c);
}

TEST_F(InstrumentCommands, EachChangingCommandIsOneUndoStep) {
    // At 22050 Hz the file also needs converting to the session rate, so the load that is undone
    // includes that step.
    tool({"sox", "-n", "-r", "22050", "-c", "1", (dir / "a.wav").string(), "synth", "0.05", "sine", "440"});
    track(inst).instrument = model::Insert::make("sampler");
    // Gives mix.sampler_clear something to clear; on an empty sampler it would answer null and
    // there would be no change to undo.
    track(inst).instrument->sample = model::SourceId{3};
    // The commands below name no track, so they act on the selected one.
    session.edit.selected_tracks = {inst};
    const std::string path = json::Value((dir / "a.wav").string()).dump();
    const std::vector<std::pair<const char*, std::string>> commands = {
        {"mix.instrument", R"({"plugin": "drum_synth"})"},
        {"mix.instrument_param", R"({"param": "release", "value": 20})"},
        {"mix.sampler_load", R"({"params": {"loop_mode": 1}, "path": )" + path + "}"},
        {"mix.sampler_clear", "{}"},
    };
    for (const auto& [id, params] : commands) {
        // Starting again from the prepared session keeps the commands independent. Otherwise the
        // drum synth chosen by the first could still be in place, and mix.sampler_clear would be
        // refused.
        engine.reset();
        expect_one_undo_step(e(), id, params);
    }
}

}  // namespace
}  // namespace quorvane::engine::test
