#pragma once
// The Edit window's toolbar: one row of fixed-size boxes with the edit modes,
// zoom, tools and options, counters, grid and nudge, transport, the MIDI
// readouts and the main output meters. It keeps no state: every frame it
// reads the session and the application object, and every change it makes is
// a command run through QuorvaneApp::run.
#include <cstdint>
#include <string>
#include <string_view>

#include "imx/geometry.h"
#include "imx/ui.h"
#include "model/session.h"
#include "time/format.h"

namespace quorvane::gui {
class QuorvaneApp;
class Player;
}  // namespace quorvane::gui

namespace quorvane::gui::toolbar {

inline constexpr float kRowTop = 4.0f;
inline constexpr float kRowLeft = 8.0f;
inline constexpr float kGap = 8.0f;
inline constexpr float kRowHeight = 64.0f;

// Box sizes, left to right.
struct BoxSize {
    float w;
    float h;
};
inline constexpr BoxSize kBoxes[8] = {{112, 52}, {128, 52}, {306, 52}, {318, 64},
                                      {170, 64}, {176, 64}, {150, 64}, {26, 64}};
// Box `i` (0-based) of a toolbar drawn in `area`.
imx::Rect box_rect(imx::Rect area, int i);

// Draws the toolbar into `area` (or the placement's free space).
void show(QuorvaneApp& app, imx::Ui& ui);
void show(QuorvaneApp& app, imx::Ui& ui, imx::Rect area);

// The mode the GRID button sends from `current`.
std::string_view grid_button_mode(model::EditMode current);

// The meter and tempo the MIDI box shows at a position: 4/4 and 120 before
// the first event of each kind.
struct MidiReadout {
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    double bpm = 120.0;
    friend bool operator==(const MidiReadout&, const MidiReadout&) = default;
};
MidiReadout midi_readout(const model::Session& session, std::int64_t position);

// The counters' position: the transport's while playing, else the selection start.
std::int64_t shown_position(const QuorvaneApp& app, const model::Session& session);
// "saved · audio on", "modified · no audio engine", ...
std::string status_text(bool dirty, const Player* player);

// The drop-down menus of the counter and grid and nudge boxes.
void counters(QuorvaneApp& app, imx::Ui& ui, time::TimeFormat current);
// `command` is "view.grid" or "view.nudge".
void value_menu(QuorvaneApp& app, imx::Ui& ui, std::string_view command);

}  // namespace quorvane::gui::toolbar
