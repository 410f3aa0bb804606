// Saving where the session folder holds traps: links at "Backups" or "Audio
// Files" never let a save write or delete outside the folder, two savers of one
// session never make each other fail, and a replaced file keeps its mode.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/io/import.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "fixture.h"
#include "support/temporaries.h"
#include "support/log_capture.h"

namespace quorvane::engine::test {
namespace {

using quorvane::test::capture;

model::Session session_with(const std::string& comment, bool with_audio = false) {
    model::Session s = model::Session::make("S", 48000);
    s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    s.comments = comment;
    if (with_audio) io::add_source(s, "Kick", sine(1, 300, 48000), std::nullopt, audio_io::FileFormat::Wav);
    return s;
}

// Every entry of a folder with its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = e.is_regular_file() ? file_text(e.path()) : std::string("(folder)");
    return out;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(SaveFolders, LinkedBackupsFolderIsNeitherWrittenNorPruned) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    for (int n = 1; n <= 12; ++n) write_text(outside / fmt::format("S backup {}.swexel", n), fmt::format("mine {}", n));
    const auto before = contents(outside);
    fs::create_directories(dir / "session");
    fs::create_directory_symlink(outside, dir / "session" / "Backups");
    const fs::path target = dir / "session" / "S.swexel";

    capture().take();
    for (const char* comment : {"one", "two", "three"})
        ASSERT_TRUE(io::write_session(session_with(comment), target, false)) << comment;
    EXPECT_EQ(contents(outside), before);
    EXPECT_TRUE(fs::is_symlink(dir / "session" / "Backups"));
    EXPECT_NE(file_text(target).find("three"), std::string::npos);
    // The save went on without a backup and said why, naming the folder.
    int warned = 0;
    for (const auto& l : capture().take())
        if (l.level == log::Level::Warn && l.text.starts_with("no backup of " + target.string() + ": ") &&
            l.text.find("Backups") != std::string::npos)
            ++warned;
    EXPECT_EQ(warned, 2);
}

TEST(SaveFolders, LinkedAudioFolderFailsTheSaveNamingIt) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    write_text(outside / "Kick.wav", "not mine to replace");
    const auto before = contents(outside);
    fs::create_directories(dir / "session");
    fs::create_directory_symlink(outside, dir / "session" / "Audio Files");
    const fs::path target = dir / "session" / "S.swexel";

    auto r = io::write_session(session_with("x", true), target, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with((dir / "session" / "Audio Files").string() + ": ")) << r.error().message();
    EXPECT_EQ(contents(outside), before);
    EXPECT_FALSE(fs::exists(target));
}

TEST(SaveFolders, TwoSaversOfOneSessionNeverMakeEachOtherFail) {
    TempDir dir;
    const fs::path target = dir / "S.swexel";
    ASSERT_TRUE(io::write_session(session_with("start"), target, false));
    constexpr int kSaves = 60;
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_lock;
    std::vector<std::thread> savers;
    for (int t = 0; t < 2; ++t) {
        savers.emplace_back([&, t] {
            for (int i = 0; i < kSaves; ++i) {
                auto r = io::write_session(session_with(fmt::format("saver {} save {}", t, i)), target, false);
                if (!r) {
                    std::lock_guard g(failure_lock);
                    if (failures++ == 0) first_failure = r.error().message();
                }
            }
        });
    }
    for (auto& s : savers) s.join();
    EXPECT_EQ(failures.load(), 0) << first_failure;
    // The file is one whole version, and no temporary file is left behind.
    const std::string text = file_text(target);
    EXPECT_NE(text.find("save 59"), std::string::npos);
    EXPECT_TRUE(model::Session::from_json(text).has_value());
    for (const auto& [name, bytes] : contents(dir.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// A save in the user's folder removes what killed saves of the same session
// left; another session's leftover, a save still being written by another
// instance (whose id names no process here) and the user's files stay.
TEST(SaveFolders, TemporariesLeftByKilledSavesGoAtTheNextSave) {
    TempDir dir;
    const fs::path target = dir / "S.swexel";
    const std::string killed = ::quorvane::test::killed_writers_temporary(dir.path(), "S.swexel");
    const std::string other = ::quorvane::test::killed_writers_temporary(dir.path(), "T.swexel");
    ::quorvane::test::WriterElsewhere saving(dir.path(), "S.swexel");
    ASSERT_FALSE(saving.maker_runs());
    const std::string users[] = {"S.swexel.4242.1765000000000000000.tmp", "S.swexel.x.17.tmp", "notes.2024.12.tmp"};
    for (const std::string& name : users) write_text(dir / name, "the user's");
    ASSERT_TRUE(io::write_session(session_with("x"), target, false));
    EXPECT_FALSE(fs::exists(dir / killed));
    EXPECT_TRUE(fs::exists(dir / other)) << "another session's leftover went";
    EXPECT_TRUE(fs::exists(dir / saving.name())) << "a save still being written lost its file";
    for (const std::string& name : users) EXPECT_EQ(file_text(dir / name), "the user's") << name;
    saving.finish();
    ASSERT_TRUE(io::write_session(session_with("y"), target, false));
    EXPECT_FALSE(fs::exists(dir / saving.name()));
}

TEST(SaveFolders, ReplacedFileAndItsBackupKeepTheFilesMode) {
    TempDir dir;
    const fs::path target = dir / "S.swexel";
    ASSERT_TRUE(io::write_session(session_with("one"), target, false));
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(io::write_session(session_with(fmt::format("mode {:o}", mode)), target, false));
        EXPECT_EQ(mode_of(target), mode);
    }
    // Each backup copies the file as it was, mode included.
    const std::pair<const char*, mode_t> backups[] = {{"S backup 1.swexel", 0600}, {"S backup 2.swexel", 0640},
                                                      {"S backup 3.swexel", 0604}};
    for (const auto& [name, mode] : backups) EXPECT_EQ(mode_of(dir / "Backups" / name), mode) << name;
    // Never its set-id bits: neither the new file nor the backup is a set-id copy.
    ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
    ASSERT_TRUE(io::write_session(session_with("set-id"), target, false));
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(mode_of(dir / "Backups" / "S backup 4.swexel"), 0755u);
}

}  // namespace
}  // namespace quorvane::engine::test
