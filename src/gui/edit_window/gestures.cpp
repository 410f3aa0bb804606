// Timeline drags after they start: advanced once per frame from the previous
// frame's geometry, scrolled at the edges, drawn as overlays and turned into
// their commands when the buttons are released.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "base/utf8.h"
#include "dsp/catalog.h"
#include "engine/edit_ops.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "time/grid.h"

namespace quorvane::gui::edit_window {

namespace {

// Edge scrolling: points per second for each point beyond the edge, and the
// longest frame step it scales by.
constexpr double kEdgeSpeed = 12.0;
constexpr double kMaxStep = 0.1;
// The pencil keeps one point per this many points of horizontal movement.
constexpr double kPencilSpacing = 3.0;

// JSON has no infinity or NaN, so a value that is not finite is passed as null.
json::Value number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

json::Value ids_of(std::span<const model::ClipId> ids) {
    json::Value out = json::Value::array();
    for (const auto id : ids) out.push_back(id.value);
    return out;
}

json::Value ids_of(std::span<const model::TrackId> ids) {
    json::Value out = json::Value::array();
    for (const auto id : ids) out.push_back(id.value);
    return out;
}

bool grid_mode(const model::EditState& edit) {
    return edit.edit_mode == model::EditMode::Grid || edit.edit_mode == model::EditMode::GridRelative;
}

std::int64_t snap(const model::Session& s, std::int64_t p) {
    return s.edit.grid.snap(p, s.sample_rate.hz, s.tempo, s.frame_rate);
}

// The result points into layout.rows, so it holds only while that vector is unchanged. It is null
// for a track that has no row, which callers must check.
const EditLayout::Row* row_of(const EditLayout& layout, model::TrackId track) {
    for (const auto& r : layout.rows)
        if (r.track == track.value) return &r;
    return nullptr;
}

// The row nearest to y (clamped into the timeline); the earlier row on a tie.
const EditLayout::Row* row_under(const EditLayout& layout, float py) {
    const float y = std::clamp(py, layout.timeline.min.y, layout.timeline.max.y);
    const EditLayout::Row* best = nullptr;
    float best_d = 0.0f;
    for (const auto& r : layout.rows) {
        // The distance is 0 for a y inside the row or on its edge, otherwise the gap to the nearer
        // edge. With rows at 100 to 188 and 188 to 276, y = 188 is at distance 0 from both, and
        // the strict comparison below keeps the first.
        const float d = std::max({r.rect.min.y - y, y - r.rect.max.y, 0.0f});
        if (!best || d < best_d) {
            best = &r;
            best_d = d;
        }
    }
    return best;
}

// The result is dropped, so a command refused here passes without a message from this function. It
// serves steps that follow the pointer or tidy up after another command.
void execute(QuorvaneApp& app, std::string_view id, const json::Value& params) {
    (void)app.commands->execute(*app.engine, id, params);
}

// One frame of a held drag. The pointer becomes a sample position and a row, and the active
// gesture takes what it needs from them. Select and Scrub send their commands right here; the
// other gestures only store values, which finish turns into commands on release.
void advance(QuorvaneApp& app, imx::Context& ctx, const model::Session& session, imx::Vec2 at) {
    const EditLayout& layout = app.edit_window.layout;
    const model::EditState& edit = session.edit;
    const imx::Rect tl = layout.timeline;
    const double spp = detail::view_spp(edit.zoom.samples_per_px);
    // With the timeline starting at x = 200, 100 samples per point and a scroll of 5000, a pointer
    // at 260 gives 60 * 100 + 5000 = 11000. Rounding and addition saturate rather than overflow,
    // and a pointer left of the session's start gives 0.
    const std::int64_t p = std::max<std::int64_t>(
        base::sat_add(base::saturating_round((static_cast<double>(at.x) - tl.min.x) * spp), edit.zoom.scroll), 0);
    const EditLayout::Row* pointed = row_under(layout, at.y);
    Gesture& gesture = *app.edit_window.gesture;

    bool scrolls = false;
    if (auto* g = std::get_if<gestures::Select>(&gesture)) {
        scrolls = true;
        const EditLayout::Row* anchor = row_of(layout, g->anchor_track);
        if (pointed && anchor) {
            // Both pointers lead into layout.rows, so subtracting its data pointer gives their
            // indexes. Taking the smaller and larger one below lets the drag run upwards as well
            // as downwards.
            const auto a = static_cast<std::size_t>(anchor - layout.rows.data());
            const auto b = static_cast<std::size_t>(pointed - layout.rows.data());
            // The list is built anew each frame, so tracks drop out again when the drag shrinks.
            // If either row is not found, the list of the frame before stays.
            g->tracks.clear();
            for (std::size_t i = std::min(a, b); i <= std::max(a, b); ++i)
                g->tracks.push_back(model::TrackId{layout.rows[i].track});
        }
        // Only the moving end is snapped here; the anchor is used as it was stored.
        const std::int64_t q = grid_mode(edit) ? snap(session, p) : p;
        const std::int64_t start = std::min(g->anchor, q), end = std::max(g->anchor, q);
        // Compared with the session's own selection, so a pointer held still does not send the
        // same command again every frame.
        if (g->tracks != edit.selected_tracks || start != edit.selection.start || end != edit.selection.end) {
            json::Value params = json::Value::object();
            params["tracks"] = ids_of(g->tracks);
            params["start"] = start;
            params["end"] = end;
            (void)app.run("edit.select", std::move(params));
        }
    } else if (auto* g = std::get_if<gestures::Move>(&gesture)) {
        scrolls = true;
        const std::int64_t d = base::sat_sub(p, g->press);
        if (grid_mode(edit)) {
            // The grabbed clip's start lands on the grid, not the pointer.
            std::int64_t from = g->press;
            // A clip starting at 1000 and grabbed at 1300 with the pointer now at 2250 has d =
            // 950. Its start would be at 1950; if that snaps to 2000, the offset is 1000. If no
            // clip of the active playlist covers the press, the pressed position itself is snapped
            // instead.
            if (const model::Track* origin = session.track(g->origin))
                if (const model::Playlist* pl = origin->active())
                    for (const auto& c : pl->clips)
                        if (c.start <= g->press && g->press < c.end()) from = c.start;
            g->offset = base::sat_sub(snap(session, base::sat_add(from, d)), from);
        } else {
            // In Spot mode the drag changes only the track, never the time.
            g->offset = edit.edit_mode == model::EditMode::Spot ? 0 : d;
        }
        // Without any rows the last target is kept.
        if (pointed) g->target = model::TrackId{pointed->track};
    } else if (auto* g = std::get_if<gestures::TrimStart>(&gesture)) {
        // Nothing is trimmed while the button is down: the edge is stored for the overlay line and
        // for end_trim.
        g->edge = grid_mode(edit) ? snap(session, p) : p;
    } else if (auto* g = std::get_if<gestures::TrimEnd>(&gesture)) {
        g->edge = grid_mode(edit) ? snap(session, p) : p;
    } else if (auto* g = std::get_if<gestures::Fade>(&gesture)) {
        // The fade follows the pointer without snapping, in the grid modes too. finish keeps it
        // inside the clip.
        g->position = p;
    } else if (auto* g = std::get_if<gestures::Scrub>(&gesture)) {
        g->position = p;
        json::Value params = json::Value::object();
        params["at"] = p;
        execute(app, "transport.locate", params);
    } else if (auto* g = std::get_if<gestures::DrawAutomation>(&gesture)) {
        const model::Track* track = session.track(g->track);
        const EditLayout::Row* row = row_of(layout, g->track);
        if (track && row) {
            // The track's view names the parameter being drawn. A view that does not parse as one
            // takes no points.
            if (const auto param = model::AutoParam::parse(track->view)) {
                const imx::Rect lane = lane_rect(track->height, row->rect.min.y, tl.min.x, tl.max.x);
                // The value scale is inset by 4 points at the top and bottom of the lane. For a
                // lane from 100 to 188, y = 184 gives 0, y = 104 gives 1 and y = 144 gives 40 / 80
                // = 0.5.
                float v = (lane.max.y - 4.0f - at.y) / (lane.height() - 8.0f);
                // The test is written so that NaN fails it and becomes 0, as values below the lane
                // do.
                v = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
                const auto [lo, hi] = param_draw_range(*track, *param);
                const float value = lo + (hi - lo) * v;
                // The distance is taken in doubles, where two far positions cannot overflow, and
                // in both directions, so a stroke drawn backwards adds points too. At 100 samples
                // per point, the next point must be more than 300 samples from the last one kept.
                const bool far = g->points.empty() ||
                                 std::abs(static_cast<double>(p) - static_cast<double>(g->points.back().at)) >
                                     kPencilSpacing * spp;
                if (far) g->points.push_back({p, value});
            }
        }
    }

    if (!scrolls) return;
    // The overshoot is signed: 0 inside the timeline, negative beyond the left or top edge,
    // positive beyond the right or bottom one.
    const float ox = at.x - std::clamp(at.x, tl.min.x, tl.max.x);
    const float oy = at.y - std::clamp(at.y, tl.min.y, tl.max.y);
    if (ox == 0.0f && oy == 0.0f) return;
    // Capping the step keeps one slow frame from jumping far: 20 points past the edge in a frame
    // of 0.5 s scrolls 0.1 * 12 * 20 = 24 points, not 120.
    const double k = std::min(static_cast<double>(ctx.input().dt()), kMaxStep) * kEdgeSpeed;
    if (ox != 0.0f) {
        json::Value params = json::Value::object();
        params["by_px"] = number(static_cast<double>(ox) * k);
        execute(app, "view.scroll", params);
    }
    EditLayout& l = app.edit_window.layout;
    // The limit is held at 0 or more because std::clamp needs its upper bound not to be below its
    // lower one, which content shorter than the timeline could otherwise cause. Vertical scroll
    // lives in the layout, so it is written directly, while the horizontal one goes through a
    // command.
    const float cap = std::max(l.content_h - tl.height() + kScrollSlack, 0.0f);
    l.scroll_y = std::clamp(l.scroll_y + static_cast<float>(oy * k), 0.0f, cap);
    // Asks for another frame, so that scrolling goes on while the pointer rests outside the
    // timeline.
    ctx.request_repaint();
}

void end_trim(QuorvaneApp& app, const model::Session& session, model::ClipId clip, model::TrackId track,
              std::int64_t e, bool start_edge) {
    // Copied before the trim runs, because the commands below work on the selection or may change
    // it, and these values are put back at the end.
    const auto selected = session.edit.selected_tracks;
    const auto selection = session.edit.selection;
    if (const auto found = session.find_clip(clip)) {
        const std::int64_t s = found->clip->start, t = found->clip->end();
        // Outward means the clip grows. For a clip from 1000 to 5000, dragging the end to 7000
        // fills the range 1000 to 7000, while dragging it to 4000 trims at 4000. An edge left
        // where it was counts as inward.
        const bool outward = start_edge ? e < s : e > t;
        json::Value params = json::Value::object();
        if (outward) {
            params["clips"] = json::Value::array({clip.value});
            params["start"] = start_edge ? std::min(e, t) : s;
            params["end"] = start_edge ? t : std::max(s, e);
            (void)app.run("edit.trim_to_fill_selection", std::move(params));
        } else {
            params["tracks"] = json::Value::array({track.value});
            params["at"] = e;
            (void)app.run(start_edge ? "edit.trim_start_to_insertion" : "edit.trim_end_to_insertion",
                          std::move(params));
        }
    }
    // A trim leaves the selection as the user had it.
    json::Value restore = json::Value::object();
    restore["tracks"] = ids_of(selected);
    restore["start"] = selection.start;
    restore["end"] = selection.end;
    execute(app, "edit.select", restore);
}

// What the strip plays for a parameter while its lane has no points.
float static_level(const model::Track& track, const model::AutoParam& param) {
    const model::Mixer& m = track.mixer;
    const auto send = [&](std::uint8_t slot) -> const model::SendSlot* {
        // Null stands both for a slot number past the end and for a slot with nothing in it, so
        // each send case needs just one test.
        return slot < m.sends.size() && m.sends[slot] ? &*m.sends[slot] : nullptr;
    };
    using K = model::AutoParam::Kind;
    switch (param.kind()) {
    case K::Volume: return m.volume_db;
    case K::Pan: {
        const std::size_t c = std::get<model::AutoParam::Pan>(param.value).index;
        return c < m.pan.size() ? m.pan[c] : 0.0f;
    }
    // Mutes are 1 or 0, the two ends of the range param_draw_range gives them.
    case K::Mute: return m.mute ? 1.0f : 0.0f;
    case K::SendLevel: {
        const auto* s = send(std::get<model::AutoParam::SendLevel>(param.value).slot);
        // A missing send counts as -144 dB, far below the lowest level the pencil can draw.
        return s ? s->level_db : -144.0f;
    }
    case K::SendPan: {
        const auto* s = send(std::get<model::AutoParam::SendPan>(param.value).slot);
        return s ? s->pan : 0.0f;
    }
    case K::SendMute: {
        const auto* s = send(std::get<model::AutoParam::SendMute>(param.value).slot);
        return s && s->mute ? 1.0f : 0.0f;
    }
    case K::Plugin: {
        const auto& p = std::get<model::AutoParam::Plugin>(param.value);
        // A missing insert, like a parameter with no stored value below, rests at 0.
        if (p.slot >= m.inserts.size() || !m.inserts[p.slot]) return 0.0f;
        const auto& stored = *m.inserts[p.slot]->params;
        const auto it = stored.find(p.param);
        return it == stored.end() ? 0.0f : it->second;
    }
    }
    return 0.0f;
}

// One stroke is one undo step: its points merge under a key of their own. The
// stroke writes over the span it covers; around it the lane keeps what it
// played, held by a point just before and one just after (as the automation
// passes do), so a stroke on an empty lane does not move the whole lane to
// its first value. The first failure is shown as a failed command of the
// shell would be.
void send_stroke(QuorvaneApp& app, const gestures::DrawAutomation& g, const model::Session& session) {
    // The lane is looked up again at release. If the track is gone, no point was drawn or the view
    // no longer names a parameter, nothing is sent.
    const model::Track* track = session.track(g.track);
    if (!track || g.points.empty()) return;
    const auto param = model::AutoParam::parse(track->view);
    if (!param) return;
    const std::string id = param_text_id(*param);
    // Every command of the stroke carries this same key, for example "pencil:7:3" for stroke 3 on
    // track 7. A command sent without it would not merge with the rest.
    const std::string key = fmt::format("pencil:{}:{}", g.track.value, g.stroke);
    bool reported = false;
    const auto send = [&](std::string_view command, json::Value params) {
        params["track"] = g.track.value;
        params["param"] = id;
        auto result = app.commands->execute_merged(*app.engine, command, params, key);
        // A failure does not stop the stroke: the remaining commands are still sent, but later
        // failures are not shown, so one bad stroke gives one message.
        if (!result && !reported) {
            reported = true;
            app.show_refusal(command, result.error().message());
        }
    };
    const auto point = [&](std::int64_t at, float value) {
        json::Value params = json::Value::object();
        params["at"] = at;
        params["value"] = number(value);
        send("automation.set_point", std::move(params));
    };

    // The points are in the order they were drawn, which may run backwards, so the covered span is
    // found by scanning all of them.
    std::int64_t lo = g.points.front().at, hi = lo;
    for (const auto& p : g.points) {
        lo = std::min(lo, p.at);
        hi = std::max(hi, p.at);
    }
    const model::AutomationLane* lane = track->lane(*param);
    // A lane without points counts as no lane: what it played is then the strip's static level.
    const bool curve = lane && !lane->points->empty();
    const float rest = static_level(*track, *param);
    // Reads the lane of the session passed in, not the engine's current state, so the values
    // around the stroke are the old ones even after the clear below has been sent.
    const auto before = [&](std::int64_t at) { return curve ? lane->value_at(at, rest) : rest; };
    // For a stroke from 1000 to 1600 this is 1601: the clear runs from 1000 to 1601 and the
    // holding points go to 999 and 1601. At the largest position the addition saturates, after
    // equals hi, and the point behind the stroke is left out.
    const std::int64_t after = base::sat_add(hi, 1);
    // The clear is sent only when the lane has a point inside the span; otherwise there is nothing
    // to remove.
    if (curve && std::any_of(lane->points->begin(), lane->points->end(),
                             [&](const auto& p) { return p.at >= lo && p.at <= hi; })) {
        json::Value params = json::Value::object();
        params["start"] = lo;
        params["end"] = after;
        send("automation.clear", std::move(params));
    }
    // A stroke beginning at 0 has no position before it to hold.
    if (lo > 0) point(lo - 1, before(lo - 1));
    if (after > hi) point(after, before(after));
    for (const auto& p : g.points) point(p.at, p.value);
    // The stroke is announced as done once, and only if none of its commands failed.
    if (!reported) app.command_done("automation.set_point");
}

// Runs once on release and sends what advance has stored. Select and Scrub have no branch because
// they already acted during the drag. The session is the one from before these commands, and only
// the zoom rectangle needs the pointer.
void finish(QuorvaneApp& app, const Gesture& gesture, const model::Session& session, std::optional<imx::Vec2> at) {
    if (const auto* g = std::get_if<gestures::Move>(&gesture)) {
        json::Value params = json::Value::object();
        params["clips"] = ids_of(g->clips);
        params["by"] = g->offset;
        // The track is named only when it changes; a move along the same track passes just the
        // offset.
        if (g->target != g->origin) params["track"] = g->target.value;
        // A drag brought back to where it began sends no command. The order of the test matters:
        // the selection below follows only a move that was made.
        if ((g->target != g->origin || g->offset != 0) && app.run("edit.move_clips", std::move(params))) {
            // The moved clips are drawn selected; the range and tracks the
            // editing commands work on follow them, as after a click.
            json::Value select = json::Value::object();
            select["clips"] = ids_of(g->clips);
            execute(app, "edit.select", select);
        }
    } else if (const auto* g = std::get_if<gestures::TrimStart>(&gesture)) {
        end_trim(app, session, g->clip, g->track, g->edge, true);
    } else if (const auto* g = std::get_if<gestures::TrimEnd>(&gesture)) {
        end_trim(app, session, g->clip, g->track, g->edge, false);
    } else if (const auto* g = std::get_if<gestures::Fade>(&gesture)) {
        const auto found = session.find_clip(g->clip);
        // The clip can have gone during the drag, and then there is nothing to fade.
        if (!found) return;
        const std::int64_t s = found->clip->start, t = found->clip->end();
        const std::int64_t e = g->position;
        std::int64_t start = 0, end = 0;
        if (g->fade_in) {
            // Never shorter than one sample, also when dragged before the clip.
            start = s;
            // For a clip from 1000 to 5000, a drag to 800 ends the fade at 1001 and a drag to 6000
            // ends it at 5000.
            end = std::min(t, std::max(e, base::sat_add(s, 1)));
        } else {
            // The mirror case: for the same clip, a drag to 6000 starts the fade at 4999 and a
            // drag to 800 starts it at 1000.
            start = std::min(base::sat_sub(t, 1), std::max(s, e));
            end = t;
        }
        json::Value params = json::Value::object();
        params["tracks"] = json::Value::array({g->track.value});
        params["start"] = start;
        params["end"] = end;
        params["shape"] = "s-curve";
        (void)app.run("edit.fades_create", std::move(params));
    } else if (const auto* g = std::get_if<gestures::DrawAutomation>(&gesture)) {
        send_stroke(app, *g, session);
    } else if (const auto* g = std::get_if<gestures::ZoomRect>(&gesture)) {
        if (!at) return;
        const imx::Rect tl = app.edit_window.layout.timeline;
        const double spp = detail::view_spp(session.edit.zoom.samples_per_px);
        // The two x values are sorted first, so a rectangle drawn leftwards works the same. a0 and
        // b0 are offsets from the timeline's left edge; the scroll is added separately for the
        // session positions.
        const std::int64_t a0 =
            base::saturating_round((static_cast<double>(std::min(g->press_x, at->x)) - tl.min.x) * spp);
        const std::int64_t b0 =
            base::saturating_round((static_cast<double>(std::max(g->press_x, at->x)) - tl.min.x) * spp);
        const std::int64_t a = base::sat_add(a0, session.edit.zoom.scroll);
        const std::int64_t b = base::sat_add(b0, session.edit.zoom.scroll);
        // A click without movement has no width and must not zoom.
        if (!(b > a)) return;
        const double width = static_cast<double>(tl.max.x) - tl.min.x;
        json::Value zoom = json::Value::object();
        // The rectangle's samples are spread over the whole timeline: 100 points wide at 100
        // samples per point is 10000 samples, which on a timeline of 800 points gives 12.5. The
        // result is never below 0.25 samples per point.
        zoom["samples_per_px"] =
            number(std::max((static_cast<double>(b0) - static_cast<double>(a0)) / width, 0.25));
        (void)app.run("view.zoom_set", std::move(zoom));
        json::Value scroll = json::Value::object();
        // Sent after the zoom, so that the rectangle's left edge has the last word on where the
        // view starts.
        scroll["to"] = a;
        (void)app.run("view.scroll", std::move(scroll));
    }
}

}  // namespace

// Writes the parameter as text for the automation commands, the reverse of AutoParam::parse, so
// both must agree on the spelling.
std::string param_text_id(const model::AutoParam& param) {
    // Slots past "z" are written as numbers, which the parser also reads.
    const auto slot = [](std::uint8_t n) {
        // Slot 0 is "a", 25 is "z" and 26 is "26".
        return n < 26 ? std::string(1, static_cast<char>('a' + n)) : fmt::format("{}", n);
    };
    switch (param.kind()) {
    case model::AutoParam::Kind::Volume: return "volume";
    case model::AutoParam::Kind::Pan:
        // Any index other than 0 is written as "pan2".
        return std::get<model::AutoParam::Pan>(param.value).index == 0 ? "pan" : "pan2";
    case model::AutoParam::Kind::Mute: return "mute";
    case model::AutoParam::Kind::SendLevel:
        return fmt::format("send_{}_level", slot(std::get<model::AutoParam::SendLevel>(param.value).slot));
    case model::AutoParam::Kind::SendPan:
        return fmt::format("send_{}_pan", slot(std::get<model::AutoParam::SendPan>(param.value).slot));
    case model::AutoParam::Kind::SendMute:
        return fmt::format("send_{}_mute", slot(std::get<model::AutoParam::SendMute>(param.value).slot));
    case model::AutoParam::Kind::Plugin: {
        const auto& p = std::get<model::AutoParam::Plugin>(param.value);
        return fmt::format("plugin:{}:{}", slot(p.slot), p.param);
    }
    }
    return "volume";
}

// The values at the bottom and top of a parameter's lane. advance maps the pointer's height
// linearly between them, so a change here changes what the pencil writes.
std::pair<float, float> param_draw_range(const model::Track& track, const model::AutoParam& param) {
    using K = model::AutoParam::Kind;
    switch (param.kind()) {
    case K::Volume:
    // Halfway up the lane is -60 + 72 * 0.5 = -24 dB.
    case K::SendLevel: return {-60.0f, 12.0f};
    case K::Pan:
    case K::SendPan: return {-1.0f, 1.0f};
    case K::Mute:
    case K::SendMute: return {0.0f, 1.0f};
    case K::Plugin: {
        const auto& p = std::get<model::AutoParam::Plugin>(param.value);
        const auto& inserts = track.mixer.inserts;
        // The range comes from the catalog only if the slot is in use, its plugin is known and the
        // plugin has this parameter. If any of these fails, 0 to 1 is used.
        if (p.slot < inserts.size() && inserts[p.slot])
            if (const dsp::PluginInfo* info = dsp::plugin_info(inserts[p.slot]->plugin))
                if (const dsp::ParamInfo* pi = info->param(p.param)) return {pi->min, pi->max};
        return {0.0f, 1.0f};
    }
    }
    return {0.0f, 1.0f};
}

// Called to carry a drag on: while any button is down it advances the gesture, and on the first
// call with none down it finishes it. Fader drags are left alone here.
void drive_drag(QuorvaneApp& app, imx::Context& ctx) {
    if (!app.edit_window.gesture || std::holds_alternative<VolumeFaderDrag>(*app.edit_window.gesture)) return;
    // The snapshot is held to the end of the call because session refers into it. Commands sent on
    // the way do not change what advance and finish read.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const imx::InputState& in = ctx.input();
    const std::optional<imx::Vec2> at = in.interact_pos();
    if (in.any_button_down()) {
        // With no pointer position the gesture just waits, keeping its last values.
        if (at) advance(app, ctx, session, *at);
        return;
    }
    // Moved out and cleared before finish runs, so its commands meet an editor that no longer has
    // a drag in progress.
    const Gesture gesture = std::move(*app.edit_window.gesture);
    app.edit_window.gesture.reset();
    // A finished drag's outline is not kept: it holds every dragged id.
    if (std::holds_alternative<gestures::Move>(gesture)) {
        detail::MoveOutline& o = app.edit_window.caches.move_outline;
        o.known = false;
        // Swapping with an empty vector gives the memory back; clear would keep the capacity.
        std::vector<model::ClipId>().swap(o.clips);
        std::vector<detail::MoveOutline::Span>().swap(o.spans);
        std::vector<detail::MoveOutline::Run>().swap(o.runs);
        o.refusal.reset();
    }
    finish(app, gesture, session, at);
}

// The outline of a move the engine would refuse.
constexpr imx::Color32 kRefusedOutline = imx::Color32::from_rgb(235, 64, 52);
constexpr imx::Color32 kRefusedPlate = imx::Color32::from_rgb(110, 20, 16);

namespace {

// Where the drag `g` lands its clips and why the move would be refused, asked
// of the engine only when what the answer reads changed (MoveOutline).
const detail::MoveOutline& move_outline(detail::MoveOutline& o, const model::Session& session,
                                        const gestures::Move& g) {
    const std::optional<model::TrackId> onto =
        g.target != g.origin ? std::optional<model::TrackId>(g.target) : std::nullopt;
    // Together with the clips, offset and target track, these marks are the key of the cached
    // outline. Anything else that landings or locked_by comes to depend on must be added here, or
    // a stale outline would be drawn.
    const std::uint64_t marks[] = {session.tracks.mark(), session.tempo.tempos.mark(), session.tempo.meters.mark(),
                                   session.sample_rate.hz};
    // The clip lists are compared last, so a long list is walked only when everything cheaper
    // already matches.
    if (o.known && o.offset == g.offset && o.onto == onto && o.lists.same(ListMark::Marks(marks)) && o.clips == g.clips)
        return o;
    const auto landed = engine::edit::landings(session, g.clips, g.offset, onto);
    const auto locked = engine::edit::locked_by(session, landed);
    o.spans.clear();
    o.runs.clear();
    o.spans.reserve(landed.size());
    for (const auto& l : landed) {
        const std::size_t i = o.spans.size();
        o.spans.push_back({l.onto.value, l.clip.start, l.clip.end()});
        // Neighbouring spans on one track form a run, with end one past its last span. Landings on
        // tracks 4, 4 and 7 give the runs 0 to 2 and 2 to 3. A track that comes up again later
        // starts a second run, which is drawn just as well.
        if (o.runs.empty() || o.runs.back().track != l.onto.value) o.runs.push_back({l.onto.value, i, i});
        o.runs.back().end = i + 1;
    }
    // A name holding a line break or written right to left reads on one line,
    // joined, as every name drawn on one line does.
    o.refusal = locked ? std::optional<std::string>(base::screen_line(engine::edit::refused(*locked).message()))
                       : std::nullopt;
    o.clips = g.clips;
    o.offset = g.offset;
    o.onto = onto;
    // The marks are stored only after the outline is built, and known is set last, so that the
    // test above matches only a complete outline.
    o.lists.set(ListMark::Marks(marks));
    o.known = true;
    ++o.builds;
    return o;
}

}  // namespace

void gesture_overlays(QuorvaneApp& app, const model::Session& session, imx::Painter& painter) {
    if (!app.edit_window.gesture) return;
    const EditLayout& layout = app.edit_window.layout;
    const model::EditState& edit = session.edit;
    const double spp = detail::view_spp(edit.zoom.samples_per_px);
    const auto x_of = [&](std::int64_t s) { return sample_x(layout.timeline.min.x, edit.zoom.scroll, spp, s); };
    const imx::Color32 white = imx::Color32::from_rgb(255, 255, 255);
    const Gesture& gesture = *app.edit_window.gesture;
    if (const auto* g = std::get_if<gestures::Move>(&gesture)) {
        // Where "edit.move_clips" will put each clip: a MIDI clip on a track in
        // ticks spans its notes where it lands and stops at a neighbour. A drop
        // the command would refuse (a locked clip lies there) is outlined in
        // red with the refusal's words, before the button is let go.
        const detail::MoveOutline& o = move_outline(app.edit_window.caches.move_outline, session, *g);
        const imx::Color32 colour = o.refusal ? kRefusedOutline : white;
        const imx::Rect tl = layout.timeline;
        // Only the rows in view, by track, and only the spans reaching into
        // the view (a stroke reaches a point past its edges).
        std::vector<std::pair<std::uint64_t, const EditLayout::Row*>> shown;
        for (const auto& r : layout.rows)
            if (r.rect.max.y >= tl.min.y && r.rect.min.y <= tl.max.y) shown.emplace_back(r.track, &r);
        // Sorted by track for the binary search each run makes below; without this order
        // lower_bound could miss rows.
        std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const float lo = tl.min.x - 2.0f, hi = tl.max.x + 2.0f;
        std::optional<imx::Vec2> label;
        for (const auto& run : o.runs) {
            const auto at = std::lower_bound(shown.begin(), shown.end(), run.track,
                                             [](const auto& r, std::uint64_t t) { return r.first < t; });
            // The track has no row in view, so its whole run is skipped.
            if (at == shown.end() || at->first != run.track) continue;
            const imx::Rect row = at->second->rect;
            const float top = row.min.y + 1.0f, bottom = row.max.y - 1.0f;
            // A span at most a stroke wide is covered whole by its own stroke:
            // such spans whose strokes touch are drawn as the one band they
            // paint, so a row of thousands far zoomed out costs its bands.
            float band_lo = 0.0f, band_hi = 0.0f;
            bool band = false;
            const auto flush = [&] {
                if (band)
                    painter.rect_filled(imx::Rect{{band_lo, top - 1.0f}, {band_hi, bottom + 1.0f}}, 0.0f, colour);
                band = false;
            };
            for (std::size_t i = run.begin; i < run.end; ++i) {
                const float x0 = x_of(o.spans[i].start), x1 = x_of(o.spans[i].end);
                // Written as a negated test so that a NaN coordinate is skipped as well.
                if (!(x1 >= lo && x0 <= hi)) continue;
                // Taken from the first visible span. A clip that begins left of the view still has
                // its label start inside the timeline.
                if (!label) label = imx::Vec2{std::max(x0, tl.min.x) + 6.0f, row.min.y + 22.0f};
                if (x1 - x0 <= 2.0f) {
                    // Strokes reach one point to each side. Spans 10 to 11 and 12 to 13 paint 9 to
                    // 12 and 11 to 14, which touch, so they become one band from 9 to 14.
                    if (band && x0 - 1.0f <= band_hi) {
                        band_lo = std::min(band_lo, x0 - 1.0f);
                        band_hi = std::max(band_hi, x1 + 1.0f);
                    } else {
                        // A gap ends the current band: it is painted before its bounds are
                        // overwritten.
                        flush();
                        band = true;
                        band_lo = x0 - 1.0f;
                        band_hi = x1 + 1.0f;
                    }
                } else {
                    painter.rect_stroke(imx::Rect{{x0, top}, {x1, bottom}}, 2.0f, {2.0f, colour});
                }
            }
            // The last band of the run has no later span to end it, so it is painted here.
            flush();
        }
        if (o.refusal && label) {
            // On a dark plate below the clip names, readable over any clip
            // colour, at the first outline in view.
            const std::string& why = *o.refusal;
            const imx::Vec2 size = imx::Painter::measure(why);
            const imx::Vec2 at = *label;
            painter.rect_filled(imx::Rect{{at.x - 4.0f, at.y - 2.0f}, {at.x + size.x + 4.0f, at.y + size.y + 2.0f}},
                                3.0f, kRefusedPlate);
            painter.text(at, why, white);
        }
        return;
    }
    // Marks where a trimmed edge would go, over the full height of the clip's row. It draws
    // nothing if the clip is not found or its track has no row.
    const auto edge_line = [&](model::ClipId clip, model::TrackId track, std::int64_t edge) {
        const auto found = detail::clip_on(session, track, clip);
        if (!found) return;
        if (const EditLayout::Row* row = row_of(layout, found->track)) {
            const float x = x_of(edge);
            painter.line({x, row->rect.min.y}, {x, row->rect.max.y}, {2.0f, white});
        }
    };
    if (const auto* g = std::get_if<gestures::TrimStart>(&gesture)) edge_line(g->clip, g->track, g->edge);
    if (const auto* g = std::get_if<gestures::TrimEnd>(&gesture)) edge_line(g->clip, g->track, g->edge);
    if (const auto* g = std::get_if<gestures::Fade>(&gesture)) {
        const auto found = detail::clip_on(session, g->track, g->clip);
        if (!found) return;
        const EditLayout::Row* row = row_of(layout, found->track);
        if (!row) return;
        const float top = row->rect.min.y + 2.0f, bottom = row->rect.max.y - 2.0f;
        // The line shows the fade's slope: a fade in rises from the clip's start to the pointer, a
        // fade out falls from the pointer to the clip's end. It follows the raw position, before
        // finish limits it to the clip.
        if (g->fade_in) painter.line({x_of(found->clip->start), bottom}, {x_of(g->position), top}, {2.0f, white});
        else painter.line({x_of(g->position), top}, {x_of(found->clip->end()), bottom}, {2.0f, white});
    }
}

}  // namespace quorvane::gui::edit_window
