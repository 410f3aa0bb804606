// quorvane-plugin-scan <clap|vst3> <bundle>: loads one plug-in bundle and
// writes what its factory describes as one JSON line on standard output,
// {"plugins": [...]} or {"error": reason}. The program runs it as a child
// process before any bundle's code runs inside the program itself, so a
// bundle that crashes or hangs here takes down only this process, and what
// the bundle starts goes with it.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clap-host/registry.h"
#include "plugin-host/plugin_scan.h"
#include "vst3-host/registry.h"

int main(int argc, char** argv) {
    using namespace quorvane;
    // Before anything else: this process keeps every process the bundle's
    // code may start, and the bundle is loaded in a worker below it; the
    // call returns in the worker alone.
    const int answer_fd = plugin_host::plugin_scan::start_scanner();
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvane-plugin-scan <clap|vst3> <bundle>\n");
        return 2;
    }
    const std::string_view host = argv[1];
    const std::filesystem::path bundle(argv[2]);
    if (host == "clap") plugin_host::plugin_scan::answer_and_exit(answer_fd, clap_host::registry::scan_answer(bundle));
    if (host == "vst3") plugin_host::plugin_scan::answer_and_exit(answer_fd, vst3_host::registry::scan_answer(bundle));
    std::fprintf(stderr, "quorvane-plugin-scan: unknown host `%s`\n", argv[1]);
    return 2;
}
