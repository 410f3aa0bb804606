#pragma once
// What the frame logic reads from and asks of the GUI toolkit, as one abstract
// class: the window shell implements it over the real toolkit context, tests
// fake it.
#include <cstdint>
#include <optional>
#include <vector>

#include "imx/fonts.h"
#include "imx/geometry.h"
#include "imx/input.h"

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

    // Screenshots the toolkit delivered in this frame's input.
    virtual std::vector<imx::event::Screenshot> screenshots() const { return {}; }
    // Asks the toolkit to capture the presented frame; the picture arrives
    // tagged with `id` in a later frame's input.
    virtual void request_screenshot(std::uint64_t id) { (void)id; }

    // The toolkit's cumulative pass number: 0 only on the very first pass.
    virtual std::uint64_t cumulative_pass() const { return 0; }
    // The window's outer size and its monitor's size; nothing when unknown.
    virtual std::optional<imx::Vec2> outer_size() const { return std::nullopt; }
    virtual std::optional<imx::Vec2> monitor_size() const { return std::nullopt; }
    // Makes the window fill its monitor's work area.
    virtual void fill_monitor() {}
};

}  // namespace quorvane::gui
