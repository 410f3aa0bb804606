#pragma once
// Readers the note, marker and time-line commands share. Their commands
// tell integers from floats exactly (an id or index given as 3.0 is no id),
// so these look at the JSON type before the value.
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "midi/sequence.h"
#include "model/ids.h"

namespace quorvane::model {
struct Session;
struct Clip;
}  // namespace quorvane::model

namespace quorvane::engine::cmd::notes {

// A JSON integer that is not negative; floats and other types are absent.
std::optional<std::uint64_t> whole(const json::Value& params, std::string_view key);
// A JSON integer of either sign (a huge unsigned one saturates); floats are absent.
std::optional<std::int64_t> integer(const json::Value& params, std::string_view key);
// An integer, or a finite float rounded half away from zero (saturating).
std::optional<std::int64_t> rounded(const json::Value& params, std::string_view key);
// Any JSON number as a double, finite or not.
std::optional<double> real(const json::Value& params, std::string_view key);

// The clip with that id on an active playlist when its content is MIDI.
const model::Clip* midi_clip(const model::Session& session, model::ClipId id);

// {"channel", "length", "pitch", "release_velocity", "start", "velocity"}.
json::Value note_json(const ::quorvane::midi::Note& note);

// The position of the first note equal to `note` in every field; the list
// size when there is none.
std::size_t index_of(const ::quorvane::midi::Sequence& sequence, const ::quorvane::midi::Note& note);

}  // namespace quorvane::engine::cmd::notes
