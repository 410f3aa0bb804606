// Floating windows: kept on the screen, stacked as the toolkit stacks them,
// raised on request, moved by their grip and resized by their corner.
#include <gtest/gtest.h>

#include "surface_fixture.h"

namespace wexel_ui::testing {
namespace {

// Only the bounds for the clamp cases below; the drawing test builds its own surface of the same
// 1200 by 800 size.
const imx::Rect kScreen{{0, 0}, {1200, 800}};

// The size is settled before the position: each extent is held between 1 and the length of the
// bounds, then the rectangle is shifted inside without further change. From -500 to -200 the width
// of 300 survives and lands at 0 to 300; from -500 to 1500 the width of 2000 is first cut to 1200.
// An empty rectangle at (50, 60) grows to one unit each way.
TEST(ClampFloat, KeepsTheRectangleInsideTheBounds) {
    struct Case {
        imx::Rect in;
        imx::Rect bounds;
        imx::Rect out;
    };
    const Case cases[] = {
        {{{-500, 100}, {-200, 300}}, kScreen, {{0, 100}, {300, 300}}},
        {{{-500, 100}, {1500, 300}}, kScreen, {{0, 100}, {1200, 300}}},
        {{{10, 10}, {10.25f, 20}}, kScreen, {{10, 10}, {11, 20}}},
        {{{1100, 700}, {1400, 900}}, kScreen, {{900, 600}, {1200, 800}}},
        {{{50, 60}, {50, 60}}, kScreen, {{50, 60}, {51, 61}}},
        {{{-5, -5}, {5, 5}}, {{0, 0}, {0, 100}}, {{-5, -5}, {5, 5}}},  // bounds not usable: unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_float(c.in, c.bounds), c.out) << c.in.min.x << "," << c.in.min.y;
}

// Limits apply to the panel, so the header's 26 comes on top of the height: a smallest size of 200
// by 150 draws 200 by 176, and a largest of 600 by 300 draws 600 by 326. A window hanging over the
// lower edge is moved, not shortened: y 700 with height 200 is drawn from 600 to 800.
TEST(FloatingWindow, DrawnOnTheScreenAndWithinItsLimits) {
    struct Case {
        // Stored as x, y, width, height, whereas drawn below holds two corners.
        Rect stored;
        std::optional<SizeLimits> limits;
        imx::Rect drawn;
    };
    const Case cases[] = {
        {{-500, 100, 300, 200}, std::nullopt, {{0, 100}, {300, 300}}},
        {{-500, 100, 2000, 200}, std::nullopt, {{0, 100}, {1200, 300}}},
        {{100, 700, 300, 200}, std::nullopt, {{100, 600}, {400, 800}}},
        {{100, 100, 50, 50}, SizeLimits{{200, 150}, {1e6f, 1e6f}}, {{100, 100}, {300, 276}}},
        {{100, 100, 900, 500}, SizeLimits{{0, 0}, {600, 300}}, {{100, 100}, {700, 426}}},
    };
    for (const Case& c : cases) {
        Surface s({1200, 800});
        if (c.limits) s.limits["c"] = *c.limits;
        const L l = layout(tabs({"a"}), {window({"c"}, c.stored)});
        s.frame(l);
        s.frame(l);
        const imx::AccessNode* grip = s.node(s.grip_id("c"));
        const imx::AccessNode* corner = s.node(s.resize_grip_id("c"));
        ASSERT_NE(grip, nullptr);
        ASSERT_NE(corner, nullptr);
        EXPECT_EQ(grip->name, "Move to group");
        EXPECT_EQ(corner->name, "Resize panel window");
        // The grip sits in the window's top left corner and the resize grip in its bottom right,
        // so the two nodes together give the whole drawn rectangle.
        EXPECT_EQ(grip->bounds.min, c.drawn.min) << c.stored.x;
        EXPECT_EQ(corner->bounds.max, c.drawn.max) << c.stored.x;
        // The first tab starts after the move grip, which is 12 wide.
        EXPECT_EQ(s.node(s.tab_id("c"))->bounds.min.x, c.drawn.min.x + 12);
    }
}

// c's window lies under d's where they overlap around (350, 250).
const L kOverlap = layout(hsplit(tabs({"a"}), tabs({"b"})),
                          {window({"c"}, {100, 100, 300, 200}), window({"d"}, {200, 150, 300, 200})});

// The same constant layout is passed throughout, with d listed last, so the change of target can
// only come from the toolkit's own stacking order.
TEST(FloatingWindow, TheWindowClickedLastTakesTheDrops) {
    Surface s;
    s.frame(kOverlap);
    s.frame(kOverlap);
    const imx::Vec2 tab_a{20, 13};
    EXPECT_EQ(s.drag_via(kOverlap, tab_a, {340, 240}, {350, 250}),
              (std::vector<A>{A::Move{"a", "d", Pl::split(Zone::Center)}}));
    // x 150 is left of d's edge at 200, so this click can reach only c.
    const Out pressed = s.click(kOverlap, {150, 200});
    EXPECT_EQ(pressed.interacted, Id("c"));
    EXPECT_EQ(s.drag_via(kOverlap, tab_a, {340, 240}, {350, 250}),
              (std::vector<A>{A::Move{"a", "c", Pl::split(Zone::Center)}}));
}

TEST(FloatingWindow, RaiseBringsTheWindowForwardFromTheNextFrame) {
    Surface s;
    s.frame(kOverlap);
    s.frame(kOverlap);
    // The last entry of the layer order is the frontmost layer. It is looked up anew on each call
    // because frames run in between.
    const auto front = [&] { return s.h.ctx().layer_order().back().id; };
    ASSERT_EQ(front(), s.window_area("d"));

    s.raise = "a";  // docked: nothing to raise
    EXPECT_FALSE(s.frame(kOverlap).interacted);
    EXPECT_EQ(front(), s.window_area("d"));

    s.raise = "c";
    const Out out = s.frame(kOverlap);
    // A raise is reported like a click in the window, and the focus moves to the raised panel's
    // tab as well.
    EXPECT_EQ(out.interacted, Id("c"));
    EXPECT_EQ(front(), s.window_area("c"));
    EXPECT_EQ(s.h.ctx().focus().focused(), s.tab_id("c"));
    EXPECT_EQ(s.drag_via(kOverlap, {20, 13}, {340, 240}, {350, 250}),
              (std::vector<A>{A::Move{"a", "c", Pl::split(Zone::Center)}}));
}

// Press on c's move grip, then move by (30, 20).
struct GripDrag {
    Surface s;
    L l = layout(tabs({"a"}), {window({"c", "d"}, {100, 100, 300, 200})});
    // Halfway across the 12 wide grip and halfway down the 26 high header of a window at (100,
    // 100).
    const imx::Vec2 grip{106, 113};
    // The stored position plus the movement of (30, 20); the size must not change.
    const A moved = A::MoveFloating{"c", Rect{130, 120, 300, 200}};
    const A back = A::MoveFloating{"c", Rect{100, 100, 300, 200}};

    // Pointer arrival, press and movement each get a frame of their own, so the grip is hovered
    // before it is pressed and held before it moves. The result is that of the first frame with
    // movement.
    Out start() {
        s.frame(l);
        s.move_to(grip);
        s.frame(l);
        s.press(grip);
        s.frame(l);
        s.move_to({grip.x + 30, grip.y + 20});
        return s.frame(l);
    }
};

TEST(FloatingWindow, MoveGripMovesEveryFrameAndEndsOnRelease) {
    GripDrag g;
    const Out during = g.start();
    EXPECT_EQ(during.actions, (std::vector<A>{g.moved}));
    EXPECT_EQ(during.window_dragged, Id("c"));
    g.s.release({500, 400});
    const Out end = g.s.frame(g.l);
    // Movement is counted from the previous frame and added to the stored rectangle. The test
    // never applies the actions, so that is still at (100, 100): the pointer goes from (136, 133)
    // to (500, 400), a step of (364, 267), which gives (464, 367).
    EXPECT_EQ(end.actions, (std::vector<A>{A::MoveFloating{"c", Rect{464, 367, 300, 200}}}))
        << "the release frame's movement still counts";
    EXPECT_FALSE(end.window_dragged);
    EXPECT_EQ(end.window_released, (std::pair<Id, imx::Vec2>{"c", {500, 400}}));
    // The drag state lives in the context's temporary storage under a key made from the surface
    // id; it must be gone once the drag ends.
    EXPECT_EQ(g.s.h.ctx().temp().get<GroupDrag<Id>>(group_drag_key(g.s.id)), nullptr);
}

TEST(FloatingWindow, EscapeOrFocusLossPutsTheWindowBack) {
    for (const bool escape : {true, false}) {
        GripDrag g;
        g.start();
        if (escape) g.s.key(imx::Key::Escape);
        else send(g.s.h, imx::event::Focus{false});
        // Queued in the same frame as the cancel. If this step still counted, the window would
        // land at (130, 140) instead of its starting place.
        g.s.move_to({g.grip.x + 60, g.grip.y + 60});
        const Out out = g.s.frame(g.l);
        EXPECT_EQ(out.actions, (std::vector<A>{g.back})) << escape;
        EXPECT_FALSE(out.window_released);
        EXPECT_EQ(g.s.h.ctx().temp().get<GroupDrag<Id>>(group_drag_key(g.s.id)), nullptr);
    }
}

TEST(FloatingWindow, BlockedRegionsAndLockedPanelsStopTheWindowDrag) {
    {
        GripDrag g;
        // The region covers the pointer's position (136, 133) during the drag. The window still
        // follows the pointer, but it is reported neither as dragged nor, at (150, 150), as
        // released, so no docking can follow from it.
        g.s.blocked = {{{120, 110}, {200, 200}}};
        const Out during = g.start();
        EXPECT_EQ(during.actions, (std::vector<A>{g.moved}));
        EXPECT_FALSE(during.window_dragged);
        g.s.release({150, 150});
        EXPECT_FALSE(g.s.frame(g.l).window_released);
    }
    GripDrag g;
    // The first flag is the permission to move. The grip belongs to c, yet one locked panel in the
    // group holds the whole window, and the drag does not even start.
    g.s.permissions["d"] = {false, true, true, true};
    const Out during = g.start();
    EXPECT_TRUE(during.actions.empty());
    EXPECT_FALSE(during.window_dragged);
    EXPECT_EQ(g.s.h.ctx().temp().get<GroupDrag<Id>>(group_drag_key(g.s.id)), nullptr);
}

TEST(FloatingWindow, ResizeGripByKeysAndByDragWithinLimits) {
    Surface s;
    // With the style's smallest panel size at zero, the floor of 40 by 46 checked below is what
    // remains.
    s.style.min_panel = 0;
    const L l = layout(tabs({"a"}), {window({"c"}, {100, 100, 300, 200})});
    s.frame(l);
    s.frame(l);
    s.h.ctx().actions().push({s.resize_grip_id("c"), imx::AccessAction::Focus, {}});
    s.frame(l);
    s.key(imx::Key::ArrowRight);
    s.key(imx::Key::ArrowRight);
    // One arrow step is 8, so the width goes from 300 to 308.
    EXPECT_EQ(s.frame(l).actions, (std::vector<A>{A::MoveFloating{"c", Rect{100, 100, 308, 200}}}))
        << "two presses in a frame count once";
    s.key(imx::Key::ArrowUp);
    // The width is 300 again because the layout passed in was never updated with the earlier
    // action.
    EXPECT_EQ(s.frame(l).actions, (std::vector<A>{A::MoveFloating{"c", Rect{100, 100, 300, 192}}}));
    EXPECT_EQ(s.h.ctx().focus().focused(), s.resize_grip_id("c")) << "arrows do not move the focus away";

    // Six units inside the window's bottom right corner at (400, 300).
    const imx::Vec2 corner{394, 294};
    s.move_to(corner);
    s.frame(l);
    s.press(corner);
    s.frame(l);
    // Far past the window's own top left corner: the size stops at its floor and the position
    // stays put.
    s.move_to({corner.x - 1000, corner.y - 1000});
    EXPECT_EQ(s.frame(l).actions, (std::vector<A>{A::MoveFloating{"c", Rect{100, 100, 40, 46}}}));
    s.release({corner.x - 1000, corner.y - 1000});
    s.frame(l);

    s.permissions["c"] = {false, true, true, true};
    s.move_to(corner);
    s.frame(l);
    s.press(corner);
    s.frame(l);
    s.move_to({corner.x + 50, corner.y});
    EXPECT_TRUE(s.frame(l).actions.empty()) << "a window that may not move is not resized";
}

}  // namespace
}  // namespace wexel_ui::testing
