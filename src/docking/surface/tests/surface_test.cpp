// The dock area: entry checks, splits with their dividers, stacks with their
// headers, collapse buttons and handles, and the surface's owned widget ids.
#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "surface_fixture.h"

namespace wexel_ui::testing {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Shortens the expected values. The path leads from the root to the split: false for the first
// child, true for the second, and empty for the root itself.
A resize_split(std::vector<bool> path, SplitSize size) { return A::ResizeSplit{std::move(path), size}; }

// ---- Entry ---------------------------------------------------------------------

TEST(DockEntry, NothingDockedDrawsNothing) {
    Surface s;
    const Out out = s.frame(layout(std::nullopt));
    EXPECT_TRUE(out.actions.empty());
    EXPECT_FALSE(out.error);
    EXPECT_FALSE(out.interacted);
    EXPECT_FALSE(out.window_released);
    EXPECT_FALSE(out.window_dragged);
    EXPECT_TRUE(s.h.shapes().empty());
    EXPECT_TRUE(s.h.ctx().access().nodes().empty());
    // An empty dock still counts as a complete frame, so the owned list is stored with nothing in
    // it. After a failed frame there is no list at all.
    ASSERT_NE(s.owned(), nullptr);
    EXPECT_EQ(s.owned()->size(), 0u);
}

TEST(DockEntry, StyleChecksFailTheWholeFrame) {
    struct Case {
        const char* what;
        std::function<void(DockStyle&)> change;
        bool ok;
    };
    // The accepted range includes its upper end, 4096. Zero is allowed for the gap, the smallest
    // panel and the stroke, but not for the tab height or the font size. Negative zero compares
    // equal to zero and passes.
    const Case cases[] = {
        {"tab height 0", [](DockStyle& st) { st.tab_height = 0; }, false},
        {"gap -1", [](DockStyle& st) { st.gap = -1; }, false},
        {"min panel 5000", [](DockStyle& st) { st.min_panel = 5000; }, false},
        {"font size infinity", [](DockStyle& st) { st.font.size = kInf; }, false},
        {"font size 0", [](DockStyle& st) { st.font.size = 0; }, false},
        {"stroke NaN", [](DockStyle& st) { st.stroke.width = std::nanf(""); }, false},
        {"gap -0", [](DockStyle& st) { st.gap = -0.0f; }, true},
        {"min panel 0, stroke 0", [](DockStyle& st) { st.min_panel = 0; st.stroke.width = 0; }, true},
        {"limits 4096", [](DockStyle& st) { st.tab_height = st.gap = st.min_panel = st.font.size = 4096; }, true},
    };
    for (const Case& c : cases) {
        Surface s;
        c.change(s.style);
        const Out out = s.frame(layout(stack({entry("a"), entry("b")})));
        if (c.ok) {
            EXPECT_FALSE(out.error) << c.what;
            EXPECT_FALSE(s.h.shapes().empty()) << c.what;
        } else {
            // The failure covers the whole frame: no shape is painted and no body is called, not
            // even for the parts that do not use the bad value.
            EXPECT_EQ(out.error, DockError::InvalidGeometry) << c.what;
            EXPECT_TRUE(s.h.shapes().empty()) << c.what;
            EXPECT_TRUE(s.bodies.empty()) << c.what;
        }
    }
}

TEST(DockEntry, AreaWithoutWidthIsInvalid) {
    Surface s;
    // The harness area is 800 points wide, so starting at x 800 leaves a width of zero.
    s.origin = imx::Vec2{800, 0};  // no free space left in the placement
    EXPECT_EQ(s.frame(layout(stack({entry("a")}))).error, DockError::InvalidGeometry);
}

TEST(DockEntry, AreaCoordinatesSnapToA32ndOfAPoint) {
    Surface s;
    // Each coordinate goes to the nearest 32nd: 10.01 * 32 = 320.32 becomes 320, which is 10, and
    // 10.02 * 32 = 320.64 becomes 321, which is 10.03125.
    s.origin = imx::Vec2{10.01f, 10.02f};
    ASSERT_FALSE(s.frame(layout(stack({entry("a")}))).error);
    const imx::AccessNode* tab = s.node(s.tab_id("a"));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->bounds.min.x, 10.0f);
    EXPECT_EQ(tab->bounds.min.y, 10.03125f);
}

TEST(DockEntry, InvalidLayoutReturnsItsErrorAndEndsDrags) {
    Surface s;
    // The divider covers x 200 to 204, so the press at 202 starts on it.
    const L good = layout(hsplit(tabs({"a"}), tabs({"b"}), SplitSize::fixed_first(200)));
    s.move_to({202, 300});
    s.frame(good);
    s.press({202, 300});
    s.frame(good);
    ASSERT_EQ(s.h.ctx().dragged_id(), s.split_id({}));
    ASSERT_NE(s.owned(), nullptr);

    // The same panel stands in both groups, which the layout check refuses. The button is still
    // down at this point, so the frame has a running drag to end.
    const L broken = layout(hsplit(tabs({"a"}), tabs({"a"})));
    s.move_to({252, 300});
    const Out out = s.frame(broken);
    EXPECT_EQ(out.error, DockError::DuplicatePanel);
    EXPECT_TRUE(out.actions.empty());
    EXPECT_TRUE(s.h.shapes().empty());
    // Both records of the drag must go: the surface's owned list and the toolkit's dragged widget.
    EXPECT_EQ(s.owned(), nullptr);
    EXPECT_FALSE(s.h.ctx().dragged_id());

    s.move_to({302, 300});
    EXPECT_TRUE(s.frame(good).actions.empty()) << "the drag does not come back while the button is held";
    s.release({302, 300});
    EXPECT_TRUE(s.frame(good).actions.empty());
}

TEST(DockEntry, CancellingLeavesOtherWidgetsDragsAlone) {
    imx::Harness h;
    h.frame();
    const imx::Id other = imx::Id::of("other");
    // The dock's owned list is empty, so the widget being dragged is not one of its own.
    h.ctx().temp().insert(owned_key(imx::Id::of("dock")), OwnedIds{});
    press(h, {50, 50});
    bool stopped = true;
    h.frame([&](imx::Ui& ui) {
        ui.interact({{0, 0}, {100, 100}}, other, imx::Sense::drags());
        // The result tells whether a drag was stopped. The owned list is removed even when none
        // was.
        stopped = cancel_drag<Id>(ui.ctx(), imx::Id::of("dock"));
    });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(h.ctx().dragged_id(), other);
    EXPECT_EQ(h.ctx().temp().get<OwnedIds>(owned_key(imx::Id::of("dock"))), nullptr);
}

// ---- Splits --------------------------------------------------------------------

TEST(DockSplit, DividerDragResizesWithTheSameKindAndPath) {
    struct Case {
        SplitSize size;
        float divider_x;  // left edge of the divider on an 800-point area
        SplitSize expected;
    };
    // The gap of 4 leaves 796 points to share. A ratio of 0.5 puts the divider at 398, and 50
    // points further is 448 / 796. A fixed second pane of 300 puts it at 796 - 300 = 496, and
    // moving right shrinks that pane to 250.
    const Case cases[] = {
        {SplitSize::ratio(0.5f), 398, SplitSize::ratio(448.0f / 796.0f)},
        {SplitSize::fixed_first(200), 200, SplitSize::fixed_first(250)},
        {SplitSize::fixed_second(300), 496, SplitSize::fixed_second(250)},
    };
    for (const Case& c : cases) {
        Surface s;
        const L l = layout(hsplit(tabs({"a"}), tabs({"b"}), c.size));
        const float x = c.divider_x + 2;
        EXPECT_EQ(s.drag(l, {x, 300}, {x + 50, 310}), (std::vector<A>{resize_split({}, c.expected)}))
            << c.divider_x;
    }
}

TEST(DockSplit, NestedDividerNamesItsPath) {
    Surface s;
    // The outer divider covers y 200 to 204. The inner split is the second child, so its path is
    // {true}, and its divider covers x 100 to 104 below that.
    const L l = layout(vsplit(tabs({"a"}), hsplit(tabs({"b"}), tabs({"c"}), SplitSize::fixed_first(100)),
                              SplitSize::fixed_first(200)));
    EXPECT_EQ(s.drag(l, {102, 400}, {132, 420}), (std::vector<A>{resize_split({true}, SplitSize::fixed_first(130))}));
    EXPECT_EQ(s.drag(l, {400, 202}, {400, 192}), (std::vector<A>{resize_split({}, SplitSize::fixed_first(190))}));
    // Keys move a focused divider by 8, clamped to its range.
    s.key(imx::Key::ArrowDown);
    // The drag just before left the outer divider focused. Its action was not applied to the
    // layout, so the key starts from 200 again and gives 208, not 198.
    EXPECT_EQ(s.frame(l).actions, (std::vector<A>{resize_split({}, SplitSize::fixed_first(208))}));
}

TEST(DockSplit, DividerRangeFollowsTheChildrensLimits) {
    struct Case {
        const char* what;
        SizeLimits a, b;
        SplitSize size;
        float value, lo, hi;
    };
    const SizeLimits any{};
    // All cases share 796 points. A panel without limits needs 40, which gives 40 to 756. Smallest
    // widths of 100 and 300 give 100 to 796 - 300 = 496. Two of 500 do not fit, so both shrink to
    // 398 and pin the divider. Two largest widths of 100 cannot fill 796, so both are ignored.
    const Case cases[] = {
        {"panel minimum", any, any, SplitSize::ratio(0.5f), 398, 40, 756},
        {"own minimum", {{100, 0}, {1e6f, 1e6f}}, {{300, 0}, {1e6f, 1e6f}}, SplitSize::ratio(0.1f), 100, 100, 496},
        {"smallest scaled down together", {{500, 0}, {1e6f, 1e6f}}, {{500, 0}, {1e6f, 1e6f}},
         SplitSize::ratio(0.2f), 398, 398, 398},
        {"largest respected", {{0, 0}, {300, 1e6f}}, any, SplitSize::fixed_first(500), 300, 40, 300},
        {"largest dropped when they conflict", {{0, 0}, {100, 1e6f}}, {{0, 0}, {100, 1e6f}},
         SplitSize::fixed_first(500), 500, 40, 756},
    };
    for (const Case& c : cases) {
        Surface s;
        s.limits["a"] = c.a;
        s.limits["b"] = c.b;
        const L l = layout(hsplit(tabs({"a"}), tabs({"b"}), c.size));
        // Several frames are drawn because an action for the clamped size would change the stored
        // size without the user having touched the divider.
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_TRUE(s.frame(l).actions.empty()) << c.what << ": a clamped size is not written back";
        const imx::AccessNode* n = s.node(s.split_id({}));
        ASSERT_NE(n, nullptr) << c.what;
        EXPECT_FLOAT_EQ(static_cast<float>(*n->value), c.value) << c.what;
        EXPECT_FLOAT_EQ(static_cast<float>(*n->min), c.lo) << c.what;
        EXPECT_FLOAT_EQ(static_cast<float>(*n->max), c.hi) << c.what;
        EXPECT_FLOAT_EQ(n->bounds.min.x, c.value) << c.what << ": drawn where it is clamped";
    }
}

// A header takes 26 points and an open body at least 40. A group with a header needs 66, a lone
// panel without one 40 and an empty group 26. The stack has two headers and one open body, 52 + 40
// = 92.
TEST(DockSplit, HeadersCountInTheHeightLimits) {
    struct Case {
        const char* what;
        N first;
        bool locked;  // "a" allows nothing
        float lo;
    };
    // The second child, a tab group [b], needs 40 + 26; 596 points are shared.
    const Case cases[] = {
        {"group with a header", tabs({"a"}), false, 66},
        {"lone panel that allows nothing: no header", tabs({"a"}), true, 40},
        {"empty group: its header only", tabs({}), false, 26},
        {"stack: every header, open bodies", stack({entry("a"), entry("x", false)}), false, 92},
    };
    for (const Case& c : cases) {
        Surface s;
        if (c.locked) s.permissions["a"] = Permissions::none();
        // A first size of 0 lies below every minimum, so the divider ends up at the lower limit
        // and its value can be checked against the same number.
        s.frame(layout(vsplit(c.first, tabs({"b"}), SplitSize::fixed_first(0))));
        const imx::AccessNode* n = s.node(s.split_id({}));
        ASSERT_NE(n, nullptr) << c.what;
        EXPECT_FLOAT_EQ(static_cast<float>(*n->min), c.lo) << c.what;
        // The second child's 66 points come off the shared height: 596 - 66 = 530.
        EXPECT_FLOAT_EQ(static_cast<float>(*n->max), 530.0f) << c.what;
        EXPECT_FLOAT_EQ(static_cast<float>(*n->value), c.lo) << c.what;
    }
}

TEST(DockSplit, DraggingAPinnedDividerWritesItsClampedPlace) {
    Surface s;
    s.limits["a"] = {{500, 0}, {1e6f, 1e6f}};
    s.limits["b"] = {{500, 0}, {1e6f, 1e6f}};
    const L l = layout(hsplit(tabs({"a"}), tabs({"b"}), SplitSize::ratio(0.2f)));
    // The stored ratio of 0.2 would put the divider at 159.2, but the two smallest widths pin it
    // at 398. Dragging cannot move it, so the single action stores the place where it is drawn,
    // 398 / 796 = 0.5.
    EXPECT_EQ(s.drag(l, {400, 300}, {480, 300}), (std::vector<A>{resize_split({}, SplitSize::ratio(0.5f))}));
}

TEST(DockSplit, FixedSecondKeepsTheSecondPaneWhenTheAreaGrows) {
    for (float width : {800.0f, 1200.0f}) {
        Surface s({width, 600});
        s.frame(layout(hsplit(tabs({"a"}), tabs({"b"}), SplitSize::fixed_second(200))));
        const imx::AccessNode* n = s.node(s.split_id({}));
        ASSERT_NE(n, nullptr);
        // The divider's right edge is where the second pane begins, so the distance to the area's
        // edge is that pane's width.
        EXPECT_EQ(width - n->bounds.max.x, 200.0f) << width;
    }
}

TEST(DockSplit, GapWiderThanTheAreaLeavesNothingForTheChildren) {
    Surface s;
    // The gap is larger than the 800 points available, so the divider is cut to the whole area and
    // both children get no width. This is not an error: the split is still described, but no tab
    // or body is drawn.
    s.style.gap = 900;
    const Out out = s.frame(layout(hsplit(stack({entry("a")}), stack({entry("b")}))));
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(s.bodies.empty());
    EXPECT_TRUE(s.nodes(imx::Role::Tab).empty());
    const imx::AccessNode* n = s.node(s.split_id({}));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->bounds, (imx::Rect{{0, 0}, {800, 600}}));
}

// ---- Stacks --------------------------------------------------------------------

TEST(DockStack, ShorterThanItsHeadersSharesTheHeight) {
    // Three headers of 26 points need 78 but only 60 are there, so each gets 20. Nothing is left
    // for bodies, and so there is no handle between them either.
    Surface s({400, 60});
    s.frame(layout(stack({entry("a"), entry("b"), entry("c")})));
    float y = 0;
    for (const char* p : {"a", "b", "c"}) {
        const imx::AccessNode* tab = s.node(s.tab_id(p));
        ASSERT_NE(tab, nullptr) << p;
        EXPECT_EQ(tab->bounds, (imx::Rect{{0, y}, {400, y + 20}})) << p;
        y += 20;
    }
    EXPECT_TRUE(s.bodies.empty());
    EXPECT_TRUE(s.nodes(imx::Role::Splitter).empty());
}

TEST(DockStack, ClosedEntriesShowHeadersOnly) {
    Surface s;
    // An absent and a zero height make no difference while an entry is closed: the second header
    // follows the first directly and the rest of the area stays empty.
    s.frame(layout(stack({entry("a", false), entry("b", false, 0.0f)})));
    EXPECT_TRUE(s.bodies.empty());
    EXPECT_TRUE(s.nodes(imx::Role::Splitter).empty());
    EXPECT_EQ(s.node(s.tab_id("b"))->bounds, (imx::Rect{{0, 26}, {800, 52}}));
}

TEST(DockStack, OpenBodiesShareTheRestByWeight) {
    Surface s;
    // Height 0 weighs 1, height 3 weighs 3: 548 points go 137 / 411.
    s.frame(layout(stack({entry("a", true, 0.0f), entry("b", true, 3.0f)})));
    EXPECT_EQ(s.bodies, (std::vector<Id>{"a", "b"}));
    // The two headers take 52 of the 600 points. The first body gets 548 / 4 = 137, so the second
    // header starts at 26 + 137 = 163.
    EXPECT_EQ(s.node(s.tab_id("b"))->bounds, (imx::Rect{{0, 163}, {800, 189}}));
    // An absent height weighs as much as the smallest panel, here 40 = 100 / 2.5.
    s.frame(layout(stack({entry("a"), entry("b", true, 100.0f)})));
    EXPECT_FLOAT_EQ(s.node(s.tab_id("b"))->bounds.min.y, 26 + 548 * 40.0f / 140.0f);
}

TEST(DockStack, HandleBetweenOpenNeighboursSkipsClosedEntriesAndKeepsTheSum) {
    Surface s;
    // Bodies: a 130.5 points, c 391.5; a's band lies at y 156.5 over b's header.
    const L l = layout(stack({entry("a", true, 100.0f), entry("b", false, 50.0f), entry("c", true, 300.0f)}));
    s.frame(l);
    // One handle for three entries: it joins the open neighbours a and c, and is named after the
    // upper one. The closed entry between them gets none.
    ASSERT_EQ(s.nodes(imx::Role::Splitter).size(), 1u);
    const imx::AccessNode* n = s.node(s.stack_handle_id("a"));
    ASSERT_NE(n, nullptr);
    // The value is the height of a's body in points. The headers take 78 of 600, leaving 522: a's
    // share is 522 * 100 / 400 = 130.5, and its most is 522 - 40 = 482.
    EXPECT_FLOAT_EQ(static_cast<float>(*n->value), 130.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(*n->min), 40.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(*n->max), 482.0f);

    const std::vector<A> actions = s.drag(l, {400, 158}, {400, 184.1f});
    // A stack drag returns two actions, one for each side, so that what one panel gains the other
    // loses. The closed entry keeps its stored 50.
    ASSERT_EQ(actions.size(), 2u);
    const auto* first = std::get_if<A::ResizeStack>(&actions[0].kind);
    const auto* second = std::get_if<A::ResizeStack>(&actions[1].kind);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->panel, "a");
    EXPECT_EQ(second->panel, "c");
    ASSERT_TRUE(first->height && second->height);
    EXPECT_NEAR(*first->height, 120.0, 1e-3);  // 26.1 points at 1.305 points per unit
    EXPECT_NEAR(*first->height + *second->height, 400.0, 1e-3);
}

TEST(DockStack, AbsentHeightsBecomePresentOnTheFirstDrag) {
    Surface s;
    const L l = layout(stack({entry("a"), entry("b")}));  // band at y 300
    const std::vector<A> actions = s.drag(l, {400, 302}, {400, 312});
    ASSERT_EQ(actions.size(), 2u);
    const auto& a = std::get<A::ResizeStack>(actions[0].kind);
    const auto& b = std::get<A::ResizeStack>(actions[1].kind);
    EXPECT_EQ(a.panel, "a");
    EXPECT_EQ(b.panel, "b");
    ASSERT_TRUE(a.height && b.height);
    // Both absent heights start as 40 units, and 548 points over 80 units is 6.85 points per unit.
    // Ten points are therefore about 1.46 units: a gets 41.46 and b 38.54.
    EXPECT_NEAR(*a.height, 40.0 + 10.0 / (548.0 / 80.0), 1e-3);
    EXPECT_NEAR(*a.height + *b.height, 80.0, 1e-3);
}

TEST(DockStack, HandleRangeFollowsThePanelsHeights) {
    Surface s;
    s.limits["a"] = {{0, 300}, {1e6f, 1e6f}};
    s.limits["b"] = {{0, 0}, {1e6f, 100}};
    s.frame(layout(stack({entry("a"), entry("b")})));
    const imx::AccessNode* n = s.node(s.stack_handle_id("a"));
    ASSERT_NE(n, nullptr);
    // With b at most 100, a needs at least 548 - 100 = 448, which overrides its own minimum of
    // 300. The upper end leaves b its 40 points: 548 - 40 = 508.
    EXPECT_FLOAT_EQ(static_cast<float>(*n->min), 448.0f) << "b's largest height pushes it down";
    EXPECT_FLOAT_EQ(static_cast<float>(*n->max), 508.0f);
}

TEST(DockStack, HeaderActivatesAndTheButtonOpensOrCloses) {
    Surface s;
    // a: header 0-26, body to 574; b closed: header 574-600. Buttons from x 782.
    const L l = layout(stack({entry("a"), entry("b", false)}));
    // The returned actions are not applied, so each click meets the same layout with a open and b
    // closed. Only the x position decides between the header, at 400, and its button, at 791.
    EXPECT_EQ(s.click(l, {400, 13}).actions, (std::vector<A>{A::Activate{"a"}}));
    EXPECT_EQ(s.click(l, {791, 13}).actions, (std::vector<A>{A::SetStackOpen{"a", false}}));
    EXPECT_EQ(s.click(l, {791, 587}).actions, (std::vector<A>{A::SetStackOpen{"b", true}}));
    const Out header = s.click(l, {400, 587});
    EXPECT_EQ(header.actions, (std::vector<A>{A::Activate{"b"}}));
    EXPECT_EQ(header.interacted, Id("b"));
    EXPECT_EQ(s.bodies, (std::vector<Id>{"a"})) << "closed entries have no body";

    const imx::AccessNode* box = s.node(s.collapse_id("a"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role, imx::Role::CheckBox);
    EXPECT_EQ(box->name, "Label a");
    // The check box is selected while the entry is open, so it shows the present state, not what a
    // click would do.
    EXPECT_TRUE(box->selected);
    EXPECT_FALSE(s.node(s.collapse_id("b"))->selected);
    const imx::AccessNode* tab = s.node(s.tab_id("a"));
    EXPECT_EQ(tab->name, "Label a");
    EXPECT_TRUE(tab->selected);
    EXPECT_FALSE(s.node(s.tab_id("b"))->selected);
}

TEST(DockStack, TabShowsTheLabelTextAndTheCollapseSign) {
    Surface s;
    s.frame(layout(stack({entry("a"), entry("b", false)})));
    std::vector<std::string> texts;
    for (const imx::Shape& sh : s.h.shapes())
        if (sh.kind == imx::Shape::Kind::Text) texts.push_back(sh.text);
    // Each header paints its label before its sign. An open entry shows U+2212, the true minus
    // sign rather than a hyphen, and a closed one a plus.
    EXPECT_EQ(texts, (std::vector<std::string>{"Label a", "\u2212", "Label b", "+"}));
}

TEST(DockStack, PressInABodyMakesItsPanelTheInteractedOne) {
    Surface s;
    const L l = layout(hsplit(stack({entry("a")}), stack({entry("b")})));
    // The point lies in the right half and below the header, so the press reaches b's body. It
    // reports the panel through the output without asking for any change to the layout.
    const Out out = s.click(l, {600, 300});
    EXPECT_EQ(out.interacted, Id("b"));
    EXPECT_TRUE(out.actions.empty());
    EXPECT_FALSE(s.click(l, {600, 13}).interacted != Id("b")) << "a header click activates it as well";
}

TEST(DockRenderer, MenuLabelIsAButtonNamedByTheLabelFunction) {
    Surface s;
    const L l = layout(tabs({"a"}));
    // Builds a renderer and draws one menu label per frame, outside any dock area, so the label is
    // tested on its own. The widget exists only in frames that draw it, so each step of the click
    // needs another call.
    auto entry_frame = [&] {
        imx::Response resp;
        s.h.frame([&](imx::Ui& ui) {
            Renderer<Id> r(ui.ctx(), s.id, l, s.style, s.label_fn, s.permissions_fn, s.limits_fn, s.content);
            ImGui::SetCursorScreenPos({100, 100});
            resp = r.menu_label(ui, "a");
        });
        return resp;
    };
    EXPECT_FALSE(entry_frame().clicked);
    const imx::AccessNode* n = nullptr;
    for (const imx::AccessNode& node : s.h.ctx().access().nodes())
        if (node.role == imx::Role::MenuItem) n = &node;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->name, "Label a");
    EXPECT_EQ(n->bounds.min, (imx::Vec2{100, 100}));
    bool painted = false;
    for (const imx::Shape& sh : s.h.shapes()) painted |= sh.kind == imx::Shape::Kind::Text && sh.text == "Label a";
    EXPECT_TRUE(painted);
    // The point is copied now because the node belongs to the last frame and further frames
    // follow.
    const imx::Vec2 at = n->bounds.center();
    s.move_to(at);
    entry_frame();
    // Press and release both arrive before the next frame, and must still count as one click.
    s.press(at);
    s.release(at);
    EXPECT_TRUE(entry_frame().clicked);
}

// ---- Identity ------------------------------------------------------------------

std::vector<imx::Id> sorted(std::vector<imx::Id> ids) {
    std::ranges::sort(ids);
    return ids;
}

TEST(DockIds, StayEqualAndOwnedHoldsTheLastCompleteFrame) {
    Surface s;
    const L big = layout(hsplit(stack({entry("a"), entry("b")}), stack({entry("c")})));
    s.frame(big);
    std::vector<imx::Id> first;
    for (const imx::AccessNode& n : s.h.ctx().access().nodes()) first.push_back(n.id);
    s.frame(big);
    std::vector<imx::Id> second;
    for (const imx::AccessNode& n : s.h.ctx().access().nodes()) second.push_back(n.id);
    // The order is compared as well as the ids: an unchanged layout must describe its widgets in
    // the same sequence.
    EXPECT_EQ(first, second);

    ASSERT_NE(s.owned(), nullptr);
    // Five ids: the root divider, three tabs and the one handle between a and b. The stack with
    // only c has no neighbour to resize against.
    EXPECT_EQ(sorted(s.owned()->ids()), sorted({s.split_id({}), s.tab_id("a"), s.tab_id("b"), s.tab_id("c"),
                                                s.stack_handle_id("a")}))
        << "tabs and handles, not collapse buttons";

    s.frame(layout(stack({entry("c")})));
    // The list is replaced, not extended, so ids of panels that are gone do not stay owned.
    EXPECT_EQ(s.owned()->ids(), (std::vector<imx::Id>{s.tab_id("c")}));
    EXPECT_NE(s.tab_id("a"), s.tab_id("b"));
    EXPECT_NE(s.split_id({}), s.split_id({false}));
    // Both paths contain only false, so just their length separates them. If two splits had the
    // same id, a drag on one would also move the other.
    EXPECT_NE(s.split_id({false}), s.split_id({false, false}));
}

TEST(DockIds, OwnedListIsCappedAndFreeOfDuplicates) {
    OwnedIds owned;
    EXPECT_TRUE(owned.add(imx::Id::of("x")));
    EXPECT_FALSE(owned.add(imx::Id::of("x")));
    // Starts at 1 because the first id already takes a place, so the loop fills the list exactly
    // to its capacity.
    for (std::size_t i = 1; i < OwnedIds::kCapacity; ++i) ASSERT_TRUE(owned.add(imx::Id::of("y").with(i)));
    // A full list refuses a new id and does not push out an old one, so the first id is still at
    // the front.
    EXPECT_FALSE(owned.add(imx::Id::of("z")));
    EXPECT_EQ(owned.size(), OwnedIds::kCapacity);
    EXPECT_EQ(owned.ids().front(), imx::Id::of("x"));
}

TEST(DockStyleDefaults, FromTheToolkitStyle) {
    Surface s;
    const imx::Visuals& v = s.h.ctx().style().visuals;
    const DockStyle& st = s.style;
    EXPECT_EQ(st.font.size, 12.0f);
    EXPECT_EQ(st.font.family, imx::FontFamily::proportional());
    EXPECT_EQ(st.tab_height, 26.0f);
    EXPECT_EQ(st.gap, 4.0f);
    EXPECT_EQ(st.min_panel, 40.0f);
    EXPECT_EQ(st.resize_label, "Resize panels");
    EXPECT_EQ(st.resize_window_label, "Resize panel window");
    EXPECT_EQ(st.float_label, "Float panel");
    EXPECT_EQ(st.close_label, "Close panel");
    EXPECT_EQ(st.move_label, "Move to group");
    EXPECT_EQ(st.panels_label, "Panels");
    EXPECT_EQ(st.body_fill, v.panel_fill);
    EXPECT_EQ(st.strip_fill, v.extreme_bg_color);
    EXPECT_EQ(st.active_tab_fill, v.active.bg_fill);
    EXPECT_EQ(st.highlight, v.selection_stroke.color);
    EXPECT_EQ(st.active_text, v.text_color());
    EXPECT_TRUE(st.usable());

    // Without a weak text colour: each premultiplied channel times the opacity,
    // plus 0.5, truncated.
    imx::Style custom = s.h.ctx().style();
    // Clearing the weak colour forces the fallback, which is worked out from the main text colour.
    // At half opacity 201 gives 100.5 + 0.5 = 101, 100 gives 50.5 cut to 50, 3 gives 2, and the
    // alpha of 255 gives 128.
    custom.visuals.weak_text_color.reset();
    custom.visuals.override_text_color = imx::Color32::from_rgba_premultiplied(201, 100, 3, 255);
    custom.visuals.weak_text_alpha = 0.5f;
    // The style is set for both values of the flag, so the result does not depend on which of the
    // two is in use.
    s.h.ctx().set_style(true, custom);
    s.h.ctx().set_style(false, custom);
    s.h.frame([&](imx::Ui& ui) {
        const DockStyle d = DockStyle::from_ui(ui);
        EXPECT_EQ(d.inactive_text, imx::Color32::from_rgba_premultiplied(101, 50, 2, 128));
    });
    // An explicit weak colour is taken as it is: neither the override colour nor the opacity of
    // 0.5, both still set, changes it.
    custom.visuals.weak_text_color = imx::Color32::from_rgb(1, 2, 3);
    s.h.ctx().set_style(true, custom);
    s.h.ctx().set_style(false, custom);
    s.h.frame([&](imx::Ui& ui) { EXPECT_EQ(DockStyle::from_ui(ui).inactive_text, imx::Color32::from_rgb(1, 2, 3)); });
}

}  // namespace
}  // namespace wexel_ui::testing
