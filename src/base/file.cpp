#include "base/file.h"

#include "base/fd.h"
#include "base/parallel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorvane::base {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) noexcept {
    return retry_eintr([&] { return ::open(path, flags, mode); });
}

int full_flush(int fd) noexcept { return retry_eintr([&] { return ::fsync(fd); }) == 0 ? 0 : errno; }

// The longest file name the usual file systems take; a temporary name is
// ".{stem}.quorvane-{pid}-{16 hex digits}.tmp", its marker and suffix at most
// this long.
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kTemporaryMarker = ".quorvane-";
constexpr std::size_t kRandomDigits = 16;
constexpr std::size_t kSuffixMax = 1 + kTemporaryMarker.size() + 10 + 1 + kRandomDigits + 4;

// The target's name as its temporary files begin: cut, at a UTF-8 character
// boundary, so that the temporary name stays within the name limit whenever
// the target's own name does.
std::string temporary_stem(std::string_view target_name) {
    std::string name(target_name);
    constexpr std::size_t kStemMax = kNameMax - kSuffixMax;
    if (name.size() > kStemMax) {
        std::size_t cut = kStemMax;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

// What every temporary name beside `target_name` begins with.
std::string temporary_prefix(std::string_view target_name) {
    return fmt::format(".{}{}", temporary_stem(target_name), kTemporaryMarker);
}

// 64 random bits: from the system, else from the clock and a counter (two
// threads of one process kept apart within one clock tick). Uniqueness comes
// from the exclusive create; the randomness only makes a clash unlikely.
std::uint64_t random_bits() noexcept {
    std::uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec)) ^
           (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
}

std::string temporary_name(std::string_view target_name) {
    return fmt::format("{}{}-{:016x}.tmp", temporary_prefix(target_name), static_cast<long long>(::getpid()),
                       random_bits());
}

// The tail of a temporary name after its marker: "{pid}-{16 hex digits}.tmp".
bool temporary_tail(std::string_view tail) noexcept {
    if (!tail.ends_with(".tmp")) return false;
    tail.remove_suffix(4);
    const std::size_t dash = tail.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10) return false;
    const std::string_view pid = tail.substr(0, dash);
    const std::string_view random = tail.substr(dash + 1);
    return pid.find_first_not_of("0123456789") == std::string_view::npos && random.size() == kRandomDigits &&
           random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The whole-file lock a writer holds on its temporary (F_WRLCK) or a sweep
// takes (F_RDLCK). Never waited for: whoever holds it, for however long, a
// write or a sweep goes on without it. Open file description locks: they
// conflict within one process too, and across processes whatever namespace
// each runs in.
int lock_whole(int fd, short type) noexcept {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return retry_eintr([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) == 0 ? 0 : errno;
}

// The attributes that hold a file's POSIX ACLs.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The extended attribute `name` of an open file or folder, as fgetxattr
// answers; one opened for lookups only (which fgetxattr refuses on older
// kernels) is asked through its /proc link.
ssize_t get_attribute(int fd, const char* name, void* value, std::size_t size) noexcept {
    const ssize_t got = ::fgetxattr(fd, name, value, size);
    if (got >= 0 || errno != EBADF) return got;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return ::getxattr(link, name, value, size);
}

// Whether the open folder's file system keeps POSIX ACLs: one that keeps
// none refuses to tell a default ACL (EOPNOTSUPP), one that does tells it or
// that there is none. Nullopt when that cannot be asked.
std::optional<bool> keeps_acls(int folder) noexcept {
    if (get_attribute(folder, kDefaultAcl, nullptr, 0) >= 0 || errno == ENODATA) return true;
    if (errno == EOPNOTSUPP) return false;
    return std::nullopt;
}

// The process's umask as /proc/self/status shows it ("Umask:\t0022"): read,
// never set. Nullopt where it is not shown.
std::optional<mode_t> process_umask() noexcept {
    const Fd fd(open_retrying("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    // The line is among the first few; the whole status is a few hundred
    // bytes more.
    char text[8192];
    std::size_t have = 0;
    while (have < sizeof text - 1) {
        const ssize_t n = retry_eintr([&] { return ::read(fd.get(), text + have, sizeof text - 1 - have); });
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    const std::string_view status(text, have);
    constexpr std::string_view kKey = "\nUmask:";
    const std::size_t at = status.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + kKey.size();
    while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
    mode_t mask = 0;
    std::size_t digits = 0;
    for (; i < status.size() && status[i] >= '0' && status[i] <= '7' && digits < 6; ++i, ++digits)
        mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(status[i] - '0'));
    if (digits == 0 || (i < status.size() && status[i] != '\n')) return std::nullopt;
    return mask & 0777;
}

std::function<mode_t(mode_t)>& nameless_file_hook() {
    static std::function<mode_t(mode_t)> hook;
    return hook;
}

// What the system gives a file made in a folder now: its permission bits
// and its modification time.
struct NewFile {
    mode_t mode = 0;
    struct stat st {};
};

// Makes a file with the mode 0666 in the open folder and reads back what the
// system gave it, then lets it go: the umask, the folder's default ACL
// (whatever its size, readable by this user or not) and a file server's own
// rules are applied by the system itself, never guessed at from here, and
// its time is the file system's clock, which may not be this host's. Where
// the file system makes files without a name, one of those (nobody else can
// reach it, and nothing is left if the process dies); elsewhere an empty
// file under a temporary name beside `beside`, removed at once (one a crash
// leaves is swept as any leftover is). The errno of the named create when
// neither can be made (ENOSPC, EDQUOT where there is no room).
std::expected<NewFile, int> probe_new_file(int folder, std::string_view beside) noexcept {
    const auto read_back = [](int fd) -> std::expected<NewFile, int> {
        NewFile made;
        if (::fstat(fd, &made.st) != 0) return std::unexpected(errno);
        made.mode = made.st.st_mode & 0777;
        return made;
    };
#if defined(O_TMPFILE)
    // Where the file system keeps ACLs, the system gives a nameless file what
    // a plain create gets on every kernel (the ACL code takes the umask off
    // when there is no default ACL). Where it keeps none, kernels before the
    // 2022 fix skipped the umask for a nameless file (0666 where a plain
    // create gives 0644): there the umask is taken off here, as the plain
    // create's path does; taking it off twice changes nothing. Where either
    // cannot be told, only the named file answers as a plain create does.
    std::optional<mode_t> mask;
    if (const auto acls = keeps_acls(folder)) mask = *acls ? std::optional<mode_t>(0) : process_umask();
    if (mask) {
        // O_EXCL: never linked into the folder by anyone.
        const Fd fd(retry_eintr([&] { return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_EXCL | O_CLOEXEC, 0666); }));
        if (fd.valid()) {
            auto made = read_back(fd.get());
            if (made) {
                if (auto& hook = nameless_file_hook()) made->mode = hook(made->mode) & 0777;
                made->mode &= ~*mask;
            }
            return made;
        }
    }
#endif
    try {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::string name = temporary_name(beside);
            const Fd fd(retry_eintr([&] {
                return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            }));
            if (!fd.valid() && errno == EEXIST) continue;
            if (!fd.valid()) return std::unexpected(errno);
            auto made = read_back(fd.get());
            // Removed only while the name still leads to it.
            struct stat there {};
            if (made && ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                there.st_dev == made->st.st_dev && there.st_ino == made->st.st_ino)
                ::unlinkat(folder, name.c_str(), 0);
            return made;
        }
    } catch (...) {
        return std::unexpected(ENOMEM);
    }
    return std::unexpected(EEXIST);
}

// Whether the file (dev, ino) is open in this process under a descriptor
// other than `except`. Read from /proc/self/fd; without it, from the first
// thousand descriptors.
bool open_in_this_process(dev_t dev, ino_t ino, int except) noexcept {
    const auto same = [&](int fd) {
        struct stat st {};
        return fd != except && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    };
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        for (int fd = 0; fd < 1024; ++fd)
            if (same(fd)) return true;
        return false;
    }
    const int listing = ::dirfd(dir);
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd < 0 || fd == listing) continue;
        if (same(static_cast<int>(fd))) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// One write at a time into a pipe: two writes sharing a FIFO would interleave
// their bytes in the reader's stream. Each write into a FIFO holds its
// (st_dev, st_ino) here from the open until its descriptor is closed.
class PipeClaim {
public:
    // Nullopt when another write of this process holds the pipe.
    static std::optional<PipeClaim> take(dev_t dev, ino_t ino) {
        const std::lock_guard lock(mutex());
        auto& taken = held();
        if (std::find(taken.begin(), taken.end(), std::pair{dev, ino}) != taken.end()) return std::nullopt;
        taken.emplace_back(dev, ino);
        return PipeClaim(dev, ino);
    }
    PipeClaim(PipeClaim&& other) noexcept
        : dev_(other.dev_), ino_(other.ino_), owned_(std::exchange(other.owned_, false)) {}
    PipeClaim& operator=(PipeClaim&& other) noexcept {
        if (this != &other) {
            release();
            dev_ = other.dev_;
            ino_ = other.ino_;
            owned_ = std::exchange(other.owned_, false);
        }
        return *this;
    }
    PipeClaim(const PipeClaim&) = delete;
    PipeClaim& operator=(const PipeClaim&) = delete;
    ~PipeClaim() { release(); }
    void release() noexcept {
        if (!std::exchange(owned_, false)) return;
        const std::lock_guard lock(mutex());
        auto& taken = held();
        if (auto it = std::find(taken.begin(), taken.end(), std::pair{dev_, ino_}); it != taken.end()) taken.erase(it);
    }

private:
    PipeClaim(dev_t dev, ino_t ino) noexcept : dev_(dev), ino_(ino) {}
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<dev_t, ino_t>>& held() {
        static std::vector<std::pair<dev_t, ino_t>> v;
        return v;
    }
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool owned_ = true;
};

// The kernel's own limit on links followed in one path.
constexpr int kMaxHops = 40;

#if defined(O_PATH)
constexpr int kLookFlags = O_PATH | O_CLOEXEC;
#else
constexpr int kLookFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

// Whether the folder is a process file system: its links (a process's
// descriptors, its folder, its program) stand for open objects, which only
// the system can follow.
bool on_process_fs(int folder) noexcept {
#if defined(__linux__)
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

// Puts the names of `text` in front of `rest`, which holds the names still
// to walk with the next one last; empty names and "." are dropped.
void push_names(std::vector<std::string>& rest, std::string_view text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        const std::string_view name = text.substr(at, slash - at);
        if (!name.empty() && name != ".") names.emplace_back(name);
        at = slash + 1;
    }
    rest.insert(rest.end(), std::make_move_iterator(names.rbegin()), std::make_move_iterator(names.rend()));
}

// Where an output's path leads: a name to replace (nothing, a regular file or
// a folder at the end), or a FIFO or character device open for writing.
struct Destination {
    // Invalid when the target is to be replaced.
    Fd fd;
    // Of `fd`.
    struct stat st {};
    // The end was reached through a link at the path's end.
    bool via_link = false;
    // The folder that holds the path's own last name, as the walk opened it,
    // and that name: where a replace happens, whatever the names leading
    // there come to mean afterwards.
    Fd folder;
    std::string name;
};

// How a walk treats the path's end.
enum class WalkFor : std::uint8_t {
    // An output: a link at the end is followed to see what it leads to.
    Output,
    // A document that is only ever replaced: a link at the end is replaced,
    // not followed; a FIFO or device there is refused.
    Document,
    // A folder to write in: the walk ends inside it (`folder`, no `name`).
    Folder,
};

// Walks `target` one name at a time from folder descriptors, following its
// links by their text, so that every decision is made on what was opened
// rather than on a name that may change meanwhile:
//  - a link in a sticky folder that anyone may write, belonging to neither
//    the folder's owner nor the user, is not followed (anyone could have put
//    it there for the user to write through): another user's;
//  - a link of a process file system (/proc/<pid>/fd/N, /dev/stdout through
//    it) is followed by the system; what it leads to, unless a folder, is an
//    open object of some process and is never written: the program's own is
//    refused as such, another's as not a regular file;
//  - the last name is opened without following a link; a FIFO or device is
//    opened for writing and must be the very one looked at, or it is looked
//    at again.
//
// With `create`, a missing folder on the way is made (0777 before the
// process mask) and walked into.
std::expected<Destination, FileError> walk_output_path(const std::filesystem::path& target,
                                                       WalkFor purpose = WalkFor::Output, bool create = false) {
    const std::string& text = target.native();
    const auto failed = [](int err) { return std::unexpected(FileError::system(err)); };
    Fd folder(open_retrying(text.starts_with('/') ? "/" : ".", kLookFlags | O_DIRECTORY));
    if (!folder.valid()) return failed(errno);
    std::vector<std::string> rest;
    push_names(rest, text);
    Destination out;
    int hops = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.back());
        rest.pop_back();
        const bool last = rest.empty();
        // The path's own last name, seen the first time: where it is replaced.
        const bool own_last = last && !out.folder.valid();
        if (own_last) {
            out.folder.reset(retry_eintr([&] { return ::openat(folder.get(), ".", kLookFlags | O_DIRECTORY); }));
            if (!out.folder.valid()) return failed(errno);
            out.name = name;
        }
        Fd look(retry_eintr([&] { return ::openat(folder.get(), name.c_str(), kLookFlags | O_NOFOLLOW); }));
        if (!look.valid()) {
            // Nothing at the end: made anew, except among a process's
            // descriptors (a closed one is not replaced by a file).
            const int err = errno;
            if (err == ENOENT && create && (!last || purpose == WalkFor::Folder) && !on_process_fs(folder.get())) {
                if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
                if (++hops > kMaxHops) return failed(ELOOP);
                rest.push_back(name);
                continue;
            }
            if (err == ENOENT && last && purpose != WalkFor::Folder && !on_process_fs(folder.get())) return out;
            return failed(err);
        }
        struct stat st {};
        if (::fstat(look.get(), &st) != 0) return failed(errno);

        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxHops) return failed(ELOOP);
            if (on_process_fs(folder.get())) {
                Fd next(retry_eintr([&] { return ::openat(folder.get(), name.c_str(), kLookFlags); }));
                if (!next.valid() || ::fstat(next.get(), &st) != 0) return failed(errno);
                if (S_ISDIR(st.st_mode)) {
                    if (last && purpose != WalkFor::Folder) return out;
                    folder = std::move(next);
                    continue;
                }
                if (!last) return failed(ENOTDIR);
                // A device node is shared by every process that opened it
                // (/dev/null): open here too says nothing of whose it is.
                if (!S_ISCHR(st.st_mode) && open_in_this_process(st.st_dev, st.st_ino, next.get()))
                    return std::unexpected(FileError{FileError::Kind::OwnOpenFile});
                return std::unexpected(FileError{FileError::Kind::NotRegularFile});
            }
            struct stat holder {};
            if (::fstat(folder.get(), &holder) != 0) return failed(errno);
            if ((holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0 && st.st_uid != holder.st_uid &&
                st.st_uid != ::geteuid())
                return std::unexpected(FileError{FileError::Kind::OtherOwner});
            // A document's own name is replaced, whatever its link leads to.
            if (own_last && purpose == WalkFor::Document) return out;
            char link[4096];
            const ssize_t n = ::readlinkat(look.get(), "", link, sizeof link);
            if (n < 0) return failed(errno);
            if (static_cast<std::size_t>(n) >= sizeof link) return failed(ENAMETOOLONG);
            const std::string_view next(link, static_cast<std::size_t>(n));
            if (next.starts_with('/')) {
                folder.reset(open_retrying("/", kLookFlags | O_DIRECTORY));
                if (!folder.valid()) return failed(errno);
            }
            out.via_link = out.via_link || last;
            push_names(rest, next);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (last && purpose != WalkFor::Folder) return out;
            folder = std::move(look);
            continue;
        }
        if (!last || purpose == WalkFor::Folder) return failed(ENOTDIR);
        if (S_ISREG(st.st_mode)) {
            // A link to a file the program holds open (its log) can only be
            // a mistake or a trap; any other regular file is replaced.
            if (out.via_link && open_in_this_process(st.st_dev, st.st_ino, look.get()))
                return std::unexpected(FileError{FileError::Kind::OwnOpenFile});
            return out;
        }
        if ((!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) || purpose == WalkFor::Document)
            return std::unexpected(FileError{FileError::Kind::NotRegularFile});
        // Opened without waiting for a reader and never as a controlling
        // terminal.
        out.fd.reset(retry_eintr([&] {
            return ::openat(folder.get(), name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        }));
        if (!out.fd.valid() && errno == ENXIO) return std::unexpected(FileError{FileError::Kind::NoReader});
        if (!out.fd.valid() && errno != ELOOP && errno != ENOENT) return failed(errno);
        if (out.fd.valid() && ::fstat(out.fd.get(), &out.st) != 0) return failed(errno);
        if (out.fd.valid() && out.st.st_dev == st.st_dev && out.st.st_ino == st.st_ino) return out;
        // Swapped since the look (for a link, a file or nothing): look again.
        out.fd.reset();
        if (++hops > kMaxHops) return failed(ELOOP);
        rest.push_back(name);
    }
    // The path ends at a folder.
    if (purpose == WalkFor::Folder) {
        out.folder = std::move(folder);
        out.name.clear();
    }
    return out;
}

// Holds SIGPIPE back on this thread while it lives: a reader that goes away
// mid-write is an error (EPIPE) for the writer, not the end of the program.
class SigpipeHeld {
public:
    SigpipeHeld() noexcept {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &before_);
    }
    ~SigpipeHeld() {
        if (raised_ && !was_pending_) {
            // Take the signal a failed write raised before unblocking it.
            const timespec now{0, 0};
            retry_eintr([&] { return ::sigtimedwait(&pipe_only_, nullptr, &now); });
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;
    void note(int err) noexcept { raised_ = raised_ || err == EPIPE; }

private:
    sigset_t pipe_only_, before_;
    bool was_pending_ = false;
    bool raised_ = false;
};

// Writes what the descriptor, non-blocking, takes now; answers errno or 0
// with the count written in `done`. EAGAIN is not an error: the rest waits.
int write_what_fits(int fd, std::span<const std::uint8_t> bytes, std::size_t& done) noexcept {
    done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return n < 0 ? errno : EIO;
    }
    return 0;
}

// The background end of a write into a pipe or device: waits for the reader,
// at most `stall` at a time, then closes the descriptor, lets the pipe go to
// the next writer and tells `finished`.
void finish_in_background(int raw, std::vector<std::uint8_t> rest, std::chrono::milliseconds stall,
                          std::function<void(const std::expected<void, FileError>&)> finished,
                          std::optional<PipeClaim> claim) noexcept {
    ::pthread_setname_np(::pthread_self(), "pipe writer");
    std::expected<void, FileError> outcome;
    {
        Fd fd(raw);
        SigpipeHeld held;
        std::size_t at = 0;
        int err = 0;
        while (err == 0 && at < rest.size()) {
            std::size_t done = 0;
            err = write_what_fits(fd.get(), std::span(rest).subspan(at), done);
            at += done;
            if (err != 0 || at == rest.size()) break;
            pollfd p{fd.get(), POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(stall.count(), 1 << 30)));
            if (ready == 0) {
                outcome = std::unexpected(FileError{FileError::Kind::ReaderStalled});
                break;
            }
            if (ready < 0 && errno != EINTR) err = errno;
        }
        held.note(err);
        if (err != 0) outcome = std::unexpected(FileError::system(err));
        if (const int closed = fd.close_now(); closed != 0 && outcome) outcome = std::unexpected(FileError::system(closed));
    }
    if (claim) claim->release();
    if (finished) {
        try {
            finished(outcome);
        } catch (...) {
            // The caller's report failed; the write itself is over.
        }
    }
}

// Writes `bytes` into the FIFO or character device the walk opened, on
// `write_output`'s terms.
std::expected<void, FileError> write_into(Fd fd, const struct stat& st, bool via_link,
                                          std::span<const std::uint8_t> bytes, const OutputOptions& options) {
    const bool device = S_ISCHR(st.st_mode);
    // Another user's FIFO in a shared folder would take the bytes and answer
    // nothing; the system's devices (/dev/null) belong to root.
    if (st.st_uid != ::geteuid() && !(device && st.st_uid == 0))
        return std::unexpected(FileError{FileError::Kind::OtherOwner});
    std::optional<PipeClaim> claim;
    if (!device) {
        try {
            claim = PipeClaim::take(st.st_dev, st.st_ino);
        } catch (const std::bad_alloc&) {
            return std::unexpected(FileError::system(ENOMEM));
        }
        if (!claim) return std::unexpected(FileError{FileError::Kind::PipeBusy});
    }
    // A link to a FIFO the program reads would feed it its own output.
    if (via_link && !device && open_in_this_process(st.st_dev, st.st_ino, fd.get()))
        return std::unexpected(FileError{FileError::Kind::OwnOpenFile});

    std::size_t sent = 0;
    {
        SigpipeHeld held;
        const int err = write_what_fits(fd.get(), bytes, sent);
        held.note(err);
        if (err != 0) return std::unexpected(FileError::system(err));
    }
    if (sent == bytes.size()) {
        if (const int err = fd.close_now(); err != 0) return std::unexpected(FileError::system(err));
        return std::expected<void, FileError>{};
    }
    // The reader is slower than the caller may wait: the rest goes on in the
    // background, with its own copy of the bytes and the pipe's claim.
    try {
        std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
        std::thread(finish_in_background, fd.get(), std::move(rest), options.stall_limit, options.finished,
                    std::move(claim))
            .detach();
    } catch (const std::system_error& e) {
        return std::unexpected(FileError::system(e.code().value()));
    } catch (const std::bad_alloc&) {
        return std::unexpected(FileError::system(ENOMEM));
    }
    // The thread owns the descriptor now.
    (void)fd.release();
    return std::expected<void, FileError>{};
}

std::function<void()>& replace_hook() {
    static std::function<void()> hook;
    return hook;
}

std::function<void(int, const std::string&)>& temporary_hook() {
    static std::function<void(int, const std::string&)> hook;
    return hook;
}

// Replaces the entry `name` of the open folder through a temporary file made
// in that same folder: nothing is looked up again by a path.
std::expected<void, FileError> replace_in_folder(int folder, const std::string& name,
                                                 std::span<const std::uint8_t> bytes) {
    if (auto& hook = replace_hook()) hook();
    // What an earlier replace of this name, killed before its rename, left
    // goes first: in the folder the walk opened, never by a path.
    remove_stale_temporaries_at(folder, name);
    // The new file lets others do what the regular file it replaces let them
    // (its bits and its own ACL, which its user may have narrowed from the
    // folder's default); a new file gets what a plain create there would.
    auto kept = FileAccess::of_file_at(folder, name);
    auto temp = TemporaryFile::create(folder, name);
    if (!temp) return std::unexpected(temp.error());
    if (kept) temp->set_access(std::move(*kept));
    if (const int err = write_all(temp->fd(), bytes); err != 0) return std::unexpected(FileError::system(err));
    if (const int err = temp->finish(); err != 0) return std::unexpected(FileError::system(err));
    if (const int err = temp->put(name, true); err != 0) return std::unexpected(FileError::system(err));
    return {};
}

// Reads `len` bytes at `offset` into `p`, retrying short and interrupted
// reads; stops early only at the end of the file. Answers errno or 0, with the
// bytes read in `got`.
int read_at(int fd, char* p, std::size_t len, std::size_t offset, std::size_t& got) noexcept {
    got = 0;
    while (got < len) {
        const ssize_t n = retry_eintr([&] { return ::pread(fd, p + got, len - got, static_cast<off_t>(offset + got)); });
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string FileError::message() const {
    switch (kind) {
        case Kind::NotRegularFile: return "not a regular file";
        case Kind::TooLarge: return "file is too large";
        case Kind::NulInPath: return "path contains a NUL byte";
        case Kind::NoReader: return "nothing is reading from the pipe";
        case Kind::OtherOwner: return "belongs to another user";
        case Kind::OwnOpenFile: return "is one of the program's own open files";
        case Kind::ReaderStalled: return "the reader stopped reading";
        case Kind::PipeBusy: return "another write into this pipe is in progress";
        case Kind::System: break;
    }
    return std::error_code(code, std::generic_category()).message();
}

std::expected<ReadableFile, FileError> ReadableFile::open(const std::filesystem::path& path, std::uint64_t limit) {
    ReadableFile file(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), 0, limit);
    if (!file.fd_.valid()) return std::unexpected(FileError::system(errno));
    struct stat st {};
    if (::fstat(file.fd_.get(), &st) != 0) return std::unexpected(FileError::system(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(FileError{FileError::Kind::NotRegularFile, S_ISDIR(st.st_mode) ? EISDIR : 0});
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(FileError{FileError::Kind::TooLarge});
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

int ReadableFile::read_at(void* into, std::size_t len, std::uint64_t offset, std::size_t& got) const noexcept {
    return quorvane::base::read_at(fd_.get(), static_cast<char*>(into), len, static_cast<std::size_t>(offset), got);
}

std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
    auto file = ReadableFile::open(path, limit);
    if (!file) return std::unexpected(file.error());
    return file->read_all();
}

std::expected<std::string, FileError> ReadableFile::read_all() const {
    const int fd = fd_.get();
    const std::uint64_t limit = limit_;
    // The buffer is written whole before anyone reads it, so it is not zeroed
    // first; a long file is read in pieces on several threads (copying out of
    // the page cache is otherwise the slowest part of opening a long
    // recording) into memory asked for in huge pages.
    const std::size_t size = static_cast<std::size_t>(size_);
    const std::size_t workers = memory_workers(size);
    constexpr std::size_t kAlign = std::size_t{2} << 20;
    const std::size_t piece = workers == 1 ? size : ((size + workers - 1) / workers + kAlign - 1) / kAlign * kAlign;
    std::vector<std::size_t> got(workers, 0);
    std::vector<int> failed(workers, 0);
    int error = 0;
    std::string out;
    out.resize_and_overwrite(size, [&](char* p, std::size_t n) noexcept {
        ask_for_huge_pages(p, n);
        const auto read_piece = [&](std::size_t w) noexcept {
            const std::size_t from = std::min(n, w * piece);
            const std::size_t to = std::min(n, from + piece);
            failed[w] = base::read_at(fd, p + from, to - from, from, got[w]);
        };
        try {
            run_parallel(workers, read_piece);
        } catch (...) {
            // run_parallel runs on this thread what it cannot start; nothing
            // in a piece throws.
        }
        // What was read is the unbroken run from the start: a short piece
        // means the file shrank since fstat, and later pieces are dropped.
        std::size_t done = 0;
        for (std::size_t w = 0; w < workers; ++w) {
            const std::size_t from = std::min(n, w * piece);
            const std::size_t to = std::min(n, from + piece);
            if (failed[w] != 0) {
                error = failed[w];
                return std::size_t{0};
            }
            done = from + got[w];
            if (got[w] < to - from) break;
        }
        return done;
    });
    if (error != 0) return std::unexpected(FileError::system(error));
    if (out.size() < size) return out;
    // The file may have grown since fstat: read on in small steps, within the
    // limit, rather than guessing a larger buffer for every file.
    char chunk[16384];
    while (true) {
        const ssize_t n = retry_eintr([&] { return ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(out.size())); });
        if (n < 0) return std::unexpected(FileError::system(errno));
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > limit - out.size()) return std::unexpected(FileError{FileError::Kind::TooLarge});
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, FileError> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    // The system reads a path up to its first NUL: the rest would be dropped
    // and the file written under another name.
    if (target.native().find('\0') != std::string::npos) return std::unexpected(FileError{FileError::Kind::NulInPath});
    // Only what lies at the target itself decides: a link is replaced, never
    // followed; a FIFO or device is never written into (a reader of the
    // document would find nothing), nor replaced (as root a rename would
    // replace /dev/null). The folders on the way are walked as an output's.
    auto destination = walk_output_path(target, WalkFor::Document);
    if (!destination) return std::unexpected(destination.error());
    if (!destination->folder.valid()) return std::unexpected(FileError::system(EISDIR));
    return replace_in_folder(destination->folder.get(), destination->name, bytes);
}

std::expected<Fd, FileError> open_folder(const std::filesystem::path& folder, bool create) {
    if (folder.native().find('\0') != std::string::npos) return std::unexpected(FileError{FileError::Kind::NulInPath});
    auto destination = walk_output_path(folder.empty() ? std::filesystem::path(".") : folder, WalkFor::Folder, create);
    if (!destination) return std::unexpected(destination.error());
    // Read-only rather than a bare path: the folder is listed and flushed too.
    Fd fd(retry_eintr([&] { return ::openat(destination->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid()) return std::unexpected(FileError::system(errno));
    return fd;
}

std::expected<void, FileError> replace_at(int folder, const std::string& name, std::span<const std::uint8_t> bytes) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::unexpected(FileError::system(EINVAL));
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return std::unexpected(FileError{FileError::Kind::NotRegularFile, S_ISDIR(st.st_mode) ? EISDIR : 0});
    return replace_in_folder(folder, name, bytes);
}

mode_t new_file_mode(int folder, std::string_view beside) noexcept {
    // Unknown, owner-only: never more open than the user asked for.
    const auto made = probe_new_file(folder, beside.empty() ? std::string_view("quorvane") : beside);
    return made ? made->mode : 0600;
}

FileAccess FileAccess::of(int fd) noexcept {
    // Unknown, owner-only: never more open than the file was.
    const FileAccess owner_only;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return owner_only;
    FileAccess out;
    out.mode = st.st_mode & 0777;
    try {
        // The ACL may grow between asking its size and reading it.
        for (int attempt = 0; attempt < 4; ++attempt) {
            const ssize_t size = get_attribute(fd, kAccessAcl, nullptr, 0);
            if (size < 0) return errno == ENODATA || errno == EOPNOTSUPP ? out : owner_only;
            out.acl.resize(static_cast<std::size_t>(size));
            const ssize_t got = get_attribute(fd, kAccessAcl, out.acl.data(), out.acl.size());
            if (got >= 0) {
                out.acl.resize(static_cast<std::size_t>(got));
                return out;
            }
            if (errno == ENODATA) {
                out.acl.clear();
                return out;
            }
            if (errno != ERANGE) return owner_only;
        }
    } catch (...) {
        // Out of memory for the ACL.
    }
    return owner_only;
}

std::optional<FileAccess> FileAccess::of_file_at(int folder, const std::string& name) noexcept {
    const Fd fd(retry_eintr([&] { return ::openat(folder, name.c_str(), kLookFlags | O_NOFOLLOW); }));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return of(fd.get());
}

int FileAccess::give_to(int fd) const noexcept {
    if (!acl.empty()) {
        // Set whole, bits and entries at once: the file goes from owner-only
        // to what it is to have, never through anything in between.
        if (::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0) return 0;
        const int err = errno;
        ::fchmod(fd, 0600);
        return err;
    }
    // Entries the folder's default gave are dropped while the file is still
    // owner-only, or setting the bits would open them; where that cannot be
    // told, it stays owner-only.
    const ssize_t inherited = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
    if (inherited < 0 && errno != ENODATA && errno != EOPNOTSUPP) return errno;
    if (inherited > 0 && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA) return errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode) return 0;
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

void set_temporary_hook(std::function<void(int, const std::string&)> hook) { temporary_hook() = std::move(hook); }

std::expected<TemporaryFile, FileError> TemporaryFile::create(int folder, std::string_view beside) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int err = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = temporary_name(beside);
        // Owner-only until it is whole: no other user can open it, and so
        // none can take its lock before this writer does.
        Fd fd(retry_eintr([&] { return ::openat(folder, name.c_str(), kFlags, 0600); }));
        if (!fd.valid()) {
            err = errno;
            if (err != EEXIST) break;
            continue;
        }
        if (auto& hook = temporary_hook()) hook(folder, name);
        struct stat mine {};
        if (::fstat(fd.get(), &mine) != 0) {
            err = errno;
            ::unlinkat(folder, name.c_str(), 0);
            break;
        }
        // Removes the new name, while it still leads to this file, before
        // another is tried.
        const auto give_up_name = [&] {
            struct stat there {};
            if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == mine.st_dev &&
                there.st_ino == mine.st_ino)
                ::unlinkat(folder, name.c_str(), 0);
        };
        Fd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!lock.valid()) {
            err = errno;
            give_up_name();
            break;
        }
        // Never waited for. Held already, the file is a sweep's (which
        // removes it) or another process's of this user: either way this
        // name is left and another one made. Where the file system keeps no
        // locks, no sweep can take one either: the write goes on unlocked,
        // and the sweeps spare it as recently written.
        const int locked = lock_whole(lock.get(), F_WRLCK);
        if (locked == EAGAIN || locked == EACCES) {
            err = EAGAIN;
            give_up_name();
            continue;
        }
        if (locked != 0 && locked != ENOLCK && locked != EINVAL && locked != EOPNOTSUPP) {
            err = locked;
            give_up_name();
            break;
        }
        // A sweep may have taken the new file for a leftover between its
        // creation and the lock: it is ours only while the name still leads
        // to it.
        struct stat there {};
        if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == there.st_dev &&
            mine.st_ino == there.st_ino)
            return TemporaryFile(folder, std::move(name), std::move(fd), std::move(lock));
        err = EEXIST;
    }
    return std::unexpected(FileError::system(err));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : folder_(other.folder_), name_(std::move(other.name_)), fd_(std::move(other.fd_)),
      lock_(std::move(other.lock_)), access_(std::move(other.access_)), placed_(std::exchange(other.placed_, true)) {}

TemporaryFile::~TemporaryFile() {
    fd_.reset();
    // Only the file made here is ever removed: its name was ours alone
    // because it was created exclusively, and the lock, held until it is
    // gone, kept every sweep off it.
    if (!placed_) ::unlinkat(folder_, name_.c_str(), 0);
    lock_.reset();
}

int TemporaryFile::finish() noexcept {
    if (!fd_.valid()) return 0;
    if (const int err = full_flush(fd_.get()); err != 0) return err;
    return fd_.close_now();
}

int TemporaryFile::put(const std::string& name, bool replace) noexcept {
    if (const int err = finish(); err != 0) return err;
    // A new file's mode is asked of the system now, as a plain create's. Made
    // owner-only, the file took from a default ACL its named entries, owner
    // and mask as 0600 allows; giving it the mode of a file made with 0666
    // sets the owner, mask and others' entries as that create would, so its
    // ACL ends as a plain create's does.
    const mode_t mode = access_ ? access_->mode : new_file_mode(folder_, name);
    int done = -1;
    if (replace) {
        done = ::renameat(folder_, name_.c_str(), folder_, name.c_str());
    } else {
#if defined(RENAME_NOREPLACE)
        done = ::renameat2(folder_, name_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE);
        if (done != 0 && errno != EINVAL && errno != ENOSYS) return errno;
#endif
        // Where the file system cannot rename without replacing, a second
        // link fails on an existing name just the same.
        if (done != 0) {
            if (::linkat(folder_, name_.c_str(), folder_, name.c_str(), 0) != 0) return errno;
            ::unlinkat(folder_, name_.c_str(), 0);
            done = 0;
        }
    }
    if (done != 0) return errno;
    placed_ = true;
    // In place: now it gets the mode it is to have (a replaced file's own
    // ACL with it), flushed with the folder (a crash before leaves it
    // owner-only, never more open). A file system that keeps no modes of its
    // own keeps what it gives; one that refuses the ACL leaves it owner-only.
    if (access_) {
        access_->give_to(lock_.get());
    } else {
        struct stat st {};
        if (::fstat(lock_.get(), &st) == 0 && (st.st_mode & 07777) != mode) ::fchmod(lock_.get(), mode);
    }
    lock_.reset();
    const Fd listing(retry_eintr([&] { return ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (listing.valid()) full_flush(listing.get());
    return 0;
}

void set_replace_hook(std::function<void()> hook) { replace_hook() = std::move(hook); }

std::expected<void, FileError> write_output(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                            OutputOptions options) {
    if (target.native().find('\0') != std::string::npos) return std::unexpected(FileError{FileError::Kind::NulInPath});
    auto destination = walk_output_path(target);
    if (!destination) return std::unexpected(destination.error());
    if (destination->fd.valid())
        return write_into(std::move(destination->fd), destination->st, destination->via_link, bytes, options);
    // Nothing, a regular file or a folder at the end: the name is replaced,
    // a link there never written through, in the folder the walk opened.
    if (!destination->folder.valid()) return std::unexpected(FileError::system(EISDIR));
    return replace_in_folder(destination->folder.get(), destination->name, bytes);
}

void sync_folder(const std::filesystem::path& folder) noexcept {
    const Fd fd(open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return;
    full_flush(fd.get());
}

int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
        if (n < 0) return errno;
        if (n == 0) return EIO;  // a write that accepts nothing would loop forever
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

// Whether `name` is a temporary name beginning with `prefix` (any temporary
// name, when empty).
bool temporary_with(std::string_view name, std::string_view prefix) noexcept {
    if (!prefix.empty()) return name.starts_with(prefix) && temporary_tail(name.substr(prefix.size()));
    if (!name.starts_with('.')) return false;
    const std::size_t marker = name.rfind(kTemporaryMarker);
    return marker != std::string_view::npos && marker > 1 && temporary_tail(name.substr(marker + kTemporaryMarker.size()));
}

// How long a temporary stays a writer's after its last write, whether or not
// its lock can be seen: where locks do not cross from one side of a mount to
// the other (some network and FUSE file systems), a free lock says nothing.
constexpr std::int64_t kRecentSeconds = 60 * 60;

std::function<std::int64_t()>& sweep_clock() {
    static std::function<std::int64_t()> clock;
    return clock;
}

// The two clocks a sweep measures a temporary's age by. A file's times are
// stamped by the file system's clock (a file server's, a mirror's), which
// may run behind this host's by any amount: a file just written would look
// an hour old to a host an hour ahead. So the age counts only as both this
// host's clock and the file system's, read off a file made in the folder
// now, give it. The file system's is read once a sweep at most, and only for
// a temporary already old by this host's.
class SweepClocks {
public:
    SweepClocks(int folder, std::string_view beside) noexcept : folder_(folder), beside_(beside) {}

    // Whether the file was written to within the last hour, or has a time
    // ahead, by either clock; true when a clock cannot be read, except the
    // file system's for want of room, when this host's alone answers.
    bool written_recently(const struct stat& st) noexcept {
        const std::int64_t written = st.st_mtim.tv_sec;
        const auto recent = [&](std::int64_t now) { return written > now - kRecentSeconds; };
        std::int64_t here = 0;
        if (auto& clock = sweep_clock()) {
            here = clock();
        } else {
            timespec now{};
            if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
            here = now.tv_sec;
        }
        if (recent(here)) return true;
        if (there_ == There::Unasked) {
            const auto made = probe_new_file(folder_, beside_);
            if (made) {
                there_ = There::Known;
                there_now_ = made->st.st_mtim.tv_sec;
            } else {
                // No room for the file that would tell the time there: the
                // leftovers are what fills the file system, and keeping them
                // would refuse every save. This host's clock decides, as
                // before the file system's was asked.
                there_ = made.error() == ENOSPC || made.error() == EDQUOT ? There::Full : There::Unknown;
            }
        }
        switch (there_) {
            case There::Known: return recent(there_now_);
            case There::Full: return false;
            case There::Unasked:
            case There::Unknown: break;
        }
        return true;
    }

private:
    enum class There : std::uint8_t { Unasked, Known, Full, Unknown };
    int folder_;
    std::string_view beside_;
    There there_ = There::Unasked;
    std::int64_t there_now_ = 0;
};

// Removes the leftover `name` of the open folder when it is a regular file
// of the user's own, not written to within the last hour, that no writer
// holds: its lock is taken (never waited for) and held while the name is
// checked to lead to the file locked and removed, so a writer that created
// it a moment ago sees its name gone and makes another.
void remove_if_left_over(int folder, const char* name, SweepClocks& clocks) noexcept {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(retry_eintr([&] { return ::openat(folder, name, kFlags); }));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    if (clocks.written_recently(st)) return;
    if (lock_whole(fd.get(), F_RDLCK) != 0) return;
    struct stat there {};
    if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != st.st_dev ||
        there.st_ino != st.st_ino)
        return;
    ::unlinkat(folder, name, 0);
}

// Removes the unheld leftovers named after `prefix` (any, when empty) in the
// open folder; a file made there to read the file system's clock is named
// beside `beside`.
void sweep_temporaries(int folder, std::string_view prefix, std::string_view beside) noexcept {
    // Opened anew, read-only: the walk's folders are opened for lookups only.
    const int listing = retry_eintr([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    try {
        std::vector<std::string> found;
        while (const dirent* e = ::readdir(dir))
            if (temporary_with(e->d_name, prefix)) found.emplace_back(e->d_name);
        SweepClocks clocks(folder, beside);
        for (const auto& name : found) remove_if_left_over(folder, name.c_str(), clocks);
    } catch (...) {
        // Out of memory while listing: the leftovers stay for the next save.
    }
    ::closedir(dir);
}

}  // namespace

bool is_temporary_name(std::string_view name) noexcept { return temporary_with(name, {}); }

void remove_stale_temporaries_at(int folder, std::string_view name) noexcept {
    try {
        sweep_temporaries(folder, temporary_prefix(name), name);
    } catch (...) {
        // Out of memory for the name: the leftovers stay for the next save.
    }
}

void remove_stale_temporaries_in(int folder) noexcept { sweep_temporaries(folder, {}, "quorvane"); }

void set_sweep_clock(std::function<std::int64_t()> clock) { sweep_clock() = std::move(clock); }

void set_nameless_file_hook(std::function<mode_t(mode_t)> hook) { nameless_file_hook() = std::move(hook); }

void remove_stale_temporaries(const std::filesystem::path& target) noexcept {
    try {
        const std::string name = target.filename().native();
        if (name.empty() || name == "." || name == "..") return;
        auto folder = open_folder(target.parent_path(), false);
        if (folder) remove_stale_temporaries_at(folder->get(), name);
    } catch (...) {
        // Out of memory for the path: the leftovers stay for the next save.
    }
}

}  // namespace quorvane::base
