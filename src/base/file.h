#pragma once
// Whole-file reading and replacing done safely: reading refuses anything but a
// regular file and never allocates past a cap; replacing goes through a
// temporary file beside the target so a reader sees the old or the new bytes,
// never a mix, whatever moment the process dies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "base/fd.h"

namespace quorvane::base {

struct FileError {
    enum class Kind : std::uint8_t {
        System,
        NotRegularFile,
        TooLarge,
        NulInPath,
        NoReader,
        OtherOwner,
        OwnOpenFile,
        ReaderStalled,
        PipeBusy,
    };
    Kind kind = Kind::System;
    // errno for System; for NotRegularFile, EISDIR when the path is a folder
    // (callers that speak the system's language report that) and 0 otherwise.
    int code = 0;

    static FileError system(int err) { return {Kind::System, err}; }
    // The system's text for `code`, "not a regular file", "file is too
    // large", "path contains a NUL byte", "nothing is reading from the pipe",
    // "belongs to another user", "is one of the program's own open files",
    // "the reader stopped reading" or "another write into this pipe is in
    // progress"; without the path, which the caller adds.
    std::string message() const;
};

// Reads the whole regular file at `path`, at most `limit` bytes. The file is
// opened non-blocking (a FIFO cannot hang the caller) and its size checked
// before anything is allocated; a file that grows past the limit while being
// read is refused too.
std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// A regular file open for reading, checked as `read_regular_file` checks it:
// for readers that take a long file in pieces rather than whole. Closed with
// the object.
class ReadableFile {
public:
    static std::expected<ReadableFile, FileError> open(const std::filesystem::path& path, std::uint64_t limit);
    ReadableFile(ReadableFile&& other) noexcept = default;
    ReadableFile& operator=(ReadableFile&& other) noexcept = default;

    // The size fstat gave when the file was opened.
    std::uint64_t size() const noexcept { return size_; }
    // Reads `len` bytes at `offset`, fewer only at the end of the file (the
    // count in `got`), retrying interrupted reads; answers errno or 0. Safe
    // to call from several threads at once.
    int read_at(void* into, std::size_t len, std::uint64_t offset, std::size_t& got) const noexcept;
    // The whole file, as `read_regular_file` answers it.
    std::expected<std::string, FileError> read_all() const;

private:
    ReadableFile(int fd, std::uint64_t size, std::uint64_t limit) noexcept : fd_(fd), size_(size), limit_(limit) {}
    Fd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t limit_ = 0;
};

// Replaces `target` with `bytes`: a temporary file with a unique name beside
// the target (its name cut to fit the name limit), created exclusively and
// never through a link, with the permission bits and the access ACL of the
// regular file it replaces when there is one (never its set-id or sticky
// bits; owner-only where that ACL cannot be read); all bytes
// written, flushed to the disk, closed (a failed close is a failure), renamed
// over the target and the folder flushed. On failure the target is untouched
// and only the temporary file made here is removed. Leftovers of earlier
// replaces of the target killed before their rename are removed first (see
// `remove_stale_temporaries_at`), in the folder the walk opened.
//
// What is left at the target is always a regular file: a regular file, a link
// (replaced, never followed) or nothing is replaced; a FIFO, a device or a
// socket there is refused as not a regular file, and so is a path holding a
// NUL byte, which the system would cut short, before anything is touched. For
// documents the program reads back (sessions, settings, presets). The folders
// on the way are walked as `write_output` walks them: another user's link in
// a sticky shared folder is refused, and the replace happens in the folder
// the walk opened.
std::expected<void, FileError> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Opens the folder `folder` for writing the files inside it by name, walked
// one name at a time as `write_output` walks a path (another user's link in
// a sticky shared folder refused as such); with `create`, a missing folder on
// the way is made (0777 before the process mask).
std::expected<Fd, FileError> open_folder(const std::filesystem::path& folder, bool create);

// Replaces the entry `name` of the open folder as `replace_file` replaces a
// target: the temporary file is made, written, flushed and renamed inside
// that folder, never by a path. `name` is one plain name.
std::expected<void, FileError> replace_at(int folder, const std::string& name, std::span<const std::uint8_t> bytes);

// The permission bits a plain create of a regular file with 0666 in the open
// folder gives, as the system computes them (the umask, or the folder's
// default ACL whatever its size and whether or not the folder can be read,
// or a file server's own rules): a file is made there and looked at, one
// without a name where the file system makes those, else an empty one under
// a temporary name beside `beside`, removed at once. On a file system that
// keeps no ACLs, kernels older than the 2022 fix give a file without a name
// 0666 whatever the umask, where a plain create takes the umask off: there
// the umask, read from /proc/self/status, is taken off the nameless file's
// mode, and where it cannot be read the named file is made instead. The
// umask is never set, not even for a moment (another thread's new file would
// get that mask). Owner-only (0600) when no file can be made there.
mode_t new_file_mode(int folder, std::string_view beside = {}) noexcept;

// What a file lets others do with it: its permission bits and its own access
// ACL. A file written in place of another, or as a copy of it, gets the
// other's; otherwise a file takes from its folder's default ACL what it lets
// others do, which the file it stands for may have had taken away.
struct FileAccess {
    // Never set-id or sticky bits (the new file may belong to someone else).
    mode_t mode = 0600;
    // The access ACL as the system stores it (the "system.posix_acl_access"
    // attribute); empty where the file has none beyond its bits, or its file
    // system keeps no ACLs.
    std::string acl;

    // Those of the open regular file `fd` (opened for lookups only will do).
    // Owner-only (0600, no ACL) where its ACL cannot be read: never more open
    // than the file was.
    static FileAccess of(int fd) noexcept;
    // Those of the regular file `name` in the open folder, never through a
    // link; none when no regular file has that name.
    static std::optional<FileAccess> of_file_at(int folder, const std::string& name) noexcept;
    // Gives them to the open file `fd`, made owner-only, with whatever ACL
    // its folder's default gave it: the ACL is set whole, or, where there is
    // none to give, the inherited one is dropped before the bits are set.
    // Answers errno or 0; on failure the file is left owner-only.
    int give_to(int fd) const noexcept;
};

// A file being written under a temporary name in an open folder, until it is
// put in place; removed with the object unless it was. The name is of a form
// only the program makes: ".{name}.quorvane-{pid}-{16 hex digits}.tmp" (the
// name cut as `replace_file` cuts it; hidden, and never a name a save stores
// since stored names never begin with a dot). It is created exclusively,
// never through a link and readable and writable by its owner only until it
// is put in place, when it gets its mode (and with it the ACL a plain create
// there gives, or the replaced file's own): no other user can open it, or lock it, while it is written.
// An open file description lock is held on it
// from its creation until it is put in place or removed, taken without
// waiting: a new file whose lock is already held (by a sweep that is
// removing it, or another process of the user's) is left and another name
// made, so no other process can hold a write. The sweeps below remove a
// temporary only when they can take that lock and it was not written to
// within the last hour, so a file still being written, by this process or
// any other (another PID namespace, another host sharing the folder, a
// writer on the other side of a mount where locks do not reach), is never
// taken for a leftover. The folder's descriptor must outlive it.
class TemporaryFile {
public:
    static std::expected<TemporaryFile, FileError> create(int folder, std::string_view beside);
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    // Open for writing until finished or put.
    int fd() const noexcept { return fd_.get(); }
    // What the file lets others do once put: by default what a plain create
    // in its folder gives (its mode asked of the system when it is put, by
    // `new_file_mode`, and the ACL the folder's default gives); a replace
    // gives those of the file it replaces, its own ACL included.
    void set_access(FileAccess access) noexcept { access_ = std::move(access); }
    // Flushes the file to the disk and closes it; answers errno or 0.
    int finish() noexcept;
    // Finishes, then renames the file to `name` in its folder, over what is
    // there when `replace`, else failing with EEXIST when the name is taken;
    // then gives it what it lets others do and flushes the folder. Answers
    // errno or 0.
    int put(const std::string& name, bool replace) noexcept;

    // The name it has in its folder until it is put.
    const std::string& name() const noexcept { return name_; }

private:
    TemporaryFile(int folder, std::string name, Fd fd, Fd lock) noexcept
        : folder_(folder), name_(std::move(name)), fd_(std::move(fd)), lock_(std::move(lock)) {}
    int folder_ = -1;
    std::string name_;
    Fd fd_;
    // The same open file description as `fd_` (a duplicate), holding the lock
    // after `fd_` is closed to report a failed close, until the rename.
    Fd lock_;
    // Set by `set_access`; else a plain create's, asked for when put.
    std::optional<FileAccess> access_;
    bool placed_ = false;
};

// Whether `name` has the form of the program's temporary files.
bool is_temporary_name(std::string_view name) noexcept;

// For tests of the walk: called between a walk and the replace that follows
// it (an empty function: nothing).
void set_replace_hook(std::function<void()> hook);

// For tests of the temporaries: called with the folder and the name of each
// temporary file `TemporaryFile::create` makes, between its creation and its
// lock (an empty function: nothing).
void set_temporary_hook(std::function<void(int folder, const std::string& name)> hook);

// For tests of the sweeps: this host's clock as the sweeps read it, in
// seconds since the epoch (an empty function: the system's real-time clock).
void set_sweep_clock(std::function<std::int64_t()> clock);

// For tests of new-file modes: given the mode the system gave a file made
// without a name, answers the one to take as the system's (as an older
// kernel would have given it; an empty function: as given).
void set_nameless_file_hook(std::function<mode_t(mode_t)> hook);

// How `write_output` goes on with a write into a pipe or a device that the
// reader does not take at once.
struct OutputOptions {
    // The background write gives up when the reader has taken nothing for
    // this long.
    std::chrono::milliseconds stall_limit{std::chrono::seconds(10)};
    // Called on the writing thread with the outcome of a write that went on
    // in the background (never for one finished before `write_output`
    // answered).
    std::function<void(const std::expected<void, FileError>&)> finished;
};

// Writes an output file the user named (a bounce, an export, a picture).
// The path is walked one name at a time and every decision made on what was
// opened, never on a name looked at before (which may have been swapped):
//  - nothing, a regular file or a folder at the end is handled as
//    `replace_file` handles it: a link at the target is replaced, never
//    written through; a link to a regular file the process holds open (its
//    log) is refused; the temporary file is made and renamed in the folder
//    the walk opened, so a folder or link swapped in after the walk is not
//    followed;
//  - a link in a sticky folder anyone may write (a shared temporary folder)
//    is not followed when it belongs to neither the folder's owner nor the
//    user: refused as another user's;
//  - a descriptor link (/proc/<pid>/fd/N, /dev/stdout, /dev/fd/N) leading to
//    anything but a folder is refused: the program's own open file or pipe
//    as such, another process's pipe, socket, device or file as not a
//    regular file (another program would run or keep what is written);
//  - a FIFO or character device at the target, or reached through an
//    ordinary link there, is written into instead of replaced, on these
//    terms:
//    - it is opened without waiting: a FIFO nobody reads is refused;
//    - it belongs to the process's user (a character device may also be the
//      system's, owned by root, as /dev/null is); another user's is refused;
//    - a FIFO reached through a link that the process itself holds open is
//      refused (it would feed the program its own output);
//    - one write at a time goes into a FIFO: a second write of this process
//      while one is in progress is refused ("another write into this pipe is
//      in progress") rather than mixed into the first;
//    - the calling thread never waits on the reader: what the reader does not
//      take at once is written by a background thread ("pipe writer"), which
//      gives up after `options.stall_limit` without progress. Its outcome goes
//      to `options.finished`; the answer here is then success.
// Block devices and sockets are refused as not regular files.
std::expected<void, FileError> write_output(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                            OutputOptions options = {});

// Flushes a folder's entries to the disk; failures are ignored (the caller's
// file is already in place and nothing could be done about it).
void sync_folder(const std::filesystem::path& folder) noexcept;

// Writes every byte, retrying interrupted writes; answers errno or 0. A write
// that accepts nothing counts as a failure (EIO).
int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept;

// The sweeps of leftover temporary files: those of writers killed between
// writing and renaming. Only names of the temporaries' own form are looked
// at, only regular files of the user's own are removed, and only when no
// writer holds the temporary's lock and it was not written to within the
// last hour (a file still being written stays, whoever writes it, even where
// its writer's lock cannot be seen). That hour is measured by this host's
// clock and by the file system's own (the time a file made in the folder
// now is given), and must have passed by both: a host whose clock runs
// ahead of the file server's never takes a file just written for an old
// one. Where no file can be made there for want of space or inodes (ENOSPC,
// EDQUOT), this host's clock alone decides: a full file system is the very
// case where leftovers must go for a save to have room; where the file
// system's clock cannot be read for another reason, nothing old by this
// host's clock alone goes. Each works in a folder already open: the one a walk opened, never a
// path looked up again.
//
// The target's own leftovers: those made beside the file `name` of the open
// folder. Every replace begins with this.
void remove_stale_temporaries_at(int folder, std::string_view name) noexcept;
// Every leftover in the open folder: for folders only the program writes
// into ("Audio Files", the autosave folder).
void remove_stale_temporaries_in(int folder) noexcept;
// The leftovers beside `target`, its folder walked as `open_folder` walks it
// (another user's link in a shared sticky folder refused: nothing swept).
void remove_stale_temporaries(const std::filesystem::path& target) noexcept;

}  // namespace quorvane::base
