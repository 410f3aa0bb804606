// The shell's own frame parts: the windows over the main window stack in the
// order the frame draws them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

// Windows opened in one frame stack in the order they began: ImGui brings
// each new window to the front as it appears.
std::vector<std::string> stacking(imx::Harness& h) {
    std::vector<std::string> out;
    for (ImGuiWindow* w : h.ctx().imgui()->Windows)
        if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow)) out.emplace_back(w->Name);
    return out;
}

TEST(FrameParts, OverlayWindowsStackInTheShellsOrder) {
    testing::AppFixture f(false);
    QuorvaneApp& app = *f.app;
    app.ui_state.show_transport = true;    // a floating panel
    app.ui_state.show_disk_usage = true;   // an auxiliary window
    app.ui_state.show_video = true;
    app.ui_state.show_tempo_ops = true;    // an event-operation window
    app.appearance_renderer.ui_customization_open = true;
    app.ui_state.show_score = true;
    app.ui_state.show_search = true;       // the command palette
    app.dialogs.dialog = NewTracks{};
    const DrawParts parts = frame_draw_parts();
    imx::Harness h({1600.0f, 1000.0f});
    h.frame([&](imx::Ui& root) {
        for (const auto& part : parts.overlays) part(app, root);
    });
    const std::vector<std::string> order = stacking(h);
    const auto at = [&](std::string_view title) {
        const auto it = std::find_if(order.begin(), order.end(),
                                     [&](const std::string& name) { return name.rfind(title, 0) == 0; });
        EXPECT_NE(it, order.end()) << title << " is not open";
        return it - order.begin();
    };
    const std::vector<std::string_view> back_to_front = {"Transport",  "Disk Usage",   "Video",  "Tempo Operations",
                                                         "Appearance", "Score Editor", "Search", "New Tracks"};
    for (std::size_t i = 1; i < back_to_front.size(); ++i)
        EXPECT_LT(at(back_to_front[i - 1]), at(back_to_front[i]))
            << back_to_front[i - 1] << " should lie under " << back_to_front[i];
}

}  // namespace
}  // namespace quorvane::gui
