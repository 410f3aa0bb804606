#include "vst3-host/service.h"

#include <nlohmann/json.hpp>

#include "mix/hosts.h"
#include "mix/registry_service.h"
#include "vst3-host/registry.h"

namespace quorvane::vst3_host {

std::shared_ptr<engine::PluginRegistry> registry_service() {
    return mix::registry_service({
        .scan = [] { return mix::listing(registry::scan(), "quorvane_vst3_host::registry"); },
        .rescan = [] { return mix::listing(registry::rescan(), "quorvane_vst3_host::registry"); },
        .plugin_info = &registry::plugin_info,
        .failures = [] { return mix::failure_listing(registry::scan_failures()); },
    });
}

void install_factory() noexcept { mix::set_hosted_factory(mix::Host::Vst3, &create); }

}  // namespace quorvane::vst3_host
