#include "base/file.h"

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <chrono>
#include <thread>

#include <fmt/format.h>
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

mode_t kind_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// What sits at the target and is not a regular file is written into or
// refused, never replaced by a regular file: a bounce to /dev/null must leave
// the device node (as root, a rename would have replaced it).
TEST(ReplaceFile, DevicesAreWrittenIntoAndLinksToThemKept) {
    TempDir dir;
    fs::create_symlink("/dev/null", dir / "null");
    ASSERT_TRUE(replace_file(dir / "null", as_bytes("bounce")));
    EXPECT_EQ(kind_of(dir / "null"), S_IFLNK);
    EXPECT_EQ(fs::read_symlink(dir / "null"), "/dev/null");
    EXPECT_EQ(kind_of("/dev/null"), S_IFCHR);

    // A full device answers the system's error and stays as it was.
    fs::create_symlink("/dev/full", dir / "full");
    auto full = replace_file(dir / "full", as_bytes("screenshot"));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, ENOSPC);
    EXPECT_EQ(kind_of(dir / "full"), S_IFLNK);
    EXPECT_TRUE(others(dir.path(), {"null", "full"}).empty());

    // A device node of our own (only root may make one): written into, kept.
    if (::geteuid() == 0 && ::mknod((dir / "node").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        ASSERT_TRUE(replace_file(dir / "node", as_bytes("bounce")));
        EXPECT_EQ(kind_of(dir / "node"), S_IFCHR);
    }
}

TEST(ReplaceFile, AFifoIsWrittenIntoWhenReadAndRefusedWhenNot) {
    TempDir dir;
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Nobody reads: refused at once rather than waiting for a reader.
    auto unread = replace_file(fifo, as_bytes("x"));
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().kind, FileError::Kind::NoReader);
    EXPECT_EQ(unread.error().message(), "nothing is reading from the pipe");
    EXPECT_EQ(kind_of(fifo), S_IFIFO);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string payload(200000, 'p');  // more than a pipe holds: the writer waits for the reader
    std::string got;
    std::thread drain([&] {
        // Until the writer has opened its end a read finds nothing (EAGAIN,
        // or 0 with no writer yet): wait for the whole payload, for a while.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buf[8192];
        while (got.size() < payload.size() && std::chrono::steady_clock::now() < until) {
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto written = replace_file(fifo, as_bytes(payload));
    drain.join();
    ::close(reader);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(got, payload);
    EXPECT_EQ(kind_of(fifo), S_IFIFO);
    EXPECT_TRUE(others(dir.path(), {"pipe"}).empty());

    // A reader that goes away mid-write is an error, not the end of the
    // process (SIGPIPE's default); in a child, so a fault cannot end the test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int early = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        std::thread leave([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close(early);
        });
        auto r = replace_file(fifo, as_bytes(payload));
        leave.join();
        ::_exit(!r && r.error().code == EPIPE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must fail with EPIPE";
}

// /dev/stdout and its kind are links into a process's descriptor folder: the
// bytes go to the open file, whatever it is, and the link stays.
TEST(ReplaceFile, DescriptorLinksAreWrittenThrough) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    fs::create_symlink(fmt::format("/proc/self/fd/{}", ends[1]), dir / "out");
    ASSERT_TRUE(replace_file(dir / "out", as_bytes("to the pipe")));
    ::close(ends[1]);
    char buf[64] = {};
    EXPECT_EQ(::read(ends[0], buf, sizeof buf), 11);
    EXPECT_EQ(std::string_view(buf), "to the pipe");
    ::close(ends[0]);
    EXPECT_EQ(kind_of(dir / "out"), S_IFLNK);

    // A descriptor open on a regular file: the file gets exactly the bytes.
    test::write_file(dir / "log", "a much longer old content");
    const int fd = ::open((dir / "log").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "log").c_str(), &before), 0);
    fs::create_symlink(fmt::format("/proc/self/fd/{}", fd), dir / "held");
    ASSERT_TRUE(replace_file(dir / "held", as_bytes("new")));
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "log").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(test::read_text(dir / "log"), "new");
    EXPECT_EQ(kind_of(dir / "held"), S_IFLNK);

    // A closed descriptor fails; nothing is made in its place.
    fs::create_symlink("/proc/self/fd/987654", dir / "closed");
    EXPECT_FALSE(replace_file(dir / "closed", as_bytes("x")));
    EXPECT_EQ(kind_of(dir / "closed"), S_IFLNK);
}

TEST(ReplaceFile, SocketsAreRefused) {
    TempDir dir;
    // A listening socket's node, made by Python (the test stays in C++ otherwise).
    const fs::path sock = dir / "sock";
    ASSERT_EQ(std::system(fmt::format("/usr/bin/python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('{}')\"",
                                      sock.string()).c_str()),
              0);
    ASSERT_EQ(kind_of(sock), S_IFSOCK);
    auto r = replace_file(sock, as_bytes("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FileError::Kind::NotRegularFile);
    EXPECT_EQ(kind_of(sock), S_IFSOCK);
}

// The replaced file's set-id bits never pass to the new one, and a link's
// target lends it nothing: its mode is the target's, not the link's.
TEST(ReplaceFile, SetIdBitsAreNeverCopied) {
    TempDir dir;
    const fs::path direct = dir / "tool";
    test::write_file(direct, "old");
    ASSERT_EQ(::chmod(direct.c_str(), ::geteuid() == 0 ? 06755 : 04755), 0);
    ASSERT_TRUE(replace_file(direct, as_bytes("new")));
    struct stat st {};
    ASSERT_EQ(::stat(direct.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    const fs::path setid = dir / "setid";
    test::write_file(setid, "keep");
    ASSERT_EQ(::chmod(setid.c_str(), ::geteuid() == 0 ? 06755 : 04755), 0);
    fs::create_symlink(setid, dir / "link");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(replace_file(dir / "link", as_bytes("new")));
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(test::read_text(setid), "keep");
}

// Every legal name can be replaced: the temporary name is cut to fit, and
// leftovers under the cut name are still found.
TEST(ReplaceFile, LongNamesStayWithinTheNameLimit) {
    TempDir dir;
    for (const std::size_t length : {200u, 230u, 255u}) {
        const fs::path target = dir / std::string(length, 'n');
        ASSERT_TRUE(replace_file(target, as_bytes("a"))) << length;
        ASSERT_TRUE(replace_file(target, as_bytes("b"))) << length;
        EXPECT_EQ(test::read_text(target), "b");
        fs::remove(target);
    }
    // Multi-byte characters are cut whole: 120 two-byte characters.
    std::string accented;
    for (int i = 0; i < 120; ++i) accented += "\xc3\xa9";
    ASSERT_TRUE(replace_file(dir / accented, as_bytes("x")));
    EXPECT_TRUE(others(dir.path(), {accented}).empty());

    // A leftover of an ended process under the cut name is removed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const fs::path target = dir / std::string(255, 'n');
    const std::string leftover = std::string(255 - 36, 'n') + fmt::format(".{}.123.tmp", static_cast<long long>(child));
    test::write_file(dir / leftover, "stale");
    remove_stale_temporaries(target);
    EXPECT_FALSE(fs::exists(dir / leftover));
}

TEST(ReplaceFile, APathWithANulIsRefused) {
    TempDir dir;
    std::string name = (dir / "clip").native();
    name += std::string_view("\0.wav", 5);
    auto r = replace_file(fs::path(name), as_bytes("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FileError::Kind::NulInPath);
    EXPECT_EQ(r.error().message(), "path contains a NUL byte");
    EXPECT_TRUE(others(dir.path(), {}).empty());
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
