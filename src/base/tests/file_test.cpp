#include "base/file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every entry of the folder except the named ones: a leftover temporary file
// shows up here.
std::vector<std::string> others(const fs::path& dir, std::initializer_list<std::string_view> known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

TEST(ReadRegularFile, SizesAroundTheCap) {
    TempDir dir;
    struct Case {
        std::size_t size;
        std::uint64_t limit;
        bool ok;
    } cases[] = {{0, 0, true}, {0, 10, true}, {10, 10, true}, {11, 10, false}, {5000, 4999, false}, {5000, 1 << 20, true}};
    for (const Case& c : cases) {
        const std::string content(c.size, 'q');
        test::write_file(dir / "f", content);
        auto r = read_regular_file(dir / "f", c.limit);
        ASSERT_EQ(r.has_value(), c.ok) << c.size << " bytes, cap " << c.limit;
        if (c.ok) {
            EXPECT_EQ(*r, content);
        } else {
            EXPECT_EQ(r.error().kind, FileError::Kind::TooLarge);
            EXPECT_EQ(r.error().message(), "file is too large");
        }
    }
}

// Long files are read in pieces on several threads: every byte must land at
// its own offset whatever the size's relation to the pieces, and a read at the
// end of the file is short rather than failed.
TEST(ReadRegularFile, LongFilesReadInPiecesEqualTheFile) {
    TempDir dir;
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    for (const std::size_t size : {32 * kMiB - 1, 32 * kMiB, 37 * kMiB + 4097}) {
        std::string content(size, '\0');
        std::uint32_t x = 0x9E3779B9u ^ static_cast<std::uint32_t>(size);
        for (char& c : content) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        test::write_file(dir / "long", content);
        auto r = read_regular_file(dir / "long", size);
        ASSERT_TRUE(r) << size;
        ASSERT_EQ(r->size(), size);
        EXPECT_TRUE(*r == content) << "bytes differ in a " << size << "-byte file";

        auto file = ReadableFile::open(dir / "long", size);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), size);
        char tail[64];
        std::size_t got = 99;
        EXPECT_EQ(file->read_at(tail, sizeof tail, size - 10, got), 0);
        EXPECT_EQ(got, 10u);
        EXPECT_EQ(std::string_view(tail, 10), std::string_view(content).substr(size - 10));
        EXPECT_EQ(file->read_at(tail, sizeof tail, size + 5, got), 0);
        EXPECT_EQ(got, 0u);
    }
    EXPECT_FALSE(ReadableFile::open(dir / "long", 37 * kMiB));
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"folder", "fifo"}) {
        // A FIFO with no writer would block a plain open; this one must answer at once.
        auto r = read_regular_file(dir / name, 1 << 20);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, FileError::Kind::NotRegularFile) << name;
        EXPECT_EQ(r.error().message(), "not a regular file");
        EXPECT_EQ(r.error().code, std::string_view(name) == "folder" ? EISDIR : 0) << name;
    }
    auto dev = read_regular_file("/dev/zero", 1 << 20);
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error().kind, FileError::Kind::NotRegularFile);

    auto missing = read_regular_file(dir / "missing", 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileError::Kind::System);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(ReplaceFile, WritesNewAndReplacesOldKeepingTheMode) {
    TempDir dir;
    const fs::path target = dir / "ui.json";
    ASSERT_TRUE(replace_file(target, as_bytes("first")));
    EXPECT_EQ(test::read_text(target), "first");

    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    ASSERT_TRUE(replace_file(target, as_bytes("second, longer")));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(test::read_text(target), "second, longer");
    EXPECT_NE(before.st_ino, after.st_ino) << "the new bytes must arrive through a rename";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_TRUE(others(dir.path(), {"ui.json"}).empty());

    ASSERT_TRUE(replace_file(target, {}));
    EXPECT_EQ(test::read_text(target), "");
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    TempDir dir;
    test::write_file(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "target");
    ASSERT_TRUE(replace_file(dir / "target", as_bytes("new")));
    EXPECT_FALSE(fs::is_symlink(dir / "target"));
    EXPECT_EQ(test::read_text(dir / "target"), "new");
    EXPECT_EQ(test::read_text(dir / "elsewhere"), "keep");
}

TEST(ReplaceFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TempDir dir;
    // The target is a folder with something in it: the rename fails after the
    // temporary file was written.
    fs::create_directories(dir / "busy" / "inside");
    auto busy = replace_file(dir / "busy", as_bytes("x"));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, FileError::Kind::System);
    EXPECT_NE(busy.error().code, 0);
    EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
    EXPECT_TRUE(others(dir.path(), {"busy"}).empty());

    // No folder to put the temporary file in.
    auto nowhere = replace_file(dir / "missing" / "f", as_bytes("x"));
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().code, ENOENT);
    EXPECT_TRUE(others(dir.path(), {"busy"}).empty());
}

TEST(ReplaceFile, AWriteCutShortByTheSizeLimitRemovesItsTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "s.swexel";
    test::write_file(target, "old");
    // In a child, so the lowered limit and the SIGXFSZ it raises stay there.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const std::string big(4096, 'b');
        auto r = replace_file(target, as_bytes(big));
        ::_exit(!r && r.error().code == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write past the limit must fail with EFBIG";
    EXPECT_EQ(test::read_text(target), "old");
    EXPECT_TRUE(others(dir.path(), {"s.swexel"}).empty());
}

}  // namespace
}  // namespace quorvane::base
