#pragma once
// The test plug-ins of tests/plugins built on the installed DPF framework
// (Debian dpf-source), for the host tests' independent oracles. The build
// makes them once (tests/support/CMakeLists.txt), never a test: a test that
// needs them depends on the target `QUORVANE_DPF_TARGETS` names.
#include <filesystem>
#include <string>

namespace quorvane::test {

// Whether the build found the framework and made the plug-ins.
inline bool dpf_installed() { return QUORVANE_DPF_BUILT != 0; }

// The folder holding tests/plugins/<plugin> built as `format` ("clap" or
// "vst3"), and nothing else.
inline std::filesystem::path dpf_plugin(const std::string& plugin, const std::string& format) {
    return std::filesystem::path(QUORVANE_DPF_PLUGINS) / (plugin + "-" + format);
}

}  // namespace quorvane::test
