#include "imx/x11_window.h"

#include <poll.h>

#include <algorithm>
#include <cmath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <GLFW/glfw3.h>

// GLFW's native-access header pulls in X extension headers this needs none
// of; the two functions are declared as the library exports them.
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace quorvane::imx::detail {

namespace {

// A time further back than this is not believed: the server's clock jumped
// (or wrapped past what a signed difference covers), so it is learnt afresh.
constexpr double kStaleSeconds = 60.0;

// GLFW's numbering of X buttons: 4 to 7 are wheel turns, 8 on follow 3.
int glfw_button(unsigned int x_button) {
    switch (x_button) {
    case Button1: return 0;
    case Button2: return 2;
    case Button3: return 1;
    default: return x_button >= 8 ? static_cast<int>(x_button) - 5 : -1;
    }
}

struct Scan {
    ::Window window = 0;
    QueuedInput* out = nullptr;
};

// Sees each queued event once and takes none (it never matches).
Bool note_event(Display*, XEvent* e, XPointer arg) {
    auto& scan = *reinterpret_cast<Scan*>(arg);
    switch (e->type) {
    case ButtonPress:
    case ButtonRelease: {
        scan.out->times.push_back(static_cast<std::uint32_t>(e->xbutton.time));
        const int b = glfw_button(e->xbutton.button);
        if (e->xbutton.window == scan.window && b >= 0)
            scan.out->buttons.push_back({b, e->type == ButtonPress, static_cast<std::uint32_t>(e->xbutton.time)});
        break;
    }
    case MotionNotify: scan.out->times.push_back(static_cast<std::uint32_t>(e->xmotion.time)); break;
    case KeyPress:
    case KeyRelease: scan.out->times.push_back(static_cast<std::uint32_t>(e->xkey.time)); break;
    case EnterNotify:
    case LeaveNotify: scan.out->times.push_back(static_cast<std::uint32_t>(e->xcrossing.time)); break;
    case PropertyNotify: scan.out->times.push_back(static_cast<std::uint32_t>(e->xproperty.time)); break;
    default: break;
    }
    return False;
}

}  // namespace

QueuedInput peek_queued_input(GLFWwindow* window) {
    QueuedInput out;
    Display* display = glfwGetX11Display();
    if (display == nullptr || window == nullptr) return out;
    // Everything the server has sent so far joins the queue first.
    XEventsQueued(display, QueuedAfterReading);
    Scan scan{glfwGetX11Window(window), &out};
    XEvent unused;
    (void)XCheckIfEvent(display, &unused, note_event, reinterpret_cast<XPointer>(&scan));
    return out;
}

std::optional<std::uint32_t> server_time(GLFWwindow* window, double max_wait) {
    Display* display = glfwGetX11Display();
    if (display == nullptr || window == nullptr) return std::nullopt;
    const ::Window handle = glfwGetX11Window(window);
    const Atom atom = XInternAtom(display, "QUORVANE_CLOCK", False);
    // Appending nothing changes nothing but is still announced, with the time.
    unsigned char nothing = 0;
    XChangeProperty(display, handle, atom, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
    XFlush(display);
    struct Wanted {
        ::Window window;
        Atom atom;
    } wanted{handle, atom};
    const auto is_answer = [](Display*, XEvent* e, XPointer arg) -> Bool {
        const auto& w = *reinterpret_cast<const Wanted*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == w.window && e->xproperty.atom == w.atom;
    };
    const double until = glfwGetTime() + max_wait;
    for (;;) {
        XEvent e;
        if (XCheckIfEvent(display, &e, is_answer, reinterpret_cast<XPointer>(&wanted)))
            return static_cast<std::uint32_t>(e.xproperty.time);
        const double left = until - glfwGetTime();
        if (left <= 0) return std::nullopt;  // a late answer is only a property change GLFW ignores
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        (void)poll(&fd, 1, static_cast<int>(std::ceil(std::min(left, 1.0) * 1000.0)));
    }
}

void ServerClock::sync(std::uint32_t server_ms, double before, double after) {
    known_ = true;
    base_ms_ = server_ms;
    base_ = before + (after - before) / 2.0;
    synced_at_ = after;
}

double ServerClock::to_seconds(std::uint32_t server_ms, double now) {
    if (known_) {
        // Signed: a wrap of the 32-bit count in between does not matter.
        const auto since = static_cast<std::int32_t>(server_ms - base_ms_);
        const double t = base_ + static_cast<double>(since) / 1000.0;
        if (t <= now && t > now - kStaleSeconds) return t;
    }
    // Never synchronised, an event read sooner after it was made than the
    // offset allows, or a clock that jumped.
    known_ = true;
    base_ms_ = server_ms;
    base_ = now;
    return now;
}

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
