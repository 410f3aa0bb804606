// The temporaries against other processes: no other user opens one while it
// is written, no lock anyone else takes holds a write, and a sweep spares a
// temporary written to recently even where its writer's lock cannot be seen,
// and, where the file system has no inode left, one a killed save left an
// hour ago.
#include "base/file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "support/temporaries.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool write_exactly(int fd, const void* p, std::size_t n) {
    return write_all(fd, {static_cast<const std::uint8_t*>(p), n}) == 0;
}

bool read_exactly(int fd, void* p, std::size_t n) {
    auto* at = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t got = retry_eintr([&] { return ::read(fd, at, n); });
        if (got <= 0) return false;
        at += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The temporaries in `dir`.
std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (is_temporary_name(e.path().filename().native())) out.push_back(e.path().filename().native());
    return out;
}

// Another process that, asked with a path, opens that file for reading and
// takes a read lock on the whole of it, then keeps what it took until it is
// ended: as a process watching the folder would, run as another user (`uid`
// given) or as this one. Each answer is the errno of the open (or of the
// lock), 0 when the file is held.
class Holder {
public:
    explicit Holder(std::optional<uid_t> uid = std::nullopt) {
        int ask[2], answer[2];
        if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(2);
            std::vector<int> held;
            for (;;) {
                std::uint32_t len = 0;
                if (!read_exactly(ask[0], &len, sizeof len) || len > 4096) ::_exit(0);
                std::string path(len, '\0');
                char lock_too = 0;
                if (!read_exactly(ask[0], path.data(), len) || !read_exactly(ask[0], &lock_too, 1)) ::_exit(0);
                std::int32_t err = 0;
                const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    err = errno;
                } else if (lock_too != 0) {
                    struct flock lock {};
                    lock.l_type = F_RDLCK;
                    lock.l_whence = SEEK_SET;
                    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) err = errno;
                    held.push_back(fd);
                } else {
                    held.push_back(fd);
                }
                if (!write_exactly(answer[1], &err, sizeof err)) ::_exit(0);
            }
        }
        ::close(ask[0]);
        ::close(answer[1]);
        ask_ = ask[1];
        answer_ = answer[0];
    }
    ~Holder() { end(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool ok() const { return pid_ > 0; }
    bool runs() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Answers the errno of opening (and, with `lock`, locking) `path`, or -1
    // when the holder is gone.
    int hold(const fs::path& path, bool lock = true) {
        const std::string& text = path.native();
        const auto len = static_cast<std::uint32_t>(text.size());
        const char lock_too = lock ? 1 : 0;
        std::int32_t err = -1;
        if (!write_exactly(ask_, &len, sizeof len) || !write_exactly(ask_, text.data(), len) ||
            !write_exactly(ask_, &lock_too, 1) || !read_exactly(answer_, &err, sizeof err))
            return -1;
        return err;
    }
    // Lets everything go.
    void end() {
        if (ask_ >= 0) ::close(std::exchange(ask_, -1));
        if (answer_ >= 0) ::close(std::exchange(answer_, -1));
        if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int ask_ = -1;
    int answer_ = -1;
};

// The hook's folder as a path, for the holder.
fs::path path_in(int folder, const std::string& name) {
    return fs::read_symlink(fmt::format("/proc/self/fd/{}", folder)) / name;
}

struct HookReset {
    ~HookReset() { set_temporary_hook({}); }
};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Another user, watching the folder, cannot open a temporary from the moment
// it is made until it is put in place, nor lock it; once put, the file has the mode
// it would have had (0666 less the umask when new, the replaced file's when
// it replaces one) and others read it as that mode allows.
TEST(TemporaryFiles, NoOtherUserOpensOneWhileItIsWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    Holder stranger(65534);
    ASSERT_TRUE(stranger.ok());
    HookReset reset;
    std::vector<int> at_creation;
    // Opened only: a lock taken then would hold a writer that waits for its
    // own (the fault this guards against) and hang the test rather than fail it.
    set_temporary_hook(
        [&](int folder, const std::string& name) { at_creation.push_back(stranger.hold(path_in(folder, name), false)); });
    const mode_t mask = ::umask(022);
    struct Case {
        const char* name;
        std::optional<mode_t> before;  // the replaced file's mode
        mode_t after;
        int stranger_reads;  // errno of the other user's open of the result
    };
    for (const Case& c : {Case{"new.swexel", std::nullopt, 0644, 0}, Case{"shared.swexel", 0604, 0604, 0},
                          Case{"private.swexel", 0640, 0640, EACCES}}) {
        SCOPED_TRACE(c.name);
        at_creation.clear();
        if (c.before) {
            test::write_file(dir / c.name, "old");
            ASSERT_EQ(::chmod((dir / c.name).c_str(), *c.before), 0);
        }
        ASSERT_TRUE(replace_file(dir / c.name, as_bytes("saved")));
        EXPECT_EQ(at_creation, std::vector<int>{EACCES}) << "another user opened the new temporary";
        EXPECT_EQ(test::read_text(dir / c.name), "saved");
        EXPECT_EQ(mode_of(dir / c.name), c.after);
        EXPECT_EQ(stranger.hold(dir / c.name), c.stranger_reads);
    }
    set_temporary_hook({});

    // Half written, as a copy into "Audio Files" is while it runs.
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto temp = TemporaryFile::create(folder.get(), "Kick.wav");
    ASSERT_TRUE(temp);
    ASSERT_EQ(write_all(temp->fd(), as_bytes("RIFF")), 0);
    EXPECT_EQ(stranger.hold(dir / temp->name(), false), EACCES) << "another user opened a temporary being written";
    ASSERT_EQ(temp->finish(), 0);
    EXPECT_EQ(stranger.hold(dir / temp->name(), false), EACCES) << "another user opened a temporary before it was put";
    ASSERT_EQ(temp->put("Kick.wav", false), 0);
    EXPECT_EQ(mode_of(dir / "Kick.wav"), 0644u);
    EXPECT_EQ(stranger.hold(dir / "Kick.wav"), 0);
    ::umask(mask);
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

// The mode a temporary ends with is the one the system gives a file created
// in its folder, whatever the umask, and where the folder has a default ACL
// (the umask plays no part then, and the inherited entries stay).
TEST(TemporaryFiles, EndWithTheModeANewFileWouldHave) {
    TempDir dir;
    const fs::path acl = dir / "acl";
    fs::create_directory(acl);
    const bool with_acl =
        ::geteuid() == 0 && std::system(fmt::format("setfacl -d -m u::rw,g::r,o::-,u:65534:rw '{}' 2>/dev/null",
                                                    acl.native()).c_str()) == 0;
    const mode_t before = ::umask(022);
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
        ::umask(mask);
        for (const fs::path& where : {dir.path(), acl}) {
            if (where == acl && !with_acl) continue;
            SCOPED_TRACE(fmt::format("umask {:03o} in {}", mask, where.native()));
            // The oracle: what the system itself makes of 0666 here.
            const fs::path probe = where / "probe";
            const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(made, 0);
            ::close(made);
            const mode_t expected = mode_of(probe);
            Fd folder(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            EXPECT_EQ(new_file_mode(folder.get()), expected);
            ASSERT_TRUE(replace_file(where / "new.swexel", as_bytes("x")));
            EXPECT_EQ(mode_of(where / "new.swexel"), expected);
            if (where == acl) {
                std::string listed;
                for (const fs::path& p : {probe, where / "new.swexel"}) {
                    const fs::path out = dir / "listed";
                    ASSERT_EQ(std::system(fmt::format("getfacl -cp '{}' > '{}' 2>/dev/null", p.native(), out.native()).c_str()), 0);
                    const std::string text = test::read_text(out);
                    if (listed.empty()) listed = text;
                    else EXPECT_EQ(text, listed) << "the inherited ACL entries differ";
                }
            }
            fs::remove(probe);
            fs::remove(where / "new.swexel");
        }
    }
    ::umask(before);
}

// A process of the user's own that takes a read lock on a new temporary
// before its writer (as one watching the folder may) and never lets go does
// not hold the write: the writer leaves that name and writes under another.
// One that takes every temporary the write makes makes it fail, at once,
// rather than wait.
TEST(TemporaryFiles, ALockAnotherProcessHoldsNeverHoldsAWrite) {
    TempDir dir;
    Holder holder;
    ASSERT_TRUE(holder.ok());
    HookReset reset;
    for (const bool every : {false, true}) {
        SCOPED_TRACE(every ? "every temporary held" : "the first temporary held");
        int held = 0;
        std::vector<int> answers;
        set_temporary_hook([&](int folder, const std::string& name) {
            if (held++ == 0 || every) answers.push_back(holder.hold(path_in(folder, name)));
        });
        const fs::path target = dir / (every ? "held.swexel" : "song.swexel");
        // The write runs apart so that a write that waits is reported, and
        // the holder, which keeps its locks until the test lets it go, is
        // let go at the end whatever happened.
        auto write = std::async(std::launch::async, [&] { return replace_file(target, as_bytes("saved")); });
        const bool returned = write.wait_for(test::kPatience) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the write waits on another process's lock";
        if (!returned) {
            holder.end();
            write.wait();
            return;
        }
        EXPECT_TRUE(holder.runs()) << "the holder was let go";
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.front(), 0) << "the holder could not lock the temporary";
        const auto result = write.get();
        if (every) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, EAGAIN);
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_TRUE(result) << result.error().message();
            EXPECT_EQ(test::read_text(target), "saved");
        }
        EXPECT_TRUE(temporaries_in(dir.path()).empty()) << "a temporary a holder took was left behind";
    }
}

// A temporary whose lock is free is still a writer's while it was written to
// within the last hour (or has a time ahead of this clock): where the
// writer's lock does not reach the sweep, that is all the sweep can go by.
// Older, it is a killed writer's leftover, and goes.
TEST(RemoveStaleTemporaries, ARecentlyWrittenTemporaryStaysWhateverItsLock) {
    TempDir dir;
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    struct Case {
        std::int64_t age;  // seconds before now when last written
        bool swept;
    };
    const Case cases[] = {{0, false},           {55 * 60, false},     {-2 * 60 * 60, false},
                          {65 * 60, true},      {2 * 24 * 60 * 60, true}};
    // Through both sweeps: a folder's own and the one a replace begins with.
    for (const bool by_replace : {false, true}) {
        std::vector<std::string> names;
        for (const Case& c : cases) {
            names.push_back(test::killed_writers_temporary(dir.path(), "Song.swexel"));
            const timespec times[2]{{0, UTIME_OMIT}, {::time(nullptr) - c.age, 0}};
            ASSERT_EQ(::utimensat(folder.get(), names.back().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        if (by_replace) ASSERT_TRUE(replace_file(dir / "Song.swexel", as_bytes("saved")));
        else remove_stale_temporaries_in(folder.get());
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(fs::exists(dir / names[i]), !cases[i].swept)
                << (by_replace ? "replace, " : "folder, ") << "written " << cases[i].age << " s ago";
            fs::remove(dir / names[i]);
        }
    }
}

// Runs a program with arguments; answers its exit status (-1 when it could
// not run).
int run(std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct SweepClockReset {
    ~SweepClockReset() { set_sweep_clock({}); }
};

// The hour is measured by the file system's clock as well as this host's: a
// sweeper whose clock runs ahead of the file server's (or behind it) takes
// only what is an hour old by both. Leftovers of killed writers (their
// locks free), their times set by the file system's clock here.
TEST(RemoveStaleTemporaries, AnHourPassesOnTheFileSystemsClockAndTheSweepers) {
    TempDir dir;
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    SweepClockReset reset;
    constexpr std::int64_t kHour = 60 * 60;
    struct Case {
        std::int64_t ahead;  // how far the sweeper's clock runs ahead of the file system's
        std::int64_t age;    // seconds before now, by the file system's clock, when last written
        bool swept;
    };
    const Case cases[] = {{2 * kHour, 0, false},          {2 * kHour, 55 * 60, false}, {2 * kHour, 65 * 60, true},
                          {-2 * kHour, 65 * 60, false},   {-2 * kHour, 4 * kHour, true},
                          {30 * 60, 45 * 60, false},      {0, 65 * 60, true}};
    for (const Case& c : cases) {
        const std::string name = test::killed_writers_temporary(dir.path(), "Song.swexel");
        const timespec times[2]{{0, UTIME_OMIT}, {::time(nullptr) - c.age, 0}};
        ASSERT_EQ(::utimensat(folder.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        set_sweep_clock([ahead = c.ahead] { return static_cast<std::int64_t>(::time(nullptr)) + ahead; });
        remove_stale_temporaries_in(folder.get());
        set_sweep_clock({});
        EXPECT_EQ(fs::exists(dir / name), !c.swept)
            << "sweeper " << c.ahead << " s ahead, written " << c.age << " s ago";
        fs::remove(dir / name);
    }
    EXPECT_TRUE(temporaries_in(dir.path()).empty()) << "the sweep left a file of its own";
}

// A saved session on a file system with no inode left, beside the leftover
// of a save killed some time ago: the file system's clock cannot be read
// (that takes a new file), so this host's decides. A leftover an hour old
// goes and the save that begins with that sweep succeeds in the inode it
// frees; one written within the hour stays, and the save has no room.
TEST(RemoveStaleTemporaries, WithNoInodeLeftThisHostsClockDecides) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    TempDir dir;
    const fs::path mounted = dir / "fs";
    fs::create_directory(mounted);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "nr_inodes=40,size=4m,mode=0755") != 0) {
        if (errno == EPERM) GTEST_SKIP() << "mounting is not allowed here";
        FAIL() << "tmpfs: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mounted};
    struct Case {
        const char* how;
        std::int64_t age;  // seconds before now when the leftover was last written
        bool swept;
    };
    const Case cases[] = {{"save", 65 * 60, true},   {"folder sweep", 65 * 60, true},
                          {"save", 30 * 60, false},  {"folder sweep", 30 * 60, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}, the leftover written {} s ago", c.how, c.age));
        const fs::path session = mounted / "song.swexel";
        ASSERT_TRUE(replace_file(session, as_bytes("first")));
        const std::string left = test::killed_writers_temporary(mounted, "song.swexel");
        Fd folder(::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.valid());
        const timespec times[2]{{0, UTIME_OMIT}, {::time(nullptr) - c.age, 0}};
        ASSERT_EQ(::utimensat(folder.get(), left.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        // Every inode taken.
        std::vector<fs::path> filler;
        for (int i = 0; i < 100; ++i) {
            const fs::path p = mounted / fmt::format("filler-{}", i);
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC);
                break;
            }
            ::close(fd);
            filler.push_back(p);
        }
        ASSERT_LT(filler.size(), 100u);
        const Fd nameless(::open(mounted.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_FALSE(nameless.valid()) << "a file can still be made there";
        ASSERT_EQ(errno, ENOSPC);

        if (std::string_view(c.how) == "save") {
            const auto saved = replace_file(session, as_bytes("second"));
            EXPECT_EQ(saved.has_value(), c.swept) << (saved ? "saved" : saved.error().message());
            EXPECT_EQ(test::read_text(session), c.swept ? "second" : "first");
        } else {
            remove_stale_temporaries_in(folder.get());
        }
        EXPECT_EQ(fs::exists(mounted / left), !c.swept);
        for (const auto& p : filler) fs::remove(p);
        fs::remove(mounted / left);
        fs::remove(session);
        EXPECT_TRUE(temporaries_in(mounted).empty());
    }
}

// Two sides of one folder where locks do not cross (a FUSE mirror of it):
// a sweep through one side leaves the temporary a writer is writing through
// the other, and the write is put in place; so too when the sweeper's clock
// runs two hours ahead of the file system's, whichever side writes.
TEST(RemoveStaleTemporaries, AWriteThroughAMountWhereLocksDoNotCrossIsLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    TempDir dir;
    const fs::path side = dir / "side", other = dir / "other";
    fs::create_directory(side);
    fs::create_directory(other);
    if (run({"bindfs", side.native(), other.native()}) != 0) GTEST_SKIP() << "bindfs or FUSE is not available";
    struct Unmount {
        fs::path at;
        ~Unmount() { run({"fusermount", "-u", at.native()}); }
    } unmount{other};
    SweepClockReset reset;
    for (const bool through_mirror : {true, false}) {
        for (const std::int64_t ahead : {std::int64_t{0}, std::int64_t{2 * 60 * 60}}) {
            SCOPED_TRACE(fmt::format("written {} the mirror, the sweeper {} s ahead",
                                     through_mirror ? "through" : "beside", ahead));
            const fs::path written = through_mirror ? other : side, swept = through_mirror ? side : other;
            Fd writer_side(::open(written.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            Fd sweeper_side(::open(swept.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(writer_side.valid() && sweeper_side.valid());
            auto temp = TemporaryFile::create(writer_side.get(), "Take.wav");
            ASSERT_TRUE(temp) << temp.error().message();
            ASSERT_EQ(write_all(temp->fd(), as_bytes("RIFF")), 0);
            // The writer's lock is not seen from the sweeper's side.
            Fd look(::openat(sweeper_side.get(), temp->name().c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(look.valid());
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (::fcntl(look.get(), F_OFD_SETLK, &lock) != 0) GTEST_SKIP() << "locks cross this mount";
            look.reset();

            set_sweep_clock([ahead] { return static_cast<std::int64_t>(::time(nullptr)) + ahead; });
            remove_stale_temporaries_in(sweeper_side.get());
            ASSERT_TRUE(replace_file(swept / "Take.wav", as_bytes("other")));  // its own sweep too
            set_sweep_clock({});
            EXPECT_TRUE(fs::exists(side / temp->name())) << "a temporary still being written was swept";
            const int err = temp->put("Take.wav", true);
            EXPECT_EQ(err, 0) << std::strerror(err);
            EXPECT_EQ(test::read_text(side / "Take.wav"), "RIFF");
            fs::remove(side / "Take.wav");
        }
    }
}

}  // namespace
}  // namespace quorvane::base
