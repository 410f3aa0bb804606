/*
 * Adapts a host's table of function pointers to the engine's registry, failure and progress
 * interfaces, with an empty array or a default state standing in for an optional callback the host
 * left null.
 */
#include "mix/registry_service.h"


namespace quorvane::mix {

namespace {

class RegistryService final : public engine::PluginRegistry,
                              public engine::ScanFailures,
                              public engine::ScanProgress {
public:
    explicit RegistryService(HostRegistry host) : host_(host) {}
    json::Value scan() override { return host_.scan(); }
    json::Value rescan() override { return host_.rescan(); }
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        // The host returns a pointer to its own record; the caller gets a copy, or nothing for a
        // null pointer.
        const auto* info = host_.plugin_info(id);
        if (!info) return std::nullopt;
        return *info;
    }
    json::Value failures() override { return host_.failures ? host_.failures() : json::Value::array(); }
    engine::ScanState scan_state() override { return host_.progress ? host_.progress() : engine::ScanState{}; }

private:
    HostRegistry host_;
};

}  // namespace

std::shared_ptr<engine::PluginRegistry> registry_service(HostRegistry host) {
    return std::make_shared<RegistryService>(host);
}

}  // namespace quorvane::mix
