#pragma once
// The mix engine's offline renders offered to the engine's commands through
// its service interface. The program wires one into `Engine::services.mix`.
#include <memory>

#include "engine/services.h"

namespace quorvane::mix {

std::shared_ptr<engine::MixRenderer> make_renderer_service();

}  // namespace quorvane::mix
