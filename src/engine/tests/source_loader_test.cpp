// The memory a session's audio may take: opening a session, importing a clip
// group and importing another session's tracks are refused, with the same
// message, when the converted audio would pass it, and that before anything
// is converted; the limit itself, and what a pool counts.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio-io/decode.h"
#include "audio-io/encode.h"
#include "engine/io/clip_group_file.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/save.h"
#include "engine/io/source_loader.h"
#include "files_support.h"
#include "model/session.h"

namespace quorvane::engine::test {
namespace {

namespace cg = io::clip_group_file;

// A session file at `rate` with one audio track whose clips play `files`
// (paths relative to the session's folder).
void write_session(const fs::path& path, std::uint32_t rate, const std::vector<std::string>& files) {
    model::Session s = model::Session::make("Big", rate);
    const model::TrackId track = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "T");
    std::int64_t at = 0;
    for (const auto& file : files) {
        model::Source src;
        src.id = model::SourceId{s.alloc_id()};
        src.name = file;
        src.path = file;
        src.channels = 4;
        src.frames = 100;
        src.sample_rate = 8000;
        s.sources.mut().push_back(src);
        model::Clip clip;
        clip.id = model::ClipId{s.alloc_id()};
        clip.name = file;
        clip.start = at;
        clip.length = 100;
        clip.content = model::AudioContent{src.id, 0};
        at += 1000;
        for (auto& h : s.tracks.mut_range())
            if (h->id == track) h.mut().active_mut()->clips.push_back(clip);
    }
    write_text(path, *s.to_json());
}

// A clip-group file whose clips play `files` (relative to its folder).
void write_group(const fs::path& path, const std::vector<std::string>& files) {
    cg::GroupFile f;
    f.sample_rate = 8000;
    f.length = 100;
    f.lanes.emplace_back();
    for (std::size_t i = 0; i < files.size(); ++i) {
        model::Clip clip;
        clip.id = model::ClipId{100 + i};
        clip.name = "c";
        clip.start = static_cast<std::int64_t>(i) * 1000;
        clip.length = 100;
        clip.content = model::AudioContent{model::SourceId{i + 1}, 0};
        f.lanes[0].push_back(clip);
        f.audio[i + 1] = files[i];
    }
    write_text(path, cg::to_text(f));
}

TEST(SessionAudioBudget, MoreThanASessionMayHoldIsRefusedBeforeAnythingIsConverted) {
    TempDir dir;
    // Three silent four-channel files of 2,500,000 frames at 8 kHz (FLAC keeps
    // them small). At 768 kHz each becomes 960,000,000 samples, within one
    // file's limit of 2^30; the three together pass the 2^31 a session holds.
    std::vector<std::string> names;
    for (int i = 1; i <= 3; ++i) {
        names.push_back(fmt::format("big{}.flac", i));
        tool({"sox", "-n", "-r", "8000", "-c", "4", "-b", "16", (dir / names.back()).string(), "trim", "0", "312.5"});
    }
    write_session(dir / "Big.swexel", 768000, names);
    write_group(dir / "Big.swgrp", names);
    const std::string refusal =
        ": the session's audio would take 10.8 GiB at 768000 Hz, more than the 8 GiB a session may hold";

    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"session.open", dir / "Big.swexel"},
        {"file.import_clip_groups", dir / "Big.swgrp"},
        {"file.import_session_data", dir / "Big.swexel"},
    };
    for (const auto& [id, path] : cases) {
        Engine engine(model::Session::make("Before", 768000));
        const Snapshot before = engine.snapshot();
        json::Value params = json::Value::object();
        params["path"] = path.string();
        const auto r = engine.execute(id, params);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().message(), path.string() + refusal) << id;
        EXPECT_EQ(engine.snapshot(), before) << id;
        EXPECT_TRUE(engine.undo_history().empty()) << id;
    }

    // The refusal comes once the files are decoded: nothing was converted.
    std::vector<io::AudioFileRequest> files;
    for (const auto& name : names) files.push_back({dir / name, "flac", name});
    io::LoadProgress progress;
    const auto loaded = io::load_files(files, 768000, 0, &progress);
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().cancelled);
    EXPECT_EQ(loaded.error().samples, 3u * 4u * 240'000'000u);
    EXPECT_EQ(progress.decoded.load(), 3u);
    EXPECT_FALSE(progress.planned.load());
    EXPECT_EQ(progress.conversion.done.load(), 0u);
    EXPECT_EQ(progress.converted.load(), 0u);
}

TEST(SessionAudioBudget, TheLimitCountsWhatTheSessionHoldsAndSharedAudioOnce) {
    TempDir dir;
    write_wav(dir / "a.wav", sine(2, 100, 48000));
    const std::vector<io::AudioFileRequest> files = {{dir / "a.wav", "wav", "a.wav"}};
    // 200 samples on top of what the session holds: up to the budget loads.
    for (const auto& [held, fits] : {std::pair{io::kSessionAudioBudget - 200, true},
                                     std::pair{io::kSessionAudioBudget - 199, false}}) {
        const auto loaded = io::load_files(files, 48000, held, nullptr);
        EXPECT_EQ(loaded.has_value(), fits) << held;
        if (!loaded) {
            EXPECT_EQ(loaded.error().samples, io::kSessionAudioBudget + 1);
        }
    }

    // A pool counts each audio once, however many sources share it.
    model::Session s = model::Session::make("S", 48000);
    const model::SourceId a = io::add_source(s, "a", sine(2, 1000, 48000), std::nullopt, audio_io::FileFormat::Wav);
    io::add_source(s, "b", sine(1, 300, 48000), std::nullopt, audio_io::FileFormat::Wav);
    s.pool.insert(model::SourceId{s.alloc_id()}, s.pool.shared(a));
    EXPECT_EQ(io::held_samples(s.pool), 2300u);

    EXPECT_EQ(io::over_budget_message("x", io::kSessionAudioBudget + 1, 48000),
              "x: the session's audio would take 8.1 GiB at 48000 Hz, more than the 8 GiB a session may hold");
}

TEST(LoadFiles, AnswersPerFileInOrderAndStopsAtAFailureWhenAsked) {
    TempDir dir;
    write_wav(dir / "a.wav", sine(1, 441, 44100));
    write_text(dir / "junk.wav", "not audio");
    ::quorvane::test::write_file(dir / "slow.wav", silent_wav(1, 1, 300));
    const std::vector<io::AudioFileRequest> files = {
        {dir / "a.wav", "wav", "a"},         {dir / "missing.wav", "wav", "missing"},
        {dir / "junk.wav", "wav", "junk"},   {dir / "slow.wav", "wav", "slow"},
        {dir / "." / "a.wav", "wav", "again"},
    };
    io::LoadProgress progress;
    const auto all = io::load_files(files, 48000, 0, &progress);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 5u);
    using F = io::LoadedFile::Failure;
    EXPECT_EQ((*all)[0].failure, F::None);
    ASSERT_TRUE((*all)[0].audio);
    EXPECT_EQ((*all)[0].audio->audio().frames(), 480u);
    EXPECT_EQ((*all)[0].audio->audio().sample_rate, 48000u);
    EXPECT_EQ((*all)[1].failure, F::Read);
    EXPECT_EQ((*all)[2].failure, F::Decode);
    EXPECT_TRUE((*all)[2].message.starts_with("malformed audio: ")) << (*all)[2].message;
    EXPECT_EQ((*all)[3].failure, F::Refused);
    EXPECT_EQ((*all)[3].message, "slow: the sample rate 1 Hz is below 8000 Hz, the lowest rate read");
    EXPECT_EQ((*all)[4].audio, (*all)[0].audio);
    EXPECT_EQ(progress.fraction(), 1.0);

    const auto stopped = io::load_files(files, 48000, 0, nullptr, true);
    ASSERT_TRUE(stopped);
    ASSERT_EQ(stopped->size(), 2u);
    EXPECT_EQ(stopped->back().failure, F::Read);
}

// A file is loaded once however its path is spelled (a hard link, a symbolic
// link, "..", the root seen through /proc), and each name it goes by keeps
// its own message; another file with the same bytes is a file of its own.
TEST(LoadFiles, OneFileUnderSeveralSpellingsIsDecodedOnce) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_wav(dir / "a.wav", sine(2, 441, 44100));
    fs::create_hard_link(dir / "a.wav", dir / "hard.wav");
    fs::create_symlink(dir / "a.wav", dir / "soft.wav");
    fs::copy_file(dir / "a.wav", dir / "copy.wav");
    ::quorvane::test::write_file(dir / "slow.wav", silent_wav(1, 1, 300));
    fs::create_symlink(dir / "slow.wav", dir / "slow-link.wav");
    const fs::path through_proc = fs::path("/proc/self/root") / fs::absolute(dir / "a.wav").relative_path();
    const std::vector<io::AudioFileRequest> files = {
        {dir / "a.wav", "wav", "a"},
        {dir / "hard.wav", "wav", "hard"},
        {dir / "soft.wav", "wav", "soft"},
        {dir / "sub" / ".." / "a.wav", "wav", "dotdot"},
        {through_proc, "wav", "proc"},
        {dir / "copy.wav", "wav", "copy"},
        {dir / "slow.wav", "wav", "slow"},
        {dir / "slow-link.wav", "wav", "slow link"},
        {dir / "missing.wav", "wav", "missing"},
        {dir / "sub" / ".." / "missing.wav", "wav", "missing again"},
    };
    io::LoadProgress progress;
    const auto all = io::load_files(files, 48000, 0, &progress);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), files.size());
    EXPECT_EQ(progress.files.load(), 4u) << "a.wav, copy.wav, slow.wav and missing.wav";
    ASSERT_TRUE((*all)[0].audio);
    for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ((*all)[i].audio, (*all)[0].audio) << files[i].name;
    ASSERT_TRUE((*all)[5].audio);
    EXPECT_NE((*all)[5].audio, (*all)[0].audio);
    EXPECT_EQ((*all)[5].audio->audio(), (*all)[0].audio->audio());
    using F = io::LoadedFile::Failure;
    EXPECT_EQ((*all)[6].failure, F::Refused);
    EXPECT_EQ((*all)[6].message, "slow: the sample rate 1 Hz is below 8000 Hz, the lowest rate read");
    EXPECT_EQ((*all)[7].failure, F::Refused);
    EXPECT_EQ((*all)[7].message, "slow link: the sample rate 1 Hz is below 8000 Hz, the lowest rate read");
    EXPECT_EQ((*all)[8].failure, F::Read);
    EXPECT_EQ((*all)[9].failure, F::Read);
}

// Two names of one file share its decoding only while both still lead to the
// file that was decoded: a name replaced, or a file rewritten, between the look
// at the names and the reading gives each name what it leads to.
TEST(LoadFiles, ANameWhoseFileChangedAfterTheLookIsDecodedOnItsOwn) {
    const auto replace_by = [](const fs::path& name, const std::string& bytes) {
        const fs::path fresh = name.parent_path() / "fresh.tmp";
        write_text(fresh, bytes);
        fs::rename(fresh, name);
    };
    const auto wav = [](const audio_io::AudioBuffer& b) {
        audio_io::EncodeOptions o;
        o.pcm = audio_io::PcmFormat::Float32;
        auto bytes = audio_io::encode(b, o);
        return std::string(bytes->begin(), bytes->end());
    };
    const std::string tone = wav(sine(1, 480, 48000, 1000));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;  // applied to a.wav, which b.wav is a hard link of
        io::LoadedFile::Failure a;
    } cases[] = {
        {"replaced by other audio", [&](const fs::path& a) { replace_by(a, tone); }, io::LoadedFile::Failure::None},
        {"replaced by junk", [&](const fs::path& a) { replace_by(a, "not audio"); }, io::LoadedFile::Failure::Decode},
        {"rewritten in place", [&](const fs::path& a) { write_text(a, tone); }, io::LoadedFile::Failure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_wav(dir / "a.wav", sine(2, 4800, 48000));
        fs::create_hard_link(dir / "a.wav", dir / "b.wav");
        const std::vector<io::AudioFileRequest> files = {{dir / "a.wav", "wav", "a"}, {dir / "b.wav", "wav", "b"}};
        const std::vector<std::optional<io::FileIdentity>> seen = {io::identity_of(files[0].path),
                                                                   io::identity_of(files[1].path)};
        ASSERT_TRUE(seen[0]);
        ASSERT_EQ(seen[0], seen[1]) << "one file under two names";
        c.change(dir / "a.wav");

        io::LoadProgress progress;
        const auto all = io::load_files(files, seen, 48000, 0, &progress);
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), 2u);
        EXPECT_EQ((*all)[0].failure, c.a) << (*all)[0].message;
        // Each name holds what it leads to now, read on its own.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto now = audio_io::decode_file(files[i].path, "wav", io::kMaxAudioFileBytes);
            if (!now) {
                EXPECT_NE((*all)[i].failure, io::LoadedFile::Failure::None) << files[i].name;
                continue;
            }
            ASSERT_TRUE((*all)[i].audio) << files[i].name << ": " << (*all)[i].message;
            EXPECT_EQ((*all)[i].audio->audio().channels.size(), now->second.channels.size()) << files[i].name;
            EXPECT_EQ((*all)[i].audio->audio(), now->second) << files[i].name;
        }
        EXPECT_EQ(progress.files.load(), 2u);
        EXPECT_EQ(progress.fraction(), 1.0);
    }

    // Names that still lead to the file looked at keep sharing one decoding.
    TempDir dir;
    write_wav(dir / "a.wav", sine(2, 480, 48000));
    fs::create_hard_link(dir / "a.wav", dir / "b.wav");
    const std::vector<io::AudioFileRequest> files = {{dir / "a.wav", "wav", "a"}, {dir / "b.wav", "wav", "b"}};
    const std::vector<std::optional<io::FileIdentity>> seen = {io::identity_of(files[0].path),
                                                               io::identity_of(files[1].path)};
    const auto all = io::load_files(files, seen, 48000, 0);
    ASSERT_TRUE(all);
    ASSERT_TRUE((*all)[0].audio);
    EXPECT_EQ((*all)[0].audio, (*all)[1].audio);
}

// Files that become new sources of the session (the imports) are held to the
// channels a session can save; a session's own files are not.
TEST(LoadFiles, NewSourcesAreHeldToTheChannelsASessionCanSave) {
    TempDir dir;
    const std::uint16_t over = static_cast<std::uint16_t>(io::kMaxSourceChannels + 1);
    ::quorvane::test::write_file(dir / "wide.wav", silent_wav(48000, over, 2));
    ::quorvane::test::write_file(dir / "widest.wav", silent_wav(48000, io::kMaxSourceChannels, 2));
    const std::vector<io::AudioFileRequest> files = {{dir / "wide.wav", "wav", "wide.wav"},
                                                     {dir / "widest.wav", "wav", "widest.wav"}};
    const auto imported = io::load_files(files, 48000, 0, nullptr, false, true);
    ASSERT_TRUE(imported);
    EXPECT_EQ((*imported)[0].failure, io::LoadedFile::Failure::Refused);
    EXPECT_EQ((*imported)[0].message, "wide.wav: 16384 channels are more than the 16383 a session can save");
    EXPECT_EQ((*imported)[1].failure, io::LoadedFile::Failure::None);
    const auto opened = io::load_files(files, 48000, 0);
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)[0].failure, io::LoadedFile::Failure::None);
    EXPECT_EQ((*opened)[0].info.channels, over);

    // Through the commands: a clip group is refused, another session's tracks
    // come without that audio, and a session of one's own still opens with it.
    write_session(dir / "Wide.swexel", 48000, {"wide.wav"});
    write_group(dir / "Wide.swgrp", {"wide.wav"});
    const auto run = [&](Engine& engine, std::string_view id, const fs::path& path) {
        json::Value params = json::Value::object();
        params["path"] = path.string();
        return engine.execute(id, params);
    };
    Engine grouped(model::Session::make("S", 48000));
    const auto group = run(grouped, "file.import_clip_groups", dir / "Wide.swgrp");
    ASSERT_FALSE(group);
    EXPECT_EQ(group.error().message(), "wide.wav: 16384 channels are more than the 16383 a session can save");
    EXPECT_TRUE(grouped.session().sources->empty());

    Engine merged(model::Session::make("S", 48000));
    ASSERT_TRUE(run(merged, "file.import_session_data", dir / "Wide.swexel"));
    EXPECT_EQ(merged.session().sources->size(), 1u);
    EXPECT_TRUE(merged.session().pool.empty());
    EXPECT_TRUE(io::save_session(merged, dir / "merged" / "S"));

    Engine own(model::Session::make("S", 48000));
    ASSERT_TRUE(run(own, "session.open", dir / "Wide.swexel"));
    ASSERT_EQ(own.session().pool.size(), 1u);
    EXPECT_EQ(own.session().pool.begin()->second->audio().channels.size(), over);
}

}  // namespace
}  // namespace quorvane::engine::test
