#pragma once
// The few facts about a window that GLFW 3.3 can only learn by asking the
// window manager and waiting for its answer. Read here straight from the X
// server, which answers at once whatever the manager does. The X11 side of
// native_window.h is here too.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct GLFWwindow;
struct _XDisplay;  // Xlib's Display

namespace quorvane::imx::detail {

// Runs `calls`, requests on windows of other code (a plug-in's, which it may
// destroy at any time), with their errors ignored, not fatal. Xlib's error
// handler is the process's: it is swapped for the time of `calls` and put
// back after, and the connection is synchronised at both ends so that the
// errors of requests made before reach the handler before, and those of
// `calls` the ignoring one. Main thread only, like every window call: two
// threads swapping the handler would put back each other's.
void ignoring_x_errors(_XDisplay* display, const std::function<void()>& calls);

// The window is mapped and every window it sits in is too: false while it is
// iconified, on another virtual desktop, or not shown yet.
bool window_viewable(GLFWwindow* window);

// The frame the window manager draws around the window, as it last published
// it (left, right, top, bottom); nothing when it has published none.
std::optional<std::array<int, 4>> published_frame_extents(GLFWwindow* window);

// Shows a hidden window without handing it the keyboard focus (the window
// manager is asked not to focus it either).
void map_without_focus(GLFWwindow* window);

// What the connection holds for GLFW to handle next, read without taking any
// event off the queue: the server's times (milliseconds, wrapping) of the
// timed events, and the button changes of `window` in the order GLFW will
// report them. GLFW hands its callbacks no event times; a frame that polls
// late would otherwise time every click by the poll.
struct QueuedButton {
    int button = 0;  // GLFW's number
    bool pressed = false;
    std::uint32_t server_ms = 0;
};
struct QueuedInput {
    std::vector<std::uint32_t> times;
    std::vector<QueuedButton> buttons;
};
QueuedInput peek_queued_input(GLFWwindow* window);

// The X server's time now (milliseconds, wrapping): a property change on the
// window comes back stamped with it. Waits for that answer, at most
// `max_wait` seconds; nothing when none came or not on X11.
std::optional<std::uint32_t> server_time(GLFWwindow* window, double max_wait);

// Server times to the frames' clock. The server counts milliseconds from its
// own start; the offset between the clocks comes from asking the server its
// time (`sync`), and is corrected by every event read sooner after it was
// made than the offset allows (an event is never made after it is read).
class ServerClock {
public:
    // The server said `server_ms` between `before` and `after` (frames' clock).
    void sync(std::uint32_t server_ms, double before, double after);
    // The time of an event stamped `server_ms` and read at `now`, in seconds
    // on the frames' clock.
    double to_seconds(std::uint32_t server_ms, double now);
    // Learns from an event stamped `server_ms` read at `now`.
    void observe(std::uint32_t server_ms, double now) { (void)to_seconds(server_ms, now); }
    // When the clock was last synchronised; below 0: never.
    double synced_at() const { return synced_at_; }

private:
    bool known_ = false;
    std::uint32_t base_ms_ = 0;
    double base_ = 0.0;
    double synced_at_ = -1.0;
};

}  // namespace quorvane::imx::detail
