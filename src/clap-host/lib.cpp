/*
 * Turns what a bundle's factory reports about a plug-in into the record used for listings, and
 * writes that record as JSON. The raw strings are first combined into a descriptor with its
 * prefixed id and the traits derived from the feature list. Both JSON forms then go through a path
 * check before the shared field writer runs, as a path need not be valid text. Id parsing and the
 * error texts stand apart from that flow.
 */
#include "clap-host/lib.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "clap-host/scan.h"
#include "dsp/catalog.h"
#include "json/writer.h"

namespace quorvane::clap_host {

// The result is a view into the argument, so it lives only as long as that text. For example,
// "clap:abc" gives "abc", while "clap:" alone gives nothing.
std::optional<std::string_view> parse_id(std::string_view id) noexcept {
    if (!id.starts_with("clap:")) return std::nullopt;
    const auto rest = id.substr(5);
    if (rest.empty() || rest.find('\0') != std::string_view::npos) return std::nullopt;
    return rest;
}

std::string ClapError::message() const {
    // One overload per alternative: std::visit does not compile if a new kind of error is added
    // without its text here.
    struct Visit {
        std::string operator()(const Load& e) const { return fmt::format("cannot load CLAP plugin {}: {}", e.path, e.reason); }
        std::string operator()(const NotFound& e) const { return fmt::format("no CLAP plugin `{}`", e.id); }
        std::string operator()(const Create& e) const {
            return fmt::format("cannot create CLAP plugin `{}`: {}", e.plugin_id, e.reason);
        }
        std::string operator()(const Process& e) const { return fmt::format("CLAP processing: {}", e.reason); }
        std::string operator()(const Unsupported&) const { return "CLAP plugins are not supported on this platform"; }
    };
    return std::visit(Visit{}, kind);
}

ClapDescriptor describe(const RawDescriptor& raw, const std::filesystem::path& bundle) {
    ClapDescriptor d;
    d.id = "clap:" + raw.plugin_id;
    d.plugin_id = raw.plugin_id;
    d.name = raw.name;
    d.vendor = raw.vendor;
    d.version = raw.version;
    d.description = raw.description;
    d.features = raw.features;
    d.category = scan::category_from_features(raw.features);
    for (const auto& f : raw.features)
        if (base::iequals(f, "instrument")) d.is_instrument = true;
    d.path = bundle;
    return d;
}

void write_json(json::Writer& w, const ClapDescriptor& d) {
    w.begin_object();
    w.field("id", d.id);
    w.field("plugin_id", d.plugin_id);
    w.field("name", d.name);
    w.field("vendor", d.vendor);
    w.field("version", d.version);
    w.field("description", d.description);
    w.field("features", d.features);
    w.field("category", dsp::to_string(d.category));
    w.field("is_instrument", d.is_instrument);
    w.field("path", d.path.native());
    w.end_object();
}

namespace {

// Returns the error text, or nothing when the path can be written. File names on Unix are plain
// bytes, so invalid UTF-8 is possible here.
std::optional<std::string> path_error(const ClapDescriptor& d) {
    if (base::is_valid_utf8(d.path.native())) return std::nullopt;
    return std::string("path contains invalid UTF-8 characters");
}

}  // namespace

std::expected<std::string, std::string> to_json_text(const ClapDescriptor& d) {
    if (auto e = path_error(d)) return std::unexpected(std::move(*e));
    return json::to_text_of(d, json::Style::Compact);
}

std::expected<json::Value, std::string> to_json(const ClapDescriptor& d) {
    if (auto e = path_error(d)) return std::unexpected(std::move(*e));
    json::Value v;
    json::to_value_of(d, v);
    return v;
}

}  // namespace quorvane::clap_host
