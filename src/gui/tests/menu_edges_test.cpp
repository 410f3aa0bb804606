// The menu bar's open menus keep every text inside their content edge: a
// shortcut or a submenu arrow pushed to the right ends where the labels may
// end, not in the margin the menu clips.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/shell/app.h"
#include "gui/commands/menus.h"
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
    const imx::AccessNode* menu(std::string_view name) {
        for (const auto& n : h.ctx().access().nodes())
            if (n.role == imx::Role::Menu && n.name == name) return &n;
        return nullptr;
    }
};

// The rightmost x of any glyph the window drew (vertices textured from the
// font, not from the white pixel shapes use), and the window's content edge.
struct Edges {
    float glyphs = -1e9f;
    float content = 0.0f;
};

Edges edges(const ImGuiWindow& w) {
    Edges e;
    e.content = w.WorkRect.Max.x;
    const ImDrawList& dl = *w.DrawList;
    const ImVec2 white = dl._Data->TexUvWhitePixel;
    for (const ImDrawVert& v : dl.VtxBuffer)
        if (v.uv.x != white.x || v.uv.y != white.y) e.glyphs = std::max(e.glyphs, v.pos.x);
    return e;
}

TEST(MenuEdges, ShortcutsAndArrowsEndAtTheContentEdge) {
    Bar f;
    f.frame();
    int checked = 0;
    for (const char* name : {"Quorvane", "File", "Edit", "View", "Track", "Clip", "Event", "Options", "Setup", "Window"}) {
        const imx::AccessNode* header = f.menu(name);
        ASSERT_NE(header, nullptr) << name;
        const imx::Vec2 at = header->bounds.center();
        f.h.move_to(at);
        f.frame();
        f.h.press(at);
        f.frame();
        f.h.release(at);
        for (int i = 0; i < 4; ++i) f.frame();  // the menu sizes itself
        ImGuiContext& g = *f.h.ctx().imgui();
        ASSERT_FALSE(g.OpenPopupStack.empty()) << name << " opens";
        const ImGuiWindow* w = g.OpenPopupStack.back().Window;
        ASSERT_NE(w, nullptr);
        const Edges e = edges(*w);
        EXPECT_LE(e.glyphs, e.content + 0.5f) << name << ": a text reaches past the content edge into the margin";
        ++checked;
        // Closed again by a click on its header.
        f.h.press(at);
        f.frame();
        f.h.release(at);
        for (int i = 0; i < 3; ++i) f.frame();
    }
    EXPECT_EQ(checked, 10);
}

}  // namespace
}  // namespace quorvane::gui
