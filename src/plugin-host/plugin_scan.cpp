#include "plugin-host/plugin_scan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fd.h"
#include "base/file.h"
#include "base/utf8.h"
#include "json/text.h"
#include "json/writer.h"
#include "log/log.h"
#include "plugin-host/child_process.h"

extern char** environ;

namespace quorvane::plugin_host::plugin_scan {

namespace {

using child_process::end_tree;
using child_process::reap_all;

constexpr std::string_view kTarget = "quorvane::plugin_scan";
constexpr int kCacheFormat = 1;
constexpr std::string_view kNotStarted = "the plug-in scanner could not be started";

std::string system_text(int err) { return std::system_category().message(err); }

std::string seconds_text(std::chrono::milliseconds t) {
    const double s = static_cast<double>(t.count()) / 1000.0;
    return t.count() % 1000 == 0 ? fmt::format("{}", t.count() / 1000) : fmt::format("{:.1f}", s);
}

Probe failed(std::string reason) {
    Probe p;
    p.reason = std::move(reason);
    p.ran = true;
    return p;
}

Probe unscanned(const Scanner& scanner) {
    Probe p = failed(fmt::format("not scanned: the whole scan took longer than {} s", seconds_text(scanner.total_limit)));
    p.unscanned = true;
    return p;
}

// The answer line's meaning, or a failure.
Probe read_answer(std::string_view text, const std::function<bool(const json::Value&)>& accept) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const Probe nonsense = failed("the scan answered nonsense");
    if (text.empty()) return failed("the scan ended without an answer");
    if (!base::is_valid_utf8(text)) return nonsense;
    json::ParseOptions options;
    options.max_depth = 16;
    auto parsed = json::parse(text, options);
    if (!parsed || !parsed->is_object()) return nonsense;
    const json::Value& v = *parsed;
    if (v.size() != 1) return nonsense;
    if (auto e = v.find("error"); e != v.end()) {
        if (!e->is_string() || e->get_ref<const std::string&>().empty()) return nonsense;
        return failed(e->get<std::string>());
    }
    auto list = v.find("plugins");
    if (list == v.end() || !list->is_array()) return nonsense;
    bool ok = false;
    try {
        ok = accept(*list);
    } catch (...) {
        ok = false;
    }
    if (!ok) return nonsense;
    Probe p;
    p.plugins = std::make_shared<const json::Value>(*list);
    p.ran = true;
    return p;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// ---- The scan's mark -------------------------------------------------------
//
// Every process of one scan carries a mark of that scan in its environment,
// inherited through forks and program starts. The tree through parents is
// lost once the scanner itself is gone (a bundle's code may kill it): what
// it kept is then the child of some other process. The mark still finds it.

constexpr std::string_view kMarkName = "QUORVANE_PLUGIN_SCAN";
// Only the start of an environment is read; the mark goes first.
constexpr std::size_t kMarkReach = 64 * 1024;

// "QUORVANE_PLUGIN_SCAN=<this program>-<start>-<scan>", one for each scan.
std::string new_mark() {
    static const auto start = Clock::now().time_since_epoch().count();
    static std::atomic<std::uint64_t> next{0};
    return fmt::format("{}={}-{}-{}", kMarkName, ::getpid(), start, next.fetch_add(1));
}

// Ends every process of the scan that `mark` names, and everything below them.
void end_marked(std::string_view mark) { child_process::end_carrying(mark, kMarkReach); }

}  // namespace

std::optional<Stamp> stamp_of(const fs::path& binary) {
    struct stat st {};
    if (::stat(binary.c_str(), &st) != 0) return std::nullopt;
    Stamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// ---- Cache --------------------------------------------------------------

Cache::Cache(std::optional<fs::path> file) : file_(std::move(file)) {
    if (!file_) return;
    auto text = base::read_regular_file(*file_, kMaxCacheFileBytes);
    if (!text) return;  // no cache yet, or unreadable: every bundle is scanned
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return;
    const json::Value& v = *parsed;
    const auto format = v.find("format");
    const auto list = v.find("entries");
    if (format == v.end() || *format != kCacheFormat || list == v.end() || !list->is_array()) return;
    for (const auto& e : *list) {
        if (entries_.size() >= kMaxCacheEntries) break;
        try {
            Entry entry;
            entry.stamp.device = e.at("device").get<std::uint64_t>();
            entry.stamp.inode = e.at("inode").get<std::uint64_t>();
            entry.stamp.size = e.at("size").get<std::uint64_t>();
            entry.stamp.mtime_ns = e.at("mtime_ns").get<std::int64_t>();
            if (auto p = e.find("plugins"); p != e.end() && p->is_array())
                entry.probe.plugins = std::make_shared<const json::Value>(*p);
            else entry.probe.reason = e.at("reason").get<std::string>();
            entries_[{e.at("host").get<std::string>(), e.at("bundle").get<std::string>()}] = std::move(entry);
        } catch (...) {
            // A damaged entry only means that bundle is scanned again.
        }
    }
}

std::optional<Probe> Cache::find(std::string_view host, const fs::path& bundle, const Stamp& stamp) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({std::string(host), bundle.native()});
    if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    Probe p = it->second.probe;
    p.ran = false;
    return p;
}

void Cache::put(std::string_view host, const fs::path& bundle, const Stamp& stamp, const Probe& probe) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxCacheEntries && !entries_.contains({std::string(host), bundle.native()})) return;
    Probe kept = probe;
    kept.ran = false;
    entries_[{std::string(host), bundle.native()}] = Entry{stamp, std::move(kept)};
    dirty_ = true;
}

void Cache::save() {
    std::lock_guard lock(mutex_);
    if (!dirty_ || !file_) return;
    json::Value list = json::Value::array();
    for (const auto& [key, entry] : entries_) {
        // JSON holds text: a path that is not UTF-8 is kept for this run only.
        if (!base::is_valid_utf8(key.second)) continue;
        json::Value e = json::Value::object();
        e["host"] = key.first;
        e["bundle"] = key.second;
        e["device"] = entry.stamp.device;
        e["inode"] = entry.stamp.inode;
        e["size"] = entry.stamp.size;
        e["mtime_ns"] = entry.stamp.mtime_ns;
        if (entry.probe.plugins) e["plugins"] = *entry.probe.plugins;
        else e["reason"] = entry.probe.reason;
        list.push_back(std::move(e));
    }
    json::Value doc = json::Value::object();
    doc["format"] = kCacheFormat;
    doc["entries"] = std::move(list);
    const std::string text = json::to_text(doc, json::Style::Compact) + "\n";
    std::error_code ec;
    fs::create_directories(file_->parent_path(), ec);
    if (auto r = base::replace_file(*file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !r) {
        // Only a cost: the next run scans again.
        log::debug(kTarget, "plug-in scan cache {}: {}", base::utf8_lossy(std::string_view(file_->native())),
                  r.error().message());
        return;
    }
    dirty_ = false;
}

std::optional<fs::path> default_cache_file() {
    if (auto xdg = env("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "quorvane" / "plugin-scan.json";
    if (auto home = env("HOME"); home && fs::path(*home).is_absolute())
        return fs::path(*home) / ".cache" / "quorvane" / "plugin-scan.json";
    return std::nullopt;
}

// ---- Running the scanner -----------------------------------------------

Probe run(const Scanner& scanner, std::string_view host, const fs::path& bundle,
          const std::function<bool(const json::Value&)>& accept, std::optional<Clock::time_point> stop_by) {
    const auto own = now_of(scanner) + scanner.time_limit;
    const bool cut = stop_by && *stop_by < own;
    const auto deadline = cut ? *stop_by : own;
    if (cut && now_of(scanner) >= deadline) return unscanned(scanner);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return failed(fmt::format("{}: {}", kNotStarted, system_text(errno)));
    const base::Fd from_scanner(pipefd[0]);
    base::Fd to_program(pipefd[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, to_program.get(), 1);
    // Nothing else of this program's open files reaches the bundle's code.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A group of its own, so that signals meant for this program's group
    // (a terminal's interrupt) leave the scan to end its own way; default
    // signal handling and an empty mask, whatever this program set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program = scanner.program.native();
    const std::string host_text(host);
    const std::string bundle_text = bundle.native();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(host_text.c_str()),
                               const_cast<char*>(bundle_text.c_str()), nullptr};
    // The mark first, where the search for it reads; any older one (a
    // scanner started by a scanner) replaced.
    const std::string mark = new_mark();
    std::vector<char*> envp = {const_cast<char*>(mark.c_str())};
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!(entry.starts_with(kMarkName) && entry.size() > kMarkName.size() && entry[kMarkName.size()] == '='))
            envp.push_back(*e);
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    to_program.reset();
    if (spawned != 0) {
        return failed(fmt::format("{}: {}", kNotStarted, system_text(spawned)));
    }

    std::string answer;
    bool too_long = false, timed_out = false;
    char chunk[16384];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_of(scanner));
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{from_scanner.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = base::retry_eintr([&] { return ::read(from_scanner.get(), chunk, sizeof chunk); });
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) break;  // end of the answer
        if (answer.size() + static_cast<std::size_t>(n) > kMaxAnswerBytes) {
            too_long = true;
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(n));
    }

    // The deadline is on the scanner's clock: waited for in steps of at
    // most a second of real time, the clock read again after each.
    const auto wait_for_end = [&] {
        while (true) {
            const auto left = deadline - now_of(scanner);
            if (left <= Clock::duration::zero()) return child_process::Waited{};
            const auto step = std::min<Clock::duration>(left, std::chrono::seconds(1));
            if (auto w = child_process::wait_until(pid, Clock::now() + step); w.ended) return w;
        }
    };
    const child_process::Waited waited = timed_out || too_long ? child_process::Waited{} : wait_for_end();
    if (!waited.ended) {
        // The scanner and all below it: a scanner that ended cleanly has
        // already ended what its bundle started.
        end_tree(pid, true);
        child_process::wait_until(pid, Clock::now() + std::chrono::seconds(5));
        end_marked(mark);
        if (too_long) return failed("the scan answered nonsense");
        if (cut) return unscanned(scanner);
        return failed(fmt::format("the scan did not finish within {} s", seconds_text(scanner.time_limit)));
    }
    // A scanner that exited has ended what its bundle started first; one
    // that was killed could not, and what it kept now lives elsewhere. (The
    // search reads every process's environment: only when it is needed.)
    const int status = waited.status;
    if (!WIFEXITED(status)) end_marked(mark);
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        return failed(fmt::format("the scan crashed (signal {}: {})", sig, name ? name : "unknown"));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return failed(fmt::format("the scan ended with status {}", WEXITSTATUS(status)));
    return read_answer(answer, accept);
}

std::vector<Probe> probe_all(Cache& cache, const Scanner& scanner, std::string_view host, std::span<const Job> jobs,
                             const std::function<bool(const fs::path& bundle, const json::Value&)>& accept,
                             bool retry_failed, Progress* progress) {
    const auto stop_by = now_of(scanner) + scanner.total_limit;
    std::vector<Probe> out(jobs.size());
    std::vector<std::optional<Stamp>> stamps(jobs.size());
    const auto one_done = [&] {
        if (progress) progress->done.fetch_add(1);
    };
    std::vector<std::size_t> to_run;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        stamps[i] = stamp_of(jobs[i].binary);
        if (stamps[i]) {
            if (auto cached = cache.find(host, jobs[i].bundle, *stamps[i]); cached && (cached->plugins || !retry_failed)) {
                out[i] = std::move(*cached);
                one_done();
                continue;
            }
        }
        to_run.push_back(i);
    }

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        while (true) {
            const std::size_t k = next.fetch_add(1);
            if (k >= to_run.size()) return;
            const std::size_t i = to_run[k];
            const Job& job = jobs[i];
            Probe p;
            try {
                p = run(scanner, host, job.bundle, [&](const json::Value& records) { return accept(job.bundle, records); },
                        stop_by);
            } catch (...) {
                p = failed(std::string(kNotStarted));  // out of memory or threads: nothing learnt of the bundle
            }
            // A scanner that could not start, or a scan cut short, says
            // nothing about the bundle.
            if (stamps[i] && !p.unscanned && !p.reason.starts_with(kNotStarted)) cache.put(host, job.bundle, *stamps[i], p);
            out[i] = std::move(p);
            one_done();
        }
    };
    // Children mostly wait (on a hang, on the disk): the calling thread and
    // a few more each keep one running.
    const std::size_t helpers = std::min(std::max<std::size_t>(scanner.parallel, 1), to_run.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < helpers; ++t) {
        try {
            threads.emplace_back([&] {
                log::set_thread_name("plugin-scan");
                work();
            });
        } catch (const std::system_error&) {
            break;  // fewer at once, then
        }
    }
    work();
    for (auto& t : threads) t.join();
    return out;
}

namespace {

struct Shared {
    std::mutex mutex;
    Scanner scanner;  // none until the program names it: no scan starts
};

Shared& shared() {
    static auto* s = new Shared();  // used until the process ends
    return *s;
}

}  // namespace

Cache& shared_cache() {
    static auto* c = new Cache(default_cache_file());  // used until the process ends
    return *c;
}

Scanner shared_scanner() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    return s.scanner;
}

void set_shared_scanner(Scanner scanner) {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    s.scanner = std::move(scanner);
}

Progress& shared_progress(std::string_view host) {
    static auto* mutex = new std::mutex();
    static auto* all = new std::map<std::string, std::unique_ptr<Progress>, std::less<>>();  // used until the process ends
    std::lock_guard lock(*mutex);
    auto it = all->find(host);
    if (it == all->end()) it = all->emplace(std::string(host), std::make_unique<Progress>()).first;
    return *it->second;
}

// ---- The scanner's side ---------------------------------------------------

namespace {

// Appends what one read gives to `answer`, keeping no more than one byte
// past the longest answer (enough to show it too long); false at the end.
bool take(int fd, std::string& answer) {
    char chunk[16384];
    const ssize_t n = base::retry_eintr([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n <= 0) return false;
    const std::size_t room = kMaxAnswerBytes + 1 - std::min(answer.size(), kMaxAnswerBytes + 1);
    answer.append(chunk, std::min(room, static_cast<std::size_t>(n)));
    return true;
}

// The worker's answer descriptor, for an answer given when memory runs out,
// and the limit it ran into.
int worker_answer_fd = -1;
rlim_t memory_limit = kMemoryLimit;

// An allocation beyond the limit ends the scan with that as its reason,
// written without allocating.
[[noreturn]] void out_of_memory() {
    char text[128];
    const int n = std::snprintf(text, sizeof text,
                                "{\"error\": \"the scan needed more memory than its limit of %llu MiB\"}\n",
                                static_cast<unsigned long long>(memory_limit >> 20));
    if (n > 0 && static_cast<std::size_t>(n) < sizeof text &&
        base::write_all(worker_answer_fd, std::span(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(n))) == 0)
        ::_exit(0);
    ::_exit(4);
}

// Ends the process as the worker ended: the same exit status, or the same
// signal (without a core file of its own).
[[noreturn]] void end_as(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}

}  // namespace

int start_scanner() {
    // First of all: whatever the bundle's code starts stays below this
    // process, also once its own parent ends or it leaves for a group or
    // session of its own, so that ending this tree ends it all.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Hard as well as soft: the bundle's code cannot raise it again. A lower
    // limit this process was given stays.
    if constexpr (kMemoryCapped) {
        rlimit cap{};
        if (::getrlimit(RLIMIT_DATA, &cap) != 0) ::_exit(2);
        if (cap.rlim_max != RLIM_INFINITY && cap.rlim_max < memory_limit) memory_limit = cap.rlim_max;
        cap.rlim_cur = cap.rlim_max = memory_limit;
        if (::setrlimit(RLIMIT_DATA, &cap) != 0) ::_exit(2);
    }
    const pid_t program = ::getppid();
    // Should the program go away, this hears of it and ends the tree.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    // Standard output carries the answer alone: what a bundle prints while
    // loading goes to standard error.
    const int answer_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (answer_fd < 0 || ::dup2(2, 1) < 0) ::_exit(2);
    sigset_t heard, before;
    sigemptyset(&heard);
    for (const int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&heard, sig);
    ::sigprocmask(SIG_BLOCK, &heard, &before);
    if (::getppid() != program) ::_exit(2);  // gone before the death signal was asked for

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) ::_exit(2);
    const pid_t worker = ::fork();
    if (worker < 0) ::_exit(2);
    if (worker == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        // The worker answers on the descriptor the program's answer had.
        if (::dup3(pipefd[1], answer_fd, O_CLOEXEC) < 0) ::_exit(2);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        worker_answer_fd = answer_fd;
        std::set_new_handler(out_of_memory);
        return answer_fd;
    }
    ::close(pipefd[1]);
    base::Fd from_worker(pipefd[0]);

    const int signals = ::signalfd(-1, &heard, SFD_CLOEXEC);
    std::string answer;
    int status = 0;
    bool worker_ended = false;
    while (!worker_ended && signals >= 0) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {from_worker.get(), POLLIN, 0}};
        if (base::retry_eintr([&] { return ::poll(fds, from_worker.valid() ? 2 : 1, -1); }) < 0) break;
        if (from_worker.valid() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !take(from_worker.get(), answer))
            from_worker.reset();
        if ((fds[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        if (info.ssi_signo != SIGCHLD) {
            // The program went away, or someone ends the scan.
            end_tree(::getpid(), false);
            reap_all();
            ::_exit(128 + static_cast<int>(info.ssi_signo));
        }
        // The worker, or orphans left to this process by their parents.
        int st = 0;
        for (pid_t got; (got = ::waitpid(-1, &st, WNOHANG | __WALL)) > 0;) {
            if (got == worker) {
                status = st;
                worker_ended = true;
            }
        }
    }
    if (!worker_ended) {
        // No way to hear of the worker's end: wait for it plainly.
        base::retry_eintr([&] { return ::waitpid(worker, &status, __WALL); });
    }
    // What the bundle left running goes before the answer: the program reads
    // the end of the answer as the end of the scan.
    end_tree(::getpid(), false);
    reap_all();
    if (from_worker.valid()) {
        // Nobody is left to write: the rest of the answer is in the pipe.
        ::fcntl(from_worker.get(), F_SETFL, O_NONBLOCK);
        while (take(from_worker.get(), answer)) {
        }
    }
    if (!answer.empty() &&
        base::write_all(answer_fd, std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())) != 0)
        ::_exit(4);
    end_as(status);
}

void answer_and_exit(int fd, const json::Value& answer) {
    std::string text;
    try {
        text = json::to_text(answer, json::Style::Compact) + "\n";
    } catch (...) {
        ::_exit(3);
    }
    const int err = base::write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ::_exit(err == 0 ? 0 : 4);
}

}  // namespace quorvane::plugin_host::plugin_scan
