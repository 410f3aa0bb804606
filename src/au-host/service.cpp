#include "au-host/service.h"

#include "au-host/format.h"
#include "au-host/registry.h"
#include "mix/hosts.h"
#include "plugin-host/service.h"

namespace quorvane::au_host {

// Components are listed once per process: a rescan answers the same list.
std::shared_ptr<engine::PluginRegistry> registry_service() { return plugin_host::registry_service<AuFormat>(); }

void install_factory() noexcept { mix::set_hosted_factory(mix::Host::AudioUnit, &create); }

}  // namespace quorvane::au_host
