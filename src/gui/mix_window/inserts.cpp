// One insert slot of a strip and the insert menu behind it.
#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "dsp/catalog.h"
#include "engine/engine.h"
#include "engine/services.h"
#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/sections.h"
#include "gui/look/theme.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"
#include "imx/ui.h"
#include "model/track.h"

namespace quorvane::gui::mix_window {

namespace {

// Draws one insert slot and the menu that fills, bypasses or empties it. insert_slot reads the
// insert from the track, paints its state and name, and publishes an accessibility node for it.
// Clicking a filled slot lists a plugin window in the UI state and its context menu holds
// plugin_menu, while an empty slot opens that menu as a popup. The menu works from a track id and
// a slot index, and its choices leave as commands built on slot_params.
imx::Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return imx::Color32::from_rgb(r, g, b); }
imx::Color32 pick(imx::Color32 dark, imx::Color32 light) { return theme::LIGHT_THEME ? light : dark; }

// Bypass and remove send just this pair; inserting adds the "plugin" field.
json::Value slot_params(model::TrackId track, std::size_t slot) {
    json::Value p = json::Value::object();
    p["track"] = track.value;
    p["slot"] = static_cast<std::uint64_t>(slot);
    return p;
}

}  // namespace

// A plugin that describe knows nothing about counts as not an instrument.
bool is_instrument(const QuorvaneApp& app, std::string_view plugin) {
    const auto info = describe(app, plugin);
    return info && info->is_instrument;
}

// Input is read first because the fill depends on hover. A rect that does not fit returns before
// that, so it gets no interaction, node or menu. An index past the end of the track's inserts is
// treated as an empty slot.
void insert_slot(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, std::size_t slot, imx::Rect rect) {
    if (!widgets::look::fits(rect)) return;
    imx::Context& ctx = ui.ctx();
    // Read in place: a copy of the insert (its preset name, its shared
    // parameters) each slot each frame cost more than the slot's own label.
    const model::Insert* insert =
        slot < track.mixer.inserts.size() && track.mixer.inserts[slot] ? &*track.mixer.inserts[slot] : nullptr;

    // Both track and slot go into the id, so that equal slots on different strips do not share
    // clicks or popups.
    const imx::Id id = ui.id().with("ins").with(track.id.value).with(static_cast<std::uint64_t>(slot));
    const imx::Response r = ui.interact(rect, id, imx::Sense::clicks());

    // Three states: empty, bypassed and active.
    imx::Color32 fill = !insert          ? pick(rgb(28, 28, 29), rgb(248, 249, 251))
                        : insert->bypass ? pick(rgb(70, 56, 30), rgb(240, 222, 186))
                                         : pick(rgb(52, 62, 80), rgb(206, 218, 236));
    if (r.hovered) fill = brighter(fill);
    imx::Painter painter = part_painter(ui, rect);
    painter.rect_filled(rect, 2.0f, fill);
    painter.rect_stroke(rect, 2.0f, {1.0f, pick(rgb(16, 16, 16), rgb(175, 179, 187))}, imx::StrokeKind::Inside);

    // Stays empty for an empty slot and also for an insert that describe does not know. Both then
    // show the dot, but the second keeps its filled colour and its click.
    std::string label;
    if (insert)
        if (const auto info = describe(app, ctx, insert->plugin)) label = base::screen_line(info->short_name);
    if (!label.empty()) {
        ImFont* font = widgets::look::proportional(ctx, 10.5f);
        // Measured with the font and size it is drawn in, or it would sit off centre. A name wider
        // than the slot is cut equally at both ends: 100 px of text in 80 px loses 10 on each
        // side.
        const imx::Vec2 size = imx::Painter::measure(label, font, 10.5f);
        painter.with_clip(rect).text(rect.center() - size * 0.5f, label,
                                     pick(rgb(214, 214, 214), rgb(35, 36, 40)), font, 10.5f);
    } else {
        painter.circle_filled({rect.min.x + 6.0f, rect.center().y}, 1.5f, pick(rgb(150, 150, 152), rgb(95, 98, 106)));
    }

    std::string name = "Insert ";
    // Slot 0 is "A" and slot 25 is "Z"; higher slots also read "Z", which keeps the character a
    // letter.
    name += static_cast<char>('A' + std::min<std::size_t>(slot, 25));
    if (!label.empty()) name.append(": ").append(label);
    imx::AccessNode node = imx::AccessNode::make(id, imx::Role::Button, std::move(name), rect);
    node.actions = {imx::AccessAction::Click, imx::AccessAction::ShowContextMenu};
    ctx.access().set(std::move(node));

    // The menu's arguments behind one reference, so the callback fits in the
    // function object itself instead of a heap block each slot each frame;
    // they are values, as the menu's commands replace the session.
    struct MenuArgs {
        QuorvaneApp* app;
        model::TrackId track;
        std::size_t slot;
        bool has_insert;
    } const args{&app, track.id, slot, insert != nullptr};
    const auto menu = [&args](imx::Ui& inner) { plugin_menu(*args.app, inner, args.track, args.slot, args.has_insert); };
    if (insert) {
        if (r.clicked) {
            // Track and slot identify a window, so clicking a slot whose window is already listed
            // adds no second entry.
            const PluginWindow entry{track.id.value, static_cast<std::uint64_t>(slot)};
            auto& windows = app.ui_state.plugin_windows;
            if (std::ranges::find(windows, entry) == windows.end()) windows.push_back(entry);
        }
        ui.tooltip(id, r, "Click: open plugin \u00b7 right-click: change");
        // Must be a named object: it lives to the end of this block and so covers the menu call,
        // where a temporary would already be gone.
        const widgets::ToolkitSpacing spacing(ctx);
        ui.context_menu(r, menu);
    } else {
        // With no plugin to open, the click is free to bring up the menu itself.
        widgets::field_popup(ui, r, menu);
    }
}

// Shows bypass and remove for a filled slot, then the effects by category, then the hosted
// plugins. Picking a plugin for a filled slot sends the same command as for an empty one.
void plugin_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::size_t slot, bool has_insert) {
    const imx::Id scope = imx::Id::of("insert-menu").with(track.value).with(static_cast<std::uint64_t>(slot));
    if (has_insert) {
        if (ui.menu_item("Bypass", scope.with("bypass")))
            (void)app.run("mix.insert_bypass", slot_params(track, slot));
        if (ui.menu_item("no insert", scope.with("remove")))
            (void)app.run("mix.insert_remove", slot_params(track, slot));
        ImGui::Separator();
    }
    // The submenus only record the pick; the command runs once after all of them are drawn, so it
    // does not act in the middle of the loop.
    std::optional<std::string> choice;
    for (const EffectCategory& group : effect_categories()) {
        ui.submenu(dsp::to_string(group.category), scope.with(group.category), [&](imx::Ui& inner) {
            for (const dsp::PluginInfo* info : group.effects)
                if (inner.menu_item(info->name, scope.with(info->id))) choice = std::string(info->id);
        });
    }
    // Hosted plugins use the same variable, so either source ends in the one command below.
    if (auto hosted = hosted_menus(app, ui, false)) choice = std::move(hosted);
    if (choice) {
        json::Value p = slot_params(track, slot);
        p["plugin"] = *choice;
        (void)app.run("mix.insert", std::move(p));
    }
}

}  // namespace quorvane::gui::mix_window
