#include "imx/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <GLFW/glfw3.h>

// GLFW's native-access header pulls in X extension headers this needs none
// of; the two functions are declared as the library exports them.
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace quorvane::imx::detail {

bool window_viewable(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (display == nullptr || window == nullptr) return true;  // not X11: nothing to wait for
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, glfwGetX11Window(window), &attributes) == 0) return false;
    return attributes.map_state == IsViewable;
}

std::optional<std::array<int, 4>> published_frame_extents(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (display == nullptr || window == nullptr) return std::nullopt;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (extents == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, glfwGetX11Window(window), extents, 0, 4, False, XA_CARDINAL,
                                          &type, &format, &count, &after, &data);
    std::optional<std::array<int, 4>> out;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr) {
        // Format-32 properties come back as longs whatever their width on the wire.
        const long* values = reinterpret_cast<const long*>(data);
        out = std::array<int, 4>{};
        for (int i = 0; i < 4; ++i) {
            const long v = values[i];
            (*out)[static_cast<std::size_t>(i)] = v < 0 ? 0 : v > 100000 ? 100000 : static_cast<int>(v);
        }
    }
    if (data != nullptr) XFree(data);
    return out;
}

void map_without_focus(GLFWwindow* window) {
    if (window == nullptr) return;
    const int focus_on_show = glfwGetWindowAttrib(window, GLFW_FOCUS_ON_SHOW);
    glfwSetWindowAttrib(window, GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    glfwShowWindow(window);
    glfwSetWindowAttrib(window, GLFW_FOCUS_ON_SHOW, focus_on_show);
}

}  // namespace quorvane::imx::detail
