#pragma once
// The Mix window's document view: one channel strip per shown track, side by
// side. The strip's spine (sections, controls, name plate) lives in strip
// modules; the sections below are drawn by modules of their own, each given
// the frame's copy of the track and the strip's geometry.
#include <cstddef>
#include <optional>
#include <string_view>

#include "imx/geometry.h"
#include "model/ids.h"

namespace quorvane::model {
struct Track;
}

namespace quorvane::imx {
class Ui;
}

namespace quorvane::gui {
class QuorvaneApp;
struct MeterSnapshot;
}  // namespace quorvane::gui

namespace quorvane::gui::mix_window {

// Draws the document view into the given area.
void content(QuorvaneApp& app, imx::Ui& ui);
// Draws one strip at the layout's current position and advances it; a track
// no longer in the session takes no space.
void strip(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, const MeterSnapshot* meters);

// What a strip hands its sections: the frame's copy of the track, the strip's
// rectangle S and its content's left edge L and width W.
struct StripFrame {
    const model::Track& track;
    imx::Rect strip;
    float left = 0.0f;
    float width = 0.0f;
};

// ---- meters (meters.cpp) ----
// The meter snapshot for this frame, asked of the player at most once; null
// when there is none.
const MeterSnapshot* frame_meters(QuorvaneApp& app);
// The level meter and the gain-reduction label above it; `rect` is the meter
// rectangle, (fader right + 4, fader top + 6) to (R - 2, fader bottom - 6).
void strip_meter(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, const MeterSnapshot* meters,
                 imx::Rect rect);

// ---- surround panner (panner.cpp) ----
// Draws the surround panner at `top` when it replaces the pan knobs and
// answers the y below it; nothing when the knobs are drawn instead.
std::optional<float> surround_pan_area(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, float top);

// ---- inserts and instrument (inserts.cpp, instrument.cpp) ----
// Whether the processor `plugin` is an instrument, by its description.
bool is_instrument(const QuorvaneApp& app, std::string_view plugin);
void insert_slot(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, std::size_t slot, imx::Rect rect);
// The insert menu's body for one slot; issues its commands itself.
void plugin_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::size_t slot, bool has_insert);
// The instrument slot of an instrument track, in the INSTRUMENT box.
void instrument_slot(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect rect);
// The whole INSTRUMENT box content in its slot rectangle: the instrument slot
// of an instrument track, another track's first instrument insert, or "MIDI
// in: all" on a MIDI track.
void instrument_section(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect rect);
// The instrument menu's body (also opened by the edit window's track header).
void instrument_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track);

// ---- sends (sends.cpp) ----
void send_slot(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, std::size_t slot, imx::Rect rect);

}  // namespace quorvane::gui::mix_window
