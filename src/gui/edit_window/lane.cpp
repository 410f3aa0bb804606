// Pointer input on a track's main lane: the pointer shape of the edit tool,
// the insertion point, drops from the clip list, the start of every timeline
// drag, the click commands of the tools, the clip menu and the lane's own
// clip-gain fader.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "time/grid.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::themed;

namespace {

// How close to a clip edge the trim and smart tools take hold of it.
constexpr float kEdgeGrip = 6.0f;
// Width of the fade handles inside a clip's upper corners.
constexpr float kFadeGrip = 14.0f;

enum class Kind : int { Zoom = 0, Trim = 1, Select = 2, Grab = 3, Scrub = 4, Pencil = 5 };

imx::CursorIcon shape_of(Kind k) {
    switch (k) {
    case Kind::Zoom: return imx::CursorIcon::ZoomIn;
    case Kind::Trim: return imx::CursorIcon::ResizeHorizontal;
    case Kind::Select: return imx::CursorIcon::Text;
    case Kind::Grab: return imx::CursorIcon::Grab;
    case Kind::Scrub: return imx::CursorIcon::Default;
    case Kind::Pencil: return imx::CursorIcon::Crosshair;
    }
    return imx::CursorIcon::Default;
}

// The clip drawn on top at `s`: the last one of the active playlist holding it.
const model::Clip* clip_at(const model::Track& track, std::int64_t s) {
    const model::Playlist* pl = track.active();
    if (!pl) return nullptr;
    const model::Clip* hit = nullptr;
    for (const auto& c : pl->clips)
        if (c.start <= s && s < c.end()) hit = &c;
    return hit;
}

bool is_fine(const imx::Modifiers& m) { return m.command || m.ctrl || m.mac_cmd; }

imx::Color32 drop_outline() { return themed(rgb(64, 132, 196), rgb(62, 116, 180)); }

json::Value clip_list(std::span<const model::ClipId> ids) {
    json::Value out = json::Value::array();
    for (const auto id : ids) out.push_back(id.value);
    return out;
}

// The nearest grid line to `s`; a tie goes to the earlier one.
std::int64_t nearest_line(const model::Session& session, std::int64_t s) {
    const auto& grid = session.edit.grid;
    const std::uint32_t rate = session.sample_rate.hz;
    const std::int64_t a = grid.line_at_or_before(s, rate, session.tempo, session.frame_rate);
    const std::int64_t step = grid.step_samples(a, rate, session.tempo, session.frame_rate);
    const std::int64_t h = base::sat_add(a, step);
    const std::int64_t l = grid.line_at_or_before(h, rate, session.tempo, session.frame_rate);
    const std::int64_t n = l > a ? l : h;
    return base::sat_sub(n, s) < base::sat_sub(s, a) ? n : a;
}

bool grid_mode(const model::EditState& edit) {
    return edit.edit_mode == model::EditMode::Grid || edit.edit_mode == model::EditMode::GridRelative;
}

void draw_fader(imx::Context& ctx, const gestures::ClipGain& g, imx::Rect content) {
    imx::Painter p = ctx.layer_painter(imx::LayerId{imx::Order::Foreground, imx::Id::of("clip_gain_fader")}, content);
    const float ax = g.fader_x, ay = g.fader_bottom;
    p.rect_filled(imx::Rect{{ax - 24.0f, ay - 226.0f}, {ax + 24.0f, ay + 8.0f}}, 3.0f, rgb(38, 38, 40));
    p.rect_stroke(imx::Rect{{ax - 24.0f, ay - 226.0f}, {ax + 24.0f, ay + 8.0f}}, 3.0f, {1.0f, rgb(10, 10, 10)},
                  imx::StrokeKind::Inside);
    p.rect_filled(imx::Rect{{ax - 2.0f, ay - kClipFaderTravel}, {ax + 2.0f, ay}}, 2.0f,
                  themed(rgb(12, 12, 12), rgb(198, 201, 207)));
    p.line({ax - 10.0f, ay - 125.0f}, {ax - 4.0f, ay - 125.0f}, {1.0f, rgb(150, 150, 150)});
    const float ky = ay - kClipFaderTravel * g.value;
    const imx::Rect knob{{ax - 11.0f, ky - 4.5f}, {ax + 11.0f, ky + 4.5f}};
    p.rect_filled(knob, 2.0f, rgb(210, 210, 210));
    p.rect_stroke(knob, 2.0f, {1.0f, rgb(20, 20, 20)}, imx::StrokeKind::Inside);
    detail::text_at(p, {ax, ay - 214.0f}, detail::Anchor::Center, fmt::format("{:+.1f}", clip_fader_db(g.value)),
                    themed(rgb(104, 220, 120), rgb(22, 116, 45)), detail::proportional(&ctx, 10.5f));
}

// One frame of the clip-gain fader drag.
void drive_fader(QuorvaneApp& app, imx::Context& ctx, const model::Session& session, gestures::ClipGain& g,
                 imx::Vec2 pointer, imx::Rect content) {
    const bool fine = is_fine(ctx.input().modifiers());
    if (fine != g.fine) {
        // Re-anchor where the pointer is, so switching speed never jumps.
        g.fine = fine;
        g.anchor_y = pointer.y;
        g.anchor_value = g.value;
    }
    const float f = fine ? 0.1f : 1.0f;
    float p = g.anchor_value + f * (g.anchor_y - pointer.y) / kClipFaderTravel;
    p = p >= 0.0f ? std::min(p, 1.0f) : 0.0f;  // NaN falls to the bottom
    g.value = p;
    const float db = clip_fader_db(p);
    if (const auto found = session.find_clip(g.clip)) {
        if (std::abs(found->clip->gain_db - db) > 0.001f) {
            json::Value params = json::Value::object();
            params["clips"] = json::Value::array({g.clip.value});
            params["db"] = static_cast<double>(db);
            (void)app.commands->execute_merged(*app.engine, "clip.gain", params, fmt::format("clip_gain:{}", g.clip.value));
        }
    }
    ctx.set_cursor(imx::CursorIcon::ResizeVertical);
    draw_fader(ctx, g, content);
}

}  // namespace

float clip_fader_db(float p) {
    if (std::isnan(p)) return -144.0f;
    p = std::clamp(p, 0.0f, 1.0f);
    if (p >= 0.25f) return (p - 0.25f) / 0.75f * 72.0f - 36.0f;
    return -36.0f - 108.0f * std::pow(1.0f - 4.0f * p, 1.5f);
}

float clip_fader_position(float g) {
    if (std::isnan(g) || g < -144.0f) g = -144.0f;
    if (g > 36.0f) return 1.0f;
    if (g >= -36.0f) return (g + 36.0f) / 72.0f * 0.75f + 0.25f;
    return (1.0f - std::pow((-g - 36.0f) / 108.0f, 2.0f / 3.0f)) * 0.25f;
}

std::optional<std::pair<model::ClipId, imx::Rect>> clip_fader_area(const model::EditState& edit,
                                                                     const model::Track& track, imx::Rect lane,
                                                                     imx::Vec2 at) {
    const double spp = detail::view_spp(edit.zoom.samples_per_px);
    const std::int64_t scroll = edit.zoom.scroll;
    const std::int64_t s = std::max<std::int64_t>(
        base::sat_add(base::saturating_round((static_cast<double>(at.x) - lane.min.x) * spp), scroll), 0);
    const model::Clip* clip = clip_at(track, s);
    if (!clip || !clip->content.audio()) return std::nullopt;
    if (model::AutoParam::parse(track.view)) return std::nullopt;
    if (lane.height() < 30.0f) return std::nullopt;
    const float x0 = sample_x(lane.min.x, scroll, spp, clip->start);
    const float x1 = sample_x(lane.min.x, scroll, spp, clip->end());
    if (!(std::min(x1, lane.max.x) - std::max(x0, lane.min.x) >= 48.0f)) return std::nullopt;
    if (!edit.flag("view.clip.gain_info") && !(std::abs(clip->gain_db) > 0.01f)) return std::nullopt;
    const float l = std::max(x0, lane.min.x);
    const imx::Rect area{{l + 4.0f, lane.max.y - 16.0f}, {l + 13.0f, lane.max.y - 3.0f}};
    if (at.x >= area.min.x && at.x <= area.max.x && at.y >= area.min.y && at.y <= area.max.y)
        return std::pair{clip->id, area};
    return std::nullopt;
}

void lane_interaction(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect lane, imx::Rect timeline) {
    (void)timeline;
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const model::EditState& edit = session.edit;
    imx::Context& ctx = ui.ctx();
    const imx::InputState& in = ctx.input();
    const double spp = detail::view_spp(edit.zoom.samples_per_px);
    const std::int64_t scroll = edit.zoom.scroll;
    const auto x_of = [&](std::int64_t s) { return sample_x(lane.min.x, scroll, spp, s); };
    const auto sample_under = [&](float x) {
        return std::max<std::int64_t>(
            base::sat_add(base::saturating_round((static_cast<double>(x) - lane.min.x) * spp), scroll), 0);
    };
    const imx::Modifiers mods = in.modifiers();

    // 1. The lane as one widget.
    const imx::Id lane_id = ui.id().with("lane").with(track.id.value);
    const imx::Response resp = ui.interact(lane, lane_id, imx::Sense::click_and_drag());
    std::optional<imx::Vec2> pointer = resp.interact_pointer_pos;
    if (!pointer && resp.hovered) pointer = in.hover_pos();

    // 2. The clip menu, for the clip under the secondary click.
    const imx::Id menu_id = lane_id.with("menu_clip");
    if (resp.secondary_clicked) {
        std::optional<model::ClipId> hit;
        if (pointer)
            if (const model::Clip* c = clip_at(track, sample_under(pointer->x))) hit = c->id;
        ctx.temp().insert(menu_id, hit);
    }
    ui.context_menu(resp, [&](imx::Ui& menu) {
        std::optional<model::ClipId> clip;
        if (const auto* kept = ctx.temp().get<std::optional<model::ClipId>>(menu_id); kept && *kept) {
            // Passed on only while it is still on this track's active playlist.
            if (const model::Playlist* pl = track.active())
                for (const auto& c : pl->clips)
                    if (c.id == **kept) clip = c.id;
        }
        clip_context_menu(app, menu, clip);
    });

    // 3, 4. Sources dragged from the clip list.
    const bool over = ui.pointer_over(lane);
    if (app.drag_source && over) {
        if (app.drag_source->released) {
            if (const auto at = in.interact_pos()) {
                std::int64_t s = sample_under(at->x);
                if (grid_mode(edit)) s = nearest_line(session, s);
                json::Value params = json::Value::object();
                params["source"] = app.drag_source->source.value;
                params["track"] = track.id.value;
                params["at"] = s;
                app.drag_source.reset();
                (void)app.run("clip.place_source", std::move(params));
            }
        } else {
            ui.painter().rect_stroke(lane, 0.0f, {2.0f, drop_outline()}, imx::StrokeKind::Inside);
        }
    }
    if (!pointer) return;

    const std::int64_t current = sample_under(pointer->x);
    const imx::Vec2 press = resp.drag_started ? in.press_origin().value_or(*pointer) : *pointer;
    const std::int64_t press_sample = sample_under(press.x);
    const model::Clip* pressed = clip_at(track, press_sample);

    // 5. Cursor kind.
    Kind k = Kind::Select;
    if (edit.tool == model::Tool::Smart) {
        if (pressed) {
            const float xs = x_of(pressed->start), xe = x_of(pressed->end());
            if (std::abs(press.x - xs) < kEdgeGrip || std::abs(press.x - xe) < kEdgeGrip) k = Kind::Trim;
            else k = press.y < lane.center().y ? Kind::Select : Kind::Grab;
        }
    } else {
        k = static_cast<Kind>(static_cast<int>(edit.tool));
    }
    if (resp.hovered) ctx.set_cursor(shape_of(k));

    // 6. Fade handles of the smart tool.
    std::optional<bool> fade;  // true: fade in
    if (edit.tool == model::Tool::Smart && pressed && press.y < lane.min.y + 0.28f * lane.height()) {
        const float xs = x_of(pressed->start), xe = x_of(pressed->end());
        if (press.x - xs > 0.0f && press.x - xs < kFadeGrip) fade = true;
        else if (xe - press.x > 0.0f && xe - press.x < kFadeGrip) fade = false;
    }
    if (fade && resp.hovered) ctx.set_cursor(imx::CursorIcon::ResizeNwSe);

    // 7. The clip-gain fader hot spot.
    if (resp.hovered && clip_fader_area(edit, track, lane, *pointer)) ctx.set_cursor(imx::CursorIcon::ResizeVertical);
    const auto press_fader = clip_fader_area(edit, track, lane, press);

    // 8. The selector places the insertion point on the press itself.
    if (k == Kind::Select && !fade && !press_fader && in.primary_pressed() && resp.pointer_down_on)
        place_insertion(app, ui, session, track.id, current, mods.shift);

    const imx::Rect content{{0.0f, 0.0f}, in.screen_size()};
    // 9. Drag start.
    if (resp.drag_started) {
        if (press_fader) {
            if (edit.selected_tracks.empty() && edit.selected_clips.empty()) {
                json::Value params = json::Value::object();
                params["clips"] = json::Value::array({press_fader->first.value});
                (void)app.commands->execute(*app.engine, "edit.select", params);
            }
            const auto found = session.find_clip(press_fader->first);
            const float p = clip_fader_position(found ? found->clip->gain_db : 0.0f);
            gestures::ClipGain g;
            g.clip = press_fader->first;
            g.track = track.id;
            g.anchor_y = press.y;
            g.anchor_value = p;
            g.value = p;
            g.fader_x = std::max(press.x, content.min.x + 26.0f);
            g.fader_bottom =
                std::min(std::max(press.y + kClipFaderTravel * p, content.min.y + 230.0f), content.max.y - 10.0f);
            g.fine = is_fine(mods);
            app.gesture = g;
        } else if (pressed && fade) {
            app.gesture = gestures::Fade{pressed->id, track.id, current, *fade};
        } else {
            switch (k) {
            case Kind::Zoom: app.gesture = gestures::ZoomRect{press.x}; break;
            case Kind::Trim:
                if (pressed) {
                    const float xs = x_of(pressed->start), xe = x_of(pressed->end());
                    bool start = false;
                    if (std::abs(press.x - xs) < kEdgeGrip) start = true;
                    else if (std::abs(press.x - xe) < kEdgeGrip) start = false;
                    else start = base::sat_sub(press_sample, pressed->start) < base::sat_sub(pressed->end(), press_sample);
                    if (start) app.gesture = gestures::TrimStart{pressed->id, track.id, pressed->start};
                    else app.gesture = gestures::TrimEnd{pressed->id, track.id, pressed->end()};
                } else {
                    app.gesture.reset();
                }
                break;
            case Kind::Select: {
                std::int64_t anchor = press_sample;
                if (grid_mode(edit))
                    anchor = edit.grid.snap(anchor, session.sample_rate.hz, session.tempo, session.frame_rate);
                app.gesture = gestures::Select{{track.id}, track.id, anchor};
                break;
            }
            case Kind::Grab:
                if (pressed) {
                    std::vector<model::ClipId> clips;
                    const auto& sel = edit.selected_clips;
                    if (std::find(sel.begin(), sel.end(), pressed->id) != sel.end()) clips = sel;
                    else clips = {pressed->id};
                    app.gesture = gestures::Move{std::move(clips), press_sample, 0, track.id, track.id};
                } else {
                    app.gesture.reset();
                }
                break;
            case Kind::Scrub: app.gesture = gestures::Scrub{current}; break;
            case Kind::Pencil: app.gesture = gestures::DrawAutomation{{}, track.id, ++app.pencil_strokes}; break;
            }
        }
    }

    // The pointer is already past the drag threshold, and a quick drag's
    // release may come in the very next frame, before any further motion: the
    // new gesture takes this frame's position now, or the release would end it
    // where it started.
    if (resp.drag_started && app.gesture) drive_drag(app, ctx);

    // 10. The clip-gain fader follows the pointer while this lane is dragged.
    if (resp.dragged && app.gesture)
        if (auto* g = std::get_if<gestures::ClipGain>(&*app.gesture); g && g->track == track.id)
            drive_fader(app, ctx, session, *g, *pointer, content);

    // 11. Clicks.
    if (resp.clicked) {
        switch (k) {
        case Kind::Zoom: (void)app.run(mods.alt ? "view.zoom_out" : "view.zoom_in", json::Value::object()); break;
        case Kind::Grab:
            if (pressed) {
                std::vector<model::ClipId> clips;
                if (mods.shift) clips = edit.selected_clips;
                clips.push_back(pressed->id);
                json::Value params = json::Value::object();
                params["clips"] = clip_list(clips);
                (void)app.run("edit.select", std::move(params));
            }
            break;
        case Kind::Pencil:
            if (const auto param = model::AutoParam::parse(track.view)) {
                const auto [lo, hi] = param_draw_range(track, *param);
                const float h = lane.height() - 8.0f;
                float t = (lane.max.y - 4.0f - pointer->y) / h;
                t = t >= 0.0f ? std::min(t, 1.0f) : 0.0f;
                const float value = lo + t * (hi - lo);
                json::Value params = json::Value::object();
                params["track"] = track.id.value;
                params["param"] = param_text_id(*param);
                params["at"] = current;
                params["value"] = std::isfinite(value) ? json::Value(static_cast<double>(value)) : json::Value(nullptr);
                (void)app.run("automation.set_point", std::move(params));
            }
            break;
        case Kind::Trim:
        case Kind::Scrub: place_insertion(app, ui, session, track.id, current, mods.shift); break;
        case Kind::Select:
            if (fade || press_fader) place_insertion(app, ui, session, track.id, current, mods.shift);
            break;
        }
    }

    // 12. Double click selects the clip.
    if (resp.double_clicked && k != Kind::Pencil && pressed) {
        json::Value params = json::Value::object();
        params["clips"] = json::Value::array({pressed->id.value});
        (void)app.run("edit.select", std::move(params));
    }
}

}  // namespace quorvane::gui::edit_window
