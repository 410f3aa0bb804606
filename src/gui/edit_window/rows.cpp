// One track row: header background and colour strip, the lane with bar and
// grid lines, the clips of the main playlist, the time selection and the lanes
// of the alternate playlists, whose takes a click promotes.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "base/utf8.h"
#include "gui/look/name_forms.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/video/video.h"
#include "time/grid.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::rgba;
using detail::themed;

namespace {

using base::sat_add;

imx::Color32 header_bg(bool selected) {
    return selected ? themed(rgb(52, 58, 66), rgb(206, 219, 238)) : themed(rgb(44, 44, 45), rgb(255, 255, 255));
}
imx::Color32 separator() { return themed(rgb(14, 14, 14), rgb(190, 193, 200)); }
imx::Color32 lane_bg(bool selected) {
    return selected ? themed(rgb(40, 40, 41), rgb(238, 240, 244)) : themed(rgb(36, 36, 37), rgb(246, 247, 249));
}
imx::Color32 bar_line() { return themed(rgb(66, 66, 70), rgb(185, 189, 197)); }
imx::Color32 grid_line() { return themed(rgb(52, 52, 54), rgb(210, 213, 219)); }
imx::Color32 selection_overlay() { return themed(rgba(40, 70, 110, 110), rgba(100, 145, 205, 90)); }
imx::Color32 playlist_lane_bg() { return themed(rgb(30, 30, 31), rgb(232, 234, 238)); }
imx::Color32 playlist_name() { return themed(rgb(150, 150, 152), rgb(95, 98, 106)); }
imx::Color32 playlist_clip_name() { return themed(rgb(214, 214, 214), rgb(35, 36, 40)); }

// Scales one colour channel to 45 percent, rounding to nearest by adding a half before the cast:
// 200 gives 90 and 255 gives 115.
std::uint8_t take_channel(std::uint8_t c) {
    return static_cast<std::uint8_t>(std::min(static_cast<int>(c * 0.45 + 0.5), 255));
}

// The limits sit just inside the 64-bit range, so the cast below them is always defined. Both
// tests are negated so that NaN is caught as well, by the first one, and comes back as the
// maximum. A width of 800 at 100 samples per point gives 80000.
std::int64_t span_samples(float width, double spp) {
    const double v = std::round(static_cast<double>(width) * spp);
    if (!(v < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    if (!(v > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Kept for one pass of one frame and one engine revision: the session is
// not held (holding it would make the engine copy it on its next change).
const detail::LaneLines& lane_lines(detail::LaneLinesCache& c, const imx::Context& ctx, const engine::Engine& engine,
                                    const model::Session& session, std::int64_t first, std::int64_t last, double spp) {
    // Rows drawn in the same pass with the same range and zoom get the lines worked out for the
    // first of them. Anything new that influences the lines must join this key, unless a revision
    // change already covers it. The returned reference points into the cache, and the next miss
    // overwrites it, so use it before calling again.
    if (c.known && c.frame == ctx.frame_nr() && c.pass == ctx.pass() && c.revision == engine.revision() &&
        c.session == &session && c.first == first && c.last == last && c.spp == spp)
        return c.lines;
    const std::uint32_t rate = session.sample_rate.hz;
    const time::GridValue bar{time::GridValue::Note{time::NoteValue::Bar, false, false}};
    detail::LaneLines& l = c.lines;
    // The spacing is measured once, at the first visible sample, and decides for the whole view. A
    // bar of 96000 samples at 16000 samples per point is exactly 6 points wide, which is not above
    // the limit, so no bar lines show.
    const double bar_w = static_cast<double>(bar.step_samples(first, rate, session.tempo, session.frame_rate)) / spp;
    l.bars = bar_w > 6.0;
    l.bar_at = l.bars ? bar.lines(first, last, rate, session.tempo, session.frame_rate, 600) : std::vector<std::int64_t>{};
    const auto& edit = session.edit;
    // The cache entry is reused, so the grid part is cleared first. Otherwise lines from an
    // earlier fill would survive when grid lines are off or too dense.
    l.grid = false;
    l.grid_at.clear();
    if (edit.grid_lines) {
        const double grid_w =
            static_cast<double>(edit.grid.step_samples(first, rate, session.tempo, session.frame_rate)) / spp;
        l.grid = grid_w > 7.0;
        if (l.grid) l.grid_at = edit.grid.lines(first, last, rate, session.tempo, session.frame_rate, 2000);
    }
    c.known = true;
    c.frame = ctx.frame_nr();
    c.pass = ctx.pass();
    c.revision = engine.revision();
    c.session = &session;
    c.first = first;
    c.last = last;
    c.spp = spp;
    return l;
}

void vertical_lines(imx::Painter& p, const std::vector<std::int64_t>& at, double left, std::int64_t scroll, double spp,
                    float top, float bottom, imx::Color32 c) {
    for (const std::int64_t s : at) {
        const float x = sample_x(left, scroll, spp, s);
        p.line({x, top}, {x, bottom}, {1.0f, c});
    }
}

// The alternate playlists below the main lane, each a click target that
// promotes the selection or the take under the pointer.
void playlist_lanes(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, const model::Track& track,
                    imx::Rect row, imx::Rect lane) {
    const auto& edit = session.edit;
    const double spp = detail::view_spp(edit.zoom.samples_per_px);
    const std::int64_t scroll = edit.zoom.scroll;
    const model::Rgb tc = track.color;
    const imx::Color32 take_fill = rgba(take_channel(tc.r), take_channel(tc.g), take_channel(tc.b), 115);
    imx::Context* ctx = &ui.ctx();
    // The first alternate lane starts at the main lane's bottom edge, and each lane drawn moves y
    // down by one lane height.
    float y = lane.max.y;
    for (std::size_t i = 0; i < track.playlists.size(); ++i) {
        // The active playlist is skipped without advancing y, so no gap is left. With three
        // playlists and index 1 active, playlists 0 and 2 take the first and second lane. The
        // index itself stays the position in track.playlists, which the widget id and the promote
        // command rely on.
        if (i == track.active_playlist) continue;
        const model::Playlist& pl = *track.playlists[i];
        const imx::Rect r{{lane.min.x, y}, {lane.max.x, y + kPlaylistLaneHeight}};
        imx::Painter p = ui.painter().with_clip(r);
        p.rect_filled(r, 0.0f, playlist_lane_bg());
        // The playlist's name sits in the header column, left of the lane.
        imx::Painter name_painter = ui.painter().with_clip(imx::Rect{{row.min.x, y}, {lane.max.x, y + kPlaylistLaneHeight}});
        detail::text_at(name_painter, {row.min.x + 16.0f, (r.min.y + r.max.y) * 0.5f}, detail::Anchor::LeftCenter,
                        names::on_screen(pl.name), playlist_name(), detail::proportional(ctx, 10.5f));
        for (const auto& c : pl.clips) {
            const float x0 = sample_x(lane.min.x, scroll, spp, c.start);
            const float x1 = sample_x(lane.min.x, scroll, spp, c.end());
            // Takes reaching out of the view are cut 4 points beyond the lane, so the outline's
            // side falls outside the clip area and no false edge appears at the border. With a
            // lane from 200 to 1000, a take starting at -5000 is drawn from 196.
            const imx::Rect body = imx::Rect{{std::max(x0, r.min.x - 4.0f), y + 3.0f}, {std::min(x1, r.max.x + 4.0f), y + 43.0f}};
            // Also drops takes wholly outside the view: one ending at 150 in that lane would run
            // from 196 to 150.
            if (!(body.max.x > body.min.x)) continue;
            p.rect_filled(body, 2.0f, take_fill);
            p.rect_stroke(body, 2.0f, {1.0f, rgb(0, 0, 0)}, imx::StrokeKind::Inside);
            // Anchored to the take's true start, not the cut body, so the name scrolls out of view
            // together with the start.
            detail::text_at(p, {x0 + 4.0f, y + 10.0f}, detail::Anchor::LeftCenter, names::on_screen(c.name),
                            playlist_clip_name(), detail::proportional(ctx, 9.5f));
        }
        const imx::Id id = imx::Id::of("pl_lane").with(track.id.value).with(static_cast<std::uint64_t>(i));
        const imx::Response resp = ui.interact(r, id, imx::Sense::clicks());
        ui.tooltip(id, resp, "Click a take (or the selection) to promote it to the main playlist");
        if (resp.clicked && resp.interact_pointer_pos) {
            const std::int64_t at = sample_at(resp.interact_pointer_pos->x, lane.min.x, scroll, spp);
            std::optional<std::pair<std::int64_t, std::int64_t>> range;
            // A selection holding the click wins over the take under it. Both ranges exclude their
            // end: with a selection from 1000 to 2000, a click at 1999 promotes the selection,
            // while one at 2000 looks for a take. An empty selection never matches.
            if (edit.selection.start < edit.selection.end && edit.selection.start <= at && at < edit.selection.end) {
                range = {edit.selection.start, edit.selection.end};
            } else {
                for (const auto& c : pl.clips)
                    if (c.start <= at && at < c.end()) {
                        range = {c.start, c.end()};
                        break;
                    }
            }
            // Without a range, as on a click between takes outside the selection, no command is
            // sent.
            if (range) {
                json::Value params = json::Value::object();
                params["track"] = track.id.value;
                params["playlist"] = static_cast<std::uint64_t>(i);
                params["start"] = range->first;
                params["end"] = range->second;
                (void)app.run("track.playlist_promote", std::move(params));
            }
        }
        y += kPlaylistLaneHeight;
    }
}

}  // namespace

void track_row(QuorvaneApp& app, imx::Ui& ui, model::TrackId track_id, imx::Rect row, imx::Rect timeline) {
    // The snapshot is held until the row is finished, because session, track and edit all refer
    // into it. Commands run along the way, such as a promote, therefore do not change what the
    // rest of this row reads; their result shows when a new snapshot is taken.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const model::Track* found = session.track(track_id);
    if (!found) return;
    const model::Track& track = *found;
    const auto& edit = session.edit;
    const detail::SelectedIds& chosen =
        detail::selected_ids(app.edit_window.caches.selected, ui.ctx(), app.engine->revision(), session);
    const bool selected = chosen.track(track.id);

    imx::Painter painter = ui.painter();
    const imx::Rect header{row.min, {row.min.x + kTrackHeaderWidth, row.max.y}};
    painter.rect_filled(header, 0.0f, header_bg(selected));
    painter.rect_filled(imx::Rect{row.min, {row.min.x + 5.0f, row.max.y}}, 0.0f, detail::opaque(track.color));
    painter.line({row.min.x, row.max.y + 0.5f}, {timeline.max.x, row.max.y + 0.5f}, {1.0f, separator()});
    header_column(app, ui, track, row, selected);

    // The lane's height comes from the track, not from the row's bottom edge; the alternate
    // playlists are stacked below it.
    const imx::Rect lane = lane_rect(track.height, row.min.y, timeline.min.x, timeline.max.x);
    imx::Painter lp = painter.with_clip(lane);
    lp.rect_filled(lane, 0.0f, lane_bg(selected));

    const double spp = detail::view_spp(edit.zoom.samples_per_px);
    const std::int64_t scroll = edit.zoom.scroll;
    // Saturating, so a scroll position near the end of the range cannot wrap to a negative end and
    // hide everything.
    const std::int64_t visible_end = sat_add(scroll, span_samples(lane.width(), spp));
    {
        // Lines start at sample 0 even when the view begins before it, and first never exceeds
        // last. A view from -5000 to 75000 asks for 0 to 75000; one from -5000 to -1000 asks for
        // -1000 to 0.
        const std::int64_t from = std::max<std::int64_t>(scroll, 0);
        const std::int64_t first = std::min(from, visible_end);
        const std::int64_t last = std::max(visible_end, from);
        const detail::LaneLines& lines =
            lane_lines(app.edit_window.caches.lane_lines, ui.ctx(), *app.engine, session, first, last, spp);
        if (lines.bars) vertical_lines(lp, lines.bar_at, lane.min.x, scroll, spp, row.min.y, lane.max.y, bar_line());
        if (lines.grid) vertical_lines(lp, lines.grid_at, lane.min.x, scroll, spp, row.min.y, lane.max.y, grid_line());
    }

    if (const model::Playlist* active = track.active()) {
        const ClipStyle style = ClipStyle::of(edit, track);
        // The early stop below uses a binary search, which is valid only on clips in start order.
        // The order is checked here rather than assumed, and an unsorted list is walked to its
        // end.
        const bool by_start = std::is_sorted(active->clips.begin(), active->clips.end(),
                                             [](const model::Clip& a, const model::Clip& b) { return a.start < b.start; });
        const ClipScene scene{session, track, *active, lane, &ui.ctx(), &style, &wave_columns(ui.ctx()), by_start,
                              &chosen};
        const auto& clips = active->clips;
        // In start order nothing from the first clip starting past the view on
        // shows; the clips before may reach into it whatever their start.
        const auto end = by_start ? std::partition_point(clips.begin(), clips.end(),
                                                         [&](const model::Clip& c) { return c.start < visible_end; })
                                  : clips.end();
        // Clips left out since the last one drawn: where their outlines lay.
        float covered_from = 0.0f, covered_to = 0.0f;
        bool covered = false;
        for (auto it = clips.begin(); it != end; ++it) {
            const model::Clip& clip = *it;
            // Touching is not overlapping: a clip ending exactly at the scroll position, or
            // starting exactly at the visible end, is left out.
            if (!(clip.start < visible_end && clip.end() > scroll)) continue;
            // The next clip in the view covers this one where it starts in the
            // same pixel column (sub-point clips far zoomed out).
            const auto next = std::next(it);
            // The last clip of the range has no next one and so is never treated as covered. In
            // start order, the next clip is also known to start before the visible end, so a
            // covered run is always followed by a clip that gets drawn and flushes it.
            if (next != end && next->end() > scroll && covered_by_next(scene, clip, *next)) {
                // Consecutive covered clips merge into one run: the first sets its left edge, each
                // later one moves its right edge. Starts at 100.2 and 100.4 give a run from 100.2
                // to 101.4.
                const float x0 = sample_x(lane.min.x, scroll, spp, clip.start);
                if (!covered) covered_from = x0;
                covered_to = x0 + 1.0f;
                covered = true;
                continue;
            }
            // The run is drawn before the clip that ends it, so that clip lies on top.
            if (covered) draw_covered(lp, scene, covered_from, covered_to);
            covered = false;
            draw_clip(lp, scene, clip);
        }
    }
    video_track::draw_lane(app, ui.ctx(), lp, session, track, lane.min.x, lane);
    if (const auto param = model::AutoParam::parse(track.view))
        draw_automation(lp, scroll, track, *param, lane, spp, lane.min.x, &ui.ctx());
    // Runs after the clips are painted and takes its own snapshot, so an edit made here is not yet
    // in the picture of this row. The selection overlay below also still uses the older state.
    lane_interaction(app, ui, track, lane);

    if (edit.selection.start < edit.selection.end && selected) {
        const float a = std::max(sample_x(lane.min.x, scroll, spp, edit.selection.start), lane.min.x);
        const float b = std::min(sample_x(lane.min.x, scroll, spp, edit.selection.end), lane.max.x);
        // Once clamped to the lane, a selection outside the view has its ends reversed and is
        // skipped: in a lane from 200 to 1000, one from 1100 to 1300 becomes 1100 to 1000.
        if (b > a) lp.rect_filled(imx::Rect{{a, row.min.y}, {b, lane.max.y}}, 0.0f, selection_overlay());
    }

    if (track.view == "playlists") playlist_lanes(app, ui, session, track, row, lane);
}

}  // namespace quorvane::gui::edit_window
