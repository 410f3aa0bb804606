#include "clap-host/service.h"

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "mix/hosts.h"
#include "clap-host/registry.h"

namespace quorvane::clap_host {

namespace {

json::Value listing(const std::vector<ClapDescriptor>& list) {
    json::Value out = json::Value::array();
    for (const auto& d : list) {
        auto v = to_json(d);
        if (!v) {
            // A bundle path that is not UTF-8 cannot be listed as text.
            log::warn("quorvane_clap_host::registry", "{}: {}", d.id, v.error());
            continue;
        }
        out.push_back(std::move(*v));
    }
    return out;
}

class RegistryService final : public engine::PluginRegistry {
public:
    json::Value scan() override { return listing(registry::scan()); }
    json::Value rescan() override { return listing(registry::rescan()); }
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        const auto* info = registry::plugin_info(id);
        if (!info) return std::nullopt;
        return *info;
    }
};

}  // namespace

std::shared_ptr<engine::PluginRegistry> registry_service() { return std::make_shared<RegistryService>(); }

void install_factory() noexcept { mix::set_hosted_factory(mix::Host::Clap, &create); }

}  // namespace quorvane::clap_host
