/*
 * Turns bundles on disk into descriptors, and descriptors into running processors. A bundle is
 * listed either directly, by load_bundle, or through a scanner's JSON answer, which scan_answer
 * writes and read_records checks and rebuilds. To make a processor, load creates an Instance,
 * describe reads its parameters into a PluginInfo, and make_plugin joins the two. The functions in
 * `registry` that list or instantiate by id go through one shared plugin_host registry, so they
 * see the same scan results.
 */
#include "vst3-host/registry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "plugin-host/scan.h"
#include "vst3-host/format.h"
#include "vst3-host/plugin.h"
#include "vst3-host/scan.h"

namespace quorvane::vst3_host {

namespace fs = std::filesystem;

namespace {

using Shared = plugin_host::Registry<Vst3Format>;

// The most classes a factory is asked for (instance.cpp reads no more).
constexpr std::size_t kMaxScannedClasses = 1024;

}  // namespace

std::vector<fs::path> Vst3Format::default_search_paths() { return scan::default_search_paths(); }

plugin_host::Scanned<Vst3Descriptor> Vst3Format::list(bool retry_failed) {
    return plugin_host::scan_default<Vst3Format>(retry_failed);
}

std::optional<fs::path> Vst3Format::bundle_binary(const fs::path& bundle) {
    return scan::bundle_binary_for(scan::this_os(), bundle);
}

// Lists the audio effect classes of one bundle. Classes of another category are skipped, so a
// bundle that opens but holds no effect gives an empty list and not an error.
std::expected<std::vector<Vst3Descriptor>, Vst3Error> Vst3Format::load_bundle(const fs::path& path) {
    auto bundle = Bundle::load(path);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    std::vector<Vst3Descriptor> out;
    for (const auto& c : (*bundle)->classes()) {
        if (c.category != abi::kVstAudioEffectClass) continue;
        Vst3Descriptor d;
        d.class_id = hex(c.class_id);
        d.id = "vst3:" + d.class_id;
        // The name must not stay empty: scan_answer sends it on, and read_records drops the whole
        // list when one record has an empty name.
        d.name = c.name.empty() ? "VST3 plugin" : c.name;
        d.vendor = c.vendor;
        d.version = c.version;
        d.sdk_version = c.sdk_version;
        d.sub_categories = scan::split_sub_categories(c.sub_categories);
        d.category = scan::category_from_sub_categories(d.sub_categories);
        // Just the first word decides, as in category_from_sub_categories: "Instrument|Synth" is
        // an instrument, "Fx|Instrument" is not.
        d.is_instrument = !d.sub_categories.empty() && base::iequals(d.sub_categories.front(), "instrument");
        d.path = path;
        out.push_back(std::move(d));
    }
    return out;
}

// The records a scanner answered, as descriptors of `bundle`; none when any
// record is not what a factory's class list can hold.
std::optional<std::vector<Vst3Descriptor>> Vst3Format::read_records(const json::Value& list, const fs::path& bundle) {
    // Checked before any record is read, so an oversized answer costs no work. An empty array
    // passes and gives an empty list, which differs from nullopt.
    if (!list.is_array() || list.size() > kMaxScannedClasses) return std::nullopt;
    std::vector<Vst3Descriptor> out;
    for (const auto& o : list) {
        if (!o.is_object()) return std::nullopt;
        auto class_id = plugin_host::text_field(o, "class_id");
        auto name = plugin_host::text_field(o, "name");
        auto vendor = plugin_host::text_field(o, "vendor");
        auto version = plugin_host::text_field(o, "version");
        auto sdk_version = plugin_host::text_field(o, "sdk_version");
        if (!class_id || !name || name->empty() || !vendor || !version || !sdk_version) return std::nullopt;
        const auto parsed = vst3_host::parse_id("vst3:" + *class_id);
        // The id must survive a round trip. A spelling that parses but that hex() would write
        // differently is refused, so one class cannot appear under two ids.
        if (!parsed || hex(*parsed) != *class_id) return std::nullopt;
        auto words = plugin_host::words_field(o, "sub_categories", scan::kMaxSubCategories);
        if (!words) return std::nullopt;
        Vst3Descriptor d;
        d.sub_categories = std::move(*words);
        d.class_id = std::move(*class_id);
        // Built from d.class_id because the local class_id was moved from on the line above;
        // swapping these two steps would lose the id.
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

// Opens the bundle again from its path, since a descriptor carries text and flags but no loaded
// code.
std::expected<Vst3Format::Loaded, Vst3Error> Vst3Format::load(const Vst3Descriptor& d, const Id& id) {
    auto bundle = Bundle::load(d.path);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    return Bundle::instantiate(*bundle, id);
}

// Parameters come from the live instance, not from the scan, so load has to succeed before a
// description can be made.
const dsp::PluginInfo* Vst3Format::describe(const Vst3Descriptor& d, const Loaded& instance) {
    return plugin_host::make_description(d, registry::build_info(*instance, instance->params()));
}

std::unique_ptr<Vst3Plugin> Vst3Format::make_plugin(Loaded instance, const dsp::PluginInfo& info, const Id&) {
    return std::make_unique<Vst3Plugin>(std::move(instance), info);
}

namespace registry {

// Matches whole words after trimming and lowering: " dB " becomes "db" and gives Db, while an
// unknown or empty text gives None.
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

// Picks one of three shapes from step_count: 1 is a toggle, 2 to 128 a choice list, and anything
// else, including 0, negative and larger counts, a continuous range.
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
        // The count is of steps, not of choices: 3 steps give the values 0 to 3, four in all. A
        // normalised default of 0.67 becomes round(2.01) = 2.
        info.max = static_cast<float>(steps);
        info.default_value = static_cast<float>(std::round(raw.default_normalized * steps));
        for (std::int32_t i = 0; i <= raw.step_count; ++i) {
            std::string label;
            if (ctl) {
                abi::String128 text{};
                const double n = std::clamp(i / steps, 0.0, 1.0);
                // The label is taken only on kResultOk. The controller is foreign code, so the
                // call goes through guarded with kResultFalse as its fallback.
                if (guarded(abi::kResultFalse, [&] { return ctl->getParamStringByValue(raw.id, n, text); }) ==
                    abi::kResultOk)
                    label = read_c16(text);
            }
            // Each value gets a text even without a controller, so choice_texts has step_count + 1
            // entries and can be indexed by the value.
            if (label.empty()) label = std::to_string(i);
            p.choice_texts.push_back(std::move(label));
        }
    } else {
        info.unit = unit_from_text(raw.units);
        bool ranged = false;
        if (ctl) {
            // NaN is the fallback answer because it fails the isfinite tests below, so a failed
            // conversion needs no handling of its own.
            auto plain = [&](double n) { return guarded(nan, [&] { return ctl->normalizedParamToPlain(raw.id, n); }); };
            const double lo = plain(0.0), hi = plain(1.0);
            // The range is checked again as float, since that is what gets stored: 1e9 to 1e9 + 1
            // is a range in double but collapses to a single float.
            const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
            if (std::isfinite(lo) && std::isfinite(hi) && hi > lo && std::isfinite(flo) && std::isfinite(fhi) &&
                fhi > flo) {
                ranged = true;
                info.min = flo;
                info.max = fhi;
                const double d = plain(std::clamp(raw.default_normalized, 0.0, 1.0));
                // The plug-in's answer is clamped into its own range, and a default that is not
                // finite becomes the minimum.
                info.default_value = std::isfinite(d) ? static_cast<float>(std::clamp(d, lo, hi)) : flo;
                const double m = plain(0.5);
                const double g = std::sqrt(lo * hi);
                // The taper is guessed from the midpoint. For 20 to 20000 the geometric mean is
                // about 632 and the arithmetic mean 10010, so a midpoint near 632 reads as
                // logarithmic. The second test keeps narrow ranges linear: for 100 to 101 the two
                // means differ by about 0.001, too little to tell them apart.
                const bool log_taper = lo > 0 && std::isfinite(m) && std::abs(m - g) <= 0.01 * g &&
                                       std::abs(m - (lo + hi) / 2) > 0.01 * (hi - lo);
                info.taper = log_taper ? dsp::Taper::Log : dsp::Taper::Linear;
            }
        }
        // With no controller or no usable range, the parameter stays in normalised terms, 0 to 1,
        // and its default is passed through unconverted.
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
        // One of these flags is enough to leave a parameter out. Positions in the result can
        // therefore differ from those in `raw`; the id text is what links them.
        if (r.flags & (abi::kIsReadOnly | abi::kIsHidden | abi::kIsBypass)) continue;
        out.push_back(param_info(instance, r));
    }
    return out;
}

std::expected<std::vector<Vst3Descriptor>, Vst3Error> load_bundle(const fs::path& path) {
    return Vst3Format::load_bundle(path);
}

std::vector<Vst3Descriptor> scan_paths(const std::vector<fs::path>& roots) {
    return plugin_host::scan_paths<Vst3Format>(roots);
}

Scanned scan_paths_isolated(const std::vector<fs::path>& roots, plugin_host::plugin_scan::Cache& cache,
                            const plugin_host::plugin_scan::Scanner& scanner, bool retry_failed) {
    return plugin_host::scan_paths_isolated<Vst3Format>(roots, cache, scanner, retry_failed);
}

// Writes the fields read_records expects. The path, id, category and instrument flag are left out
// because the reader derives them again from the bundle path, class id and words. A failed load is
// also sent as an answer.
json::Value scan_answer(const std::filesystem::path& bundle) {
    auto found = Vst3Format::load_bundle(bundle);
    if (!found) return plugin_host::scan_answer<Vst3Error>(std::unexpected(std::move(found.error())));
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
    return plugin_host::scan_answer<Vst3Error>(std::move(list));
}

std::vector<ScanFailure> scan_failures() { return Shared::shared().scan_failures(); }
std::vector<Vst3Descriptor> scan() { return Shared::shared().scan(); }
std::vector<Vst3Descriptor> rescan() { return Shared::shared().rescan(); }
const dsp::PluginInfo* plugin_info(std::string_view id) { return Shared::shared().plugin_info(id); }

std::expected<std::pair<std::unique_ptr<Instance>, const dsp::PluginInfo*>, Vst3Error> instantiate_raw(
    std::string_view id) {
    return Shared::shared().instantiate(id);
}

std::expected<std::unique_ptr<Vst3Plugin>, Vst3Error> instantiate_plugin(std::string_view id) {
    return Shared::shared().instantiate_plugin(id);
}

}  // namespace registry

std::unique_ptr<dsp::Plugin> create(std::string_view id) { return plugin_host::create<Vst3Format>(id); }

}  // namespace quorvane::vst3_host
