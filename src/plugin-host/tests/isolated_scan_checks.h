#pragma once
// The checks of a real format's isolated scan, over its own hostile test
// bundles ("hostile_<format>_1" … "_10": one crashes, one hangs, one ends the
// process, one crashes later, one answers nonsense, three leave a process of
// their own session running, then go on, hang or crash, one kills the
// scanner above it after leaving such a process, one maps more memory than a
// scan may have) and its clean ones.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <cstdlib>
#include <utility>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-host/plugin_scan.h"
#include "plugin-host/registry.h"
#include "plugin-host/tests/build_scanner.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace quorvane::plugin_host {
inline void PrintTo(const ScanFailure& f, std::ostream* out) {
    *out << f.bundle.filename().string() << ": " << f.reason;
}
}  // namespace quorvane::plugin_host

namespace quorvane::plugin_host::testing {

namespace fs = std::filesystem;
namespace plugin_scan = plugin_host::plugin_scan;

inline constexpr int kHostileKinds = 10;

struct HostileBundles {
    fs::path folder;                    // the hostile bundles
    std::string format;                 // their names' middle part and extension
    std::string load_error;             // the load error's text before the path
    std::string no_factory;             // the reason of a bundle without a factory
    std::vector<fs::path> clean_roots;  // where the clean bundles are
    std::size_t clean_bundles = 0;
    std::function<bool(const fs::path& bundle)> loaded;  // whether its binary is in this process

    fs::path bundle(int kind) const { return folder / ("hostile_" + format + "_" + std::to_string(kind) + "." + format); }
    std::vector<fs::path> roots() const {
        std::vector<fs::path> r = {folder};
        r.insert(r.end(), clean_roots.begin(), clean_roots.end());
        return r;
    }
};

// The processes whose command line names something in `folder`: a scanner
// of one of its bundles, or what that scanner started.
inline std::vector<std::string> processes_of(const fs::path& folder) {
    std::vector<std::string> found;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return found;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        // Read plainly: a process that ends meanwhile fails the read (ESRCH),
        // which a stream would throw for.
        std::string line;
        const int fd = ::open((fs::path("/proc") / e->d_name / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) line.append(chunk, static_cast<std::size_t>(n));
        ::close(fd);
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(folder.string()) != std::string::npos) found.push_back(std::string(e->d_name) + ": " + line);
    }
    ::closedir(dir);
    return found;
}

// The same, once they had a moment to go (a killed process lingers briefly,
// longer on a loaded machine).
inline std::vector<std::string> survivors_of(const fs::path& folder) {
    auto found = processes_of(folder);
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (!found.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = processes_of(folder);
    }
    return found;
}

// The identity (device and inode) of a file; none when it cannot be read.
inline std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// The scan's clock as the test moves it: it stands still while a bundle is
// scanned, however slowly, and passes a bundle's time limit once the real
// scanner (`scanner`, by its binary) is seen running for one of the bundles
// that hang (by its command line), once for each such scanner. Only the real
// scanner counts: what runs before it (a wrapper that counts its runs) has
// then done its part, however slowly it started. The bundles are scanned one
// at a time, so a jump ends that scan alone. Should the tests' patience pass
// without a new scanner, it moves on by itself, for a scan that went wrong.
inline std::function<plugin_scan::Clock::time_point()> hang_clock(std::vector<fs::path> hanging,
                                                                  std::chrono::milliseconds limit,
                                                                  const fs::path& scanner) {
    struct Seen {
        std::mutex mutex;
        std::set<long> scanners;  // all of this process's, by process id
        std::set<long> hangs;  // those of the bundles that hang
        plugin_scan::Clock::time_point last_new = plugin_scan::Clock::now();
        plugin_scan::Clock::duration gone_wrong{};  // moved on by itself
    };
    auto seen = std::make_shared<Seen>();
    return [seen, hanging = std::move(hanging), limit, binary = file_identity(scanner)] {
        std::lock_guard lock(seen->mutex);
        if (DIR* proc = ::opendir("/proc"); proc != nullptr && binary) {
            while (const dirent* e = ::readdir(proc)) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                // This process's own scanners only: other tests scan bundles
                // of the same names at the same time.
                const fs::path dir = fs::path("/proc") / e->d_name;
                std::ifstream stat(dir / "stat");
                std::string line;
                std::getline(stat, line);
                const auto close = line.rfind(')');
                long parent = -1;
                if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %*c %ld", &parent) != 1 ||
                    parent != static_cast<long>(::getpid()))
                    continue;
                // The binary it runs now: a wrapper becomes the scanner when it
                // hands over to it (a process that ended has none).
                if (file_identity(dir / "exe") != binary) continue;
                const long pid = std::atol(e->d_name);
                if (seen->scanners.insert(pid).second) seen->last_new = plugin_scan::Clock::now();
                std::ifstream in(dir / "cmdline", std::ios::binary);
                for (std::string arg; std::getline(in, arg, '\0');)
                    for (const auto& h : hanging)
                        if (fs::path(arg).filename() == h.filename()) seen->hangs.insert(pid);
            }
            ::closedir(proc);
        }
        const auto jumps = static_cast<long>(seen->hangs.size());
        if (plugin_scan::Clock::now() - seen->last_new > test::kPatience) {
            seen->gone_wrong += std::chrono::hours(1);
            seen->last_new = plugin_scan::Clock::now();
        }
        return plugin_scan::Clock::time_point{} + jumps * (limit + std::chrono::seconds(1)) + seen->gone_wrong;
    };
}

// The scanner for the hostile bundles: 2 s for each, on the clock above.
inline plugin_scan::Scanner hostile_scanner(const HostileBundles& h, fs::path program) {
    const std::chrono::milliseconds limit = std::chrono::seconds(2);
    plugin_scan::Scanner s{std::move(program), limit};
    s.parallel = 1;
    s.now = hang_clock({h.bundle(2), h.bundle(7)}, limit, build_scanner());
    return s;
}

// A scanner that counts its runs in `count`, then runs the real one. For the
// bundles that hang it takes its time first, as a wrapper on a loaded machine
// may: the scan's clock must not run out on them before they are counted.
inline plugin_scan::Scanner counting_scanner(const HostileBundles& h, const fs::path& dir, const fs::path& count) {
    const fs::path script = dir / "scanner.sh";
    std::ofstream(script) << "#!/bin/sh\ncase \"$2\" in '" << h.bundle(2).string() << "'|'" << h.bundle(7).string()
                          << "') sleep 0.2 ;; esac\necho run >> '" << count.string() << "'\nexec '"
                          << build_scanner().string() << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    return hostile_scanner(h, script);
}

inline std::size_t runs(const fs::path& count) {
    std::ifstream in(count);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Bundles that crash, hang, end the process or answer nonsense while being
// scanned are failures with their path and reason, logged, never loaded here;
// clean bundles are listed as an in-process scan lists them.
template <class ScanIsolated, class ScanInProcess>
void expect_hostile_bundles_fail(const HostileBundles& h, ScanIsolated scan_isolated, ScanInProcess scan_in_process) {
    auto& log = test::capture();
    log.take();
    // A child of this program of its own, which no scan's cleanup may touch.
    pid_t own = -1;
    {
        char sleep_name[] = "sleep", seconds[] = "120";
        char* argv[] = {sleep_name, seconds, nullptr};
        ASSERT_EQ(::posix_spawnp(&own, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    plugin_scan::Cache cache(std::nullopt);
    const auto scanned = scan_isolated(h.roots(), cache, hostile_scanner(h, build_scanner()), false);
    int own_status = 0;
    EXPECT_EQ(::waitpid(own, &own_status, WNOHANG), 0) << "the program's other children live on";
    ::kill(own, SIGKILL);
    ::waitpid(own, &own_status, 0);

    std::vector<ScanFailure> want = {
        {h.bundle(1), "the scan crashed (signal 11: Segmentation fault)"},
        {h.bundle(2), "the scan did not finish within 2 s"},
        {h.bundle(3), "the scan ended without an answer"},
        {h.bundle(4), "the scan crashed (signal 11: Segmentation fault)"},
        {h.bundle(5), "the scan answered nonsense"},
        // A process left running holds the answer's pipe open: the answer
        // still counts, and the process goes with the scan.
        {h.bundle(6), h.no_factory},
        {h.bundle(7), "the scan did not finish within 2 s"},
        {h.bundle(8), "the scan crashed (signal 11: Segmentation fault)"},
        // What it left, and the worker that killed the scanner, go as well.
        {h.bundle(9), "the scan crashed (signal 9: Killed)"},
        {h.bundle(10), plugin_scan::kMemoryCapped ? "the scan needed more memory than its limit of 2048 MiB"
                                                  : h.no_factory},
    };
    // Failures come in the order of their paths ("_10" before "_2").
    std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.bundle < b.bundle; });
    EXPECT_EQ(scanned.failures, want);
    for (int kind = 1; kind <= kHostileKinds; ++kind)
        EXPECT_FALSE(h.loaded(h.bundle(kind))) << "a failed bundle's code never runs in the program";
    const auto left = survivors_of(h.folder);
    EXPECT_EQ(left, std::vector<std::string>{}) << "nothing a scan started outlives it";
    for (const auto& p : left) ::kill(std::stoi(p), SIGKILL);  // they would hold this test's output open

    const auto lines = log.take();
    for (const auto& f : want) {
        const std::string text = h.load_error + f.bundle.string() + ": " + f.reason;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.level == log::Level::Warn && l.text == text;
        })) << text;
    }

    const auto in_process = scan_in_process(h.clean_roots);
    ASSERT_FALSE(in_process.empty());
    EXPECT_EQ(scanned.plugins, in_process);
}

// What a binary gave is kept across restarts; a rescan retries only failures;
// a damaged cache file only costs a new scan.
template <class ScanIsolated>
void expect_results_survive_a_restart(const HostileBundles& h, ScanIsolated scan_isolated) {
    test::TempDir dir("isolated-scan-cache");
    const fs::path file = dir.path() / "cache" / "plugin-scan.json";
    const fs::path count = dir.path() / "count";
    const auto scanner = counting_scanner(h, dir.path(), count);
    const std::size_t bundles = kHostileKinds + h.clean_bundles;
    const auto roots = h.roots();

    decltype(scan_isolated(roots, std::declval<plugin_scan::Cache&>(), scanner, false)) first;
    {
        plugin_scan::Cache cache(file);
        first = scan_isolated(roots, cache, scanner, false);
        EXPECT_EQ(runs(count), bundles);
        EXPECT_EQ(scan_isolated(roots, cache, scanner, false).failures, first.failures);
        EXPECT_EQ(runs(count), bundles) << "the same binaries are not scanned twice";
    }
    ASSERT_TRUE(fs::exists(file));
    {
        plugin_scan::Cache restarted(file);  // as the next run of the program reads it
        const auto again = scan_isolated(roots, restarted, scanner, false);
        EXPECT_EQ(again.plugins, first.plugins);
        EXPECT_EQ(again.failures, first.failures);
        EXPECT_EQ(runs(count), bundles) << "a bad bundle costs one child, not one per start";

        const auto rescanned = scan_isolated(roots, restarted, scanner, true);
        EXPECT_EQ(rescanned.failures.size(), std::size_t{kHostileKinds});
        EXPECT_EQ(runs(count), bundles + kHostileKinds);
    }
    std::ofstream(file) << "{\"format\": 1, \"entries\": [{\"host\": 5}]";
    plugin_scan::Cache damaged(file);
    EXPECT_EQ(scan_isolated(roots, damaged, scanner, false).plugins, first.plugins);
    EXPECT_EQ(runs(count), 2 * bundles + kHostileKinds);
}

}  // namespace quorvane::plugin_host::testing
