// Where a menu's submenu arrows sit and where its submenus open: every arrow
// at the menu's right edge inside what the menu shows, and a submenu beside
// its menu, never over the arrows.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "imx/harness.h"

namespace quorvane::imx {
namespace {

// Given by its two corners, so the owner is 100 wide and 30 high.
const Rect kOwner{{100, 100}, {200, 130}};
const Id kOwnerId = Id::of("owner");

// Plain copies of ImGui's numbers, so a value taken before further frames can be compared with one
// taken after them.
struct Geometry {
    Rect window;  // outer
    Rect clip;    // what the window shows of its content
};

// The open popup windows, parents before their submenus.
std::vector<Geometry> popups(Context& ctx) {
    std::vector<Geometry> out;
    ImGuiContext& g = *ctx.imgui();
    for (const ImGuiPopupData& p : g.OpenPopupStack) {
        const ImGuiWindow* w = p.Window;
        // A popup on the stack may have no window until it is first drawn, or one that was not
        // drawn in the last frame. Neither has a place worth measuring.
        if (!w || !w->Active) continue;
        out.push_back({{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}},
                       {{w->InnerClipRect.Min.x, w->InnerClipRect.Min.y}, {w->InnerClipRect.Max.x, w->InnerClipRect.Max.y}}});
    }
    return out;
}

// Draws an owner with a context menu of one plain entry and two submenus, one frame per step. The
// titles differ in length, so arrows placed right after their titles would not line up.
struct Menu {
    Harness h;
    bool inner_open = false;

    Menu() { h.frame(); }
    void step() {
        // Cleared before each frame, so it tells whether the long submenu's body ran in this very
        // step.
        inner_open = false;
        h.frame([&](Ui& ui) {
            Response r = ui.interact(kOwner, kOwnerId, Sense::click_and_drag());
            ui.context_menu(r, [&](Ui& m) {
                (void)m.menu_item("A long entry without a submenu", Id::of("plain"));
                m.submenu("Go", Id::of("short"), [&](Ui& s) { s.label("inside"); });
                m.submenu("A longer title", Id::of("long"), [&](Ui& s) {
                    inner_open = true;
                    s.label("inside");
                });
            });
        });
    }
    // Finds the arrows by their text among the shapes of the last frame, so an entry titled with
    // that same text would be counted as well.
    std::vector<Shape> arrows() const {
        std::vector<Shape> out;
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::Text && s.text == kSubmenuArrow) out.push_back(s);
        return out;
    }
};

TEST(MenuLayout, ArrowsAtTheRightEdgeAndSubmenusBesideTheMenu) {
    Menu m;
    // Opened through the accessibility queue rather than by a click, so the pointer is not over an
    // entry and no submenu opens while the arrows are measured.
    m.h.ctx().actions().push({kOwnerId, AccessAction::ShowContextMenu, {}});
    for (int i = 0; i < 3; ++i) m.step();  // the menu sizes itself over its first frames

    const auto shown = m.arrows();
    EXPECT_EQ(shown.size(), 2u) << "one arrow per submenu entry";
    const auto menus = popups(m.h.ctx());
    ASSERT_EQ(menus.size(), 1u);
    const Rect menu = menus[0].window;
    const float arrow_w = Painter::measure(kSubmenuArrow).x;
    for (const Shape& a : shown) {
        // points[0].x is taken as the left edge of the arrow's text; adding the measured width
        // gives its right edge.
        EXPECT_FLOAT_EQ(a.points[0].x, shown[0].points[0].x) << "arrows line up at one edge";
        EXPECT_LE(a.points[0].x + arrow_w, menus[0].clip.max.x) << "the arrow is not cut by the menu's edge";
        // Together with the check above, the arrow's right edge must lie within the last 8 points
        // before the clip edge.
        EXPECT_GE(a.points[0].x + arrow_w, menus[0].clip.max.x - 8.0f) << "the arrow sits at the menu's right edge";
    }
    const AccessNode* longer = m.h.ctx().access().find(Id::of("long"));
    ASSERT_NE(longer, nullptr);
    if (!shown.empty()) {
        EXPECT_GE(shown[0].points[0].x, longer->bounds.max.x + kMenuColumnGap) << "the widest title keeps its gap";
    }

    m.h.move_to(longer->bounds.center());
    // A submenu may need a few frames of hovering before it opens, so this stops at the first step
    // that draws it and gives up after four.
    for (int i = 0; i < 4 && !m.inner_open; ++i) m.step();
    ASSERT_TRUE(m.inner_open);
    // One more frame, so the submenu is measured after its first appearance and not during it.
    m.step();
    const auto open = popups(m.h.ctx());
    ASSERT_EQ(open.size(), 2u);
    EXPECT_GE(open[1].window.min.x, menu.max.x) << "the submenu opens beside its menu, not over its arrows";
    EXPECT_LE(open[1].window.min.x, menu.max.x + 1.0f) << "and right beside it";
    // Looked up again because frames were drawn since, and the entry's node belongs to the tree of
    // the frame that drew it.
    const AccessNode* again = m.h.ctx().access().find(Id::of("long"));
    ASSERT_NE(again, nullptr);
    // The submenu's window begins one padding above its first entry, so its top has to lie that
    // much above the entry that opened it.
    EXPECT_NEAR(open[1].window.min.y, again->bounds.min.y - ImGui::GetStyle().WindowPadding.y, 1.0f)
        << "its first entry level with the entry that opened it";
}

}  // namespace
}  // namespace quorvane::imx
