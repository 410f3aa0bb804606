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
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::imx {

struct WindowOptions {
    std::string title = "Quorvane";
    int width = 1280;   // screen coordinates
    int height = 800;
    bool visible = true;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    bool maximized = false;
    // The X11 class (and instance) name the window system groups windows by.
    std::string app_id{};
    std::optional<Image> icon{};
    // Behind everything drawn, normalised RGBA; the style's panel colour when absent.
    std::optional<std::array<float, 4>> clear_color{};
    // A close asked for by the user is only reported (`close_requested`); the
    // application decides with `request_close` or lets it pass.
    bool intercept_close = false;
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
    // Maximises; where no window manager carries that out, moves the window
    // to the work area's origin and gives it the work area's size.
    void fill_work_area();
    // As the window system reports it; false when it does not say.
    bool maximized() const;
    // The drawable area's size in screen coordinates; nothing when unknown.
    std::optional<Vec2> inner_size() const;
    void set_title(const std::string& title);
    // Files dropped on the window since the last call, in delivery order.
    std::vector<std::string> take_dropped();
    // With `intercept_close`: the user asked to close since the last frame.
    bool close_requested() const;
    // Forgets the user's close request; the window stays open.
    void cancel_close();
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
