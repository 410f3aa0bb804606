// Clicks, drags, double and secondary clicks, keyboard focus with Tab, Escape
// and the arrow lock, and accessibility action requests.
#include <gtest/gtest.h>

#include "imx/harness.h"

namespace quorvane::imx {
namespace {

// All presses in the single-widget tests are placed relative to this box; (150, 120) is inside it
// and (10, 10) is not.
const Rect kBox{{100, 100}, {200, 150}};
const Id kId = Id::of("box");

// Holds one widget and its input. Events queued on h take effect in the next step(), which runs
// one frame, so the order of queued events and steps decides what shares a frame.
struct Widget {
    // ImGui finds the hovered window from the previous frame's windows.
    Widget() { h.frame(); }
    Harness h;
    // Written inside the frame callback and kept, so a test can look at it after a loop of steps.
    Response last;
    Response step(Sense sense = Sense::click_and_drag()) {
        h.frame([&](Ui& ui) { last = ui.interact(kBox, kId, sense); });
        return last;
    }
};

// The pointer moves by (3, 2), about 3.6 points, which stays below the 6-point threshold, so the
// release still counts as a click.
TEST(Response, ReleaseWithoutDragIsAClick) {
    Widget r;
    r.h.press({150, 120});
    Response down = r.step();
    EXPECT_TRUE(down.hovered);
    EXPECT_TRUE(down.pointer_down_on);
    EXPECT_FALSE(down.clicked);
    r.h.move_to({153, 122});  // under the threshold
    EXPECT_FALSE(r.step().drag_started);
    r.h.release({153, 122});
    Response up = r.step();
    EXPECT_TRUE(up.clicked);
    EXPECT_FALSE(up.drag_stopped);
    EXPECT_EQ(up.interact_pointer_pos, (Vec2{153, 122}));
    EXPECT_FALSE(r.step().clicked) << "one click, one frame";
}

// Both events arrive before the widget is drawn once; looking only at the button's state at the
// end of the frame would miss the click.
TEST(Response, PressAndReleaseInOneFrameClick) {
    Widget r;
    r.h.press({150, 120});
    r.h.release({150, 120});
    EXPECT_TRUE(r.step().clicked);
}

TEST(Response, DragStartsPastTheThresholdAndStopsOnRelease) {
    Widget r;
    r.h.press({150, 120});
    r.step();
    r.h.move_to({155, 120});
    // 5 points from the press is not yet a drag, and the movement is not reported as one.
    Response a = r.step();
    EXPECT_FALSE(a.drag_started);
    EXPECT_FALSE(a.dragged);
    r.h.move_to({157, 120});  // 7 from the press: past the 6-point threshold
    Response b = r.step();
    EXPECT_TRUE(b.drag_started);
    EXPECT_TRUE(b.dragged);
    // The delta is the movement since the previous frame, 157 - 155 = 2, not the 7 points from the
    // press.
    EXPECT_EQ(b.drag_delta, (Vec2{2, 0}));
    EXPECT_EQ(r.h.ctx().dragged_id(), kId);
    r.h.move_to({300, 300});  // outside: the drag goes on
    Response c = r.step();
    EXPECT_FALSE(c.drag_started) << "the start is an edge";
    EXPECT_TRUE(c.dragged);
    EXPECT_FALSE(c.hovered);
    // Again per frame: 300 - 157 = 143 and 300 - 120 = 180. The widget that took the press keeps
    // the drag although the pointer has left it.
    EXPECT_EQ(c.drag_delta, (Vec2{143, 180}));
    r.h.release({300, 300});
    Response d = r.step();
    EXPECT_TRUE(d.drag_stopped);
    EXPECT_FALSE(d.clicked);
    EXPECT_EQ(d.interact_pointer_pos, (Vec2{300, 300}));
    r.step();
    // The dragged id is checked a frame after the release, once the frame that reports
    // drag_stopped is over.
    EXPECT_FALSE(r.h.ctx().dragged_id());
}

// A widget that senses no clicks has nothing to tell a drag from, so the drag starts on the press
// without waiting for the threshold.
TEST(Response, DragOnlyWidgetsDragAtOnceAndCanBeStopped) {
    Widget r;
    r.h.press({150, 120});
    Response a = r.step(Sense::drags());
    EXPECT_TRUE(a.drag_started);
    r.h.ctx().stop_dragging();
    r.h.move_to({170, 120});
    Response b = r.step(Sense::drags());
    EXPECT_FALSE(b.dragged) << "a stopped drag does not come back while the button is held";
}

TEST(Response, DoubleAndSecondaryClicks) {
    Widget r;
    // Each round is a complete click in its own frame; only the second one reports the double
    // click.
    for (int i = 0; i < 2; ++i) {
        r.h.press({150, 120});
        r.h.release({150, 120});
        r.step();
    }
    EXPECT_TRUE(r.last.double_clicked);
    // Moves the harness's clock on, so the next click is too late to pair without the test having
    // to wait.
    r.h.advance(1.0);
    r.h.press({150, 120});
    r.h.release({150, 120});
    EXPECT_FALSE(r.step().double_clicked) << "too late for a double click";
    r.h.press({150, 120}, PointerButton::Secondary);
    r.h.release({150, 120}, PointerButton::Secondary);
    Response s = r.step();
    EXPECT_TRUE(s.secondary_clicked);
    EXPECT_FALSE(s.clicked);
}

TEST(Response, PressOutsideOrWhileDisabledDoesNothing) {
    Widget r;
    r.h.press({10, 10});
    r.step();
    r.h.move_to({150, 120});
    r.h.release({150, 120});
    EXPECT_FALSE(r.step().clicked) << "the press began elsewhere";
    Harness h;
    h.frame();
    h.press({150, 120});
    h.release({150, 120});
    Response resp;
    // The last argument disables the widget: neither the click nor the hover is reported although
    // the pointer is on it.
    h.frame([&](Ui&) { resp = h.ctx().interact(kBox, kId, Sense::clicks(), false); });
    EXPECT_FALSE(resp.clicked);
    EXPECT_FALSE(resp.hovered);
}

TEST(Response, UnusableRectanglesNeverInteract) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A corner that is not a number, a rectangle of zero width, and one whose max.x of 40 lies
    // left of its min.x of 50. The click at x = 100 falls right on the zero-width one.
    for (Rect bad : {Rect{{nan, 0}, {10, 10}}, Rect{{100, 100}, {100, 150}}, Rect{{50, 50}, {40, 60}}}) {
        Harness h;
        h.frame();
        h.press({100, 120});
        h.release({100, 120});
        Response resp;
        h.frame([&](Ui& ui) { resp = ui.interact(bad, kId, Sense::click_and_drag()); });
        EXPECT_FALSE(resp.clicked);
        EXPECT_FALSE(resp.hovered);
    }
}

TEST(Response, ClickRequestFromTheAccessibilityQueue) {
    Widget r;
    // Two requests are queued but only kId is drawn, so one is taken by its widget and the other
    // finds no taker.
    r.h.ctx().actions().push({kId, AccessAction::Click, {}});
    r.h.ctx().actions().push({Id::of("other"), AccessAction::Click, {}});
    EXPECT_TRUE(r.step().clicked);
    EXPECT_EQ(r.h.ctx().actions().size(), 0u) << "requests nobody took are dropped after the frame";
    // A request counts for one frame only; if it stayed queued, the widget would click again here.
    EXPECT_FALSE(r.step().clicked);
}

// Three focusable widgets in a row.
struct Row {
    Harness h;
    std::array<Id, 3> ids{Id::of("a"), Id::of("b"), Id::of("c")};
    std::optional<FocusLock> lock;  // set by the focused widget
    void step() {
        h.frame([&](Ui& ui) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // The widgets start at x = 10, 70 and 130 and are 50 wide, so they do not overlap.
                Rect r = Rect::from_min_size({10.0f + 60.0f * static_cast<float>(i), 10}, {50, 20});
                Response resp = ui.interact(r, ids[i], Sense::clicks());
                // The lock is set while drawing, by the widget that has focus, and so takes effect
                // for keys arriving in a later frame.
                if (resp.has_focus && lock) ui.ctx().focus().set_lock(ids[i], *lock);
            }
        });
    }
    std::optional<Id> focused() { return h.ctx().focus().focused(); }
};

// Focus follows the order in which widgets are drawn and wraps at both ends. The steps build on
// each other: each one starts from the focus the previous one left.
TEST(Focus, TabWalksTheDrawingOrderAndEscapeLeaves) {
    Row w;
    w.step();
    w.h.key(Key::Tab, true);
    w.step();
    EXPECT_FALSE(w.focused()) << "Tab without a focused widget is the shell's key";
    w.h.ctx().focus().request_focus(w.ids[0]);
    w.step();
    Modifiers shift;
    shift.shift = true;
    struct Step {
        Key key;
        Modifiers mods;
        std::optional<Id> want;
    };
    // Starting from the first widget, three Tabs end there again, Shift+Tab wraps back to the
    // third, Right wraps to the first and Up to the third. Shift+Left leaves focus where it is,
    // and Escape clears it.
    const Step steps[] = {
        {Key::Tab, {}, w.ids[1]},        {Key::Tab, {}, w.ids[2]},        {Key::Tab, {}, w.ids[0]},  // wraps
        {Key::Tab, shift, w.ids[2]},     {Key::ArrowRight, {}, w.ids[0]}, {Key::ArrowUp, {}, w.ids[2]},
        {Key::ArrowLeft, shift, w.ids[2]},  // not a plain arrow
        {Key::Escape, {}, std::nullopt},
    };
    for (const Step& s : steps) {
        w.h.key(s.key, true, s.mods);
        bool still_there = false;
        // Draws the row by hand instead of calling step(), because the key has to be looked up
        // within the frame.
        w.h.frame([&](Ui& ui) {
            still_there = ui.ctx().input().key_pressed(s.key);
            for (std::size_t i = 0; i < w.ids.size(); ++i)
                ui.interact(Rect::from_min_size({10.0f + 60.0f * static_cast<float>(i), 10}, {50, 20}), w.ids[i],
                            Sense::clicks());
        });
        EXPECT_EQ(w.focused(), s.want) << key_name(s.key);
        EXPECT_TRUE(still_there) << "focus reads keys without taking them";
    }
}

TEST(Focus, LockedArrowsStayWithTheFocusedWidget) {
    Row w;
    w.lock = FocusLock{.horizontal_arrows = true};
    w.step();
    w.h.ctx().focus().request_focus(w.ids[1]);
    w.step();
    bool consumed = false;
    w.h.key(Key::ArrowRight, true);
    // Two presses in one frame: focus must not move for either of them.
    w.h.key(Key::ArrowRight, true);
    w.h.frame([&](Ui& ui) {
        consumed = ui.ctx().input().consume_key(Modifiers::none(), Key::ArrowRight);
        // Nothing sets the lock in this frame, so the one from the step before is what protects
        // the arrows.
        ui.interact(Rect::from_min_size({70, 10}, {50, 20}), w.ids[1], Sense::clicks());
    });
    EXPECT_TRUE(consumed) << "the widget, not focus movement, gets the arrows";
    EXPECT_EQ(w.focused(), w.ids[1]);
    // The vertical axis is not locked: Down moves on.
    w.step();
    // The step just before drew the whole row again, after a frame with only the middle widget, so
    // there is a next widget for Down to reach.
    w.h.key(Key::ArrowDown, true);
    w.step();
    EXPECT_EQ(w.focused(), w.ids[2]);
}

TEST(Focus, FocusLapsesWhenTheWidgetIsNotDrawn) {
    Row w;
    w.step();
    w.h.ctx().focus().request_focus(w.ids[2]);
    w.step();
    EXPECT_EQ(w.focused(), w.ids[2]);
    // A frame without widgets: focus cannot stay with an id that was not drawn, or keys would go
    // to something no longer on screen.
    w.h.frame();
    EXPECT_FALSE(w.focused());
}

}  // namespace
}  // namespace quorvane::imx
