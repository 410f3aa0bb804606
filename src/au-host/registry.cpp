#include "au-host/registry.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "au-host/plugin.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "dsp/hosted_info.h"

namespace quorvane::au_host {

namespace {

struct Registry {
    std::mutex mutex;
    std::optional<std::vector<AuDescriptor>> descriptors;
    std::unordered_map<std::string, const dsp::PluginInfo*> infos;
    std::unordered_set<std::string> failed;
};

Registry& the_registry() {
    static auto* r = new Registry();  // process-wide; descriptions outlive every holder
    return *r;
}

void ensure_scanned(Registry& r) {
    if (!r.descriptors) r.descriptors = registry::list();
}

float round_half_away(float v) { return std::round(v); }

const dsp::PluginInfo* make_description(const AuDescriptor& d, std::vector<registry::OwnedParam> params) {
    return dsp::make_hosted_info(d.id, d.name, d.category, d.is_instrument, std::move(params));
}

}  // namespace

namespace registry {

std::vector<AuDescriptor> list() {
    std::vector<AuDescriptor> out;
    for (const auto type : {kTypeEffect, kTypeMusicEffect, kTypeInstrument}) {
        for (const auto& c : ffi::components(type)) {
            const std::string id = format_id(c.type_code, c.subtype_code, c.manufacturer_code);
            if (std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.id == id; })) continue;
            auto [maker, name] = split_component_name(c.name);
            AuDescriptor d;
            d.id = id;
            d.name = name.empty() ? "Audio Unit" : name;
            d.manufacturer = maker;
            d.version = fmt::format("{}.{}.{}", c.version >> 16, (c.version >> 8) & 255, c.version & 255);
            d.type_code = fourcc_string(c.type_code);
            d.subtype_code = fourcc_string(c.subtype_code);
            d.manufacturer_code = fourcc_string(c.manufacturer_code);
            d.is_instrument = c.type_code == kTypeInstrument;
            d.category = category_for(c.type_code, c.subtype_code, d.name);
            out.push_back(std::move(d));
        }
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(base::unicode_lower(out[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AuDescriptor> sorted;
    for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

std::optional<OwnedParam> param_info(const ffi::RawParam& raw) {
    if (!(raw.flags & ffi::flag::kIsWritable) || (raw.flags & ffi::flag::kMeterReadOnly) ||
        raw.unit == ffi::unit::kMeters || !std::isfinite(raw.min) || !std::isfinite(raw.max) || !(raw.max > raw.min))
        return std::nullopt;
    OwnedParam p;
    const auto trimmed = base::trim_unicode_space(raw.name);
    p.name = trimmed.empty() ? fmt::format("Param {}", raw.id) : std::string(trimmed);
    p.id = std::to_string(raw.id);
    const float def = std::isfinite(raw.default_value) ? std::clamp(raw.default_value, raw.min, raw.max) : raw.min;
    auto& info = p.info;
    info.taper = dsp::Taper::Linear;
    if (raw.unit == ffi::unit::kBoolean && raw.min == 0.0f && raw.max == 1.0f) {
        info.unit = dsp::Unit::Toggle;
        info.min = 0.0f;
        info.max = 1.0f;
        info.default_value = round_half_away(def);
        return p;
    }
    if (raw.unit == ffi::unit::kIndexed && raw.min == 0.0f && raw.max == std::floor(raw.max) && raw.max <= 128.0f) {
        info.unit = dsp::Unit::Choice;
        info.min = 0.0f;
        info.max = raw.max;
        info.default_value = round_half_away(def);
        for (int i = 0; i <= static_cast<int>(raw.max); ++i) {
            const auto idx = static_cast<std::size_t>(i);
            p.choice_texts.push_back(idx < raw.value_strings.size() && !raw.value_strings[idx].empty()
                                         ? raw.value_strings[idx]
                                         : std::to_string(i));
        }
        return p;
    }
    using dsp::Unit;
    Unit u = Unit::None;
    switch (raw.unit) {
        case ffi::unit::kPercent: u = Unit::Percent; break;
        case ffi::unit::kSeconds: u = Unit::Seconds; break;
        case ffi::unit::kHertz: u = Unit::Hz; break;
        case ffi::unit::kCents:
        case ffi::unit::kAbsoluteCents: u = Unit::Cents; break;
        case ffi::unit::kRelativeSemiTones: u = Unit::Semitones; break;
        case ffi::unit::kDecibels: u = Unit::Db; break;
        case ffi::unit::kMilliseconds: u = Unit::Ms; break;
        case ffi::unit::kRatio: u = Unit::Ratio; break;
        case ffi::unit::kCustomUnit: {
            const std::string t = base::ascii_lower(base::trim_unicode_space(raw.unit_name));
            if (t == "%") u = Unit::Percent;
            else if (t == "s" || t == "sec" || t == "secs") u = Unit::Seconds;
            else if (t == "db") u = Unit::Db;
            else if (t == "hz") u = Unit::Hz;
            else if (t == "ms") u = Unit::Ms;
            break;
        }
        default: break;
    }
    info.unit = u;
    info.min = raw.min;
    info.max = raw.max;
    info.default_value = def;
    if (raw.min > 0.0f && ((raw.flags & ffi::flag::kDisplayLogarithmic) || (u == Unit::Hz && raw.max / raw.min >= 10.0f)))
        info.taper = dsp::Taper::Log;
    return p;
}

std::vector<AuDescriptor> scan() {
    auto& r = the_registry();
    std::lock_guard lock(r.mutex);
    ensure_scanned(r);
    return *r.descriptors;
}

std::expected<Raw, AuError> instantiate_raw(std::string_view id) {
    const auto codes = parse_id(id);
    const std::string key(id);
    if (!codes) return std::unexpected(AuError::not_found(key));
    auto& r = the_registry();
    std::unique_lock lock(r.mutex);
    if (r.failed.contains(key)) return std::unexpected(AuError::create(key, "failed before"));
    ensure_scanned(r);
    const auto it = std::find_if(r.descriptors->begin(), r.descriptors->end(), [&](const auto& d) { return d.id == id; });
    if (it == r.descriptors->end()) return std::unexpected(AuError::not_found(key));
    const AuDescriptor descriptor = *it;
    lock.unlock();

    auto made = ffi::Instance::create(codes->type, codes->subtype, codes->manufacturer, takes_audio(codes->type));

    lock.lock();
    if (!made) {
        r.failed.insert(key);
        return std::unexpected(AuError::create(key, std::move(made.error())));
    }
    const dsp::PluginInfo* info = nullptr;
    if (auto c = r.infos.find(key); c != r.infos.end()) {
        info = c->second;
    } else {
        std::vector<OwnedParam> params;
        std::unordered_set<std::uint32_t> seen;
        for (const auto& raw : made->params()) {
            if (!seen.insert(raw.id).second) continue;  // the first of an id wins
            if (auto p = param_info(raw)) params.push_back(std::move(*p));
        }
        info = make_description(descriptor, std::move(params));
        r.infos.emplace(key, info);
    }
    return Raw{std::move(*made), info, codes->type};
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
    return made->info;  // the instance is disposed of here
}

std::expected<std::unique_ptr<AuPlugin>, AuError> instantiate_plugin(std::string_view id) {
    auto made = instantiate_raw(id);
    if (!made) return std::unexpected(std::move(made.error()));
    auto plugin = std::make_unique<AuPlugin>(std::move(made->instance), *made->info, takes_audio(made->type),
                                             takes_midi(made->type));
    plugin->prepare(48000.0f, 1024, 2);
    return plugin;
}

void reset_for_tests() {
    auto& r = the_registry();
    std::lock_guard lock(r.mutex);
    r.descriptors.reset();
    r.infos.clear();
    r.failed.clear();
}

}  // namespace registry

}  // namespace quorvane::au_host
