// Scanning CLAP bundles in child processes, over the hostile test bundles.
#include "clap-host/registry.h"
#include "fixture.h"
#include "plugin-host/tests/isolated_scan_checks.h"

namespace {

using namespace quorvane::clap_host;
using namespace quorvane::plugin_host::testing;

// The third string matches the start of the text ClapError::load gives, trailing space included,
// because the path follows it directly.
HostileBundles hostile() {
    return {QUORVANE_CLAP_HOSTILE_BUNDLES, "clap", "cannot load CLAP plugin ", "no plugin factory",
            {clap_test::bundles() / "good", clap_test::bundles() / "good_dir"}, 2,
            [](const std::filesystem::path& bundle) { return clap_test::loaded(bundle); }};
}

// Takes both scan entry points, the isolated one first; the restart test below needs just the
// isolated one.
TEST(ClapIsolatedScan, HostileBundlesFailWithTheirReasonAndCleanOnesAreListed) {
    expect_hostile_bundles_fail(hostile(), &registry::scan_paths_isolated, &registry::scan_paths);
}

TEST(ClapIsolatedScan, ResultsSurviveARestartAndARescanRetriesOnlyFailures) {
    expect_results_survive_a_restart(hostile(), &registry::scan_paths_isolated);
}

}  // namespace
