// Tab groups: header, host header area, tab fitting with the overflow menu,
// the group's drop target and body; and the tab context menu.
#include <limits>

#include <gtest/gtest.h>

#include "surface_fixture.h"

namespace wexel_ui::testing {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The body-only host plus a header area of a chosen width and one menu item.
struct Host final : DockContent<Id> {
    float header_width = 0.0f;
    // Tells a header that was skipped from one that was drawn; tests reset it between frames.
    int header_calls = 0;
    // Recorded inside the callback, where the clip is the area the renderer set aside for the
    // header.
    imx::Rect header_clip;
    // Borrowed, not owned. It must point at a list before the first frame, because body() writes
    // through it unconditionally.
    std::vector<Id>* bodies = nullptr;
    void body(imx::Ui&, const Id& p) override { bodies->push_back(p); }
    float group_header_width(std::span<const Id>, const Id&, bool) override { return header_width; }
    void group_header(imx::Ui& ui, std::span<const Id>, const Id&, bool) override {
        ++header_calls;
        header_clip = ui.clip_rect();
    }
    // The panel is mixed into the id so that the item of one panel's menu differs from that of
    // another.
    void panel_menu(imx::Ui& ui, const Id& p) override { ui.button("Host item", imx::Id::of("host-item").with(p)); }
};

// The targets one group registers, drawn by the renderer on its own.
std::vector<DropTarget<Id>> group_targets(Surface& s, std::vector<Id> panels, std::size_t active, imx::Rect rect,
                                          bool floating) {
    std::vector<DropTarget<Id>> out;
    // Handed to the renderer's constructor; the group itself is drawn from the arguments, so a
    // test may choose any rectangle and the floating flag freely.
    const L l = layout(tabs(panels, active));
    s.h.frame([&](imx::Ui& ui) {
        Renderer<Id> r(ui.ctx(), s.id, l, s.style, s.label_fn, s.permissions_fn, s.limits_fn, s.content);
        r.group(ui, panels, active, rect, floating);
        // Copied out because the renderer ends with this callback.
        out = r.targets;
    });
    return out;
}

// Compares only the top left corner, with the stroke width as tolerance, since a stroke may be
// inset from the rectangle it outlines. The far corner of r plays no part.
bool stroked(Surface& s, const imx::Rect& r) {
    for (const imx::Shape& sh : s.h.shapes())
        if (sh.kind == imx::Shape::Kind::RectStroke && sh.color == s.style.stroke.color &&
            (sh.points[0] - r.min).length() <= s.style.stroke.width)
            return true;
    return false;
}

// A panel that allows nothing and stands alone gets its whole area, with neither tab nor outline.
// It remains a place to split beside while docked, but offers no strip and no tabs to join; in a
// floating window it does not offer a split either.
TEST(TabGroup, LonePanelWithoutPermissionsHasNoHeader) {
    Surface s;
    s.permissions["doc"] = Permissions::none();
    const L l = layout(hsplit(tabs({"doc"}), tabs({"a"})));
    s.frame(l);
    EXPECT_EQ(s.node(s.tab_id("doc")), nullptr);
    EXPECT_NE(s.node(s.tab_id("a")), nullptr);
    EXPECT_EQ(s.bodies, (std::vector<Id>{"doc", "a"}));
    EXPECT_FALSE(stroked(s, {{0, 0}, {398, 600}})) << "no outline";
    // The halves of 800 less a gap of 4 are 398 wide, so the second group starts at 402.
    EXPECT_TRUE(stroked(s, {{402, 0}, {800, 600}}));

    const auto t = group_targets(s, {"doc"}, 0, {{0, 0}, {398, 600}}, false);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0].tabs.empty());
    EXPECT_FALSE(t[0].strip);
    EXPECT_TRUE(t[0].splittable);
    EXPECT_FALSE(t[0].tabbable);
    EXPECT_EQ(t[0].anchor, "doc");
    EXPECT_FALSE(group_targets(s, {"doc"}, 0, {{0, 0}, {398, 600}}, true)[0].splittable);
    // Splits beside the document view, never joins it.
    EXPECT_EQ(s.drag_via(l, {420, 13}, {30, 280}, {20, 300}),
              (std::vector<A>{A::Move{"a", "doc", Pl::split(Zone::Left)}}));
}

// Hidden panels stay in the target's list with an empty rectangle. The list therefore covers the
// whole group, while a pointer can hit only the tabs that are shown.
TEST(TabGroup, TargetListsEveryPanelAndTheStrip) {
    Surface s({200, 300});
    // Six tabs do not fit in 200, and the active one, e, is near the end, where fitting in plain
    // order could hide it.
    const std::vector<Id> six{"a", "b", "c", "d", "e", "f"};
    const auto t = group_targets(s, six, 4, {{0, 0}, {200, 300}}, false);
    ASSERT_EQ(t.size(), 1u);
    const DropTarget<Id>& g = t[0];
    EXPECT_EQ(g.anchor, "e");
    EXPECT_TRUE(g.tabbable);
    EXPECT_TRUE(g.splittable);
    EXPECT_EQ(g.strip, (imx::Rect{{0, 0}, {200, 26}}));
    ASSERT_EQ(g.tabs.size(), 6u);
    std::vector<Id> shown;
    std::vector<Id> hidden;
    float x = 0;
    for (const auto& [p, r] : g.tabs) {
        if (r.usable()) {
            EXPECT_TRUE(hidden.empty()) << "shown tabs come first";
            // Shown tabs lie edge to edge from the left, so x carries the end of the previous one.
            EXPECT_EQ(r.min.x, x);
            x = r.max.x;
            shown.push_back(p);
        } else {
            EXPECT_FALSE(r.contains(r.min)) << "an empty rectangle";
            hidden.push_back(p);
        }
    }
    EXPECT_EQ(shown.size() + hidden.size(), 6u);
    EXPECT_FALSE(hidden.empty());
    EXPECT_NE(std::ranges::find(shown, Id("e")), shown.end()) << "the active tab is always shown";
    // The overflow button needs 22 to the right of the last shown tab.
    EXPECT_LE(x + 22, 200.0f) << "room for the overflow button";

    const auto floating = group_targets(s, {"a", "b"}, 0, {{50, 40}, {250, 240}}, true)[0];
    EXPECT_FALSE(floating.splittable);
    // The strip leaves out the 12 wide move grip: 50 + 12 = 62.
    EXPECT_EQ(floating.strip, (imx::Rect{{62, 40}, {250, 66}}));
    EXPECT_EQ(floating.tabs[0].second.min.x, 62.0f) << "tabs start right of the move grip";
}

TEST(TabGroup, OverflowMenuActivatesAHiddenPanel) {
    Surface s({200, 300});
    const L l = layout(tabs({"a", "b", "c", "d", "e", "f"}));
    s.frame(l);
    EXPECT_EQ(s.bodies, (std::vector<Id>{"a"})) << "only the active body";
    const imx::AccessNode* button = s.node(s.overflow_id("a"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->name, "Panels");
    // The button draws an ellipsis, while its accessible name is a word.
    const auto texts = s.texts();
    EXPECT_NE(std::ranges::find(texts, "\u2026"), texts.end());

    s.click(l, button->bounds.center());
    s.frame(l);
    // The menu holds entries only from the frame after the click, hence the extra frame above.
    std::vector<const imx::AccessNode*> entries = s.nodes(imx::Role::MenuItem);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back()->name, "Label f");
    // Copied out by value before the next frame runs.
    const imx::Id last = entries.back()->id;
    s.h.ctx().actions().push({last, imx::AccessAction::Click, {}});
    const Out out = s.frame(l);
    // The surface only reports the wish to activate f; the layout passed in is left as it was.
    EXPECT_EQ(out.actions, (std::vector<A>{A::Activate{"f"}}));
    EXPECT_EQ(out.interacted, Id("f"));
    s.frame(l);
    EXPECT_TRUE(s.nodes(imx::Role::MenuItem).empty()) << "the menu closed";
}

// Escape closes the overflow menu, held modifiers or not, with no action.
TEST(TabGroup, EscapeClosesTheOverflowMenu) {
    // Once without modifiers and once with a single one held.
    for (const imx::Modifiers mods : {imx::Modifiers{}, imx::Modifiers{false, false, true, false, false}}) {
        Surface s({200, 300});
        const L l = layout(tabs({"a", "b", "c", "d", "e", "f"}));
        s.frame(l);
        const imx::AccessNode* button = s.node(s.overflow_id("a"));
        ASSERT_NE(button, nullptr);
        s.click(l, button->bounds.center());
        s.frame(l);
        ASSERT_FALSE(s.nodes(imx::Role::MenuItem).empty());
        // Press and release go into separate frames, so the menu has to react to the press and the
        // release must not open it again.
        key(s.h, imx::Key::Escape, true, mods);
        EXPECT_TRUE(s.frame(l).actions.empty());
        key(s.h, imx::Key::Escape, false, mods);
        s.frame(l);
        EXPECT_TRUE(s.nodes(imx::Role::MenuItem).empty()) << "the menu closed";
        EXPECT_EQ(s.bodies, (std::vector<Id>{"a"})) << "the active panel stays";
    }
}

TEST(TabGroup, HostHeaderAreaTakesItsWidthFromTheStrip) {
    Surface s;
    Host host;
    host.bodies = &s.bodies;
    s.host = &host;
    const L l = layout(tabs({"a", "b", "c"}, 1));

    host.header_width = 100;
    s.frame(l);
    EXPECT_EQ(host.header_calls, 1);
    // 800 - 100 = 700: the host's area lies at the right end of the strip and is as high as the
    // header.
    EXPECT_EQ(host.header_clip, (imx::Rect{{700, 0}, {800, 26}}));
    EXPECT_NE(s.node(s.tab_id("c")), nullptr);

    // None of these can be a width. The host's header is then not called at all and the tabs keep
    // the whole strip.
    for (const float w : {kInf, std::nanf(""), -5.0f}) {
        host.header_calls = 0;
        host.header_width = w;
        s.frame(l);
        EXPECT_EQ(host.header_calls, 0) << w;
        EXPECT_NE(s.node(s.tab_id("c")), nullptr) << w;
    }

    // Wider than the strip: the header takes it all, the active tab is left
    // with no width and there is no room for the overflow button.
    host.header_width = 5000;
    host.header_calls = 0;
    s.frame(l);
    EXPECT_EQ(host.header_calls, 1);
    EXPECT_EQ(host.header_clip, (imx::Rect{{0, 0}, {800, 26}}));
    // A tab without width leaves no node behind, but the active panel's body is still drawn, as
    // the last check shows.
    EXPECT_TRUE(s.nodes(imx::Role::Tab).empty());
    EXPECT_EQ(s.node(s.overflow_id("b")), nullptr);
    EXPECT_EQ(s.bodies, (std::vector<Id>{"b"}));
}

TEST(TabGroup, OutlineLiesOverTheBody) {
    Surface s;
    s.frame(layout(tabs({"a", "b"})));
    const auto& shapes = s.h.shapes();
    // Shapes are painted in list order, so a later index lies on top. The list's size stands for
    // not found, which the two assertions rule out before the indices are used.
    std::size_t body = shapes.size();
    std::size_t outline = shapes.size();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const imx::Shape& sh = shapes[i];
        if (sh.kind == imx::Shape::Kind::RectFilled && sh.color == s.style.body_fill) body = i;
        if (sh.kind == imx::Shape::Kind::RectStroke && sh.color == s.style.stroke.color) outline = i;
    }
    ASSERT_LT(body, shapes.size());
    ASSERT_LT(outline, shapes.size());
    EXPECT_LT(body, outline);
    // The body fill starts below the 26 high header.
    EXPECT_EQ(shapes[body].points[0], (imx::Vec2{0, 26}));
}

// ---- Tab menu ------------------------------------------------------------------

void secondary_click(Surface& s, const L& l, imx::Vec2 at) {
    s.move_to(at);
    s.frame(l);
    // Press and release arrive in one frame. The first frame afterwards handles the click and the
    // second lets the open menu be laid out and appear among the nodes.
    send(s.h, imx::event::PointerButton{at, imx::PointerButton::Secondary, true, {}});
    send(s.h, imx::event::PointerButton{at, imx::PointerButton::Secondary, false, {}});
    s.frame(l);
    s.frame(l);
}

// Buttons and submenus other than the surface's own overflow buttons and move grips.
std::vector<std::string> menu_names(Surface& s) {
    std::vector<std::string> out;
    for (const imx::AccessNode& n : s.h.ctx().access().nodes()) {
        if (n.role != imx::Role::Button && n.role != imx::Role::Menu) continue;
        // A move grip has the same name as the menu's "Move to group" command, so it is told apart
        // by its width of 12. Only the overflow button can be dropped by name.
        if (n.name == "Panels" || n.bounds.width() == 12.0f) continue;
        out.push_back(n.name);
    }
    return out;
}

// The host's item comes first and needs no permission. The third flag alone brings the close
// command. Floating needs the first two flags together: with the second but not the first, only
// the host's item remains.
TEST(TabMenu, CommandsFollowThePermissions) {
    struct Case {
        Permissions perms;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {Permissions::all(), {"Host item", "Float panel", "Move to group", "Close panel"}},
        {Permissions::none(), {"Host item"}},
        {{false, false, true, false}, {"Host item", "Close panel"}},
        {{true, false, false, true}, {"Host item", "Move to group"}},
        {{false, true, false, true}, {"Host item"}},
    };
    for (const Case& c : cases) {
        Surface s;
        Host host;
        host.bodies = &s.bodies;
        s.host = &host;
        s.permissions["a"] = c.perms;
        const L l = layout(tabs({"a", "b"}));
        // Inside the 26 high header, on the tab of a.
        secondary_click(s, l, {20, 13});
        EXPECT_EQ(menu_names(s), c.names);
    }
}

// The new window keeps the size of the one it leaves and is set off by 24 each way. From (380,
// 280) that would be (404, 304), reaching 804 by 604, so it is pushed back to (400, 300) without
// shrinking.
TEST(TabMenu, FloatPanelOpensTheWindowBesideTheGroup) {
    struct Case {
        Rect window;
        Rect expected;
    };
    const Case cases[] = {
        {{100, 100, 400, 300}, {124, 124, 400, 300}},
        {{380, 280, 400, 300}, {400, 300, 400, 300}},  // pushed back inside 800 × 600
    };
    for (const Case& c : cases) {
        Surface s;
        const L l = layout(tabs({"a"}), {window({"c", "d"}, c.window)});
        s.frame(l);
        secondary_click(s, l, s.node(s.tab_id("c"))->bounds.center());
        // Commands are addressed by ids built from the surface id, a fixed word and the panel, so
        // no pointer position in the menu is needed.
        s.h.ctx().actions().push({s.id.with("menu-float").with(Id("c")), imx::AccessAction::Click, {}});
        EXPECT_EQ(s.frame(l).actions, (std::vector<A>{A::Float{"c", c.expected}}));
        s.frame(l);
        EXPECT_TRUE(menu_names(s).empty()) << "the menu closed";
    }
}

// The list names single panels rather than groups. The panel being moved is left out, and so is x,
// whose fourth flag refuses tabs.
TEST(TabMenu, MoveToGroupListsPanelsThatAcceptTabs) {
    Surface s;
    s.permissions["x"] = {true, true, true, false};
    const L l = layout(hsplit(tabs({"a", "b", "c"}), tabs({"d"})), {window({"x"}, {500, 300, 200, 150})});
    s.frame(l);
    secondary_click(s, l, s.node(s.tab_id("d"))->bounds.center());
    // Clicking the submenu takes one frame to be handled; its entries are read after a second.
    s.h.ctx().actions().push({s.id.with("menu-move").with(Id("d")), imx::AccessAction::Click, {}});
    s.frame(l);
    s.frame(l);
    std::vector<std::string> entries;
    for (const imx::AccessNode* n : s.nodes(imx::Role::MenuItem)) entries.push_back(n->name);
    EXPECT_EQ(entries, (std::vector<std::string>{"Label a", "Label b", "Label c"}));
    s.h.ctx().actions().push({s.id.with("menu-label").with(Id("b")), imx::AccessAction::Click, {}});
    // The chosen panel b serves as the anchor: d joins b's group as a tab.
    EXPECT_EQ(s.frame(l).actions, (std::vector<A>{A::Move{"d", "b", Pl::tab()}}));
    s.frame(l);
    // Choosing an entry must close the submenu and the menu it was opened from.
    EXPECT_TRUE(s.nodes(imx::Role::MenuItem).empty());
    EXPECT_TRUE(menu_names(s).empty()) << "the whole menu closed";
}

}  // namespace
}  // namespace wexel_ui::testing
