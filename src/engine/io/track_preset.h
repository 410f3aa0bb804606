#pragma once
// Track preset files: one track's channel strip and instrument carried between
// sessions as a small JSON document. The document is built as a JSON value, so
// the keys of every object, nested ones included, come out in byte order; it
// is written with two-space indentation and no final line break.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "model/insert.h"
#include "model/mixer.h"

namespace quorvane::model {
struct Track;
}

namespace quorvane::engine::io::track_preset {

inline constexpr std::string_view kFormat = "quorvane-track-preset";
inline constexpr std::uint32_t kVersion = 1;

// What loading takes from a preset: the strip, brought into range, and the
// instrument when the file holds one that reads as an insert.
struct Preset {
    model::Mixer mixer;
    std::optional<model::Insert> instrument;

    friend bool operator==(const Preset&, const Preset&) = default;
};

// The document of the track: "color", "comments", "elastic", "format",
// "instrument", "kind", "mixer", "name", "version", "width".
json::Value to_value(const model::Track& track);
// to_value as the file holds it.
std::string to_text(const model::Track& track);

struct ReadError {
    enum class Kind : std::uint8_t {
        Syntax,     // not JSON: the reader's message with line and column
        NotPreset,  // not an object, or "format" is not exactly kFormat
        Mixer,      // "mixer" missing or not a strip: the reader's message
    };
    Kind kind;
    std::string message;
};

// Reads a preset's text. "version" and the identity keys are not read; the
// strip is repaired with Mixer::sanitize.
std::expected<Preset, ReadError> from_text(std::string_view text);

}  // namespace quorvane::engine::io::track_preset
