#pragma once
// The widget behind every divider of the docking surface. It moves nothing
// itself: each frame it reports how far the user asked to move it along its
// axis (pointer drag, arrow keys while focused, accessibility increment,
// decrement and set-value), paints its highlight, sets the resize cursor and
// describes itself as a splitter.
#include <optional>
#include <string>
#include <utility>

#include "docking/geometry.h"
#include "imx/ui.h"

namespace wexel_ui {

namespace imx = quorvane::imx;

struct HandleValue {
    float current = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
};

struct ResizeHandle {
    std::optional<HandleValue> value;  // absent: no numeric position
    imx::Id id;
    std::string label;  // accessible name
    imx::Rect rect;     // visible area of the divider
    imx::Color32 hover_color;
    imx::Color32 drag_color;
    imx::Color32 focus_color;
    float grab_margin = 3.0f;  // grab area beyond `rect` on both ends across the axis
    float step = 8.0f;         // per arrow press and per accessibility step
    SplitAxis axis = SplitAxis::Horizontal;

    // Valid geometry, margin, step and value; otherwise the handle is inert.
    bool valid() const;
    // `rect` grown by the grab margin along the axis.
    imx::Rect grab_rect() const;

    struct Shown {
        imx::Response response;
        float movement = 0.0f;  // points along the axis, positive towards larger x or y
        bool enabled = false;
    };

    // Interaction and accessibility only. Our toolkit gives the pointer to the
    // widget that senses it first, so a caller that wants the handle on top of
    // the content it lies on calls this before drawing that content and
    // `paint` after it.
    Shown sense(imx::Ui& ui) const;
    // Highlight and cursor of an enabled handle.
    void paint(imx::Ui& ui, const Shown& shown) const;
    // Both at once.
    std::pair<imx::Response, float> show(imx::Ui& ui) const {
        Shown s = sense(ui);
        paint(ui, s);
        return {s.response, s.movement};
    }
};

}  // namespace wexel_ui
