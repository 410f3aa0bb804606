#include "plugin-host/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "log/log.h"

namespace quorvane::plugin_host::child_process {

namespace {

constexpr std::string_view kTarget = "quorvane_plugin_host::child_process";

// A pidfd for `pid`; invalid when the process is gone (ESRCH, not worth a
// word) or when the kernel gives none, which is said once: from then on
// processes are signalled by their pid and children looked at in rounds.
// errno is left as pidfd_open set it.
base::Fd open_pidfd(pid_t pid) {
    base::Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (fd.valid() || errno == ESRCH) return fd;
    const int error = errno;
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        log::warn(kTarget, "no pidfd for process {} ({}): signalling processes by their pid", pid,
                  std::generic_category().message(error));
    errno = error;
    return fd;
}

}  // namespace

std::optional<pid_t> parent_of(pid_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const base::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    char text[1024];
    const ssize_t n = base::retry_eintr([&] { return ::read(fd.get(), text, sizeof text - 1); });
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, the last ')' ends it.
    const char* end = std::strrchr(text, ')');
    int ppid = 0;
    char state = 0;
    if (end == nullptr || std::sscanf(end + 1, " %c %d", &state, &ppid) != 2) return std::nullopt;
    return static_cast<pid_t>(ppid);
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> out;
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid > 0 && end != e->d_name && *end == '\0') out.push_back(static_cast<pid_t>(pid));
        }
        ::closedir(dir);
    }
    return out;
}

std::vector<std::pair<pid_t, pid_t>> below(pid_t root) {
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    for (const pid_t pid : all_processes())
        if (const auto parent = parent_of(pid)) children[*parent].push_back(pid);
    std::vector<std::pair<pid_t, pid_t>> out;
    std::deque<pid_t> todo = {root};
    while (!todo.empty()) {
        const pid_t p = todo.front();
        todo.pop_front();
        const auto it = children.find(p);
        if (it == children.end()) continue;
        for (const pid_t c : it->second) {
            if (c == root) continue;
            out.emplace_back(c, p);
            todo.push_back(c);
        }
    }
    return out;
}

bool environment_holds(pid_t pid, std::string_view entry, std::size_t reach) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    const base::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;  // gone, or not ours to read (nor to end)
    std::string text(1, '\0');
    char chunk[4096];
    while (text.size() < reach) {
        const ssize_t n = base::retry_eintr([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    text.push_back('\0');
    std::string whole(1, '\0');
    whole.append(entry);
    whole.push_back('\0');
    return text.find(whole) != std::string::npos;
}

Held Held::hold(pid_t pid) {
    Held h;
    h.pid_ = pid;
    h.fd_ = open_pidfd(pid);
    return h;
}

std::optional<Held> Held::take(pid_t pid, pid_t parent) {
    Held h = hold(pid);
    if (!h.fd_.valid() && errno == ESRCH) return std::nullopt;
    // The parent read after the pidfd was taken, and the process still
    // there after that: the parent read is this process's.
    if (parent_of(pid) != parent || !h.signal(0)) return std::nullopt;
    return h;
}

bool Held::signal(int sig) const {
    // Without pidfds (an older kernel) the pid is all there is.
    if (!fd_.valid()) return ::kill(pid_, sig) == 0;
    return ::syscall(SYS_pidfd_send_signal, fd_.get(), sig, nullptr, 0) == 0;
}

void end_tree(pid_t root, bool with_root) {
    if (with_root) ::kill(root, SIGSTOP);
    // Stopped ones fork no more: once a pass finds nobody new, the tree is whole.
    std::map<pid_t, Held> held;
    for (int pass = 0; pass < 1000; ++pass) {
        bool fresh = false;
        for (const auto& [pid, parent] : below(root)) {
            if (held.contains(pid)) continue;
            auto h = Held::take(pid, parent);
            if (!h) continue;  // gone meanwhile
            h->signal(SIGSTOP);
            held.emplace(pid, std::move(*h));
            fresh = true;
        }
        if (!fresh) break;
    }
    for (const auto& [pid, h] : held) h.signal(SIGKILL);
    if (with_root) ::kill(root, SIGKILL);
}

void end_carrying(std::string_view entry, std::size_t reach) {
    const pid_t self = ::getpid();
    std::map<pid_t, Held> held;
    // Stopped ones fork no more: once a pass finds nobody new, all are held.
    for (int pass = 0; pass < 1000; ++pass) {
        bool fresh = false;
        for (const pid_t pid : all_processes()) {
            if (pid == self || held.contains(pid) || !environment_holds(pid, entry, reach)) continue;
            // Read again once held: the pid may have been a stranger's by then.
            auto h = Held::take_if(pid, [&] { return environment_holds(pid, entry, reach); });
            if (!h) continue;
            h->signal(SIGSTOP);
            held.emplace(pid, std::move(*h));
            fresh = true;
        }
        if (!fresh) break;
    }
    for (const auto& [pid, h] : held) end_tree(pid, false);
    for (const auto& [pid, h] : held) h.signal(SIGKILL);
}

void reap_all() {
    while (base::retry_eintr([] { return ::waitpid(-1, nullptr, __WALL); }) > 0) {
    }
}

Waited wait_until(pid_t pid, Clock::time_point deadline) {
    // Readable once the child has ended; without pidfds (an older kernel),
    // or once poll fails on it, the child is looked at every few
    // milliseconds instead: a poll that fails at once must not spin.
    const base::Fd ended = open_pidfd(pid);
    bool sleep_on_pidfd = ended.valid();
    Waited w;
    while (true) {
        ++w.looks;
        const pid_t got = base::retry_eintr([&] { return ::waitpid(pid, &w.status, WNOHANG); });
        if (got == pid) {
            w.ended = true;
            return w;
        }
        if (got < 0) {
            w.status = 0;  // reaped elsewhere: nothing more to learn
            w.ended = true;
            return w;
        }
        const auto now = Clock::now();
        if (now >= deadline) return w;
        if (!sleep_on_pidfd) {
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(2), deadline - now));
            continue;
        }
        // Rounded up, so that the wait never wakes just before the deadline
        // to sleep for nothing; a signal only means another look.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{ended.get(), POLLIN, 0};
        const int woke = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
        const int error = errno;
        if ((woke < 0 && error != EINTR) || (woke > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0)) {
            static std::atomic<bool> said{false};
            if (!said.exchange(true))
                log::warn(kTarget, "waiting for process {}: poll on its pidfd failed ({}); looking every 2 ms instead",
                          pid, woke < 0 ? std::generic_category().message(error) : "descriptor not usable");
            sleep_on_pidfd = false;
        }
    }
}

}  // namespace quorvane::plugin_host::child_process
