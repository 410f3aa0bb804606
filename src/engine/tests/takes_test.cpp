// Planning recorded takes and adding the finished take files to the session.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "audio-io/wav.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/takes.h"
#include "model/session.h"
#include "support/temp_dir.h"

namespace quorvane::engine {
namespace {

namespace fs = std::filesystem;

model::TrackId armed(model::Session& s, std::string name, model::ChannelFormat format, std::string input = "") {
    const auto id = s.add_track(model::TrackKind::Audio, format, name);
    for (auto& t : s.tracks.mut_range()) {
        if (t->id != id) continue;
        t.mut().mixer.record_arm = true;
        if (!input.empty()) t.mut().mixer.input = model::Route::Hardware{input};
    }
    return id;
}

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(PlanTakes, ChannelsFromTheInputRouteWrapRoundTheDevice) {
    struct Case {
        const char* input;
        model::ChannelFormat format;
        std::uint32_t device;
        std::vector<std::uint32_t> channels;
    };
    const Case cases[] = {
        {"In 3-4", model::ChannelFormat::Stereo, 2, {0, 1}},
        {"In 3-4", model::ChannelFormat::Stereo, 8, {2, 3}},
        {"In 8", model::ChannelFormat::Mono, 4, {3}},
        {"In +5", model::ChannelFormat::Mono, 8, {4}},
        {"In +", model::ChannelFormat::Mono, 8, {0}},
        {"In 0", model::ChannelFormat::Mono, 8, {0}},
        {"Mic", model::ChannelFormat::Mono, 8, {0}},
        {"In 2x", model::ChannelFormat::Mono, 8, {0}},
        {"In 99999999999999999999999", model::ChannelFormat::Mono, 8, {0}},
        {"In 1", model::ChannelFormat::Mono, 0, {0}},
        {"In 3", model::ChannelFormat::ambisonics(1), 16, {2, 3, 4, 5}},
    };
    test::TempDir dir("eng-takes");
    for (const Case& c : cases) {
        auto s = model::Session::make_default();
        armed(s, "Audio 1", c.format, c.input);
        Engine e(std::move(s));
        const auto plan = plan_takes(e, dir.path(), c.device);
        ASSERT_EQ(plan.size(), 1u) << c.input;
        EXPECT_EQ(plan[0].channels, c.channels) << c.input << " on " << c.device;
    }
}

TEST(PlanTakes, ArmedActiveAudioTracksIntoNumberedFreeFiles) {
    test::TempDir dir("eng-takes");
    auto s = model::Session::make_default();
    for (int i = 0; i < 4; ++i) s.sources.mut().push_back(model::Source{});  // c = 5
    const auto a = armed(s, "Audio 1", model::ChannelFormat::Mono);
    armed(s, "Off", model::ChannelFormat::Mono);
    s.tracks.mut(s.tracks.size() - 1).mut().inactive = true;
    s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, std::string("Unarmed"));
    const auto midi = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, std::string("Keys"));
    for (auto& t : s.tracks.mut_range())
        if (t->id == midi) t.mut().mixer.record_arm = true;
    const auto b = armed(s, "Gtr/Amp", model::ChannelFormat::Mono);
    touch(dir.path() / "Audio Files" / "Audio 1_05.wav");
    touch(dir.path() / "Audio Files" / "Audio 1_06.wav");
    Engine e(std::move(s));
    const auto plan = plan_takes(e, dir.path(), 2);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].track, a);
    EXPECT_EQ(plan[0].path, dir.path() / "Audio Files" / "Audio 1_07.wav");
    EXPECT_EQ(plan[1].track, b);
    EXPECT_EQ(plan[1].path, dir.path() / "Audio Files" / "Gtr_Amp_05.wav");
    EXPECT_FALSE(fs::exists(dir.path() / "Audio Files" / "Gtr_Amp_05.wav"));

    // A saved session records beside its file.
    auto saved = model::Session::make_default();
    armed(saved, "Audio 1", model::ChannelFormat::Mono);
    // Opening and saving set the folder of the session file.
    saved.path = dir.path() / "proj";
    Engine e2(std::move(saved));
    EXPECT_EQ(plan_takes(e2, "/elsewhere", 2).at(0).path, dir.path() / "proj" / "Audio Files" / "Audio 1_01.wav");
}

TEST(PlanTakes, NeverPicksAnOccupiedNumberEvenPastAThousand) {
    test::TempDir dir("eng-takes");
    const fs::path folder = dir.path() / "Audio Files";
    for (int n = 1; n <= 1000; ++n) touch(folder / fmt::format("T_{:02}.wav", n));
    EXPECT_EQ(take_path(folder, "T", 1), folder / "T_1001.wav");
    fs::create_symlink(folder / "missing", folder / "T_1001.wav");  // a dangling link is occupied too
    EXPECT_EQ(take_path(folder, "T", 1), folder / "T_1002.wav");
    EXPECT_EQ(take_path(folder, "T", 123), folder / "T_1002.wav");
}

fs::path write_take(const fs::path& p, std::size_t frames, std::uint32_t rate) {
    audio_io::AudioBuffer b;
    b.sample_rate = rate;
    b.channels.assign(1, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) b.channels[0][i] = float(i % 100) / 100.0f;
    auto bytes = audio_io::wav::encode(b, audio_io::PcmFormat::Float32, false, std::nullopt, false, false, 0);
    EXPECT_TRUE(bytes.has_value());
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                             static_cast<std::streamsize>(bytes->size()));
    return p;
}

// The take as the recorder hands it over: with the write-only descriptor it
// was written through (none when the file cannot be opened).
FinishedTake finished(model::TrackId track, const fs::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    return {track, p, fd < 0 ? nullptr : std::make_shared<const base::Fd>(fd)};
}

struct LoopCase {
    std::size_t frames;
    std::vector<std::pair<std::int64_t, std::int64_t>> passes;  // offset, length
};

class AddRecordingLoops : public testing::TestWithParam<LoopCase> {};

TEST_P(AddRecordingLoops, PassesGoOnNewPlaylists) {
    test::TempDir dir("eng-takes");
    auto s = model::Session::make_default();
    const auto t = armed(s, "Audio 1", model::ChannelFormat::Mono);
    Engine e(std::move(s));
    const FinishedTake take = finished(t, write_take(dir.path() / "Audio 1_01.wav", GetParam().frames, 48000));
    const auto clips = add_recording(e, 5000, std::span(&take, 1), true, 48000);
    const auto& passes = GetParam().passes;
    ASSERT_EQ(clips.size(), passes.size());
    const model::Track& track = *e.session().track(t);
    ASSERT_EQ(track.playlists.size(), passes.size());
    EXPECT_EQ(track.active_playlist, passes.size() - 1);
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const auto& pl = *track.playlists[k];
        if (k > 0) {
            EXPECT_EQ(pl.name, fmt::format("Audio 1.{:02}", k + 1));
        }
        ASSERT_EQ(pl.clips.size(), 1u);
        const model::Clip& c = pl.clips[0];
        EXPECT_EQ(c.id, clips[k]);
        EXPECT_EQ(c.start, 5000);
        EXPECT_EQ(c.name, "Audio 1_01");
        EXPECT_EQ(std::get<model::ClipContent::Audio>(c.content.value).offset, passes[k].first);
        EXPECT_EQ(c.length, passes[k].second);
    }
    EXPECT_EQ(e.undo_history(), std::vector<std::string>{"Record"});
}

INSTANTIATE_TEST_SUITE_P(Takes, AddRecordingLoops,
                         testing::Values(LoopCase{130000, {{0, 48000}, {48000, 48000}, {96000, 34000}}},
                                         LoopCase{100000, {{0, 48000}, {48000, 48000}}},
                                         LoopCase{96000, {{0, 48000}, {48000, 48000}}},
                                         LoopCase{20000, {{0, 20000}}}));

TEST(AddRecording, SourcesRatesFailuresAndUndo) {
    test::TempDir dir("eng-takes");
    auto s = model::Session::make_default();
    const auto a = armed(s, "A", model::ChannelFormat::Mono);
    const auto b = armed(s, "B", model::ChannelFormat::Mono);
    Engine e(std::move(s));
    const std::vector<FinishedTake> takes = {
        finished(a, write_take(dir.path() / "A_01.wav", 4410, 44100)),
        finished(b, write_take(dir.path() / "B_01.wav", 1000, 48000)),
        finished(a, dir.path() / "missing.wav"),
        finished(model::TrackId{99999}, write_take(dir.path() / "gone.wav", 10, 48000)),
    };
    const auto clips = add_recording(e, 0, takes, false, 0);
    ASSERT_EQ(clips.size(), 2u);
    const auto& sources = *e.session().sources;
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(sources[0].unsaved);  // resampled to the session rate
    EXPECT_EQ(sources[0].frames, 4800u);
    EXPECT_EQ(sources[0].name, "A_01");
    EXPECT_FALSE(sources[1].unsaved);  // the take file is the source
    EXPECT_EQ(sources[1].path, (dir.path() / "B_01.wav").string());
    EXPECT_EQ(e.session().find_clip(clips[0])->clip->length, 4800);
    ASSERT_EQ(e.messages().size(), 1u);
    EXPECT_TRUE(e.messages()[0].starts_with((dir.path() / "missing.wav").string() + ": ")) << e.messages()[0];
    EXPECT_EQ(e.undo_history(), std::vector<std::string>{"Record"});
    ASSERT_TRUE(e.undo());
    EXPECT_TRUE(e.session().sources->empty());

    // An empty take adds a source but no clip and no undo step.
    auto s2 = model::Session::make_default();
    const auto c = armed(s2, "C", model::ChannelFormat::Mono);
    Engine e2(std::move(s2));
    const FinishedTake empty = finished(c, write_take(dir.path() / "C_01.wav", 0, 48000));
    EXPECT_TRUE(add_recording(e2, 0, std::span(&empty, 1), false, 0).empty());
    EXPECT_EQ(e2.session().sources->size(), 1u);
    EXPECT_TRUE(e2.undo_history().empty());
}

// A take is read from the file the recorder wrote, through its descriptor,
// with the checks of every audio read. Whatever took the take's name since
// (a pipe nobody writes, a link to an endless device or to another WAV, any
// other file) is refused at once without being read, and so is a take file
// cut short or grown past the size limit; the intact take beside them is added.
TEST(AddRecording, ReadsOnlyTheFileTheRecorderWrote) {
    test::TempDir dir("eng-takes");
    const fs::path other = write_take(dir.path() / "other.wav", 777, 48000);
    const auto replace = [](const fs::path& p, auto&& put) {
        ASSERT_EQ(::unlink(p.c_str()), 0);
        put(p);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> attack;
        std::string error;
    };
    const Case cases[] = {
        {"pipe",
         [&](const fs::path& p) { replace(p, [](const fs::path& q) { ASSERT_EQ(::mkfifo(q.c_str(), 0600), 0); }); },
         "no longer the file that was recorded"},
        {"link to /dev/zero",
         [&](const fs::path& p) { replace(p, [](const fs::path& q) { fs::create_symlink("/dev/zero", q); }); },
         "no longer the file that was recorded"},
        {"link to another take",
         [&](const fs::path& p) { replace(p, [&](const fs::path& q) { fs::create_symlink(other, q); }); },
         "no longer the file that was recorded"},
        {"another file renamed in",
         [&](const fs::path& p) {
             const fs::path copy = p.parent_path() / "copy.wav";
             fs::copy_file(other, copy);
             fs::rename(copy, p);
         },
         "no longer the file that was recorded"},
        {"removed", [&](const fs::path& p) { fs::remove(p); }, std::strerror(ENOENT)},
        {"cut short", [](const fs::path& p) { fs::resize_file(p, 20); }, "malformed audio: WAV has no fmt chunk"},
        {"grown past the limit", [](const fs::path& p) { fs::resize_file(p, io::kMaxAudioFileBytes + 1); },
         "file is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / c.name;
        auto s = model::Session::make_default();
        const auto t = armed(s, "A", model::ChannelFormat::Mono);
        const auto u = armed(s, "B", model::ChannelFormat::Mono);
        Engine e(std::move(s));
        const std::vector<FinishedTake> takes = {finished(t, write_take(folder / "A_01.wav", 480, 48000)),
                                                 finished(u, write_take(folder / "B_01.wav", 960, 48000))};
        c.attack(takes[0].path);
        const auto clips = add_recording(e, 0, takes, false, 0);
        ASSERT_EQ(e.messages().size(), 1u);
        EXPECT_EQ(e.messages()[0], fmt::format("{}: {}", takes[0].path.string(), c.error));
        // Only the intact take is in the session, with its own samples.
        ASSERT_EQ(clips.size(), 1u);
        const auto& sources = *e.session().sources;
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].path, takes[1].path.string());
        EXPECT_EQ(sources[0].frames, 960u);
        const auto audio = e.session().pool.shared(sources[0].id);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->audio().channels.at(0).at(99), 0.99f);
    }

    // A take handed over without its descriptor is not read by its name.
    auto s = model::Session::make_default();
    const auto t = armed(s, "A", model::ChannelFormat::Mono);
    Engine e(std::move(s));
    const FinishedTake bare{t, write_take(dir.path() / "bare.wav", 10, 48000), nullptr};
    EXPECT_TRUE(add_recording(e, 0, std::span(&bare, 1), false, 0).empty());
    ASSERT_EQ(e.messages().size(), 1u);
    EXPECT_EQ(e.messages()[0], bare.path.string() + ": the take's file is not open");
    EXPECT_TRUE(e.session().sources->empty());
}

}  // namespace
}  // namespace quorvane::engine
