// The tracks and groups panel: every track with its visibility dot, colour
// and name, selected by click with the edit window's rule over all tracks;
// below, "<ALL>" and the groups with their letters, switched, selected and
// deleted from here. Both lists are rebuilt from the session every frame.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/engine.h"
#include "gui/look/name_forms.h"
#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/edit_window/edit_window.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/side_and_floating_panels/side_kit.h"
#include "gui/widgets/style.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::side_and_floating_panels {

namespace {

namespace look = widgets::look;

// Both the rectangle of a row and the step handed to the list clipper, so the two must change
// together. The fixed offsets inside a row, such as 3 to 14 for the colour strip, also assume this
// height.
constexpr float kRowHeight = 17.0f;
constexpr float kNameSize = 11.5f;
constexpr float kLetterSize = 10.0f;
constexpr float kTrackShare = 0.62f;
constexpr float kGap = 4.0f;

imx::Color32 color_of(model::Rgb c) { return imx::Color32::from_rgb(c.r, c.g, c.b); }
imx::Color32 dot_fill() { return look::themed(look::rgb(200, 200, 200), look::rgb(110, 113, 120)); }

// A row across the placement's width at the layout cursor.
imx::Rect next_row() {
    // Reading the cursor does not move it: until the caller lays the row out, a second call
    // returns the same rectangle. The width is held to at least 1 so a squeezed panel never yields
    // an empty or inverted row.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    return imx::Rect::from_min_size({at.x, at.y}, {std::max(ImGui::GetContentRegionAvail().x, 1.0f), kRowHeight});
}

void run_group(QuorvaneApp& app, std::string_view id, model::GroupId group) {
    json::Value p = json::Value::object();
    p["group"] = group.value;
    (void)app.run(id, std::move(p));
}

// The members as the session holds them now; none for a group that is gone.
void select_members(QuorvaneApp& app, model::GroupId group) {
    // Reads the live session rather than the frame's snapshot, since a command may already have
    // run this frame. For a group that is gone the command still runs, with an empty list.
    json::Value tracks = json::Value::array();
    for (const model::Group& g : app.engine->session().groups)
        if (g.id == group)
            for (const model::TrackId& t : g.members) tracks.push_back(t.value);
    json::Value p = json::Value::object();
    p["tracks"] = std::move(tracks);
    p["exact"] = true;
    (void)app.run("edit.select", std::move(p));
}

void track_rows(QuorvaneApp& app, imx::Ui& ui, const model::Session& s) {
    imx::Context& ctx = ui.ctx();
    const imx::Id list = imx::Id::of("tracks_list");
    // Built once per frame so that each visible row does a hash lookup instead of scanning the
    // whole selection.
    std::unordered_set<std::uint64_t> selected;
    for (const auto& t : s.edit.selected_tracks) selected.insert(t.value);
    ImFont* font = look::proportional(ctx, kNameSize);
    // Only the rows in the scroll area's view are laid out, drawn and
    // described; the clipper stands in for the others' height, so a session of
    // 100,000 tracks costs what its visible rows cost.
    ImGuiListClipper clipper;
    // The step must equal the row height plus the item spacing, which tracks_and_groups sets to
    // zero. With a spacing of 4, row 100 would be laid out at 2100 while the clipper expected it
    // at 1700.
    clipper.Begin(static_cast<int>(s.tracks.size()), kRowHeight);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const auto& t = s.tracks[static_cast<std::size_t>(i)];
            const imx::Rect row = next_row();
            const float cy = row.center().y;
            const bool visible = !t->hidden;
            // The dot's square claims the pointer before the row under it.
            const imx::Vec2 dot{row.min.x + 10.0f, cy};
            // A 14 by 14 target around a dot of radius 3.5, so the click area is larger than the
            // drawing. With the row starting at x = 100 it spans 103 to 117.
            const imx::Rect dot_area{{dot.x - 7.0f, dot.y - 7.0f}, {dot.x + 7.0f, dot.y + 7.0f}};
            // Keyed by track id rather than by row index, so a row keeps its identity when tracks
            // are reordered, added or removed.
            const imx::Id dot_id = list.with("vis").with(t->id.value);
            const imx::Response vis = ui.interact(dot_area, dot_id, imx::Sense::clicks());
            const imx::Id row_id = list.with("row").with(t->id.value);
            const imx::Response r = ui.allocate_rect(row, row_id, imx::Sense::clicks());

            imx::Painter p = ui.painter();
            const bool is_selected = selected.contains(t->id.value);
            // Painted first, because the dot, strip and name are drawn over it.
            if (is_selected) p.rect_filled(row, 0.0f, kit::selected_row());
            if (visible) p.circle_filled(dot, 3.5f, dot_fill());
            // The ring is drawn in both states, so a hidden track still shows where to click.
            p.circle_stroke(dot, 3.5f, imx::Stroke{1.0f, kit::weak_color()});
            p.rect_filled({{row.min.x + 20.0f, row.min.y + 3.0f}, {row.min.x + 24.0f, row.min.y + 14.0f}}, 0.0f,
                          color_of(t->color));
            kit::text_left_centred(p, row.min.x + 30.0f, cy, names::on_screen(t->name),
                                   visible ? kit::text_color() : kit::weak_color(), font, kNameSize);
            kit::name_item(ui, row_id.with("node"), imx::Role::Button, t->name, row).selected = is_selected;
            // The checked state means visible, the opposite of the session's hidden flag.
            kit::name_item(ui, dot_id.with("node"), imx::Role::CheckBox, t->name, dot_area).selected = visible;

            // The dot is tested first and the row only in the else branch, so a click on the dot
            // never also changes the selection.
            if (vis.clicked) {
                json::Value params = json::Value::object();
                params["tracks"] = json::Value::array({t->id.value});
                // Sending the current visibility as the new hidden flag flips it: a visible track
                // sends true and becomes hidden.
                params["hidden"] = visible;
                (void)app.run("track.hide", std::move(params));
            } else if (r.clicked) {
                edit_window::click_track(app, t->id, ctx.input().modifiers(), edit_window::in_track_list(s));
            }
        }
    }
    clipper.End();
}

void all_row(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const imx::Rect row = next_row();
    const imx::Id id = imx::Id::of("group_all");
    const imx::Response r = ui.allocate_rect(row, id, imx::Sense::clicks());
    imx::Painter p = ui.painter();
    kit::text_left_centred(p, row.min.x + 30.0f, row.center().y, "<ALL>", kit::text_color(),
                           look::proportional(ctx, kNameSize), kNameSize);
    kit::name_item(ui, id.with("node"), imx::Role::Button, "<ALL>", row);
    // A single click on this row does nothing.
    if (r.double_clicked) (void)app.run("edit.select_all", json::Value::object());
    ui.context_menu(r, [&](imx::Ui& menu) {
        if (menu.menu_item("New Group\u2026", id.with("new_group"))) {
            (void)app.dialogs.open_for_command(*app.engine, "track.group");
            menu.close_menu();
        }
    });
}

void group_row(QuorvaneApp& app, imx::Ui& ui, const model::Group& g) {
    imx::Context& ctx = ui.ctx();
    const imx::Rect row = next_row();
    const float cy = row.center().y;
    const imx::Id id = imx::Id::of("group_row").with(g.id.value);
    const imx::Response r = ui.allocate_rect(row, id, imx::Sense::clicks());
    imx::Painter p = ui.painter();
    if (g.active)
        p.rect_filled({{row.min.x + 4.0f, row.min.y + 2.0f}, {row.min.x + 18.0f, row.min.y + 15.0f}}, 1.0f,
                      color_of(g.color));
    const std::string letter = g.letter_text();
    ImFont* bold = look::bold(ctx, kLetterSize);
    // Measured so the letter can be centred on x = 11, the middle of the square from 4 to 18. A
    // letter 6 wide starts at 8 and leaves 4 on each side.
    const imx::Vec2 extent = imx::Painter::measure(letter, bold, kLetterSize);
    p.text({row.min.x + 11.0f - extent.x * 0.5f, cy - extent.y * 0.5f}, letter,
           g.active ? look::on_text() : kit::weak_color(), bold, kLetterSize);
    kit::text_left_centred(p, row.min.x + 30.0f, cy, names::on_screen(g.name), kit::text_color(),
                           look::proportional(ctx, kNameSize), kNameSize);
    kit::name_item(ui, id.with("node"), imx::Role::Button, g.name, row).selected = g.active;

    const model::GroupId group = g.id;
    if (r.clicked) run_group(app, "track.group_toggle", group);
    // Not an else: if both flags are set in one frame, the toggle runs first and the members are
    // then selected.
    if (r.double_clicked) select_members(app, group);
    ui.context_menu(r, [&](imx::Ui& menu) {
        if (menu.menu_item("Select Tracks in Group", id.with("select"))) {
            select_members(app, group);
            menu.close_menu();
        }
        // The label follows the frame's snapshot, while both wordings send the same toggle
        // command.
        if (menu.menu_item(g.active ? "Disable" : "Enable", id.with("toggle"))) {
            run_group(app, "track.group_toggle", group);
            menu.close_menu();
        }
        if (menu.menu_item("Delete Group", id.with("delete"))) {
            run_group(app, "track.ungroup", group);
            menu.close_menu();
        }
    });
}

}  // namespace

void tracks_and_groups(QuorvaneApp& app, imx::Ui& ui) {
    // A copy: the commands run below replace the engine's snapshot.
    const engine::Snapshot snapshot = app.engine->snapshot();
    // The rows hold references into this snapshot, so it must outlive both lists. A change made by
    // a click is drawn from the next frame on.
    const model::Session& s = *snapshot;
    // Taken before the first header is drawn, so the share is of the whole panel.
    const float h = ui.available_rect().height();
    // Rows and strips stand edge to edge; the gap between the lists is the
    // only space.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
    panel_header(ui, "TRACKS");
    // A height of 500 gives the tracks 310, or less if less room remains. The floor of 1 matters
    // because ImGui reads a child height of zero as "fill the rest".
    const float tracks_height = std::max(std::min(kTrackShare * h, ImGui::GetContentRegionAvail().y), 1.0f);
    if (ImGui::BeginChild("tracks_scroll", {0.0f, tracks_height}, false)) {
        imx::Ui inner(ui.ctx());
        track_rows(app, inner, s);
    }
    // EndChild is due even when BeginChild returns false, so it stands outside the if.
    ImGui::EndChild();
    ImGui::Dummy({0.0f, kGap});
    panel_header(ui, "GROUPS");
    // A size of zero takes all the height the tracks left over.
    if (ImGui::BeginChild("groups_scroll", {0.0f, 0.0f}, false)) {
        imx::Ui inner(ui.ctx());
        all_row(app, inner);
        for (const model::Group& g : s.groups) group_row(app, inner, g);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

}  // namespace quorvane::gui::side_and_floating_panels
