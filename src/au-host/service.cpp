#include "au-host/service.h"

#include <nlohmann/json.hpp>

#include "au-host/registry.h"
#include "mix/hosts.h"

namespace quorvane::au_host {

namespace {

json::Value listing(const std::vector<AuDescriptor>& list) {
    json::Value out = json::Value::array();
    for (const auto& d : list) out.push_back(to_json(d));
    return out;
}

class RegistryService final : public engine::PluginRegistry {
public:
    json::Value scan() override { return listing(registry::scan()); }
    // Components are listed once per process: a rescan answers the same list.
    json::Value rescan() override { return listing(registry::scan()); }
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        const auto* info = registry::plugin_info(id);
        if (!info) return std::nullopt;
        return *info;
    }
};

}  // namespace

std::shared_ptr<engine::PluginRegistry> registry_service() { return std::make_shared<RegistryService>(); }

void install_factory() noexcept { mix::set_hosted_factory(mix::Host::AudioUnit, &create); }

}  // namespace quorvane::au_host
