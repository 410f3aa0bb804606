// Scanning VST3 bundles in child processes, over the hostile test bundles.
#include "fixture.h"
#include "plugin-host/tests/isolated_scan_checks.h"
#include "vst3-host/registry.h"

namespace {

using namespace quorvane::vst3_host;
using namespace quorvane::plugin_host::testing;

// Whether the bundle's binary is loaded in this process.
bool loaded(const std::filesystem::path& bundle) {
#if defined(__x86_64__)
    const char* arch = "x86_64-linux";
#else
    const char* arch = "aarch64-linux";
#endif
    const std::filesystem::path binary = bundle / "Contents" / arch / (bundle.stem().string() + ".so");
    // RTLD_NOLOAD gives a handle only if the library is already resident, so asking does not
    // change the answer.
    void* h = dlopen(binary.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (h) dlclose(h);
    return h != nullptr;
}

// The message prefix has to match the text of Vst3Error::load, up to the space before the path.
HostileBundles hostile() {
    return {QUORVANE_VST3_HOSTILE_BUNDLES, "vst3", "cannot load VST3 plugin ", "GetPluginFactory returned null",
            {vst3_test::bundles() / "good"}, 6,
            &loaded};
}

TEST(Vst3IsolatedScan, HostileBundlesFailWithTheirReasonAndCleanOnesAreListed) {
    // Both scanners go to the shared check: the one using child processes and the one working in
    // this process.
    expect_hostile_bundles_fail(hostile(), &registry::scan_paths_isolated, &registry::scan_paths);
}

TEST(Vst3IsolatedScan, ResultsSurviveARestartAndARescanRetriesOnlyFailures) {
    // Only the isolated scanner is passed here.
    expect_results_survive_a_restart(hostile(), &registry::scan_paths_isolated);
}

}  // namespace
