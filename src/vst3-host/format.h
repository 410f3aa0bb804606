/*
 * Gathers the VST3 types, constants and static functions under one stateless type, so shared code
 * can use them through common names without naming VST3 itself. A text id becomes a `ClassId`,
 * `load` turns it and a descriptor into an instance, and `make_plugin` takes that instance over.
 * Failures come back as empty optionals or `Vst3Error` values.
 */
#pragma once
// What the shared registry and scans (plugin-host) need to know of VST3.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/plugin.h"
#include "json/value.h"
#include "plugin-host/registry.h"
#include "vst3-host/ffi.h"
#include "vst3-host/lib.h"

namespace quorvane::vst3_host {

class Vst3Plugin;

struct Vst3Format {
    using Descriptor = Vst3Descriptor;
    using Error = Vst3Error;
    using Id = ClassId;
    using Loaded = std::unique_ptr<Instance>;
    using Plugin = Vst3Plugin;
    static constexpr std::string_view kExtension = "vst3";
    static constexpr std::string_view kScannerHost = "vst3";
    static constexpr std::string_view kLogTarget = "quorvane_vst3_host::registry";
    static constexpr std::string_view kHostLogTarget = "quorvane_vst3_host";
    static constexpr bool kListedOnce = false;

    // The namespace qualifier is needed: plain `parse_id` would find this member and call itself.
    static std::optional<Id> parse_id(std::string_view id) { return vst3_host::parse_id(id); }
    static std::vector<std::filesystem::path> default_search_paths();
    static plugin_host::Scanned<Descriptor> list(bool retry_failed);
    static std::optional<std::filesystem::path> bundle_binary(const std::filesystem::path& bundle);
    static std::expected<std::vector<Descriptor>, Error> load_bundle(const std::filesystem::path& bundle);
    static std::optional<std::vector<Descriptor>> read_records(const json::Value& records,
                                                               const std::filesystem::path& bundle);
    static std::expected<Loaded, Error> load(const Descriptor& d, const Id& id);
    static const dsp::PluginInfo* describe(const Descriptor& d, const Loaded& instance);
    // Keeps the id text as the caller wrote it; the parsed id is not used.
    static std::string created_name(std::string_view id, const Id&) { return std::string(id); }
    // Takes `instance` by value, so the caller must move its `unique_ptr` in and gives up
    // ownership.
    static std::unique_ptr<Plugin> make_plugin(Loaded instance, const dsp::PluginInfo& info, const Id& id);
};

}  // namespace quorvane::vst3_host
