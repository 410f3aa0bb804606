#include "clap-host/registry.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "dsp/hosted_info.h"
#include "clap-host/plugin.h"
#include "clap-host/scan.h"
#include "log/log.h"
#include "mix/plugin_scan.h"

namespace quorvane::clap_host {

namespace plugin_scan = mix::plugin_scan;

namespace {

struct Registry {
    std::mutex mutex;
    std::optional<std::vector<ClapDescriptor>> descriptors;
    std::unordered_map<std::string, const dsp::PluginInfo*> infos;
    std::unordered_set<std::string> failed;
    std::vector<registry::ScanFailure> scan_failures;
};

Registry& the_registry() {
    static auto* r = new Registry();  // process-wide; descriptions outlive every holder
    return *r;
}

void ensure_scanned(Registry& r, bool retry_failed = false) {
    if (r.descriptors) return;
    auto scanned = registry::scan_paths_isolated(scan::default_search_paths(), plugin_scan::shared_cache(),
                                                 plugin_scan::shared_scanner(), retry_failed);
    r.descriptors = std::move(scanned.plugins);
    r.scan_failures = std::move(scanned.failures);
}

std::string text_of(const std::filesystem::path& p) { return base::utf8_lossy(std::string_view(p.native())); }

// The records a scanner answered, as descriptors of `bundle`; none when any
// record is not what a factory can describe.
std::optional<std::vector<ClapDescriptor>> read_records(const json::Value& list, const std::filesystem::path& bundle) {
    if (!list.is_array() || list.size() > kMaxDescriptors) return std::nullopt;
    std::vector<ClapDescriptor> out;
    const auto text = [](const json::Value& o, const char* key) -> std::optional<std::string> {
        const auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        const auto& t = it->get_ref<const std::string&>();
        if (t.find('\0') != std::string::npos || !base::is_valid_utf8(t)) return std::nullopt;
        return t;
    };
    for (const auto& o : list) {
        if (!o.is_object()) return std::nullopt;
        RawDescriptor raw;
        auto id = text(o, "plugin_id");
        auto name = text(o, "name");
        auto vendor = text(o, "vendor");
        auto version = text(o, "version");
        auto description = text(o, "description");
        if (!id || id->empty() || !name || !vendor || !version || !description) return std::nullopt;
        const auto features = o.find("features");
        if (features == o.end() || !features->is_array() || features->size() > kMaxFeatures) return std::nullopt;
        for (const auto& f : *features) {
            if (!f.is_string() || !base::is_valid_utf8(f.get_ref<const std::string&>())) return std::nullopt;
            raw.features.push_back(f.get<std::string>());
        }
        raw.plugin_id = std::move(*id);
        raw.name = std::move(*name);
        raw.vendor = std::move(*vendor);
        raw.version = std::move(*version);
        raw.description = std::move(*description);
        out.push_back(describe(raw, bundle));
    }
    return out;
}

}  // namespace

namespace registry {

std::string sort_key(std::string_view name) { return base::unicode_lower(name); }

OwnedParam param_info(const Instance& instance, const RawParam& raw) {
    OwnedParam p;
    p.id = std::to_string(raw.id);
    if (raw.name.empty()) p.name = fmt::format("Param {}", raw.id);
    else if (!raw.module.empty()) p.name = raw.module + "/" + raw.name;
    else p.name = raw.name;
    auto& info = p.info;
    info.min = static_cast<float>(raw.min);
    info.max = static_cast<float>(raw.max);
    info.default_value = static_cast<float>(raw.default_value);
    info.unit = dsp::Unit::None;
    info.taper = dsp::Taper::Linear;
    const bool stepped = (raw.flags & abi::kParamIsStepped) != 0;
    const bool is_enum = (raw.flags & abi::kParamIsEnum) != 0;
    if (stepped && raw.min == 0.0) {
        if (!is_enum && raw.max == 1.0) {
            info.unit = dsp::Unit::Toggle;
        } else if (raw.max >= 1.0 && raw.max <= 128.0) {
            info.unit = dsp::Unit::Choice;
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
        if (r.flags & (abi::kParamIsHidden | abi::kParamIsReadonly)) continue;
        out.push_back(param_info(instance, r));
    }
    return out;
}

const dsp::PluginInfo* make_description(const ClapDescriptor& d, std::vector<OwnedParam> params) {
    return dsp::make_hosted_info(d.id, d.name, d.category, d.is_instrument, std::move(params));
}

std::expected<std::vector<ClapDescriptor>, ClapError> load_bundle(const std::filesystem::path& path) {
    auto bundle = Bundle::load(path);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    std::vector<ClapDescriptor> out;
    for (const auto& raw : (*bundle)->descriptors()) out.push_back(describe(raw, path));
    return out;
}

namespace {

std::vector<ClapDescriptor> sorted_by_name(std::vector<ClapDescriptor> list) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(base::unicode_lower(list[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ClapDescriptor> sorted;
    sorted.reserve(list.size());
    for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
    return sorted;
}

void add_unseen(std::vector<ClapDescriptor>& list, std::vector<ClapDescriptor> found) {
    for (auto& d : found) {
        const bool seen = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.id == d.id; });
        if (!seen) list.push_back(std::move(d));
    }
}

}  // namespace

std::vector<ClapDescriptor> scan_paths(const std::vector<std::filesystem::path>& roots) {
    std::vector<ClapDescriptor> list;
    for (const auto& bundle : scan::find_bundles(roots)) {
        auto found = load_bundle(bundle);
        if (!found) {
            log::warn("quorvane_clap_host::registry", "{}", found.error().message());
            continue;
        }
        add_unseen(list, std::move(*found));
    }
    return sorted_by_name(std::move(list));
}

Scanned scan_paths_isolated(const std::vector<std::filesystem::path>& roots, plugin_scan::Cache& cache,
                            const plugin_scan::Scanner& scanner, bool retry_failed) {
    Scanned out;
    std::vector<ClapDescriptor> list;
    const auto fail = [&](const std::filesystem::path& bundle, std::string reason) {
        log::warn("quorvane_clap_host::registry", "{}", ClapError::load(text_of(bundle), reason).message());
        out.failures.push_back(ScanFailure{bundle, std::move(reason)});
    };
    for (const auto& bundle : scan::find_bundles(roots)) {
        const auto binary = scan::bundle_executable(bundle);
        if (!binary) {
            fail(bundle, "no loadable binary");
            continue;
        }
        const auto accept = [&](const json::Value& records) { return read_records(records, bundle).has_value(); };
        auto probe = plugin_scan::probe(cache, scanner, "clap", bundle, *binary, accept, retry_failed);
        std::optional<std::vector<ClapDescriptor>> found;
        if (probe.plugins) found = read_records(*probe.plugins, bundle);
        if (!found) {
            fail(bundle, probe.plugins ? std::string("the scan answered nonsense") : std::move(probe.reason));
            continue;
        }
        add_unseen(list, std::move(*found));
    }
    cache.save();
    out.plugins = sorted_by_name(std::move(list));
    return out;
}

json::Value scan_answer(const std::filesystem::path& bundle) {
    json::Value answer = json::Value::object();
    auto loaded = Bundle::load(bundle);
    if (!loaded) {
        const auto* load = std::get_if<ClapError::Load>(&loaded.error().kind);
        answer["error"] = load ? load->reason : loaded.error().message();
        return answer;
    }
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
    answer["plugins"] = std::move(list);
    return answer;
}

std::vector<ScanFailure> scan_failures() {
    auto& r = the_registry();
    std::lock_guard lock(r.mutex);
    ensure_scanned(r);
    return r.scan_failures;
}

std::vector<ClapDescriptor> scan() {
    auto& r = the_registry();
    std::lock_guard lock(r.mutex);
    ensure_scanned(r);
    return *r.descriptors;
}

std::vector<ClapDescriptor> rescan() {
    auto& r = the_registry();
    std::lock_guard lock(r.mutex);
    r.descriptors.reset();
    r.failed.clear();
    ensure_scanned(r, true);
    return *r.descriptors;
}

std::expected<std::pair<std::unique_ptr<Instance>, const dsp::PluginInfo*>, ClapError> instantiate_raw(
    std::string_view id) {
    const auto plugin_id = parse_id(id);
    if (!plugin_id) return std::unexpected(ClapError::not_found(std::string(id)));
    auto& r = the_registry();
    std::unique_lock lock(r.mutex);
    const std::string key(id);
    if (r.failed.contains(key)) return std::unexpected(ClapError::create(std::string(*plugin_id), "failed before"));
    ensure_scanned(r);
    const auto it = std::find_if(r.descriptors->begin(), r.descriptors->end(), [&](const auto& d) { return d.id == id; });
    if (it == r.descriptors->end()) return std::unexpected(ClapError::not_found(key));
    const ClapDescriptor descriptor = *it;
    lock.unlock();

    std::expected<std::unique_ptr<Instance>, ClapError> made = std::unexpected(ClapError::not_found(key));
    if (auto bundle = Bundle::load(descriptor.path))
        made = Bundle::instantiate(*bundle, *plugin_id);
    else
        made = std::unexpected(std::move(bundle.error()));

    lock.lock();
    if (!made) {
        r.failed.insert(key);
        return std::unexpected(std::move(made.error()));
    }
    const dsp::PluginInfo* info = nullptr;
    if (auto c = r.infos.find(key); c != r.infos.end()) {
        info = c->second;
    } else {
        info = make_description(descriptor, build_info(**made, (*made)->params()));
        r.infos.emplace(key, info);
    }
    return std::pair{std::move(*made), info};
}

const dsp::PluginInfo* plugin_info(std::string_view id) {
    if (!parse_id(id)) return nullptr;
    auto& r = the_registry();
    {
        std::lock_guard lock(r.mutex);
        const std::string key(id);
        if (auto c = r.infos.find(key); c != r.infos.end()) return c->second;
        if (r.failed.contains(key)) return nullptr;
    }
    auto made = instantiate_raw(id);
    if (!made) return nullptr;
    return made->second;  // the instance is destroyed here
}

std::expected<std::unique_ptr<ClapPlugin>, ClapError> instantiate(std::string_view id) {
    auto made = instantiate_raw(id);
    if (!made) return std::unexpected(std::move(made.error()));
    auto plugin = std::make_unique<ClapPlugin>(std::move(made->first), *made->second);
    plugin->prepare(48000.0f, 1024, 2);
    return plugin;
}

}  // namespace registry

std::unique_ptr<dsp::Plugin> create(std::string_view id) {
    if (!parse_id(id)) return nullptr;
    auto made = registry::instantiate(id);
    if (!made) {
        log::warn("quorvane_clap_host", "{}", made.error().message());
        return nullptr;
    }
    return std::move(*made);
}

}  // namespace quorvane::clap_host
