// A file the program writes ends with what a plain create by the same user
// in the same folder gives it, mode and ACL alike: in a drop box the writer
// cannot read, under a default ACL of any size, through a mirror where the
// kernel's own nameless files cannot be made, on a file system without ACLs
// where an older kernel gives nameless files 0666. A file it writes in place
// of another, or as a copy of it, keeps the other's own ACL.
#include "base/file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr uid_t kWriter = 2000;
constexpr uid_t kStranger = 65534;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs `body` in a child process as `uid` (its own group, no others) with
// the umask 022; answers what it reported, or why it could not run.
std::string as_user(uid_t uid, const std::function<std::string()>& body) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string said;
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            said = "cannot become the user";
        } else {
            ::umask(022);
            said = body();
        }
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = retry_eintr([&] { return ::read(out[0], buf, sizeof buf); })) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the writer died";
    return said;
}

// The errno of opening the file for reading as `uid`: 0 when it opens, -1
// when the child could not tell.
int opens_as(uid_t uid, const fs::path& p) {
    const std::string said = as_user(uid, [&] {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fmt::format("{}", errno);
        ::close(fd);
        return std::string("0");
    });
    return said.empty() || said.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stoi(said);
}

// The file's ACL as getfacl lists it, without the header naming the file.
std::string acl_of(const fs::path& p) {
    const auto run = test::run_tool({"getfacl", "-cpn", p.native()});
    return run.exit_code == 0 ? run.out : "getfacl failed: " + run.err;
}

// Equal ACL listings, or the first line where they part (a listing of a
// thousand entries is not worth printing whole).
::testing::AssertionResult same_acl(const std::string& plain, const std::string& written) {
    if (plain == written) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < plain.size() && at < written.size() && plain[at] == written[at]) ++at;
    const std::size_t line = plain.rfind('\n', at) == std::string::npos ? 0 : plain.rfind('\n', at) + 1;
    return ::testing::AssertionFailure() << "expected \"" << plain.substr(line, plain.find('\n', at) - line)
                                         << "\", the written file \""
                                         << written.substr(line, written.find('\n', at) - line) << "\"";
}

struct Unmount {
    fs::path at;
    bool fuse = false;
    ~Unmount() {
        if (at.empty()) return;
        if (fuse) test::run_tool({"fusermount", "-u", at.native()});
        else ::umount2(at.c_str(), MNT_DETACH);
    }
};

// Every way the program writes a new file, run as the writer in `folder`
// beside a plain create of its own; each file is compared with that create,
// looked at in `seen` (the folder itself, or what a mirror of it shows
// through: a mirror's kernel side may show a mode it cached for a moment).
void writes_like_a_plain_create(const fs::path& folder, bool stranger_refused, fs::path seen = {}) {
    if (seen.empty()) seen = folder;
    const std::vector<std::string> names{"session.swexel", "bounce.wav", "copy.wav"};
    const std::string said = as_user(kWriter, [&]() -> std::string {
        const int plain = ::open((folder / "plain").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (plain < 0) return fmt::format("plain create: {}", std::strerror(errno));
        ::close(plain);
        std::string failed;
        // A session saved, an output the user named, a copy into a folder
        // already open (for lookups only, as a walk opens it).
        if (auto r = replace_file(folder / names[0], as_bytes("saved")); !r) failed += "save: " + r.error().message() + "\n";
        if (auto r = write_output(folder / names[1], as_bytes("RIFF")); !r)
            failed += "output: " + r.error().message() + "\n";
        const int open = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        auto temp = TemporaryFile::create(open, names[2]);
        if (!temp) failed += "copy: " + temp.error().message() + "\n";
        else if (write_all(temp->fd(), as_bytes("RIFF")) != 0 || temp->put(names[2], false) != 0)
            failed += "copy: not put\n";
        ::close(open);
        return failed;
    });
    ASSERT_EQ(said, "");
    const fs::path plain = seen / "plain";
    const mode_t plain_mode = mode_of(plain);
    const std::string plain_acl = acl_of(plain);
    ASSERT_EQ(opens_as(kStranger, plain), stranger_refused ? EACCES : 0) << "the folder is not what the case says";
    // Nothing else is left there: no temporary, no file made to ask the
    // system what a new file gets.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(seen)) left.push_back(e.path().filename().native());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bounce.wav", "copy.wav", "plain", "session.swexel"}));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mode_of(seen / name), plain_mode)
            << fmt::format("{:04o} where a plain create gives {:04o}", mode_of(seen / name), plain_mode);
        EXPECT_TRUE(same_acl(plain_acl, acl_of(seen / name)));
        EXPECT_EQ(opens_as(kStranger, seen / name), stranger_refused ? EACCES : 0);
    }
}

// As another user, in a drop box (anyone may put files in, nobody but its
// owner may list or read it) whose default ACL lets the writer's files be
// read by one named user and nobody else: the writer cannot read that ACL,
// and its files must still end as the kernel makes them.
TEST(NewFileModes, ADropBoxTheWriterCannotReadKeepsItsDefaultAcl) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(test::have_tool("setfacl") && test::have_tool("getfacl"));
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path box = dir / "box";
    fs::create_directory(box);
    ASSERT_EQ(::chmod(box.c_str(), 01733), 0);
    ASSERT_EQ(test::run_tool({"setfacl", "-d", "-m", "u::rw,u:2000:r,g::-,o::-,m::r", box.native()}).exit_code, 0);
    writes_like_a_plain_create(box, true);
}

// A default ACL too long for any fixed buffer (1,100 named users, the others
// last with nothing), on a folder of the writer's own it can read.
TEST(NewFileModes, ADefaultAclOfAnySizeIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and mount";
    ASSERT_TRUE(test::have_tool("setfacl") && test::have_tool("getfacl"));
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Memory-backed: the usual disk file systems keep an ACL within one
    // block, far short of this one.
    const fs::path mounted = dir / "fs";
    fs::create_directory(mounted);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
        if (errno == EPERM) GTEST_SKIP() << "mounting is not allowed here";
        FAIL() << "tmpfs: " << std::strerror(errno);
    }
    Unmount unmount{mounted};
    const fs::path folder = mounted / "shared";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kWriter, kWriter), 0);
    std::string spec = "u::rw,g::r,m::r";
    for (uid_t u = 3000; u < 4100; ++u) spec += fmt::format(",u:{}:r", u);
    spec += ",o::-";
    ASSERT_EQ(test::run_tool({"setfacl", "-d", "-m", spec, folder.native()}).exit_code, 0);
    writes_like_a_plain_create(folder, true);
}

// Through a FUSE mirror of a drop box, where the kernel's nameless new files
// cannot be made.
TEST(NewFileModes, ADropBoxThroughAMirrorKeepsItsDefaultAcl) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and mount";
    ASSERT_TRUE(test::have_tool("setfacl") && test::have_tool("getfacl"));
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path side = dir / "side", mirror = dir / "mirror";
    fs::create_directory(side);
    fs::create_directory(mirror);
    ASSERT_EQ(::chmod(side.c_str(), 01733), 0);
    ASSERT_EQ(test::run_tool({"setfacl", "-d", "-m", "u::rw,u:2000:r,g::-,o::-,m::r", side.native()}).exit_code, 0);
    if (test::run_tool({"bindfs", side.native(), mirror.native()}).exit_code != 0)
        GTEST_SKIP() << "bindfs or FUSE is not available";
    Unmount unmount{mirror, true};
    writes_like_a_plain_create(mirror, true, side);
}

// Mounts a file system of `type` at `at` (made here); answers why not, empty
// when mounted.
std::string mount_at(const fs::path& at, const char* type, const char* options) {
    fs::create_directory(at);
    if (::mount(type, at.c_str(), type, 0, options) == 0) return {};
    return fmt::format("{}: {}", type, std::strerror(errno));
}

// A session the user closed to one reader the folder's default lets in
// (`setfacl -x`) and opened to another, or stripped of every entry of its
// own; written again, in place or as a copy beside it (as a backup is: made
// owner-only, then given the original's access), it lets in exactly whom it
// did, not whom the folder's default names.
TEST(NewFileModes, AReplacedFileKeepsItsOwnAcl) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(test::have_tool("setfacl") && test::have_tool("getfacl"));
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Memory-backed: keeps ACLs whatever the temporary folder's disk does.
    const fs::path mounted = dir / "fs";
    if (const auto why = mount_at(mounted, "tmpfs", "size=8m,mode=0755"); !why.empty()) {
        if (why.find(std::strerror(EPERM)) != std::string::npos) GTEST_SKIP() << "mounting is not allowed here";
        FAIL() << why;
    }
    Unmount unmount{mounted};
    const fs::path folder = mounted / "shared";
    fs::create_directory(folder);
    ASSERT_EQ(test::run_tool({"setfacl", "-d", "-m", "u::rw,u:65534:r,g::r,m::r,o::-", folder.native()}).exit_code, 0);

    struct Own {
        const char* name;
        std::vector<std::string> setfacl;  // what the user did to the file's ACL
        uid_t also_reads;                  // a reader it lets in (0: none but root)
    };
    const Own owns[] = {
        {"narrowed", {"-x", "u:65534", "-m", "u:2000:r"}, kWriter},
        {"bits only", {"-b"}, 0},
    };
    // The ways a file is written over or copied: each ends in the same
    // primitive, which the copy uses directly.
    using Write = std::function<std::string(const fs::path& file)>;
    const std::pair<const char*, Write> ways[] = {
        {"save", [](const fs::path& f) {
             auto r = replace_file(f, as_bytes("saved"));
             return r ? std::string() : r.error().message();
         }},
        {"output", [](const fs::path& f) {
             auto r = write_output(f, as_bytes("saved"));
             return r ? std::string() : r.error().message();
         }},
        {"in an open folder", [](const fs::path& f) {
             const Fd open(::open(f.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
             auto r = replace_at(open.get(), f.filename().native(), as_bytes("saved"));
             return r ? std::string() : r.error().message();
         }},
        {"copied", [](const fs::path& f) -> std::string {
             const Fd open(::open(f.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
             const auto access = FileAccess::of_file_at(open.get(), f.filename().native());
             if (!access) return "no access read";
             const fs::path copy = f.parent_path() / "copy";
             const Fd fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
             if (!fd.valid()) return std::strerror(errno);
             const int err = access->give_to(fd.get());
             if (err != 0) return std::strerror(err);
             std::error_code ec;
             fs::rename(copy, f, ec);
             return ec ? ec.message() : std::string();
         }},
    };
    for (const Own& own : owns) {
        for (const auto& [way, write] : ways) {
            SCOPED_TRACE(fmt::format("{}, {}", own.name, way));
            const fs::path file = folder / "song.swexel";
            const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
            ASSERT_GE(made, 0);
            ::close(made);
            std::vector<std::string> args{"setfacl"};
            args.insert(args.end(), own.setfacl.begin(), own.setfacl.end());
            args.push_back(file.native());
            ASSERT_EQ(test::run_tool(args).exit_code, 0);
            const std::string before = acl_of(file);
            const mode_t mode = mode_of(file);
            ASSERT_EQ(opens_as(kStranger, file), EACCES) << "the file is not what the case says";

            ASSERT_EQ(write(file), "");
            EXPECT_TRUE(same_acl(before, acl_of(file)));
            EXPECT_EQ(mode_of(file), mode) << fmt::format("{:04o} where it was {:04o}", mode_of(file), mode);
            EXPECT_EQ(opens_as(kStranger, file), EACCES) << "the folder's default let the stranger in again";
            if (own.also_reads != 0) {
                EXPECT_EQ(opens_as(own.also_reads, file), 0);
            }
            fs::remove(file);
        }
    }
}

struct NamelessFileHookReset {
    ~NamelessFileHookReset() { set_nameless_file_hook({}); }
};

// On a file system without ACLs, a kernel without the 2022 fix gives a file
// made without a name 0666, umask or not, where a plain create takes the
// umask off (this kernel has the fix: what it answers is replaced with what
// such a kernel would). A new file still gets a plain create's mode, whether
// it is asked for, saved or put in place.
TEST(NewFileModes, AnOlderKernelsNamelessFileOnAFileSystemWithoutAcls) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    TempDir dir;
    const fs::path mounted = dir / "ramfs";
    if (const auto why = mount_at(mounted, "ramfs", "mode=0755"); !why.empty()) {
        if (why.find(std::strerror(EPERM)) != std::string::npos) GTEST_SKIP() << "mounting is not allowed here";
        FAIL() << why;
    }
    Unmount unmount{mounted};
    // The case only holds where this file system keeps no ACLs and makes
    // nameless files.
    ASSERT_LT(::getxattr(mounted.c_str(), "system.posix_acl_default", nullptr, 0), 0);
    ASSERT_EQ(errno, EOPNOTSUPP) << "this ramfs keeps ACLs";
    {
        const Fd nameless(::open(mounted.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (!nameless.valid()) GTEST_SKIP() << "this ramfs makes no nameless files: " << std::strerror(errno);
    }
    NamelessFileHookReset reset;
    int asked = 0;
    set_nameless_file_hook([&](mode_t) {
        ++asked;
        return mode_t{0666};
    });
    const Fd folder(::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // As a walk opens it: for lookups only.
    const Fd looked(::open(mounted.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const mode_t before = ::umask(022);
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
        ::umask(mask);
        SCOPED_TRACE(fmt::format("umask {:03o}", mask));
        const fs::path plain = mounted / "plain";
        const int made = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(made, 0);
        ::close(made);
        const mode_t expected = mode_of(plain);
        asked = 0;
        EXPECT_EQ(new_file_mode(folder.get()), expected);
        EXPECT_EQ(new_file_mode(looked.get()), expected);
        EXPECT_EQ(asked, 2) << "the nameless file was not the one asked";
        ASSERT_TRUE(replace_file(mounted / "new.swexel", as_bytes("x")));
        EXPECT_EQ(mode_of(mounted / "new.swexel"), expected);
        auto temp = TemporaryFile::create(looked.get(), "Kick.wav");
        ASSERT_TRUE(temp);
        ASSERT_EQ(temp->put("Kick.wav", false), 0);
        EXPECT_EQ(mode_of(mounted / "Kick.wav"), expected);
        for (const char* name : {"plain", "new.swexel", "Kick.wav"}) fs::remove(mounted / name);
    }
    ::umask(before);
}

}  // namespace
}  // namespace quorvane::base
