#pragma once
// A format's registry behind the engine's service interface. A format whose
// list is made once per process (kListedOnce) answers a rescan with the same
// list and has no scan failures.
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/services.h"
#include "plugin-host/plugin_scan.h"
#include "mix/registry_service.h"
#include "plugin-host/registry.h"

namespace quorvane::plugin_host {

template <class Format>
std::shared_ptr<engine::PluginRegistry> registry_service() {
    using R = Registry<Format>;
    const auto scan = [] { return mix::listing(R::shared().scan(), Format::kLogTarget); };
    const auto info = [](std::string_view id) { return R::shared().plugin_info(id); };
    if constexpr (Format::kListedOnce) {
        return mix::registry_service({.scan = scan, .rescan = scan, .plugin_info = info});
    } else {
        return mix::registry_service({
            .scan = scan,
            .rescan = [] { return mix::listing(R::shared().rescan(), Format::kLogTarget); },
            .plugin_info = info,
            .failures = [] { return mix::failure_listing(R::shared().scan_failures()); },
            .progress =
                [] {
                    const auto& p = plugin_scan::shared_progress(Format::kScannerHost);
                    return engine::ScanState{p.running.load(), p.done.load(), p.total.load(), R::shared().has_list()};
                },
        });
    }
}

}  // namespace quorvane::plugin_host
