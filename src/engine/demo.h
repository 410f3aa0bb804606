#pragma once
// The demo session: a complete 24-bar song built in code, with synthesised
// drums, bass and pad, two instrument tracks, a reverb return, a master
// maximizer, markers and a prepared edit window. Every build is identical,
// sample for sample.
#include <string_view>

#include "model/insert.h"
#include "model/session.h"

namespace quorvane::engine::demo {

// Builds the demo session afresh.
model::Session demo_session();
// A copy of the demo session built once per process on first use.
model::Session cached_demo_session();
// An insert of a built-in processor with every parameter at its default; an id
// outside the built-in catalogue gives an empty parameter map.
model::Insert insert(std::string_view id);

}  // namespace quorvane::engine::demo
