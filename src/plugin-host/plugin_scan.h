#pragma once
// Scanning a plug-in bundle in a child process: the bundle's code first runs in
// the scanner program ("quorvane-plugin-scan <host> <bundle>"), under a time
// limit, so that a bundle which crashes, hangs or answers nonsense costs that
// child and is recorded as failed, never loaded into this program. Several
// children run at once, and a whole scan has a limit of its own. What each
// binary gave is kept in a cache file across runs, keyed by the binary's
// identity (device, inode, size, modification time): a bad bundle costs one
// child process, not one per start.
//
// The scanner keeps every process the bundle's code starts below itself (it
// is their subreaper), so that ending the scanner's process tree, found
// through /proc, ends them all, also those that left its group or session.
// Each scan's processes also carry a mark of that scan in their environment,
// so that what a scan left is found and ended even when the bundle's code
// killed the scanner, and its processes went to another parent; the
// program's other children never carry one. The scanner's memory is capped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/value.h"

namespace quorvane::plugin_host::plugin_scan {

namespace fs = std::filesystem;

// The scanner's name: the program that builds it keeps it beside itself.
inline constexpr std::string_view kScannerName = "quorvane-plugin-scan";
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::seconds(15);
// A whole scan's limit: bundles it leaves unscanned are reported so, and
// scanned again next time.
inline constexpr std::chrono::milliseconds kTotalLimit = std::chrono::seconds(60);
// Scanner children running at once.
inline constexpr std::size_t kParallel = 4;
// A longer answer is nonsense (the factory's own limits keep a real one small).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;
// The data memory a scanner and all it starts may each map (heap, anonymous
// mappings, thread stacks): a real plug-in's factory needs a small part of
// it. A bundle that asks for more fails its scan instead of taking the
// machine's memory. Not under the address sanitizer, whose shadow memory
// alone is larger.
inline constexpr std::uint64_t kMemoryLimit = std::uint64_t{2} << 30;
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryCapped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMemoryCapped = false;
#else
inline constexpr bool kMemoryCapped = true;
#endif
#else
inline constexpr bool kMemoryCapped = true;
#endif
// Cache entries kept; the file is read with a matching size limit.
inline constexpr std::size_t kMaxCacheEntries = 20000;
inline constexpr std::uint64_t kMaxCacheFileBytes = std::uint64_t{64} << 20;

// What scanning one bundle gave.
struct Probe {
    // The records the scanner answered (a JSON array) when it scanned
    // cleanly; null otherwise.
    std::shared_ptr<const json::Value> plugins;
    // Otherwise why not: the bundle's own load error, or what went wrong
    // with its child ("the scan crashed (signal 11: Segmentation fault)").
    std::string reason;
    // False when the answer came from the cache.
    bool ran = false;
    // The whole scan's limit came first: nothing is known of the bundle, so
    // nothing is cached.
    bool unscanned = false;
};

// The identity of a binary on disk; none when it cannot be read.
struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};
std::optional<Stamp> stamp_of(const fs::path& binary);

// The cache of scan results, read from its file when made and written back
// by `save` (atomically) when something changed. Thread-safe.
class Cache {
public:
    // Without a file the cache lives for the process only.
    explicit Cache(std::optional<fs::path> file);
    const std::optional<fs::path>& file() const { return file_; }
    std::optional<Probe> find(std::string_view host, const fs::path& bundle, const Stamp& stamp) const;
    void put(std::string_view host, const fs::path& bundle, const Stamp& stamp, const Probe& probe);
    void save();

private:
    struct Entry {
        Stamp stamp;
        Probe probe;
    };
    std::optional<fs::path> file_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Entry> entries_;
    bool dirty_ = false;
};

// "$XDG_CACHE_HOME/quorvane/plugin-scan.json", or under "$HOME/.cache"; none
// when neither variable is set to an absolute path.
std::optional<fs::path> default_cache_file();

// How to run the scanner.
struct Scanner {
    fs::path program;  // empty: none, and every scan fails to start
    std::chrono::milliseconds time_limit = kTimeLimit;
    std::chrono::milliseconds total_limit = kTotalLimit;
    std::size_t parallel = kParallel;
    // The clock the limits are read on: steady_clock when empty. Tests move
    // their own, so that a slow machine cannot turn a scan that answers into
    // one that ran out of time.
    std::function<std::chrono::steady_clock::time_point()> now = {};
};
using Clock = std::chrono::steady_clock;
inline Clock::time_point now_of(const Scanner& scanner) { return scanner.now ? scanner.now() : Clock::now(); }

// Runs the scanner for one bundle and reads its answer: {"plugins": [...]}
// or {"error": reason}. `accept` checks the records; false makes the answer
// nonsense. A child that outlasts its time limit, or `stop_by`, is ended with
// everything it started; at `stop_by` (on the scanner's clock) the bundle is unscanned. Whatever the
// scan's processes left running ends before this returns. Never throws.
Probe run(const Scanner& scanner, std::string_view host, const fs::path& bundle,
          const std::function<bool(const json::Value&)>& accept,
          std::optional<Clock::time_point> stop_by = std::nullopt);

// How far a scan got, for whoever shows it; any thread may read it.
struct Progress {
    std::atomic<bool> running{false};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> total{0};
};
// The progress of the program's scans of one host ("clap", "vst3").
Progress& shared_progress(std::string_view host);

// One bundle to scan and the binary whose identity keys the cache.
struct Job {
    fs::path bundle;
    fs::path binary;
};

// Probes every job, in the cache first (an entry for the same binary answers
// without a child; with `retry_failed`, a cached failure is scanned again: a
// rescan), the others in children, at most scanner.parallel at once, all within
// scanner.total_limit. `accept` checks a bundle's records. Answers in job order;
// `progress`, when given, counts the jobs done.
std::vector<Probe> probe_all(Cache& cache, const Scanner& scanner, std::string_view host, std::span<const Job> jobs,
                             const std::function<bool(const fs::path& bundle, const json::Value&)>& accept,
                             bool retry_failed, Progress* progress = nullptr);

// The process-wide cache (default_cache_file) and scanner the hosts use.
// The program names its scanner at its start (set_shared_scanner); until
// then there is none, and a scan fails to start.
Cache& shared_cache();
Scanner shared_scanner();
void set_shared_scanner(Scanner scanner);

// The scanner's side, its first act: makes this process the subreaper of
// everything below it, caps its memory (kMemoryLimit; an allocation beyond
// it answers so), then forks the worker that loads the bundle. Returns
// in the worker only, with the descriptor to answer on (standard output then
// goes to standard error). This process waits for the worker, ends whatever
// it left running, passes its answer on and ends as the worker ended; it also
// ends the whole tree when the program that started it goes away.
int start_scanner();

// The scanner's side: writes one answer line to `fd` and ends the process at
// once, without running exit handlers or the bundle's static destructors.
[[noreturn]] void answer_and_exit(int fd, const json::Value& answer);

}  // namespace quorvane::plugin_host::plugin_scan
