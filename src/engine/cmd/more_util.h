#pragma once
// The session settings store helpers that the view, options and setup
// handlers share: switches, text settings and numbers kept in the edit state,
// saved with the session and undone with it; a track's target playlist; and
// the clip helpers several editing modules share (replacing a clip, its gain
// envelope, its gain at an offset, a time-stretched render of it).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"
#include "json/value.h"
#include "model/session.h"

namespace quorvane::engine::cmd::more_util {

// Marks the session changed, then sets the flag to the JSON boolean under
// "value" or toggles it. Answers {"flag", "value"}.
CommandResult toggle_flag(Engine& engine, const json::Value& params, std::string_view name);
// Marks the session changed, clears the group's other flags and sets this one.
// Answers {"flag", "value": true}.
CommandResult exclusive_flag(Engine& engine, std::string_view name, std::span<const std::string_view> others);
// Marks the session changed and sets or clears every flag. Answers {"flags", "value"}.
CommandResult set_flags(Engine& engine, std::span<const std::string_view> names, bool on);
// Stores the finite JSON number under `key` of params, clamped to low..high,
// as the setting `name`. False (nothing stored) without such a number.
bool store_value(model::EditState& edit, const json::Value& params, std::string_view key, std::string_view name,
                 double low, double high);
// Stores any number as the setting `name`, unclamped.
void set_number(model::EditState& edit, std::string_view name, double value);
// The setting `name` when it is a finite number, or none.
std::optional<double> finite_number(const model::EditState& edit, std::string_view name);
// The numbers whose names begin with `prefix`, keyed by the rest of the name.
json::Value values_with_prefix(const model::EditState& edit, std::string_view prefix);
// The text setting `key`, or none.
std::optional<std::string> text(const model::EditState& edit, std::string_view key);
// Replaces the text setting: trimmed, at most 200 characters; none or a blank
// text removes it.
void set_text(model::EditState& edit, std::string_view key, std::optional<std::string_view> value);

// The track's stored target playlist index, when it names one of its playlists.
std::optional<std::size_t> target_playlist(const model::Session& session, model::TrackId track);

// Removes the clip with that id from the track's active playlist and places
// the new clip (which may keep the id) over whatever lies under it; refused,
// changing nothing, when that would cut or remove a locked clip
// (edit::replace_clip).
[[nodiscard]] std::expected<void, EngineError> replace_clip(model::Session& session, model::TrackId track,
                                                            model::ClipId old_id, model::Clip clip);
// Sets the clip-gain envelope: points outside the clip or not finite dropped,
// sorted, one per position, gains clamped to -144..36 dB; a flat envelope is
// folded into the clip gain.
void set_clip_env(model::Clip& clip, std::vector<model::GainPoint> points);
// The clip gain in dB at an offset from the clip's start.
float clip_db(const model::Clip& clip, std::int64_t offset);
// Renders the audio clip's material (its length / stretch samples from its
// offset) time-stretched to exactly `target_length` samples and adds it as
// the new source "<clip name>-TCE". None, and nothing changed, for a clip that
// is not audio or whose source has no audio loaded. Fails as bad parameters of
// `command` when the target is not 1 sample..one hour or the ratio is outside
// 0.1..10. Changes no clip and no playlist.
std::expected<std::optional<model::SourceId>, EngineError> render_stretched(model::Session& session,
                                                                            std::string_view command,
                                                                            const model::Clip& clip,
                                                                            std::int64_t target_length);

}  // namespace quorvane::engine::cmd::more_util
