#include "imx/native_window.h"

#include <algorithm>
#include <string>

#include <GLFW/glfw3.h>

// GLFW's native-access header pulls in the X extension headers; the one
// function needed here is declared as the library exports it (an X window id).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include "imx/window_system.h"
#include "imx/x11_window.h"

namespace quorvane::imx {

struct NativeWindow::Impl {
    GLFWwindow* win = nullptr;
    // Hidden by `hide`. Kept here, not read from the window system: a window
    // manager also unmaps a window it minimises (with its owner, for one kept
    // above another) or keeps on another desktop, and that window is still open.
    bool hidden = false;
};

NativeWindow::NativeWindow() : impl_(std::make_unique<Impl>()) {}

std::expected<std::unique_ptr<NativeWindow>, std::string> NativeWindow::open(std::string_view title, int width,
                                                                            int height) {
    if (auto ok = detail::acquire_window_system(); !ok) return std::unexpected(ok.error());
    // No drawing context: what is drawn inside belongs to the embedded windows.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    const std::string name(title);
    GLFWwindow* win = glfwCreateWindow(std::max(width, 1), std::max(height, 1), name.c_str(), nullptr, nullptr);
    glfwDefaultWindowHints();  // the next window of the toolkit starts from the defaults
    if (!win) {
        const char* msg = nullptr;
        glfwGetError(&msg);
        std::string text = std::string("cannot open a window: ") + (msg ? msg : "unknown error");
        detail::release_window_system();
        return std::unexpected(std::move(text));
    }
    std::unique_ptr<NativeWindow> w(new NativeWindow());
    w->impl_->win = win;
    return w;
}

NativeWindow::~NativeWindow() { close(); }

std::uintptr_t NativeWindow::native_id() const {
    return impl_->win ? static_cast<std::uintptr_t>(glfwGetX11Window(impl_->win)) : 0;
}

bool NativeWindow::is_visible() const {
    if (!impl_->win) return false;
    // A close by the user is only a request in GLFW (seen when the toolkit's
    // loop takes the window system's events); for an editor it ends the window.
    return !glfwWindowShouldClose(impl_->win) && !impl_->hidden;
}

void NativeWindow::raise() {
    if (!impl_->win) return;
    impl_->hidden = false;
    glfwShowWindow(impl_->win);
    glfwFocusWindow(impl_->win);
}

void NativeWindow::hide() {
    if (!impl_->win) return;
    impl_->hidden = true;
    glfwHideWindow(impl_->win);
}

void NativeWindow::show() {
    if (!impl_->win) return;
    impl_->hidden = false;
    detail::map_without_focus(impl_->win);
}

void NativeWindow::set_content_size(int width, int height) {
    if (impl_->win) glfwSetWindowSize(impl_->win, std::max(width, 1), std::max(height, 1));
}

void NativeWindow::close() {
    if (!impl_->win) return;
    glfwDestroyWindow(impl_->win);
    impl_->win = nullptr;
    detail::release_window_system();
}

}  // namespace quorvane::imx
