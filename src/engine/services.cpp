/*
 * Words the refusal for a service that is not wired, and looks a processor id up in the catalogue
 * before asking the plug-in hosts.
 */
#include "engine/services.h"

#include <fmt/format.h>

#include "dsp/catalog.h"

namespace quorvane::engine {

EngineError missing_service(std::string_view id, std::string_view what) {
    return EngineError::unsupported(fmt::format("`{}` needs {}, which this program was started without", id, what));
}

std::optional<dsp::PluginInfo> find_processor(const Services& services, std::string_view id) {
    if (const dsp::PluginInfo* built_in = dsp::plugin_info(id)) return *built_in;
    for (const auto* host : {&services.clap, &services.vst3, &services.au}) {
        // A host that is not wired is passed over, not reported as an error.
        if (!*host) continue;
        if (auto info = (*host)->plugin_info(id)) return info;
    }
    return std::nullopt;
}

}  // namespace quorvane::engine
