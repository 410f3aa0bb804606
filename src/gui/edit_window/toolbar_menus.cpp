// The toolbar's counter box and grid and nudge box with their drop-down
// menus. Nothing here takes typed input: values change through the menus.
#include <array>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "gui/shell/app.h"
#include "gui/edit_window/toolbar_parts.h"
#include "gui/look/icons.h"
#include "gui/widgets/widgets.h"
#include "time/grid.h"

namespace quorvane::gui::toolbar {

namespace d = edit_window::detail;

namespace {


// Paints two boxes from the session's edit state and turns menu choices into commands. counter_box
// and grid_box draw the current values, lay an interaction area over each field and hand its
// response to a field popup, whose body is counters or value_menu. A choice never touches the
// session directly: it becomes a JSON parameter object passed to run, and the boxes show the
// outcome when they are next drawn from the edit state.
void triangle(imx::Painter& p, imx::Vec2 centre) {
    icons::draw(p, imx::Rect::from_min_size({centre.x - 5.0f, centre.y - 5.0f}, {10.0f, 10.0f}), "triangle_down",
                look::dim());
}

// The value a grid or nudge menu entry sends.
json::Value entry_value(std::size_t i) {
    static constexpr std::array<std::string_view, 10> kNotes = {"1 bar", "1/2",  "1/4",  "1/8",   "1/16",
                                                                "1/32",  "1/64", "1/8t", "1/16t", "1/4."};
    // Indices 0 to 9 go out as plain note text, while the later ones become an object with a
    // single key naming the unit. Index 10, labelled "1 msec", sends seconds = 0.001.
    if (i < kNotes.size()) return json::Value(std::string(kNotes[i]));
    json::Value v = json::Value::object();
    switch (i) {
        case 10: v["seconds"] = 0.001; break;
        case 11: v["seconds"] = 0.01; break;
        case 12: v["seconds"] = 0.1; break;
        case 13: v["seconds"] = 1.0; break;
        case 14: v["frames"] = 1; break;
        // Takes index 15 and anything above it, so a label added to the end of kValueLabels
        // without its own case here would send 100 samples.
        default: v["samples"] = 100; break;
    }
    return v;
}

// Paired with entry_value by index alone. Reordering or inserting a label means changing kNotes or
// the switch to match, and the separator position in value_menu.
constexpr std::array<std::string_view, 16> kValueLabels = {
    "1 bar", "1/2",    "1/4",     "1/8",      "1/16",     "1/32",    "1/64",   "1/8t",
    "1/16t", "1/4.",   "1 msec",  "10 msec",  "100 msec", "1 second", "1 frame", "100 samples"};

}  // namespace

// ---- box 4: counters ---------------------------------------------------------

void counter_box(QuorvaneApp& app, imx::Ui& ui, imx::Rect box, const model::Session& session) {
    const model::EditState& edit = session.edit;
    const float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
    const std::uint32_t rate = session.sample_rate.hz;
    const auto position = [&](std::int64_t at, time::TimeFormat f) {
        return time::format_position(at, f, rate, session.tempo, session.frame_rate, session.timecode_start);
    };
    imx::Painter p = ui.painter();
    // Read once and used for both the main and the sub counter, so the two show the same moment in
    // different formats.
    const std::int64_t shown = shown_position(app, session);

    d::text_at(p, {x0 + 162.0f, y0 + 22.0f}, d::Anchor::RightCenter, position(shown, edit.main_counter),
               look::value_text(), mono(ui, 26.0f));
    triangle(p, {x0 + 171.0f, y0 + 22.0f});
    // The clickable area spans the large number and its triangle, leaving the Start, End and
    // Length rows to its right outside it.
    const imx::Response field =
        ui.interact({{x0, y0}, {x0 + 180.0f, y0 + 44.0f}}, ui.id().with("main_counter"), imx::Sense::clicks());
    widgets::field_popup(ui, field, [&](imx::Ui& menu) { counters(app, menu, edit.main_counter); });

    const d::Font small = mono(ui, 11.0f);
    const d::Font label = d::proportional(&ui.ctx(), 11.0f);
    const std::int64_t start = edit.selection.start, end = edit.selection.end;
    const std::array<std::pair<std::string_view, std::string>, 3> rows = {{
        {"Start", position(start, edit.main_counter)},
        {"End", position(end, edit.main_counter)},
        {"Length", time::format_length(start, base::sat_sub(end, start), edit.main_counter, rate, session.tempo,
                                       session.frame_rate)},
    }};
    // The rows sit at y0 + 10, 23 and 36. In a box 64 high the separator below is at y0 + 43, so a
    // fourth row would run past it.
    float y = y0 + 10.0f;
    for (const auto& [name, value] : rows) {
        d::text_at(p, {x0 + 214.0f, y}, d::Anchor::RightCenter, name, look::label_text(), label);
        d::text_at(p, {x1 - 8.0f, y}, d::Anchor::RightCenter, value, look::value_text(), small);
        y += 13.0f;
    }
    p.line({x0 + 6.0f, y1 - 21.0f}, {x1 - 6.0f, y1 - 21.0f}, {1.0f, look::separator()});

    const float yb = y1 - 11.0f;
    d::text_at(p, {x0 + 10.0f, yb}, d::Anchor::LeftCenter, "Sub", look::label_text(), label);
    d::text_at(p, {x0 + 150.0f, yb}, d::Anchor::RightCenter,
               position(shown, edit.sub_counter.value_or(time::TimeFormat::Samples)), look::value_text(), small);
    d::text_at(p, {x1 - 8.0f, yb}, d::Anchor::RightCenter, status_text(app.engine->is_dirty(), app.player.get()),
               look::dim(), d::proportional(&ui.ctx(), 10.0f));
}

std::string status_text(bool dirty, const Player* player) {
    // The null test has to come first because the next one dereferences the player. The silent
    // case is found by comparing the exact device name, so a change of that wording turns the
    // status into "audio on".
    const std::string_view audio = !player                                               ? "no audio engine"
                                   : player->device_name() == "No audio device (silent)" ? "silent clock"
                                                                                         : "audio on";
    return fmt::format("{} \u00b7 {}", dirty ? "modified" : "saved", audio);
}

void counters(QuorvaneApp& app, imx::Ui& ui, time::TimeFormat current) {
    const imx::Id base = imx::Id::of("counter_format");
    for (time::TimeFormat f : time::kTimeFormats) {
        // menu_line marks the format in use and returns true for the line that was picked; the
        // others are skipped.
        if (!widgets::menu_line(ui, time::display_name(f), f == current, base.with(time::id(f)))) continue;
        json::Value params = json::Value::object();
        params["format"] = std::string(time::id(f));
        run(app, "view.main_counter", std::move(params));
    }
}

// ---- box 5: grid and nudge ------------------------------------------------------

void grid_box(QuorvaneApp& app, imx::Ui& ui, imx::Rect box, const model::EditState& edit) {
    const float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x;
    imx::Painter p = ui.painter();

    const imx::Rect sw{{x0 + 6.0f, y0 + 8.0f}, {x0 + 54.0f, y0 + 24.0f}};
    const imx::Id sid = ui.id().with("grid_lines");
    const imx::Response sr = ui.interact(sw, sid, imx::Sense::clicks());
    p.rect_filled(sw, 1.0f, edit.grid_lines ? look::lit_fill() : look::unlit_toggle_fill());
    d::text_at(p, sw.center(), d::Anchor::Center, "Grid", edit.grid_lines ? look::lit_text() : look::unlit_text(),
               d::bold(&ui.ctx(), 11.0f));
    ui.tooltip(sid, sr, "Show grid lines");
    // The command carries no on or off value. The switch has already been painted by now, so a
    // click can change its colour at the next draw at the earliest.
    if (sr.clicked) run(app, "view.grid_lines", json::Value::object());

    const d::Font value = mono(ui, 11.0f);
    // Both rows share this layout, 20 high: grid from y0 + 6 and nudge from y0 + 34. Each needs
    // its own id, or their popups would be confused.
    const auto field = [&](float top, std::string_view id, const time::GridValue& v, std::string_view command) {
        const float mid = top + 10.0f;
        d::text_at(p, {x1 - 18.0f, mid}, d::Anchor::RightCenter, v.label(), look::value_text(), value);
        triangle(p, {x1 - 10.0f, mid});
        const imx::Response r = ui.interact({{x0 + 60.0f, top}, {x1 - 4.0f, top + 20.0f}}, ui.id().with(id),
                                            imx::Sense::clicks());
        widgets::field_popup(ui, r, [&](imx::Ui& menu) { value_menu(app, menu, command); });
    };
    field(y0 + 6.0f, "grid_value", edit.grid, "view.grid");
    d::text_at(p, {x0 + 10.0f, y0 + 44.0f}, d::Anchor::LeftCenter, "Nudge", look::label_text(),
               d::proportional(&ui.ctx(), 11.0f));
    field(y0 + 34.0f, "nudge_value", edit.nudge, "view.nudge");
}

void value_menu(QuorvaneApp& app, imx::Ui& ui, std::string_view command) {
    // The command is part of the id, so entry 3 of the grid menu and entry 3 of the nudge menu
    // stay distinct.
    const imx::Id base = imx::Id::of("value_menu").with(command);
    for (std::size_t i = 0; i < kValueLabels.size(); ++i) {
        if (i == 10) ImGui::Separator();
        // Unlike the counter menu, no entry is marked as current here.
        if (!widgets::menu_line(ui, kValueLabels[i], false, base.with(i))) continue;
        json::Value params = json::Value::object();
        params["value"] = entry_value(i);
        run(app, command, std::move(params));
    }
}

}  // namespace quorvane::gui::toolbar
