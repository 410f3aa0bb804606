#pragma once
// The front of the VST3 host: plug-in id texts, the host's error type and the
// record describing one scanned plug-in class.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dsp/plugin.h"
#include "json/value.h"

namespace quorvane::vst3_host {

using ClassId = std::array<std::uint8_t, 16>;

// "vst3:" and 32 hexadecimal digits (either case) give the 16 class-id bytes.
std::optional<ClassId> parse_id(std::string_view id) noexcept;

// Two upper-case hexadecimal digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

struct Vst3Error {
    struct Load {
        std::string path;
        std::string reason;
    };
    struct NotFound {
        std::string id;
    };
    struct Create {
        std::string id;
        std::string reason;
    };
    struct Processing {
        std::string reason;
    };
    struct Unsupported {};
    std::variant<Load, NotFound, Create, Processing, Unsupported> kind;

    static Vst3Error load(std::string path, std::string reason) { return {Load{std::move(path), std::move(reason)}}; }
    static Vst3Error not_found(std::string id) { return {NotFound{std::move(id)}}; }
    static Vst3Error create(std::string id, std::string reason) { return {Create{std::move(id), std::move(reason)}}; }
    static Vst3Error processing(std::string reason) { return {Processing{std::move(reason)}}; }

    std::string message() const;
};

struct Vst3Descriptor {
    std::string id;        // "vst3:" + class_id
    std::string class_id;  // 32 upper-case hex digits
    std::string name;
    std::string vendor;
    std::string version;
    std::string sdk_version;
    std::vector<std::string> sub_categories;
    dsp::Category category = dsp::Category::Other;
    bool is_instrument = false;
    std::filesystem::path path;  // the bundle

    bool operator==(const Vst3Descriptor&) const = default;
};

// The listing command's object; fails when the path is not UTF-8 text.
std::expected<json::Value, std::string> to_json(const Vst3Descriptor& d);

}  // namespace quorvane::vst3_host
