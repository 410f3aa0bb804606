#pragma once
// The values the five event-operation windows edit. Held by the application
// object for the whole run and never saved: a window closed and opened again
// shows what the user left in it, a restart starts from these defaults.
#include <cstdint>
#include <string>

namespace quorvane::gui::event_operations {

struct OpsState {
    // Vevu Zudavaroz
    std::string bd_message;
    float bd_sensitivity = 0.5f;
    bool bd_separate = true;
    bool bd_set_tempo = false;
    std::uint32_t bd_bars = 1;
    // Tempo Operations
    std::string tempo_op = "linear";
    double tempo_start_bpm = 100.0;
    double tempo_end_bpm = 120.0;
    // Time Operations
    std::string time_op = "insert";
    double insert_seconds = 4.0;
    std::uint32_t meter_numerator = 4;
    std::uint32_t meter_denominator = 4;
    // MIDI Operations
    std::string midi_op = "quantize";
    std::string quantize_grid = "1/16";
    double quantize_strength = 100.0;
    double quantize_swing = 0.0;
    std::int64_t transpose_semitones = 12;
    std::int64_t velocity_add = 10;
    // MIDI Real-Time Properties
    std::int64_t rtp_velocity = 0;
    std::int64_t rtp_transpose = 0;
    double rtp_duration = 100.0;
    std::int64_t rtp_delay = 0;

    friend bool operator==(const OpsState&, const OpsState&) = default;
};

}  // namespace quorvane::gui::event_operations
