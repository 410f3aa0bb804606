#pragma once
// The meters the windows show: each track's and the main output's display
// state, the ballistics that move it once per frame, and the player's
// readings it follows. Held by the application object, advanced by the frame
// logic, read by the Edit window's headers and toolbar, the Mix window and
// the Transport window.
#include <array>
#include <limits>
#include <map>

#include "gui/shell/playback_port.h"
#include "model/ids.h"

namespace quorvane::gui {

// The meter display state of one strip or of the main output.
struct MeterDisplay {
    std::array<float, 2> level{0.0f, 0.0f};
    std::array<float, 2> peak{0.0f, 0.0f};
    float hold = 0.0f;  // seconds since a peak was last raised
    float reduction = 0.0f;
    bool clip = false;
    friend bool operator==(const MeterDisplay&, const MeterDisplay&) = default;
};

struct MeterState {
    std::map<model::TrackId, MeterDisplay> tracks;
    MeterDisplay master;
    // The player's readings the ballistics follow, copied at most every
    // meter interval.
    MeterSnapshot snapshot;
    // The Mix window's own copy of the player's meters, taken once per frame
    // while something can produce levels.
    MeterSnapshot mix;
    double last_copy = -std::numeric_limits<double>::infinity();
};

// The meter ballistics of one frame; `w` is the fall factor 10^(-26 dt / 20).
void meter_live(MeterDisplay& meter, float x0, float x1, float g, float w, float dt);
// The main output, which reports no gain reduction.
void meter_live_master(MeterDisplay& meter, float x0, float x1, float w, float dt);
void meter_decay(MeterDisplay& meter, float w, float dt);

}  // namespace quorvane::gui
