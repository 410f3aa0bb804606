// Video.
#include "engine/cmd/video.h"

namespace quorvane::engine::cmd::video {

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::video
