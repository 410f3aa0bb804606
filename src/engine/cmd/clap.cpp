// The CLAP plug-ins the host found, rescanned on request.
#include "engine/cmd/clap.h"

#include <nlohmann/json.hpp>

#include "engine/cmd/query.h"
#include "engine/engine.h"
#include "engine/services.h"

namespace quorvane::engine::cmd::clap {

namespace {

CommandResult clap_plugins(Engine& engine, std::string_view id, const json::Value& params) {
    return query::plugin_list(engine.services.clap, "the CLAP plug-in host", id, params);
}

}  // namespace

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"engine.clap_plugins", clap_plugins},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::clap
