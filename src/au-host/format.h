#pragma once
// What the shared registry (plugin-host) needs to know of Audio Units. The
// system lists the components, so there are no bundles to scan: the list is
// made once per process.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "au-host/ffi.h"
#include "au-host/lib.h"
#include "dsp/plugin.h"
#include "plugin-host/registry.h"

namespace quorvane::au_host {

class AuPlugin;

struct AuFormat {
    using Descriptor = AuDescriptor;
    using Error = AuError;
    using Id = ComponentId;
    using Loaded = ffi::Instance;
    using Plugin = AuPlugin;
    static constexpr std::string_view kLogTarget = "quorvane_au_host::registry";
    static constexpr std::string_view kHostLogTarget = "quorvane_au_host";
    static constexpr bool kListedOnce = true;

    static std::optional<Id> parse_id(std::string_view id) { return au_host::parse_id(id); }
    static plugin_host::Scanned<Descriptor> list(bool retry_failed);
    static std::expected<Loaded, Error> load(const Descriptor& d, const Id& id);
    static const dsp::PluginInfo* describe(const Descriptor& d, Loaded& instance);
    static std::string created_name(std::string_view id, const Id&) { return std::string(id); }
    static std::unique_ptr<Plugin> make_plugin(Loaded instance, const dsp::PluginInfo& info, const Id& id);
};

}  // namespace quorvane::au_host
