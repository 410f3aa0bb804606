#pragma once
// The front of the Audio Unit host: four-character codes and the id text
// "au:type:subtype:manufacturer", names and categories of components, the
// host's error type and the record describing one listed component.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "dsp/plugin.h"
#include "json/value.h"

namespace quorvane::au_host {

// A code's four characters, first character in the most significant byte.
constexpr std::uint32_t fourcc(const char (&s)[5]) noexcept {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

inline constexpr std::uint32_t kTypeEffect = fourcc("aufx");
inline constexpr std::uint32_t kTypeMusicEffect = fourcc("aumf");
inline constexpr std::uint32_t kTypeInstrument = fourcc("aumu");

constexpr bool takes_audio(std::uint32_t type) noexcept { return type == kTypeEffect || type == kTypeMusicEffect; }
constexpr bool takes_midi(std::uint32_t type) noexcept { return type == kTypeMusicEffect || type == kTypeInstrument; }

// The four characters when all are printable ASCII, else "#" and eight
// upper-case hexadecimal digits.
std::string fourcc_string(std::uint32_t code);
// One code from the front of a text, and the rest after it.
std::optional<std::pair<std::uint32_t, std::string_view>> parse_field(std::string_view text) noexcept;

struct ComponentId {
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
    std::uint32_t manufacturer = 0;
    bool operator==(const ComponentId&) const = default;
};

// The three codes of an "au:" id of an accepted component type.
std::optional<ComponentId> parse_id(std::string_view id) noexcept;
std::string format_id(std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer);

// "Maker: Name" gives ("Maker", "Name"); otherwise ("", the trimmed name).
std::pair<std::string, std::string> split_component_name(std::string_view name);

dsp::Category category_for(std::uint32_t type, std::uint32_t subtype, std::string_view name);

struct AuError {
    struct NotFound {
        std::string id;
    };
    struct Create {
        std::string id;
        std::string reason;
    };
    struct Process {
        std::string reason;
    };
    struct Unsupported {};
    std::variant<NotFound, Create, Process, Unsupported> kind;

    static AuError not_found(std::string id) { return {NotFound{std::move(id)}}; }
    static AuError create(std::string id, std::string reason) { return {Create{std::move(id), std::move(reason)}}; }

    std::string message() const;
};

struct AuDescriptor {
    std::string id;
    std::string name;
    std::string manufacturer;
    std::string version;
    std::string type_code;
    std::string subtype_code;
    std::string manufacturer_code;
    bool is_instrument = false;
    dsp::Category category = dsp::Category::Other;

    bool operator==(const AuDescriptor&) const = default;
};

// The listing's object for one descriptor.
json::Value to_json(const AuDescriptor& d);

// A prepared processor for an "au:" id; nothing (silently) for an id this
// host does not read, nothing plus a warning when it cannot be made.
std::unique_ptr<dsp::Plugin> create(std::string_view id);

}  // namespace quorvane::au_host
