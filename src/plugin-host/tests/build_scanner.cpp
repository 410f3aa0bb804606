#include "plugin-host/tests/build_scanner.h"

#include "plugin-host/plugin_scan.h"

namespace quorvane::plugin_host::testing {

std::filesystem::path build_scanner() { return QUORVANE_PLUGIN_SCANNER_BUILD_PATH; }

namespace {

// Before any test runs, as the program does before any scan.
[[maybe_unused]] const bool kHandedIn = [] {
    plugin_scan::set_shared_scanner({build_scanner()});
    return true;
}();

}  // namespace

}  // namespace quorvane::plugin_host::testing
