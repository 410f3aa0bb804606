/*
 * Connects this host to its callers: install_factory registers `create` with the mix engine, and
 * registry_service exposes the Vst3Format registry.
 */
#include "vst3-host/service.h"

#include "mix/hosts.h"
#include "plugin-host/service.h"
#include "vst3-host/format.h"
#include "vst3-host/registry.h"

namespace quorvane::vst3_host {

std::shared_ptr<engine::PluginRegistry> registry_service() { return plugin_host::registry_service<Vst3Format>(); }

void install_factory() noexcept { mix::set_hosted_factory(mix::Host::Vst3, &create); }

}  // namespace quorvane::vst3_host
