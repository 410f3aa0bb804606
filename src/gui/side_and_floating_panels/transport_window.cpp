// The Transport window's body: the transport buttons, the optional output
// meters, the main counter, the expanded selection and roll section and the
// MIDI switches with the tempo and meter in force. Everything is read from
// the session, the transport status and the shell's master meter each frame.
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/edit_window/edit_window.h"
#include "gui/shell/app.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/side_and_floating_panels/side_kit.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"
#include "time/format.h"
#include "time/tempo.h"

namespace quorvane::gui::side_and_floating_panels {

namespace {

namespace look = widgets::look;

// These keys are matched exactly against the flags held in the session's edit state, so a
// different spelling simply leaves its section hidden.
constexpr std::string_view kExpanded = "view.transport.expanded";
constexpr std::string_view kCounters = "view.transport.counters";
constexpr std::string_view kMeters = "view.transport.output_meters";
constexpr std::string_view kMidi = "view.transport.midi_controls";

// The icon name does double duty: it forms the button's id under the row's root, so it must be
// unique in the table, and buttons_row compares it with "play" and "record" to decide which button
// is lit.
struct Button {
    std::string_view icon;
    std::string_view command;
};
constexpr std::array<Button, 7> kButtons{{
    {"rtz", "transport.rtz"},
    {"rewind", "transport.rewind"},
    {"stop", "transport.stop"},
    {"play", "transport.play"},
    {"ffwd", "transport.fast_forward"},
    {"end", "transport.go_to_end"},
    {"record", "transport.record"},
}};

// The command changes the setting, while the member pointer lets one loop read the current state
// of every toggle from the snapshot.
struct Toggle {
    std::string_view label;
    std::string_view command;
    bool model::EditState::*flag;
};
constexpr std::array<Toggle, 5> kToggles{{
    {"Click", "options.click", &model::EditState::click},
    {"Count Off", "options.countoff", &model::EditState::countoff},
    {"MIDI Merge", "options.midi_merge", &model::EditState::midi_merge},
    {"Loop Rec", "options.loop_record", &model::EditState::loop_record},
    {"Pre/Post", "options.pre_post_roll", &model::EditState::pre_post_roll},
}};

constexpr float kButtonWidth = 34.0f;
constexpr float kButtonHeight = 26.0f;
constexpr float kMeterWidth = 10.0f;
// The block is exactly as wide as both meters: the right one starts at 12 and is 10 wide, ending
// at 22, with a gap of 2 after the left one.
constexpr float kMeterBlock = 22.0f;
constexpr float kRightMeterOffset = 12.0f;
constexpr float kCounterSize = 20.0f;
constexpr float kGridSize = 11.0f;
constexpr float kTempoSize = 12.0f;

ImFont* mono(imx::Ui& ui, float size) { return ui.ctx().font(imx::FontId{size, imx::FontFamily::monospace()}); }

// Reserves a `w` × `h` item at the layout cursor and answers its rectangle.
imx::Rect reserve(float w, float h) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({w, h});
    return {{at.x, at.y}, {at.x + w, at.y + h}};
}

// Uses the session's main counter format, so the counter and the selection's start and end change
// units together.
std::string position_text(const model::Session& s, std::int64_t position) {
    return time::format_position(position, s.edit.main_counter, s.sample_rate.hz, s.tempo, s.frame_rate,
                                 s.timecode_start);
}

// The result is dropped, so a command that fails shows nothing here. The parameters are an empty
// object, not a null value.
void run_empty(QuorvaneApp& app, std::string_view id) { (void)app.run(id, json::Value::object()); }

void buttons_row(QuorvaneApp& app, imx::Ui& ui, bool meters) {
    // A copy taken before the loop, so a click that runs a command midway cannot make the later
    // buttons show a different state from the earlier ones. The change shows on the next frame.
    const engine::TransportStatus status = app.engine->transport;
    const imx::Id root = imx::Id::of("transport_buttons");
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const Button& b = kButtons[i];
        const bool lit = (b.icon == "play" && status.playing) || (b.icon == "record" && status.recording);
        const imx::Rect rect = reserve(kButtonWidth, kButtonHeight);
        const imx::Response r = widgets::icon_button(ui, root.with(b.icon), rect, b.icon, lit, b.command);
        // The node's id is one level below the button's own, which keeps the two apart while both
        // cover the same rectangle.
        imx::AccessNode& node = kit::name_item(ui, root.with(b.icon).with("node"), imx::Role::Button, b.command, rect);
        node.selected = lit;
        if (r.clicked) run_empty(app, b.command);
    }
    if (!meters) return;
    ImGui::SameLine();
    // Both meters are painted inside one reserved item, so the layout sees a single block after
    // the last button.
    const imx::Rect block = reserve(kMeterBlock, kButtonHeight);
    const MeterDisplay& m = app.meters.master;
    const imx::Rect left{block.min, {block.min.x + kMeterWidth, block.max.y}};
    const imx::Rect right{{block.min.x + kRightMeterOffset, block.min.y},
                          {block.min.x + kRightMeterOffset + kMeterWidth, block.max.y}};
    // The two channels have their own level and peak but share one clip state, so a clip on either
    // side marks both meters.
    widgets::meter(ui, left, m.clip, m.level[0], m.peak[0]);
    widgets::meter(ui, right, m.clip, m.level[1], m.peak[1]);
    kit::name_item(ui, imx::Id::of("transport_meters"), imx::Role::Generic, "output meters", block);
}

void grid_cell_label(std::string_view text) {
    ImGui::TableNextColumn();
    // Passing both ends means the view needs no terminating zero, and a percent sign in the text
    // is printed as it is.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void grid_cell_mono(imx::Ui& ui, std::string_view text) {
    ImGui::TableNextColumn();
    kit::painted_label(ui, "transport_grid", text, mono(ui, kGridSize), kGridSize, kit::text_color());
}

void expanded_grid(imx::Ui& ui, const model::Session& s) {
    // ImGui requires EndTable only when BeginTable answered true, so the early return must come
    // before any cell and skip the end call.
    if (!ImGui::BeginTable("tx_exp", 4)) return;
    const std::uint32_t rate = s.sample_rate.hz;
    // Eight cells fill four columns and wrap by themselves: Start and Pre-roll make the first row,
    // End and Post-roll the second. Adding or removing a cell shifts all that follow.
    grid_cell_label("Start");
    grid_cell_mono(ui, position_text(s, s.edit.selection.start));
    grid_cell_label("Pre-roll");
    grid_cell_mono(ui, roll_text(s.edit.pre_roll, rate));
    grid_cell_label("End");
    grid_cell_mono(ui, position_text(s, s.edit.selection.end));
    grid_cell_label("Post-roll");
    grid_cell_mono(ui, roll_text(s.edit.post_roll, rate));
    ImGui::EndTable();
}

void midi_controls(QuorvaneApp& app, imx::Ui& ui, const model::Session& s, std::int64_t position) {
    const imx::Id root = imx::Id::of("transport_midi");
    for (std::size_t i = 0; i < kToggles.size(); ++i) {
        const Toggle& t = kToggles[i];
        const bool on = s.edit.*t.flag;
        if (i > 0) ImGui::SameLine();
        // The toolkit calls below need a terminated string, which a string view does not promise.
        const std::string label(t.label);
        // An explicit size keeps the toggle as narrow as its text; with a zero width Selectable
        // would stretch over the remaining row and push the next toggle out.
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        ImGui::PushID(static_cast<int>(i));
        // Selected: highlighted and framed; off: a frameless label.
        const bool clicked = ImGui::Selectable(label.c_str(), on, 0, size);
        ImGui::PopID();
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const imx::Rect rect{{a.x, a.y}, {b.x, b.y}};
        if (on) ui.painter().rect_stroke(rect, 0.0f, imx::Stroke{1.0f, look::accent()});
        imx::AccessNode& node = kit::name_item(ui, root.with(t.label), imx::Role::CheckBox, t.label, rect);
        node.selected = on;
        node.actions = {imx::AccessAction::Click};
        // Asked in its own statement and not inside the condition below, where a mouse click would
        // short-circuit it and leave the request untaken. When both arrive in one frame the
        // command still runs once.
        const bool by_tool = !ui.ctx().actions().take(root.with(t.label), imx::AccessAction::Click).empty();
        if (clicked || by_tool) run_empty(app, t.command);
    }
    kit::painted_label(ui, "transport_tempo", tempo_text(tempo_meter_at(s, position)), mono(ui, kTempoSize),
                       kTempoSize, look::green());
}

}  // namespace

// Works for any order of events. An empty tempo or meter list leaves the defaults of TempoMeter in
// place for that part.
TempoMeter tempo_meter_at(const model::Session& session, std::int64_t position) {
    const time::TempoMap& map = session.tempo;
    const time::Tick tick = map.samples_to_ticks(position, session.sample_rate.hz);
    TempoMeter out;
    // The last event at or before the tick; before every event, the first.
    if (!map.tempos.empty()) {
        const time::TempoEvent* found = nullptr;
        // Keeps the greatest tick not past the target, and the later entry among equals. With
        // events at 0, 960 and 480 and a target of 500 it takes 0, skips 960 and settles on 480.
        for (const auto& e : map.tempos)
            if (e.tick <= tick && (found == nullptr || e.tick >= found->tick)) found = &e;
        out.bpm = (found != nullptr ? *found : map.tempos.front()).bpm;
    }
    // A search is valid only on a sorted list, so a long list out of order falls through to the
    // scan below, as does one of exactly kLongMeterList entries.
    if (map.meters.size() > time::kLongMeterList && time::meter_segments_of(map)->in_tick_order()) {
        // In tick order the latest change at or before the tick is the one a search finds.
        const time::MeterEvent m = time::meter_segments_of(map)->meter_at(tick);
        out.numerator = m.numerator;
        out.denominator = m.denominator;
    } else if (!map.meters.empty()) {
        const time::MeterEvent* found = nullptr;
        for (const auto& e : map.meters)
            if (e.tick <= tick && (found == nullptr || e.tick >= found->tick)) found = &e;
        const time::MeterEvent& m = found != nullptr ? *found : map.meters.front();
        out.numerator = m.numerator;
        out.denominator = m.denominator;
    }
    return out;
}

std::string tempo_text(const TempoMeter& tm) {
    return fmt::format("\u2669 = {:.2f}   {}/{}", tm.bpm, tm.numerator, tm.denominator);
}

// For example, 24000 samples at a rate of 48000 give "0.50 s". A zero rate gives "0.00 s" instead
// of a division by zero.
std::string roll_text(std::int64_t samples, std::uint32_t rate) {
    const double seconds = rate == 0 ? 0.0 : static_cast<double>(samples) / static_cast<double>(rate);
    return fmt::format("{:.2f} s", seconds);
}

void transport_window(QuorvaneApp& app, imx::Ui& ui) {
    // Held for the frame: a click runs a command that replaces the engine's
    // snapshot while the rest of the body still reads this one.
    const engine::Snapshot snapshot = app.engine->snapshot();
    const model::Session& s = *snapshot;
    const model::SettingFlags& flags = *s.edit.flags;
    const auto has = [&](std::string_view f) { return flags.contains(f); };
    const bool expanded = has(kExpanded);

    buttons_row(app, ui, has(kMeters));

    // Read after the buttons have run their commands, and from the application, not from the held
    // snapshot. The counter and the tempo line share this one value, so they describe the same
    // position.
    const std::int64_t position = counter_position(app);
    // A session with no flags at all still shows the counter. Once some other flag is set, the
    // counter needs its own flag or the expanded view.
    if (has(kCounters) || flags.empty() || expanded)
        kit::painted_label(ui, "transport_counter", position_text(s, position), mono(ui, kCounterSize), kCounterSize,
                           look::green());
    if (expanded) expanded_grid(ui, s);
    if (has(kMidi) || expanded) midi_controls(app, ui, s, position);
}

}  // namespace quorvane::gui::side_and_floating_panels
