// How clicks set the edit selection: the insertion point placed in a lane,
// track clicks with their range and toggle rules, and the blinking insertion
// line while the transport is stopped.
#include <algorithm>
#include <cmath>
#include <unordered_set>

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

json::Value track_list(std::span<const model::TrackId> ids) {
    json::Value out = json::Value::array();
    for (const auto id : ids) out.push_back(id.value);
    return out;
}

bool contains(std::span<const model::TrackId> list, model::TrackId id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Where the blink started and for which insertion point and tracks.
struct Blink {
    std::int64_t position = 0;
    std::vector<model::TrackId> tracks;
    double t0 = 0.0;
};

imx::Color32 insertion_color() { return themed(rgb(230, 230, 230), rgb(35, 36, 40)); }

}  // namespace

void place_insertion(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, model::TrackId track,
                     std::int64_t position, bool extend) {
    const model::EditState& edit = session.edit;
    if (edit.edit_mode == model::EditMode::Grid || edit.edit_mode == model::EditMode::GridRelative) {
        const std::uint32_t rate = session.sample_rate.hz;
        const std::int64_t g = edit.grid.line_at_or_before(position, rate, session.tempo, session.frame_rate);
        const std::int64_t h =
            base::sat_add(g, edit.grid.step_samples(g, rate, session.tempo, session.frame_rate));
        const std::int64_t l = edit.grid.line_at_or_before(h, rate, session.tempo, session.frame_rate);
        const std::int64_t next = l > g ? l : h;
        // A tie goes to the earlier line.
        position = base::sat_sub(position, g) > base::sat_sub(next, position) ? next : g;
    }
    const std::int64_t s = edit.selection.start, e = edit.selection.end;
    const auto& selected = edit.selected_tracks;
    json::Value params = json::Value::object();
    if (extend && contains(selected, track)) {
        if (position < s) {
            params["start"] = std::min(position, e);
            params["end"] = std::max(position, e);
        } else {
            // A click after the start always moves the end, also backwards.
            params["start"] = s;
            params["end"] = position;
        }
    } else if (extend && !selected.empty()) {
        std::vector<model::TrackId> tracks = selected;
        tracks.push_back(track);
        params["tracks"] = track_list(tracks);
        params["start"] = std::min(position, s);
        params["end"] = std::max(position, e);
    } else {
        params["tracks"] = json::Value::array({track.value});
        params["start"] = position;
    }
    const std::uint64_t before = app.engine->revision();
    (void)app.run("edit.select", std::move(params));
    // The rows of this pass were drawn from the old selection: the toolkit
    // runs the frame again, so the frame presented shows the new one.
    if (app.engine->revision() != before) ui.ctx().request_discard("insertion point moved");
}

// How long the insertion line blinks after it last moved.
constexpr double kBlinkSeconds = 10.0;

void insertion_blink(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, imx::Painter& painter) {
    const model::EditState& edit = session.edit;
    if (app.engine->transport.playing || edit.selection.end > edit.selection.start) return;
    imx::Context& ctx = ui.ctx();
    const double t = ctx.input().time();
    const imx::Id id = imx::Id::of("edit_main").with("insertion_blink");
    Blink* rec = ctx.temp().get<Blink>(id);
    if (!rec) {
        ctx.temp().insert(id, Blink{edit.selection.start, edit.selected_tracks, t});
        rec = ctx.temp().get<Blink>(id);
    }
    if (rec->position != edit.selection.start || rec->tracks != edit.selected_tracks) {
        // Every move restarts the blink with the line showing.
        rec->position = edit.selection.start;
        rec->tracks = edit.selected_tracks;
        rec->t0 = t;
    }
    const double phase = (t - rec->t0) * 2.0;
    const double whole = std::trunc(phase);
    // After a while untouched the line stays shown and stops asking for frames:
    // an idle window rests.
    const bool resting = t - rec->t0 >= kBlinkSeconds;
    if (resting || std::fmod(whole, 2.0) == 0.0) {
        const EditLayout& layout = app.edit_window.layout;
        const detail::SelectedIds& chosen =
            detail::selected_ids(app.edit_window.caches.selected, ctx, app.engine->revision(), session);
        const double spp = detail::view_spp(edit.zoom.samples_per_px);
        const float x = sample_x(layout.timeline.min.x, edit.zoom.scroll, spp, edit.selection.start);
        for (const auto& row : layout.rows) {
            // Rows out of view first: a long selection is searched only for
            // the rows that can show the line.
            if (row.rect.max.y < layout.timeline.min.y || row.rect.min.y > layout.timeline.max.y) continue;
            if (!chosen.track(model::TrackId{row.track})) continue;
            painter.line({x, std::max(row.rect.min.y, layout.timeline.min.y)}, {x, row.rect.max.y},
                         {1.0f, insertion_color()});
        }
    }
    if (!resting) ctx.request_repaint_after(std::min((whole - phase + 1.0) * 0.5, kBlinkSeconds - (t - rec->t0)));
}

std::vector<model::TrackId> in_edit_window(const model::Session& session) {
    std::vector<model::TrackId> out;
    for (const auto& t : session.tracks)
        if (has_row(session, *t)) out.push_back(t->id);
    return out;
}

std::vector<model::TrackId> in_mix_window(const model::Session& session) {
    std::vector<model::TrackId> out;
    for (const auto& t : session.tracks)
        if (!t->hidden && t->kind != model::TrackKind::Video) out.push_back(t->id);
    return out;
}

std::vector<model::TrackId> in_track_list(const model::Session& session) {
    std::vector<model::TrackId> out;
    for (const auto& t : session.tracks) out.push_back(t->id);
    return out;
}

void click_track(QuorvaneApp& app, model::TrackId c, imx::Modifiers modifiers, std::span<const model::TrackId> order) {
    std::vector<model::TrackId> sel = app.engine->session().edit.selected_tracks;
    const bool command = modifiers.command || modifiers.mac_cmd;
    // Each track's first place in `order`, found by halving: a range click
    // with every track selected asks it once per selected track.
    std::vector<std::pair<model::TrackId, std::size_t>> places;
    const auto index_in = [&](model::TrackId id) -> std::optional<std::size_t> {
        if (places.empty()) {
            places.reserve(order.size());
            for (std::size_t n = 0; n < order.size(); ++n) places.emplace_back(order[n], n);
            std::sort(places.begin(), places.end());
        }
        const auto it = std::lower_bound(places.begin(), places.end(), std::pair{id, std::size_t{0}});
        if (it == places.end() || it->first != id) return std::nullopt;
        return it->second;
    };
    bool plain = true;
    if (command) {
        plain = false;
        if (contains(sel, c)) std::erase(sel, c);
        else sel.push_back(c);
    } else if (modifiers.shift) {
        const auto i = index_in(c);
        std::optional<std::size_t> anchor;
        if (i && !sel.empty()) {
            std::size_t best = 0;
            for (const auto id : sel) {
                const auto j = index_in(id);
                if (!j) continue;
                const std::size_t d = *j > *i ? *j - *i : *i - *j;
                if (!anchor || d < best) {
                    anchor = j;
                    best = d;
                }
            }
        }
        if (anchor) {
            plain = false;
            const std::size_t lo = std::min(*i, *anchor), hi = std::max(*i, *anchor);
            std::unordered_set<std::uint64_t> in;
            for (const auto id : sel) in.insert(id.value);
            for (std::size_t n = lo; n <= hi; ++n)
                if (in.insert(order[n].value).second) sel.push_back(order[n]);
        }
    }
    if (plain) sel = {c};
    json::Value params = json::Value::object();
    params["tracks"] = track_list(sel);
    (void)app.run("edit.select", std::move(params));
}

}  // namespace quorvane::gui::edit_window
