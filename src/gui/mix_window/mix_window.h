#pragma once
// The Mix window's document view: one channel strip per shown track, side by
// side. The strip's spine (sections, controls, name plate) lives in strip
// modules; the sections below are drawn by modules of their own, each given
// the frame's copy of the track and the strip's geometry.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "imx/context.h"
#include "imx/geometry.h"
#include "model/ids.h"

namespace quorvane::model {
struct Track;
struct Route;
struct SendSlot;
struct Session;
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
// The destination list of a send's popup; `target` is the send's route, none
// for an empty slot.
void send_route_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::size_t slot,
                     const std::optional<model::Route>& target);
// The options popup of an assigned send.
void send_options_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::size_t slot,
                       const model::SendSlot& send);
// Where a send level sits on the row's bar and the popup's scale, 0 to 1:
// -24 dB at a quarter, 0 dB at three quarters, +12 dB at the end.
float send_level_position(float db);
// The level a readout drag of `dy` points (down positive) gives, from at
// least -60 dB, kept within -60 to +12 dB.
float send_drag_level(float level, float dy, bool fine);
// The level a step button gives, from at least -60 dB, within -60 to +12 dB.
float send_step_level(float level, float step);

// ---- strip controls (controls.cpp) ----
// The body of the automation mode menu: one entry per mode, the current one
// selected; a click sets the track's mode.
void automation_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track);

// ---- click-to-edit readouts (readout.cpp) ----
// A typed level or pan position, or nothing for a text that does not read.
using ReadoutParser = std::optional<float> (*)(std::string_view text);
struct ReadoutResult {
    // The box's interaction; absent while the text field is shown.
    std::optional<imx::Response> response;
    // Present only in the frame a typed value was committed.
    std::optional<float> value;
};
// A value box that shows `shown` and turns into a text field starting with
// `edit` when clicked; its state lives in the toolkit's memory under `id`.
ReadoutResult editable_readout(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view shown, std::string_view edit,
                               ReadoutParser parser);
// A level in dB, -144 to +12 ("off" and "-inf" are -144).
std::optional<float> parse_db(std::string_view text);
// A pan position, -1 (left) to +1 (right): "L30", "30>", "-0.5"...
std::optional<float> parse_pan(std::string_view text);

// ---- painting (paint.cpp) ----
// Most strips of a large mix lie outside the scrolled view, and every shape of
// theirs is clipped away whole by the window's clip rectangle; filling their
// rounded boxes, borders and texts into the draw list was most of a frame's
// cost. A part that cannot reach a visible pixel gets a painter without a
// draw list: it still records its shapes when the context records.
// Room around a part for anti-aliased edges, stroke widths and glyphs that
// overhang their measured box.
inline constexpr float kPaintMargin = 16.0f;
// Whether anything painted within `margin` of `part` can show through `clip`.
// A rectangle that is not finite counts as showing: the painter decides.
bool may_show(imx::Rect part, imx::Rect clip, float margin = kPaintMargin);
// `ui`'s painter when `part` may show, else one that only records.
imx::Painter part_painter(imx::Ui& ui, imx::Rect part);

// ---- routing (route.cpp) ----
// The display text of an input, output or send route.
std::string route_name(const QuorvaneApp& app, const model::Route& route);
// The body of the input (`input` true) or output selector's popup menu.
void route_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, bool input);
// The name "new bus..." gives: the first "Bus N" from N = bus count + 1 that
// names no bus (ASCII case ignored) and no track.
std::string new_bus_name(const model::Session& session);

}  // namespace quorvane::gui::mix_window
