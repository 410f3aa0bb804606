#pragma once
// A send of a channel strip and the surround panner position that strips and
// sends hold.
#include <optional>

#include "json/error.h"
#include "json/value.h"
#include "model/route.h"

namespace quorvane::model {

// The defaults put the source at the front centre at ear level, no divergence,
// the full centre share and no LFE feed. The record holds any float; the strip
// repair and the surround commands keep the ranges noted.
struct SurroundPan {
    float x = 0.0f;             // left -1 .. right 1
    float y = 1.0f;             // back -1 .. front 1
    float z = 0.0f;             // ear level 0 .. top 1
    float divergence = 0.0f;    // 0 .. 1 (widest)
    float center = 100.0f;      // share of the centre speaker, 0 .. 100 percent
    float lfe_db = -144.0f;     // -144 (nothing) .. 12

    friend bool operator==(const SurroundPan&, const SurroundPan&) = default;
};

struct SendSlot {
    Route target;
    float level_db = 0.0f;  // -144 .. 12
    float pan = 0.0f;       // -1 .. 1
    bool mute = false;
    bool pre_fader = false;
    // Without a surround position of its own, the send follows the strip's.
    bool follow_main_pan = true;
    // The send's own position; takes precedence over the strip's.
    std::optional<SurroundPan> surround;

    friend bool operator==(const SendSlot&, const SendSlot&) = default;
};

// Writers never put out a non-finite number (it would be written as null and
// make the document unreadable): such a field is written as the value the strip
// repair would give it, with a warning.
void write_json(json::Writer& w, const SurroundPan& v);
json::Result<void> read_json(const json::Value& v, SurroundPan& out);
void write_json(json::Writer& w, const SendSlot& v);
json::Result<void> read_json(const json::Value& v, SendSlot& out);

}  // namespace quorvane::model
