#pragma once
// Builds a test plug-in of tests/plugins on the installed DPF framework (Debian
// dpf-source), for the host tests' independent oracles. DPF builds its widget
// library inside the framework's own folder, so editors build from a copy of
// the framework kept under `work`.
#include <filesystem>
#include <string>

#include "support/run_tool.h"

namespace quorvane::test {

inline bool dpf_installed() {
    return std::filesystem::exists("/usr/share/dpf/Makefile.plugins.mk") && have_tool("make");
}

// `make <target>` of tests/plugins/<plugin> into <work>/<plugin>-<target>; the
// output folder, or the tool's error text when the build failed.
struct DpfBuild {
    std::filesystem::path out;
    std::string error;
};
inline DpfBuild build_dpf_plugin(const std::string& plugin, const std::string& target,
                                 const std::filesystem::path& work) {
    namespace fs = std::filesystem;
    const fs::path copy = work / "dpf-framework";
    if (!fs::exists(copy / "Makefile.plugins.mk")) {
        std::error_code ec;
        fs::remove_all(copy, ec);
        fs::create_directories(work, ec);
        fs::copy("/usr/share/dpf", copy, fs::copy_options::recursive, ec);
        if (ec) return {{}, "cannot copy the DPF framework: " + ec.message()};
    }
    const fs::path out = work / (plugin + "-" + target);
    const auto run = run_tool({"make", "-s", target, "DPF_PATH=" + copy.string(), "DPF_TARGET_DIR=" + out.string(),
                               "DPF_BUILD_DIR=" + (work / (plugin + "-" + target + "-build")).string()},
                              fs::path(QUORVANE_SOURCE_DIR) / "tests/plugins" / plugin);
    if (run.exit_code != 0) return {{}, run.err};
    return {out, {}};
}

}  // namespace quorvane::test
