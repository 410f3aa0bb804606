// The VST3 plug-ins the host found, rescanned on request.
#include "engine/cmd/vst3.h"

#include <nlohmann/json.hpp>

#include "engine/cmd/query.h"
#include "engine/engine.h"
#include "engine/services.h"

namespace quorvane::engine::cmd::vst3 {

namespace {

CommandResult vst3_plugins(Engine& engine, std::string_view id, const json::Value& params) {
    return query::plugin_list(engine.services.vst3, "the VST3 plug-in host", id, params);
}

}  // namespace

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"engine.vst3_plugins", vst3_plugins},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::vst3
