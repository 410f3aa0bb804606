#pragma once
// Wiring of the VST3 host into the layers below it: the engine's registry
// service (plug-in listings and descriptions) and the mix engine's factory.
#include <memory>

#include "engine/services.h"

namespace quorvane::vst3_host {

// The process-wide registry behind the engine's service interface.
std::shared_ptr<engine::PluginRegistry> registry_service();

// Makes the mix engine's factory create VST3 processors for "vst3:" ids.
void install_factory() noexcept;

}  // namespace quorvane::vst3_host
