// Scanning bundles in child processes: bundles that crash, hang, end the
// process or answer nonsense while being scanned are failures with their
// path and reason, never loaded here; clean bundles are listed as an
// in-process scan lists them; what a binary gave is kept across restarts.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"
#include "mix/plugin_scan.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vst3-host/registry.h"

namespace fs = std::filesystem;
using namespace quorvane::vst3_host;
namespace plugin_scan = quorvane::mix::plugin_scan;

namespace quorvane::vst3_host::registry {
void PrintTo(const ScanFailure& f, std::ostream* out) { *out << f.bundle.filename().string() << ": " << f.reason; }
}  // namespace quorvane::vst3_host::registry

namespace {

const fs::path kHostile = QUORVANE_VST3_HOSTILE_BUNDLES;

std::vector<fs::path> roots() { return {kHostile, vst3_test::bundles() / "good"}; }

// A scanner that counts its runs in `count`, then runs the real one.
plugin_scan::Scanner counting_scanner(const fs::path& dir, const fs::path& count) {
    const fs::path script = dir / "scanner.sh";
    std::ofstream(script) << "#!/bin/sh\necho run >> '" << count.string() << "'\nexec '"
                          << plugin_scan::default_scanner().string() << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    return {script, std::chrono::seconds(2)};
}

// Whether the bundle's binary is loaded in this process.
bool loaded(const fs::path& bundle) {
#if defined(__x86_64__)
    const char* arch = "x86_64-linux";
#else
    const char* arch = "aarch64-linux";
#endif
    const fs::path binary = bundle / "Contents" / arch / (bundle.stem().string() + ".so");
    void* h = dlopen(binary.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (h) dlclose(h);
    return h != nullptr;
}

std::size_t runs(const fs::path& count) {
    std::ifstream in(count);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST(Vst3IsolatedScan, HostileBundlesFailWithTheirReasonAndCleanOnesAreListed) {
    quorvane::test::TempDir dir("clap-isolated");
    auto& log = quorvane::test::capture();
    log.take();
    plugin_scan::Cache cache(std::nullopt);
    const auto scanned =
        registry::scan_paths_isolated(roots(), cache, {plugin_scan::default_scanner(), std::chrono::seconds(2)}, false);

    const std::vector<registry::ScanFailure> want = {
        {kHostile / "hostile_vst3_1.vst3", "the scan crashed (signal 11: Segmentation fault)"},
        {kHostile / "hostile_vst3_2.vst3", "the scan did not finish within 2 s"},
        {kHostile / "hostile_vst3_3.vst3", "the scan ended without an answer"},
        {kHostile / "hostile_vst3_4.vst3", "the scan crashed (signal 11: Segmentation fault)"},
        {kHostile / "hostile_vst3_5.vst3", "the scan answered nonsense"},
    };
    EXPECT_EQ(scanned.failures, want);
    for (int kind = 1; kind <= 5; ++kind)
        EXPECT_FALSE(loaded(kHostile / ("hostile_vst3_" + std::to_string(kind) + ".vst3")))
            << "a failed bundle's code never runs in the program";

    // Each failure is logged with the bundle's path and the reason.
    const auto lines = log.take();
    for (const auto& f : want) {
        const std::string text = "cannot load VST3 plugin " + f.bundle.string() + ": " + f.reason;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.level == quorvane::log::Level::Warn && l.text == text;
        })) << text;
    }

    // The clean bundles give what loading them here gives.
    const auto in_process = registry::scan_paths({vst3_test::bundles() / "good"});
    ASSERT_FALSE(in_process.empty());
    EXPECT_EQ(scanned.plugins, in_process);
}

TEST(Vst3IsolatedScan, ResultsSurviveARestartAndARescanRetriesOnlyFailures) {
    quorvane::test::TempDir dir("clap-isolated-cache");
    const fs::path file = dir.path() / "cache" / "plugin-scan.json";
    const fs::path count = dir.path() / "count";
    const auto scanner = counting_scanner(dir.path(), count);
    const std::size_t bundles = 5 + 6;

    registry::Scanned first;
    {
        plugin_scan::Cache cache(file);
        first = registry::scan_paths_isolated(roots(), cache, scanner, false);
        EXPECT_EQ(runs(count), bundles);
        EXPECT_EQ(registry::scan_paths_isolated(roots(), cache, scanner, false).failures, first.failures);
        EXPECT_EQ(runs(count), bundles) << "the same binaries are not scanned twice";
    }
    ASSERT_TRUE(fs::exists(file));
    {
        plugin_scan::Cache restarted(file);  // as the next run of the program reads it
        const auto again = registry::scan_paths_isolated(roots(), restarted, scanner, false);
        EXPECT_EQ(again.plugins, first.plugins);
        EXPECT_EQ(again.failures, first.failures);
        EXPECT_EQ(runs(count), bundles) << "a bad bundle costs one child, not one per start";

        // A rescan tries the failed bundles again, not the clean ones.
        const auto rescanned = registry::scan_paths_isolated(roots(), restarted, scanner, true);
        EXPECT_EQ(rescanned.failures.size(), 5u);
        EXPECT_EQ(runs(count), bundles + 5);
    }
    // A damaged cache file only costs a new scan.
    std::ofstream(file) << "{\"format\": 1, \"entries\": [{\"host\": 5}]";
    plugin_scan::Cache damaged(file);
    EXPECT_EQ(registry::scan_paths_isolated(roots(), damaged, scanner, false).plugins, first.plugins);
    EXPECT_EQ(runs(count), 2 * bundles + 5);
}

}  // namespace
