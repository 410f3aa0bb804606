#include "base/file.h"

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <string>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "support/strangers_link.h"
#include "support/temporaries.h"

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

// An output's target that is not a regular file is written into or refused,
// never replaced by a regular file: a bounce to /dev/null must leave the
// device node (as root, a rename would have replaced it).
TEST(WriteOutput, DevicesAreWrittenIntoAndLinksToThemKept) {
    TempDir dir;
    fs::create_symlink("/dev/null", dir / "null");
    ASSERT_TRUE(write_output(dir / "null", as_bytes("bounce")));
    EXPECT_EQ(kind_of(dir / "null"), S_IFLNK);
    EXPECT_EQ(fs::read_symlink(dir / "null"), "/dev/null");
    EXPECT_EQ(kind_of("/dev/null"), S_IFCHR);

    // A full device answers the system's error and stays as it was.
    fs::create_symlink("/dev/full", dir / "full");
    auto full = write_output(dir / "full", as_bytes("screenshot"));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, ENOSPC);
    EXPECT_EQ(kind_of(dir / "full"), S_IFLNK);
    EXPECT_TRUE(others(dir.path(), {"null", "full"}).empty());

    // A device node of our own (only root may make one): written into, kept.
    if (::geteuid() == 0 && ::mknod((dir / "node").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        ASSERT_TRUE(write_output(dir / "node", as_bytes("bounce")));
        EXPECT_EQ(kind_of(dir / "node"), S_IFCHR);
    }
}

// Reads everything a FIFO's reader end receives until `enough` bytes came or
// the writer closed, for at most the tests' patience.
std::string drain(int reader, std::size_t enough) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    char buf[8192];
    bool writer_seen = false;
    while (got.size() < enough && std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::read(reader, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            writer_seen = true;
        } else if (n == 0 && writer_seen) {
            break;  // the writer closed its end
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return got;
}

// The end of a background write, waited for a bounded time.
struct Finished {
    std::promise<std::expected<void, FileError>> promise;
    std::future<std::expected<void, FileError>> future = promise.get_future();
    OutputOptions options(std::chrono::milliseconds stall = std::chrono::seconds(10)) {
        OutputOptions o;
        o.stall_limit = stall;
        o.finished = [this](const std::expected<void, FileError>& r) { promise.set_value(r); };
        return o;
    }
    std::optional<std::expected<void, FileError>> wait() {
        if (future.wait_for(test::kPatience) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
};

TEST(WriteOutput, AFifoIsWrittenIntoWhenReadAndRefusedWhenNot) {
    TempDir dir;
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Nobody reads: refused at once rather than waiting for a reader.
    auto unread = write_output(fifo, as_bytes("x"));
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().kind, FileError::Kind::NoReader);
    EXPECT_EQ(unread.error().message(), "nothing is reading from the pipe");
    EXPECT_EQ(kind_of(fifo), S_IFIFO);

    // More than a pipe holds: what the reader does not take at once goes on
    // in the background, and all of it arrives.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string payload(200000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
    Finished end;
    std::string got;
    std::thread reading([&] { got = drain(reader, payload.size()); });
    auto written = write_output(fifo, as_bytes(payload), end.options());
    reading.join();
    ::close(reader);
    ASSERT_TRUE(written) << written.error().message();
    const auto outcome = end.wait();
    ASSERT_TRUE(outcome) << "the background write never ended";
    EXPECT_TRUE(*outcome) << outcome->error().message();
    EXPECT_TRUE(got == payload) << got.size() << " of " << payload.size() << " bytes arrived";
    EXPECT_EQ(kind_of(fifo), S_IFIFO);
    EXPECT_TRUE(others(dir.path(), {"pipe"}).empty());

    // A reader that goes away mid-write is an error, not the end of the
    // process (SIGPIPE's default); in a child, so a fault cannot end the test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int early = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        Finished gone;
        auto r = write_output(fifo, as_bytes(payload), gone.options());
        ::close(early);
        const auto late = gone.wait();
        ::_exit(r && late && !*late && late->error().code == EPIPE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must fail with EPIPE";
}

// A reader that holds the FIFO open and never reads cannot hold the caller:
// the call answers while the reader still sleeps, and the background write
// gives up after the stall limit.
TEST(WriteOutput, AReaderThatNeverReadsHoldsNeitherTheCallerNorTheWriter) {
    TempDir dir;
    const fs::path fifo = dir / "held";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string payload(1 << 20, 'b');
    Finished end;
    auto call = std::async(std::launch::async, [&] { return write_output(fifo, as_bytes(payload), end.options(std::chrono::milliseconds(200))); });
    // The reader never reads while the caller is waited for: a caller that
    // waits for it never answers, however long the patience.
    const bool answered = call.wait_for(test::kPatience) == std::future_status::ready;
    // Had it waited for the reader, read until it lets go so the test ends.
    while (call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        char buf[65536];
        while (::read(reader, buf, sizeof buf) > 0) {
        }
    }
    EXPECT_TRUE(answered) << "the caller waited for the reader";
    auto r = call.get();
    ASSERT_TRUE(r) << r.error().message();
    if (answered) {
        const auto outcome = end.wait();
        ASSERT_TRUE(outcome) << "the background write never gave up";
        ASSERT_FALSE(*outcome);
        EXPECT_EQ(outcome->error().kind, FileError::Kind::ReaderStalled);
        EXPECT_EQ(outcome->error().message(), "the reader stopped reading");
    }
    ::close(reader);
}

// In a shared sticky folder another user's FIFO or device at the name would
// take the bytes and leave nothing on disk: refused, and the reader gets
// nothing, whether the node is at the name or behind a link. Needs root to
// give a node away.
TEST(WriteOutput, AnotherUsersFifoOrDeviceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a node of another user";
    TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    constexpr uid_t kNobody = 65534;
    const fs::path fifo = shared / "mix.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::mknod((shared / "dev.wav").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    ASSERT_EQ(::chown((shared / "dev.wav").c_str(), kNobody, kNobody), 0);
    fs::create_symlink(fifo, shared / "link.wav");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const char* name : {"mix.wav", "dev.wav", "link.wav"}) {
        auto r = write_output(shared / name, as_bytes("bounce"));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, FileError::Kind::OtherOwner) << name;
        EXPECT_EQ(r.error().message(), "belongs to another user");
    }
    char buf[16];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the other user's reader got bytes";
    ::close(reader);
    EXPECT_EQ(kind_of(fifo), S_IFIFO);
    EXPECT_EQ(kind_of(shared / "dev.wav"), S_IFCHR);
    EXPECT_EQ(kind_of(shared / "link.wav"), S_IFLNK);
    EXPECT_TRUE(others(shared, {"mix.wav", "dev.wav", "link.wav"}).empty());
}

// A link into the process's own open files would cut short its log, or feed
// its own pipes: refused, the file or pipe left as it was and the link kept.
TEST(WriteOutput, LinksToTheProgramsOwnOpenFilesAreRefused) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    test::write_file(dir / "log", "the program's log");
    const int log = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(log, 0);
    const fs::path fifo = dir / "own.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int own_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(own_reader, 0);

    fs::create_symlink(fmt::format("/proc/self/fd/{}", ends[1]), dir / "pipe.wav");
    fs::create_symlink(fmt::format("/proc/self/fd/{}", log), dir / "planted.wav");
    fs::create_symlink(dir / "log", dir / "named.wav");
    fs::create_symlink(fifo, dir / "fifo.wav");
    const fs::path direct = fmt::format("/proc/self/fd/{}", log);
    for (const fs::path& p : {dir / "pipe.wav", dir / "planted.wav", dir / "named.wav", direct, dir / "fifo.wav"}) {
        auto r = write_output(p, as_bytes("RIFF...WAVE"));
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind, FileError::Kind::OwnOpenFile) << p;
        EXPECT_EQ(r.error().message(), "is one of the program's own open files");
    }
    ::close(ends[1]);
    ::close(log);
    char buf[64];
    EXPECT_EQ(::read(ends[0], buf, sizeof buf), 0) << "bytes went into the program's own pipe";
    EXPECT_EQ(::read(own_reader, buf, sizeof buf), 0) << "bytes went into a FIFO the program reads";
    ::close(ends[0]);
    ::close(own_reader);
    EXPECT_EQ(test::read_text(dir / "log"), "the program's log");
    for (const char* name : {"pipe.wav", "planted.wav", "named.wav", "fifo.wav"})
        EXPECT_EQ(kind_of(dir / name), S_IFLNK) << name;

    // Once the log is closed, a link to it is an ordinary link: replaced.
    ASSERT_TRUE(write_output(dir / "named.wav", as_bytes("new")));
    EXPECT_EQ(kind_of(dir / "named.wav"), S_IFREG);
    EXPECT_EQ(test::read_text(dir / "log"), "the program's log");

    // A closed descriptor fails; nothing is made in its place.
    fs::create_symlink("/proc/self/fd/987654", dir / "closed");
    EXPECT_FALSE(write_output(dir / "closed", as_bytes("x")));
    EXPECT_EQ(kind_of(dir / "closed"), S_IFLNK);
}

// A process that holds, under fixed numbers, the write end of a pipe of its
// own (1, as the `sleep` of `sleep 20 | sh` holds it), one end of a socket
// pair (3) and /dev/null (4), until it is ended: what another program's
// descriptors lead to. It reads its pipe itself, as the shell would, and
// passes on what came to the test through another pipe (this process holds
// no end of the first one, or it would count as its own).
struct DescriptorHolder {
    pid_t pid = -1;
    bool ready = false;
    int report = -1;
    int socket_peer = -1;
    DescriptorHolder() {
        int relay[2];
        int sockets[2];
        if (::pipe(relay) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            // Only calls safe after a fork; what is kept moves out of the
            // way of the fixed numbers first.
            const int out = ::fcntl(relay[1], F_DUPFD, 100);
            const int sock = ::fcntl(sockets[1], F_DUPFD, 100);
            int ends[2];
            if (out < 0 || sock < 0 || ::pipe(ends) != 0) ::_exit(1);
            const int in = ::fcntl(ends[0], F_DUPFD, 100);
            ::dup2(ends[1], 1);
            ::dup2(sock, 3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 4);
            // Ready: the test waits for this byte before it looks.
            if (::write(out, "R", 1) != 1) ::_exit(1);
            char buf[4096];
            while (true) {
                const ssize_t n = ::read(in, buf, sizeof buf);
                if (n > 0) ::write(out, buf, static_cast<std::size_t>(n));
            }
        }
        ::close(relay[1]);
        ::close(sockets[1]);
        report = relay[0];
        socket_peer = sockets[0];
        char byte = 0;
        ready = pid > 0 && ::read(report, &byte, 1) == 1;
        ::fcntl(report, F_SETFL, O_NONBLOCK);
        ::fcntl(socket_peer, F_SETFL, O_NONBLOCK);
    }
    ~DescriptorHolder() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(report);
        ::close(socket_peer);
    }
    // What reached the pipe and the socket before this call. A mark goes into
    // the pipe after the writes; once the relay handed it on, all that came
    // before it was handed on too, however late the holder ran. The socket's
    // bytes are in its peer as soon as they were written.
    std::string received() {
        static constexpr std::string_view mark = "\x01end of the writes\x01";
        const int in = ::open(fmt::format("/proc/{}/fd/1", static_cast<long long>(pid)).c_str(), O_WRONLY);
        const bool marked = in >= 0 && ::write(in, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size());
        if (in >= 0) ::close(in);
        std::string got;
        char buf[4096];
        ssize_t n = 0;
        const auto until = std::chrono::steady_clock::now() + test::kPatience;
        while (marked && got.find(mark) == std::string::npos && std::chrono::steady_clock::now() < until) {
            if ((n = ::read(report, buf, sizeof buf)) > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        if (const auto at = got.find(mark); at != std::string::npos)
            got.erase(at, mark.size());
        else
            got += "[the holder never passed on the mark]";
        while ((n = ::read(report, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        while ((n = ::read(socket_peer, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
};

// A descriptor link leads to an open object of some process: another
// program's pipe would hand the bytes to whatever reads it (a shell runs
// them), its socket or device would take them silently; the program's own
// pipe would feed it its output. All refused, whatever the links on the way.
TEST(WriteOutput, DescriptorLinksToPipesSocketsAndDevicesAreRefused) {
    TempDir dir;
    DescriptorHolder other;
    ASSERT_TRUE(other.ready);
    int own[2];
    ASSERT_EQ(::pipe(own), 0);
    ::fcntl(own[0], F_SETFL, O_NONBLOCK);

    const std::string theirs = fmt::format("/proc/{}/fd", static_cast<long long>(other.pid));
    fs::create_symlink(theirs + "/1", dir / "info.txt");
    fs::create_symlink(theirs + "/3", dir / "socket.wav");
    fs::create_symlink(theirs + "/4", dir / "device.wav");
    fs::create_symlink(theirs, dir / "their-fds");
    // More hops than any fixed look-ahead.
    fs::create_symlink(dir / "info.txt", dir / "hop0");
    for (int i = 1; i < 12; ++i) fs::create_symlink(dir / fmt::format("hop{}", i - 1), dir / fmt::format("hop{}", i));
    fs::create_symlink(fmt::format("/dev/fd/{}", own[1]), dir / "own.wav");

    struct Case {
        fs::path path;
        FileError::Kind kind;
    } cases[] = {
        {dir / "info.txt", FileError::Kind::NotRegularFile},
        {theirs + "/1", FileError::Kind::NotRegularFile},
        {dir / "their-fds" / "1", FileError::Kind::NotRegularFile},
        {dir / "hop11", FileError::Kind::NotRegularFile},
        {dir / "socket.wav", FileError::Kind::NotRegularFile},
        {dir / "device.wav", FileError::Kind::NotRegularFile},
        {dir / "own.wav", FileError::Kind::OwnOpenFile},
    };
    for (const Case& c : cases) {
        auto r = write_output(c.path, as_bytes("x\ntouch PWNED\n"));
        EXPECT_FALSE(r) << c.path << " was written";
        if (!r) {
            EXPECT_EQ(r.error().kind, c.kind) << c.path << ": " << r.error().message();
        }
    }
    EXPECT_EQ(other.received(), "") << "another program's descriptor was written";
    char buf[64];
    EXPECT_LT(::read(own[0], buf, sizeof buf), 0) << "the program's own pipe was written";
    ::close(own[0]);
    ::close(own[1]);
    for (const char* name : {"info.txt", "socket.wav", "device.wav", "hop11", "own.wav"})
        EXPECT_EQ(kind_of(dir / name), S_IFLNK) << name;

    // The program's standard output, a pipe, through /dev/stdout and a link
    // to it: refused as the program's own.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    ::dup2(out[1], 1);
    fs::create_symlink("/dev/stdout", dir / "stdout.wav");
    auto through_dev = write_output("/dev/stdout", as_bytes("RIFF"));
    auto through_link = write_output(dir / "stdout.wav", as_bytes("RIFF"));
    ::dup2(saved, 1);
    ::close(saved);
    ::close(out[1]);
    for (const auto* r : {&through_dev, &through_link}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().kind, FileError::Kind::OwnOpenFile) << r->error().message();
    }
    EXPECT_EQ(::read(out[0], buf, sizeof buf), 0) << "the program's standard output was written";
    ::close(out[0]);
}

// A link another user put in a shared sticky folder is not followed for a
// write: it could lead anywhere the user (root here) may write, /dev/null
// standing in for any of the system's devices. The folder's owner's links and
// the user's own are followed as before. Needs root to give a link away.
TEST(WriteOutput, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    const fs::path shared = dir / "shared";
    const fs::path theirs = dir / "theirs";
    for (const fs::path& p : {shared, theirs}) {
        fs::create_directory(p);
        ASSERT_EQ(::chmod(p.c_str(), 01777), 0);
    }
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    const fs::path fifo = dir / "mine.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directory(dir / "elsewhere");

    const auto link = [](const fs::path& to, const fs::path& at, uid_t owner) {
        fs::create_symlink(to, at);
        return ::lchown(at.c_str(), owner, owner) == 0;
    };
    ASSERT_TRUE(link("/dev/null", shared / "null.wav", kNobody));
    ASSERT_TRUE(link(fifo, shared / "fifo.wav", kNobody));
    ASSERT_TRUE(link(dir / "elsewhere", shared / "folder", kNobody));
    // A chain of the user's own links with one of another user's deep inside.
    ASSERT_TRUE(link("/dev/null", shared / "c0", kNobody));
    for (int i = 1; i < 11; ++i)
        ASSERT_TRUE(link(shared / fmt::format("c{}", i - 1), shared / fmt::format("c{}", i), 0));
    ASSERT_TRUE(link("/dev/null", shared / "mine.wav", 0));
    ASSERT_TRUE(link("/dev/null", theirs / "owners.wav", kNobody));
    fs::create_directory(dir / "followed");
    ASSERT_TRUE(link(dir / "followed", theirs / "folder", kNobody));

    for (const fs::path& p :
         {shared / "null.wav", shared / "fifo.wav", shared / "folder" / "out.wav", shared / "c10"}) {
        auto r = write_output(p, as_bytes("bounce"));
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind, FileError::Kind::OtherOwner) << p << ": " << r.error().message();
        EXPECT_EQ(r.error().message(), "belongs to another user");
    }
    char buf[16];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the FIFO got bytes through another user's link";
    EXPECT_TRUE(others(dir / "elsewhere", {}).empty()) << "a file was made through another user's folder link";
    EXPECT_EQ(kind_of(shared / "null.wav"), S_IFLNK);

    ::close(reader);
    for (const fs::path& p : {shared / "mine.wav", theirs / "owners.wav", theirs / "folder" / "out.wav"}) {
        auto r = write_output(p, as_bytes("bounce"));
        EXPECT_TRUE(r) << p << ": " << r.error().message();
    }
    EXPECT_EQ(test::read_text(dir / "followed" / "out.wav"), "bounce");
}

// The folder a walk judged is the one written in: a folder on the way
// swapped for a link to another folder between the walk and the replace (the
// hook stands where another process would act) changes nothing. The file and
// its temporary land in the folder walked; the other folder gets nothing.
TEST(WriteOutput, TheReplaceHappensInTheFolderTheWalkOpened) {
    TempDir dir;
    struct Case {
        const char* what;
        std::function<std::expected<void, FileError>(const fs::path&)> write;
    } cases[] = {
        {"write_output", [](const fs::path& p) { return write_output(p, as_bytes("new")); }},
        {"replace_file", [](const fs::path& p) { return replace_file(p, as_bytes("new")); }},
        {"replace_at", [](const fs::path& p) {
             auto folder = open_folder(p.parent_path(), false);
             if (!folder) return std::expected<void, FileError>(std::unexpected(folder.error()));
             return replace_at(folder->get(), p.filename().native(), as_bytes("new"));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = dir / fmt::format("case{}", n++);
        const fs::path walked = root / "sub";
        const fs::path moved = root / "sub.walked";
        const fs::path other = root / "other";
        fs::create_directories(walked);
        fs::create_directories(other);
        test::write_file(walked / "out.txt", "old");
        test::write_file(other / "out.txt", "theirs");
        int swaps = 0;
        set_replace_hook([&] {
            ++swaps;
            fs::rename(walked, moved);
            fs::create_directory_symlink(other, walked);
        });
        auto r = c.write(walked / "out.txt");
        set_replace_hook({});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(swaps, 1);
        EXPECT_EQ(test::read_text(moved / "out.txt"), "new");
        EXPECT_EQ(test::read_text(other / "out.txt"), "theirs");
        EXPECT_EQ(others(other, {"out.txt"}), std::vector<std::string>{}) << "a temporary file was left there";
        EXPECT_EQ(others(moved, {"out.txt"}), std::vector<std::string>{});
    }
}

// Documents and the folders of saves get an output's walk: a link another
// user put in a shared sticky folder is not followed, on the way to a file
// or to a folder, whether or not the folder is made on the way.
TEST(ReplaceFile, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
    TempDir dir;
    quorvane::test::StrangersLink planted;
    ASSERT_TRUE(quorvane::test::plant_strangers_link(dir.path(), "link", planted));
    const fs::path& shared = planted.shared;
    const fs::path& target = planted.target;
    fs::create_symlink(target / "doc.txt", shared / "doc.txt");
    ASSERT_EQ(::lchown((shared / "doc.txt").c_str(), quorvane::test::kStranger, quorvane::test::kStranger), 0);

    const auto refused = [](const std::expected<void, FileError>& r) {
        return !r && r.error().kind == FileError::Kind::OtherOwner && r.error().message() == "belongs to another user";
    };
    const auto folder_refused = [](const auto& r) {
        return !r && r.error().kind == FileError::Kind::OtherOwner;
    };
    EXPECT_TRUE(refused(replace_file(shared / "link" / "doc.txt", as_bytes("doc"))));
    EXPECT_TRUE(refused(replace_file(shared / "doc.txt", as_bytes("doc"))));
    EXPECT_TRUE(folder_refused(open_folder(shared / "link", false)));
    EXPECT_TRUE(folder_refused(open_folder(shared / "link" / "Song", true)));
    EXPECT_TRUE(folder_refused(open_folder(shared / "link" / "Song" / "Audio Files", true)));
    EXPECT_EQ(others(target, {}), std::vector<std::string>{}) << "something was written through the link";

    // The user's own link is followed, and missing folders are made.
    fs::create_directory_symlink(target, shared / "mine");
    auto mine = open_folder(shared / "mine" / "Song" / "Audio Files", true);
    ASSERT_TRUE(mine) << mine.error().message();
    EXPECT_TRUE(replace_at(mine->get(), "a.wav", as_bytes("a")));
    EXPECT_EQ(test::read_text(target / "Song" / "Audio Files" / "a.wav"), "a");
}

// Swapping a FIFO at the target for a link to the program's own pipe (by a
// user who may write the folder) cannot redirect the write: what is written
// is what was checked. The FIFO gets the bytes, or the write is refused;
// never does the pipe get them.
TEST(WriteOutput, AFifoSwappedForADescriptorLinkIsNeverWrittenThrough) {
    TempDir dir;
    int own[2];
    ASSERT_EQ(::pipe(own), 0);
    ::fcntl(own[0], F_SETFL, O_NONBLOCK);
    const fs::path target = dir / "shot.png";
    const fs::path spare = dir / "spare";
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    const int reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_symlink(fmt::format("/proc/self/fd/{}", own[1]), spare);
    ASSERT_EQ(::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE), 0)
        << "the file system cannot exchange names";
    ASSERT_EQ(::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load(std::memory_order_relaxed))
            ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    });
    int into_fifo = 0;
    int refused = 0;
    std::size_t leaked = 0;
    char buf[4096];
    for (int attempt = 0; attempt < 20000 && !(attempt >= 2000 && into_fifo > 0 && refused > 0); ++attempt) {
        auto r = write_output(target, as_bytes("PNG"));
        if (r) {
            ++into_fifo;
        } else {
            ++refused;
            EXPECT_NE(r.error().kind, FileError::Kind::PipeBusy);
        }
        ssize_t n = 0;
        while ((n = ::read(own[0], buf, sizeof buf)) > 0) leaked += static_cast<std::size_t>(n);
        while (::read(reader, buf, sizeof buf) > 0) {
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0u) << "bytes went into the program's own pipe";
    EXPECT_GT(into_fifo, 0) << "the FIFO was never written: the swap was not exercised";
    EXPECT_GT(refused, 0) << "the link was never met: the swap was not exercised";
    ::close(reader);
    ::close(own[0]);
    ::close(own[1]);
}

// Two writes into one FIFO would interleave in the reader's stream (a second
// header in the middle of the first file): while one goes on, another into
// the same FIFO, by name or through a link, is refused; another FIFO is not
// held up, and once the first ends the FIFO takes the next.
TEST(WriteOutput, OneWriteAtATimeGoesIntoAFifo) {
    TempDir dir;
    const fs::path fifo = dir / "mix.wav";
    const fs::path other = dir / "other.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir / "link.wav");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int other_reader = ::open(other.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(other_reader, 0);

    const std::string first = "RIFF" + std::string(1 << 20, 'a');
    const std::string second = "RIFF" + std::string(1 << 20, 'b');
    Finished end;
    ASSERT_TRUE(write_output(fifo, as_bytes(first), end.options()));
    for (const fs::path& p : {fifo, dir / "link.wav"}) {
        auto r = write_output(p, as_bytes(second));
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind, FileError::Kind::PipeBusy) << p;
        EXPECT_EQ(r.error().message(), "another write into this pipe is in progress");
    }
    Finished other_end;
    EXPECT_TRUE(write_output(other, as_bytes(second), other_end.options()));
    EXPECT_EQ(drain(other_reader, second.size()), second);
    EXPECT_EQ(drain(reader, first.size() + 1), first) << "the reader must see one file, whole";
    const auto outcome = end.wait();
    ASSERT_TRUE(outcome) << "the first write never ended";
    EXPECT_TRUE(*outcome);
    ASSERT_TRUE(other_end.wait());

    Finished next;
    ASSERT_TRUE(write_output(fifo, as_bytes(second), next.options()));
    EXPECT_EQ(drain(reader, second.size()), second);
    ASSERT_TRUE(next.wait());
    ::close(reader);
    ::close(other_reader);
}

// The temporaries' names are of a form only the program makes: hidden,
// marked, with the writer's id and 16 random hex digits. The names users give
// files, the older "{name}.{pid}.{digits}.tmp" form among them, are not.
TEST(TemporaryNames, OnlyTheProgramsOwnForm) {
    TempDir dir;
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    for (const std::string& beside :
         std::vector<std::string>{"Song.swexel", "notes.2024.12.tmp", std::string(255, 'n'), ".x"}) {
        auto temp = TemporaryFile::create(folder.get(), beside);
        ASSERT_TRUE(temp) << temp.error().message();
        EXPECT_TRUE(is_temporary_name(temp->name())) << temp->name();
        EXPECT_TRUE(temp->name().starts_with("." + beside.substr(0, 40))) << temp->name();
        EXPECT_LE(temp->name().size(), 255u);
    }
    EXPECT_TRUE(others(dir.path(), {}).empty()) << "a temporary outlived its object";

    const std::string hex = "0123456789abcdef";
    for (const std::string& name : {".Song.swexel.quorvane-12-" + hex + ".tmp", "..x.quorvane-1-" + hex + ".tmp"})
        EXPECT_TRUE(is_temporary_name(name)) << name;
    for (const std::string& name : std::vector<std::string>{
             std::string("notes.2024.12.tmp"), std::string("Mix v2.999999.1.tmp"), std::string("array.20100.1.tmp"),
             std::string("Kick_3.wav.4242.1765000000123456789.tmp"), std::string("notes.tmp"),
             "Song.swexel.quorvane-12-" + hex + ".tmp",         // not hidden
             ".quorvane-12-" + hex + ".tmp",                    // no name before the marker
             ".Song.swexel.quorvane--" + hex + ".tmp",          // no id
             ".Song.swexel.quorvane-12x-" + hex + ".tmp",       //
             ".Song.swexel.quorvane-12345678901-" + hex + ".tmp",
             ".Song.swexel.quorvane-12-" + hex.substr(1) + ".tmp",  // 15 digits
             std::string(".Song.swexel.quorvane-12-0123456789ABCDEF.tmp"),
             ".Song.swexel.quorvane-12-" + hex + ".tmp.wav",
             ".Song.swexel.quorvane-12-" + hex,
         })
        EXPECT_FALSE(is_temporary_name(name)) << name;
}

// In a folder only the program writes into, every leftover of a killed writer
// of the user's own goes, whatever file it was to become; a temporary still
// being written (by this process, or by a process whose id names none here,
// as a writer in another PID namespace or on another host looks) stays, and
// so do the user's files, whatever numbers their names hold, and any entry
// that is not a regular file.
TEST(RemoveStaleTemporaries, InAFolderOfTheProgramsOwn) {
    TempDir dir;
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const std::string killed_take = test::killed_writers_temporary(dir.path(), "Kick_3.wav");
    const std::string killed_session = test::killed_writers_temporary(dir.path(), "Song.swexel");
    const std::string as_link = test::killed_writers_temporary(dir.path(), "Link.wav");
    const std::string as_folder = test::killed_writers_temporary(dir.path(), "Folder.wav");
    test::write_file(dir / "target.wav", "kept");
    fs::remove(dir / as_link);
    fs::create_symlink(dir / "target.wav", dir / as_link);
    fs::remove(dir / as_folder);
    fs::create_directory(dir / as_folder);
    test::WriterElsewhere elsewhere(dir.path(), "Long.wav");
    ASSERT_FALSE(elsewhere.maker_runs());
    auto own = TemporaryFile::create(folder.get(), "Own.wav");
    ASSERT_TRUE(own);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string users[] = {"notes.2024.12.tmp", "Mix v2.999999.1.tmp", "notes.tmp", "Kick_3.wav",
                                 fmt::format("Kick_3.wav.{}.1765000000123456789.tmp", static_cast<long long>(child))};
    for (const std::string& name : users) test::write_file(dir / name, "the user's");

    remove_stale_temporaries_in(folder.get());
    EXPECT_EQ(kind_of(dir / killed_take), 0u) << "a killed writer's leftover stays";
    EXPECT_EQ(kind_of(dir / killed_session), 0u);
    EXPECT_EQ(kind_of(dir / elsewhere.name()), S_IFREG) << "a temporary still being written was removed";
    EXPECT_EQ(kind_of(dir / own->name()), S_IFREG) << "this process's temporary was removed";
    EXPECT_EQ(kind_of(dir / as_link), S_IFLNK);
    EXPECT_EQ(kind_of(dir / as_folder), S_IFDIR);
    for (const std::string& name : users) EXPECT_EQ(test::read_text(dir / name), "the user's") << name;
    EXPECT_EQ(test::read_text(dir / "target.wav"), "kept");

    // Once its writer is gone, its leftover goes; the one still held is put.
    elsewhere.finish();
    remove_stale_temporaries_in(folder.get());
    EXPECT_EQ(kind_of(dir / elsewhere.name()), 0u);
    ASSERT_EQ(own->put("Own.wav", false), 0);
    EXPECT_EQ(test::read_text(dir / "Own.wav"), "");

    // Another user's leftover stays; needs root to give it away.
    if (::geteuid() == 0) {
        const std::string theirs = test::killed_writers_temporary(dir.path(), "Theirs.wav");
        ASSERT_EQ(::lchown((dir / theirs).c_str(), 65534, 65534), 0);
        remove_stale_temporaries_in(folder.get());
        EXPECT_EQ(kind_of(dir / theirs), S_IFREG) << "another user's file was removed";
    }
}

// A replace sweeps its own target's leftovers, and only those, in the folder
// it walked; a temporary of the same target still being written elsewhere
// stays, and the replace beside it succeeds.
TEST(RemoveStaleTemporaries, AReplaceSweepsItsTargetsLeftoversOnly) {
    TempDir dir;
    const std::string mine = test::killed_writers_temporary(dir.path(), "song.swexel");
    const std::string other = test::killed_writers_temporary(dir.path(), "other.swexel");
    test::WriterElsewhere writing(dir.path(), "song.swexel");
    ASSERT_FALSE(writing.maker_runs());
    ASSERT_TRUE(replace_file(dir / "song.swexel", as_bytes("saved")));
    EXPECT_EQ(test::read_text(dir / "song.swexel"), "saved");
    EXPECT_FALSE(fs::exists(dir / mine));
    EXPECT_TRUE(fs::exists(dir / other)) << "another target's leftover went";
    EXPECT_TRUE(fs::exists(dir / writing.name())) << "a temporary still being written went";
    writing.finish();
    remove_stale_temporaries(dir / "song.swexel");
    EXPECT_FALSE(fs::exists(dir / writing.name()));
    EXPECT_TRUE(fs::exists(dir / other));
}

// Writers and sweeps at once, as two instances saving into one "Audio Files":
// a sweep never takes a temporary a writer has just made (its name leads to
// its file while the object lives), and every write is put in place.
TEST(RemoveStaleTemporaries, ASweepNeverTakesAWritersNewTemporary) {
    TempDir dir;
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    std::atomic<bool> writing{true};
    std::thread sweeper([&] {
        while (writing.load()) remove_stale_temporaries_in(folder.get());
    });
    int lost = 0, failures = 0;
    std::string first;
    for (int i = 0; i < 20000; ++i) {
        const std::string name = fmt::format("take_{}.wav", i);
        auto temp = TemporaryFile::create(folder.get(), name);
        if (!temp) {
            if (failures++ == 0) first = fmt::format("{}: {}", name, temp.error().message());
            continue;
        }
        struct stat mine {}, there {};
        if (::fstat(temp->fd(), &mine) != 0 || ::fstatat(folder.get(), temp->name().c_str(), &there, 0) != 0 ||
            mine.st_ino != there.st_ino)
            ++lost;
        if (i % 100 != 0) continue;
        int err = write_all(temp->fd(), as_bytes("audio"));
        if (err == 0) err = temp->put(name, false);
        if (err != 0 && failures++ == 0) first = fmt::format("{}: {}", name, std::strerror(err));
    }
    writing = false;
    sweeper.join();
    EXPECT_EQ(lost, 0) << "temporaries taken from their writers";
    EXPECT_EQ(failures, 0) << first;
    EXPECT_EQ(others(dir.path(), {}).size(), 200u);
}

// The sweep beside a path walks to its folder first: another user's link in a
// shared sticky folder is not followed, so the user's own leftover in the
// folder it leads to stays; the same sweep through the user's own link works.
TEST(RemoveStaleTemporaries, ByAPathAfterTheWalkOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
    TempDir dir;
    quorvane::test::StrangersLink planted;
    ASSERT_TRUE(quorvane::test::plant_strangers_link(dir.path(), "link", planted));
    const std::string leftover = test::killed_writers_temporary(planted.target, "shot.png");
    remove_stale_temporaries(planted.link / "shot.png");
    for (auto r : {write_output(planted.link / "shot.png", as_bytes("png")),
                   replace_file(planted.link / "shot.png", as_bytes("png"))}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, FileError::Kind::OtherOwner);
    }
    EXPECT_TRUE(fs::exists(planted.target / leftover)) << "swept through another user's link";
    fs::create_directory_symlink(planted.target, planted.shared / "mine");
    remove_stale_temporaries(planted.shared / "mine" / "shot.png");
    EXPECT_FALSE(fs::exists(planted.target / leftover));
}

// A document the program reads back is always left as a regular file: a
// FIFO or device at its name is refused, even one with a reader that would
// take the bytes, and a link to one is replaced like any link.
TEST(ReplaceFile, LeavesARegularFileOrRefuses) {
    TempDir dir;
    const fs::path fifo = dir / "s.swexel";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto r = replace_file(fifo, as_bytes("{\"format_version\": 1}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FileError::Kind::NotRegularFile);
    char buf[64];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the session went into the pipe";
    ::close(reader);
    EXPECT_EQ(kind_of(fifo), S_IFIFO);

    if (::geteuid() == 0 && ::mknod((dir / "node").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        auto dev = replace_file(dir / "node", as_bytes("x"));
        ASSERT_FALSE(dev);
        EXPECT_EQ(dev.error().kind, FileError::Kind::NotRegularFile);
        EXPECT_EQ(kind_of(dir / "node"), S_IFCHR);
    }

    fs::create_symlink("/dev/null", dir / "null");
    ASSERT_TRUE(replace_file(dir / "null", as_bytes("saved")));
    EXPECT_EQ(kind_of(dir / "null"), S_IFREG);
    EXPECT_EQ(test::read_text(dir / "null"), "saved");
    EXPECT_EQ(kind_of("/dev/null"), S_IFCHR);
    EXPECT_TRUE(others(dir.path(), {"s.swexel", "node", "null"}).empty());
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

    // A leftover of a killed replace under the cut name is removed by the
    // next replace.
    const fs::path target = dir / std::string(255, 'n');
    const std::string leftover = test::killed_writers_temporary(dir.path(), target.filename().native());
    ASSERT_TRUE(replace_file(target, as_bytes("c")));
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
