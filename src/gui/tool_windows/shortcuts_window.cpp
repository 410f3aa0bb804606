// The Keyboard Shortcuts window: a read-only card of every command with a key,
// the registry's first, then the shell's own, rebuilt each frame.
#include <string>
#include <vector>

#include <imgui.h>

#include "engine/cmd/registry.h"
#include "gui/shell/app.h"
#include "gui/commands/menus.h"
#include "gui/commands/shortcuts.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::gui::tool_windows {

namespace {

// Used for both halves of the list, so registry paths and shell paths look alike.
constexpr std::string_view kPathSeparator = " \u203a ";
constexpr float kMonoText = 11.0f;
constexpr float kSmallText = 10.0f;

// Copies the text between hits and goes on behind each hit, so inserted text is not searched
// again. `from` must not be empty, or the search would find it at the same place forever. For
// "Window > Mix" the hit is at 6, the search resumes at 9 and "Mix" is added as the rest.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
        out.append(text.substr(at, hit - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

void shortcuts_body(QuorvaneApp&, imx::Ui& ui, bool mac) {
    imx::Context& ctx = ui.ctx();
    const std::vector<ShortcutRow> rows = shortcut_rows(mac);
    ImFont* mono = ctx.font(imx::FontId{kMonoText, imx::FontFamily::monospace()});
    ImFont* small = ctx.font(imx::FontId{kSmallText, imx::FontFamily::proportional()});
    ui.scroll_area(imx::Id::of("shortcuts_list"), ImGui::GetContentRegionAvail().y, [&](imx::Ui&) {
        // EndTable may follow only a BeginTable that returned true, hence the early return from
        // the lambda.
        if (!ImGui::BeginTable("##shortcuts", 3, ImGuiTableFlags_RowBg)) return;
        // Only the rows in view are drawn; the list has some five hundred.
        ImGuiListClipper clipper;
        // The clipper takes all rows to be equally high, which holds while each cell stays on one
        // line.
        clipper.Begin(static_cast<int>(rows.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const ShortcutRow& row = rows[static_cast<std::size_t>(i)];
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::PushFont(mono);
                kit::label(ctx, row.shortcut);
                ImGui::PopFont();
                ImGui::TableNextColumn();
                kit::label(ctx, row.label);
                ImGui::TableNextColumn();
                ImGui::PushFont(small);
                kit::label(ctx, row.path);
                ImGui::PopFont();
            }
        }
        ImGui::EndTable();
    });
}

}  // namespace

// Keeps the order of both tables and does not merge rows that share a key.
std::vector<ShortcutRow> shortcut_rows(bool mac) {
    std::vector<ShortcutRow> out;
    for (const auto& spec : engine::cmd::command_specs()) {
        // A missing shortcut is an empty optional in the registry, but an empty string in the
        // shell's table below.
        if (!spec.shortcut) continue;
        std::string path;
        // The registry holds a path as separate parts; a command without a menu gets an empty
        // path.
        for (std::size_t i = 0; i < spec.menu.size(); ++i) {
            if (i > 0) path += kPathSeparator;
            path += spec.menu[i];
        }
        out.push_back({shortcuts::shortcut_label(*spec.shortcut, mac), std::string(spec.label), std::move(path)});
    }
    for (const auto& cmd : menus::GUI_COMMANDS) {
        if (cmd.shortcut.empty()) continue;
        // Here the menu is one string with " > " between its parts, so the separator is swapped
        // instead of joined.
        out.push_back({shortcuts::shortcut_label(cmd.shortcut, mac), std::string(cmd.label),
                       replace_all(cmd.menu, " > ", kPathSeparator)});
    }
    return out;
}

// The toolkit decides between the two key notations; shortcut_rows takes the choice as a
// parameter, so both can be asked for on one machine.
void shortcuts_window(QuorvaneApp& app, imx::Ui& ui) { shortcuts_body(app, ui, shortcuts::toolkit_reports_mac()); }

}  // namespace quorvane::gui::tool_windows
