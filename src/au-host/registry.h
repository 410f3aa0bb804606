#pragma once
// The process-wide Audio Unit registry: the listed components (listed once per
// process), one description per id instantiated once (never freed), and the
// ids whose creation failed (for the rest of the process).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "au-host/ffi.h"
#include "au-host/lib.h"
#include "dsp/hosted_info.h"
#include "dsp/plugin.h"

namespace quorvane::au_host {

class AuPlugin;

namespace registry {

std::vector<AuDescriptor> scan();
const dsp::PluginInfo* plugin_info(std::string_view id);
struct Raw {
    ffi::Instance instance;
    const dsp::PluginInfo* info;
    std::uint32_t type;
};
std::expected<Raw, AuError> instantiate_raw(std::string_view id);
std::expected<std::unique_ptr<AuPlugin>, AuError> instantiate_plugin(std::string_view id);

// The listing of the given platform's components, sorted by name.
std::vector<AuDescriptor> list();

// One parameter's description with the texts it owns; none when left out.
using OwnedParam = dsp::HostedParam;
std::optional<OwnedParam> param_info(const ffi::RawParam& raw);

// Forgets everything (tests swap platforms between cases).
void reset_for_tests();

}  // namespace registry

}  // namespace quorvane::au_host
