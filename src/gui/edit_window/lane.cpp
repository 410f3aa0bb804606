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
    if (const auto found = detail::clip_on(session, g.track, g.clip)) {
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

namespace {

// What the steps of one lane's pointer handling share.
struct LaneInput {
    QuorvaneApp& app;
    imx::Ui& ui;
    const model::Session& session;
    const model::Track& track;
    imx::Rect lane;
    double spp;
    std::int64_t scroll;
    imx::Modifiers mods;

    const model::EditState& edit() const { return session.edit; }
    imx::Context& ctx() const { return ui.ctx(); }
    const imx::InputState& in() const { return ui.ctx().input(); }
    float x_of(std::int64_t s) const { return sample_x(lane.min.x, scroll, spp, s); }
    std::int64_t sample_under(float x) const {
        return std::max<std::int64_t>(
            base::sat_add(base::saturating_round((static_cast<double>(x) - lane.min.x) * spp), scroll), 0);
    }
};

// What the pointer aims at this frame: where the press was (while a drag
// starts) or where the pointer is, the clip there, the tool's kind and the
// fade handle or clip-gain fader under the press.
struct Aim {
    imx::Vec2 press;
    std::int64_t press_sample = 0;
    std::int64_t current = 0;  // the sample under the pointer
    const model::Clip* clip = nullptr;
    Kind kind = Kind::Select;
    std::optional<bool> fade;  // true: fade in
    std::optional<std::pair<model::ClipId, imx::Rect>> fader;
};

// The clip menu, for the clip under the secondary click.
void clip_menu(const LaneInput& l, const imx::Response& resp, imx::Id lane_id, std::optional<imx::Vec2> pointer) {
    imx::Context& ctx = l.ctx();
    const imx::Id menu_id = lane_id.with("menu_clip");
    if (resp.secondary_clicked) {
        std::optional<model::ClipId> hit;
        if (pointer)
            if (const model::Clip* c = clip_at(l.track, l.sample_under(pointer->x))) hit = c->id;
        ctx.temp().insert(menu_id, hit);
    }
    l.ui.context_menu(resp, [&](imx::Ui& menu) {
        std::optional<model::ClipId> clip;
        if (const auto* kept = ctx.temp().get<std::optional<model::ClipId>>(menu_id); kept && *kept) {
            // Passed on only while it is still on this track's active playlist.
            if (const model::Playlist* pl = l.track.active())
                for (const auto& c : pl->clips)
                    if (c.id == **kept) clip = c.id;
        }
        clip_context_menu(l.app, menu, clip);
    });
}

// Sources dragged from the clip list: placed where they are let go, outlined
// while they hover.
void source_drop(const LaneInput& l) {
    QuorvaneApp& app = l.app;
    if (!app.edit_window.drag_source || !l.ui.pointer_over(l.lane)) return;
    if (app.edit_window.drag_source->released) {
        if (const auto at = l.in().interact_pos()) {
            std::int64_t s = l.sample_under(at->x);
            if (grid_mode(l.edit())) s = nearest_line(l.session, s);
            json::Value params = json::Value::object();
            params["source"] = app.edit_window.drag_source->source.value;
            params["track"] = l.track.id.value;
            params["at"] = s;
            app.edit_window.drag_source.reset();
            (void)app.run("clip.place_source", std::move(params));
        }
    } else {
        l.ui.painter().rect_stroke(l.lane, 0.0f, {2.0f, drop_outline()}, imx::StrokeKind::Inside);
    }
}

// The tool's kind at the press, its fade handle and clip-gain fader, and the
// pointer shape they give.
Aim aim(const LaneInput& l, const imx::Response& resp, imx::Vec2 pointer) {
    const model::EditState& edit = l.edit();
    imx::Context& ctx = l.ctx();
    Aim a;
    a.current = l.sample_under(pointer.x);
    a.press = resp.drag_started ? l.in().press_origin().value_or(pointer) : pointer;
    a.press_sample = l.sample_under(a.press.x);
    a.clip = clip_at(l.track, a.press_sample);
    const imx::Vec2 press = a.press;
    const model::Clip* pressed = a.clip;

    if (edit.tool == model::Tool::Smart) {
        if (pressed) {
            const float xs = l.x_of(pressed->start), xe = l.x_of(pressed->end());
            if (std::abs(press.x - xs) < kEdgeGrip || std::abs(press.x - xe) < kEdgeGrip) a.kind = Kind::Trim;
            else a.kind = press.y < l.lane.center().y ? Kind::Select : Kind::Grab;
        }
    } else {
        a.kind = static_cast<Kind>(static_cast<int>(edit.tool));
    }
    if (resp.hovered) ctx.set_cursor(shape_of(a.kind));

    // Fade handles of the smart tool.
    if (edit.tool == model::Tool::Smart && pressed && press.y < l.lane.min.y + 0.28f * l.lane.height()) {
        const float xs = l.x_of(pressed->start), xe = l.x_of(pressed->end());
        if (press.x - xs > 0.0f && press.x - xs < kFadeGrip) a.fade = true;
        else if (xe - press.x > 0.0f && xe - press.x < kFadeGrip) a.fade = false;
    }
    if (a.fade && resp.hovered) ctx.set_cursor(imx::CursorIcon::ResizeNwSe);

    // The clip-gain fader hot spot.
    if (resp.hovered && clip_fader_area(edit, l.track, l.lane, pointer)) ctx.set_cursor(imx::CursorIcon::ResizeVertical);
    a.fader = clip_fader_area(edit, l.track, l.lane, press);
    return a;
}

// The value of the lane's automation parameter at height y: the lane's
// bottom (4 points in) is the lowest, its top the highest. None when the lane
// shows no automation parameter.
std::optional<float> pencil_value(const LaneInput& l, float y) {
    const auto param = model::AutoParam::parse(l.track.view);
    if (!param) return std::nullopt;
    const auto [lo, hi] = param_draw_range(l.track, *param);
    float t = (l.lane.max.y - 4.0f - y) / (l.lane.height() - 8.0f);
    t = t >= 0.0f ? std::min(t, 1.0f) : 0.0f;
    return lo + t * (hi - lo);
}

void start_clip_gain(const LaneInput& l, const Aim& a, imx::Rect content) {
    QuorvaneApp& app = l.app;
    const model::EditState& edit = l.edit();
    if (edit.selected_tracks.empty() && edit.selected_clips.empty()) {
        json::Value params = json::Value::object();
        params["clips"] = json::Value::array({a.fader->first.value});
        (void)app.commands->execute(*app.engine, "edit.select", params);
    }
    const auto found = l.session.find_clip(a.fader->first);
    const float p = clip_fader_position(found ? found->clip->gain_db : 0.0f);
    gestures::ClipGain g;
    g.clip = a.fader->first;
    g.track = l.track.id;
    g.anchor_y = a.press.y;
    g.anchor_value = p;
    g.value = p;
    g.fader_x = std::max(a.press.x, content.min.x + 26.0f);
    g.fader_bottom = std::min(std::max(a.press.y + kClipFaderTravel * p, content.min.y + 230.0f), content.max.y - 10.0f);
    g.fine = is_fine(l.mods);
    app.edit_window.gesture = g;
}

// The tool's gesture, once the pointer moved past the drag threshold.
void start_gesture(const LaneInput& l, const Aim& a, imx::Rect content) {
    QuorvaneApp& app = l.app;
    const model::EditState& edit = l.edit();
    const model::Clip* pressed = a.clip;
    if (a.fader) {
        start_clip_gain(l, a, content);
        return;
    }
    if (pressed && a.fade) {
        app.edit_window.gesture = gestures::Fade{pressed->id, l.track.id, a.current, *a.fade};
        return;
    }
    switch (a.kind) {
    case Kind::Zoom: app.edit_window.gesture = gestures::ZoomRect{a.press.x}; break;
    case Kind::Trim:
        if (pressed) {
            const float xs = l.x_of(pressed->start), xe = l.x_of(pressed->end());
            bool start = false;
            if (std::abs(a.press.x - xs) < kEdgeGrip) start = true;
            else if (std::abs(a.press.x - xe) < kEdgeGrip) start = false;
            else start = base::sat_sub(a.press_sample, pressed->start) < base::sat_sub(pressed->end(), a.press_sample);
            if (start) app.edit_window.gesture = gestures::TrimStart{pressed->id, l.track.id, pressed->start};
            else app.edit_window.gesture = gestures::TrimEnd{pressed->id, l.track.id, pressed->end()};
        } else {
            app.edit_window.gesture.reset();
        }
        break;
    case Kind::Select: {
        std::int64_t anchor = a.press_sample;
        if (grid_mode(edit))
            anchor = edit.grid.snap(anchor, l.session.sample_rate.hz, l.session.tempo, l.session.frame_rate);
        app.edit_window.gesture = gestures::Select{{l.track.id}, l.track.id, anchor};
        break;
    }
    case Kind::Grab:
        if (pressed) {
            std::vector<model::ClipId> clips;
            const auto& sel = edit.selected_clips;
            if (std::find(sel.begin(), sel.end(), pressed->id) != sel.end()) clips = sel;
            else clips = {pressed->id};
            app.edit_window.gesture = gestures::Move{std::move(clips), a.press_sample, 0, l.track.id, l.track.id};
        } else {
            app.edit_window.gesture.reset();
        }
        break;
    case Kind::Scrub: app.edit_window.gesture = gestures::Scrub{a.current}; break;
    case Kind::Pencil: {
        // The stroke starts where the button went down, not where the
        // pointer had moved to by the time the drag was recognised.
        gestures::DrawAutomation stroke{{}, l.track.id, ++app.edit_window.pencil_strokes};
        if (const auto value = pencil_value(l, a.press.y)) stroke.points.push_back({a.press_sample, *value});
        app.edit_window.gesture = std::move(stroke);
        break;
    }
    }
}

// The pencil's click: one automation point at the pointer.
void pencil_point(const LaneInput& l, const Aim& a, imx::Vec2 pointer) {
    const auto value = pencil_value(l, pointer.y);
    if (!value) return;
    const auto param = model::AutoParam::parse(l.track.view);
    json::Value params = json::Value::object();
    params["track"] = l.track.id.value;
    params["param"] = param_text_id(*param);
    params["at"] = a.current;
    params["value"] = std::isfinite(*value) ? json::Value(static_cast<double>(*value)) : json::Value(nullptr);
    (void)l.app.run("automation.set_point", std::move(params));
}

// The tools' clicks, and the double click that selects the clip.
void lane_clicks(const LaneInput& l, const imx::Response& resp, const Aim& a, imx::Vec2 pointer) {
    QuorvaneApp& app = l.app;
    const model::Clip* pressed = a.clip;
    if (resp.clicked) {
        switch (a.kind) {
        case Kind::Zoom: (void)app.run(l.mods.alt ? "view.zoom_out" : "view.zoom_in", json::Value::object()); break;
        case Kind::Grab:
            if (pressed) {
                std::vector<model::ClipId> clips;
                if (l.mods.shift) clips = l.edit().selected_clips;
                clips.push_back(pressed->id);
                json::Value params = json::Value::object();
                params["clips"] = clip_list(clips);
                (void)app.run("edit.select", std::move(params));
            }
            break;
        case Kind::Pencil: pencil_point(l, a, pointer); break;
        case Kind::Trim:
        case Kind::Scrub: place_insertion(app, l.ui, l.session, l.track.id, a.current, l.mods.shift); break;
        case Kind::Select:
            if (a.fade || a.fader) place_insertion(app, l.ui, l.session, l.track.id, a.current, l.mods.shift);
            break;
        }
    }
    if (resp.double_clicked && a.kind != Kind::Pencil && pressed) {
        json::Value params = json::Value::object();
        params["clips"] = json::Value::array({pressed->id.value});
        (void)app.run("edit.select", std::move(params));
    }
}

}  // namespace

void lane_interaction(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect lane) {
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const model::EditState& edit = session.edit;
    const LaneInput l{app, ui, session, track, lane, detail::view_spp(edit.zoom.samples_per_px), edit.zoom.scroll,
                      ui.ctx().input().modifiers()};
    const imx::InputState& in = l.in();

    // The lane as one widget.
    const imx::Id lane_id = ui.id().with("lane").with(track.id.value);
    const imx::Response resp = ui.interact(lane, lane_id, imx::Sense::click_and_drag());
    std::optional<imx::Vec2> pointer = resp.interact_pointer_pos;
    if (!pointer && resp.hovered) pointer = in.hover_pos();

    clip_menu(l, resp, lane_id, pointer);
    source_drop(l);
    if (!pointer) return;

    const Aim a = aim(l, resp, *pointer);
    // The selector places the insertion point on the press itself.
    if (a.kind == Kind::Select && !a.fade && !a.fader && in.primary_pressed() && resp.pointer_down_on)
        place_insertion(app, ui, session, track.id, a.current, l.mods.shift);

    const imx::Rect content{{0.0f, 0.0f}, in.screen_size()};
    if (resp.drag_started) start_gesture(l, a, content);
    // The pointer is already past the drag threshold, and a quick drag's
    // release may come in the very next frame, before any further motion: a
    // selection or a move takes this frame's position now, or the release
    // would end it where it started.
    if (resp.drag_started && app.edit_window.gesture &&
        (std::holds_alternative<gestures::Select>(*app.edit_window.gesture) || std::holds_alternative<gestures::Move>(*app.edit_window.gesture)))
        drive_drag(app, ui.ctx());

    // The clip-gain fader follows the pointer while this lane is dragged.
    if (resp.dragged && app.edit_window.gesture)
        if (auto* g = std::get_if<gestures::ClipGain>(&*app.edit_window.gesture); g && g->track == track.id)
            drive_fader(app, ui.ctx(), session, *g, *pointer, content);

    lane_clicks(l, resp, a, *pointer);
}

}  // namespace quorvane::gui::edit_window
