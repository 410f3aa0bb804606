/*
 * Draws the stored workspace of one main window every frame and puts layout changes into it.
 * show() takes the workspace out of the app's settings, checks it, matches it to the panel flags,
 * draws it, stores it again, and only then runs the actions the docking surface returned through
 * command_for(). Commands from outside the frame enter at command() or arrange(), which also end a
 * running drag when the workspace really changed. The `edit` flag passed throughout picks which
 * window's workspace, default and area id are used.
 */
#include "gui/layout/docking_area.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "docking/model_json.h"
#include "gui/shell/app.h"
#include "gui/layout/dock_ops.h"
#include "gui/edit_window/edit_window.h"
#include "gui/midi_editor/midi_editor.h"
#include "gui/look/theme.h"
#include "json/writer.h"

namespace quorvane::gui::docking {

namespace {

using imx::Color32;

// The two palettes fill this by position, so a field added or moved here has to be added or moved
// in both tables as well.
struct DockColors {
    Color32 separator;
    Color32 strip;
    Color32 active_text;
    Color32 inactive_text;
    Color32 accent;
    Color32 body;
    Color32 active_tab;
    Color32 base;  // behind the document view
};

// Reads the theme switch on each call, so a palette change shows at the next use; the tables
// themselves are built once.
const DockColors& colors() {
    static const DockColors dark{
        Color32::from_rgb(14, 14, 14),    Color32::from_rgb(44, 44, 45),   Color32::from_rgb(214, 214, 214),
        Color32::from_rgb(150, 150, 152), Color32::from_rgb(64, 132, 196), Color32::from_rgb(37, 37, 38),
        Color32::from_rgb(52, 70, 96),    Color32::from_rgb(30, 30, 30),
    };
    static const DockColors light{
        Color32::from_rgb(190, 193, 200), Color32::from_rgb(255, 255, 255), Color32::from_rgb(35, 36, 40),
        Color32::from_rgb(95, 98, 106),   Color32::from_rgb(62, 116, 180),  Color32::from_rgb(248, 249, 251),
        Color32::from_rgb(198, 216, 240), Color32::from_rgb(238, 239, 242),
    };
    return theme::LIGHT_THEME ? light : dark;
}

// The kind's enumerator value is the index, so `panel_bodies` has to be filled in enumerator
// order.
std::size_t slot(Panel panel) { return static_cast<std::size_t>(panel.kind()); }

// A registered body may be empty. The document view then shows just its background (and the
// timeline in the Edit window), MIDI falls back to the built-in editor, and the other panels stay
// blank.
void draw_body(QuorvaneApp& app, imx::Ui& ui, Panel panel, bool edit) {
    const PanelBody& body = app.panel_bodies[slot(panel)];
    switch (panel.kind()) {
        case Panel::Canvas: {
            const imx::Rect rect = ui.available_rect();
            ui.painter().rect_filled(rect, 0.0f, colors().base);
            if (body) body(app, ui, edit);
            // The Edit window's document view is its timeline: drawn here, so
            // the window shows it without any wiring.
            if (edit) edit_window::main_area(app, ui, rect);
            return;
        }
        case Panel::Midi:
            // Recorded before minimum_body() can enlarge the room, so the stored rectangle is the
            // visible part of the panel and not the scrolled content.
            ui.ctx().temp().insert(kMidiBodyKey, ui.available_rect());
            minimum_body(ui, app, 420.0f, 260.0f, [&](QuorvaneApp& a, imx::Ui& inner) {
                if (body) body(a, inner, edit);
                else midi_editor::show(a, inner);
            });
            return;
        // With no default label, a compiler's switch warning can point here when a panel kind is
        // added.
        case Panel::Tracks:
        case Panel::Clips:
        case Panel::Memory:
        case Panel::History: break;
    }
    if (body) body(app, ui, edit);
}

std::expected<void, std::string> check_for_window(const Workspace& ws, bool edit) {
    return edit ? ws.validate() : ws.validate_mix();
}

}  // namespace

// Drawing and cancelling must agree on this id, as the drag state is found through it.
imx::Id area_id(bool edit) { return imx::Id::of("quorvane-docking").with(edit); }

wexel_ui::DockStyle dock_style(const imx::Ui& ui) {
    wexel_ui::DockStyle style = wexel_ui::DockStyle::from_ui(ui);
    const DockColors& c = colors();
    style.font = imx::FontId{11.5f, imx::FontFamily::proportional()};
    style.stroke = imx::Stroke{1.0f, c.separator};
    style.tab_height = 26.0f;
    style.min_panel = 96.0f;
    style.strip_fill = c.strip;
    style.active_text = c.active_text;
    style.inactive_text = c.inactive_text;
    style.highlight = c.accent;
    style.body_fill = c.body;
    style.active_tab_fill = c.active_tab;
    return style;
}

std::expected<void, std::string> sync(Workspace& workspace, const QuorvaneApp& app, bool edit) {
    return sync(workspace, app.ui_state, edit);
}

void show(QuorvaneApp& app, imx::Ui& ui, bool mix) {
    const bool edit = !mix;
    // Kept for commands that run between frames: they need the context to end a drag.
    app.gui_context = &ui.ctx();

    // The default holds the window's place while the frame draws, so nothing a
    // panel body runs can see a half-applied workspace.
    Workspace ws = std::exchange(workspace_of(app.ui_state, edit), default_for(edit));
    // Copied before the check and sync(), so a panel opened or closed by a flag also counts as a
    // change and ends a drag begun on the old layout.
    const Workspace earlier = ws;
    auto checked = check_for_window(ws, edit);
    if (checked) checked = sync(ws, app, edit);
    if (!checked) {
        app.ui_state.status = fmt::format("Panel layout could not be restored: {}", checked.error());
        // The flags are applied to the default too, so a panel the user had closed does not come
        // back with it.
        ws = default_for(edit);
        (void)sync(ws, app, edit);
    }
    // Has to come before the area is drawn, while the drag state still belongs to the earlier
    // layout.
    cancel_replaced_workspace(app, earlier, ws, edit);

    const wexel_ui::DockStyle style = dock_style(ui);
    const wexel_ui::LabelFn<Panel> label = [](const Panel& p) { return std::string(p.title()); };
    const wexel_ui::PermissionsFn<Panel> perms = [](const Panel& p) { return permissions(p); };
    const wexel_ui::LimitsFn<Panel> limits = [](const Panel& p) {
        const PanelLimits l = panel_limits(p);
        return wexel_ui::SizeLimits{{l.min_width, l.min_height}, {l.max_width, l.max_height}};
    };
    wexel_ui::BodyContent<Panel> content(
        [&app, edit](imx::Ui& body_ui, const Panel& p) { draw_body(app, body_ui, p, edit); });
    wexel_ui::DockArea<Panel> area{{}, area_id(edit), std::nullopt};
    wexel_ui::DockOutput<Panel> out =
        std::move(area).show_with_limits(ui, ws.layout, style, label, perms, limits, content);

    (void)sync(ws, app, edit);
    // A panel body may have changed a flag while drawing. The sync() above brings that into the
    // layout first; writing the flags back before it would undo the body's change.
    set_flags(app.ui_state, ws.layout, edit);
    // Must be stored before the loop below, because command_for() starts from the stored
    // workspace.
    workspace_of(app.ui_state, edit) = std::move(ws);

    // Each action works on the result of the one before. A refused one leaves the workspace alone
    // and the next is still tried; the status keeps the last error.
    for (const Action& action : out.actions) {
        json::Value params = json::Value::object();
        json::to_value_of(action, params["action"]);
        if (auto r = command_for(app, false, params, edit); !r)
            app.ui_state.status = fmt::format("Panel move was not applied: {}", r.error());
    }
}

std::expected<json::Value, std::string> command_for(QuorvaneApp& app, bool reset, const json::Value& params,
                                                    bool edit) {
    auto next = operate(app.ui_state, reset, params, edit);
    // Leaving here means nothing was stored, since operate() works on a copy.
    if (!next) return std::unexpected(std::move(next.error()));
    return commit(app.ui_state, std::move(*next), edit);
}

std::expected<json::Value, std::string> command(QuorvaneApp& app, bool reset, const json::Value& params) {
    const bool edit = app.ui_state.window == MainWindow::Edit;
    // A copy, because command_for() overwrites the stored workspace and the comparison needs the
    // old one.
    const Workspace earlier = workspace_of(app.ui_state, edit);
    auto answer = command_for(app, reset, params, edit);
    if (answer) cancel_replaced_workspace(app, earlier, workspace_of(app.ui_state, edit), edit);
    return answer;
}

std::expected<void, std::string> arrange(QuorvaneApp& app) {
    const bool edit = app.ui_state.window == MainWindow::Edit;
    Workspace next = workspace_of(app.ui_state, edit);
    if (auto r = cascade(next, !edit); !r) return r;
    // Compared before the store, because `next` is moved from on the line after.
    cancel_replaced_workspace(app, workspace_of(app.ui_state, edit), next, edit);
    workspace_of(app.ui_state, edit) = std::move(next);
    return {};
}

void cancel_replaced_workspace(QuorvaneApp& app, const Workspace& before, const Workspace& after, bool edit) {
    // The context is null until show() has run once, and then there is no drag to end.
    if (before == after || !app.gui_context) return;
    // Stops the toolkit's own drag too when it is one of the area's widgets.
    (void)wexel_ui::cancel_drag<Panel>(*app.gui_context, area_id(edit));
}

void cancel_replaced_state(QuorvaneApp& app, const UiState& incoming) {
    cancel_replaced_workspace(app, app.ui_state.docking, incoming.docking, true);
    cancel_replaced_workspace(app, app.ui_state.mix_docking, incoming.mix_docking, false);
}

void minimum_body(imx::Ui& ui, QuorvaneApp& app, float min_width, float min_height,
                  const std::function<void(QuorvaneApp&, imx::Ui&)>& body) {
    const imx::Rect avail = ui.available_rect();
    if (avail.width() >= min_width && avail.height() >= min_height) {
        body(app, ui);
        return;
    }
    // Without usable room the body is not called at all.
    if (!avail.usable()) return;
    ImGui::SetCursorScreenPos({avail.min.x, avail.min.y});
    if (ImGui::BeginChild("minimum-body", {avail.width(), avail.height()}, false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground)) {
        imx::Ui inner(ui.ctx());
        inner.set_enabled(ui.enabled());
        const imx::Rect room = inner.available_rect();
        // Each side is raised on its own: with a 420 by 260 minimum, a room of 300 by 400 gives
        // 420 by 400.
        const imx::Vec2 size{std::max(room.width(), min_width), std::max(room.height(), min_height)};
        // Allocating the whole region tells the scroll area how large its content is, which gives
        // it something to scroll.
        const imx::Rect region = imx::Rect::from_min_size(room.min, size);
        (void)inner.allocate_rect(region, imx::Id::of("minimum-body-region"), imx::Sense::hover());
        inner.child(region, imx::Id::of("minimum-body-content"),
                    [&](imx::Ui& content) { body(app, content); });
    }
    // Dear ImGui requires this call whatever BeginChild() returned, so it stands outside the
    // condition.
    ImGui::EndChild();
}

}  // namespace quorvane::gui::docking
