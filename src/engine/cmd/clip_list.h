#pragma once
// The Clip List panel's command, "clip.clear".
#include "engine/cmd/checks.h"

namespace quorvane::engine::cmd::clip_list {

// "select clips or files in the Clip List": no selected clip and no selected source.
Reason has_list_selection(const Engine& engine);

}  // namespace quorvane::engine::cmd::clip_list
