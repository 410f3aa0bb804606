// The in-window menu bar, drawn when there is no native one. Labels go to the
// toolkit only as unformatted text under ids made from the item's path.
#include <algorithm>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/registry.h"
#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/commands/menus.h"
#include "gui/commands/shortcuts.h"
#include "gui/look/theme.h"
#include "imx/ui.h"

namespace quorvane::gui::menus {

namespace {

constexpr float kBarHeight = 24.0f;
constexpr float kMarginX = 8.0f;
constexpr float kMarginY = 2.0f;
constexpr float kShortcutGap = 24.0f;

imx::Color32 bar_fill() {
    return theme::LIGHT_THEME ? imx::Color32::from_rgb(222, 224, 229) : imx::Color32::from_rgb(22, 22, 23);
}

imx::Color32 secondary_text() {
    return theme::LIGHT_THEME ? imx::Color32::from_rgb(95, 98, 106) : imx::Color32::from_rgb(150, 150, 152);
}

imx::Rect item_rect() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}

void draw_text(ImVec2 pos, std::string_view text, std::uint32_t color) {
    ImGui::GetWindowDrawList()->AddText(pos, color, text.data(), text.data() + text.size());
}

// One clickable row of an open menu: the label, and the shortcut text pushed to
// the right in the weak colour. True when chosen (by the pointer or an
// accessibility click) while enabled.
bool menu_row(imx::Context& ctx, imx::Id id, std::string_view label, std::string_view shortcut, bool enabled) {
    const float label_w = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x;
    const float short_w = shortcut.empty() ? 0.0f : ImGui::CalcTextSize(shortcut.data(), shortcut.data() + shortcut.size()).x;
    const float width = label_w + (shortcut.empty() ? 0.0f : kShortcutGap + short_w);
    ImGui::PushID(static_cast<int>(id.imgui()));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::BeginDisabled(!enabled);
    bool chosen = ImGui::Selectable("##item", false, 0, ImVec2(width, 0));
    const imx::Rect rect = item_rect();
    draw_text(pos, label, ImGui::GetColorU32(ImGuiCol_Text));
    if (!shortcut.empty())
        // At the menu's content edge: the entry's own box reaches half an item
        // spacing past it, into the margin the menu clips.
        draw_text({std::max(pos.x + label_w + kShortcutGap, ImGui::GetCurrentWindow()->WorkRect.Max.x - short_w), pos.y}, shortcut,
                  ImGui::GetColorU32(ImGuiCol_TextDisabled));
    ImGui::EndDisabled();
    ImGui::PopID();
    if (!ctx.actions().take(id, imx::AccessAction::Click).empty() && enabled) {
        chosen = true;
        ImGui::CloseCurrentPopup();
    }
    auto& node = ctx.access().set(imx::AccessNode::make(id, imx::Role::MenuItem, std::string(label), rect));
    node.disabled = !enabled;
    node.actions = {imx::AccessAction::Click};
    return chosen && enabled;
}

// A top-level menu: a header in the bar and its popup below it. While one of
// the bar's menus is open the toolkit lets no other window's widget be
// hovered, so the header reads the pointer itself: pointing at another header
// moves to that menu, as menu bars do, and a click on a header toggles its own
// menu (the toolkit closes an open menu on the press, so whether it was open
// is remembered from the press to the release).
void top_menu(imx::Ui& ui, imx::Id id, std::string_view label, bool any_open,
              const std::function<void(imx::Ui&)>& body) {
    imx::Context& ctx = ui.ctx();
    const auto& input = ctx.input();
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 ts = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size{ts.x + st.FramePadding.x * 2.0f, kBarHeight - 2.0f * kMarginY};
    const imx::Rect rect = imx::Rect::from_min_size({pos.x, pos.y}, {size.x, size.y});
    ImGui::ItemSize(size);
    ImGui::SameLine(0.0f, 0.0f);
    const ImGuiID popup = id.with("popup").imgui();
    const bool open = ImGui::IsPopupOpen(popup, 0);
    const auto pointer = input.interact_pos();
    const bool over = pointer && rect.contains(*pointer);

    bool& open_at_press = ctx.temp().get_or_default<bool>(id.with("open_at_press"));
    if (input.primary_pressed() && over) open_at_press = open;
    const auto origin = input.press_origin();
    const bool clicked = (input.primary_released() && over && origin && rect.contains(*origin) && !open_at_press) ||
                         !ctx.actions().take(id, imx::AccessAction::Click).empty();
    if (!open && (clicked || (any_open && over && !input.primary_down()))) ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);

    if (open || over) ui.painter().rect_filled(rect, 3.0f, ctx.style().visuals.hovered.weak_bg_fill);
    draw_text({pos.x + st.FramePadding.x, pos.y + (size.y - ts.y) * 0.5f}, label, ImGui::GetColorU32(ImGuiCol_Text));
    auto& node = ctx.access().set(imx::AccessNode::make(id, imx::Role::Menu, std::string(label), rect));
    node.actions = {imx::AccessAction::Click};

    ImGui::SetNextWindowPos({rect.min.x, rect.max.y + kMarginY});
    if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings)) {
        imx::Ui inner(ctx);
        body(inner);
        ImGui::EndPopup();
    }
}

// Closes the bar's open menu and whatever was opened from it; popups opened
// before it (none while the bar's menu has the pointer) stay.
void close_bar_menus(imx::Id root, const std::vector<MenuNode>& nodes) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    std::vector<ImGuiID> ids{root.with("app").with("popup").imgui()};
    for (const auto& top : nodes) ids.push_back(root.with(top.path).with("popup").imgui());
    for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
        if (std::find(ids.begin(), ids.end(), g.OpenPopupStack[level].PopupId) == ids.end()) continue;
        ImGui::ClosePopupToLevel(level, true);
        return;
    }
}

void app_menu(QuorvaneApp& app, imx::Ui& ui, imx::Id id) {
    imx::Context& ctx = ui.ctx();
    // Each opens its window through its command, so one chosen again while
    // open comes to the front.
    const auto open = [&](std::string_view window) {
        json::Value params = json::Value::object();
        params["value"] = true;
        (void)app.run(window, std::move(params));
    };
    if (menu_row(ctx, id.with("about"), "About Quorvane", "", true)) open("window.about");
    if (menu_row(ctx, id.with("info"), "Session Info", "", true)) open("window.session_info");
    if (menu_row(ctx, id.with("health"), "Session Audio Health", "", true)) open("window.audio_health");
    ImGui::Separator();
    if (menu_row(ctx, id.with("quit"), "Quit", "", true)) {
        if (!dialogs::ask_to_save(app, "app.quit", json::Value::object()))
            (void)app.run("app.quit", json::Value::object());
    }
}

}  // namespace

std::string_view item_shortcut(std::string_view command) {
    if (const auto* spec = engine::cmd::find_command(command)) return spec->shortcut.value_or(std::string_view{});
    if (const auto* row = find_gui_command(command)) return row->shortcut;
    return {};
}

void menu_node(QuorvaneApp& app, imx::Ui& ui, const MenuNode& node, std::span<const Alias> aliases, bool mac) {
    const imx::Id id = imx::Id::of("menu_bar").with(node.path);
    if (!node.children.empty()) {
        ui.submenu(node.label, id, [&](imx::Ui& inner) {
            for (const auto& child : node.children) menu_node(app, inner, child, aliases, mac);
        });
        return;
    }
    const auto command = command_for_path(node.path, aliases);
    const auto as_view = command ? std::optional<std::string_view>(*command) : std::nullopt;
    const auto state = item_state(app, node.path, as_view);
    std::string label = live_label(app, as_view).value_or(node.label);
    if (state.checked) label = "\u2714 " + label;
    const std::string shortcut = command ? shortcuts::shortcut_label(item_shortcut(*command), mac) : std::string();
    if (menu_row(ui.ctx(), id, label, shortcut, state.enabled) && command) invoke_menu(app, *command, node.path);
}

void menu_bar(QuorvaneApp& app, imx::Ui& ui, bool mac) {
    const imx::Rect avail = ui.available_rect();
    const imx::Rect bar{avail.min, {avail.max.x, avail.min.y + kBarHeight}};
    ui.painter().rect_filled(bar, 0.0f, bar_fill());
    const imx::Rect inner{{bar.min.x + kMarginX, bar.min.y + kMarginY}, {bar.max.x - kMarginX, bar.max.y - kMarginY}};
    ui.child(inner, imx::Id::of("menu_bar"), [&](imx::Ui& row) {
        const imx::Id root = imx::Id::of("menu_bar");
        const auto aliases = ui_aliases();
        const auto nodes = tree();
        bool any_open = ImGui::IsPopupOpen(root.with("app").with("popup").imgui(), 0);
        for (const auto& top : nodes) any_open = any_open || ImGui::IsPopupOpen(root.with(top.path).with("popup").imgui(), 0);
        // Escape closes the open menu with every submenu opened from it.
        if (any_open && row.ctx().input().consume_key({}, imx::Key::Escape)) {
            close_bar_menus(root, nodes);
            any_open = false;
        }

        top_menu(row, root.with("app"), "Quorvane", any_open, [&](imx::Ui& menu) { app_menu(app, menu, root.with("app")); });
        for (const auto& top : nodes) {
            top_menu(row, root.with(top.path), top.label, any_open, [&](imx::Ui& menu) {
                for (const auto& child : top.children) menu_node(app, menu, child, aliases, mac);
                if (top.label == "Renderbay") {
                    ImGui::Separator();
                    const std::string_view note = "Processes selected clips offline";
                    ImGui::PushStyleColor(ImGuiCol_Text, secondary_text().to_imgui());
                    ImGui::TextUnformatted(note.data(), note.data() + note.size());
                    ImGui::PopStyleColor();
                }
            });
        }
        const std::string text = title(app);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kMarginX);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, secondary_text().to_imgui());
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopStyleColor();
        row.ctx().access().set(imx::AccessNode::make(root.with("title"), imx::Role::Label, text, item_rect()));
    });
    // Whatever the window draws next starts below the bar.
    ImGui::SetCursorScreenPos({bar.min.x, bar.max.y});
}

void menu_bar(QuorvaneApp& app, imx::Ui& ui) { menu_bar(app, ui, shortcuts::toolkit_reports_mac()); }

}  // namespace quorvane::gui::menus
