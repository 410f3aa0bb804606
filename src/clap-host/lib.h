#pragma once
// The front of the CLAP host: plug-in id texts, the host's error type and the
// record describing one scanned plug-in.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dsp/plugin.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::clap_host {

// The plug-in id after "clap:"; none when the prefix differs, the rest is
// empty or holds a NUL byte.
std::optional<std::string_view> parse_id(std::string_view id) noexcept;

struct ClapError {
    struct Load {
        std::string path;
        std::string reason;
    };
    struct NotFound {
        std::string id;
    };
    struct Create {
        std::string plugin_id;
        std::string reason;
    };
    struct Process {
        std::string reason;
    };
    struct Unsupported {};
    std::variant<Load, NotFound, Create, Process, Unsupported> kind;

    static ClapError load(std::string path, std::string reason) { return {Load{std::move(path), std::move(reason)}}; }
    static ClapError not_found(std::string id) { return {NotFound{std::move(id)}}; }
    static ClapError create(std::string plugin_id, std::string reason) {
        return {Create{std::move(plugin_id), std::move(reason)}};
    }
    static ClapError process(std::string reason) { return {Process{std::move(reason)}}; }

    std::string message() const;
};

// One plug-in as a bundle's factory describes it.
struct RawDescriptor {
    std::string plugin_id;
    std::string name;
    std::string vendor;
    std::string version;
    std::string description;
    std::vector<std::string> features;
};

struct ClapDescriptor {
    std::string id;  // "clap:" + plugin_id
    std::string plugin_id;
    std::string name;
    std::string vendor;
    std::string version;
    std::string description;
    std::vector<std::string> features;
    dsp::Category category = dsp::Category::Other;
    bool is_instrument = false;
    std::filesystem::path path;  // the bundle

    bool operator==(const ClapDescriptor&) const = default;
};

ClapDescriptor describe(const RawDescriptor& raw, const std::filesystem::path& bundle);

// The descriptor's JSON form, its keys in field order ("id" first, "path"
// last) when written as text; the path is written as it stands, so callers
// check that it is UTF-8 first.
void write_json(json::Writer& w, const ClapDescriptor& d);
// That form as compact text; fails when the path is not UTF-8 text.
std::expected<std::string, std::string> to_json_text(const ClapDescriptor& d);
// The listing command's object (a JSON value, whose keys are kept sorted);
// fails as `to_json_text` does.
std::expected<json::Value, std::string> to_json(const ClapDescriptor& d);

}  // namespace quorvane::clap_host
