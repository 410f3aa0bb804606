#pragma once
// The persisted settings of one track's channel strip.
#include <cstddef>
#include <optional>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "model/automation.h"
#include "model/bus.h"
#include "model/channel_format.h"
#include "model/ids.h"
#include "model/insert.h"
#include "model/route.h"
#include "model/send.h"

namespace quorvane::model {

// Insert and send slots A to J.
inline constexpr std::size_t kStripSlots = 10;

struct Mixer {
    float volume_db = 0.0f;  // -144 .. 12
    // One pan value per channel for mono and stereo strips, -1 .. 1; its length
    // follows the format Mixer::make was given, not the track's current one.
    std::vector<float> pan;
    bool mute = false;
    bool solo = false;
    bool solo_safe = false;
    bool record_arm = false;
    bool input_monitor = false;
    bool phase_invert = false;
    Route input;
    Route output = Route::Main{};
    std::vector<std::optional<Insert>> inserts = std::vector<std::optional<Insert>>(kStripSlots);
    std::vector<std::optional<SendSlot>> sends = std::vector<std::optional<SendSlot>>(kStripSlots);
    AutomationMode automation_mode = AutomationMode::Read;
    float trim_db = 0.0f;  // -144 .. 24
    // The VCA master track controlling this strip.
    std::optional<TrackId> vca;
    std::optional<SurroundPan> surround;

    // The strip of a new track of this format: pan [0] for mono, [-1, 1] for
    // stereo, none otherwise; ten empty slots each; input none, output main.
    static Mixer make(ChannelFormat format);

    // Repairs a strip read from a file: exactly ten slots each, non-finite
    // numbers replaced and every number clamped into its range. Idempotent.
    void sanitize();

    friend bool operator==(const Mixer&, const Mixer&) = default;
};

// All sixteen keys; non-finite numbers are written as the repair would set them,
// each with a warning.
void write_json(json::Writer& w, const Mixer& v);
json::Result<void> read_json(const json::Value& v, Mixer& out);

}  // namespace quorvane::model
