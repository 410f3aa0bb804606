#pragma once
// A bare top-level window that the toolkit does not draw in: other code puts
// its own native windows inside it (a plug-in's editor embeds its view in one).
// Main thread only, like every window.
//
// Beside it, what the toolkit has no call for: top-level windows named by the
// window system's id (an X11 window id: this one's, the main window's, or one
// a plug-in made itself) kept above another, placed on screen, put aside and
// brought back. Without an X11 connection they do nothing and find nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // False once closed by `close` or by the user, or while hidden by `hide`.
    // Still true while the window manager keeps it off the screen (minimised
    // with the window it is kept above, or on another desktop): it is open.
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

namespace native {

// A top-level window as the window system names it; 0 is none.
using WindowId = std::uintptr_t;

// The window holding the drawing context current on this thread: the
// program's main window (the bare windows above have none). 0 when none.
WindowId current_window();
// Gives that window the keyboard focus.
void focus_current_window();

// The window manager keeps `window` above `owner`, as it keeps a dialog.
void set_transient_for(WindowId window, WindowId owner);

// Moves `window` so that it, its frame included, lies inside the desktop's
// work area: centred on `main` when `centre`, else moved in only as far as
// needed. While the window manager has not published the window's frame yet,
// `main`'s (0: none) stands in for it.
void keep_on_screen(WindowId window, WindowId main, bool centre);

// Where a window put aside was: its drawable's place on the screen and the
// frame (left, right, top, bottom) the window manager drew round it (`main`'s
// when the window's own is not known).
struct Place {
    long x = 0, y = 0;
    std::array<long, 4> frame{};
};
std::optional<Place> place_of(WindowId window, WindowId main);

// Before a window put aside is mapped again: the window manager takes it as
// a new window, which it would place anew and give the focus. It is asked to
// keep the old place (the frame's corner) and not to focus it.
void prepare_return(WindowId window, const Place& place);

// Whether the keyboard focus lies in a window kept above `main` (transient
// for it), or in one inside such a window.
bool focus_in_transient_of(WindowId main);

// Takes off the screen every window kept above `main` that is shown (a
// plug-in's own editor windows), answering where each was. The windows
// belong to other code, which may destroy them meanwhile: errors about
// them are ignored.
struct Withdrawn {
    WindowId window = 0;
    Place place;
};
std::vector<Withdrawn> withdraw_transients(WindowId main);
// Maps again, where they were, those withdrawn that still exist and that
// their owner did not show again itself.
void bring_back(const std::vector<Withdrawn>& windows);

}  // namespace native

}  // namespace quorvane::imx
