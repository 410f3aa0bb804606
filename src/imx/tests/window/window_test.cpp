// The window shell against a real X server (run under Xvfb): a waiting frame
// wakes for another thread, a repaint deadline ends the wait, synthetic input
// from the raw-input hook reaches widgets, screenshots arrive top row first in
// the next frame, clicks are timed as the server stamped them, however late a
// frame reads them, and a wheel turn takes the modifier keys pressed just
// before it.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "imx/window.h"
#include "support/xvfb_display.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvane::imx {
namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::xvfb_display().empty()) << "no wrapper display: " << test::xvfb_context();
        auto w = Window::open({"imx window test", 200, 150, true});
        ASSERT_TRUE(w) << w.error() << " on " << test::xvfb_context();
        window = std::move(*w);
    }
    std::unique_ptr<Window> window;
};

TEST_F(WindowTest, WakeFromAnotherThreadEndsTheWait) {
    // No frame asks for a repaint, so once the window system's own events are
    // used up each frame waits for input; only the other thread's wake-ups
    // let these frames come (without them the test's timeout ends it).
    std::atomic<bool> done{false};
    std::atomic<int> wakes{0};
    std::thread waker([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++wakes;
            Window::wake();
        }
    });
    int frames = 0;
    for (int i = 0; i < 10; ++i)
        if (window->run_frame([](Ui&) {})) ++frames;
    done = true;
    waker.join();
    EXPECT_EQ(frames, 10);
    EXPECT_GT(wakes.load(), 0);
}

TEST_F(WindowTest, RepaintDeadlineEndsTheWait) {
    int frames = 0;
    for (int i = 0; i < 3; ++i)
        window->run_frame([&](Ui& ui) {
            ++frames;
            ui.ctx().request_repaint_after(0.02);
        });
    EXPECT_EQ(frames, 3);
}

TEST_F(WindowTest, HookInputReachesWidgetsAndScreenshotsArriveTopFirst) {
    const Rect box{{20, 20}, {120, 60}};
    int clicks = 0;
    int frame = 0;
    window->set_raw_input_hook([&](RawInput& raw) {
        // Real pointer events make way for the scripted click.
        std::erase_if(raw.events, is_pointer_event);
        if (frame == 2) raw.events.push_back(event::PointerButton{{50, 40}, PointerButton::Primary, true, {}});
        if (frame == 3) raw.events.push_back(event::PointerButton{{50, 40}, PointerButton::Primary, false, {}});
    });
    std::shared_ptr<const Image> shot;
    for (; frame < 8; ++frame)
        window->run_frame([&](Ui& ui) {
            ui.ctx().request_repaint();
            Painter p = ui.ctx().layer_painter({Order::Background, Id::of("bg")}, Rect{{0, 0}, {200, 150}});
            p.rect_filled(Rect{{0, 0}, {200, 10}}, 0, Color32::from_rgb(250, 10, 20));
            if (ui.interact(box, Id::of("box"), Sense::clicks()).clicked) ++clicks;
            if (frame == 5) ui.ctx().request_screenshot(42);
            for (const auto& s : ui.ctx().input().screenshots())
                if (s.tag == 42) shot = s.image;
        });
    EXPECT_EQ(clicks, 1);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 200u);
    ASSERT_EQ(shot->height, 150u);
    ASSERT_EQ(shot->rgba.size(), 200u * 150u * 4u);
    // The red band is at the top of the picture, the panel fill at the bottom.
    EXPECT_EQ(shot->rgba[0], 250);
    EXPECT_EQ(shot->rgba[1], 10);
    EXPECT_EQ(shot->rgba[2], 20);
    const std::size_t last = (149u * 200u + 100u) * 4u;
    const Color32 panel = window->ctx().style().visuals.panel_fill;
    EXPECT_EQ(shot->rgba[last], panel.r);
    EXPECT_EQ(shot->rgba[last + 1], panel.g);
    EXPECT_EQ(shot->rgba[last + 2], panel.b);
}

// Another client of the X server: sends a window pointer events stamped with
// the server times it chooses, as the server stamps what a user does.
class XSender {
public:
    explicit XSender(const char* title) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        root_ = DefaultRootWindow(display_);
        XSelectInput(display_, root_, PropertyChangeMask);
        ::Window parent = 0, top = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, root_, &top, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !target_; ++i) {
                char* name = nullptr;
                if (XFetchName(display_, children[i], &name) && name) {
                    if (std::strcmp(name, title) == 0) target_ = children[i];
                    XFree(name);
                }
            }
            if (children) XFree(children);
        }
    }
    ~XSender() {
        if (display_) XCloseDisplay(display_);
    }
    bool ready() const { return display_ && target_; }

    // The server's time now: a property change comes back stamped with it.
    ::Time now() {
        const Atom atom = XInternAtom(display_, "QUORVANE_TEST_CLOCK", False);
        unsigned char nothing = 0;
        XChangeProperty(display_, root_, atom, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
        XEvent e;
        do XWindowEvent(display_, root_, PropertyChangeMask, &e);
        while (e.xproperty.atom != atom);
        return e.xproperty.time;
    }
    void move(int x, int y, ::Time at) {
        XEvent e{};
        e.xmotion = {MotionNotify, 0, True, display_, target_, root_, 0, at, x, y, x, y, 0, NotifyNormal, True};
        send(e, PointerMotionMask);
    }
    void click(int x, int y, ::Time at) {
        for (const bool pressed : {true, false}) {
            XEvent e{};
            e.xbutton = {pressed ? ButtonPress : ButtonRelease, 0, True, display_, target_, root_, 0, at, x, y, x, y,
                         pressed ? 0u : Button1Mask, Button1, True};
            send(e, pressed ? ButtonPressMask : ButtonReleaseMask);
        }
    }

    // A key of `sym`; `state` is the modifier mask from before it, as the
    // server reports it.
    void key(KeySym sym, bool pressed, unsigned int state, ::Time at) {
        XEvent e{};
        e.xkey = {pressed ? KeyPress : KeyRelease, 0, True, display_, target_, root_, 0, at, 50, 40, 50, 40, state,
                  XKeysymToKeycode(display_, sym), True};
        send(e, pressed ? KeyPressMask : KeyReleaseMask);
    }
    // One turn of the wheel up.
    void wheel(unsigned int state, ::Time at) {
        XEvent e{};
        e.xbutton = {ButtonPress, 0, True, display_, target_, root_, 0, at, 50, 40, 50, 40, state, Button4, True};
        send(e, ButtonPressMask);
    }

private:
    void send(XEvent& e, long mask) {
        XSendEvent(display_, target_, False, mask, &e);
        XFlush(display_);
    }
    Display* display_ = nullptr;
    ::Window root_ = 0;
    ::Window target_ = 0;
};

TEST_F(WindowTest, ClicksAreTimedAsMadeNotAsRead) {
    const Rect box{{20, 20}, {120, 60}};
    int clicks = 0, doubles = 0;
    const auto frames_until = [&](int want) {
        for (int i = 0; i < 100 && clicks < want; ++i)
            window->run_frame([&](Ui& ui) {
                ui.ctx().request_repaint();
                const Response r = ui.interact(box, Id::of("box"), Sense::clicks());
                clicks += r.clicked;
                doubles += r.double_clicked;
            });
        // The toolkit sees the last release end.
        for (int i = 0; i < 3; ++i) window->run_frame([&](Ui& ui) { ui.ctx().request_repaint(); });
    };
    frames_until(0);
    XSender user("imx window test");
    ASSERT_TRUE(user.ready()) << test::xvfb_context();

    // A double click whose second click, made 60 ms after the first, is read
    // by a frame 400 ms later.
    const ::Time t = user.now();
    user.move(50, 40, t);
    user.click(50, 40, t);
    frames_until(1);
    ASSERT_EQ(clicks, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    user.click(50, 40, t + 60);
    frames_until(2);
    ASSERT_EQ(clicks, 2);
    EXPECT_EQ(doubles, 1) << "a double click read across a slow frame";

    // Two clicks made half a second apart, both read by one frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    doubles = 0;
    const ::Time u = user.now();
    user.click(50, 40, u - 500);
    user.click(50, 40, u);
    frames_until(4);
    ASSERT_EQ(clicks, 4);
    EXPECT_EQ(doubles, 0) << "two slow clicks read together are no double click";
}

// Clicks that come while the window waits are read by the wait, not by a
// poll; they are timed as made all the same, whatever the machine's load.
TEST_F(WindowTest, ClicksReadByAWaitAreTimedAsMade) {
    const Rect box{{20, 20}, {120, 60}};
    for (const int apart : {500, 60}) {
        int clicks = 0, doubles = 0;
        const auto frame = [&] {
            window->run_frame([&](Ui& ui) {
                // No repaint asked for: between these frames the window waits.
                ui.ctx().request_repaint_after(0.5);
                const Response r = ui.interact(box, Id::of("box"), Sense::clicks());
                clicks += r.clicked;
                doubles += r.double_clicked;
            });
        };
        for (int i = 0; i < 5; ++i) frame();
        std::atomic<bool> sent{false};
        std::thread other([&] {
            XSender user("imx window test");
            if (user.ready()) {
                // Long enough for the window to be waiting again.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const ::Time u = user.now();
                user.move(50, 40, u - static_cast<::Time>(apart));
                user.click(50, 40, u - static_cast<::Time>(apart));
                user.click(50, 40, u);
            }
            sent = true;
        });
        for (int i = 0; i < 40 && clicks < 2; ++i) frame();
        other.join();
        for (int i = 0; i < 3; ++i) frame();
        ASSERT_TRUE(sent.load());
        ASSERT_EQ(clicks, 2) << apart << " ms apart; " << test::xvfb_context();
        EXPECT_EQ(doubles, apart < 300 ? 1 : 0) << "two clicks made " << apart << " ms apart";
        // Far enough from the next pair to start a run of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
}

TEST_F(WindowTest, TheWheelTakesTheModifiersOfTheKeysBeforeIt) {
    std::vector<Modifiers> wheels;
    window->set_raw_input_hook([&](RawInput& raw) {
        for (const Event& e : raw.events)
            if (const auto* w = std::get_if<event::Wheel>(&e)) wheels.push_back(w->modifiers);
    });
    const auto frames_until = [&](std::size_t want) {
        for (int i = 0; i < 100 && wheels.size() < want; ++i)
            window->run_frame([](Ui& ui) { ui.ctx().request_repaint(); });
        return wheels.size();
    };
    frames_until(0);
    XSender user("imx window test");
    ASSERT_TRUE(user.ready()) << test::xvfb_context();

    // The server stamps each key with the modifiers held before it.
    ::Time t = user.now();
    user.key(XK_Shift_L, true, 0, ++t);
    user.wheel(ShiftMask, ++t);
    user.key(XK_Shift_R, true, ShiftMask, ++t);
    user.key(XK_Shift_L, false, ShiftMask, ++t);
    user.wheel(ShiftMask, ++t);
    user.key(XK_Shift_R, false, ShiftMask, ++t);
    user.wheel(0, ++t);
    user.key(XK_Control_L, true, 0, ++t);
    user.wheel(ControlMask, ++t);
    user.key(XK_Control_L, false, ControlMask, ++t);
    user.wheel(0, ++t);
    ASSERT_EQ(frames_until(5), 5u);
    EXPECT_TRUE(wheels[0].shift) << "the turn right after Shift went down";
    EXPECT_TRUE(wheels[1].shift) << "left Shift up, right Shift still held";
    EXPECT_FALSE(wheels[2].shift) << "the turn after both Shifts came up";
    EXPECT_TRUE(wheels[3].ctrl) << "the turn right after Ctrl went down";
    EXPECT_FALSE(wheels[4].ctrl) << "the turn after Ctrl came up";
    for (const Modifiers& m : wheels) EXPECT_FALSE(m.alt);
}

TEST(WindowShell, AnOversizedWindowFillsTheWorkAreaAndTakesItsOptions) {
    WindowOptions o;
    o.title = "oversized";
    o.width = 3000;
    o.height = 2000;
    o.min_width = 960;
    o.min_height = 600;
    o.clear_color = std::array<float, 4>{8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 1.0f};
    o.intercept_close = true;
    auto opened = Window::open(o);
    ASSERT_TRUE(opened) << opened.error();
    Window& w = **opened;
    ASSERT_TRUE(w.inner_size());
    EXPECT_EQ(*w.inner_size(), (Vec2{3000, 2000}));
    const auto area = w.monitor_work_area();
    ASSERT_TRUE(area);
    EXPECT_FALSE(w.maximized());  // Xvfb runs no window manager
    w.fill_work_area();
    std::shared_ptr<const Image> shot;
    for (int frame = 0; frame < 6 && !shot; ++frame)
        w.run_frame([&](Ui& ui) {
            ui.ctx().request_repaint();
            if (frame == 2) ui.ctx().request_screenshot(7);
            for (const auto& s : ui.ctx().input().screenshots()) shot = s.image;
        });
    EXPECT_EQ(*w.inner_size(), area->size());
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, static_cast<std::uint32_t>(area->width()));
    // Nothing drawn: the clear colour shows.
    EXPECT_EQ(shot->rgba[0], 8);
    EXPECT_TRUE(w.take_dropped().empty());
    EXPECT_FALSE(w.close_requested());
    w.request_close();
    EXPECT_TRUE(w.should_close());
    w.cancel_close();
    EXPECT_FALSE(w.should_close());
}

}  // namespace
}  // namespace quorvane::imx
