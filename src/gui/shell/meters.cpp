/*
 * Advances a meter by one frame: rises show at once, falls are scaled by w, and peaks stay until
 * the hold time both channels share runs out.
 */
#include "gui/shell/meters.h"

#include <algorithm>

namespace quorvane::gui {

namespace {

constexpr float kLevelFloor = 1e-5f;
constexpr float kPeakHold = 2.0f;

void release_peaks(MeterDisplay& m, float dt) {
    m.hold += dt;
    // The hold is not reset here, so peaks follow the falling level until a new peak restarts it.
    if (m.hold > kPeakHold) m.peak = m.level;
}

}  // namespace

void meter_live(MeterDisplay& m, float x0, float x1, float g, float w, float dt) {
    const float x[2] = {x0, x1};
    for (int c = 0; c < 2; ++c) {
        // With w 0.9, level 0.8 falls to 0.72 for input 0.5, but only to 0.75 for input 0.75.
        float level = m.level[c] <= x[c] ? x[c] : std::max(w * m.level[c], x[c]);
        if (level < kLevelFloor) level = 0.0f;
        m.level[c] = level;
        if (m.peak[c] <= x[c]) {
            m.peak[c] = x[c];
            m.hold = 0.0f;
        }
        // Latched: no later frame clears it here.
        if (x[c] >= 1.0f) m.clip = true;
    }
    release_peaks(m, dt);
    m.reduction = g <= m.reduction ? w * m.reduction : g;
}

void meter_live_master(MeterDisplay& m, float x0, float x1, float w, float dt) {
    const float reduction = m.reduction;
    meter_live(m, x0, x1, 0.0f, w, dt);
    m.reduction = reduction >= 0.0f ? w * reduction : 0.0f;
}

void meter_decay(MeterDisplay& m, float w, float dt) {
    for (int c = 0; c < 2; ++c) {
        float level = m.level[c] > 0.0f ? w * m.level[c] : 0.0f;
        if (level < kLevelFloor) level = 0.0f;
        m.level[c] = level;
        if (m.peak[c] <= 0.0f) {
            m.peak[c] = 0.0f;
            m.hold = 0.0f;
        }
    }
    // Runs after the levels fall, so a released peak takes this frame's level.
    release_peaks(m, dt);
    m.reduction = m.reduction >= 0.0f ? w * m.reduction : 0.0f;
}

}  // namespace quorvane::gui
