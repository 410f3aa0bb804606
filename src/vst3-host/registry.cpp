#include "vst3-host/registry.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/numeric.h"
#include "base/utf8.h"
#include "dsp/hosted_info.h"
#include "log/log.h"
#include "mix/plugin_scan.h"
#include "vst3-host/plugin.h"
#include "vst3-host/scan.h"

namespace quorvane::vst3_host {

namespace plugin_scan = mix::plugin_scan;

namespace {

struct Registry {
    std::mutex mutex;
    std::optional<std::vector<Vst3Descriptor>> descriptors;
    std::unordered_map<std::string, const dsp::PluginInfo*> cache;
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

// The most classes a factory is asked for (instance.cpp reads no more).
constexpr std::size_t kMaxScannedClasses = 1024;

std::string text_of(const std::filesystem::path& p) { return base::utf8_lossy(std::string_view(p.native())); }

// The records a scanner answered, as descriptors of `bundle`; none when any
// record is not what a factory's class list can hold.
std::optional<std::vector<Vst3Descriptor>> read_records(const json::Value& list, const std::filesystem::path& bundle) {
    if (!list.is_array() || list.size() > kMaxScannedClasses) return std::nullopt;
    std::vector<Vst3Descriptor> out;
    const auto text = [](const json::Value& o, const char* key) -> std::optional<std::string> {
        const auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        const auto& t = it->get_ref<const std::string&>();
        if (t.find('\0') != std::string::npos || !base::is_valid_utf8(t)) return std::nullopt;
        return t;
    };
    for (const auto& o : list) {
        if (!o.is_object()) return std::nullopt;
        auto class_id = text(o, "class_id");
        auto name = text(o, "name");
        auto vendor = text(o, "vendor");
        auto version = text(o, "version");
        auto sdk_version = text(o, "sdk_version");
        if (!class_id || !name || name->empty() || !vendor || !version || !sdk_version) return std::nullopt;
        const auto parsed = parse_id("vst3:" + *class_id);
        if (!parsed || hex(*parsed) != *class_id) return std::nullopt;
        const auto words = o.find("sub_categories");
        if (words == o.end() || !words->is_array() || words->size() > scan::kMaxSubCategories) return std::nullopt;
        Vst3Descriptor d;
        for (const auto& w : *words) {
            if (!w.is_string() || !base::is_valid_utf8(w.get_ref<const std::string&>())) return std::nullopt;
            d.sub_categories.push_back(w.get<std::string>());
        }
        d.class_id = std::move(*class_id);
        d.id = "vst3:" + d.class_id;
        d.name = std::move(*name);
        d.vendor = std::move(*vendor);
        d.version = std::move(*version);
        d.sdk_version = std::move(*sdk_version);
        d.category = scan::category_from_sub_categories(d.sub_categories);
        d.is_instrument = !d.sub_categories.empty() && base::iequals(d.sub_categories.front(), "instrument");
        d.path = bundle;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

namespace registry {

std::string sort_key(std::string_view name) { return base::unicode_lower(name); }

dsp::Unit unit_from_text(std::string_view units) {
    const std::string t = base::ascii_lower(base::trim_unicode_space(units));
    if (t == "db") return dsp::Unit::Db;
    if (t == "hz") return dsp::Unit::Hz;
    if (t == "ms") return dsp::Unit::Ms;
    if (t == "%") return dsp::Unit::Percent;
    if (t == "s" || t == "sec" || t == "secs" || t == "seconds") return dsp::Unit::Seconds;
    if (t == "st" || t == "semi" || t == "semitones") return dsp::Unit::Semitones;
    if (t == "ct" || t == "cent" || t == "cents") return dsp::Unit::Cents;
    return dsp::Unit::None;
}

OwnedParam param_info(const Instance& instance, const RawParam& raw) {
    OwnedParam p;
    p.id = std::to_string(raw.id);
    p.name = raw.title.empty() ? fmt::format("Param {}", raw.id) : raw.title;
    auto& info = p.info;
    auto* ctl = instance.controller();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (raw.step_count == 1) {
        info.unit = dsp::Unit::Toggle;
        info.min = 0.0f;
        info.max = 1.0f;
        info.default_value = static_cast<float>(std::round(raw.default_normalized));
    } else if (raw.step_count >= 2 && raw.step_count <= 128) {
        const double steps = raw.step_count;
        info.unit = dsp::Unit::Choice;
        info.min = 0.0f;
        info.max = static_cast<float>(steps);
        info.default_value = static_cast<float>(std::round(raw.default_normalized * steps));
        for (std::int32_t i = 0; i <= raw.step_count; ++i) {
            std::string label;
            if (ctl) {
                abi::String128 text{};
                const double n = std::clamp(i / steps, 0.0, 1.0);
                if (guarded(abi::kResultFalse, [&] { return ctl->getParamStringByValue(raw.id, n, text); }) ==
                    abi::kResultOk)
                    label = read_c16(text);
            }
            if (label.empty()) label = std::to_string(i);
            p.choice_texts.push_back(std::move(label));
        }
    } else {
        info.unit = unit_from_text(raw.units);
        bool ranged = false;
        if (ctl) {
            auto plain = [&](double n) { return guarded(nan, [&] { return ctl->normalizedParamToPlain(raw.id, n); }); };
            const double lo = plain(0.0), hi = plain(1.0);
            const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
            if (std::isfinite(lo) && std::isfinite(hi) && hi > lo && std::isfinite(flo) && std::isfinite(fhi) &&
                fhi > flo) {
                ranged = true;
                info.min = flo;
                info.max = fhi;
                const double d = plain(std::clamp(raw.default_normalized, 0.0, 1.0));
                info.default_value = std::isfinite(d) ? static_cast<float>(std::clamp(d, lo, hi)) : flo;
                const double m = plain(0.5);
                const double g = std::sqrt(lo * hi);
                const bool log_taper = lo > 0 && std::isfinite(m) && std::abs(m - g) <= 0.01 * g &&
                                       std::abs(m - (lo + hi) / 2) > 0.01 * (hi - lo);
                info.taper = log_taper ? dsp::Taper::Log : dsp::Taper::Linear;
            }
        }
        if (!ranged) {
            info.min = 0.0f;
            info.max = 1.0f;
            info.default_value = static_cast<float>(raw.default_normalized);
            info.taper = dsp::Taper::Linear;
        }
    }
    return p;
}

std::vector<OwnedParam> build_info(const Instance& instance, const std::vector<RawParam>& raw) {
    std::vector<OwnedParam> out;
    for (const auto& r : raw) {
        if (r.flags & (abi::kIsReadOnly | abi::kIsHidden | abi::kIsBypass)) continue;
        out.push_back(param_info(instance, r));
    }
    return out;
}

const dsp::PluginInfo* make_description(const Vst3Descriptor& d, std::vector<OwnedParam> params) {
    return dsp::make_hosted_info(d.id, d.name, d.category, d.is_instrument, std::move(params));
}

std::expected<std::vector<Vst3Descriptor>, Vst3Error> load_bundle(const std::filesystem::path& path) {
    auto bundle = Bundle::load(path);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    std::vector<Vst3Descriptor> out;
    for (const auto& c : (*bundle)->classes()) {
        if (c.category != abi::kVstAudioEffectClass) continue;
        Vst3Descriptor d;
        d.class_id = hex(c.class_id);
        d.id = "vst3:" + d.class_id;
        d.name = c.name.empty() ? "VST3 plugin" : c.name;
        d.vendor = c.vendor;
        d.version = c.version;
        d.sdk_version = c.sdk_version;
        d.sub_categories = scan::split_sub_categories(c.sub_categories);
        d.category = scan::category_from_sub_categories(d.sub_categories);
        d.is_instrument = !d.sub_categories.empty() && base::iequals(d.sub_categories.front(), "instrument");
        d.path = path;
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

void add_unseen(std::vector<Vst3Descriptor>& list, std::vector<Vst3Descriptor> found) {
    for (auto& d : found) {
        const bool seen = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.id == d.id; });
        if (!seen) list.push_back(std::move(d));
    }
}

void sort_by_name(std::vector<Vst3Descriptor>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return base::unicode_lower(a.name) < base::unicode_lower(b.name); });
}

}  // namespace

std::vector<Vst3Descriptor> scan_paths(const std::vector<std::filesystem::path>& roots) {
    std::vector<Vst3Descriptor> list;
    for (const auto& bundle : scan::find_bundles(roots)) {
        auto found = load_bundle(bundle);
        if (!found) {
            log::warn("quorvane_vst3_host::registry", "{}", found.error().message());
            continue;
        }
        add_unseen(list, std::move(*found));
    }
    sort_by_name(list);
    return list;
}

Scanned scan_paths_isolated(const std::vector<std::filesystem::path>& roots, plugin_scan::Cache& cache,
                            const plugin_scan::Scanner& scanner, bool retry_failed) {
    Scanned out;
    const auto fail = [&](const std::filesystem::path& bundle, std::string reason) {
        log::warn("quorvane_vst3_host::registry", "{}", Vst3Error::load(text_of(bundle), reason).message());
        out.failures.push_back(ScanFailure{bundle, std::move(reason)});
    };
    for (const auto& bundle : scan::find_bundles(roots)) {
        const auto binary = scan::bundle_binary_for(scan::this_os(), bundle);
        if (!binary) {
            fail(bundle, "no loadable binary");
            continue;
        }
        const auto accept = [&](const json::Value& records) { return read_records(records, bundle).has_value(); };
        auto probe = plugin_scan::probe(cache, scanner, "vst3", bundle, *binary, accept, retry_failed);
        std::optional<std::vector<Vst3Descriptor>> found;
        if (probe.plugins) found = read_records(*probe.plugins, bundle);
        if (!found) {
            fail(bundle, probe.plugins ? std::string("the scan answered nonsense") : std::move(probe.reason));
            continue;
        }
        add_unseen(out.plugins, std::move(*found));
    }
    cache.save();
    sort_by_name(out.plugins);
    return out;
}

json::Value scan_answer(const std::filesystem::path& bundle) {
    json::Value answer = json::Value::object();
    auto found = load_bundle(bundle);
    if (!found) {
        const auto* load = std::get_if<Vst3Error::Load>(&found.error().kind);
        answer["error"] = load ? load->reason : found.error().message();
        return answer;
    }
    json::Value list = json::Value::array();
    for (const auto& d : *found) {
        json::Value words = json::Value::array();
        for (const auto& w : d.sub_categories) words.push_back(w);
        list.push_back(json::Value::object({{"class_id", d.class_id},
                                            {"name", d.name},
                                            {"vendor", d.vendor},
                                            {"version", d.version},
                                            {"sdk_version", d.sdk_version},
                                            {"sub_categories", std::move(words)}}));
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

std::vector<Vst3Descriptor> scan() {
    auto& r = the_registry();
    std::lock_guard lock(r.mutex);
    ensure_scanned(r);
    return *r.descriptors;
}

std::vector<Vst3Descriptor> rescan() {
    auto& r = the_registry();
    std::lock_guard lock(r.mutex);
    r.descriptors.reset();
    r.failed.clear();
    ensure_scanned(r, true);
    return *r.descriptors;
}

std::expected<std::pair<std::unique_ptr<Instance>, const dsp::PluginInfo*>, Vst3Error> instantiate_raw(
    std::string_view id) {
    const auto class_id = parse_id(id);
    if (!class_id) return std::unexpected(Vst3Error::not_found(std::string(id)));
    auto& r = the_registry();
    std::unique_lock lock(r.mutex);
    const std::string key(id);
    if (r.failed.contains(key)) return std::unexpected(Vst3Error::create(key, "failed before"));
    ensure_scanned(r);
    const auto it = std::find_if(r.descriptors->begin(), r.descriptors->end(), [&](const auto& d) { return d.id == id; });
    if (it == r.descriptors->end()) return std::unexpected(Vst3Error::not_found(key));
    const Vst3Descriptor descriptor = *it;
    lock.unlock();

    std::expected<std::unique_ptr<Instance>, Vst3Error> made = std::unexpected(Vst3Error::not_found(key));
    if (auto bundle = Bundle::load(descriptor.path))
        made = Bundle::instantiate(*bundle, *class_id);
    else
        made = std::unexpected(std::move(bundle.error()));

    lock.lock();
    if (!made) {
        r.failed.insert(key);
        return std::unexpected(std::move(made.error()));
    }
    const dsp::PluginInfo* info = nullptr;
    if (auto c = r.cache.find(key); c != r.cache.end()) {
        info = c->second;
    } else {
        info = make_description(descriptor, build_info(**made, (*made)->params()));
        r.cache.emplace(key, info);
    }
    return std::pair{std::move(*made), info};
}

const dsp::PluginInfo* plugin_info(std::string_view id) {
    if (!parse_id(id)) return nullptr;
    auto& r = the_registry();
    {
        std::lock_guard lock(r.mutex);
        const std::string key(id);
        if (auto c = r.cache.find(key); c != r.cache.end()) return c->second;
        if (r.failed.contains(key)) return nullptr;
    }
    auto made = instantiate_raw(id);
    if (!made) return nullptr;
    return made->second;  // the instance is torn down here
}

std::expected<std::unique_ptr<Vst3Plugin>, Vst3Error> instantiate_plugin(std::string_view id) {
    auto made = instantiate_raw(id);
    if (!made) return std::unexpected(std::move(made.error()));
    auto plugin = std::make_unique<Vst3Plugin>(std::move(made->first), *made->second);
    plugin->prepare(48000.0f, 1024, 2);
    return plugin;
}

}  // namespace registry

std::unique_ptr<dsp::Plugin> create(std::string_view id) {
    if (!parse_id(id)) return nullptr;
    auto made = registry::instantiate_plugin(id);
    if (!made) {
        log::warn("quorvane_vst3_host", "{}", made.error().message());
        return nullptr;
    }
    return std::move(*made);
}

}  // namespace quorvane::vst3_host
