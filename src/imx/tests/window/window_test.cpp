// The window shell against a real X server (run under Xvfb): a waiting frame
// wakes for another thread, a repaint deadline ends the wait, synthetic input
// from the raw-input hook reaches widgets, and screenshots arrive top row
// first in the next frame.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "imx/window.h"
#include "support/xvfb_display.h"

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
