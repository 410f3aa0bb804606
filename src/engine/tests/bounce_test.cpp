// The mix bounce: its parameters, the render it asks for, the file it writes
// and the levels it reports, with ffprobe and ffmpeg as oracles.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio-io/decode.h"
#include "command_harness.h"
#include "fixture.h"
#include "render_fakes.h"
#include "support/run_tool.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

// Reads the file as raw bytes, so sizes and contents can be compared exactly. A file that can't be
// opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The empty braces make a default-constructed iterator, which marks the end of the stream.
    return {std::istreambuf_iterator<char>(in), {}};
}

// The session can be edited before open() builds an engine on it. The fake mix is held by a shared
// pointer that the engine also gets, so a test can change the signal or channel count between
// bounces and read back what the engine asked of it.
struct Bounce : ::testing::Test {
    quorvane::test::TempDir dir{"quorvane-bounce"};
    model::Session session = model::Session::make_default();
    std::shared_ptr<FakeMix> mix = std::make_shared<FakeMix>();
    std::unique_ptr<Engine> engine;

    Bounce() {
        const auto t = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
        // This clip gives the session its length: a bounce without a range is expected to render 0
        // to 4800.
        add_clip(session, t, 0, 4800);
        session.add_bus("Drums", model::ChannelFormat::Stereo);
        // A 1 kHz tone at half scale, a little louder on the right.
        mix->signal = [](std::size_t c, std::int64_t at) {
            // Channel 1 peaks at 0.5 and the others at 0.25. At 48 kHz one period is 48 samples,
            // so sample 12 falls exactly on the crest and the sample peak is 0.5 with no rounding
            // from the sampling grid.
            return static_cast<float>((c == 1 ? 0.5 : 0.25) * std::sin(2.0 * M_PI * 1000.0 * at / 48000.0));
        };
    }
    void open() {
        engine = std::make_unique<Engine>(session);
        engine->services.mix = mix;
    }
    std::string at(const char* name) const { return (dir.path() / name).string(); }
    json::Value bounce(const std::string& params) { return run_ok(*engine, "file.bounce_mix", params); }
    // Decodes the written file again, so the checks rest on its contents and not on the command's
    // answer. A failed decode is recorded and gives a default AudioInfo, which lets the caller's
    // loop go on to its other cases.
    audio_io::AudioInfo info(const std::string& path) {
        const auto bytes = read_all(path);
        auto decoded = audio_io::decode(bytes, path);
        EXPECT_TRUE(decoded) << path;
        return decoded ? decoded->first : audio_io::AudioInfo{};
    }
};

// An explicit format wins over the extension; either is matched without regard to case, and the
// parameter may carry a leading dot. With neither, the file is WAV. `.hidden` counts as having no
// extension, because its only dot starts the name.
TEST_F(Bounce, FormatFromTheExtensionOrTheParameter) {
    open();
    struct Case {
        const char* file;
        // Raw JSON text placed right after the `end` value, so a non-empty one must begin with a
        // comma.
        const char* extra;
        audio_io::FileFormat format;
    };
    const Case cases[] = {
        {"mix.FLAC", "", audio_io::FileFormat::Flac},
        {"mix", "", audio_io::FileFormat::Wav},
        {".hidden", "", audio_io::FileFormat::Wav},
        {"mix.aif", "", audio_io::FileFormat::Aiff},
        {"mix.out", R"(, "format": ".AIFF")", audio_io::FileFormat::Aiff},
        {"mix.wav", R"(, "format": "flac")", audio_io::FileFormat::Flac},
    };
    for (const auto& c : cases) {
        const auto path = at(c.file);
        const auto answer = bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 4800{}}})", path, c.extra));
        // `mix.wav` is expected to read back as FLAC, so this holds only if the decoder goes by
        // the bytes and not by the name.
        EXPECT_EQ(info(path).format, c.format) << c.file << c.extra;
        EXPECT_EQ(answer["path"], path);
        EXPECT_EQ(answer["bytes"].get<std::size_t>(), read_all(path).size());
        // 4800 samples at the session's 48000 Hz last 0.1 s.
        EXPECT_DOUBLE_EQ(answer["seconds"].get<double>(), 0.1);
    }
}

// A number and a string with the same digits mean the same depth. What isn't recognised falls back
// to 24 bits and is not refused: 8 and null do so, and so does `32F`, since the case of the letter
// counts here.
TEST_F(Bounce, BitDepthReadFromTheParameterText) {
    open();
    struct Case {
        // JSON source text, with its own quotes where the value is a string.
        const char* depth;
        audio_io::SampleKind kind;
    };
    const Case cases[] = {
        {"16", audio_io::SampleKind::Int16},    {"\"16\"", audio_io::SampleKind::Int16},
        {"24", audio_io::SampleKind::Int24},    {"8", audio_io::SampleKind::Int24},
        {"\"8\"", audio_io::SampleKind::Int24}, {"\"32f\"", audio_io::SampleKind::Float32},
        {"32", audio_io::SampleKind::Float32},  {"\"32F\"", audio_io::SampleKind::Int24},
        {"null", audio_io::SampleKind::Int24},
    };
    const auto path = at("depth.wav");
    // The cases share one path, so every bounce after the first also replaces an existing file.
    for (const auto& c : cases) {
        bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 480, "bit_depth": {}}})", path, c.depth));
        EXPECT_EQ(info(path).sample_kind, c.kind) << c.depth;
    }
}

// The source name is trimmed and matched without regard to case. The main mix goes first, while
// the fake has no bus recorded yet; after the second bounce `bus_asked` holds an id.
TEST_F(Bounce, SourceMainOrABus) {
    open();
    const auto path = at("s.wav");
    bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 480, "source": "  Main "}})", path));
    EXPECT_FALSE(mix->bus_asked);
    bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 480, "source": "drums"}})", path));
    // Fatal on failure, because the next line dereferences it.
    ASSERT_TRUE(mix->bus_asked);
    EXPECT_EQ(*mix->bus_asked, engine->session().bus_by_name("Drums")->id);
}

TEST_F(Bounce, SurroundKeepsItsSpeakerMaskUnlessFoldedDown) {
    // The output format and the fake's channel count are set separately and must agree: 5.1 is six
    // channels.
    session.outputs.front().format = model::ChannelFormat::Surround51;
    mix->mix_channels = 6;
    open();
    ASSERT_TRUE(quorvane::test::have_tool("ffprobe"));
    const auto probe = [&](const std::string& path) {
        // `p=0` drops the section name from the CSV, which leaves just the channel count and the
        // layout, as in `6,5.1`.
        auto r = quorvane::test::run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=channels,channel_layout",
                                           "-of", "csv=p=0", path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    const auto wide = at("wide.wav");
    bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 4800}})", wide));
    EXPECT_EQ(probe(wide), "6,5.1\n");
    EXPECT_EQ(mix->fold_downs, 0);

    const auto folded = at("folded.wav");
    bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 4800, "fold_down": " STEREO "}})", folded));
    EXPECT_EQ(probe(folded), "2,stereo\n");
    EXPECT_EQ(mix->fold_downs, 1);

    // Stereo asked to fold down is written as it is.
    mix->mix_channels = 2;
    bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 4800, "fold_down": "stereo"}})", folded));
    // The count is still 1 from the 5.1 bounce, so the two-channel mix went through without a
    // fold-down.
    EXPECT_EQ(mix->fold_downs, 1);
    EXPECT_EQ(probe(folded), "2,stereo\n");
}

// The layout belongs to the session, so each case copies the fixture's session, changes the copy
// and builds a new engine on it. The expected `s32` is how ffprobe reports 24-bit integer audio,
// as FFmpeg has no 24-bit sample format of its own.
TEST_F(Bounce, LayoutsAndFormatsReadBackByTheTools) {
    ASSERT_TRUE(quorvane::test::have_tool("ffprobe"));
    ASSERT_TRUE(quorvane::test::have_tool("flac"));
    struct Case {
        model::ChannelFormat layout;
        std::size_t channels;
        const char* file;
        const char* probed;  // "channels,sample format"; empty when the write must fail
    };
    const Case cases[] = {
        {model::ChannelFormat::Stereo, 2, "st.aif", "2,s32"},
        {model::ChannelFormat::Surround51, 6, "wide.flac", "6,s32"},
        {model::ChannelFormat::Atmos714, 12, "atmos.wav", "12,s32"},
        {model::ChannelFormat::Atmos714, 12, "atmos.flac", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        model::Session s = session;
        s.outputs.front().format = c.layout;
        engine = std::make_unique<Engine>(s);
        engine->services.mix = mix;
        mix->mix_channels = c.channels;
        const auto path = at(c.file);
        const auto params = fmt::format(R"({{"path": "{}", "start": 0, "end": 4800, "dither": false}})", path);
        // FLAC holds at most eight channels, so the twelve of 7.1.4 must be refused with a message
        // that names the format, and no file may be left at the path.
        if (*c.probed == '\0') {
            const auto error = run_fail(*engine, "file.bounce_mix", params);
            EXPECT_NE(error.find("FLAC"), std::string::npos) << error;
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        bounce(params);
        auto r = quorvane::test::run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_fmt", "-of",
                                           "default=nw=1", path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string fields(c.probed);
        EXPECT_NE(r.out.find(fmt::format("channels={}\n", c.channels)), std::string::npos) << r.out;
        // Takes the part after the comma: `12,s32` gives `s32`. The channel count is checked from
        // `c.channels` instead.
        EXPECT_NE(r.out.find(fmt::format("sample_fmt={}\n", fields.substr(fields.find(',') + 1))), std::string::npos)
            << r.out;
        if (std::string_view(c.file).ends_with(".flac")) {
            // `-t` decodes the whole stream without writing output, so damage past the header that
            // ffprobe might not notice also fails the test.
            const auto t = quorvane::test::run_tool({"flac", "-t", "-s", path});
            EXPECT_EQ(t.exit_code, 0) << t.err;
        }
    }
}

TEST_F(Bounce, LevelsAgreeWithFfmpeg) {
    open();
    const auto path = at("tone.wav");
    // 96000 samples are two seconds. Integrated loudness is measured over 400 ms blocks, so the
    // 0.1 s used elsewhere would be too short. Float samples keep quantisation out of the
    // comparison.
    const auto answer = bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 96000, "bit_depth": "32f"}})", path));
    EXPECT_NEAR(answer["peak_db"].get<double>(), 20.0 * std::log10(0.5), 0.01);

    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    auto r = quorvane::test::run_tool(
        {"ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The summary's "I:" and the true peak's "Peak:" lines.
    const auto figure = [&](const std::string& key) {
        // ffmpeg logs to stderr, and ebur128 prints running figures with the same labels before
        // its summary, so the search starts at the last `Summary:`. If that is absent, the
        // position is npos, the key isn't found either, and the check below fails.
        const auto summary = r.err.rfind("Summary:");
        const auto p = r.err.find(key, summary);
        EXPECT_NE(p, std::string::npos) << key;
        // stod skips the padding after the label and stops at the unit. The capital in `Peak:`
        // matters, since the heading `True peak:` comes first and must not match.
        return p == std::string::npos ? 0.0 : std::stod(r.err.substr(p + key.size()));
    };
    EXPECT_NEAR(answer["lufs"].get<double>(), figure("I:"), 0.1);
    const double ours = answer["true_peak_db"].get<double>();
    const double theirs = figure("Peak:");
    // The window is uneven: for an ffmpeg reading of -6.0 dB, anything from -6.4 to -5.8 passes.
    EXPECT_LE(ours, theirs + 0.2);
    EXPECT_GE(ours, theirs - 0.4);

    // Normalising lifts the loudest sample to -0.1 dBFS.
    const auto loud = bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 96000, "normalize": true}})", path));
    // The tone's own peak is about -6.02 dB, so the gain is about 5.92 dB, and the reported peak
    // is the one after it.
    EXPECT_NEAR(loud["peak_db"].get<double>(), -0.1, 0.01);
}

TEST_F(Bounce, SilenceAndTheWholeSession) {
    mix->signal = [](std::size_t, std::int64_t) { return 0.0f; };
    open();
    const auto path = at("quiet.wav");
    const auto answer = bounce(fmt::format(R"({{"path": "{}"}})", path));
    // The logarithm of zero would be minus infinity, which JSON can't hold as a number, so silence
    // is reported as a floor of -144 for all three levels.
    EXPECT_EQ(answer["peak_db"], -144.0);
    EXPECT_EQ(answer["true_peak_db"], -144.0);
    EXPECT_EQ(answer["lufs"], -144.0);
    EXPECT_EQ(mix->mix_renders.back(), (std::pair<std::int64_t, std::int64_t>{0, 4800})) << "no range: the session";

    // A default session has nothing in it to set a length. The bounce then covers one sample, not
    // none, and the file still has a frame to decode.
    engine = std::make_unique<Engine>(model::Session::make_default());
    engine->services.mix = mix;
    const auto empty = bounce(fmt::format(R"({{"path": "{}"}})", path));
    EXPECT_EQ(mix->mix_renders.back(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
    EXPECT_EQ(info(path).frames, 1u);
    EXPECT_DOUBLE_EQ(empty["seconds"].get<double>(), 1.0 / 48000.0);
}

TEST_F(Bounce, LengthLimits) {
    // Four hours at 8 kHz is 115200000 samples: that passes, one more does not.
    session.sample_rate.hz = 8000;
    open();
    const auto path = at("long.wav");
    const auto answer = bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 115200000}})", path));
    // 115200000 / 8000 is 14400 s, exactly four hours, so the limit itself is allowed.
    EXPECT_DOUBLE_EQ(answer["seconds"].get<double>(), 14400.0);
    // Forgets the accepted render, so that the emptiness check below speaks only of the refused
    // one.
    mix->mix_renders.clear();
    expect_refusal_changes_nothing(*engine, {"file.bounce_mix",
                                             fmt::format(R"({{"path": "{}", "start": 0, "end": 115200001}})", path),
                                             "bad parameters for `file.bounce_mix`: bounces are limited to 4 hours"});
    EXPECT_TRUE(mix->mix_renders.empty()) << "refused before rendering";

    // A render holds 2^29 samples: at 48 kHz 89478485 frames of 5.1.
    auto wide = engine->session();
    // The copied session is still at 8 kHz. The rate shows in the message below: the same number
    // of frames would last 186.4 minutes there, not 31.1.
    wide.sample_rate.hz = 48000;
    wide.outputs.front().format = model::ChannelFormat::Surround51;
    engine = std::make_unique<Engine>(wide);
    engine->services.mix = mix;
    mix->mix_channels = 6;
    bounce(fmt::format(R"({{"path": "{}", "start": 0, "end": 89478485}})", path));
    // 2^29 / 6 rounds down to 89478485. One frame more needs 536870916 samples, four over the cap
    // of 536870912. At 48 kHz the limit is about 1864 s, or 31.1 minutes, well below the four-hour
    // limit.
    EXPECT_EQ(run_fail(*engine, "file.bounce_mix", fmt::format(R"({{"path": "{}", "start": 0, "end": 89478486}})", path)),
              "bad parameters for `file.bounce_mix`: bounces of 6 channels are limited to 89478485 samples (31.1 "
              "minutes here)");
}

TEST_F(Bounce, RefusedParametersWriteNothing) {
    open();
    const auto path = at("never.wav");
    // The messages are compared whole. The bus name is quoted trimmed, and `None` is refused
    // although `none` is accepted further down, so the case of that word counts.
    for (const auto& c : std::vector<Refusal>{
             {"file.bounce_mix", "{}", "bad parameters for `file.bounce_mix`: `path` required"},
             {"file.bounce_mix", R"({"path": 7})", "bad parameters for `file.bounce_mix`: `path` required"},
             {"file.bounce_mix", fmt::format(R"({{"path": "{}.mp3"}})", path),
              "bad parameters for `file.bounce_mix`: cannot write `mp3` files (supported: wav, aif, aiff, flac)"},
             {"file.bounce_mix", fmt::format(R"({{"path": "{}", "format": "ogg"}})", path),
              "bad parameters for `file.bounce_mix`: cannot write `ogg` files (supported: wav, aif, aiff, flac)"},
             {"file.bounce_mix", fmt::format(R"({{"path": "{}", "source": " Strings "}})", path),
              "bad parameters for `file.bounce_mix`: unknown bus `Strings`"},
             {"file.bounce_mix", fmt::format(R"({{"path": "{}", "fold_down": "None"}})", path),
              "bad parameters for `file.bounce_mix`: unknown fold_down `None` (use \"stereo\")"},
             {"file.bounce_mix", fmt::format(R"({{"path": "{}", "start": "later"}})", path),
              "bad parameters for `file.bounce_mix`: cannot parse position `later`"},
         })
        expect_refusal_changes_nothing(*engine, c);
    EXPECT_TRUE(mix->mix_renders.empty());
    // Has to come before the accepted bounce below, which creates a file at this very path.
    EXPECT_FALSE(std::filesystem::exists(path));

    const auto folded = fmt::format(R"({{"path": "{}", "start": 0, "end": 10, "fold_down": "none"}})", path);
    bounce(folded);
    EXPECT_TRUE(std::filesystem::exists(path)) << "\"none\" is no fold-down";
    const auto missing = (dir.path() / "no" / "such" / "folder" / "x.wav").string();
    // The wording of a write error is left open here; the answer only has to differ from `<ok>`.
    EXPECT_NE(run_fail(*engine, "file.bounce_mix", fmt::format(R"({{"path": "{}", "end": 10}})", missing)), "<ok>");
    // Takes the mix from the engine only, while the fixture keeps its own pointer. It comes last
    // because bounces on this engine are refused from here on.
    engine->services.mix.reset();
    EXPECT_EQ(run_fail(*engine, "file.bounce_mix", fmt::format(R"({{"path": "{}"}})", path)),
              "unsupported: `file.bounce_mix` needs the mix engine, which this program was started without");
}

// Runs a bounce in a child process whose file-size limit makes the write fail
// midway, as a full disk does; answers the child's error text.
std::string bounce_with_size_limit(Engine& engine, const std::string& params, rlim_t limit) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "pipe failed";
    // The size limit can't be lifted again once the hard limit is lowered, so it is set in a
    // child. The parent's engine and later tests stay unaffected.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        // By default this signal kills the process. Ignored, it lets the write fail with EFBIG,
        // which the engine can report as an error.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        // The limit applies to regular files and not to pipes, so the text still reaches the
        // parent. `_exit` then ends the child without running the exit handlers or flushing the
        // stdio buffers it inherited from the test program.
        const std::string text = run_fail(engine, "file.bounce_mix", params);
        (void)!::write(pipefd[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    // The parent has closed its own write end, or read() would never see the end of the stream. It
    // drains the pipe before waiting, so a long message can't leave the child blocked on a full
    // pipe.
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

// Lists dotfiles as well, so a hidden temporary file would show up. The names are sorted because
// directory order is unspecified.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Replacing a file is all or nothing: a write that fails midway leaves the
// old bounce byte for byte and no partial file beside it, and a link at the
// name is replaced rather than written through into its target.
TEST_F(Bounce, ReplacingAFileIsAllOrNothingAndNeverFollowsALink) {
    open();
    const auto target = dir.path() / "mix.wav";
    bounce(fmt::format(R"({{"path": "{}", "end": 480}})", target.string()));
    const auto old_bytes = read_all(target);
    ASSERT_FALSE(old_bytes.empty());

    // One channel of 4800 float samples alone takes 19200 bytes, so the write passes 4096 bytes
    // and breaks off partway.
    const auto error = bounce_with_size_limit(
        *engine, fmt::format(R"({{"path": "{}", "end": 4800, "bit_depth": "32f"}})", target.string()), 4096);
    // The error names the path that was asked for, not a temporary one.
    EXPECT_EQ(error, target.string() + ": File too large");
    EXPECT_EQ(read_all(target), old_bytes);
    // Checked before the link and its target are created, while the old bounce should be the only
    // entry.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mix.wav"});

    const auto elsewhere = dir.path() / "elsewhere.wav";
    quorvane::test::write_file(elsewhere, "keep");
    const auto link = dir.path() / "link.wav";
    std::filesystem::create_symlink(elsewhere, link);
    bounce(fmt::format(R"({{"path": "{}", "end": 480}})", link.string()));
    EXPECT_EQ(quorvane::test::read_text(elsewhere), "keep");
    // A regular file now stands at the name. Together with the untouched `keep`, this shows that
    // the link itself was replaced.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_all(link).size(), old_bytes.size()) << "the same bounce, now in a file of its own";
}

}  // namespace
}  // namespace quorvane::engine::test
