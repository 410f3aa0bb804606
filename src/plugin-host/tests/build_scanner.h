#pragma once
// The scanner of this build tree, for test programs: they run from the build
// tree, not beside the scanner as the program does. A test program built with
// quorvane_plugin_scanner_for_tests (src/plugin-host/CMakeLists.txt) also has
// it handed to the hosts' shared scans at its start, as the program hands its
// own in.
#include <filesystem>

namespace quorvane::plugin_host::testing {

std::filesystem::path build_scanner();

}  // namespace quorvane::plugin_host::testing
