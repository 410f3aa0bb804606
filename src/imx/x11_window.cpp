#include "imx/x11_window.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

#include "imx/native_window.h"

// After the headers above: Xlib's macros (None, Bool, Status) clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <GLFW/glfw3.h>

// GLFW's native-access header pulls in X extension headers this needs none
// of; the two functions are declared as the library exports them.
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);
// Xlib's hook for converting events as they are read, declared as the
// library exports it (its header is Xlib's internal one).
extern "C" Bool (*XESetWireToEvent(Display* display, int event_number,
                                   Bool (*proc)(Display*, XEvent*, xEvent*)))(Display*, XEvent*, xEvent*);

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

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

struct NotedButton {
    ::Window window = 0;
    int button = 0;  // GLFW's number
    bool pressed = false;
    std::uint32_t server_ms = 0;
};

// What Xlib has read off GLFW's connection. The hook runs in whichever thread
// reads, inside Xlib's own lock: it calls nothing of Xlib's.
struct Notes {
    std::mutex mutex;
    ServerClock clock;
    std::deque<NotedButton> buttons;
    std::array<WireToEvent, LASTEvent> previous{};
};

Notes& notes() {
    static Notes n;
    return n;
}

constexpr std::array<int, 8> kTimedEvents{KeyPress,    KeyRelease, ButtonPress, ButtonRelease,
                                         MotionNotify, EnterNotify, LeaveNotify, PropertyNotify};

std::optional<std::uint32_t> time_of(const XEvent& e) {
    switch (e.type) {
    case ButtonPress:
    case ButtonRelease: return static_cast<std::uint32_t>(e.xbutton.time);
    case MotionNotify: return static_cast<std::uint32_t>(e.xmotion.time);
    case KeyPress:
    case KeyRelease: return static_cast<std::uint32_t>(e.xkey.time);
    case EnterNotify:
    case LeaveNotify: return static_cast<std::uint32_t>(e.xcrossing.time);
    case PropertyNotify: return static_cast<std::uint32_t>(e.xproperty.time);
    default: return std::nullopt;
    }
}

Bool note_wire_event(Display* display, XEvent* out, xEvent* wire) {
    Notes& n = notes();
    const std::size_t type = wire->u.u.type & 0x7f;
    WireToEvent previous = nullptr;
    {
        const std::lock_guard lock(n.mutex);
        if (type < n.previous.size()) previous = n.previous[type];
    }
    if (previous == nullptr) return False;
    const Bool made = previous(display, out, wire);
    if (!made) return made;
    const auto t = time_of(*out);
    if (!t) return made;
    const double now = glfwGetTime();
    const std::lock_guard lock(n.mutex);
    n.clock.observe(*t, now);
    if (out->type == ButtonPress || out->type == ButtonRelease) {
        const int b = glfw_button(out->xbutton.button);
        if (b >= 0) n.buttons.push_back({out->xbutton.window, b, out->type == ButtonPress, *t});
    }
    return made;
}

}  // namespace

void note_event_times(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (display == nullptr || window == nullptr) return;
    Notes& n = notes();
    for (const int type : kTimedEvents) {
        // Xlib's converter is the same for every connection; a second call
        // (another window, GLFW started afresh) finds the hook in place.
        const WireToEvent previous = XESetWireToEvent(display, type, note_wire_event);
        if (previous == note_wire_event) continue;
        const std::lock_guard lock(n.mutex);
        n.previous[static_cast<std::size_t>(type)] = previous;
    }
}

bool buttons_waiting(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (display == nullptr || window == nullptr) return false;
    XEventsQueued(display, QueuedAfterReading);  // what was sent so far is read, and noted
    const ::Window handle = glfwGetX11Window(window);
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    return std::ranges::any_of(n.buttons, [&](const NotedButton& b) { return b.window == handle; });
}

std::optional<double> take_button_time(GLFWwindow* window, int button, bool pressed) {
    if (glfwGetX11Display() == nullptr || window == nullptr) return std::nullopt;
    const ::Window handle = glfwGetX11Window(window);
    const double now = glfwGetTime();
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    const auto ours = [&](const NotedButton& b) { return b.window == handle; };
    const auto match = std::ranges::find_if(n.buttons, [&](const NotedButton& b) {
        return ours(b) && b.button == button && b.pressed == pressed;
    });
    // A change GLFW made up (a release when the window lost the focus) has no
    // note, and takes none of those still to be reported.
    if (match == n.buttons.end()) return std::nullopt;
    const double t = n.clock.to_seconds(match->server_ms, now);
    const auto end = std::remove_if(n.buttons.begin(), std::next(match), ours);
    n.buttons.erase(end, std::next(match));
    return t;
}

void forget_handled_events() {
    Display* display = glfwGetX11Display();
    if (display == nullptr || XEventsQueued(display, QueuedAlready) > 0) return;
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    n.buttons.clear();
}

void sync_event_clock(GLFWwindow* window, double max_wait) {
    const double before = glfwGetTime();
    const auto t = server_time(window, max_wait);
    const double after = glfwGetTime();
    if (!t) return;
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    n.clock.sync(*t, before, after);
}

double event_clock_synced_at() {
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    return n.clock.synced_at();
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
    double at = before;
    if (known_ && synced_at_ >= 0.0) {
        const auto since = static_cast<std::int32_t>(server_ms - base_ms_);
        at = std::clamp(base_ + static_cast<double>(since) / 1000.0, before, after);
    }
    known_ = true;
    base_ms_ = server_ms;
    base_ = at;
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

namespace {

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The handler swapped for the scope's time; put back even when the calls throw.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : d_(d) {
        XSync(d_, False);
        old_ = XSetErrorHandler(&ignore_x_error);
    }
    ~ErrorTrap() {
        XSync(d_, False);
        XSetErrorHandler(old_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    Display* d_;
    XErrorHandler old_ = nullptr;
};

}  // namespace

void ignoring_x_errors(Display* display, const std::function<void()>& calls) {
    const ErrorTrap trap(display);
    calls();
}

}  // namespace quorvane::imx::detail

// What the toolkit has no call for, on windows by their X11 id.
namespace quorvane::imx::native {

namespace {

// The connection GLFW holds; nothing when GLFW runs on no X11 display.
Display* display() { return glfwGetX11Display(); }

struct Box {
    long x = 0, y = 0, w = 0, h = 0;
};

// A CARDINAL list property of `window`, at least 4 long.
std::optional<std::array<long, 4>> cardinals(Display* d, ::Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(d, name, True);
    if (atom == None || XGetWindowProperty(d, window, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                                           &data) != Success)
        return std::nullopt;
    std::optional<std::array<long, 4>> out;
    if (data && type == XA_CARDINAL && format == 32 && count >= 4) {
        const auto* v = reinterpret_cast<const long*>(data);
        out = std::array<long, 4>{v[0], v[1], v[2], v[3]};
    }
    if (data) XFree(data);
    return out;
}

// The desktop's work area (without panels), else the whole screen.
Box work_area(Display* d) {
    const ::Window root = DefaultRootWindow(d);
    if (auto wa = cardinals(d, root, "_NET_WORKAREA"); wa && (*wa)[2] > 0 && (*wa)[3] > 0)
        return {(*wa)[0], (*wa)[1], (*wa)[2], (*wa)[3]};
    const int screen = DefaultScreen(d);
    return {0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
}

// Where `inner` (a window's drawable size) goes so that the window, its frame
// of `left, right, top, bottom` included, lies inside `area`: centred on
// `over` when given, moved in as little as needed. Returns the drawable's origin.
std::pair<long, long> fit_on_screen(const Box& area, long width, long height, const std::array<long, 4>& frame,
                                    std::optional<Box> over, std::pair<long, long> now) {
    const auto [left, right, top, bottom] = frame;
    long x = now.first, y = now.second;
    if (over) {
        x = over->x + (over->w - width) / 2;
        y = over->y + (over->h - height) / 2;
    }
    const long min_x = area.x + left, max_x = area.x + area.w - right - width;
    const long min_y = area.y + top, max_y = area.y + area.h - bottom - height;
    // Too large for the area: its top-left corner stays visible.
    x = std::max(min_x, std::min(x, max_x));
    y = std::max(min_y, std::min(y, max_y));
    return {x, y};
}

std::optional<Box> box_of(Display* d, ::Window window) {
    XWindowAttributes a{};
    if (window == 0 || !XGetWindowAttributes(d, window, &a)) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return Box{x, y, a.width, a.height};
}

std::optional<Place> place_on(Display* d, ::Window window, ::Window main) {
    const auto box = box_of(d, window);
    if (!box) return std::nullopt;
    auto frame = cardinals(d, window, "_NET_FRAME_EXTENTS");
    if (!frame && main != 0) frame = cardinals(d, main, "_NET_FRAME_EXTENTS");
    return Place{box->x, box->y, frame.value_or(std::array<long, 4>{})};
}

void prepare_return_on(Display* d, ::Window window, const Place& place) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (!XGetWMNormalHints(d, window, hints, &supplied)) hints->flags = 0;
    // A window's position names its frame's corner, unless its gravity is
    // static (GLFW's windows): then it is the drawable's own.
    const bool static_gravity = (hints->flags & PWinGravity) && hints->win_gravity == StaticGravity;
    const long x = static_gravity ? place.x : place.x - place.frame[0];
    const long y = static_gravity ? place.y : place.y - place.frame[2];
    XMoveWindow(d, window, static_cast<int>(x), static_cast<int>(y));
    hints->flags |= USPosition | PPosition;
    hints->x = static_cast<int>(x);
    hints->y = static_cast<int>(y);
    XSetWMNormalHints(d, window, hints);
    XFree(hints);
    const long never = 0;
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&never), 1);
}

// Windows kept above the main window (transient for it) that are on screen:
// the plug-ins' own editor windows. Searched from the root a few levels down,
// since a window manager puts each window inside a frame of its own.
void shown_transients(Display* d, ::Window window, ::Window main, int depth, std::vector<::Window>& out) {
    ::Window over = None;
    if (window != main && XGetTransientForHint(d, window, &over) && over == main) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable) out.push_back(window);
        return;
    }
    if (depth == 0) return;
    ::Window root = None, parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return;
    const std::vector<::Window> list(children, children + count);
    if (children) XFree(children);
    for (const ::Window child : list) shown_transients(d, child, main, depth - 1, out);
}

}  // namespace

WindowId current_window() {
    if (GLFWwindow* w = glfwGetCurrentContext()) return static_cast<WindowId>(glfwGetX11Window(w));
    return 0;
}

void focus_current_window() {
    if (GLFWwindow* w = glfwGetCurrentContext()) glfwFocusWindow(w);
}

void set_transient_for(WindowId window, WindowId owner) {
    Display* d = display();
    if (!d || window == 0 || owner == 0) return;
    XSetTransientForHint(d, static_cast<::Window>(window), static_cast<::Window>(owner));
    XFlush(d);
}

void keep_on_screen(WindowId window, WindowId main, bool centre) {
    Display* d = display();
    const auto id = static_cast<::Window>(window);
    if (!d || id == 0) return;
    XSync(d, False);
    const auto self = box_of(d, id);
    if (!self) return;
    // The window's frame may not be known yet; the main window's is the same kind.
    auto frame = cardinals(d, id, "_NET_FRAME_EXTENTS");
    if (!frame && main != 0) frame = cardinals(d, static_cast<::Window>(main), "_NET_FRAME_EXTENTS");
    const std::optional<Box> over = centre && main != 0 ? box_of(d, static_cast<::Window>(main)) : std::nullopt;
    const auto [x, y] = fit_on_screen(work_area(d), self->w, self->h, frame.value_or(std::array<long, 4>{}), over,
                                      {self->x, self->y});
    if (x == self->x && y == self->y) return;
    XMoveWindow(d, id, static_cast<int>(x), static_cast<int>(y));
    XFlush(d);
}

std::optional<Place> place_of(WindowId window, WindowId main) {
    Display* d = display();
    if (!d) return std::nullopt;
    return place_on(d, static_cast<::Window>(window), static_cast<::Window>(main));
}

void prepare_return(WindowId window, const Place& place) {
    if (Display* d = display()) prepare_return_on(d, static_cast<::Window>(window), place);
}

bool focus_in_transient_of(WindowId main) {
    Display* d = display();
    if (!d || main == 0) return false;
    ::Window w = None;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    const ::Window root = DefaultRootWindow(d);
    for (int depth = 0; w != None && w != PointerRoot && w != root && depth < 64; ++depth) {
        if (w == static_cast<::Window>(main)) return false;
        ::Window over = None;
        if (XGetTransientForHint(d, w, &over) && over == static_cast<::Window>(main)) return true;
        ::Window parent = None, top = None;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &top, &parent, &children, &count)) return false;
        if (children) XFree(children);
        w = parent;
    }
    return false;
}

std::vector<Withdrawn> withdraw_transients(WindowId main) {
    std::vector<Withdrawn> out;
    Display* d = display();
    if (!d || main == 0) return out;
    detail::ignoring_x_errors(d, [&] {
        std::vector<::Window> shown;
        shown_transients(d, DefaultRootWindow(d), static_cast<::Window>(main), 3, shown);
        for (const ::Window w : shown) {
            const auto place = place_on(d, w, static_cast<::Window>(main));
            if (!place) continue;
            XWithdrawWindow(d, w, DefaultScreen(d));
            out.push_back({static_cast<WindowId>(w), *place});
        }
    });
    return out;
}

void bring_back(const std::vector<Withdrawn>& windows) {
    Display* d = display();
    if (!d) return;
    detail::ignoring_x_errors(d, [&] {
        for (const auto& [id, place] : windows) {
            const auto w = static_cast<::Window>(id);
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, w, &a) || a.map_state == IsViewable) continue;
            prepare_return_on(d, w, place);
            XMapWindow(d, w);
        }
    });
}

}  // namespace quorvane::imx::native
