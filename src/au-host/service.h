#pragma once
// Wiring of the Audio Unit host into the layers below it: the engine's registry
// service (component listings and descriptions) and the mix engine's factory.
#include <memory>

#include "engine/services.h"

namespace quorvane::au_host {

std::shared_ptr<engine::PluginRegistry> registry_service();

// Makes the mix engine's factory create Audio Unit processors for "au:" ids.
void install_factory() noexcept;

}  // namespace quorvane::au_host
