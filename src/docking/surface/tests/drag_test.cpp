// Tab drags: drop zones, the target under the pointer, the preview while the
// button is held, and the one action a release produces (or none).
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "surface_fixture.h"

namespace wexel_ui::testing {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// With sides of 100, pointer coordinates read directly as percentages of the size.
const imx::Rect kSquare{{0, 0}, {100, 100}};

TEST(DropZone, EdgesWithinAQuarterElseCentre) {
    struct Case {
        imx::Rect rect;
        float band;
        imx::Vec2 p;
        std::optional<Zone> zone;
    };
    // The pairs 25 and 26, and band 10 with y 5 and 10, pin both sides of each limit. At (100,
    // 100) Right and Bottom tie at distance 0 and the earlier Right wins. A band of 500 is capped
    // at the height of 100, so y 99 is still inside it.
    const Case cases[] = {
        {kSquare, 0, {0, 50}, Zone::Left},
        {kSquare, 0, {0, 0}, Zone::Left},  // a corner: Left before Top
        {kSquare, 0, {100, 100}, Zone::Right},
        {kSquare, 0, {50, 0}, Zone::Top},
        {kSquare, 0, {50, 100}, Zone::Bottom},
        {kSquare, 0, {25, 50}, Zone::Left},
        {kSquare, 0, {75, 50}, Zone::Right},
        {kSquare, 0, {26, 50}, Zone::Center},
        {kSquare, 0, {50, 50}, Zone::Center},
        {kSquare, 10, {2, 5}, Zone::Center},   // inside the band
        {kSquare, 10, {2, 10}, Zone::Left},    // just below it
        {kSquare, 500, {50, 99}, Zone::Center},
        {kSquare, -0.0f, {0, 50}, Zone::Left},
        {kSquare, -1, {0, 50}, std::nullopt},
        {kSquare, kInf, {0, 50}, std::nullopt},
        {kSquare, 0, {101, 50}, std::nullopt},
        {kSquare, 0, {std::nanf(""), 50}, std::nullopt},
        {{{0, 0}, {0, 100}}, 0, {0, 50}, std::nullopt},
        {{{0, 0}, {2e6f, 100}}, 0, {0, 50}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drop_zone(c.rect, c.band, c.p), c.zone) << c.p.x << "," << c.p.y << " band " << c.band;
}

// The midpoint is (60, 120), and each edge zone replaces just one side of the rectangle with it.
TEST(DropZone, ZoneRectTakesAHalf) {
    const imx::Rect r{{10, 20}, {110, 220}};
    EXPECT_EQ(zone_rect(r, Zone::Center), r);
    EXPECT_EQ(zone_rect(r, Zone::Left), (imx::Rect{{10, 20}, {60, 220}}));
    EXPECT_EQ(zone_rect(r, Zone::Right), (imx::Rect{{60, 20}, {110, 220}}));
    EXPECT_EQ(zone_rect(r, Zone::Top), (imx::Rect{{10, 20}, {110, 120}}));
    EXPECT_EQ(zone_rect(r, Zone::Bottom), (imx::Rect{{10, 120}, {110, 220}}));
    EXPECT_EQ(zone_rect({{0, 0}, {kInf, 1}}, Zone::Center), std::nullopt);
    EXPECT_EQ(zone_rect({{5, 5}, {5, 9}}, Zone::Left), std::nullopt);
}

// hsplit of a and b on 800 × 600: a's group is [0, 398] wide, b's [402, 800].
const L kPair = layout(hsplit(tabs({"a"}), tabs({"b"})));
// A point in a's tab, in the strip at the top of the left group.
constexpr imx::Vec2 kTabA{20, 13};
// Turns a fraction of b's width into a screen x: 0.5 gives 601.
float b_at(float fx) { return 402.0f + fx * 398.0f; }

TEST(TabDrop, SplitsNearAnEdgeAndJoinsInTheMiddle) {
    struct Case {
        float fx;
        Zone zone;
    };
    // At 0.8 the right edge is 0.2 away, within a quarter; at 0.74 it is 0.26 away, so the drop
    // joins. The height of 300 is halfway down, which keeps Top and Bottom out of play.
    for (const Case c : {Case{0.8f, Zone::Right}, Case{0.74f, Zone::Center}, Case{0.1f, Zone::Left}}) {
        Surface s;
        Out last;
        const auto actions = s.drag_via(kPair, kTabA, {b_at(c.fx), 280}, {b_at(c.fx), 300}, &last);
        EXPECT_EQ(actions, (std::vector<A>{A::Move{"a", "b", Pl::split(c.zone)}})) << c.fx;
        EXPECT_EQ(last.interacted, Id("a"));
        EXPECT_FALSE(s.dragging());
        // Both records must be gone: the surface's own drag and the toolkit's idea of the dragged
        // widget.
        EXPECT_FALSE(s.h.ctx().dragged_id());
    }
    Surface s;
    // At y 5 the pointer is in the strip, so a tab placement comes out, where the same x in the
    // body would give the centre zone.
    EXPECT_EQ(s.drag_via(kPair, kTabA, {b_at(0.5f), 280}, {b_at(0.5f), 5}, nullptr),
              (std::vector<A>{A::Move{"a", "b", Pl::tab()}}))
        << "b's strip, right of its only tab";
}

TEST(TabDrop, ReleaseCloserThanTwoToTheOriginDoesNothing) {
    // The distance counts from this point, not from the press: with d at 0 the pointer is far from
    // a's tab and still nothing happens. Exactly 2 is enough.
    const imx::Vec2 via{b_at(0.5f), 300};
    for (const float d : {0.0f, 1.9f, 2.0f}) {
        Surface s;
        const auto actions = s.drag_via(kPair, kTabA, via, {via.x + d, via.y});
        if (d < 2.0f) EXPECT_TRUE(actions.empty()) << d;
        else EXPECT_EQ(actions, (std::vector<A>{A::Move{"a", "b", Pl::split(Zone::Center)}})) << d;
    }
}

TEST(TabDrop, PreviewWhileHeldShowsTheZone) {
    Surface s;
    s.move_to(kTabA);
    s.frame(kPair);
    // Press and movement are fed in separate frames, so the button is seen going down on the tab
    // before the pointer leaves it.
    s.press(kTabA);
    s.frame(kPair);
    s.move_to({b_at(0.9f), 300});
    EXPECT_TRUE(s.frame(kPair).actions.empty());
    ASSERT_TRUE(s.dragging());
    const imx::Color32 fill = s.style.highlight.scaled(0.15f);
    // The right half of b's group starts at its middle, 402 + 199 = 601. Shrinking by 1 leaves
    // (602, 1) to (799, 599).
    const imx::Rect expected = imx::Rect{{601, 0}, {800, 600}}.shrink(1);
    int fills = 0;
    int outlines = 0;
    for (const imx::Shape& sh : s.h.shapes()) {
        if (sh.kind == imx::Shape::Kind::RectFilled && sh.color == fill) {
            ++fills;
            EXPECT_EQ(sh.points[0], expected.min);
            EXPECT_EQ(sh.points[1], expected.max);
        }
        // Adds 1 for each stroke in the unscaled highlight colour with width 2.
        outlines += sh.kind == imx::Shape::Kind::RectStroke && sh.color == s.style.highlight && sh.width == 2.0f;
    }
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(outlines, 1);
    // The same drag over a's own body has no destination: the window outline only.
    s.move_to({200, 300});
    s.frame(kPair);
    fills = 0;
    for (const imx::Shape& sh : s.h.shapes()) fills += sh.kind == imx::Shape::Kind::RectFilled && sh.color == fill;
    EXPECT_EQ(fills, 0);
}

TEST(TabDrop, OwnStripReordersAndOwnGroupOrOnlyPanelDoNothing) {
    {
        Surface s;
        const L l = layout(tabs({"a", "b", "c"}));
        s.frame(l);
        // Tab bounds come from the accessibility nodes, which exist only once a frame has been
        // shown.
        const imx::Rect ta = s.node(s.tab_id("a"))->bounds;
        const imx::Rect tc = s.node(s.tab_id("c"))->bounds;
        // Released 3 points into a's tab, so the move names a as the tab to insert at.
        EXPECT_EQ(s.drag_via(l, tc.center(), {tc.center().x, 200}, {ta.min.x + 3, 13}),
                  (std::vector<A>{A::Move{"c", "a", Pl::tab(Id("a"))}}));
        EXPECT_TRUE(s.drag_via(l, ta.center(), {400, 200}, {400, 300}).empty()) << "own group's centre";
    }
    Surface s;
    // x 5 is within the left quarter of a's group, but a is alone there, so splitting it off would
    // change nothing.
    EXPECT_TRUE(s.drag_via(kPair, kTabA, {200, 300}, {5, 300}).empty()) << "the only panel over its own edge";
    EXPECT_TRUE(s.drag_via(kPair, kTabA, {200, 300}, {200, 310}).empty());
}

TEST(TabDrop, RefusedDropIsDroppedSilently) {
    Surface s;
    const L l = layout(tabs({"a", "b"}));
    s.frame(l);
    const imx::Rect ta = s.node(s.tab_id("a"))->bounds;
    const imx::Vec2 end{700, 13};  // the strip right of every tab
    // The surface only reports the move. The test passes the same layout again, so the identical
    // drag can be repeated under other permissions.
    EXPECT_EQ(s.drag_via(l, ta.center(), {400, 200}, end), (std::vector<A>{A::Move{"a", "b", Pl::tab()}}));
    s.permissions["b"] = {true, true, true, false};  // b takes no tabs: the model refuses
    Out last;
    // A refusal leaves no trace: no action, no panel marked as interacted with, and no error.
    EXPECT_TRUE(s.drag_via(l, ta.center(), {400, 200}, end, &last).empty());
    EXPECT_FALSE(last.interacted);
    EXPECT_FALSE(last.error);
}

// The panel keeps its grip of (30, 13), so a release at (601, 300) puts the corner at (571, 287).
// A size of 398 by 600 has to fit in 800 by 600, which moves the corner back to (402, 0).
TEST(TabDrop, NoDestinationFloatsOutsideTheDragRectangle) {
    Surface s;
    s.permissions["b"] = Permissions::none();  // a headless group: splittable, never joined
    Out last;
    // The drag starts at (30, 13), 30 and 13 into a's group.
    EXPECT_EQ(s.drag_via(kPair, kTabA, {30, 13}, {b_at(0.5f), 300}, &last),
              (std::vector<A>{A::Float{"a", Rect{402, 0, 398, 600}}}));
    EXPECT_EQ(last.interacted, Id("a"));
    // With floating forbidden as well, no outcome is left and the drag ends without an action.
    s.permissions["a"] = {true, false, true, true};
    EXPECT_TRUE(s.drag_via(kPair, kTabA, {30, 13}, {b_at(0.5f), 300}).empty()) << "may not float";
}

TEST(TabDrop, FloatingWindowOverTheTreeTakesTheDrop) {
    Surface s;
    // The window covers x 450 to 750 and y 200 to 400, on top of b's group.
    const L l = layout(hsplit(tabs({"a"}), tabs({"b"})), {window({"c"}, {450, 200, 300, 200})});
    s.frame(l);
    // (600, 310) is inside the window and near its middle, so c takes the drop although b lies
    // below the same point.
    EXPECT_EQ(s.drag_via(l, kTabA, {590, 300}, {600, 310}),
              (std::vector<A>{A::Move{"a", "c", Pl::split(Zone::Center)}}));
    // y 190 is just above the window. In b's group that is about 0.32 of the height, past the top
    // quarter, hence the centre.
    EXPECT_EQ(s.drag_via(l, kTabA, {590, 180}, {600, 190}),
              (std::vector<A>{A::Move{"a", "b", Pl::split(Zone::Center)}}))
        << "outside the window";
    // A floating panel dropped on its own window's body floats anew where it is let go.
    const imx::Rect tc = s.node(s.tab_id("c"))->bounds;
    const imx::Vec2 grab = tc.center();
    // The rectangle follows the pointer from here, not from the grab: the release is (20, 10)
    // further on, so the window goes from (450, 200) to (470, 210).
    const imx::Vec2 via{grab.x + 10, grab.y + 60};
    const std::vector<A> again = s.drag_via(l, grab, via, {via.x + 20, via.y + 10});
    ASSERT_EQ(again.size(), 1u);
    const auto* f = std::get_if<A::Float>(&again[0].kind);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->panel, "c");
    EXPECT_NEAR(f->rect.x, 470, 1e-3);
    EXPECT_NEAR(f->rect.y, 210, 1e-3);
    EXPECT_NEAR(f->rect.width, 300, 1e-3);
    EXPECT_NEAR(f->rect.height, 200, 1e-3);
}

// Each case starts a real drag first and then interrupts it, so an empty result cannot come from a
// drag that never began.
TEST(TabDrop, EscapeFocusLossAndBlockedRegionsCancel) {
    enum class Stop { Escape, FocusLost, Blocked };
    for (const Stop stop : {Stop::Escape, Stop::FocusLost, Stop::Blocked}) {
        Surface s;
        // The region starts at x 700: the drag begins outside it at 601 and is moved into it at
        // about 760.
        if (stop == Stop::Blocked) s.blocked = {{{700, 0}, {800, 600}}};
        s.move_to(kTabA);
        s.frame(kPair);
        s.press(kTabA);
        s.frame(kPair);
        s.move_to({b_at(0.5f), 300});
        s.frame(kPair);
        ASSERT_TRUE(s.dragging());
        if (stop == Stop::Escape) s.key(imx::Key::Escape);
        if (stop == Stop::FocusLost) send(s.h, imx::event::Focus{false});
        s.move_to({b_at(0.9f), 300});
        const Out out = s.frame(kPair);
        EXPECT_TRUE(out.actions.empty());
        for (const imx::Shape& sh : s.h.shapes())
            EXPECT_NE(sh.color, s.style.highlight.scaled(0.15f)) << "no preview";
        // A blocked region is checked only for giving no preview or action while the button is
        // held; its drag records are checked after the release.
        if (stop != Stop::Blocked) {
            EXPECT_FALSE(s.dragging());
            EXPECT_FALSE(s.h.ctx().dragged_id());
        }
        // Focus comes back before the button goes up, so the empty release shows that the drag
        // itself has ended, not merely that the window is unfocused.
        if (stop == Stop::FocusLost) send(s.h, imx::event::Focus{true});
        s.release({b_at(0.9f), 300});
        EXPECT_TRUE(s.frame(kPair).actions.empty());
        EXPECT_FALSE(s.dragging());
    }
}

// Calls finish_drag directly with a hand-made target list, since a layout with thousands of groups
// would be needed to reach the limit otherwise.
TEST(TabDrop, MoreThan4096TargetsGiveNoDestination) {
    Surface s;
    const L l = layout(hsplit(tabs({"a"}), tabs({"b"})));
    s.move_to({10, 10});
    s.frame(l);
    s.press({10, 10});
    s.frame(l);
    for (const std::size_t count : {std::size_t{4096}, std::size_t{4097}}) {
        s.release({500, 300});
        std::vector<A> actions;
        s.h.frame([&](imx::Ui& ui) {
            Renderer<Id> r(ui.ctx(), s.id, l, s.style, s.label_fn, s.permissions_fn, s.limits_fn, s.content);
            DropTarget<Id> t;
            // The empty rectangle stands for a tab that is not shown, and no strip is set, so the
            // drop is judged by the zones of the whole area.
            t.tabs = {{"b", imx::Rect{}}};
            t.rect = {{0, 0}, {800, 600}};
            t.tabbable = true;
            t.anchor = "b";
            r.targets.assign(count, t);
            // The record is planted by hand with a grip of (10, 10). A release at (500, 300)
            // without a destination therefore floats the panel at (490, 290), in its recorded size
            // of 100 by 100.
            ui.ctx().temp().insert(drag_key(s.id), Drag<Id>{{10, 10}, {{0, 0}, {100, 100}}, {10, 10}, "a"});
            r.finish_drag({{0, 0}, {800, 600}});
            // The renderer lives only inside this callback, so its actions are copied out for the
            // checks after the frame.
            actions = r.actions;
        });
        if (count == 4096) EXPECT_EQ(actions, (std::vector<A>{A::Move{"a", "b", Pl::split(Zone::Center)}}));
        else EXPECT_EQ(actions, (std::vector<A>{A::Float{"a", Rect{490, 290, 100, 100}}}));
        // Holds the button down again, so the next count has a release to finish.
        s.press({10, 10});
        s.frame(l);
    }
}

}  // namespace
}  // namespace wexel_ui::testing
