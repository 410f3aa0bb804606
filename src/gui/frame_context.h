#pragma once
// What the frame logic reads from and asks of the GUI toolkit, as one abstract
// class: the window shell implements it over the real toolkit context, tests
// fake it.
#include <optional>

#include "imx/fonts.h"
#include "imx/geometry.h"

namespace quorvane::gui {

class FrameContext {
public:
    virtual ~FrameContext() = default;

    // The toolkit's input time in seconds; none when it reports none.
    virtual std::optional<double> input_time() const = 0;
    // 0 for the first pass of a frame; the toolkit may run a frame again.
    virtual int pass_index() const = 0;
    // Whether any pointer button is held.
    virtual bool pointer_held() const = 0;
    // Whether a text field has keyboard focus.
    virtual bool wants_keyboard() const = 0;
    // The system's appearance: true light, false dark, none unknown.
    virtual std::optional<bool> system_light() const = 0;
    // Seconds the toolkit expects the next frame to take.
    virtual double predicted_frame_time() const = 0;
    virtual imx::Rect content_rect() const = 0;

    virtual void request_repaint() = 0;
    virtual void request_repaint_after(double seconds) = 0;
    // Hands the font set to the toolkit; it takes effect with the next frame.
    virtual void set_fonts(imx::FontDefinitions fonts) = 0;
    // theme::apply on the toolkit context.
    virtual void apply_theme(bool light) = 0;
};

}  // namespace quorvane::gui
