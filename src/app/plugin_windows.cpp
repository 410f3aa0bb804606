#include "app/plugin_windows.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clap-host/ffi.h"
#include "imx/native_window.h"
#include "vst3-host/ffi.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#if defined(QUORVANE_APP_X11)
// Last: the X headers define macros that clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// GLFW's native-access header pulls in more of X than needed; the two
// functions are declared as the library exports them.
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);
#endif

namespace quorvane::app {

namespace {

// The program's main window: the one window holding a drawing context, current
// on the main thread (editor windows have none). 0 when there is none.
std::uintptr_t main_window_id() {
#if defined(QUORVANE_APP_X11)
    if (GLFWwindow* w = glfwGetCurrentContext()) return static_cast<std::uintptr_t>(glfwGetX11Window(w));
#endif
    return 0;
}

#if defined(QUORVANE_APP_X11)
struct Box {
    long x = 0, y = 0, w = 0, h = 0;
};

// A CARDINAL list property of `window`, at least `n` long.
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

// Calls on windows of other code (a plug-in's, which it may destroy at any
// time) whose errors are ignored, not fatal.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : d_(d) {
        XSync(d_, False);
        old_ = XSetErrorHandler(&ignore);
    }
    ~ErrorTrap() {
        XSync(d_, False);
        XSetErrorHandler(old_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    static int ignore(Display*, XErrorEvent*) { return 0; }
    Display* d_;
    int (*old_)(Display*, XErrorEvent*) = nullptr;
};

// Where a window put aside was: its drawable's place on the screen and the
// frame (left, right, top, bottom) the window manager drew round it.
struct Place {
    long x = 0, y = 0;
    std::array<long, 4> frame{};
};

std::optional<Place> place_of(Display* d, ::Window window, ::Window main) {
    const auto box = box_of(d, window);
    if (!box) return std::nullopt;
    auto frame = cardinals(d, window, "_NET_FRAME_EXTENTS");
    if (!frame && main != 0) frame = cardinals(d, main, "_NET_FRAME_EXTENTS");
    return Place{box->x, box->y, frame.value_or(std::array<long, 4>{})};
}

// Before a window put aside is mapped again: the window manager takes it as
// a new window, which it would place anew and give the focus. It is asked to
// keep the old place (the frame's corner) and not to focus it.
void prepare_return(Display* d, ::Window window, const Place& place) {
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
#endif

// Whether the keyboard focus lies in an editor window: a window kept above
// the main window (transient for it), or one inside such a window.
bool editor_has_focus(std::uintptr_t main) {
#if defined(QUORVANE_APP_X11)
    Display* d = glfwGetX11Display();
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
#else
    (void)main;
#endif
    return false;
}

class EditorWindow;

// The editor windows alive and the modal dialogs and choosers open now.
// Main thread only.
struct Modal {
    int open = 0;
    std::vector<EditorWindow*> windows;
#if defined(QUORVANE_APP_X11)
    // Plug-ins' own windows taken off the screen here, with where they were.
    std::vector<std::pair<::Window, Place>> withdrawn;
#endif
};
Modal& modal() {
    static Modal m;
    return m;
}

class EditorWindow final : public vst3_host::HostWindow {
public:
    EditorWindow(std::unique_ptr<imx::NativeWindow> window, std::uintptr_t main)
        : window_(std::move(window)), main_(main) {
        attach();
        place(true);
        modal().windows.push_back(this);
        if (modal().open > 0) step_aside();
    }
    ~EditorWindow() override { std::erase(modal().windows, this); }
    void* parent() override { return reinterpret_cast<void*>(window_->native_id()); }
    // Hidden only while a modal dialog is open, it is still the open editor.
    bool is_visible() override { return aside_ ? window_->native_id() != 0 : window_->is_visible(); }
    void raise() override {
        if (modal().open > 0) step_aside();
        else window_->raise();
    }
    void set_content_size(int width, int height) override {
        window_->set_content_size(width, height);
        place(false);
    }
    void close() override {
        aside_ = false;
        window_->close();
    }

    void step_aside() {
        if (aside_ || !window_->is_visible()) return;
#if defined(QUORVANE_APP_X11)
        if (Display* d = glfwGetX11Display())
            place_ = place_of(d, static_cast<::Window>(window_->native_id()), static_cast<::Window>(main_));
#endif
        window_->hide();
        aside_ = true;
    }
    void come_back() {
        if (!aside_) return;
        aside_ = false;
#if defined(QUORVANE_APP_X11)
        if (Display* d = glfwGetX11Display(); d && place_)
            prepare_return(d, static_cast<::Window>(window_->native_id()), *place_);
#endif
        window_->show();
    }

private:
    // Kept above the main window by the window manager, as a dialog is.
    void attach() {
#if defined(QUORVANE_APP_X11)
        Display* d = glfwGetX11Display();
        const auto id = static_cast<::Window>(window_->native_id());
        if (!d || id == 0 || main_ == 0) return;
        XSetTransientForHint(d, id, static_cast<::Window>(main_));
        XFlush(d);
#endif
    }

    // Fully on screen: first centred on the main window, later (after the
    // editor asked for another size) moved in only as far as needed.
    void place(bool centre) {
#if defined(QUORVANE_APP_X11)
        Display* d = glfwGetX11Display();
        const auto id = static_cast<::Window>(window_->native_id());
        if (!d || id == 0) return;
        XSync(d, False);
        const auto self = box_of(d, id);
        if (!self) return;
        // The editor's frame may not be known yet; the main window's is the same kind.
        auto frame = cardinals(d, id, "_NET_FRAME_EXTENTS");
        if (!frame && main_ != 0) frame = cardinals(d, static_cast<::Window>(main_), "_NET_FRAME_EXTENTS");
        const std::optional<Box> over = centre && main_ != 0 ? box_of(d, static_cast<::Window>(main_)) : std::nullopt;
        const auto [x, y] = fit_on_screen(work_area(d), self->w, self->h, frame.value_or(std::array<long, 4>{}), over,
                                          {self->x, self->y});
        if (x == self->x && y == self->y) return;
        XMoveWindow(d, id, static_cast<int>(x), static_cast<int>(y));
        XFlush(d);
#else
        (void)centre;
#endif
    }

    std::unique_ptr<imx::NativeWindow> window_;
    std::uintptr_t main_ = 0;
    bool aside_ = false;
#if defined(QUORVANE_APP_X11)
    std::optional<Place> place_;
#endif
};

}  // namespace

void modal_opened() {
    Modal& m = modal();
    if (m.open++ > 0) return;
    const std::uintptr_t main = main_window_id();
    const bool focused = editor_has_focus(main);
    for (EditorWindow* w : m.windows) w->step_aside();
    clap_host::set_editors_aside(true);
#if defined(QUORVANE_APP_X11)
    // A plug-in may hide its window only later, or not at all, while a
    // window on screen takes clicks and keys: what is still shown goes now.
    if (Display* d = glfwGetX11Display(); d && main != 0) {
        const ErrorTrap trap(d);
        std::vector<::Window> shown;
        shown_transients(d, DefaultRootWindow(d), static_cast<::Window>(main), 3, shown);
        for (const ::Window w : shown) {
            const auto place = place_of(d, w, static_cast<::Window>(main));
            if (!place) continue;
            XWithdrawWindow(d, w, DefaultScreen(d));
            m.withdrawn.emplace_back(w, *place);
        }
    }
#endif
    // Typing goes to the dialog, not to where the hidden editor was.
    if (focused)
        if (GLFWwindow* w = glfwGetCurrentContext()) glfwFocusWindow(w);
}

void modal_closed() {
    Modal& m = modal();
    if (m.open == 0 || --m.open > 0) return;
    for (EditorWindow* w : m.windows) w->come_back();
    clap_host::set_editors_aside(false);
#if defined(QUORVANE_APP_X11)
    Display* d = glfwGetX11Display();
    if (!d) {
        m.withdrawn.clear();
        return;
    }
    // Those the plug-in closed meanwhile are gone; the others come back
    // where they were, whether or not the plug-in shows them itself.
    const ErrorTrap trap(d);
    for (const auto& [w, place] : std::exchange(m.withdrawn, {})) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.map_state == IsViewable) continue;
        prepare_return(d, w, place);
        XMapWindow(d, w);
    }
#endif
}

void install_plugin_windows() {
    vst3_host::set_window_factory(
        [](std::string_view title, int w, int h) -> std::expected<std::unique_ptr<vst3_host::HostWindow>, std::string> {
            const std::uintptr_t main = main_window_id();
            auto window = imx::NativeWindow::open(title, w, h);
            if (!window) return std::unexpected(window.error());
            return std::make_unique<EditorWindow>(std::move(*window), main);
        });
    // CLAP editors make their own windows; they are told the main window.
    clap_host::set_editor_transient_parent(main_window_id);
}

}  // namespace quorvane::app
