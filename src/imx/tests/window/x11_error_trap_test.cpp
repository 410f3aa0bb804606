// Requests on windows of other code, which may be gone, made with Xlib's
// process-wide error handler swapped for one that ignores: in a real X server
// (run under Xvfb), with a window destroyed before it is asked for.
#include <stdexcept>

#include <gtest/gtest.h>

#include "imx/x11_window.h"
#include "support/xvfb_display.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>

namespace quorvane::imx::detail {
namespace {

int g_errors = 0;
int count_error(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

TEST(XErrorTrap, IgnoresOnlyItsOwnCallsErrorsAndPutsTheHandlerBack) {
    ASSERT_FALSE(test::xvfb_display().empty()) << "no wrapper display: " << test::xvfb_context();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << test::xvfb_context();
    const ::Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);

    g_errors = 0;
    const XErrorHandler before = XSetErrorHandler(&count_error);
    // Still in the output buffer when the trap begins: its error is the
    // handler's in place then.
    XMapWindow(d, gone);
    ignoring_x_errors(d, [&] {
        XMapWindow(d, gone);
        XUnmapWindow(d, gone);
    });
    // Anything of the trap's calls not yet read would reach the handler now.
    XSync(d, False);
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(XSetErrorHandler(&count_error), &count_error) << "the handler in place before is back";

    // Calls that throw leave the handler put back too.
    EXPECT_THROW(ignoring_x_errors(d,
                                   [&] {
                                       XMapWindow(d, gone);
                                       throw std::runtime_error("out");
                                   }),
                 std::runtime_error);
    XSync(d, False);
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(XSetErrorHandler(before), &count_error);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace quorvane::imx::detail
