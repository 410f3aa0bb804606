// A side panel of a session with 20,000 tracks, drawn headless: the Tracks
// panel lays out and describes only the rows its scroll area shows.
#include <gtest/gtest.h>

#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/shell/app.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/tests/heavy_session.h"
#include "imx/harness.h"
#include "json/value.h"

namespace quorvane::gui {
namespace {

using testing::Heavy;

// The Tracks panel lays out, draws and describes the rows its scroll area
// shows: with 20,000 tracks a frame holds a screenful of nodes, scrolled to
// the end the last tracks, and a click there selects the track under it.
TEST(HeavyTracks, TracksPanelDescribesTheRowsInView) {
    Heavy e;
    const auto ids = e.add_tracks(20000);
    imx::Harness h{{300.0f, 600.0f}};
    const auto frame = [&] { h.frame([&](imx::Ui& ui) { side_and_floating_panels::tracks_and_groups(*e.f.app, ui); }); };
    frame();
    frame();  // the toolkit sizes a scroll area's content from the frame before
    auto dots = h.nodes(imx::Role::CheckBox);
    EXPECT_GE(dots.size(), 10u);
    EXPECT_LE(dots.size(), 600u / 17u + 2u);
    ASSERT_FALSE(dots.empty());
    EXPECT_EQ(dots.front()->name, "Track 1");

    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : h.ctx().imgui()->Windows)
        if (std::string_view(w->Name).find("tracks_scroll") != std::string_view::npos) list = w;
    ASSERT_NE(list, nullptr);
    EXPECT_NEAR(list->ContentSize.y, 20000 * 17.0f, 17.0f) << "the list keeps its full height";
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(h.ctx().imgui());
    ImGui::SetScrollY(list, 20000 * 17.0f);
    ImGui::SetCurrentContext(prev);
    frame();
    frame();
    dots = h.nodes(imx::Role::CheckBox);
    EXPECT_LE(dots.size(), 600u / 17u + 2u);
    ASSERT_FALSE(dots.empty());
    EXPECT_EQ(dots.back()->name, "Track 20000");

    const imx::AccessNode* row = h.node(imx::Role::Button, "Track 19990");
    ASSERT_NE(row, nullptr);
    h.move_to(row->bounds.center());
    frame();
    h.press(row->bounds.center());
    frame();
    h.release(row->bounds.center());
    frame();
    const auto selects = e.f.port->calls_of("edit.select");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].params, (json::Value{{"tracks", json::Value::array({ids[19989].value})}}));
}

}  // namespace
}  // namespace quorvane::gui
