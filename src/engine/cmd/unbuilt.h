#pragma once
// The registry rows whose handlers are not built yet. Running one answers
// "unsupported: `{id}`" and changes nothing. This set is the one list of them:
// a row without a handler must be in it, and a row with one must not.
#include <set>
#include <string_view>

namespace quorvane::engine::cmd {

const std::set<std::string_view>& unbuilt_ids();

}  // namespace quorvane::engine::cmd
