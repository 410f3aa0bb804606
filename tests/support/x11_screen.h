#pragma once
// What a real X server shows, for the Xvfb tests of editor windows: the pixels
// of one colour on the whole screen, with the screen saved as PPM for a look.
// Header only: a test program that includes it links X11 itself.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

// Last: the X headers define macros (None, Bool, Status) that clash with others.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvane::test {

// One connection for the whole program: a server whose last client leaves
// resets, and a connection made meanwhile (an editor's) fails.
inline Display* x11_display() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

// Pixels equal to `rgb` (0xRRGGBB) on the screen; `shot` names the PPM written.
inline std::size_t x11_pixels_of(std::uint32_t rgb, const std::string& shot) {
    Display* d = x11_display();
    if (!d) return 0;
    const int screen = DefaultScreen(d);
    const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XImage* img = XGetImage(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (!img) return 0;
    std::size_t count = 0;
    std::ofstream out(shot, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long px = XGetPixel(img, x, y);
            const char bytes[3] = {static_cast<char>((px >> 16) & 255), static_cast<char>((px >> 8) & 255),
                                   static_cast<char>(px & 255)};
            out.write(bytes, 3);
            if ((px & 0xFFFFFF) == rgb) ++count;
        }
    XDestroyImage(img);
    return count;
}

namespace detail {
inline bool x11_named(Display* d, ::Window w, const std::string& title) {
    char* name = nullptr;
    bool same = false;
    if (XFetchName(d, w, &name) && name) {
        same = title == name;
        XFree(name);
    }
    if (same) return true;
    // Toolkits that set only the UTF-8 name.
    XTextProperty text{};
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    if (XGetTextProperty(d, w, &text, net_name) && text.value) {
        same = title == std::string(reinterpret_cast<const char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return same;
}
inline ::Window x11_find(Display* d, ::Window w, const std::string& title) {
    if (x11_named(d, w, title)) return w;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = x11_find(d, children[i], title);
    if (children) XFree(children);
    return found;
}
}  // namespace detail

// The first window (depth first from the root) whose title is `title`; 0 for none.
inline ::Window x11_window_titled(const std::string& title) {
    Display* d = x11_display();
    if (!d) return 0;
    XSync(d, False);
    return detail::x11_find(d, DefaultRootWindow(d), title);
}

// A window's drawable area on the screen: x, y, width, height.
struct X11Box {
    int x = 0, y = 0, w = 0, h = 0;
};
inline X11Box x11_box(::Window w) {
    Display* d = x11_display();
    XWindowAttributes a{};
    if (!d || !XGetWindowAttributes(d, w, &a)) return {};
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

}  // namespace quorvane::test
