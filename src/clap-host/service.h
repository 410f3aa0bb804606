#pragma once
// Wiring of the CLAP host into the layers below it: the engine's registry
// service (plug-in listings and descriptions) and the mix engine's factory.
#include <memory>

#include "engine/services.h"

namespace quorvane::clap_host {

// The process-wide registry behind the engine's service interface.
std::shared_ptr<engine::PluginRegistry> registry_service();

// Makes the mix engine's factory create CLAP processors for "vst3:" ids.
void install_factory() noexcept;

}  // namespace quorvane::clap_host
