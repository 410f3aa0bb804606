// The toolbar row: box layout and styles, edit modes, zoom, tools and
// options, transport, the MIDI readouts and the main output meters. The
// counter and grid boxes are in toolbar_menus.cpp.
#include "gui/edit_window/toolbar.h"

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/edit_window/toolbar_parts.h"
#include "gui/commands/shortcuts.h"
#include "gui/look/icons.h"
#include "gui/widgets/widgets.h"
#include "time/tempo.h"

namespace quorvane::gui::toolbar {

using edit_window::detail::rgb;
using edit_window::detail::themed;
namespace d = edit_window::detail;

namespace look {

// Each colour below is a pair handed to themed: the first value suits a near-black row, the second
// a near-white one. They are functions, not constants, so themed is asked again at each use. When
// changing one value, check it against its partner and against the fill or text it is drawn with.
imx::Color32 background() { return themed(rgb(30, 30, 31), rgb(230, 232, 236)); }
imx::Color32 control_fill() { return themed(rgb(24, 24, 25), rgb(242, 243, 246)); }
imx::Color32 control_stroke() { return themed(rgb(8, 8, 8), rgb(190, 193, 200)); }
imx::Color32 display_fill() { return themed(rgb(4, 4, 4), rgb(224, 226, 231)); }
imx::Color32 display_stroke() { return themed(rgb(50, 50, 50), rgb(190, 193, 200)); }
imx::Color32 lit_fill() { return themed(rgb(92, 196, 108), rgb(75, 158, 88)); }
imx::Color32 lit_text() { return themed(rgb(10, 30, 12), rgb(255, 255, 255)); }
imx::Color32 unlit_mode_fill() { return themed(rgb(20, 36, 22), rgb(236, 240, 237)); }
// Fill of the Count Off button while it is off; the edit mode buttons use unlit_mode_fill instead.
imx::Color32 unlit_toggle_fill() { return themed(rgb(30, 50, 32), rgb(214, 230, 217)); }
imx::Color32 unlit_text() { return themed(rgb(98, 196, 112), rgb(48, 122, 62)); }
imx::Color32 value_text() { return themed(rgb(104, 220, 120), rgb(22, 116, 45)); }
imx::Color32 label_text() { return themed(rgb(200, 200, 200), rgb(65, 68, 75)); }
imx::Color32 dim() { return themed(rgb(150, 150, 152), rgb(95, 98, 106)); }
imx::Color32 separator() { return themed(rgb(40, 40, 40), rgb(204, 207, 213)); }
imx::Color32 strong() { return themed(rgb(214, 214, 214), rgb(35, 36, 40)); }
// The same pair as value_text, under its own name: this one colours the play icon while stopped,
// value_text the readouts. Changing one leaves the other as it is.
imx::Color32 green() { return themed(rgb(104, 220, 120), rgb(22, 116, 45)); }
imx::Color32 accent() { return themed(rgb(64, 132, 196), rgb(62, 116, 180)); }
imx::Color32 button_fill() { return themed(rgb(58, 58, 60), rgb(224, 226, 230)); }
imx::Color32 button_hovered() { return themed(rgb(78, 78, 80), rgb(210, 213, 219)); }
imx::Color32 button_stroke() { return themed(rgb(20, 20, 20), rgb(175, 179, 187)); }
imx::Color32 red() { return themed(rgb(214, 52, 46), rgb(190, 42, 38)); }
imx::Color32 inactive_bar() { return themed(rgb(64, 64, 66), rgb(200, 203, 210)); }

}  // namespace look

// The size is given twice, once to pick the font and once to travel with it, so that drawing code
// gets both in one value. The two must agree.
d::Font mono(imx::Ui& ui, float size) {
    return {ui.ctx().font(imx::FontId{size, imx::FontFamily::monospace()}), size};
}

// The common way from a click in this row to a command. The result is discarded, so callers carry
// on drawing the same way whether or not the command succeeded.
void run(QuorvaneApp& app, std::string_view id, json::Value params) { (void)app.run(id, std::move(params)); }

namespace {

void paint_box(imx::Ui& ui, imx::Rect r, bool display) {
    imx::Painter p = ui.painter();
    p.rect_filled(r, 4.0f, display ? look::display_fill() : look::control_fill());
    // The stroke is drawn inside the rectangle, so a box never grows past the size that box_rect
    // gave it.
    p.rect_stroke(r, 4.0f, {1.0f, display ? look::display_stroke() : look::control_stroke()}, imx::StrokeKind::Inside);
}

// Parameters for commands that take none: an empty JSON object, not a null value.
json::Value empty() { return json::Value::object(); }

// ---- box 1: edit modes --------------------------------------------------------

void edit_modes(QuorvaneApp& app, imx::Ui& ui, imx::Rect box, model::EditMode mode) {
    struct Button {
        std::string_view label;
        int col, row;
        model::EditMode own;
        std::string_view key;
    };
    // Column and row place the buttons in a two by two grid, so array order does not decide
    // position. The key text is used for the tooltip alone; nothing here binds the key.
    static constexpr std::array<Button, 4> kButtons = {{
        {"SHUFFLE", 0, 0, model::EditMode::Shuffle, "F1"},
        {"SPOT", 1, 0, model::EditMode::Spot, "F3"},
        {"SLIP", 0, 1, model::EditMode::Slip, "F2"},
        {"GRID", 1, 1, model::EditMode::Grid, "F4"},
    }};
    const imx::Rect grid = box.shrink(6.0f);
    const float cw = grid.width() * 0.5f, ch = grid.height() * 0.5f;
    const d::Font font = d::bold(&ui.ctx(), 10.5f);
    imx::Painter p = ui.painter();
    for (const Button& b : kButtons) {
        const bool grid_button = b.own == model::EditMode::Grid;
        // Five modes share four buttons. The grid button is lit for both Grid and GridRelative,
        // and its label tells which of the two is on.
        const bool lit = mode == b.own || (grid_button && mode == model::EditMode::GridRelative);
        const std::string_view label = grid_button && mode == model::EditMode::GridRelative ? "REL GRID" : b.label;
        const imx::Rect cell = imx::Rect::from_min_size(
            {grid.min.x + cw * static_cast<float>(b.col), grid.min.y + ch * static_cast<float>(b.row)}, {cw, ch});
        const imx::Rect r = cell.shrink(1.0f);
        // The id is built from the label shown, so the grid button has a different id in relative
        // mode than in the other modes.
        const imx::Id id = ui.id().with(std::pair<std::string_view, std::string_view>{"mode", label});
        const imx::Response resp = ui.interact(r, id, imx::Sense::clicks());
        p.rect_filled(r, 1.0f, lit ? look::lit_fill() : look::unlit_mode_fill());
        d::text_at(p, r.center(), d::Anchor::Center, label, lit ? look::lit_text() : look::unlit_text(), font);
        std::string lower(label);
        // The cast to unsigned char matters, since std::tolower is undefined for a negative char
        // value.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ui.tooltip(id, resp, fmt::format("{} mode ({})", lower, b.key));
        if (!resp.clicked) continue;
        json::Value params = json::Value::object();
        // Three buttons send their own mode. The grid button sends what grid_button_mode picks:
        // from Slip it sends "grid", and a second click, from Grid, sends "relative_grid". mode is
        // a copy taken before the click, so buttons still to be drawn in this call keep showing
        // the old state.
        params["mode"] = grid_button ? grid_button_mode(mode) : edit_mode_id(b.own);
        run(app, "edit.mode", std::move(params));
    }
}

// ---- box 2: zoom ------------------------------------------------------------------

void zoom_group(QuorvaneApp& app, imx::Ui& ui, imx::Rect box) {
    const imx::Rect in = box.shrink(5.0f);
    float x = in.min.x;
    const float y1 = in.min.y;
    // Hands out rectangles from left to right: each call takes its place at x and moves x on by
    // the width and a gap of 2. Calls therefore have to be made in visual order, once per button.
    const auto place = [&](float w, float h, float y) {
        const imx::Rect r = imx::Rect::from_min_size({x, y}, {w, h});
        x += w + 2.0f;
        return r;
    };
    const imx::Id base = ui.id().with("zoom");
    const bool mac = shortcuts::toolkit_reports_mac();
    // Tooltips are written with Cmd names and pass through here to get the key names of the
    // platform in use. "Alt+A" below needs no such change and is given as it stands.
    const auto tip = [mac](std::string_view text) { return shortcuts::keys_for_platform(text, mac); };
    if (widgets::icon_button(ui, base.with("minus"), place(28, 22, y1), "minus", false, tip("Zoom out (Cmd+[)")).clicked)
        run(app, "view.zoom_out", empty());
    if (widgets::icon_button(ui, base.with("wave"), place(30, 22, y1), "wave", false,
                             tip("Waveform zoom in (Cmd+Alt+])"))
            .clicked) {
        json::Value params = json::Value::object();
        params["factor"] = 2.0;
        run(app, "view.waveform_zoom", std::move(params));
    }
    if (widgets::icon_button(ui, base.with("plus"), place(28, 22, y1), "plus", false, tip("Zoom in (Cmd+])")).clicked)
        run(app, "view.zoom_in", empty());
    if (widgets::icon_button(ui, base.with("fit"), place(28, 22, y1), "zoom", false, "Fill window with session (Alt+A)")
            .clicked) {
        // The width sent is the screen width less 420, so a screen 1920 wide sends 1500. JSON has
        // no infinity or NaN, so a width that is not finite goes out as null.
        const double w = static_cast<double>(ui.ctx().input().screen_size().x) - 420.0;
        json::Value params = json::Value::object();
        if (std::isfinite(w)) params["width_px"] = w;
        else params["width_px"] = nullptr;
        run(app, "view.zoom_fit", std::move(params));
    }
    // The second row starts again at the left edge, below the 22-high buttons plus a gap of 3.
    // place uses the same x, so without this reset the presets would continue to the right of the
    // first row.
    x = in.min.x;
    const float y2 = y1 + 22.0f + 3.0f;
    for (int n = 1; n <= 5; ++n) {
        // Adding n to the id keeps the five preset buttons apart. The toggles are drawn unlit,
        // whichever preset was used last.
        const imx::Response r =
            widgets::text_toggle(ui, base.with("preset").with(n), place(22, 18, y2), fmt::format("{}", n), false,
                                 rgb(160, 160, 160), tip("Zoom preset (click to recall, Cmd-click to store)"));
        if (!r.clicked) continue;
        json::Value params = json::Value::object();
        params["preset"] = n;
        // One command serves both actions. The command modifier, read while the click is handled,
        // turns a recall into a store.
        params["store"] = ui.ctx().input().modifiers().command;
        run(app, "view.zoom_preset", std::move(params));
    }
}

// ---- box 3: tools and options -------------------------------------------------------

void tools(QuorvaneApp& app, imx::Ui& ui, imx::Rect box, const model::EditState& edit) {
    struct Tool {
        std::string_view icon;
        std::string_view name;
        std::string_view key;
        model::Tool tool;
    };
    // The icon string does three jobs: it names the picture, makes the widget id and is sent as
    // the "tool" parameter of edit.tool. Changing it for looks alone would change the command too.
    static constexpr std::array<Tool, 6> kTools = {{
        {"zoom", "Zoomer", "F5", model::Tool::Zoom},
        {"trim", "Trim", "F6", model::Tool::Trim},
        {"selector", "Selector", "F7", model::Tool::Selector},
        {"grabber", "Grabber", "F8", model::Tool::Grabber},
        {"scrubber", "Scrubber", "F9", model::Tool::Scrubber},
        {"pencil", "Pencil", "F10", model::Tool::Pencil},
    }};
    const imx::Rect in = box.shrink(5.0f);
    const bool smart = edit.tool == model::Tool::Smart;
    const imx::Id base = ui.id().with("tools");
    float x = in.min.x;
    for (const Tool& t : kTools) {
        const imx::Rect r = imx::Rect::from_min_size({x, in.min.y}, {36.0f, 26.0f});
        x += 38.0f;
        // Smart has no button of its own. While it is the current tool, Trim, Selector and Grabber
        // all light up, and the bar above them takes the accent colour.
        const bool part_of_smart =
            t.tool == model::Tool::Trim || t.tool == model::Tool::Selector || t.tool == model::Tool::Grabber;
        const bool active = edit.tool == t.tool || (smart && part_of_smart);
        if (widgets::icon_button(ui, base.with(t.icon), r, t.icon, active, fmt::format("{} ({})", t.name, t.key)).clicked) {
            json::Value params = json::Value::object();
            params["tool"] = t.icon;
            run(app, "edit.tool", std::move(params));
        }
    }
    // The smart-tool bar over Trim, Selector and Grabber.
    const imx::Rect bar{{in.min.x + 36.0f, box.min.y + 1.0f}, {in.min.x + 152.0f, box.min.y + 5.0f}};
    ui.painter().rect_filled(bar, 1.0f, smart ? look::accent() : look::inactive_bar());
    // The area that takes clicks is 8 high, 2 more than the painted bar on either side, as a bar
    // of 4 is hard to hit. Its lower edge reaches 2 into the tool buttons, which start 5 below the
    // box top.
    const imx::Rect bar_hit{{bar.min.x, box.min.y - 1.0f}, {bar.max.x, box.min.y + 7.0f}};
    const imx::Id bar_id = ui.id().with("smart");
    const imx::Response br = ui.interact(bar_hit, bar_id, imx::Sense::clicks());
    ui.tooltip(bar_id, br, "Smart Tool (F6+F7 / F7+F8)");
    if (br.clicked) {
        json::Value params = json::Value::object();
        params["tool"] = "smart";
        run(app, "edit.tool", std::move(params));
    }

    struct Option {
        std::string_view icon;
        std::string_view tip;
        bool on;
        std::string_view command;
    };
    // Built on each call because it holds the current on/off flags. Two entries share the "link"
    // icon, so the ids below are made from the command, which is unique; ids made from the icon
    // would collide.
    const std::array<Option, 5> options = {{
        {"selector", "Tab to Transient", edit.tab_to_transient, "options.tab_to_transient"},
        {"link", "Link Timeline and Edit Selection", edit.link_timeline_edit, "options.link_timeline_edit"},
        {"link", "Link Track and Edit Selection", edit.link_track_edit, "options.link_track_edit"},
        {"note", "Mirrored MIDI Editing", edit.mirrored_midi, "options.mirrored_midi"},
        {"wave", "Automation Follows Edit", edit.automation_follows_edit, "options.automation_follows_edit"},
    }};
    x = in.min.x;
    const float y2 = in.min.y + 26.0f + 3.0f;
    for (const Option& o : options) {
        const imx::Rect r = imx::Rect::from_min_size({x, y2}, {36.0f, 18.0f});
        x += 38.0f;
        if (widgets::icon_button(ui, base.with(o.command), r, o.icon, o.on, o.tip).clicked) run(app, o.command, empty());
    }
    // x has moved past the five options by now, so this button becomes the sixth in the row. It is
    // lit while the focus is "commands", and a click sends the same command in either state.
    const imx::Rect az = imx::Rect::from_min_size({x, y2}, {36.0f, 18.0f});
    if (widgets::text_toggle(ui, base.with("a-z"), az, "a-z", edit.keyboard_focus == "commands", look::accent(),
                             "Commands Keyboard Focus (single-key editing)")
            .clicked)
        run(app, "options.keyboard_focus", empty());
}

// ---- box 6: transport -----------------------------------------------------------------

void transport(QuorvaneApp& app, imx::Ui& ui, imx::Rect box, const model::EditState& edit) {
    const imx::Rect in = box.shrink(5.0f);
    const imx::Id base = ui.id().with("transport");
    // Playing and recording come from the engine's transport, while loop playback comes from the
    // edit state passed in.
    const bool playing = app.engine->transport.playing;
    const bool recording = app.engine->transport.recording;
    float x = in.min.x;
    // Works like place in zoom_group, with a gap of 3: each call moves x, so the order of calls is
    // the order on screen.
    const auto next = [&](float w, float h, float y) {
        const imx::Rect r = imx::Rect::from_min_size({x, y}, {w, h});
        x += w + 3.0f;
        return r;
    };
    const bool mac = shortcuts::toolkit_reports_mac();
    if (widgets::icon_button(ui, base.with("loop"), next(38, 28, in.min.y), "loop", edit.loop_playback,
                             shortcuts::keys_for_platform("Loop Playback (Cmd+Shift+L)", mac))
            .clicked)
        run(app, "options.loop_playback", empty());

    struct Button {
        std::string_view icon;
        std::optional<imx::Color32> fill;  // none: the plain button fill
        imx::Color32 icon_color;
        std::string_view tip;
        std::string_view command;
    };
    // The state shows in two ways. Play and record get a tinted fill while active; stop has no
    // fill of its own and changes its icon to the accent colour when nothing plays. The record
    // icon stays red throughout.
    const std::array<Button, 3> buttons = {{
        {"stop", std::nullopt, playing ? look::strong() : look::accent(), "Stop (Space)", "transport.stop"},
        {"play", playing ? std::optional(rgb(40, 90, 50)) : std::nullopt, playing ? rgb(120, 255, 140) : look::green(),
         "Play (Space)", "transport.play"},
        {"record", recording ? std::optional(rgb(110, 30, 30)) : std::nullopt, look::red(), "Record (Cmd+Space)",
         "transport.record"},
    }};
    imx::Painter p = ui.painter();
    for (const Button& b : buttons) {
        const imx::Rect r = next(38, 28, in.min.y);
        const imx::Id id = base.with(b.icon);
        const imx::Response resp = ui.interact(r, id, imx::Sense::clicks());
        // A state fill wins over the hover fill, so the play button does not react to the pointer
        // during playback. Buttons without one fall back to the plain or hovered fill.
        const imx::Color32 fill = b.fill ? *b.fill : (resp.hovered ? look::button_hovered() : look::button_fill());
        p.rect_filled(r, 3.0f, fill);
        p.rect_stroke(r, 3.0f, {1.0f, look::button_stroke()}, imx::StrokeKind::Inside);
        icons::draw(p, r.shrink(5.0f), b.icon, b.icon_color);
        ui.tooltip(id, resp, shortcuts::keys_for_platform(b.tip, mac));
        if (resp.clicked) run(app, b.command, empty());
    }

    struct Small {
        std::string_view icon;
        std::string_view tip;
        std::string_view command;
    };
    static constexpr std::array<Small, 4> kSmall = {{
        {"rtz", "Return to Zero (Home)", "transport.rtz"},
        {"rewind", "Rewind", "transport.rewind"},
        {"ffwd", "Fast Forward", "transport.fast_forward"},
        {"end", "Go to End (End)", "transport.go_to_end"},
    }};
    // Starts the second row at the left again, under the 28-high buttons plus a gap of 4.
    x = in.min.x;
    const float y2 = in.min.y + 28.0f + 4.0f;
    for (const Small& s : kSmall)
        if (widgets::icon_button(ui, base.with(s.icon), next(38, 22, y2), s.icon, false, s.tip).clicked)
            run(app, s.command, empty());
}

// The tempo change the MIDI box shows at a position: where it stands and its
// tempo; the session start at 120 before the first change.
std::pair<std::int64_t, double> tempo_change_shown(const model::Session& session, std::int64_t position) {
    const time::TempoMap& map = session.tempo;
    // Tempo changes are stored in ticks, so the sample position is converted before it is compared
    // with them.
    const std::int64_t tick = map.samples_to_ticks(position, session.sample_rate.hz);
    std::pair<std::int64_t, double> out{0, 120.0};
    // The whole list is walked and the last entry in list order at or before the tick wins. With
    // changes at ticks 0 and 3840, tick 5000 gives the second. Its position is converted back to
    // samples and rounded to a whole one.
    for (const auto& t : map.tempos)
        if (t.tick <= tick) out = {base::saturating_round(map.ticks_to_samples(t.tick, session.sample_rate.hz)), t.bpm};
    return out;
}

// ---- box 7: MIDI ------------------------------------------------------------------------

void midi_box(QuorvaneApp& app, imx::Ui& ui, imx::Rect box, const model::Session& session) {
    const model::EditState& edit = session.edit;
    const float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x;
    imx::Painter p = ui.painter();
    const d::Font value = mono(ui, 11.0f);
    const d::Font label = d::proportional(&ui.ctx(), 11.0f);

    // The rows of this box are placed by fixed offsets from its corner: count-off at the top,
    // meter centred at 32, tempo at 48. Moving a row means moving its hit rectangle too.
    const imx::Rect toggle{{x0 + 6.0f, y0 + 6.0f}, {x0 + 70.0f, y0 + 21.0f}};
    const imx::Id tid = ui.id().with("countoff");
    const imx::Response tr = ui.interact(toggle, tid, imx::Sense::clicks());
    p.rect_filled(toggle, 1.0f, edit.countoff ? look::lit_fill() : look::unlit_toggle_fill());
    d::text_at(p, toggle.center(), d::Anchor::Center, "Count Off", edit.countoff ? look::lit_text() : look::unlit_text(),
               d::bold(&ui.ctx(), 10.0f));
    if (tr.clicked) run(app, "options.countoff", empty());
    d::text_at(p, {x1 - 8.0f, y0 + 13.5f}, d::Anchor::RightCenter, fmt::format("{} bars", edit.countoff_bars),
               look::value_text(), value);

    // The meter and tempo shown belong to the playhead during playback and to the selection start
    // otherwise.
    const MidiReadout m = midi_readout(session, shown_position(app, session));
    d::text_at(p, {x0 + 70.0f, y0 + 32.0f}, d::Anchor::RightCenter, "Meter", look::label_text(), label);
    d::text_at(p, {x1 - 8.0f, y0 + 32.0f}, d::Anchor::RightCenter, fmt::format("{}/{}", m.numerator, m.denominator),
               look::value_text(), value);
    d::text_at(p, {x0 + 70.0f, y0 + 48.0f}, d::Anchor::RightCenter, "Tempo", look::label_text(), label);
    icons::draw(p, imx::Rect::from_min_size({x0 + 82.0f - 6.5f, y0 + 48.0f - 6.5f}, {13.0f, 13.0f}), "note",
                look::value_text());
    d::text_at(p, {x1 - 8.0f, y0 + 48.0f}, d::Anchor::RightCenter, fmt::format("{:.4f}", m.bpm), look::value_text(),
               value);
    // A double-click on the tempo edits the tempo change it shows.
    const imx::Rect tempo{{x0 + 28.0f, y0 + 40.0f}, {x1 - 4.0f, y0 + 56.0f}};
    // This rectangle starts at 28, clear of the click icon that ends at 24, so a double-click on
    // that icon does not also open the tempo dialog.
    if (ui.interact(tempo, ui.id().with("tempo"), imx::Sense::clicks()).double_clicked) {
        // Uses the same position as the readout, so the dialog opens on the change in force there
        // and not on the position itself. Before the first change it opens with sample 0 and 120.
        const auto [at, bpm] = tempo_change_shown(session, shown_position(app, session));
        app.dialogs.dialog = TempoChange{at, bpm};
    }

    const imx::Rect click = imx::Rect::from_min_size({x0 + 6.0f, y0 + 40.0f}, {18.0f, 18.0f});
    const imx::Id cid = ui.id().with("click");
    const imx::Response cr = ui.interact(click, cid, imx::Sense::clicks());
    // The icon's colour is the state display: value colour when the click is on, dim when it is
    // off.
    icons::draw(p, click, "click", edit.click ? look::value_text() : look::dim());
    ui.tooltip(cid, cr, "Click");
    if (cr.clicked) run(app, "options.click", empty());
}

// ---- box 8: output meters ----------------------------------------------------------------

void output_meters(QuorvaneApp& app, imx::Ui& ui, imx::Rect box) {
    const MeterDisplay& m = app.meters.master;
    // Left and right have their own level and peak but share one clip flag, so both bars show
    // clipping together. The bars are 10 wide with 2 between them.
    widgets::meter(ui, imx::Rect::from_min_size({box.min.x + 2.0f, box.min.y}, {10.0f, box.height()}), m.clip,
                   m.level[0], m.peak[0]);
    widgets::meter(ui, imx::Rect::from_min_size({box.min.x + 14.0f, box.min.y}, {10.0f, box.height()}), m.clip,
                   m.level[1], m.peak[1]);
}

}  // namespace

// These strings are what edit.mode receives as its "mode" parameter. The switch has no default, so
// a compiler that warns about unhandled enumerators can point out a newly added mode; the return
// after it covers values outside the enum.
std::string_view edit_mode_id(model::EditMode mode) {
    switch (mode) {
        case model::EditMode::Shuffle: return "shuffle";
        case model::EditMode::Slip: return "slip";
        case model::EditMode::Spot: return "spot";
        case model::EditMode::Grid: return "grid";
        case model::EditMode::GridRelative: return "relative_grid";
    }
    return "slip";
}

// Grid gives relative grid; every other mode, relative grid included, gives grid. Repeated clicks
// therefore alternate between the two.
std::string_view grid_button_mode(model::EditMode current) {
    return current == model::EditMode::Grid ? "relative_grid" : "grid";
}

imx::Rect box_rect(imx::Rect area, int i) {
    float x = area.min.x + kRowLeft;
    // Adds the widths and gaps of the boxes to the left, so box 2 starts after boxes 0 and 1 and
    // two gaps. Changing one width in kBoxes shifts all boxes after it. i must be a valid index,
    // as it is not checked.
    for (int k = 0; k < i; ++k) x += kBoxes[k].w + kGap;
    const BoxSize s = kBoxes[i];
    // Centres the box within the row height, so boxes of different heights share a middle line.
    const float y = area.min.y + kRowTop + (kRowHeight - s.h) * 0.5f;
    return imx::Rect::from_min_size({x, y}, {s.w, s.h});
}

MidiReadout midi_readout(const model::Session& session, std::int64_t position) {
    const time::TempoMap& map = session.tempo;
    const std::int64_t tick = map.samples_to_ticks(position, session.sample_rate.hz);
    MidiReadout out;
    // The last meter change at or before the tick in list order; none, 4/4.
    // In tick order that is the one a search finds.
    const auto& meters = map.meters;
    // Long lists take a search in place of the walk, but only if they are in tick order, since
    // only then do both give the same answer. The size test comes first and spares short lists the
    // segment lookup.
    if (meters.size() > time::kLongMeterList && time::meter_segments_of(map)->in_tick_order()) {
        // Before the first change nothing is assigned and the defaults stay, just as in the walk
        // below.
        if (meters.front().tick <= tick) {
            const time::MeterEvent m = time::meter_segments_of(map)->meter_at(tick);
            out.numerator = m.numerator;
            out.denominator = m.denominator;
        }
    } else {
        // There is no early exit: in a list out of tick order a later entry still replaces an
        // earlier one, as long as it is at or before the tick.
        for (const auto& m : meters)
            if (m.tick <= tick) {
                out.numerator = m.numerator;
                out.denominator = m.denominator;
            }
    }
    // Tempos are walked in full whichever way the meter was found, by the same rule as
    // tempo_change_shown, so the readout and the dialog agree on the tempo in force.
    for (const auto& t : map.tempos)
        if (t.tick <= tick) out.bpm = t.bpm;
    return out;
}

// Both the readout and the tempo dialog take their position from here. While stopped, moving the
// selection start therefore changes the meter and tempo shown.
std::int64_t shown_position(const QuorvaneApp& app, const model::Session& session) {
    return app.engine->transport.playing ? app.engine->transport.position : session.edit.selection.start;
}

void show(QuorvaneApp& app, imx::Ui& ui) { show(app, ui, ui.available_rect()); }

void show(QuorvaneApp& app, imx::Ui& ui, imx::Rect area) {
    // All boxes are placed relative to this area, so an infinite or NaN edge would spread into
    // each rectangle computed below.
    if (!area.finite()) return;
    ui.painter().rect_filled(area, 0.0f, look::background());
    // One snapshot serves the whole row, so all boxes draw the same session state even if a click
    // runs a command halfway through. snap has to stay in scope, because session and edit are
    // references reached through it.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const model::EditState& edit = session.edit;
    // True marks the boxes painted as displays: the counter (3), the grid box (4) and the MIDI box
    // (6). The order follows the indices used with box_rect.
    static constexpr std::array<bool, 7> kDisplay = {false, false, false, true, true, false, true};
    // Backgrounds go down before any content, which would otherwise be painted over. The loop
    // covers boxes 0 to 6; the output meters at index 7 get no box behind them.
    for (int i = 0; i < 7; ++i) paint_box(ui, box_rect(area, i), kDisplay[static_cast<std::size_t>(i)]);
    edit_modes(app, ui, box_rect(area, 0), edit.edit_mode);
    zoom_group(app, ui, box_rect(area, 1));
    tools(app, ui, box_rect(area, 2), edit);
    counter_box(app, ui, box_rect(area, 3), session);
    grid_box(app, ui, box_rect(area, 4), edit);
    transport(app, ui, box_rect(area, 5), edit);
    midi_box(app, ui, box_rect(area, 6), session);
    output_meters(app, ui, box_rect(area, 7));
}

}  // namespace quorvane::gui::toolbar
