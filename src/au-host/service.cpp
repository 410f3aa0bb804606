#include "au-host/service.h"

#include <nlohmann/json.hpp>

#include "au-host/registry.h"
#include "mix/hosts.h"
#include "mix/registry_service.h"

namespace quorvane::au_host {

std::shared_ptr<engine::PluginRegistry> registry_service() {
    // Components are listed once per process: a rescan answers the same list.
    const auto list = [] { return mix::listing(registry::scan(), "quorvane_au_host::registry"); };
    return mix::registry_service({.scan = list, .rescan = list, .plugin_info = &registry::plugin_info});
}

void install_factory() noexcept { mix::set_hosted_factory(mix::Host::AudioUnit, &create); }

}  // namespace quorvane::au_host
