#pragma once
// The small controls the toolbar, the track headers and the mixer's strips
// share, so a record button, a fader or a meter looks and behaves the same
// everywhere. Immediate mode: nothing is kept between frames, each call draws
// from the values passed in and says what the user did; the caller turns that
// into a command.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "imx/ui.h"

namespace quorvane::gui::widgets {

// ---- layout and text --------------------------------------------------------

// Fixed-size items laid left to right from an area's left edge with a gap
// between them, each centred vertically in the area.
class RowLayout {
public:
    RowLayout(imx::Rect area, float gap) : area_(area), x_(area.min.x), gap_(gap) {}
    imx::Rect next(float width, float height);
    // Leaves `width` points empty (plus the gap).
    void skip(float width) { next(width, 0.0f); }

private:
    imx::Rect area_;
    float x_;
    float gap_;
};

// Draws `text` turned a quarter turn to read upwards: its unturned top-left
// corner is `pivot`, its first letter at the bottom, its line height to the
// right of `pivot.x`, running up from `pivot.y`.
void text_upwards(imx::Context& ctx, imx::Painter& painter, imx::Vec2 pivot, std::string_view text, imx::Color32 c,
                  ImFont* font, float size);

// A popup below `field` that a click on the field opens or closes; any click
// elsewhere closes it (and a click on the field that closed it does not open
// it again), and so does Escape. True while the body is shown.
bool field_popup(imx::Ui& ui, const imx::Response& field, const std::function<void(imx::Ui&)>& body);
// Takes this frame's presses of Escape, whatever modifiers were held and
// repeats included: true when there was one.
bool take_escape(imx::Context& ctx);
// Closes the open popup `popup` (a toolkit popup id) and every popup opened
// from it when Escape was pressed this frame, taking the press. True when it
// closed; false, leaving the press, when the popup is not open.
bool close_popup_on_escape(imx::Context& ctx, unsigned popup);
// While it lives, windows that begin (popups, menus) get the context style's
// margin and item spacing instead of what the area around them pushed.
class ToolkitSpacing {
public:
    explicit ToolkitSpacing(const imx::Context& ctx);
    ~ToolkitSpacing();
    ToolkitSpacing(const ToolkitSpacing&) = delete;
    ToolkitSpacing& operator=(const ToolkitSpacing&) = delete;
};

// A small folder or speaker mark at the left of the last item, 16 points
// wide, vertically centred: the interface fonts have no such symbols.
void entry_mark(bool folder);

// One line of an open menu whose text is drawn as given (never through a
// format string), marked when `selected`; it stands in the accessibility tree
// as a menu item under `id` and takes a click asked of it there. True when
// chosen; the menu closes.
bool menu_line(imx::Ui& ui, std::string_view text, bool selected, imx::Id id);

// ---- buttons ------------------------------------------------------------------

// The buttons take exactly `rect` when it is finite, above zero and at most
// 4096 points each way; otherwise they sense and draw nothing. They sense
// clicks and focus and show `tooltip` when hovered.
imx::Response rec_toggle(imx::Ui& ui, imx::Id id, imx::Rect rect, bool on, std::string_view tooltip);
imx::Response icon_button(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view icon, bool active,
                          std::string_view tooltip);
imx::Response text_toggle(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view label, bool on,
                          imx::Color32 on_color, std::string_view tooltip);
// A closed drop-down box; the caller opens its menu on a click.
imx::Response selector_box_with_tooltip(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view text,
                                        imx::Color32 color, std::string_view tooltip);

// ---- fader and meters -----------------------------------------------------------

// The fader's law: level in dB to travel position (0 bottom, 1 top) and back.
float fader_position(float level_db);
float fader_level(float position);
// A vertical volume fader over `rect`: the new level when the user changed it.
// A fader without travel (14 points tall or less) senses nothing.
std::optional<float> fader(imx::Ui& ui, imx::Rect rect, imx::Id id, float level_db);

// The meter scale: a linear level to a bar position 0..1, none for silence.
std::optional<float> meter_position(float level);
void meter(imx::Ui& ui, imx::Rect rect, bool clip, float level, float peak);
// One meter per level side by side over labels in the bottom 16 points.
void multi_meter(imx::Ui& ui, imx::Rect rect, std::span<const float> levels, std::span<const std::string> labels,
                 bool clip);
// Width of each of `n` bars in a multi meter `width` wide.
float multi_meter_bar_width(float width, std::size_t n);

// ---- panning ---------------------------------------------------------------------

// The knob's pointer angle (screen coordinates, y down) for a pan value.
float pan_angle(float pan);
// A rotary stereo pan control `size` square; changes `pan` in place.
imx::Response pan_knob(imx::Ui& ui, imx::Id id, imx::Vec2 at, float& pan, std::string_view tooltip, float size);

// A speaker of the layout being panned, in the panner's square.
struct Speaker {
    std::string name;
    float x = 0.0f;  // -1 left .. +1 right
    float y = 0.0f;  // -1 back .. +1 front
    bool height = false;
};
// What the strip hands the panner for each speaker: label, (x, y), height flag.
using PannerSpeaker = Speaker;

struct PanPosition {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const PanPosition&, const PanPosition&) = default;
};
struct PanDivergence {
    float value = 0.0f;
    friend bool operator==(const PanDivergence&, const PanDivergence&) = default;
};
struct PanElevation {
    float value = 0.0f;
    friend bool operator==(const PanElevation&, const PanElevation&) = default;
};
using SurroundChange = std::variant<std::monostate, PanPosition, PanDivergence, PanElevation>;

// The square field `size` wide with the speakers, the puck and its divergence
// halo, and below it the "div" row (and the "z" row with `elevation_row`). A
// field 12 points wide or less has no radius and senses nothing.
SurroundChange surround_panner(imx::Ui& ui, imx::Id id, imx::Vec2 at, std::span<const Speaker> speakers,
                               bool elevation_row, float size, float x, float y, float divergence, float elevation);

// The tooltip of the panner's field.
inline constexpr std::string_view kSurroundTip =
    "Surround pan: drag the puck \u00b7 double-click: front centre \u00b7 Alt-drag: divergence";

}  // namespace quorvane::gui::widgets
