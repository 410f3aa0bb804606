/*
 * Hands the CLAP registry to the engine and this host's create function to the mix engine, as its
 * hosted-processor factory.
 */
#include "clap-host/service.h"

#include "clap-host/format.h"
#include "clap-host/registry.h"
#include "mix/hosts.h"
#include "plugin-host/service.h"

namespace quorvane::clap_host {

std::shared_ptr<engine::PluginRegistry> registry_service() { return plugin_host::registry_service<ClapFormat>(); }

void install_factory() noexcept { mix::set_hosted_factory(mix::Host::Clap, &create); }

}  // namespace quorvane::clap_host
