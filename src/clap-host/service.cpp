#include "clap-host/service.h"

#include <nlohmann/json.hpp>

#include "clap-host/registry.h"
#include "mix/hosts.h"
#include "mix/registry_service.h"

namespace quorvane::clap_host {

std::shared_ptr<engine::PluginRegistry> registry_service() {
    return mix::registry_service({
        .scan = [] { return mix::listing(registry::scan(), "quorvane_clap_host::registry"); },
        .rescan = [] { return mix::listing(registry::rescan(), "quorvane_clap_host::registry"); },
        .plugin_info = &registry::plugin_info,
        .failures = [] { return mix::failure_listing(registry::scan_failures()); },
    });
}

void install_factory() noexcept { mix::set_hosted_factory(mix::Host::Clap, &create); }

}  // namespace quorvane::clap_host
