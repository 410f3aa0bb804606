// The parameter objects of the operation windows. Every field goes out with
// its own type: floats as JSON numbers (null when not finite, which the engine
// refuses with its own message), counts and offsets as integers.
#include <cmath>

#include <nlohmann/json.hpp>

#include "gui/event_operations/event_operations.h"

namespace quorvane::gui::event_operations {

namespace {

json::Value number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

// A tempo as a divisor: anything not finite or below 1 counts as 1, so a
// factor is always finite and positive.
double divisor(double bpm) { return std::isfinite(bpm) && bpm >= 1.0 ? bpm : 1.0; }

json::Value object() { return json::Value::object(); }

}  // namespace

Command beat_command(const OpsState& s, bool apply) {
    json::Value p = object();
    // The slider's 32-bit value widened as it is, not rounded to a shorter decimal.
    p["sensitivity"] = number(static_cast<double>(s.bd_sensitivity));
    p["separate"] = apply && s.bd_separate;
    p["set_tempo"] = apply && s.bd_set_tempo;
    return {"event.vevu_zudavaroz", std::move(p)};
}

Command identify_beat_command(const OpsState& s) {
    json::Value p = object();
    p["bars"] = static_cast<std::int64_t>(s.bd_bars);
    return {"event.identify_beat", std::move(p)};
}

Command tempo_command(const OpsState& s) {
    const std::string& op = s.tempo_op;
    json::Value p = object();
    if (op == "constant") {
        p["bpm"] = number(s.tempo_start_bpm);
        return {"event.tempo_constant", std::move(p)};
    }
    if (op == "scale") {
        p["factor"] = number(divisor(s.tempo_end_bpm) / divisor(s.tempo_start_bpm));
        return {"event.tempo_scale", std::move(p)};
    }
    if (op == "stretch") {
        p["factor"] = number(divisor(s.tempo_start_bpm) / divisor(s.tempo_end_bpm));
        return {"event.tempo_stretch", std::move(p)};
    }
    p["start_bpm"] = number(s.tempo_start_bpm);
    p["end_bpm"] = number(s.tempo_end_bpm);
    if (op == "parabolic") return {"event.tempo_parabolic", std::move(p)};
    if (op == "s-curve") return {"event.tempo_s_curve", std::move(p)};
    return {"event.tempo_linear", std::move(p)};
}

Command time_command(const OpsState& s, std::int64_t at) {
    const std::string& op = s.time_op;
    json::Value p = object();
    if (op == "insert") {
        p["start"] = at;
        json::Value length = object();
        length["seconds"] = number(s.insert_seconds);
        p["length"] = std::move(length);
        return {"event.insert_time", std::move(p)};
    }
    if (op == "change meter") {
        p["numerator"] = static_cast<std::int64_t>(s.meter_numerator);
        p["denominator"] = static_cast<std::int64_t>(s.meter_denominator);
        p["at"] = at;
        return {"event.meter", std::move(p)};
    }
    // Cut takes the edit selection itself.
    if (op == "cut") return {"event.cut_time", std::move(p)};
    p["to"] = at;
    return {"event.move_song_start", std::move(p)};
}

Command midi_command(const OpsState& s) {
    const std::string& op = s.midi_op;
    json::Value p = object();
    if (op == "quantize") {
        p["grid"] = s.quantize_grid;
        p["strength"] = number(s.quantize_strength);
        p["swing"] = number(s.quantize_swing);
        return {"event.quantize", std::move(p)};
    }
    if (op == "transpose") {
        p["semitones"] = s.transpose_semitones;
        return {"event.transpose", std::move(p)};
    }
    if (op == "change velocity") {
        p["add"] = s.velocity_add;
        return {"event.change_velocity", std::move(p)};
    }
    if (op == "flatten performance") return {"event.flatten_performance", std::move(p)};
    return {"event.restore_performance", std::move(p)};
}

json::Value rtp_params(const OpsState& s) {
    json::Value p = object();
    p["velocity"] = s.rtp_velocity;
    p["transpose"] = s.rtp_transpose;
    p["duration"] = number(s.rtp_duration);
    p["delay"] = s.rtp_delay;
    return p;
}

}  // namespace quorvane::gui::event_operations
