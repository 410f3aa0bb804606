#pragma once
// Memory locations (numbered markers and stored selections) and groups of
// tracks that edit and/or mix together.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "model/color.h"
#include "model/ids.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

enum class MarkerKind : std::uint8_t { Marker, Selection, None };

// The JSON name ("Selection").
std::string_view name(MarkerKind kind);

struct MemoryLocation {
    MarkerId id;
    // Recalls the location.
    std::uint32_t number = 0;
    std::string name;
    MarkerKind kind = MarkerKind::Marker;
    // The marked position, or the start of the stored selection.
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string comments;
    std::optional<Rgb> color;
    // Which of the five marker rulers shows it, 1 to 5; kept as stored.
    std::uint8_t ruler = 1;
    std::optional<TrackId> track;

    friend bool operator==(const MemoryLocation&, const MemoryLocation&) = default;
};

struct Group {
    GroupId id;
    std::string name;
    // One Unicode scalar value.
    char32_t letter = U'a';
    std::vector<TrackId> members;
    bool edit = true;
    bool mix = true;
    bool active = true;
    Rgb color;
    // Track attributes the members share ("volume", "mute", "solo", "record").
    std::vector<std::string> attributes;

    // The letter as UTF-8 text (U+FFFD for a value that is no scalar value).
    std::string letter_text() const;

    friend bool operator==(const Group&, const Group&) = default;
};

void write_json(json::Writer& w, MarkerKind v);
json::Result<void> read_json(const json::Value& v, MarkerKind& out);
// Ten keys; the last four may be missing on reading.
void write_json(json::Writer& w, const MemoryLocation& v);
json::Result<void> read_json(const json::Value& v, MemoryLocation& out);
// Nine keys; only "attributes" may be missing on reading. The letter must be a
// string of exactly one character.
void write_json(json::Writer& w, const Group& v);
json::Result<void> read_json(const json::Value& v, Group& out);

}  // namespace quorvane::model
