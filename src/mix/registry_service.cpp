#include "mix/registry_service.h"

#include "engine/plugin_failures.h"

namespace quorvane::mix {

namespace {

class RegistryService final : public engine::PluginRegistry, public engine::ScanFailures {
public:
    explicit RegistryService(HostRegistry host) : host_(host) {}
    json::Value scan() override { return host_.scan(); }
    json::Value rescan() override { return host_.rescan(); }
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        const auto* info = host_.plugin_info(id);
        if (!info) return std::nullopt;
        return *info;
    }
    json::Value failures() override { return host_.failures ? host_.failures() : json::Value::array(); }

private:
    HostRegistry host_;
};

}  // namespace

std::shared_ptr<engine::PluginRegistry> registry_service(HostRegistry host) {
    return std::make_shared<RegistryService>(host);
}

}  // namespace quorvane::mix
