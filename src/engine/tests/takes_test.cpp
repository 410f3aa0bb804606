// Planning recorded takes and adding the finished take files to the session.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "audio-io/wav.h"
#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/save.h"
#include "audio_bytes.h"
#include "engine/io/save_hooks.h"
#include "audio-io/decode.h"
#include "engine/takes.h"
#include <nlohmann/json.hpp>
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
// never through what its name leads to. When the name was removed while
// recording, or something else took it (a pipe nobody writes, a link to an
// endless device or to another WAV, another file), the descriptor still holds
// every sample: the take is kept, under its own name when that is free again
// and beside it otherwise, nothing that took the name is read or touched, and
// the engine says so.
TEST(AddRecording, ATakeThatLostItsNameIsKeptAndNothingElseIsRead) {
    test::TempDir dir("eng-takes");
    const fs::path other = write_take(dir.path() / "other.wav", 777, 48000);
    const auto replace = [](const fs::path& p, auto&& put) {
        ASSERT_EQ(::unlink(p.c_str()), 0);
        put(p);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> attack;
        const char* kept_as;  // null: under its own name
        std::function<void(const fs::path&)> left_alone;
    };
    const Case cases[] = {
        {"pipe",
         [&](const fs::path& p) { replace(p, [](const fs::path& q) { ASSERT_EQ(::mkfifo(q.c_str(), 0600), 0); }); },
         "A_01_kept.wav", [](const fs::path& p) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(p))); }},
        {"link to /dev/zero",
         [&](const fs::path& p) { replace(p, [](const fs::path& q) { fs::create_symlink("/dev/zero", q); }); },
         "A_01_kept.wav", [](const fs::path& p) { EXPECT_EQ(fs::read_symlink(p), "/dev/zero"); }},
        {"link to another take",
         [&](const fs::path& p) { replace(p, [&](const fs::path& q) { fs::create_symlink(other, q); }); },
         "A_01_kept.wav", [&](const fs::path& p) { EXPECT_EQ(fs::read_symlink(p), other); }},
        {"another file renamed in, and a kept one there already",
         [&](const fs::path& p) {
             const fs::path copy = p.parent_path() / "copy.wav";
             fs::copy_file(other, copy);
             fs::rename(copy, p);
             touch(p.parent_path() / "A_01_kept.wav");
         },
         "A_01_kept_2.wav",
         [&](const fs::path& p) {
             EXPECT_EQ(fs::file_size(p), fs::file_size(other));
             EXPECT_EQ(fs::file_size(p.parent_path() / "A_01_kept.wav"), 1u);
         }},
        {"removed (a copy is made from the descriptor)", [&](const fs::path& p) { fs::remove(p); }, nullptr,
         [](const fs::path&) {}},
        {"moved away (linked again)",
         [&](const fs::path& p) { fs::rename(p, p.parent_path() / "moved.wav"); }, nullptr,
         [](const fs::path& p) { EXPECT_TRUE(fs::equivalent(p, p.parent_path() / "moved.wav")); }},
        {"removed with its folder", [&](const fs::path& p) { fs::remove_all(p.parent_path()); }, nullptr,
         [](const fs::path&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / c.name;
        auto s = model::Session::make_default();
        const auto t = armed(s, "A", model::ChannelFormat::Mono);
        const auto u = armed(s, "B", model::ChannelFormat::Mono);
        Engine e(std::move(s));
        const std::vector<FinishedTake> takes = {finished(t, write_take(folder / "A_01.wav", 480, 48000)),
                                                 finished(u, write_take(dir.path() / fmt::format("{} B", c.name) / "B_01.wav", 960, 48000))};
        c.attack(takes[0].path);
        const auto clips = add_recording(e, 0, takes, false, 0);
        const fs::path kept = c.kept_as ? folder / c.kept_as : takes[0].path;
        ASSERT_EQ(e.messages().size(), 1u);
        EXPECT_EQ(e.messages()[0],
                  c.kept_as ? fmt::format("{}: another file took the take's name while recording; the take is kept "
                                          "as {}",
                                          takes[0].path.string(), kept.string())
                            : fmt::format("{}: the take lost its name while recording; it is kept under it again",
                                          takes[0].path.string()));
        ASSERT_EQ(clips.size(), 2u);
        const auto& sources = *e.session().sources;
        ASSERT_EQ(sources.size(), 2u);
        EXPECT_EQ(sources[0].path, kept.string());
        EXPECT_FALSE(sources[0].unsaved);
        EXPECT_EQ(sources[0].frames, 480u);
        EXPECT_EQ(sources[1].path, takes[1].path.string());
        EXPECT_EQ(sources[1].frames, 960u);
        // The kept file is the take, whole, on disk under its name.
        auto on_disk = audio_io::decode_file(kept, "wav", io::kMaxAudioFileBytes);
        ASSERT_TRUE(on_disk.has_value());
        ASSERT_EQ(on_disk->second.frames(), 480u);
        EXPECT_EQ(on_disk->second.channels[0][99], 0.99f);
        const auto audio = e.session().pool.shared(sources[0].id);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->audio().channels.at(0).at(99), 0.99f);
        if (c.kept_as) c.left_alone(takes[0].path);
        else c.left_alone(kept);
    }
}

// A take file cut short or grown past the size limit is refused with the
// reader's text; the intact take beside it is added.
// Every name a take may take fits the file name limit of 255 bytes, cut at a
// character boundary: the planned file of a track named at its longest, in
// letters of up to four bytes, leaves room for a part number and for the
// name the take is kept under when another file took its own; and a take so
// named is recorded and kept under that name.
TEST(PlanTakes, EveryNameATakeMayTakeFitsTheFileNameLimit) {
    const auto repeat = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string four = "\xF0\x9D\x90\x80";  // U+1D400, a letter
    const struct {
        const char* what;
        std::string track;
    } cases[] = {
        {"61 four-byte letters and abc", repeat(four, 61) + "abc"},
        {"64 four-byte letters, a track name at its longest", repeat(four, 64)},
        {"64 three-byte letters", repeat("\xE4\xB8\xAD", 64)},
        {"64 ASCII letters", std::string(64, 'a')},
    };
    test::TempDir dir("eng-takes");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = model::Session::make_default();
        const auto t = armed(s, c.track, model::ChannelFormat::Mono);
        Engine e(std::move(s));
        const fs::path fallback = dir.path() / std::to_string(++n);
        const auto plan = plan_takes(e, fallback, 1);
        ASSERT_EQ(plan.size(), 1u);
        const fs::path& take = plan[0].path;
        const std::string stem = take.stem().native();
        EXPECT_TRUE(base::is_valid_utf8(stem));
        EXPECT_TRUE(c.track.starts_with(stem.substr(0, stem.size() - 3))) << "cut from the end only";
        // The longest part and kept names the recorder and the engine make.
        EXPECT_LE(stem.size() + std::string_view("-4294967295_kept_999.wav").size(), 255u) << stem.size();

        // Recorded under that name; a pipe then took the name: the take is
        // kept beside it under a name that fits.
        write_take(take, 480, 48000);
        const std::vector<FinishedTake> takes = {finished(t, take)};
        ASSERT_NE(takes[0].file, nullptr) << "the planned name could not be made";
        ASSERT_EQ(::unlink(take.c_str()), 0);
        ASSERT_EQ(::mkfifo(take.c_str(), 0600), 0);
        const auto clips = add_recording(e, 0, takes, false, 0);
        EXPECT_EQ(clips.size(), 1u);
        const fs::path kept = take.parent_path() / (stem + "_kept.wav");
        ASSERT_EQ(e.session().sources->size(), 1u);
        EXPECT_EQ((*e.session().sources)[0].path, kept.string());
        EXPECT_EQ((*e.session().sources)[0].frames, 480u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept)));
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(take)));
    }
}

TEST(AddRecording, ATakeTheReaderRefusesIsLeftOut) {
    test::TempDir dir("eng-takes");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string error;
    };
    const Case cases[] = {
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
        c.damage(takes[0].path);
        const auto clips = add_recording(e, 0, takes, false, 0);
        ASSERT_EQ(e.messages().size(), 1u);
        EXPECT_EQ(e.messages()[0], fmt::format("{}: {}", takes[0].path.string(), c.error));
        ASSERT_EQ(clips.size(), 1u);
        const auto& sources = *e.session().sources;
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].path, takes[1].path.string());
        EXPECT_EQ(sources[0].frames, 960u);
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

// The files of one long pass follow one another on the track, each from its
// own source; a file that cannot be read leaves its stretch empty and the
// others where they were recorded. Everything is one "Record" step.
TEST(AddRecording, TheFilesOfALongPassFollowOneAnother) {
    test::TempDir dir("eng-takes");
    auto s = model::Session::make_default();
    const auto t = armed(s, "A", model::ChannelFormat::Mono);
    const auto u = armed(s, "B", model::ChannelFormat::Mono);
    Engine e(std::move(s));
    const fs::path f = dir.path();
    auto part = [&](model::TrackId track, const char* name, std::size_t frames, std::uint32_t rate, std::uint32_t n,
                    std::uint64_t offset) {
        FinishedTake take = finished(track, write_take(f / name, frames, rate));
        take.part = n;
        take.offset = offset;
        return take;
    };
    std::vector<FinishedTake> takes = {
        part(t, "A_01.wav", 1000, 48000, 0, 0),     part(t, "A_01-2.wav", 1000, 48000, 1, 1000),
        part(t, "A_01-3.wav", 500, 48000, 2, 2000), part(u, "B_01.wav", 4410, 44100, 0, 0),
        part(u, "B_01-2.wav", 4410, 44100, 1, 4410), part(u, "B_01-3.wav", 100, 44100, 2, 8820),
    };
    fs::resize_file(takes[4].path, 20);  // unreadable: its stretch stays empty
    const auto clips = add_recording(e, 7000, takes, false, 0);
    ASSERT_EQ(clips.size(), 5u);
    struct Want {
        model::TrackId track;
        std::int64_t start, length, offset;
        const char* name;
    };
    const Want want[] = {{t, 7000, 1000, 0, "A_01"},    {t, 8000, 1000, 0, "A_01-2"}, {t, 9000, 500, 0, "A_01-3"},
                         {u, 7000, 4800, 0, "B_01"},    {u, 16600, 109, 0, "B_01-3"}};
    for (std::size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        const auto found = e.session().find_clip(clips[i]);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->track, want[i].track);
        EXPECT_EQ(found->clip->start, want[i].start);
        EXPECT_EQ(found->clip->length, want[i].length);
        EXPECT_EQ(found->clip->name, want[i].name);
        EXPECT_EQ(std::get<model::ClipContent::Audio>(found->clip->content.value).offset, want[i].offset);
    }
    ASSERT_EQ(e.messages().size(), 1u);
    EXPECT_TRUE(e.messages()[0].starts_with(takes[4].path.string() + ": ")) << e.messages()[0];
    EXPECT_EQ(e.undo_history(), std::vector<std::string>{"Record"});
    ASSERT_TRUE(e.undo());
    EXPECT_TRUE(e.session().sources->empty());
}

// A loop pass over several files: each loop pass takes its stretch of the
// whole take, from one file or across two, on its own playlist.
TEST(AddRecording, ALoopPassAcrossFilesTakesItsStretchFromEach) {
    test::TempDir dir("eng-takes");
    auto s = model::Session::make_default();
    const auto t = armed(s, "Audio 1", model::ChannelFormat::Mono);
    Engine e(std::move(s));
    std::vector<FinishedTake> takes;
    const std::size_t lengths[] = {1000, 1000, 500};
    std::uint64_t offset = 0;
    for (std::uint32_t k = 0; k < 3; ++k) {
        takes.push_back(finished(t, write_take(dir.path() / fmt::format("T-{}.wav", k + 1), lengths[k], 48000)));
        takes.back().part = k;
        takes.back().offset = offset;
        offset += lengths[k];
    }
    // 2500 frames looped over 1200: passes [0, 1200) and [1200, 2400); the
    // last 100 frames are less than an eighth of the loop and dropped.
    const auto clips = add_recording(e, 100, takes, true, 1200);
    ASSERT_EQ(clips.size(), 4u);
    const model::Track& track = *e.session().track(t);
    ASSERT_EQ(track.playlists.size(), 2u);
    EXPECT_EQ(track.active_playlist, 1u);
    struct Want {
        std::size_t playlist;
        std::int64_t start, length, offset;
        const char* name;
    };
    const Want want[] = {{0, 100, 1000, 0, "T-1"},
                         {0, 1100, 200, 0, "T-2"},
                         {1, 100, 800, 200, "T-2"},
                         {1, 900, 400, 0, "T-3"}};
    for (std::size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& pl = *track.playlists[want[i].playlist];
        const auto it = std::find_if(pl.clips.begin(), pl.clips.end(), [&](const auto& c) { return c.id == clips[i]; });
        ASSERT_NE(it, pl.clips.end());
        EXPECT_EQ(it->start, want[i].start);
        EXPECT_EQ(it->length, want[i].length);
        EXPECT_EQ(it->name, want[i].name);
        EXPECT_EQ(std::get<model::ClipContent::Audio>(it->content.value).offset, want[i].offset);
    }
    EXPECT_EQ(e.undo_history(), std::vector<std::string>{"Record"});
}

// A take file holds no more than the session reads back as one source: the
// import's 2^30 samples, and at another rate also what converts to that and
// to no channel longer than the converter's 2^28 frames.
TEST(PlanTakes, FilesEndWhereTheSessionCanStillReadThem) {
    struct Case {
        std::size_t channels;
        std::uint32_t rate, session;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {1, 48000, 48000, 1073741824},  // 2^30
        {2, 48000, 48000, 536870912},   // 2^29
        {8, 0, 48000, 134217728},       // 2^27: the session's rate
        {1, 44100, 48000, 246625075},   // 2^28 · 44100 / 48000
        {2, 96000, 48000, 536870912},   // 2^28 · 2 converted, 2^29 in the file
        {16, 44100, 48000, 61656268},   // 2^26 · 44100 / 48000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        const std::uint64_t f = take_file_frames(c.channels, c.rate, c.session);
        EXPECT_EQ(f, c.frames);
        EXPECT_LE(f * c.channels, io::kMaxImportSamples);
        if (c.rate != 0 && c.rate != c.session) {
            const double converted = std::round(double(f) * c.session / c.rate);
            EXPECT_LE(converted * double(c.channels), double(io::kMaxImportSamples));
            EXPECT_LE(converted, double(std::uint64_t{1} << 28));
        }
    }
}

// A pass may add no more audio than the session can hold and open again:
// what it holds already and every armed track's channels count, at the
// session's rate.
TEST(PlanTakes, APassFitsTheRoomTheSessionHasLeft) {
    test::TempDir dir("eng-takes");
    auto s = model::Session::make("Song", 48000);
    armed(s, "A", model::ChannelFormat::Stereo);
    armed(s, "B", model::ChannelFormat::Mono);
    audio_io::AudioBuffer held;
    held.sample_rate = 48000;
    held.channels.assign(2, std::vector<float>(1000000));
    io::add_source(s, "Held", std::move(held), std::nullopt, audio_io::FileFormat::Wav);
    Engine e(std::move(s));
    // 2^31 samples less 2 · 10^6 held and 64 spare a channel, over 3 channels.
    const std::uint64_t room = ((std::uint64_t{1} << 31) - 2000000 - 3 * 64) / 3;
    auto plan = plan_takes(e, dir.path(), 2, 48000);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].pass_frames, room);
    EXPECT_EQ(plan[1].pass_frames, room);
    EXPECT_EQ(plan[0].file_frames, std::uint64_t{1} << 29);
    EXPECT_EQ(plan[1].file_frames, std::uint64_t{1} << 30);
    // Input at 44100 Hz: fewer of its frames fill the same room.
    plan = plan_takes(e, dir.path(), 2, 44100);
    EXPECT_EQ(plan[0].pass_frames, room * 44100 / 48000);
}

// A take's source knows its file from the start, so the autosave's record
// lists it: after a restart the first autosave finds its copy of the take
// unchanged without reading a byte of either file.
TEST(AddRecording, TheFirstAutosaveAfterARestartReadsNoTake) {
    test::TempDir dir("eng-takes");
    const fs::path song = dir.path() / "Song" / "Song.swexel";
    const fs::path autosave = dir.path() / "Autosave" / "Song" / "Song.swexel";
    {
        auto s = model::Session::make("Song", 48000);
        const auto t = armed(s, "A", model::ChannelFormat::Mono);
        Engine e(std::move(s));
        ASSERT_TRUE(io::save_session(e, song));
        const auto plan = plan_takes(e, dir.path(), 1, 48000);
        ASSERT_EQ(plan.size(), 1u);
        const FinishedTake take = finished(t, write_take(plan[0].path, 96000, 48000));
        ASSERT_EQ(add_recording(e, 0, std::span(&take, 1), false, 0).size(), 1u);
        AudioBytes bytes;
        auto first = io::write_session(e.session(), autosave, true);
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(first->audio_files_written, 1u);
        EXPECT_EQ(bytes.read, 0u);
        ASSERT_TRUE(io::save_session(e, song));
    }
    Engine e(model::Session::make_default());
    json::Value open = json::Value::object();
    open["path"] = song.string();
    ASSERT_TRUE(e.execute("session.open", open));
    ASSERT_EQ(e.session().sources->size(), 1u);
    AudioBytes bytes;
    auto again = io::write_session(e.session(), autosave, true);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->audio_files_written, 0u);
    EXPECT_EQ(bytes.read, 0u);
    EXPECT_EQ(bytes.encoded, 0u);
}

}  // namespace
}  // namespace quorvane::engine
