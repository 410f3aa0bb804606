/*
 * Adapts plugin-host's generic registry and scanner to CLAP. ClapFormat supplies the
 * format-specific steps, and the functions in the registry namespace are thin calls into one
 * shared Registry<ClapFormat> or into those steps. Descriptors are built in two ways: load_bundle
 * opens the bundle in this process, while scan_answer writes the raw records as JSON and
 * read_records turns such JSON back into descriptors. Both ways end in clap_host::describe. A
 * loaded instance is first read by describe for its parameters and then moved into a ClapPlugin by
 * make_plugin.
 */
#include "clap-host/registry.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clap-host/format.h"
#include "clap-host/plugin.h"
#include "clap-host/scan.h"
#include "plugin-host/scan.h"

namespace quorvane::clap_host {

namespace fs = std::filesystem;

namespace {

using Shared = plugin_host::Registry<ClapFormat>;

}  // namespace

std::vector<fs::path> ClapFormat::default_search_paths() { return scan::default_search_paths(); }

plugin_host::Scanned<ClapDescriptor> ClapFormat::list(bool retry_failed) {
    return plugin_host::scan_default<ClapFormat>(retry_failed);
}

std::optional<fs::path> ClapFormat::bundle_binary(const fs::path& bundle) { return scan::bundle_executable(bundle); }

std::expected<std::vector<ClapDescriptor>, ClapError> ClapFormat::load_bundle(const fs::path& path) {
    auto bundle = Bundle::load(path);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    std::vector<ClapDescriptor> out;
    // The clap_host:: qualifier is needed in this member function: a plain describe would find
    // ClapFormat::describe, which takes other arguments.
    for (const auto& raw : (*bundle)->descriptors()) out.push_back(clap_host::describe(raw, path));
    return out;
}

// The records a scanner answered, as descriptors of `bundle`; none when any
// record is not what a factory can describe.
std::optional<std::vector<ClapDescriptor>> ClapFormat::read_records(const json::Value& list, const fs::path& bundle) {
    // The size limit is checked before a record is read. An empty array is a valid answer and
    // gives an empty vector, which is not the same as nullopt.
    if (!list.is_array() || list.size() > kMaxDescriptors) return std::nullopt;
    std::vector<ClapDescriptor> out;
    for (const auto& o : list) {
        if (!o.is_object()) return std::nullopt;
        auto id = plugin_host::text_field(o, "plugin_id");
        auto name = plugin_host::text_field(o, "name");
        auto vendor = plugin_host::text_field(o, "vendor");
        auto version = plugin_host::text_field(o, "version");
        auto description = plugin_host::text_field(o, "description");
        // One bad record rejects the whole list. Only the id must be non-empty; the other texts
        // may be empty but have to be present.
        if (!id || id->empty() || !name || !vendor || !version || !description) return std::nullopt;
        auto features = plugin_host::words_field(o, "features", kMaxFeatures);
        if (!features) return std::nullopt;
        // The texts are moved out only after the checks above have passed, so no field is
        // dereferenced while missing. The path comes from the caller, since the records carry
        // none.
        const RawDescriptor raw{std::move(*id),      std::move(*name),        std::move(*vendor),
                                std::move(*version), std::move(*description), std::move(*features)};
        out.push_back(clap_host::describe(raw, bundle));
    }
    return out;
}

std::expected<ClapFormat::Loaded, ClapError> ClapFormat::load(const ClapDescriptor& d, Id id) {
    auto bundle = Bundle::load(d.path);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    return Bundle::instantiate(*bundle, id);
}

// Reads the parameters from the live instance, so it has to run before make_plugin takes that
// instance over.
const dsp::PluginInfo* ClapFormat::describe(const ClapDescriptor& d, const Loaded& instance) {
    return plugin_host::make_description(d, registry::build_info(*instance, instance->params()));
}

// ClapPlugin keeps info as a reference, so the description must outlive the processor made here.
std::unique_ptr<ClapPlugin> ClapFormat::make_plugin(Loaded instance, const dsp::PluginInfo& info, Id) {
    return std::make_unique<ClapPlugin>(std::move(instance), info);
}

namespace registry {

OwnedParam param_info(const Instance& instance, const RawParam& raw) {
    OwnedParam p;
    // The decimal text of the CLAP id is the parameter's key: raw id 42 becomes "42", the form
    // clap_param_id reads back.
    p.id = std::to_string(raw.id);
    if (raw.name.empty()) p.name = fmt::format("Param {}", raw.id);
    else if (!raw.module.empty()) p.name = raw.module + "/" + raw.name;
    else p.name = raw.name;
    auto& info = p.info;
    // The range is narrowed from double to float for the description; the tests below still use
    // the raw doubles.
    info.min = static_cast<float>(raw.min);
    info.max = static_cast<float>(raw.max);
    info.default_value = static_cast<float>(raw.default_value);
    info.unit = dsp::Unit::None;
    info.taper = dsp::Taper::Linear;
    const bool stepped = (raw.flags & abi::kParamIsStepped) != 0;
    const bool is_enum = (raw.flags & abi::kParamIsEnum) != 0;
    // Toggles and choices must count from zero. A stepped range of 1 to 4 fails this test and
    // stays a linear parameter without a unit.
    if (stepped && raw.min == 0.0) {
        // The enum flag decides the 0 to 1 case: without it the parameter is a toggle, with it a
        // choice of two labels.
        if (!is_enum && raw.max == 1.0) {
            info.unit = dsp::Unit::Toggle;
        } else if (raw.max >= 1.0 && raw.max <= 128.0) {
            info.unit = dsp::Unit::Choice;
            // Both ends count, so a maximum of 3 gives four labels, and 3.7 is cut to 3 and gives
            // four as well. The limit of 128 allows 129 labels.
            const auto top = static_cast<int>(std::trunc(raw.max));
            for (int v = 0; v <= top; ++v) {
                auto label = instance.value_to_text(raw.id, v);
                p.choice_texts.push_back(label ? std::move(*label) : std::to_string(v));
            }
        }
    }
    return p;
}

std::vector<OwnedParam> build_info(const Instance& instance, const std::vector<RawParam>& raw) {
    std::vector<OwnedParam> out;
    for (const auto& r : raw) {
        // Skipped parameters leave no gap, so a position in the result may differ from the one in
        // raw. Match them by id.
        if (r.flags & (abi::kParamIsHidden | abi::kParamIsReadonly)) continue;
        out.push_back(param_info(instance, r));
    }
    return out;
}

std::expected<std::vector<ClapDescriptor>, ClapError> load_bundle(const fs::path& path) {
    return ClapFormat::load_bundle(path);
}

std::vector<ClapDescriptor> scan_paths(const std::vector<fs::path>& roots) {
    return plugin_host::scan_paths<ClapFormat>(roots);
}

Scanned scan_paths_isolated(const std::vector<fs::path>& roots, plugin_host::plugin_scan::Cache& cache,
                            const plugin_host::plugin_scan::Scanner& scanner, bool retry_failed) {
    return plugin_host::scan_paths_isolated<ClapFormat>(roots, cache, scanner, retry_failed);
}

// The keys written here must stay the ones read_records asks for, since a record lacking one of
// them makes it reject the answer.
json::Value scan_answer(const fs::path& bundle) {
    auto loaded = Bundle::load(bundle);
    if (!loaded) return plugin_host::scan_answer<ClapError>(std::unexpected(std::move(loaded.error())));
    json::Value list = json::Value::array();
    for (const auto& raw : (*loaded)->descriptors()) {
        json::Value features = json::Value::array();
        for (const auto& f : raw.features) features.push_back(f);
        list.push_back(json::Value::object({{"plugin_id", raw.plugin_id},
                                            {"name", raw.name},
                                            {"vendor", raw.vendor},
                                            {"version", raw.version},
                                            {"description", raw.description},
                                            {"features", std::move(features)}}));
    }
    return plugin_host::scan_answer<ClapError>(std::move(list));
}

std::vector<ScanFailure> scan_failures() { return Shared::shared().scan_failures(); }
std::vector<ClapDescriptor> scan() { return Shared::shared().scan(); }
std::vector<ClapDescriptor> rescan() { return Shared::shared().rescan(); }
const dsp::PluginInfo* plugin_info(std::string_view id) { return Shared::shared().plugin_info(id); }

std::expected<std::pair<std::unique_ptr<Instance>, const dsp::PluginInfo*>, ClapError> instantiate_raw(
    std::string_view id) {
    return Shared::shared().instantiate(id);
}

std::expected<std::unique_ptr<ClapPlugin>, ClapError> instantiate_plugin(std::string_view id) {
    return Shared::shared().instantiate_plugin(id);
}

}  // namespace registry

std::unique_ptr<dsp::Plugin> create(std::string_view id) { return plugin_host::create<ClapFormat>(id); }

}  // namespace quorvane::clap_host
