#pragma once
// The window shell: one GLFW 3.3 window with an OpenGL 3.3 core context,
// rendered by ImGui's OpenGL 3 backend. Input comes from our own GLFW
// callbacks (not ImGui's GLFW backend, which polls the mouse and would
// override synthetic input) as events in arrival order.
//
// Frames are drawn on demand: `run_frame` waits for input, a wake-up from
// another thread (`wake`) or the repaint deadline the last frame asked for.
// Screenshots are read back from the presented frame (rows flipped to top
// first) and delivered as events in the next frame.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::imx {

struct WindowOptions {
    std::string title = "Quorvane";
    int width = 1280;   // screen coordinates
    int height = 800;
    bool visible = true;
};

class Window {
public:
    static std::expected<std::unique_ptr<Window>, std::string> open(const WindowOptions& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Context& ctx() { return ctx_; }
    // Edits each frame's raw input before the context sees it.
    void set_raw_input_hook(std::function<void(RawInput&)> hook) { hook_ = std::move(hook); }
    // Waits as described above, then draws one frame. False once the window
    // should close.
    bool run_frame(const std::function<void(Ui&)>& draw);
    bool should_close() const;
    // The window's size with its frame and the work area of its monitor, in
    // screen coordinates; nothing when the window system does not say.
    std::optional<Vec2> outer_size() const;
    std::optional<Rect> monitor_work_area() const;
    // Fills the monitor's work area (the window system's maximised state).
    void maximize();
    void request_close();
    // Wakes a waiting `run_frame`; safe from any thread.
    static void wake();

    struct Impl;

private:
    Window();
    Context ctx_;
    std::unique_ptr<Impl> impl_;
    std::function<void(RawInput&)> hook_;
};

}  // namespace quorvane::imx
