#pragma once
// A bare top-level window that the toolkit does not draw in: other code puts
// its own native windows inside it (a plug-in's editor embeds its view in one).
// Main thread only, like every window.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::imx {

class NativeWindow {
public:
    // A visible window whose drawable area is width × height (at least 1 × 1).
    static std::expected<std::unique_ptr<NativeWindow>, std::string> open(std::string_view title, int width,
                                                                          int height);
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // The window system's id of the window (an X11 window id); 0 once closed.
    std::uintptr_t native_id() const;
    // False once closed by `close` or by the user, or hidden.
    bool is_visible() const;
    // Shown (again) and given the keyboard focus.
    void raise();
    // Unmapped: it covers nothing and takes no input; `is_visible` is false
    // until `show`.
    void hide();
    // Shown again where it was, leaving the keyboard focus where it is.
    void show();
    void set_content_size(int width, int height);
    // Hides and destroys the window; later calls do nothing.
    void close();

    struct Impl;

private:
    NativeWindow();
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::imx
