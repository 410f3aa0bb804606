#pragma once
// The in-memory JSON value: objects keep their members sorted by key in byte
// order, one member per key. Only the forward declaration lives here so headers
// stay light; .cpp files that touch values include <nlohmann/json.hpp>.
#include <nlohmann/json_fwd.hpp>

namespace quorvane::json {

using Value = nlohmann::json;

}  // namespace quorvane::json
