#pragma once
// Child processes and the trees below them, found through /proc: waiting for
// a child with a time limit, holding a process through a pidfd while it is
// signalled, and ending a whole tree, or every process whose environment
// carries one entry. Linux only; the scans' own (plugin_scan.cpp) until
// something else needs it.
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace quorvane::plugin_host::child_process {

using Clock = std::chrono::steady_clock;

// A process's parent, from /proc/<pid>/stat; none when it is gone.
std::optional<pid_t> parent_of(pid_t pid);

// Every process below `root` with its parent, parents before their children.
std::vector<std::pair<pid_t, pid_t>> below(pid_t root);

// Every process there is.
std::vector<pid_t> all_processes();

// Whether the process's environment holds `entry` as one whole entry, within
// its first `reach` bytes; false when it cannot be read (gone, or another
// user's).
bool environment_holds(pid_t pid, std::string_view entry, std::size_t reach);

// A process held through a pidfd while it is signalled, so that a pid reused
// meanwhile by a stranger is never signalled. Where the kernel gives no
// pidfd (said once in the log) the pid is signalled as it is.
class Held {
public:
    // None when the process is gone or no longer the child of `parent`.
    static std::optional<Held> take(pid_t pid, pid_t parent);
    // None when the process is gone or `still_it` says it is no longer the
    // one meant (asked after the pidfd was taken).
    template <class Check>
    static std::optional<Held> take_if(pid_t pid, const Check& still_it) {
        Held h = hold(pid);
        if (!h.fd_.valid() && errno == ESRCH) return std::nullopt;
        if (!still_it() || !h.signal(0)) return std::nullopt;
        return h;
    }
    bool signal(int sig) const;

private:
    static Held hold(pid_t pid);
    Held() = default;
    pid_t pid_ = 0;
    base::Fd fd_;
};

// Stops, then kills, every process below `root` (and `root` itself with
// `with_root`), found through /proc by their parents, so that one that left
// its process group or session goes too. Everything is stopped before
// anything is killed, so that nothing forks meanwhile. Reaps nothing.
void end_tree(pid_t root, bool with_root);

// Ends every process (but this one) whose environment holds `entry` (see
// environment_holds), and everything below them. A zombie's environment
// reads empty: only the living are found.
void end_carrying(std::string_view entry, std::size_t reach);

// Reaps every child there is, waiting for each; ends when none is left.
void reap_all();

// How waiting for a child ended.
struct Waited {
    // The child ended (and was reaped here, with `status`), or was reaped
    // elsewhere (status 0: nothing more to learn); false at the deadline.
    bool ended = false;
    int status = 0;
    // How many times the child was looked at: the wait sleeps until the
    // child ends or the deadline comes, not in rounds of its own.
    int looks = 0;
};

// Waits for child `pid` until `deadline`: sleeps on the child's pidfd until
// it ends, then reaps it. Signals that interrupt the wait do not end it.
// Without a usable pidfd (none given, or poll fails on it; said once in the
// log) it looks at the child every 2 ms instead.
Waited wait_until(pid_t pid, Clock::time_point deadline);

}  // namespace quorvane::plugin_host::child_process
