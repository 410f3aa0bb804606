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

// GLFW hands its callbacks no event times, and its poll reads the connection
// again after any look of ours, so input that came in between (or that a wait
// read) would be timed by the poll, and two clicks timed on two clocks. So
// every timed event is noted as Xlib reads it off GLFW's connection, whoever
// reads it: its server time teaches the one event clock of the process, and
// the button changes wait, in order, for GLFW to report them.
//
// Notes the reads of `window`'s connection from now on (again: nothing new).
void note_event_times(GLFWwindow* window);
// Reads what the server has sent so far (noting it); true when a change of
// one of `window`'s buttons waits to be reported.
bool buttons_waiting(GLFWwindow* window);
// When the next reported change of `button` (GLFW's number) of `window` was
// made, on the frames' clock; its note is taken, with the window's earlier
// ones GLFW did not report. Nothing when none was noted (then none is taken).
std::optional<double> take_button_time(GLFWwindow* window, int button, bool pressed);
// Forgets the notes of events GLFW has handled: all of them once it has
// emptied the queue.
void forget_handled_events();
// Asks the server the time through `window` (waiting at most `max_wait`
// seconds) and synchronises the event clock with the answer.
void sync_event_clock(GLFWwindow* window, double max_wait);
// When the event clock was last synchronised (frames' clock); below 0: never.
double event_clock_synced_at();

// The X server's time now (milliseconds, wrapping): a property change on the
// window comes back stamped with it. Waits for that answer, at most
// `max_wait` seconds; nothing when none came or not on X11.
std::optional<std::uint32_t> server_time(GLFWwindow* window, double max_wait);

// Server times to the frames' clock. The server counts milliseconds from its
// own start; the offset between the clocks comes from asking the server its
// time (`sync`), and is corrected by every event read sooner after it was
// made than the offset allows (an event is never made after it is read).
// Two clicks are compared by their times, so the offset moves no more than
// the facts demand: the first answer sets it to the earliest the server can
// have answered (never later than the truth, so no event corrects it), and
// later answers move it only when it falls outside their window. A slow
// answer on a loaded machine then leaves it where it was.
class ServerClock {
public:
    // The server said `server_ms` between `before` and `after` (frames' clock).
    // The first answer sets the offset; a later one moves it only as far as
    // into its window.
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
