// The menu bar's open menus and their submenus keep every text inside their
// content edge: a shortcut or a submenu arrow pushed to the right ends where
// the labels may end, not in the margin the menu clips. Pointing at another
// submenu entry while a submenu is open moves to that submenu.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/commands/menus.h"
#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;

struct Bar : AppFixture {
    imx::Harness h{{1800.0f, 1400.0f}};

    void frame() {
        h.frame([&](imx::Ui& ui) { menus::menu_bar(*app, ui, false); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    void click(imx::Vec2 at) {
        h.move_to(at);
        frame();
        h.press(at);
        frame();
        h.release(at);
        frames(4);  // an auto-sized menu settles on its second frame
    }
};

// The rightmost x of the font's glyphs the window drew. Shapes are textured
// from the atlas's white pixel, and anti-aliased lines (the window's border)
// from its baked line texels: neither counts as text.
float glyph_right(const ImGuiWindow& w) {
    const ImDrawList& dl = *w.DrawList;
    const ImVec2 white = dl._Data->TexUvWhitePixel;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImVec2 l0, l1;
    atlas->CalcCustomRectUV(atlas->GetCustomRectByIndex(atlas->PackIdLines), &l0, &l1);
    float right = -1e9f;
    for (const ImDrawVert& v : dl.VtxBuffer) {
        const bool line = v.uv.x >= l0.x && v.uv.x <= l1.x && v.uv.y >= l0.y && v.uv.y <= l1.y;
        if ((v.uv.x != white.x || v.uv.y != white.y) && !line) right = std::max(right, v.pos.x);
    }
    return right;
}

bool inside(const imx::Rect& r, const ImGuiWindow& w) {
    return r.min.x >= w.Pos.x && r.max.x <= w.Pos.x + w.Size.x && r.min.y >= w.Pos.y && r.max.y <= w.Pos.y + w.Size.y;
}

TEST(MenuEdges, TextsEndAtTheContentEdgeAndEverySubmenuIsReachedByPointing) {
    Bar f;
    f.frame();
    int menus = 0, submenus = 0;
    for (const char* name : {"Quorvane", "File", "Edit", "View", "Track", "Clip", "Event", "Options", "Setup", "Window"}) {
        SCOPED_TRACE(name);
        const imx::AccessNode* header = f.h.node(imx::Role::Menu, name);
        ASSERT_NE(header, nullptr);
        const imx::Vec2 at = header->bounds.center();
        f.click(at);
        ImGuiContext& g = *f.h.ctx().imgui();
        ASSERT_EQ(g.OpenPopupStack.Size, 1) << "opens";
        const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
        ASSERT_NE(menu, nullptr);
        EXPECT_LE(glyph_right(*menu), menu->WorkRect.Max.x + 0.5f) << "a text reaches into the margin";
        ++menus;

        // Its submenus in menu order: each is opened by pointing at its entry,
        // with the one opened before still open.
        std::vector<imx::AccessNode> entries;
        for (const imx::AccessNode* n : f.h.nodes(imx::Role::Menu))
            if (inside(n->bounds, *menu)) entries.push_back(*n);
        for (const imx::AccessNode& entry : entries) {
            SCOPED_TRACE(entry.name);
            f.h.move_to(entry.bounds.center());
            f.frames(4);
            ASSERT_EQ(g.OpenPopupStack.Size, 2);
            EXPECT_EQ(g.OpenPopupStack.back().PopupId, entry.id.imgui()) << "pointing opens this submenu";
            const ImGuiWindow* sub = g.OpenPopupStack.back().Window;
            EXPECT_LE(glyph_right(*sub), sub->WorkRect.Max.x + 0.5f) << "a text reaches into the submenu's margin";
            ++submenus;
        }
        // Closed again by a click on its header.
        f.click(at);
        ASSERT_EQ(g.OpenPopupStack.Size, 0) << "closes";
    }
    EXPECT_EQ(menus, 10);
    EXPECT_GT(submenus, 20);
}

}  // namespace
}  // namespace quorvane::gui
