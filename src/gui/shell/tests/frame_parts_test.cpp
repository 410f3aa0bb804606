// The shell's own frame parts: the windows over the main window stack in the
// order the frame draws them.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

// Windows opened in one frame stack in the order they began: ImGui brings
// each new window to the front as it appears.
std::vector<std::string> stacking(imx::Harness& h) {
    // The context's window list runs from back to front, so an earlier entry in the result lies
    // under a later one. Active drops windows that were not begun in the current frame, and child
    // windows are left out because they have no place of their own among the overlays.
    std::vector<std::string> out;
    for (ImGuiWindow* w : h.ctx().imgui()->Windows)
        if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow)) out.emplace_back(w->Name);
    return out;
}

// All the windows are switched on before the single frame, so they all appear in it together and
// their stacking comes only from the order of parts.overlays.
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
    // Finds a window by the start of its name, so a name that goes on after the title still
    // matches. A missing title is recorded as a failure and gives the list's size, which lets the
    // remaining pairs still be compared.
    const auto at = [&](std::string_view title) {
        const auto it = std::find_if(order.begin(), order.end(),
                                     [&](const std::string& name) { return name.rfind(title, 0) == 0; });
        EXPECT_NE(it, order.end()) << title << " is not open";
        return it - order.begin();
    };
    const std::vector<std::string_view> back_to_front = {"Transport",  "Disk Usage",   "Video",  "Tempo Operations",
                                                         "Appearance", "Score Editor", "Search", "New Tracks"};
    // Comparing neighbours is enough: eight titles give seven pairs, and together they fix the
    // whole order.
    for (std::size_t i = 1; i < back_to_front.size(); ++i)
        EXPECT_LT(at(back_to_front[i - 1]), at(back_to_front[i]))
            << back_to_front[i - 1] << " should lie under " << back_to_front[i];
}

// Every floating window a window command opens, chosen again while it lies
// under another window at the same spot, comes to the front in the frame of
// the command.
TEST(FrameParts, AFloatingWindowChosenAgainComesToTheFront) {
    // The title must be the window's full name here, because both the lookup and depth compare it
    // whole, unlike the prefix match in the test above.
    struct Row {
        const char* command;
        const char* title;
    };
    const Row rows[] = {
        {"window.transport", "Transport"},
        {"window.big_counter", "Big Counter"},
        {"window.about", "About Quorvane"},
        {"window.session_info", "Session Info"},
        {"window.audio_health", "Session Audio Health"},
        {"window.automation", "Automation"},
        {"window.color_palette", "Color Palette"},
        {"window.disk_usage", "Disk Usage"},
        {"window.system_usage", "System Usage"},
        {"window.task_manager", "Task Manager"},
        {"window.metadata", "Metadata Inspector"},
        {"window.event_list", "MIDI Event List"},
        {"window.midi_keyboard", "MIDI Keyboard"},
        {"window.configurations", "Window Configurations"},
        {"window.playback_engine", "Playback Engine"},
        {"window.io_setup", "I/O Setup"},
        {"window.shortcuts", "Keyboard Shortcuts"},
        {"window.clip_effects", "Clip Effects"},
        {"window.score", "Score Editor"},
        {"window.vevu_zudavaroz", "Vevu Zudavaroz"},
        {"window.tempo_ops", "Tempo Operations"},
        {"window.time_ops", "Time Operations"},
        {"window.midi_ops", "MIDI Operations"},
        {"window.rtp", "MIDI Real-Time Properties"},
    };
    const DrawParts parts = frame_draw_parts();
    // A new app and harness for each row keep windows opened by one command from affecting the
    // stacking of the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        testing::AppFixture f(false);
        QuorvaneApp& app = *f.app;
        imx::Harness h({1600.0f, 1000.0f});
        bool cover_to_front = false;
        const auto frame = [&] {
            h.frame([&](imx::Ui& root) {
                for (const auto& part : parts.overlays) part(app, root);
                // A plain window laid exactly over the chosen one.
                if (const ImGuiWindow* under = ImGui::FindWindowByName(row.title)) {
                    // The lookup runs after the overlays, so a window begun in this pass is
                    // already found. Without it no cover is drawn at all.
                    ImGui::SetNextWindowPos(under->Pos);
                    ImGui::SetNextWindowSize(under->Size);
                    // The exchange clears the flag, so the cover asks for focus once. Asking in
                    // each frame would pull it back over the window that the command has just
                    // raised.
                    if (std::exchange(cover_to_front, false)) ImGui::SetNextWindowFocus();
                    ImGui::Begin("Cover");
                    ImGui::End();
                }
                // Asked after the overlays and the cover are drawn, so the answer takes in all the
                // windows of this pass.
                if (app.raise.end_frame()) root.ctx().request_discard("a window was chosen again");
            });
        };
        // A larger result is nearer the front, and -1 means no such window. If the command opened
        // nothing, the cover is missing too, both sides are -1 and the first check fails.
        const auto depth = [&](std::string_view title) {
            const ImGuiContext& g = *h.ctx().imgui();
            for (int i = 0; i < g.Windows.Size; ++i)
                if (title == g.Windows[i]->Name) return i;
            return -1;
        };
        // The explicit true makes the second run ask for an open window again, where a plain
        // toggle could close it.
        json::Value on = json::Value::object();
        on["value"] = true;
        ASSERT_TRUE(app.run(row.command, on));
        // The window and the cover settle for two frames before the cover is sent to the front.
        frame();
        frame();
        cover_to_front = true;
        frame();
        frame();
        // Without this the last check could pass for a window that had been in front all along.
        ASSERT_LT(depth(row.title), depth("Cover")) << "the window starts hidden";
        ASSERT_TRUE(app.run(row.command, on));
        // A single frame follows the command, so a raise that came one frame late would fail.
        frame();
        EXPECT_GT(depth(row.title), depth("Cover")) << "the window comes to the front";
    }
}

}  // namespace
}  // namespace quorvane::gui
