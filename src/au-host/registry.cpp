/*
 * Turns the platform's components into sorted descriptors without duplicate ids, and raw
 * parameters into the host's parameter descriptions. The AuFormat functions are the hooks that tie
 * the shared plugin-host registry to Audio Units: load opens an instance for an id, describe reads
 * that instance's parameters, and make_plugin wraps an instance together with its description.
 * Lookups and instantiation by id go through one shared registry object, so the functions here
 * keep no state of their own.
 */
#include "au-host/registry.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "au-host/format.h"
#include "au-host/plugin.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "dsp/hosted_info.h"

namespace quorvane::au_host {

namespace {

using Shared = plugin_host::Registry<AuFormat>;

float round_half_away(float v) { return std::round(v); }

}  // namespace

// The flag is ignored, and the second part of the result stays empty.
plugin_host::Scanned<AuDescriptor> AuFormat::list(bool) { return {registry::list(), {}}; }

// Whether the instance gets an input side follows from the component type alone. A failure text
// from the platform is wrapped together with the id, so the message names the unit.
std::expected<ffi::Instance, AuError> AuFormat::load(const AuDescriptor& d, const ComponentId& id) {
    auto made = ffi::Instance::create(id.type, id.subtype, id.manufacturer, takes_audio(id.type));
    if (!made) return std::unexpected(AuError::create(d.id, std::move(made.error())));
    return std::move(*made);
}

// Parameters keep the order in which the unit reports them.
const dsp::PluginInfo* AuFormat::describe(const AuDescriptor& d, ffi::Instance& instance) {
    std::vector<registry::OwnedParam> params;
    std::unordered_set<std::uint32_t> seen;
    for (const auto& raw : instance.params()) {
        if (!seen.insert(raw.id).second) continue;  // the first of an id wins
        // The id is marked as seen before the conversion, so when the first occurrence is left
        // out, a later one with the same id is skipped too.
        if (auto p = registry::param_info(raw)) params.push_back(std::move(*p));
    }
    return plugin_host::make_description(d, std::move(params));
}

// The plugin stores info as a reference, so the description has to outlive it.
std::unique_ptr<AuPlugin> AuFormat::make_plugin(ffi::Instance instance, const dsp::PluginInfo& info, const ComponentId& id) {
    return std::make_unique<AuPlugin>(std::move(instance), info, takes_audio(id.type), takes_midi(id.type));
}

namespace registry {

std::vector<AuDescriptor> list() {
    std::vector<AuDescriptor> out;
    for (const auto type : {kTypeEffect, kTypeMusicEffect, kTypeInstrument}) {
        for (const auto& c : ffi::components(type)) {
            const std::string id = format_id(c.type_code, c.subtype_code, c.manufacturer_code);
            // The first component of an id wins. The search is linear over what has been listed so
            // far, across all three types.
            if (std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.id == id; })) continue;
            auto [maker, name] = split_component_name(c.name);
            AuDescriptor d;
            d.id = id;
            d.name = name.empty() ? "Audio Unit" : name;
            d.manufacturer = maker;
            // One byte each for minor and patch, the rest for major: 0x0002FF07 gives "2.255.7".
            d.version = fmt::format("{}.{}.{}", c.version >> 16, (c.version >> 8) & 255, c.version & 255);
            d.type_code = fourcc_string(c.type_code);
            d.subtype_code = fourcc_string(c.subtype_code);
            d.manufacturer_code = fourcc_string(c.manufacturer_code);
            d.is_instrument = c.type_code == kTypeInstrument;
            // Needs d.name to be set already, so a component without a name is judged by the
            // fallback text.
            d.category = category_for(c.type_code, c.subtype_code, d.name);
            out.push_back(std::move(d));
        }
    }
    return plugin_host::sorted_by_name(std::move(out));
}

// Filters first, then tries the two stepped forms, toggle and choice, and treats what is left as a
// continuous range. A stepped unit whose range does not fit its form falls through to the
// continuous case with Unit::None.
std::optional<OwnedParam> param_info(const ffi::RawParam& raw) {
    if (!(raw.flags & ffi::flag::kIsWritable) || (raw.flags & ffi::flag::kMeterReadOnly) ||
        raw.unit == ffi::unit::kMeters || !std::isfinite(raw.min) || !std::isfinite(raw.max) || !(raw.max > raw.min))
        return std::nullopt;
    OwnedParam p;
    const auto trimmed = base::trim_unicode_space(raw.name);
    p.name = trimmed.empty() ? fmt::format("Param {}", raw.id) : std::string(trimmed);
    p.id = std::to_string(raw.id);
    // The clamp relies on finite bounds with min below max, which the check above ensures. A
    // default of 7 in 0..5 becomes 5, and NaN becomes the minimum.
    const float def = std::isfinite(raw.default_value) ? std::clamp(raw.default_value, raw.min, raw.max) : raw.min;
    auto& info = p.info;
    info.taper = dsp::Taper::Linear;
    if (raw.unit == ffi::unit::kBoolean && raw.min == 0.0f && raw.max == 1.0f) {
        info.unit = dsp::Unit::Toggle;
        info.min = 0.0f;
        info.max = 1.0f;
        // Halves round away from zero, so a default of 0.5 switches the toggle on.
        info.default_value = round_half_away(def);
        return p;
    }
    // Choices count from zero to a whole maximum of at most 128, which bounds the list at 129
    // texts. A maximum of 2.5 or 129 is handled as a continuous range.
    if (raw.unit == ffi::unit::kIndexed && raw.min == 0.0f && raw.max == std::floor(raw.max) && raw.max <= 128.0f) {
        info.unit = dsp::Unit::Choice;
        info.min = 0.0f;
        info.max = raw.max;
        info.default_value = round_half_away(def);
        // A missing or empty text is replaced by its index: "Sine" and "Saw" for 0..3 give "Sine",
        // "Saw", "2", "3".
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
            // Trimmed and lowered before comparing, so " % " counts as percent. An unknown text
            // leaves Unit::None.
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
    // A logarithmic taper needs a positive minimum, and testing that first also keeps the division
    // away from zero. Hertz from 20 to 20000 has a ratio of 1000 and becomes Log, while 0 to 20000
    // stays Linear.
    if (raw.min > 0.0f && ((raw.flags & ffi::flag::kDisplayLogarithmic) || (u == Unit::Hz && raw.max / raw.min >= 10.0f)))
        info.taper = dsp::Taper::Log;
    return p;
}

std::vector<AuDescriptor> scan() { return Shared::shared().scan(); }
const dsp::PluginInfo* plugin_info(std::string_view id) { return Shared::shared().plugin_info(id); }

// The registry gives back the instance and its description; the component type is read from the id
// text.
std::expected<Raw, AuError> instantiate_raw(std::string_view id) {
    auto made = Shared::shared().instantiate(id);
    if (!made) return std::unexpected(std::move(made.error()));
    return Raw{std::move(made->first), made->second, parse_id(id)->type};
}

std::expected<std::unique_ptr<AuPlugin>, AuError> instantiate_plugin(std::string_view id) {
    return Shared::shared().instantiate_plugin(id);
}

void reset_for_tests() { Shared::shared().reset(); }

}  // namespace registry

std::unique_ptr<dsp::Plugin> create(std::string_view id) { return plugin_host::create<AuFormat>(id); }

}  // namespace quorvane::au_host
