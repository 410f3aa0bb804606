/*
 * Turns a track into a preset document and reads one back as a strip and an optional instrument.
 * Writing builds a JSON value first and then prints it. Reading goes through stages, syntax, then
 * format mark, then mixer, and the first that fails decides the error kind. The two are not
 * symmetric: name, color, comments and the like are written, but reading passes over them.
 */
#include "engine/io/track_preset.h"

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "json/writer.h"
#include "model/track.h"

namespace quorvane::engine::io::track_preset {

json::Value to_value(const model::Track& track) {
    json::Value out = json::Value::object();
    out["format"] = std::string(kFormat);
    out["version"] = kVersion;
    out["name"] = track.name;
    out["kind"] = std::string(model::id(track.kind));
    out["width"] = std::string(track.format.label());
    out["color"] = json::Value::array({track.color.r, track.color.g, track.color.b});
    json::Value mixer;
    json::to_value_of(track.mixer, mixer);
    out["mixer"] = std::move(mixer);
    // Starts as null, so a track without an instrument still gets the key; from_text takes that
    // null as no instrument.
    json::Value instrument(nullptr);
    if (track.instrument) json::to_value_of(*track.instrument, instrument);
    out["instrument"] = std::move(instrument);
    out["elastic"] = track.elastic ? json::Value(*track.elastic) : json::Value(nullptr);
    out["comments"] = track.comments;
    return out;
}

std::string to_text(const model::Track& track) { return json::to_text(to_value(track), json::Style::Pretty); }

std::expected<Preset, ReadError> from_text(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(ReadError{ReadError::Kind::Syntax, json::describe_with_position(doc.error())});
    const auto not_preset = [] { return std::unexpected(ReadError{ReadError::Kind::NotPreset, "not a Quorvane track preset"}); };
    if (!doc->is_object()) return not_preset();
    // The tests run left to right: get_ref is reached only once the value is known to be a string.
    auto format = doc->find("format");
    if (format == doc->end() || !format->is_string() || format->get_ref<const std::string&>() != kFormat)
        return not_preset();

    Preset preset;
    auto mixer = doc->find("mixer");
    // A missing mixer is read as null, so it fails through the same path as a malformed one.
    const json::Value none(nullptr);
    if (auto r = model::read_json(mixer == doc->end() ? none : *mixer, preset.mixer); !r)
        return std::unexpected(ReadError{ReadError::Kind::Mixer, r.error().message});
    preset.mixer.sanitize();

    // An instrument that does not read is as good as none: the strip still applies.
    if (auto it = doc->find("instrument"); it != doc->end() && !it->is_null()) {
        // Read into a local, so a failed read leaves the preset's instrument empty, not half
        // filled.
        model::Insert insert;
        if (model::read_json(*it, insert)) preset.instrument = std::move(insert);
    }
    return preset;
}

}  // namespace quorvane::engine::io::track_preset
