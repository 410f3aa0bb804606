/*
 * Converts VST3 class ids between text and bytes, words the host's errors and turns the record of
 * a scanned plug-in class into JSON. hex writes bare upper-case digits, while parse_id wants the
 * "vst3:" prefix and takes either case, so a text made by hex needs the prefix before it can be
 * parsed back. Nothing here keeps state, and a bad id or path is reported through the return
 * value.
 */
#include "vst3-host/lib.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "dsp/catalog.h"

namespace quorvane::vst3_host {

namespace {

// Returns -1 for a character that is not a digit, so parse_id can test the sign.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<ClassId> parse_id(std::string_view id) noexcept {
    if (id.size() <= 4 || !id.starts_with("vst3:")) return std::nullopt;
    if (id.size() != 37) return std::nullopt;
    for (char c : id.substr(5))
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    ClassId out{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = hex_digit(id[5 + 2 * i]);
        const int lo = hex_digit(id[6 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "A5" gives 10 * 16 + 5 = 165.
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string Vst3Error::message() const {
    // One overload per alternative of kind; a new alternative without an overload here fails to
    // compile.
    struct Visit {
        std::string operator()(const Load& e) const { return fmt::format("cannot load VST3 plugin {}: {}", e.path, e.reason); }
        std::string operator()(const NotFound& e) const { return fmt::format("no VST3 plugin `{}`", e.id); }
        std::string operator()(const Create& e) const {
            return fmt::format("cannot create VST3 plugin `{}`: {}", e.id, e.reason);
        }
        std::string operator()(const Processing& e) const { return fmt::format("VST3 processing: {}", e.reason); }
        std::string operator()(const Unsupported&) const { return "VST3 plugins are not supported on this platform"; }
    };
    return std::visit(Visit{}, kind);
}

std::expected<json::Value, std::string> to_json(const Vst3Descriptor& d) {
    const std::string path = d.path.native();
    // A POSIX path may hold arbitrary bytes, but JSON text must be UTF-8, so this is checked
    // before anything is built.
    if (!base::is_valid_utf8(path)) return std::unexpected(std::string("invalid UTF-8 in a file path"));
    json::Value v = json::Value::object();
    v["id"] = d.id;
    v["class_id"] = d.class_id;
    v["name"] = d.name;
    v["vendor"] = d.vendor;
    v["version"] = d.version;
    v["sdk_version"] = d.sdk_version;
    // Set before the loop so that a class without sub-categories still gets an empty array.
    v["sub_categories"] = json::Value::array();
    for (const auto& s : d.sub_categories) v["sub_categories"].push_back(s);
    v["category"] = std::string(dsp::to_string(d.category));
    v["is_instrument"] = d.is_instrument;
    v["path"] = path;
    return v;
}

}  // namespace quorvane::vst3_host
