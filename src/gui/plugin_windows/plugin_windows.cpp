// Plug-in windows: one floating window per open (track, slot) pair, showing a
// copy of that insert or instrument taken at the start of the frame. Entries
// whose track, slot or processor description is gone are dropped.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>
#include <imgui_internal.h>

#include "base/utf8.h"
#include "dsp/plugin.h"
#include "dsp/plugins/eq.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/plugin_windows/plugin_windows.h"
#include "gui/plugin_windows/presets.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"
#include "gui/tool_windows/kit.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "imx/values.h"
#include "model/session.h"

namespace quorvane::gui::plugin_windows {

namespace {

namespace look = widgets::look;
using look::rgb;

constexpr float kWidth = 340.0f;
// Tall enough for a screenful of parameter rows; the grid scrolls beyond.
constexpr float kHeight = 480.0f;
// Distance from the work area's right edge to the window's left edge. With a width of 340, a new
// window leaves a gap of 40 points on its right.
constexpr float kRightInset = 380.0f;
constexpr float kTop = 120.0f;
constexpr float kValueFont = 11.0f;
constexpr float kNameColumn = 90.0f;
// The most of the grid's width the name column takes; longer names wrap.
constexpr float kNameShare = 0.5f;
constexpr float kValueColumn = 72.0f;
// The plot never gets narrower than this, so in a slimmer window it runs past the visible content.
constexpr float kPlotMinWidth = 300.0f;
constexpr float kPlotHeight = 110.0f;
constexpr float kPlotRounding = 4.0f;
// Half the plot's height in decibels: the top edge is +18 dB, the middle 0 dB and the bottom edge
// -18 dB.
constexpr float kPlotRangeDb = 18.0f;
// Also fixes the horizontal spacing: 160 points make 159 steps across the width.
constexpr std::size_t kPlotPoints = 160;
// A value counts as moved past one step of a float's mantissa at 1.0.
constexpr float kMoved = 1.1920929e-7f;

imx::Color32 grey() { return look::themed(rgb(150, 150, 152), rgb(95, 98, 106)); }
imx::Color32 curve() { return look::themed(rgb(104, 220, 120), rgb(22, 116, 45)); }
imx::Color32 plot_fill() { return rgb(14, 18, 22); }
imx::Color32 plot_grid() { return rgb(40, 50, 60); }

// Tells by the id's prefix whether the header offers the button for the plugin's own editor
// window.
bool is_hosted(std::string_view id) {
    return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
}

// What one window shows this frame.
struct Shown {
    model::TrackId track;
    // An index into the track's inserts, or PluginWindow::kInstrumentSlot when the window shows
    // the track's instrument.
    std::uint64_t slot = 0;
    std::string track_name;
    model::Insert insert;  // a copy: commands below may replace the session
    dsp::PluginInfo info;
    bool instrument = false;
};

// Builds the window's copy from the frame's snapshot. An empty result means the track, the slot's
// content or the processor's description could not be found, and show() then drops the entry.
std::optional<Shown> resolve(const QuorvaneApp& app, const model::Session& session, const PluginWindow& entry) {
    const auto found = std::find_if(session.tracks.begin(), session.tracks.end(),
                                    [&](const auto& t) { return t->id.value == entry.track; });
    if (found == session.tracks.end()) return std::nullopt;
    const model::Track& track = **found;
    // The values follow the order of the fields. The insert and its description start empty and
    // are filled in below, once both are known to exist.
    Shown shown{track.id, entry.slot, track.name, {}, {}, entry.slot == PluginWindow::kInstrumentSlot};
    if (shown.instrument) {
        if (!track.instrument) return std::nullopt;
        shown.insert = *track.instrument;
    } else {
        const auto& slots = track.mixer.inserts;
        // The range test has to come before the index: the entry may be older than the session and
        // name a slot past the end.
        if (entry.slot >= slots.size() || !slots[entry.slot]) return std::nullopt;
        shown.insert = *slots[entry.slot];
    }
    auto info = engine::find_processor(app.engine->services, shown.insert.plugin);
    if (!info) return std::nullopt;
    shown.info = *info;
    return shown;
}

// Inserts are lettered by slot, so slot 0 reads "a" and slot 2 reads "c"; an instrument has the
// word in place of a letter.
std::string title_of(const Shown& s) {
    const std::string place =
        s.instrument ? std::string("instrument") : std::string(1, static_cast<char>('a' + s.slot));
    return fmt::format("{} · {} · {}", base::screen_line(s.track_name), place, base::screen_line(s.info.name));
}

void grey_label(imx::Context& ctx, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, grey().to_imgui());
    tool_windows::kit::label(ctx, text);
    ImGui::PopStyleColor();
}

// The width a button will take, text plus padding on both sides, needed before it is drawn so that
// wrap() can place it.
float button_width(std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Opens or closes the plugin's own editor through the player. The open state is read before the
// button is drawn, so the label and the action of a click agree within the frame.
void editor_button(QuorvaneApp& app, imx::Ui& ui, const Shown& s, bool first) {
    Player* player = app.player.get();
    // Without a player both tests are false, so the button reads "Open Plugin Editor" and is
    // disabled.
    const bool enabled = player != nullptr && player->has_editor(s.track, s.slot);
    const bool open = player != nullptr && player->editor_open(s.track, s.slot);
    const std::string_view text = open ? "Close Plugin Editor" : "Open Plugin Editor";
    tool_windows::kit::wrap(button_width(text), first);
    // One id whatever the text, so a click survives the label's change; the
    // toolkit's own button also takes a click asked of its accessibility node.
    const imx::Id id = imx::Id::of("plugin-editor").with(s.track.value).with(s.slot);
    ui.set_enabled(enabled);
    const bool clicked = ui.button(text, id);
    // Enabled again at once, so that the widgets drawn after this one don't inherit the disabled
    // state.
    ui.set_enabled(true);
    // The hover test uses the bounds recorded under the button's id, and applies only while the
    // button is disabled, to explain why.
    if (const imx::AccessNode* node = ui.ctx().access().find(id);
        !enabled && node != nullptr && ImGui::IsWindowHovered() &&
        ImGui::IsMouseHoveringRect({node->bounds.min.x, node->bounds.min.y}, {node->bounds.max.x, node->bounds.max.y}))
        ImGui::SetTooltip("%s", "This plugin has no editor of its own, or it is not loaded");
    // Clicks are ignored while disabled, which also guarantees a non-null player below.
    if (!clicked || !enabled) return;
    if (open) {
        player->close_editor(s.track, s.slot);
    } else if (auto opened = player->open_editor(s.track, s.slot); !opened) {
        app.ui_state.status = fmt::format("{}: {}", s.info.name, opened.error());
    }
}

// An instrument has no preset name, bypass or preset menu here, so its header holds at most the
// editor button.
void header(QuorvaneApp& app, imx::Ui& ui, const Shown& s) {
    imx::Context& ctx = ui.ctx();
    bool first = true;
    if (!s.instrument) {
        grey_label(ctx, base::screen_line(s.insert.preset));
        first = false;
        // The caption shows the state at the start of the frame. The command carries no target
        // state, just the track and slot.
        const std::string_view bypass = s.insert.bypass ? "BYPASSED" : "Bypass";
        tool_windows::kit::wrap(button_width(bypass), false);
        ImGui::PushID("bypass");
        const bool toggle = imx::push_button(ui, bypass);
        ImGui::PopID();
        if (toggle) {
            json::Value p = json::Value::object();
            p["track"] = s.track.value;
            p["slot"] = s.slot;
            (void)app.run("mix.insert_bypass", std::move(p));
        }
        // Kept apart from the label below, whose "##presets" suffix is an id and must not count
        // towards the width.
        constexpr std::string_view kPresets = "Presets ▾";
        tool_windows::kit::wrap(button_width(kPresets), false);
        const bool presets = imx::push_button(ui, "Presets ▾##presets");
        if (presets) ImGui::OpenPopup("presets_menu");
        (void)widgets::close_popup_on_escape(ctx, ImGui::GetID("presets_menu"));
        // Dear ImGui wants EndPopup called only when BeginPopup returned true. The name must match
        // the one given to OpenPopup, at the same id level.
        if (ImGui::BeginPopup("presets_menu")) {
            preset_menu(app, ui, s.track, s.slot, s.insert, s.info);
            ImGui::EndPopup();
        }
    }
    // `first` is still true here for an instrument alone, which tells the button that nothing
    // precedes it in the row.
    if (is_hosted(s.insert.plugin)) editor_button(app, ui, s, first);
}

// Draws an equalizer's gain over frequency from the insert's stored parameters. The caller passes
// just the two equalizer plugins, and anything other than "eq_1band" is computed as the seven-band
// one.
void response_curve(imx::Ui& ui, const Shown& s) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, kPlotMinWidth);
    // Reserves the space in the layout first, so the rows below stay in place even when the plot
    // is skipped.
    ImGui::Dummy({width, kPlotHeight});
    const imx::Rect area{{at.x, at.y}, {at.x + width, at.y + kPlotHeight}};
    if (!look::fits(area)) return;
    imx::Painter painter = ui.painter();
    painter.rect_filled(area, kPlotRounding, plot_fill());

    // The names are views into the keys of the insert's own parameters, so this list must not
    // outlive `s`.
    std::vector<std::pair<std::string_view, float>> values;
    values.reserve(s.insert.params->size());
    for (const auto& [id, v] : *s.insert.params) values.emplace_back(id, v);
    const auto freqs = dsp::plugins::response_frequencies(kPlotPoints);
    const auto db = s.insert.plugin == "eq_1band" ? dsp::plugins::eq1_response(values, freqs)
                                                  : dsp::plugins::eq7_response(values, freqs);

    const float centre = area.center().y;
    // Lines a third of the height from the middle mark +12 and -12 dB: 12 / 18 of the 55-point
    // half height is 36.7 points, which is 110 / 3.
    const float third = area.height() / 3.0f;
    const imx::Stroke grid{1.0f, plot_grid()};
    // On whole points (the toolkit draws lines through pixel centres), so the
    // 1-point lines keep their colour unblended.
    for (const float y : {centre - third, centre, centre + third}) {
        const float at = std::floor(y);
        painter.line({area.min.x, at}, {area.max.x, at}, grid);
    }

    std::vector<imx::Vec2> points;
    points.reserve(db.size());
    for (std::size_t i = 0; i < db.size(); ++i) {
        // A response that is not a number draws at 0 dB rather than off the plot.
        const float v = std::isfinite(db[i]) ? std::clamp(db[i], -kPlotRangeDb, kPlotRangeDb) : 0.0f;
        // Evenly spaced by index: point 0 lies on the left edge and point 159 on the right edge.
        const float x = area.min.x + width * static_cast<float>(i) / static_cast<float>(kPlotPoints - 1);
        // Subtracted because screen y grows downwards. A gain of +6 dB lands 6 / 18 * 55 = 18.3
        // points above the middle.
        points.push_back({x, centre - v / kPlotRangeDb * area.height() * 0.5f});
    }
    painter.polyline(points, imx::Stroke{2.0f, curve()});
    ui.ctx().access().set(imx::AccessNode::make(imx::Id::of("plugin_curve").with(s.track.value).with(s.slot),
                                                imx::Role::Generic, "response curve", area));
}

// One table row: name, control, value text. The control edits a local copy of the value, and a
// change is sent as a command afterwards, so `s` stays as it was for the rest of the frame.
void param_row(QuorvaneApp& app, imx::Ui& ui, const Shown& s, const dsp::ParamInfo& param) {
    imx::Context& ctx = ui.ctx();
    const auto stored = s.insert.params->find(std::string(param.id));
    // A parameter missing from the insert's stored values stands at its default.
    const float current = stored != s.insert.params->end() ? stored->second : param.default_value;

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // Whole, never cut at the column's edge: a name wider than the column
    // goes on over more lines.
    ImGui::PushTextWrapPos(0.0f);
    tool_windows::kit::label(ctx, base::screen_line(param.name));
    ImGui::PopTextWrapPos();
    ImGui::TableNextColumn();
    // Starts equal to the current value, so a row the user doesn't touch, or one with no control,
    // sends nothing.
    float value = current;
    // Hosted descriptions may carry bounds or values that are not numbers;
    // the toolkit's slider cannot take them, so such a row shows its text.
    const bool drawable = std::isfinite(current) && std::isfinite(param.min) && std::isfinite(param.max) &&
                          param.min <= param.max;
    if (drawable) {
        // A tiny negative width makes the control reach the column's right edge.
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (!param.choices.empty()) {
            // Track, slot and parameter together keep the ids apart when several windows show the
            // same plugin.
            const imx::Id id = imx::Id::of("pc").with(s.track.value).with(s.slot).with(param.id);
            ImGui::PushID(static_cast<int>(id.imgui()));
            const std::string name = fmt::format("{}##pc", param.name);
            if (auto picked = imx::combo(ui, name, choice_label(param, current), param.choices))
                value = static_cast<float>(*picked);
            ImGui::PopID();
        } else {
            const std::string id(param.id);
            ImGui::PushID(id.data(), id.data() + id.size());
            // A logarithmic scale is used just for ranges that start above zero; a log parameter
            // with a minimum of 0 gets a linear slider.
            const bool log = param.taper == dsp::Taper::Log && param.min > 0.0f;
            // No number inside the slider, where the knob would cover it: the
            // value column beside it shows the value in the parameter's units.
            ImGui::SliderFloat("##value", &value, param.min, param.max, "",
                               log ? ImGuiSliderFlags_Logarithmic : ImGuiSliderFlags_None);
            // Must directly follow the slider, because last_item() refers to the item drawn last.
            auto node = imx::AccessNode::make(imx::Id::of("pv").with(s.track.value).with(s.slot).with(param.id),
                                              imx::Role::Slider, std::string(param.name), tool_windows::kit::last_item());
            node.value = current;
            node.min = param.min;
            node.max = param.max;
            ctx.access().set(std::move(node));
            ImGui::PopID();
        }
    }
    // Tells a real edit from rounding noise. Dragging from 0.5 to 0.6 passes; an untouched control
    // gives a difference of 0 and does not. The merge key names track, slot and parameter, so
    // edits of different parameters have different keys.
    if (drawable && std::isfinite(value) && std::fabs(value - current) > kMoved) {
        json::Value p = json::Value::object();
        p["track"] = s.track.value;
        p["slot"] = s.slot;
        p["param"] = std::string(param.id);
        p["value"] = static_cast<double>(value);
        (void)app.commands->execute_merged(*app.engine, "mix.insert_param", p,
                                           fmt::format("param:{}:{}:{}", s.track.value, s.slot, param.id));
        // Passes the new value straight to the plugin's own editor as well, when there is a
        // player.
        if (app.player) app.player->editor_set_param(s.track, s.slot, param.id, value);
    }
    ImGui::TableNextColumn();
    ImGui::PushFont(look::proportional(ctx, kValueFont));
    // Shows the value from the start of the frame, so an edit made in this row appears here from a
    // later frame.
    tool_windows::kit::label(ctx, param.format(current));
    ImGui::PopFont();
}

void body(QuorvaneApp& app, imx::Ui& ui, const Shown& s) {
    header(app, ui, s);
    if (s.instrument) {
        grey_label(ui.ctx(), "Load and edit sounds in the plugin's own editor.");
        return;
    }
    if (s.insert.plugin == "eq_7band" || s.insert.plugin == "eq_1band") response_curve(ui, s);
    // The scrolling area's id includes track and slot, which keeps its state apart from that of
    // other windows.
    const imx::Id grid = imx::Id::of("pg").with(s.track.value).with(s.slot);
    if (ImGui::BeginChild(static_cast<ImGuiID>(grid.imgui()), {0.0f, 0.0f}, false)) {
        // As wide as the longest name (hosted names carry a module path, as
        // "mid_high/Mid-High"), within a share of the grid.
        float names = kNameColumn;
        for (const auto& param : s.info.params) {
            const std::string name = base::screen_line(param.name);
            names = std::max(names, ImGui::CalcTextSize(name.data(), name.data() + name.size()).x);
        }
        // With 324 points available, a 200-point name gets 162. With 120 available the share would
        // be 60, so the column keeps its minimum of 90.
        names = std::min(names, std::max(kNameColumn, ImGui::GetContentRegionAvail().x * kNameShare));
        if (ImGui::BeginTable("params", 3, ImGuiTableFlags_None)) {
            // The control takes what the name and the value text leave.
            ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, names);
            ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, kValueColumn);
            for (const auto& param : s.info.params) param_row(app, ui, s, param);
            ImGui::EndTable();
        }
    }
    // Needed whether or not BeginChild returned true, unlike EndTable above.
    ImGui::EndChild();
}

// The title as typed, painted over an empty title bar: the toolkit would hide
// whatever follows a "##" in a track's name.
void paint_title(const std::string& title) {
    // The current window is the one being built, so this has to run between Begin and End.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (w == nullptr || (w->Flags & ImGuiWindowFlags_NoTitleBar)) return;
    const ImRect bar = w->TitleBarRect();
    const ImGuiStyle& st = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    // Room for the collapse arrow on the left and the close button on the right.
    const float left = bar.Min.x + st.FramePadding.x * 2.0f + font + st.ItemInnerSpacing.x;
    const float right = bar.Max.x - st.FramePadding.x * 2.0f - font - st.ItemInnerSpacing.x;
    // A bar too narrow to leave room between the two buttons gets no text.
    if (!(right > left)) return;
    // The window's own list, so windows in front still cover it.
    ImDrawList* list = w->DrawList;
    // The last argument keeps this rectangle from being cut by the window's current clip, which
    // covers the contents and not the title bar.
    list->PushClipRect({left, bar.Min.y}, {right, bar.Max.y}, false);
    list->AddText({left, bar.Min.y + st.FramePadding.y}, ImGui::GetColorU32(ImGuiCol_Text), title.data(),
                  title.data() + title.size());
    list->PopClipRect();
}

}  // namespace

// Compares two sessions and sends the plugins' own editors the parameter values that differ.
// Values listed in `reported` are skipped, so a change is not sent back when it is already
// accounted for there.
void tell_editors(Player& player, const engine::Services& services, const model::Session& before,
                  const model::Session& now, std::span<const ParamChange> reported) {
    // Points into `before`, which therefore has to stay alive and unchanged during the call.
    std::map<model::TrackId, const model::Cow<model::Track>*> old;
    for (const auto& t : before.tracks) old.emplace(t->id, &t);
    // The value must match exactly. If 0.5 was reported but the session now holds 0.7, the 0.7 is
    // still sent.
    const auto own = [&](model::TrackId track, std::uint64_t slot, std::string_view id, float value) {
        return std::any_of(reported.begin(), reported.end(), [&](const ParamChange& c) {
            return c.track == track && c.slot == slot && c.param == id && c.value == value;
        });
    };
    // Handles one slot. `was` is null when the slot was empty or didn't exist before; then, as
    // with a changed plugin, all values present now count as new.
    const auto tell = [&](model::TrackId track, std::uint64_t slot, const model::Insert* was, const model::Insert& is) {
        const bool same = was != nullptr && was->plugin == is.plugin;
        // Parameters that still share storage cannot differ, which spares the comparison for
        // untouched inserts.
        if (same && was->params.shares_with(is.params)) return;
        if (!player.has_editor(track, slot)) return;
        for (const auto& [id, value] : *is.params) {
            if (same) {
                const auto it = was->params->find(id);
                if (it != was->params->end() && it->second == value) continue;
            }
            if (!own(track, slot, id, value)) player.editor_set_param(track, slot, id, value);
        }
        // After a plugin change, the old names belong to another plugin and must not be reset on
        // the new one.
        if (!same) return;
        // The outer optional says whether the lookup was made, the inner one whether it found
        // anything. The lookup thus runs at most once per slot, and not at all if no value was
        // removed.
        std::optional<std::optional<dsp::PluginInfo>> info;
        for (const auto& [id, value] : *was->params) {
            // A value that was stored before and is gone now means the parameter is back at its
            // default, so the default is sent.
            if (is.params->contains(id)) continue;
            if (!info) info = engine::find_processor(services, is.plugin);
            if (!*info) return;
            const auto& params = (*info)->params;
            const auto p = std::find_if(params.begin(), params.end(), [&](const dsp::ParamInfo& q) { return q.id == id; });
            if (p != params.end()) player.editor_set_param(track, slot, id, p->default_value);
        }
    };
    for (const auto& t : now.tracks) {
        const auto found = old.find(t->id);
        // Skips whole tracks that still share storage with their earlier version. Tracks that were
        // removed are not visited.
        if (found != old.end() && found->second->shares_with(t)) continue;
        const model::Track* was = found != old.end() ? &found->second->get() : nullptr;
        const auto& slots = t->mixer.inserts;
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            if (!slots[slot]) continue;
            const model::Insert* w = nullptr;
            // The earlier track may have had fewer slots, so the range is tested before the slot
            // is read.
            if (was && slot < was->mixer.inserts.size() && was->mixer.inserts[slot]) w = &*was->mixer.inserts[slot];
            tell(t->id, slot, w, *slots[slot]);
        }
        if (t->instrument)
            tell(t->id, kInstrumentSlot, was && was->instrument ? &*was->instrument : nullptr, *t->instrument);
    }
}

// With three choices, 1.4 gives the second, -3 gives the first, and 2.5 rounds to 3 and gives "?".
// An empty list gives "?" for any value.
std::string_view choice_label(const dsp::ParamInfo& param, float value) {
    // Tested first because converting a value that is not finite to an index would be undefined.
    if (!std::isfinite(value)) return "?";
    const float index = std::max(std::round(value), 0.0f);
    if (index >= static_cast<float>(param.choices.size())) return "?";
    return param.choices[static_cast<std::size_t>(index)];
}

// Draws the windows and rebuilds the list of open ones as it goes: an entry stays if it still
// resolves and was not closed in this frame.
void show(QuorvaneApp& app, imx::Context& ctx) {
    UiState& state = app.ui_state;
    if (state.plugin_windows.empty()) return;
    // Held for the frame: a command below replaces the engine's session.
    const engine::Snapshot session = app.engine->snapshot();
    // The loop walks a copy, so changes to the state's list while a body is drawn can't invalidate
    // it. The list is replaced as a whole at the end.
    const std::vector<PluginWindow> entries = state.plugin_windows;
    std::vector<PluginWindow> kept;
    kept.reserve(entries.size());
    const float screen_width = ImGui::GetMainViewport()->WorkSize.x;
    for (const PluginWindow& entry : entries) {
        const auto shown = resolve(app, *session, entry);
        if (!shown) continue;
        const std::string title = title_of(*shown);
        // The window's identity is the pair, not the title, so a rename or a
        // new processor keeps its place and size.
        const std::string imgui_title = fmt::format("###plugin/{}/{}", entry.track, entry.slot);
        // Applies just when the toolkit has no saved place for this window; afterwards the user's
        // position and size hold.
        ImGui::SetNextWindowPos({screen_width - kRightInset, kTop}, ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize({kWidth, kHeight}, ImGuiCond_FirstUseEver);
        bool open = true;
        // Returns false when the window is collapsed or fully hidden. The body is then skipped,
        // but End must still be called.
        const bool drawn = ImGui::Begin(imgui_title.c_str(), &open);
        const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        ctx.access().set(imx::AccessNode::make(imx::Id::of("plugin").with(entry.track).with(entry.slot),
                                               imx::Role::Window, title,
                                               imx::Rect{{at.x, at.y}, {at.x + size.x, at.y + size.y}}));
        // Outside the test below, so a collapsed window keeps its title.
        paint_title(title);
        if (drawn) {
            imx::Ui ui(ctx);
            ImGui::PushID(imgui_title.c_str());
            body(app, ui, *shown);
            ImGui::PopID();
        }
        ImGui::End();
        // Clicking the close button clears `open`. The body is still drawn in this frame, and the
        // window is gone in the next.
        if (open) kept.push_back(entry);
    }
    state.plugin_windows = std::move(kept);
}

}  // namespace quorvane::gui::plugin_windows
