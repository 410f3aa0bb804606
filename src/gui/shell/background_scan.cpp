#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gui/shell/background_scan.h"

#include "engine/plugin_failures.h"
#include "log/log.h"

namespace quorvane::gui {

namespace {

constexpr std::string_view kTarget = "quorvane_gui";
constexpr std::string_view kNotScanned = "not scanned:";

// The format a listing names, as its users know it.
std::string_view format_of(std::string_view id) { return id == "engine.vst3_plugins" ? "VST3" : "CLAP"; }

// "Scanning CLAP plug-ins: 3 of 12"; without a count until the bundles are found.
std::string progress_text(const PluginScan& scan) {
    auto* progress = dynamic_cast<engine::ScanProgress*>(scan.registry.get());
    const engine::ScanState state = progress ? progress->scan_state() : engine::ScanState{};
    if (state.running && state.total > 0)
        return fmt::format("Scanning {} plug-ins: {} of {}", format_of(scan.id), std::min(state.done, state.total),
                           state.total);
    return fmt::format("Scanning {} plug-ins", format_of(scan.id));
}

// The bundles the scan's time limit left unscanned.
std::size_t unscanned(const PluginScan& scan) {
    auto* listed = dynamic_cast<engine::ScanFailures*>(scan.registry.get());
    if (!listed) return 0;
    const json::Value failures = listed->failures();
    return static_cast<std::size_t>(std::count_if(failures.begin(), failures.end(), [](const json::Value& f) {
        const auto reason = f.find("reason");
        return reason != f.end() && reason->is_string() && reason->get_ref<const std::string&>().starts_with(kNotScanned);
    }));
}

}  // namespace

bool is_plugin_listing(std::string_view id) { return id == "engine.clap_plugins" || id == "engine.vst3_plugins"; }

void start_plugin_scan(QuorvaneApp& app, std::string_view id, json::Value params, CommandWaiter waiter) {
    const engine::Services& services = app.engine->services;
    auto registry = id == "engine.vst3_plugins" ? services.vst3 : services.clap;
    const auto rescan = params.find("rescan");
    const bool again = rescan != params.end() && rescan->is_boolean() && rescan->get<bool>();
    PluginScan scan{std::string(id), std::make_shared<const json::Value>(std::move(params)), std::move(waiter), registry,
                    std::make_shared<std::atomic<bool>>(false)};
    if (!registry) {
        scan.finished->store(true);  // nothing to scan: the command says so
    } else {
        try {
            // Detached: a scan ends by its own limits, and at exit the
            // scanner children end what they started once the program goes.
            std::thread([registry, again, finished = scan.finished] {
                log::set_thread_name("plugin-scan");
                try {
                    if (again) (void)registry->rescan();
                    else (void)registry->scan();
                } catch (...) {
                    // The listing answers with what the registry has.
                }
                finished->store(true);
            }).detach();
        } catch (const std::system_error& e) {
            log::warn(kTarget, "plug-in scan on the GUI thread: {}", e.what());
            if (again) (void)registry->rescan();
            scan.finished->store(true);
        }
    }
    if (app.plugin_scans.running.empty()) app.plugin_scans.status_before = app.ui_state.status;
    app.plugin_scans.running.push_back(std::move(scan));
    app.scan_step();
}

void QuorvaneApp::scan_step() {
    auto& scans = plugin_scans;
    if (scans.running.empty()) return;
    for (std::size_t i = 0; i < scans.running.size();) {
        PluginScan& scan = scans.running[i];
        if (!scan.finished->load()) {
            if (scan.waiter.still_working) scan.waiter.still_working();
            ++i;
            continue;
        }
        PluginScan done = std::move(scan);
        scans.running.erase(scans.running.begin() + static_cast<std::ptrdiff_t>(i));
        // The scan is done: the command answers from the list it left.
        json::Value params = *done.params;
        params.erase("rescan");
        auto result = commands->execute(*engine, done.id, params);
        // What the status line shows once no scan runs.
        if (const std::size_t n = unscanned(done); n > 0)
            scans.status_before = fmt::format("{} plug-in scan stopped at its time limit: {} bundle{} not scanned",
                                              format_of(done.id), n, n == 1 ? "" : "s");
        if (result) {
            // A refusal kept aside for after the scans is over as well, when
            // the command did something (a listing only reads: it stays).
            if (does_something(done.id) && refusal_shown && scans.status_before == *refusal_shown)
                scans.status_before.clear();
            command_done(done.id);
            done.waiter.send(std::move(*result));
        } else {
            std::string text = result.error().message();
            scans.status_before = text;
            refusal_shown = text;
            log::warn(kTarget, "{}: {}", done.id, text);
            done.waiter.send(std::unexpected(std::move(text)));
        }
    }
    std::string text;
    for (const auto& scan : scans.running) {
        const std::string one = progress_text(scan);
        if (text.find(one) == std::string::npos) text += text.empty() ? one : "; " + one;
    }
    if (!text.empty()) {
        ui_state.status = text;
        scans.shown = std::move(text);
        return;
    }
    // The status line keeps its latest message: the progress goes.
    if (scans.shown.empty() || ui_state.status == scans.shown) ui_state.status = scans.status_before;
    scans.shown.clear();
}

}  // namespace quorvane::gui
