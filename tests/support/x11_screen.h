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

}  // namespace quorvane::test
