// The Automation window: the selected tracks' automation mode in one click,
// parameter classes switched on and off for writing, and the two whole-session
// automation edits.
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::tool_windows {

// Draws the automation controls anew each frame from the engine's session. The buttons run
// commands through the application, while the checkboxes write a flag straight into the session's
// edit state. That flag's name is built here from the checkbox label, with spaces turned into
// underscores and letter case kept: "a b" gives "automation.enable.a_b.off".
std::string automation_class_flag(std::string_view checkbox) {
    std::string name(checkbox);
    for (char& c : name)
        if (c == ' ') c = '_';
    return "automation.enable." + name + ".off";
}

void automation(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    json::Value tracks = json::Value::array();
    // Gathered once per frame for all mode buttons; with no track selected the command gets an
    // empty array.
    for (const auto id : app.engine->session().edit.selected_tracks) tracks.push_back(id.value);

    kit::label(ctx, "Write automation for the selected tracks:");
    bool first = true;
    for (const auto mode : kAutomationModes) {
        const std::string text(mode);
        // `wrap` gets the button's width, text plus padding on both sides, before the button is
        // drawn.
        kit::wrap(ImGui::CalcTextSize(text.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x, first);
        first = false;
        const bool clicked = ImGui::Button(text.c_str());
        kit::note(ctx, "automation", imx::Role::Button, mode);
        if (clicked) {
            json::Value p = json::Value::object();
            // Copied, not moved, since later buttons in this loop use the same list.
            p["tracks"] = tracks;
            p["mode"] = text;
            (void)app.run("mix.automation_mode", std::move(p));
        }
    }
    ImGui::Separator();
    kit::label(ctx, "Enabled parameters");
    for (const auto name : kAutomationClasses) {
        const std::string flag = automation_class_flag(name);
        // The flag means off, so it is inverted both ways: a set flag shows an empty box, and
        // ticking the box stores false.
        bool enabled = !app.engine->session().edit.flag(flag);
        const std::string text(name);
        const bool changed = ImGui::Checkbox(text.c_str(), &enabled);
        kit::note(ctx, "automation", imx::Role::CheckBox, name);
        // Not a command: no undo step and no journal entry, but a saved change.
        if (changed) app.engine->session_direct().edit.set_flag(flag, !enabled);
    }
    ImGui::Separator();
    // Takes no parameters, so the track selection above is not passed on.
    if (ImGui::Button("Write to Current")) (void)app.run("automation.write_to_current", json::Value::object());
    kit::note(ctx, "automation", imx::Role::Button, "Write to Current");
    if (ImGui::Button("Thin All")) (void)app.run("automation.thin_all", json::Value::object());
    kit::note(ctx, "automation", imx::Role::Button, "Thin All");
}

}  // namespace quorvane::gui::tool_windows
