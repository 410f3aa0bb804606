// The status line, the panel tabs above it and the overview strip of the
// whole session below the toolbar.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "gui/look/name_forms.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::themed;

namespace {

using base::sat_add;

// The colours are functions, not constants, so themed() is asked again at each use.
imx::Color32 status_text() { return themed(rgb(150, 150, 152), rgb(95, 98, 106)); }
imx::Color32 active_tab() { return themed(rgb(40, 92, 146), rgb(43, 88, 145)); }
imx::Color32 outline_color() { return themed(rgb(255, 255, 255), rgb(40, 42, 48)); }
imx::Color32 playhead_color() { return themed(rgb(232, 60, 50), rgb(210, 48, 42)); }
// A pinned notice stands out from the status it covers.
imx::Color32 notice_fill() { return themed(rgb(120, 78, 12), rgb(250, 214, 120)); }
imx::Color32 notice_text() { return themed(rgb(255, 244, 220), rgb(60, 36, 0)); }

std::string_view bit_depth_label(model::BitDepthSetting d) {
    switch (d) {
        case model::BitDepthSetting::Int16: return "16-bit";
        case model::BitDepthSetting::Int24: return "24-bit";
        case model::BitDepthSetting::Float32: return "32-bit float";
    }
    // Reached only when d holds none of the three enumerators, since the switch has no default.
    return "24-bit";
}

// One panel tab. The label is drawn and also goes into the tab's interaction id, so two tabs must
// not share one.
struct Tab {
    std::string_view label;
    std::string_view command;
    // A member pointer lets the constexpr table name a flag without a UiState. panel_tabs reads
    // the flag and never writes it; a click runs the command instead.
    bool UiState::*flag;
};
constexpr std::array<Tab, 3> kTabs{{
    {"MIDI EDITOR", "window.midi_editor", &UiState::show_midi_editor},
    {"MEMORY LOCATIONS", "window.memory_locations", &UiState::show_memory_locations},
    {"UNDO HISTORY", "window.undo_history", &UiState::show_undo_history},
}};

}  // namespace

std::string status_left(const model::Session& session, std::string_view status) {
    // Every status text and the session's name pass here on their way to the
    // screen: file names and other programs' texts in them stay on this line.
    return fmt::format("{} \u00b7 {} Hz \u00b7 {} \u00b7 {} tracks \u00b7 {}", names::on_screen(session.name),
                       session.sample_rate.hz, bit_depth_label(session.bit_depth), session.tracks.size(),
                       names::on_screen(status));
}

// status_line measures this whole string, so the hint counts towards the width of the box.
std::string pinned_text(std::string_view notice) {
    // It stands in the status text's place: drawn in the same form.
    return fmt::format("{}   [click to dismiss]", names::on_screen(notice));
}

// Without an undo label the first part is empty; with a NaN or infinite time the second part is
// left out, so the result can be an empty string.
std::string status_right(std::optional<std::string_view> undo_label, float frame_ms) {
    const std::string u = undo_label ? fmt::format("Undo {}", *undo_label) : std::string();
    // Slow frames are the ones worth seeing: every finite time shows.
    if (std::isfinite(frame_ms)) return fmt::format("{}   {:.1f} ms/frame", u, frame_ms);
    return u;
}

// The left end shows either the session's status or the pinned notice, the right end the undo
// label and frame time. The right text is drawn last and so lies over a notice long enough to
// reach it.
void status_line(QuorvaneApp& app, imx::Ui& ui, imx::Rect strip) {
    const model::Session& session = app.engine->session();
    const auto& undo = app.engine->undo_entries();
    // The label is a view into the last undo entry, so nothing before its last use below may
    // change the undo list.
    const std::optional<std::string_view> label =
        undo.empty() ? std::nullopt : std::optional<std::string_view>(undo.back().label);
    imx::Painter p = ui.painter().with_clip(strip);
    const float yc = (strip.min.y + strip.max.y) * 0.5f;
    const auto font = detail::proportional(&ui.ctx(), 11.0f);
    if (app.pinned_notice.empty()) {
        detail::text_at(p, {strip.min.x + 10.0f, yc}, detail::Anchor::LeftCenter,
                        status_left(session, app.ui_state.status), status_text(), font);
    } else {
        // Later messages do not cover it: it stays until clicked away.
        const std::string shown = pinned_text(app.pinned_notice);
        const imx::Vec2 size = imx::Painter::measure(shown, font.font, font.size);
        // The text starts 6 points inside the box and ends 6 before its right edge: 200 points of
        // text give a box 212 wide. A longer notice is cut at the strip's end.
        const imx::Rect box{{strip.min.x + 4.0f, strip.min.y + 1.0f},
                            {std::min(strip.min.x + 16.0f + size.x, strip.max.x), strip.max.y - 1.0f}};
        p.rect_filled(box, 3.0f, notice_fill());
        detail::text_at(p, {box.min.x + 6.0f, yc}, detail::Anchor::LeftCenter, shown, notice_text(), font);
        // The click is read after drawing, so the notice still shows in the pass that clears it.
        if (ui.interact(box, imx::Id::of("pinned_notice"), imx::Sense::clicks()).clicked) app.pinned_notice.clear();
    }
    detail::text_at(p, {strip.max.x - 10.0f, yc}, detail::Anchor::RightCenter, status_right(label, app.frame_ms),
                    status_text(), font);
}

void panel_tabs(QuorvaneApp& app, imx::Ui& ui, imx::Rect strip) {
    imx::Painter p = ui.painter().with_clip(strip);
    const auto font = detail::bold(&ui.ctx(), 10.5f);
    const imx::Id strip_id = imx::Id::of("lower_dock_tabs");
    const float yc = (strip.min.y + strip.max.y) * 0.5f;
    float x = strip.min.x + 10.0f;
    for (const Tab& tab : kTabs) {
        const imx::Vec2 ts = imx::Painter::measure(tab.label, font.font, font.size);
        // Eight points of padding on both sides: a 70-point label at x = 10 fills 10 to 96, and
        // the next tab starts at 102.
        const imx::Rect r{{x, strip.min.y + 2.0f}, {x + ts.x + 16.0f, strip.max.y - 2.0f}};
        const bool active = app.ui_state.*tab.flag;
        if (active) p.rect_filled(r, 3.0f, active_tab());
        p.text({r.min.x + 8.0f, yc - ts.y * 0.5f}, tab.label, active ? rgb(255, 255, 255) : status_text(), font.font,
               font.size);
        const imx::Id id = strip_id.with(std::pair<std::string_view, std::string_view>{"dock", tab.label});
        if (ui.interact(r, id, imx::Sense::clicks()).clicked) (void)app.run(tab.command, json::Value::object());
        x = r.max.x + 6.0f;
    }
}

void universe(QuorvaneApp& app, imx::Ui& ui, imx::Rect strip) {
    // session refers into snap, so snap has to live to the end of the function.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const imx::Rect inner{{strip.min.x + 8.0f, strip.min.y + 4.0f}, {strip.max.x - 8.0f, strip.max.y - 4.0f}};
    const double w = inner.width();
    // Written as negated comparisons so that a NaN size returns too. Below, w is a divisor.
    if (!(w > 0.0) || !(inner.height() > 0.0f)) return;
    const detail::TrackFacts& facts =
        detail::track_facts(app.edit_window.caches.track_facts, snap);
    // The strip spans the content plus ten seconds: at 48000 Hz, content ending at 480000 gives
    // 960000 and fills half. The floor of 1 keeps the divisions by total valid.
    const double total = std::max(
        static_cast<double>(facts.content_end) +
            std::round(static_cast<double>(session.sample_rate.hz) * 10.0),
        1.0);
    imx::Painter p = ui.painter().with_clip(strip);

    const std::size_t shown = facts.shown;
    // Forty points shared by 4 tracks give rows of 10; by 100 tracks they would give 0.4, which is
    // raised to 1.
    const float h = std::max(inner.height() / static_cast<float>(std::max<std::size_t>(shown, 1)), 1.0f);
    const auto x_at = [&](double s) { return static_cast<float>(inner.min.x + w * s / total); };
    std::size_t i = 0;
    for (const auto& track : session.tracks) {
        if (track->hidden) continue;
        const float top = inner.min.y + static_cast<float>(i) * h + 0.5f;
        const float bottom = inner.min.y + static_cast<float>(i + 1) * h - 0.5f;
        // Counted before the exits below, so a track without an active playlist keeps its empty
        // row.
        ++i;
        // Rows are at least a point high: with more tracks than points the
        // rest lie below the strip, where nothing of them shows.
        if (top >= strip.max.y) break;
        const model::Playlist* pl = track->active();
        if (!pl) continue;
        // Clips that follow one another in one colour and touch or overlap
        // on screen paint the same pixels as one rectangle: a row of many
        // short clips costs its width, not its clips.
        std::optional<imx::Rect> run;
        imx::Color32 run_color;
        for (const auto& c : pl->clips) {
            const float x0 = x_at(static_cast<double>(c.start));
            // At least one point wide, so a clip far shorter than a point still shows. sat_add
            // keeps an end past the integer range from wrapping.
            const float x1 = std::max(x_at(static_cast<double>(sat_add(c.start, c.length))), x0 + 1.0f);
            const imx::Color32 color = detail::opaque(c.color.value_or(track->color));
            // run_color has a value only while run does, so run is tested first. With a run from
            // 10 to 20, a clip at 15 to 30 stretches it to 30, one at 12 to 14 changes nothing,
            // and one starting at 25 or at 5 begins a new run.
            if (run && color == run_color && x0 >= run->min.x && x0 <= run->max.x) {
                run->max.x = std::max(run->max.x, x1);
                continue;
            }
            // The finished run is painted before the next begins, which keeps later clips on top
            // of earlier ones.
            if (run) p.rect_filled(*run, 0.0f, run_color);
            run = imx::Rect{{x0, top}, {x1, bottom}};
            run_color = color;
        }
        if (run) p.rect_filled(*run, 0.0f, run_color);
    }

    const auto& zoom = session.edit.zoom;
    const double spp = detail::view_spp(zoom.samples_per_px);
    const double tw = std::max(static_cast<double>(app.edit_window.layout.timeline.width()), 100.0);
    // a and b are the visible range as fractions of total. Scroll 96000 of 960000 gives a = 0.1;
    // 960 points at 100 samples each add 0.1, so b = 0.2.
    const double a = static_cast<double>(zoom.scroll) / total;
    const double b = a + spp * tw / total;
    p.rect_stroke(imx::Rect{{static_cast<float>(inner.min.x + w * a), inner.min.y - 2.0f},
                            {static_cast<float>(inner.min.x + w * std::min(b, 1.0)), inner.max.y + 2.0f}},
                  2.0f, {1.5f, outline_color()});
    if (app.engine->transport.playing) {
        const float x = x_at(static_cast<double>(app.engine->transport.position));
        p.line({x, inner.min.y}, {x, inner.max.y}, {1.0f, playhead_color()});
    }

    const imx::Response r = ui.interact(inner, imx::Id::of("universe"), imx::Sense::click_and_drag());
    if ((r.clicked || r.dragged) && r.interact_pointer_pos) {
        // Half the view's width is taken off so that the view centres on the pointer: at mid-strip
        // with a view of 0.1, f is 0.45, and a total of 960000 scrolls to 432000. Near the left
        // end the clamp holds it at 0.
        const double f = std::clamp((r.interact_pointer_pos->x - inner.min.x) / w - (b - a) / 2.0, 0.0, 1.0);
        json::Value params = json::Value::object();
        params["to"] = static_cast<std::int64_t>(f * total);
        (void)app.commands->execute(*app.engine, "view.scroll", params);
    }
}

}  // namespace quorvane::gui::edit_window
