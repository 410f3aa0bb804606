#pragma once
// Scanning a plug-in bundle in a child process: the bundle's code first runs in
// the scanner program ("quorvane-plugin-scan <host> <bundle>"), under a time
// limit, so that a bundle which crashes, hangs or answers nonsense costs that
// child and is recorded as failed, never loaded into this program. What each
// binary gave is kept in a cache file across runs, keyed by the binary's
// identity (device, inode, size, modification time): a bad bundle costs one
// child process, not one per start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/value.h"

namespace quorvane::mix::plugin_scan {

namespace fs = std::filesystem;

// The scanner's name, looked for beside the running program.
inline constexpr std::string_view kScannerName = "quorvane-plugin-scan";
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::seconds(15);
// A longer answer is nonsense (the factory's own limits keep a real one small).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;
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
    fs::path program;
    std::chrono::milliseconds time_limit = kTimeLimit;
};
// The scanner beside the running program, else the one of this build tree.
fs::path default_scanner();

// Runs the scanner for one bundle and reads its answer: {"plugins": [...]}
// or {"error": reason}. `accept` checks the records; false makes the answer
// nonsense. Never throws.
Probe run(const Scanner& scanner, std::string_view host, const fs::path& bundle,
          const std::function<bool(const json::Value&)>& accept);

// `run`, through the cache: an entry for the same binary answers without a
// child. With `retry_failed`, a cached failure is scanned again (a rescan).
Probe probe(Cache& cache, const Scanner& scanner, std::string_view host, const fs::path& bundle,
            const fs::path& binary, const std::function<bool(const json::Value&)>& accept, bool retry_failed);

// The process-wide cache (default_cache_file) and scanner the hosts use.
Cache& shared_cache();
Scanner shared_scanner();
// For the program and tests: another scanner program or time limit.
void set_shared_scanner(Scanner scanner);

// The scanner's side: writes one answer line to `fd` and ends the process at
// once, without running exit handlers or the bundle's static destructors.
[[noreturn]] void answer_and_exit(int fd, const json::Value& answer);

}  // namespace quorvane::mix::plugin_scan
