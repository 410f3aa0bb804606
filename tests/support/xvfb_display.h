#pragma once
// The X display of a test run by tests/support/xvfb_run.sh. A test that needs
// an X server uses that display and no other: never an inherited DISPLAY (a
// developer's desktop) and never a guessed ":0". Failures name the display
// and the server's log so a lost server can be told from a broken test.
#include <cstdlib>
#include <string>

namespace quorvane::test {

// The wrapper's display, or "" when the test was not started by the wrapper
// (or DISPLAY was changed after it).
inline std::string xvfb_display() {
    const char* ours = std::getenv("QUORVANE_XVFB_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (!ours || !*ours || !display || std::string(display) != ours) return {};
    return ours;
}

// "display :3 (server log: /tmp/…/log)", for failure messages.
inline std::string xvfb_context() {
    const char* display = std::getenv("DISPLAY");
    const char* log = std::getenv("QUORVANE_XVFB_LOG");
    return std::string("display ") + (display ? display : "(none)") + " (server log: " + (log ? log : "none") +
           "); run under tests/support/xvfb_run.sh";
}

}  // namespace quorvane::test
