// The INSTRUMENT box: the instrument slot of an instrument track and the
// instrument menu, which the edit window's track header opens too.
#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "dsp/catalog.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/sections.h"
#include "gui/look/theme.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"
#include "imx/ui.h"
#include "model/session.h"
#include "model/track.h"

namespace quorvane::gui::mix_window {

namespace {

// Shows which instrument a track plays and lets the user change it. instrument_section chooses
// what the box holds: the track's own instrument slot, an insert that is an instrument, or a line
// of text. instrument_slot paints that slot and routes its clicks, and instrument_menu offers the
// editor button and the list of instruments. The menu takes only a track id and looks up the rest
// itself, so it does not depend on the slot being drawn.
imx::Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return imx::Color32::from_rgb(r, g, b); }
imx::Color32 pick(imx::Color32 dark, imx::Color32 light) { return theme::LIGHT_THEME ? light : dark; }

// Tells hosted plugins from built-in ones by the id's prefix, matching case: "clap:x" is hosted, a
// bare "x" is not. It decides what a click on the slot does.
bool is_hosted(std::string_view id) {
    return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
}

// Measures and draws with one font and size, which the centring relies on. Text wider than the
// rect is clipped at both ends.
void centred_text(imx::Ui& ui, imx::Rect rect, std::string_view text, imx::Color32 colour, float size) {
    ImFont* font = widgets::look::proportional(ui.ctx(), size);
    const imx::Vec2 ts = imx::Painter::measure(text, font, size);
    part_painter(ui, rect).with_clip(rect).text(rect.center() - ts * 0.5f, text, colour, font, size);
}

}  // namespace

// Returns the index of the first insert that is an instrument. Empty slots and plugins that
// describe does not know are passed over, so a track with an empty slot, an effect and an
// instrument gives 2.
std::optional<std::size_t> instrument_insert(const QuorvaneApp& app, imx::Context& ctx, const model::Track& track) {
    for (std::size_t i = 0; i < track.mixer.inserts.size(); ++i) {
        const auto& insert = track.mixer.inserts[i];
        if (!insert) continue;
        if (const auto info = describe(app, ctx, insert->plugin); info && info->is_instrument) return i;
    }
    return std::nullopt;
}

// The order of the cases matters: an instrument track always shows its own slot, even if one of
// its inserts is an instrument too. Tracks that match no case leave the box blank.
void instrument_section(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect rect) {
    if (track.kind == model::TrackKind::Instrument) {
        instrument_slot(app, ui, track, rect);
        return;
    }
    if (const auto slot = instrument_insert(app, ui.ctx(), track)) {
        // Drawn as the ordinary insert slot, so its clicks and menu act on that insert and not on
        // the track's instrument.
        insert_slot(app, ui, track, *slot, rect);
        return;
    }
    // The two slot functions check the rect themselves; this text has no such check, hence the
    // test here.
    if (track.kind == model::TrackKind::Midi && rect.finite())
        centred_text(ui, rect, "MIDI in: all", pick(rgb(150, 150, 152), rgb(95, 98, 106)), 9.0f);
}

void instrument_slot(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect rect) {
    if (!widgets::look::fits(rect)) return;
    imx::Context& ctx = ui.ctx();
    const imx::Id id = ui.id().with("instrument").with(track.id.value);
    const imx::Response r = ui.interact(rect, id, imx::Sense::clicks());

    const std::optional<model::Insert> instrument = track.instrument;
    // Stays empty both without an instrument and when describe does not know the plugin; either
    // way the slot gets the empty fill and "no instrument".
    std::optional<dsp::PluginInfo> info;
    if (instrument) info = describe(app, ctx, instrument->plugin);

    imx::Color32 fill = info ? pick(rgb(52, 62, 80), rgb(206, 218, 236)) : pick(rgb(28, 28, 29), rgb(248, 249, 251));
    if (r.hovered) fill = brighter(fill);
    imx::Painter painter = part_painter(ui, rect);
    painter.rect_filled(rect, 2.0f, fill);
    painter.rect_stroke(rect, 2.0f, {1.0f, pick(rgb(16, 16, 16), rgb(175, 179, 187))}, imx::StrokeKind::Inside);
    const std::string label = info ? base::screen_line(info->short_name) : std::string("no instrument");
    centred_text(ui, rect, label, pick(rgb(214, 214, 214), rgb(35, 36, 40)), 10.5f);

    // Repeats the painted label, so the accessible name and the screen agree.
    imx::AccessNode node = imx::AccessNode::make(id, imx::Role::Button, "Instrument: " + label, rect);
    node.actions = {imx::AccessAction::Click, imx::AccessAction::ShowContextMenu};
    ctx.access().set(std::move(node));

    const auto menu = [&](imx::Ui& inner) { instrument_menu(app, inner, track.id); };
    // A hosted instrument opens its window on click and keeps the menu for the right button. For a
    // built-in instrument or an empty slot, the click opens the menu.
    if (instrument && is_hosted(instrument->plugin)) {
        if (r.clicked) {
            // The instrument has no insert index, so this constant takes the slot's place in the
            // window entry.
            const PluginWindow entry{track.id.value, PluginWindow::kInstrumentSlot};
            auto& windows = app.ui_state.plugin_windows;
            if (std::ranges::find(windows, entry) == windows.end()) windows.push_back(entry);
        }
        ui.tooltip(id, r, "Click: open instrument \u00b7 right-click: change");
        // Held by name so that it still applies while the context menu is drawn.
        const widgets::ToolkitSpacing spacing(ui.ctx());
        ui.context_menu(r, menu);
    } else {
        widgets::field_popup(ui, r, menu);
    }
}

// A track that is not in the session, or has no instrument, gets no heading or editor button, but
// the lists below still appear.
void instrument_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track) {
    const imx::Id scope = imx::Id::of("instrument-menu").with(track.value);
    std::optional<model::Insert> instrument;
    // Taken out of the session here, so nothing further down needs the track pointer.
    if (const model::Track* t = app.engine->session().track(track)) instrument = t->instrument;
    if (instrument)
        if (const auto info = describe(app, ui.ctx(), instrument->plugin)) {
            const imx::Color32 strong = widgets::look::strong_text();
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(strong.r, strong.g, strong.b, strong.a));
            ui.label(base::screen_line(info->name));
            ImGui::PopStyleColor();
            // ImGui reports the rect of the last item, so both corners must be read before another
            // widget follows the label.
            const ImVec2 lo = ImGui::GetItemRectMin();
            const ImVec2 hi = ImGui::GetItemRectMax();
            ui.ctx().access().set(imx::AccessNode::make(scope.with("name"), imx::Role::Label, std::string(info->name),
                                                        {{lo.x, lo.y}, {hi.x, hi.y}}));
            // The player may be absent, and the button is left out for an instrument without an
            // editor.
            if (app.player && app.player->has_editor(track, kInstrumentSlot)) {
                // Read once, so that the button's text and its action agree.
                const bool open = app.player->editor_open(track, kInstrumentSlot);
                if (ui.button(open ? "Close Plugin Editor" : "Open Plugin Editor", scope.with("editor"))) {
                    if (open) {
                        app.player->close_editor(track, kInstrumentSlot);
                    } else if (auto opened = app.player->open_editor(track, kInstrumentSlot); !opened) {
                        // A failed open is reported in the status line under the plugin's name;
                        // closing reports nothing.
                        app.ui_state.status = fmt::format("{}: {}", info->name, opened.error());
                    }
                }
            }
            ImGui::Separator();
        }

    // Filled by either list below and acted on after both are drawn, so one pick gives one
    // command.
    std::optional<std::string> choice;
    ui.submenu("Built-in", scope.with("built-in"), [&](imx::Ui& inner) {
        for (const dsp::PluginInfo* p : dsp::catalogue())
            if (p->is_instrument && inner.menu_item(p->name, scope.with(p->id))) choice = std::string(p->id);
    });
    // Passes true where the insert menu passes false.
    if (auto hosted = hosted_menus(app, ui, true)) choice = std::move(hosted);
    if (choice) {
        // No slot is sent, as a track has a single instrument.
        json::Value p = json::Value::object();
        p["track"] = track.value;
        p["plugin"] = *choice;
        (void)app.run("mix.instrument", std::move(p));
    }
}

}  // namespace quorvane::gui::mix_window
