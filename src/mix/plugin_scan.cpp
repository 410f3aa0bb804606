/*
 * Runs a scanner program on one plug-in bundle as a child process, reads its JSON answer from a
 * pipe under a deadline, and turns the outcome into a Probe holding either records or a reason.
 * `probe` stamps the binary and asks the Cache first; on a miss, or a failure to be retried, it
 * calls `run` and stores the result under that stamp. The Cache loads its file on construction,
 * guards its map with a mutex, and writes to disk only in `save`, since `put` merely marks it
 * dirty. `answer_and_exit` is the child's half: its line and exit status are what `run`
 * interprets.
 */
#include "mix/plugin_scan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/utf8.h"
#include "json/text.h"
#include "json/writer.h"
#include "log/log.h"

extern char** environ;

namespace quorvane::mix::plugin_scan {

namespace {

constexpr std::string_view kTarget = "quorvane::plugin_scan";
// Written as "format" by `save` and compared on load. A file with another number is ignored whole,
// so change it whenever the entry layout changes.
constexpr int kCacheFormat = 1;

using Clock = std::chrono::steady_clock;

std::string system_text(int err) { return std::system_category().message(err); }

// Waits for the child until the deadline; false when it is still running.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
    // waitpid has no timeout, hence the polling. The deadline is tested after waitpid, so even a
    // deadline already past gets one look, and a child that has exited is still reaped.
    while (true) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno != EINTR) {
            status = 0;  // reaped elsewhere: nothing more to learn
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Relies on `run` spawning the child with process group 0, which makes the group id equal to the
// child's pid. The second kill reaches the child even if no such group is found.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);  // the child's own group: whatever it started goes too
    ::kill(pid, SIGKILL);
}

// Whole seconds print bare and others with one decimal: 15000 ms gives "15", 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds t) {
    const double s = static_cast<double>(t.count()) / 1000.0;
    return t.count() % 1000 == 0 ? fmt::format("{}", t.count() / 1000) : fmt::format("{:.1f}", s);
}

// `plugins` stays null, which is how callers tell a failure. `ran` is set even when no child
// started, because it only separates fresh answers from cached ones.
Probe failed(std::string reason) {
    Probe p;
    p.reason = std::move(reason);
    p.ran = true;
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
    // Exactly one key is allowed, so an answer with both an error and plug-ins is refused instead
    // of one of them silently winning.
    if (v.size() != 1) return nonsense;
    if (auto e = v.find("error"); e != v.end()) {
        if (!e->is_string() || e->get_ref<const std::string&>().empty()) return nonsense;
        return failed(e->get<std::string>());
    }
    auto list = v.find("plugins");
    if (list == v.end() || !list->is_array()) return nonsense;
    bool ok = false;
    // `accept` is the caller's code working on unchecked records. A throw, for instance over a
    // missing key, counts as a refusal and does not leave `run`.
    try {
        ok = accept(*list);
    } catch (...) {
        ok = false;
    }
    if (!ok) return nonsense;
    Probe p;
    // An accepted empty array still gives a non-null pointer, so a bundle without plug-ins counts
    // as scanned, not as failed.
    p.plugins = std::make_shared<const json::Value>(*list);
    p.ran = true;
    return p;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<Stamp> stamp_of(const fs::path& binary) {
    struct stat st {};
    // stat follows symbolic links, so the stamp is that of the file a link points to, and
    // repointing the link changes it.
    if (::stat(binary.c_str(), &st) != 0) return std::nullopt;
    Stamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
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
        // `at` and `get` throw on a missing key or a wrong type. The map is touched only in the
        // last statement, so a damaged entry leaves nothing half-filled behind.
        try {
            Entry entry;
            entry.stamp.device = e.at("device").get<std::uint64_t>();
            entry.stamp.inode = e.at("inode").get<std::uint64_t>();
            entry.stamp.size = e.at("size").get<std::uint64_t>();
            entry.stamp.mtime_ns = e.at("mtime_ns").get<std::int64_t>();
            // An array under "plugins" makes the entry a success. Otherwise "reason" must be
            // there, or the entry is dropped.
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
    // The stamp is not part of the key. A changed binary finds its old entry, fails this
    // comparison and counts as a miss; the next `put` then overwrites the entry, so stale ones do
    // not pile up.
    if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    Probe p = it->second.probe;
    p.ran = false;
    return p;
}

void Cache::put(std::string_view host, const fs::path& bundle, const Stamp& stamp, const Probe& probe) {
    std::lock_guard lock(mutex_);
    // A full cache still takes new results for a bundle it already holds; only new keys are turned
    // away.
    if (entries_.size() >= kMaxCacheEntries && !entries_.contains({std::string(host), bundle.native()})) return;
    Probe kept = probe;
    kept.ran = false;
    entries_[{std::string(host), bundle.native()}] = Entry{stamp, std::move(kept)};
    dirty_ = true;
}

void Cache::save() {
    // Held through the file write too, so no `put` can slip in between the text being built and
    // `dirty_` being cleared, at the price of lookups waiting for the disk.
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
        // `dirty_` stays set, so a later `save` tries again.
        return;
    }
    dirty_ = false;
}

std::optional<fs::path> default_cache_file() {
    // A relative value is passed over, not resolved: XDG_CACHE_HOME=cache falls through to HOME.
    if (auto xdg = env("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "quorvane" / "plugin-scan.json";
    if (auto home = env("HOME"); home && fs::path(*home).is_absolute())
        return fs::path(*home) / ".cache" / "quorvane" / "plugin-scan.json";
    return std::nullopt;
}

// ---- Running the scanner -----------------------------------------------

fs::path default_scanner() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / std::string(kScannerName);
        // Only this candidate is checked for existence. The fallbacks below return a path
        // untested, and a missing program shows up later as the spawn error in `run`.
        if (fs::is_regular_file(beside, ec)) return beside;
    }
#ifdef QUORVANE_PLUGIN_SCANNER_BUILD_PATH
    return fs::path(QUORVANE_PLUGIN_SCANNER_BUILD_PATH);
#else
    return self.parent_path() / std::string(kScannerName);
#endif
}

Probe run(const Scanner& scanner, std::string_view host, const fs::path& bundle,
          const std::function<bool(const json::Value&)>& accept) {
    int pipefd[2];
    // Close-on-exec keeps both ends out of other children started meanwhile; a stray copy of the
    // write end would hold back the end of file the read loop waits for. The dup2 onto descriptor
    // 1 gives the scanner a copy without that flag.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return failed("the plug-in scanner could not be started: " + system_text(errno));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    // Nothing else of this program's open files reaches the bundle's code.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A group of its own, so a hang is ended with whatever the bundle started;
    // default signal handling and an empty mask, whatever this program set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // These strings own the text `argv` points into, so they have to live until posix_spawn has
    // returned.
    const std::string program = scanner.program.native();
    const std::string host_text(host);
    const std::string bundle_text = bundle.native();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(host_text.c_str()),
                               const_cast<char*>(bundle_text.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno, hence `system_text(spawned)` below.
    // The parent's write end is closed straight afterwards, since reading would otherwise never
    // meet an end of file.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(pipefd[1]);
    if (spawned != 0) {
        ::close(pipefd[0]);
        return failed("the plug-in scanner could not be started: " + system_text(spawned));
    }

    // One deadline covers both the reading and the exit that follows, so a child that closes its
    // output but lingers is ended as well.
    const auto deadline = Clock::now() + scanner.time_limit;
    std::string answer;
    bool too_long = false, timed_out = false;
    char chunk[16384];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        // Waits at most a second at a time: with 15000 ms left poll gets 1000, then the remainder
        // is worked out afresh. This also keeps a very long limit within the range of int.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(pipefd[0], chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file needs every copy of the write end closed. A process the bundle started that
        // still holds the output keeps this loop going until the deadline.
        if (n <= 0) break;  // end of the answer
        // Tested before appending, so `answer` never grows beyond the limit.
        if (answer.size() + static_cast<std::size_t>(n) > kMaxAnswerBytes) {
            too_long = true;
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);

    int status = 0;
    // `wait_until` is reached only if reading ended by itself. After the kill, the child is waited
    // for again, for up to 5 s, so that it does not stay behind as a zombie.
    if (timed_out || too_long || !wait_until(pid, deadline, status)) {
        kill_group(pid);
        int ignored = 0;
        wait_until(pid, Clock::now() + std::chrono::seconds(5), ignored);
        if (too_long) return failed("the scan answered nonsense");
        return failed(fmt::format("the scan did not finish within {} s", seconds_text(scanner.time_limit)));
    }
    ::kill(-pid, SIGKILL);  // anything the bundle left running in the group
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        return failed(fmt::format("the scan crashed (signal {}: {})", sig, name ? name : "unknown"));
    }
    // The exit status is judged before the answer: a complete line from a child that then crashed
    // or ended with an error is not used.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return failed(fmt::format("the scan ended with status {}", WEXITSTATUS(status)));
    return read_answer(answer, accept);
}

Probe probe(Cache& cache, const Scanner& scanner, std::string_view host, const fs::path& bundle,
            const fs::path& binary, const std::function<bool(const json::Value&)>& accept, bool retry_failed) {
    // Taken before the scan. If the binary is replaced while the child runs, the result is filed
    // under the old stamp and the next lookup misses. Without a stamp the cache is neither asked
    // nor filled.
    const auto stamp = stamp_of(binary);
    if (stamp) {
        // A cached success answers even on a rescan; a cached failure answers only when
        // `retry_failed` is false.
        if (auto cached = cache.find(host, bundle, *stamp); cached && (cached->plugins || !retry_failed))
            return *cached;
    }
    Probe p = run(scanner, host, bundle, accept);
    // A scanner that could not start says nothing about the bundle.
    if (stamp && !p.reason.starts_with("the plug-in scanner could not be started"))
        cache.put(host, bundle, *stamp, p);
    return p;
}

namespace {

struct Shared {
    std::mutex mutex;
    std::optional<Scanner> scanner;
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

// Returns a copy, so a later `set_shared_scanner` does not alter a scan already under way. The
// default is looked up on the first call only, and not at all if a scanner was set before.
Scanner shared_scanner() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.scanner) s.scanner = Scanner{default_scanner(), kTimeLimit};
    return *s.scanner;
}

void set_shared_scanner(Scanner scanner) {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    s.scanner = std::move(scanner);
}

// Status 3 means the answer could not be turned into text and 4 that writing it failed; `run`
// reports either as "the scan ended with status N".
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

}  // namespace quorvane::mix::plugin_scan
