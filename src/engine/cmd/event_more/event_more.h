#pragma once
// The event operations behind the Time, Tempo and MIDI operation windows:
// window state, input quantize, song start and tempo shapes, beat detection,
// note selection and splitting, chord names, step input, retrospective
// record, per-track MIDI offsets and real-time properties, and stored
// performances. The readers below are shared by all of them.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "event.time_ops_window" "event.tempo_ops_window" "event.midi_ops_window" "event.move_song_start"
//   "event.tempo_linear" "event.tempo_parabolic" "event.tempo_s_curve" "event.tempo_stretch"
//   "event.select_split_notes" "event.input_quantize" "event.step_input" "event.restore_performance"
//   "event.flatten_performance" "event.midi_track_offsets" "event.midi_rtp" "event.extract_chords"
//   "event.vevu_zudavaroz" "event.identify_beat" "event.retrospective_record"
// (end of rows)
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"
#include "json/value.h"
#include "model/ids.h"
#include "time/time.h"

namespace quorvane::time {
struct TempoMap;
}

namespace quorvane::engine::cmd::event_more {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

// A note value ("1/8", "1/4t", "bar"...) or a tick count as a length in
// ticks. Unknown texts, null, absence and other types give `fallback` as it
// is; a float or an integer beyond the signed range gives `fallback`, and
// every number (that fallback included) is held to 1..61440.
std::int64_t note_ticks(const json::Value* value, std::int64_t fallback);
// note_ticks of params[key], absent when params is no object.
std::int64_t note_ticks(const json::Value& params, std::string_view key, std::int64_t fallback);

struct SelectionTicks {
    std::int64_t start = 0;
    std::int64_t end = 0;
    time::Tick start_tick = 0;
    time::Tick end_tick = 0;
};
// "start"/"end" or the edit selection, in samples and in ticks; refuses an
// empty range and one that rounds to no whole tick.
Read<SelectionTicks> selection_ticks(const Engine& engine, const json::Value& params, std::string_view id);

// "track" when it is a MIDI or instrument track, else the first such track of
// the selection in selection order.
Read<model::TrackId> midi_target(const Engine& engine, const json::Value& params, std::string_view id);

// The listed (or selected) clips that are MIDI clips on an active playlist,
// with their tracks, in list order; other ids are dropped.
std::vector<std::pair<model::TrackId, model::ClipId>> midi_clip_ids(const Engine& engine, const json::Value& params);

// The tempo in force at a tick: the last change at or before it, the first
// change before the first one, 120 without any.
double tempo_at(const time::TempoMap& map, time::Tick tick);

// {"meter", "sample_rate", "selection", "song_start", "tempo"} of the session.
json::Value time_state(const Engine& engine);
// {"enabled", "grid_ticks", "strength", "swing"} with their defaults.
json::Value input_quantize_state(const Engine& engine);

// Handlers living in the module's other files.
CommandResult move_song_start(Engine& engine, std::string_view id, const json::Value& params);
CommandResult tempo_linear(Engine& engine, std::string_view id, const json::Value& params);
CommandResult tempo_parabolic(Engine& engine, std::string_view id, const json::Value& params);
CommandResult tempo_s_curve(Engine& engine, std::string_view id, const json::Value& params);
CommandResult tempo_stretch(Engine& engine, std::string_view id, const json::Value& params);
CommandResult identify_beat(Engine& engine, std::string_view id, const json::Value& params);
CommandResult vevu_zudavaroz(Engine& engine, std::string_view id, const json::Value& params);
CommandResult select_split(Engine& engine, std::string_view id, const json::Value& params);
CommandResult extract_chords(Engine& engine, std::string_view id, const json::Value& params);
CommandResult step_input(Engine& engine, std::string_view id, const json::Value& params);
CommandResult retro_record(Engine& engine, std::string_view id, const json::Value& params);

}  // namespace quorvane::engine::cmd::event_more
