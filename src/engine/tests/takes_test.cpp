// Planning recorded takes and adding the finished take files to the session.
#include <gtest/gtest.h>

#include <fstream>

#include "audio-io/wav.h"
#include "engine/engine.h"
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
    const FinishedTake take{t, write_take(dir.path() / "Audio 1_01.wav", GetParam().frames, 48000)};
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
        {a, write_take(dir.path() / "A_01.wav", 4410, 44100)},
        {b, write_take(dir.path() / "B_01.wav", 1000, 48000)},
        {a, dir.path() / "missing.wav"},
        {model::TrackId{99999}, write_take(dir.path() / "gone.wav", 10, 48000)},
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
    const FinishedTake empty{c, write_take(dir.path() / "C_01.wav", 0, 48000)};
    EXPECT_TRUE(add_recording(e2, 0, std::span(&empty, 1), false, 0).empty());
    EXPECT_EQ(e2.session().sources->size(), 1u);
    EXPECT_TRUE(e2.undo_history().empty());
}

}  // namespace
}  // namespace quorvane::engine
