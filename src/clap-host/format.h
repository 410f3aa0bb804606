/*
 * A compile-time description of the CLAP format, made of types, constants and static functions
 * with no state of its own. A bundle path yields descriptors, a descriptor with an id yields a
 * loaded instance, and that instance is moved into the finished plug-in, so ownership passes along
 * by unique_ptr.
 */
#pragma once
// What the shared registry and scans (plugin-host) need to know of CLAP.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clap-host/ffi.h"
#include "clap-host/lib.h"
#include "dsp/plugin.h"
#include "json/value.h"
#include "plugin-host/registry.h"

namespace quorvane::clap_host {

// Declared only, which is enough to name it in a unique_ptr; code that destroys that pointer needs
// the full class.
class ClapPlugin;

struct ClapFormat {
    using Descriptor = ClapDescriptor;
    using Error = ClapError;
    using Id = std::string_view;
    using Loaded = std::unique_ptr<Instance>;
    using Plugin = ClapPlugin;
    static constexpr std::string_view kExtension = "clap";
    static constexpr std::string_view kScannerHost = "clap";
    static constexpr std::string_view kLogTarget = "quorvane_clap_host::registry";
    static constexpr std::string_view kHostLogTarget = "quorvane_clap_host";
    static constexpr bool kListedOnce = false;

    // The namespace prefix is needed: a bare parse_id would find this member and call itself. An
    // Id is a view, so the text behind it has to outlive it.
    static std::optional<Id> parse_id(std::string_view id) { return clap_host::parse_id(id); }
    static std::vector<std::filesystem::path> default_search_paths();
    static plugin_host::Scanned<Descriptor> list(bool retry_failed);
    static std::optional<std::filesystem::path> bundle_binary(const std::filesystem::path& bundle);
    static std::expected<std::vector<Descriptor>, Error> load_bundle(const std::filesystem::path& bundle);
    static std::optional<std::vector<Descriptor>> read_records(const json::Value& records,
                                                               const std::filesystem::path& bundle);
    static std::expected<Loaded, Error> load(const Descriptor& d, Id id);
    static const dsp::PluginInfo* describe(const Descriptor& d, const Loaded& instance);
    // Creation errors name the plug-in id without its prefix.
    static std::string created_name(std::string_view, Id id) { return std::string(id); }
    static std::unique_ptr<Plugin> make_plugin(Loaded instance, const dsp::PluginInfo& info, Id id);
};

}  // namespace quorvane::clap_host
