// The Edit window's frame, the timeline geometry of its main area, wheel and
// pinch input, following the playhead and the scroll bars.
#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "gui/shell/app.h"
#include "gui/layout/docking_area.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/edit_window/rulers.h"
#include "gui/edit_window/toolbar.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::themed;

namespace {

// The fills are functions rather than constants because themed reads the palette at the time of
// the call, so a theme switch shows the next time they are drawn.
imx::Color32 strip_fill() { return themed(rgb(30, 30, 31), rgb(230, 232, 236)); }
imx::Color32 tabs_fill() { return themed(rgb(44, 44, 45), rgb(255, 255, 255)); }
imx::Color32 universe_fill() { return themed(rgb(18, 18, 19), rgb(228, 230, 234)); }
imx::Color32 playhead_color() { return themed(rgb(232, 60, 50), rgb(210, 48, 42)); }
imx::Color32 main_background() { return themed(rgb(30, 30, 30), rgb(238, 239, 242)); }
imx::Color32 scroll_track() { return themed(rgb(37, 37, 38), rgb(248, 249, 251)); }
imx::Color32 scroll_thumb() { return themed(rgb(78, 78, 80), rgb(210, 213, 219)); }
imx::Color32 selection_mark() { return themed(rgb(64, 132, 196), rgb(62, 116, 180)); }

// Far below 2^53, so a double at this limit still has bits left for the fraction of a sample that
// pan carries over.
constexpr double kMaxPan = 1099511627776.0;  // 2^40 samples

// The view commands go straight to the engine: they are no user command of
// the shell and leave its status text alone. Their results are dropped.
void execute(QuorvaneApp& app, std::string_view id, const json::Value& params) {
    (void)app.commands->execute(*app.engine, id, params);
}

void scroll_to(QuorvaneApp& app, std::int64_t to) {
    json::Value p = json::Value::object();
    p["to"] = to;
    execute(app, "view.scroll", p);
}

// Casting a double outside the int64 range is undefined, so both ends are clamped first. The upper
// literal rounds to 2^63 as a double, hence the test with >=; a value that is not a number becomes
// 0.
std::int64_t round_to_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(v));
}

// Runs `body` in a fixed strip of the window with its own id.
void strip(imx::Ui& ui, imx::Rect rect, std::string_view id, imx::Color32 fill,
           const std::function<void(imx::Ui&)>& body) {
    if (!rect.usable()) return;
    ui.painter().rect_filled(rect, 0.0f, fill);
    ui.region(rect, rect, imx::Id::of(id), body);
}

bool is_playing(const QuorvaneApp& app) { return app.engine->transport.playing; }

imx::Vec2 scroll_minimum_area(QuorvaneApp& app, imx::Ui& ui);
void draw_main_area(QuorvaneApp& app, imx::Ui& ui, imx::Rect area, imx::Vec2 wheel);

}  // namespace

// Both samples become doubles before the subtraction, which therefore cannot overflow, and
// narrowing to float comes last to keep precision far into a session. With left 300, scroll 1000
// and 50 samples per point, sample 2000 lies at x 320.
float sample_x(double left, std::int64_t scroll, double spp, std::int64_t s) {
    return static_cast<float>(left + (static_cast<double>(s) - static_cast<double>(scroll)) / detail::view_spp(spp));
}

// The inverse of sample_x, rounded to a whole sample: x 320 with left 300, scroll 1000 and 50
// samples per point gives 20 * 50 + 1000 = 2000.
std::int64_t sample_at(float x, float left, std::int64_t scroll, double spp) {
    const double d = std::round((static_cast<double>(x) - left) * detail::view_spp(spp));
    return base::sat_add(scroll, round_to_i64(d));
}

void show(QuorvaneApp& app, imx::Ui& ui) { show(app, ui, ui.available_rect()); }

void show(QuorvaneApp& app, imx::Ui& ui, imx::Rect area) {
    if (!area.usable()) return;
    // Gestures move with the geometry of the frame before: nothing is laid out yet.
    drive_drag(app, ui.ctx());
    imx::Strips strips(area);
    // The order of these calls sets the stacking, as each band is cut from what the earlier ones
    // left: the status line sits at the very bottom with the tabs above it, and the overview goes
    // directly under the toolbar.
    const imx::Rect toolbar = strips.top(kToolbarHeight);
    const imx::Rect status = strips.bottom(kStatusHeight);
    const imx::Rect tabs = strips.bottom(kTabsHeight);
    std::optional<imx::Rect> overview;
    if (app.ui_state.show_universe) overview = strips.top(kUniverseHeight);

    strip(ui, toolbar, "edit_toolbar", strip_fill(), [&](imx::Ui& s) { toolbar::show(app, s, toolbar); });
    strip(ui, status, "edit_status", strip_fill(), [&](imx::Ui& s) { status_line(app, s, status); });
    strip(ui, tabs, "lower_dock_tabs", tabs_fill(), [&](imx::Ui& s) { panel_tabs(app, s, tabs); });
    if (overview) strip(ui, *overview, "universe", universe_fill(), [&](imx::Ui& s) { universe(app, s, *overview); });

    // What is left is the window's docking area; the timeline is its document
    // view, drawn by the area as the Canvas panel's body.
    const imx::Rect rest = strips.rest();
    if (rest.usable())
        ui.child(rest, imx::Id::of("edit-docking"), [&](imx::Ui& dock) { docking::show(app, dock, false); });
}

// The height is 100 points for the tracks and the scroll bar plus the rulers. The tempo editor's
// 56 points are added once after the loop, however many tempo rulers are listed.
imx::Vec2 main_area_minimum(const model::EditState& edit) {
    float h = 100.0f;
    bool tempo = false;
    for (const auto& r : edit.rulers) {
        h += ruler_height(r);
        tempo = tempo || r == "tempo";
    }
    if (tempo && edit.flag("view.ruler.tempo_editor")) h += 56.0f;
    return {header_width(edit) + 64.0f, h};
}

void main_area(QuorvaneApp& app, imx::Ui& ui, imx::Rect area) {
    const imx::Vec2 min = main_area_minimum(app.engine->session().edit);
    if (area.width() >= min.x && area.height() >= min.y) {
        main_area_content(app, ui, area);
        return;
    }
    if (!area.usable()) return;
    // Too small: the timeline keeps its minimum size inside a scroll area that
    // scrolls both ways, so every part of it can be brought into view.
    ImGui::SetCursorScreenPos({area.min.x, area.min.y});
    if (ImGui::BeginChild("minimum-body", {area.width(), area.height()}, false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground)) {
        imx::Ui inner(ui.ctx());
        inner.set_enabled(ui.enabled());
        const imx::Rect room = inner.available_rect();
        // Each axis takes the larger of the room and the minimum, so a panel that is only too
        // narrow scrolls sideways and still fills its height.
        const imx::Rect content = imx::Rect::from_min_size(
            room.min, {std::max(room.width(), min.x), std::max(room.height(), min.y)});
        (void)inner.allocate_rect(content, imx::Id::of("minimum-body-region"), imx::Sense::hover());
        // The window was opened with NoScrollWithMouse, so the wheel is handed out here instead,
        // and before drawing, because the timeline must receive only what the scroll area did not
        // use.
        const imx::Vec2 wheel = scroll_minimum_area(app, inner);
        inner.child(content, imx::Id::of("minimum-body-content"),
                    [&](imx::Ui& c) { draw_main_area(app, c, content, wheel); });
    }
    // ImGui requires EndChild after BeginChild even when that returned false, so this stays
    // outside the if.
    ImGui::EndChild();
}

// The target is the current scroll plus the carried fraction plus the new distance in samples. At
// 0.25 samples per point and scroll 10, a pan of one point gives 10.25, which keeps scroll 10 and
// carries 0.25; the next gives 10.5, which scrolls to 11 and carries -0.5.
void pan(QuorvaneApp& app, double dx) {
    const auto& zoom = app.engine->session().edit.zoom;
    const double spp = detail::view_spp(zoom.samples_per_px);
    double v = dx * spp + (app.edit_window.layout.pan_remainder + static_cast<double>(zoom.scroll));
    if (std::isnan(v)) return;
    // Clamping before the fraction is taken means pushing against the start leaves no remainder
    // that a later pan would first have to work off.
    v = std::clamp(v, 0.0, kMaxPan);
    const std::int64_t n = round_to_i64(v);
    app.edit_window.layout.pan_remainder = v - static_cast<double>(n);
    // The remainder is already stored, so a pan below half a sample needs no command and still
    // counts towards the next one.
    if (n != zoom.scroll) scroll_to(app, n);
}

// Picks one axis per gesture from the distance accumulated on each. Outside a gesture the sums
// restart every call, so the larger delta of that call decides; a tie goes to vertical scrolling.
void scroll_and_zoom(QuorvaneApp& app, const ScrollInput& in, imx::Rect timeline) {
    EditLayout& layout = app.edit_window.layout;
    auto& acc = layout.scroll_accum;
    if (!in.gesture) acc = {0.0f, 0.0f};
    // Once either sum reaches the lock distance both stop growing, which freezes the comparison
    // below. After 7 points across and 2 down, the gesture stays horizontal even if the fingers
    // then move mostly down.
    if (std::max(acc[0], acc[1]) < kAxisLock) {
        acc[0] += std::abs(in.delta.x);
        acc[1] += std::abs(in.delta.y);
    }
    const bool has_timeline = timeline.min.x < timeline.max.x && timeline.min.y < timeline.max.y;
    // Placed after the sums so that a gesture is still tracked while the pointer is elsewhere;
    // only its effects are dropped.
    if (!has_timeline || !in.pointer || !in.over) return;
    if (in.zoom != 1.0f) {
        json::Value p = json::Value::object();
        // JSON has no notation for infinity or not-a-number, so such a factor is sent as null.
        if (std::isfinite(in.zoom)) p["factor"] = static_cast<double>(in.zoom);
        else p["factor"] = nullptr;
        // The command takes x relative to the timeline's left edge. A pointer over the track
        // headers is clamped to that edge and sends 0.
        p["x"] = static_cast<double>(std::clamp(in.pointer->x, timeline.min.x, timeline.max.x) - timeline.min.x);
        execute(app, "view.zoom_by", p);
    }
    if (acc[0] > acc[1]) {
        // The sign flips because a positive delta moves the content to the right, which shows
        // earlier time, while a positive pan goes later.
        if (in.delta.x != 0.0f) pan(app, -static_cast<double>(in.delta.x));
    } else if (in.delta.y != 0.0f) {
        // The content height is the one the previous drawing stored, since rows are laid out after
        // this call. Content of 500 points in a view of 300 allows 240 with the slack; content of
        // 200 gives a negative value and so a cap of 0.
        const float cap = std::max(layout.content_h - timeline.height() + kScrollSlack, 0.0f);
        layout.scroll_y = std::clamp(layout.scroll_y - in.delta.y, 0.0f, cap);
    }
}

// Following pauses when the view was moved by something other than the follow itself while the
// playhead is out of view, and resumes once the playhead is visible again. Call it once per
// playing frame, as it compares the scroll with the one stored by the call before.
bool follow_playhead(EditLayout& layout, std::string_view scrolling, bool playhead_visible, std::int64_t scroll,
                     std::int64_t position) {
    bool follow = false;
    if (playhead_visible) {
        layout.follow_hold = false;
        layout.last_follow_to.reset();
    } else {
        const bool m = scrolling == "continuous" || scrolling == "center" || scrolling == "page";
        // A scroll equal to the last requested target is the follow's own jump taking effect;
        // without this test it would count as the user's move and set the hold.
        const bool untouched = scroll == layout.last_scroll || (layout.last_follow_to && scroll == *layout.last_follow_to);
        if (untouched) {
            follow = m && !layout.follow_hold;
            if (follow) layout.follow_hold = false;
        } else {
            follow = false;
            // The hold is set only in a following mode, so scrolling by hand in another mode does
            // not block following after a switch.
            layout.follow_hold = m;
        }
        layout.last_follow_to = follow ? std::optional<std::int64_t>(position) : std::nullopt;
    }
    layout.last_scroll = scroll;
    return follow;
}

void main_area_content(QuorvaneApp& app, imx::Ui& ui, imx::Rect area) {
    draw_main_area(app, ui, area, ui.ctx().input().wheel_delta());
}

namespace {

// The wheel of the frame over the scroll area that holds a main area below its
// minimum size: over the timeline it stays the timeline's; elsewhere (the
// track headers, the ruler labels) it scrolls the area on each axis the area
// can scroll, shift turning the wheel sideways. Answers what is left for the
// timeline.
imx::Vec2 scroll_minimum_area(QuorvaneApp& app, imx::Ui& ui) {
    const imx::InputState& in = ui.ctx().input();
    imx::Vec2 wheel = in.wheel_delta();
    const imx::Rect visible = ui.clip_rect();
    const auto pointer = in.hover_pos();
    // The pointer is over the area (its content is a window of its own) and
    // not over the part of the timeline in view.
    if (!pointer || !visible.contains(*pointer) ||
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) ||
        app.edit_window.layout.timeline.intersect(visible).contains(*pointer))
        return wheel;
    const bool shift = in.modifiers().shift;
    // With shift the vertical wheel is added to the horizontal one: a wheel of (0, 3) gives 3
    // across and 0 down.
    const float across = wheel.x + (shift ? wheel.y : 0.0f);
    const float down = shift ? 0.0f : wheel.y;
    // A component is cleared only when the area can scroll on that axis; otherwise it stays in the
    // answer and reaches scroll_and_zoom.
    if (across != 0.0f && ImGui::GetScrollMaxX() > 0.0f) {
        ImGui::SetScrollX(ImGui::GetScrollX() - across);
        wheel.x = 0.0f;
        if (shift) wheel.y = 0.0f;
    }
    if (down != 0.0f && ImGui::GetScrollMaxY() > 0.0f) {
        ImGui::SetScrollY(ImGui::GetScrollY() - down);
        wheel.y = 0.0f;
    }
    return wheel;
}

// The main area's frame with `wheel` as the frame's wheel input.
void draw_main_area(QuorvaneApp& app, imx::Ui& ui, imx::Rect area, imx::Vec2 wheel) {
    if (!area.finite()) return;
    // The snapshot of the frame's start: commands run below change the next frame.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const model::EditState& edit = session.edit;
    EditLayout& layout = app.edit_window.layout;

    const auto rulers = ruler_list(edit);
    const float rh = ruler_stack_height(rulers);
    const float L = area.min.x, T = area.min.y, Rr = area.max.x, B = area.max.y;
    const float hw = header_width(edit);
    // The timeline is what the header column, the rulers and the two scroll bars leave. An area of
    // 1000 by 600 from the origin, with a 236 point header and 50 points of rulers, gives (236,
    // 50) to (988, 586).
    const imx::Rect tl{{L + hw, T + rh}, {Rr - kVScrollWidth, B - kHScrollHeight}};
    // Kept in the layout for code that runs before the next layout: scroll_minimum_area tests the
    // pointer against this rectangle from the frame before.
    layout.timeline = tl;

    imx::Painter painter = ui.painter();
    painter.rect_filled(area, 0.0f, main_background());

    const imx::InputState& input = ui.ctx().input();
    // Runs before the rows are placed, so a vertical scroll shows in this frame. Zoom and
    // horizontal scroll go out as commands, and the snapshot taken above keeps the old values
    // until the next frame.
    scroll_and_zoom(app,
                    ScrollInput{wheel, input.zoom_factor(), input.hover_pos(), ui.pointer_over(area),
                                input.scroll_gesture()},
                    tl);
    draw_rulers(app, ui, imx::Rect{{L, T}, {Rr, T + rh}}, tl, rulers);

    // Row layout.
    float y = tl.min.y - layout.scroll_y;
    // Rows out of view are listed too, with their true positions, so the list covers the whole
    // content and not only what is drawn.
    layout.rows.clear();
    float content_h = 0.0f;
    // From the facts kept while the track list stays the same: no walk over every track.
    FrameCaches& caches = app.edit_window.caches;
    for (const auto& [track, h] : detail::track_facts(caches.track_facts, snap).rows) {
        layout.rows.push_back({track, imx::Rect{{L, y}, {tl.max.x, y + h}}});
        // A gap of one point follows each row and counts in the content height: rows of 60 and 40
        // points make 102.
        y += h + 1.0f;
        content_h += h + 1.0f;
    }
    layout.content_h = content_h;

    // Must come before the rows, whose lanes ask this store for their peak columns at the zoom
    // announced here.
    wave_columns(ui.ctx()).begin_frame(detail::view_spp(edit.zoom.samples_per_px));
    // Reaches over the header column but stops at the timeline's top and bottom, so a partly
    // scrolled row cannot paint over the rulers or the horizontal scroll bar.
    const imx::Rect row_clip{{L, tl.min.y}, {Rr, tl.max.y}};
    for (const auto& row : layout.rows) {
        if (row.rect.max.y < tl.min.y || row.rect.min.y > tl.max.y) continue;
        const model::TrackId id{row.track};
        ui.region(row.rect, row_clip, imx::Id::of("track_row").with(row.track),
                  [&](imx::Ui& r) { track_row(app, r, id, row.rect, tl); });
    }

    // Clicking below the last row clears the selection.
    const float e = std::max(y, tl.min.y);
    if (tl.max.y - e > 4.0f) {
        const imx::Rect empty{{L, e}, {tl.max.x, tl.max.y}};
        if (ui.interact(empty, imx::Id::of("edit_main").with("empty"), imx::Sense::clicks()).clicked)
            (void)app.run("edit.select_none", json::Value::object());
    }

    // Overlays may cross the ruler band.
    const double spp = detail::view_spp(edit.zoom.samples_per_px);
    const std::int64_t scroll = edit.zoom.scroll;
    const auto x_of = [&](std::int64_t s) { return sample_x(tl.min.x, scroll, spp, s); };
    imx::Painter over = painter.with_clip(imx::Rect{{tl.min.x, T}, {tl.max.x, tl.max.y}});
    if (edit.flag("view.marker.ruler_lines")) {
        // One line a pixel column: the last location's, drawn over the others.
        detail::ColumnPick lines(tl.min.x, tl.max.x);
        const auto& markers = session.markers;
        const auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
        if (std::is_sorted(markers.begin(), markers.end(), by_start)) {
            // In start order the markers in view are one run and those of a
            // pixel column a run within it: the last of each run is found by
            // halving, so 200,000 markers cost the columns, not the markers.
            const auto x_at = [&](std::size_t i) { return x_of(markers[i].start); };
            // Expects `before` to hold for a leading run of the range and for nothing after it;
            // returns the first index where it fails, or `to` when it holds throughout.
            const auto first_past = [&](std::size_t from, std::size_t to, auto&& before) {
                while (from < to) {
                    const std::size_t mid = from + (to - from) / 2;
                    if (before(x_at(mid))) from = mid + 1;
                    else to = mid;
                }
                return from;
            };
            // Both edges are excluded, matching the plain loop for unsorted markers below, so the
            // two branches draw the same range.
            std::size_t i = first_past(0, markers.size(), [&](float x) { return !(x > tl.min.x); });
            const std::size_t end = first_past(i, markers.size(), [&](float x) { return x < tl.max.x; });
            while (i < end) {
                const float column = std::floor(x_at(i) - tl.min.x);
                // The marker at i satisfies its own column test, so next is at least i + 1 and the
                // loop advances. If markers 4, 5 and 6 share a column, next is 7 and marker 6 is
                // the one offered.
                const std::size_t next =
                    first_past(i, end, [&](float x) { return std::floor(x - tl.min.x) <= column; });
                lines.offer(x_at(next - 1), next - 1);
                i = next;
            }
        } else {
            for (std::size_t i = 0; i < markers.size(); ++i) {
                const float x = x_of(markers[i].start);
                if (x > tl.min.x && x < tl.max.x) lines.offer(x, i);
            }
        }
        for (const std::size_t i : lines.kept()) {
            const auto& m = session.markers[i];
            const float x = x_of(m.start);
            const imx::Color32 c =
                m.color ? detail::rgba(static_cast<std::uint8_t>(std::lround(m.color->r * 0.4)),
                                       static_cast<std::uint8_t>(std::lround(m.color->g * 0.4)),
                                       static_cast<std::uint8_t>(std::lround(m.color->b * 0.4)), 102)
                        : detail::rgba(64, 55, 18, 70);
            over.line({x, tl.min.y}, {x, tl.max.y}, {1.0f, c});
        }
    }
    // An empty selection has no marks. Marks outside the timeline are cut off by the painter's
    // clip, so x needs no test here.
    if (edit.selection.end > edit.selection.start) {
        for (const std::int64_t s : {edit.selection.start, edit.selection.end}) {
            const float x = x_of(s);
            const imx::Vec2 tri[] = {{x - 5.0f, T + 2.0f}, {x + 5.0f, T + 2.0f}, {x, T + 9.0f}};
            over.polygon_filled(tri, selection_mark());
        }
    }
    bool follow = false;
    const std::int64_t position = app.engine->transport.position;
    if (is_playing(app)) {
        const float x = x_of(position);
        over.line({x, T}, {x, tl.max.y}, {1.5f, playhead_color()});
        // Visibility is judged with this frame's snapshot scroll, the same value handed over for
        // comparison with the last frame.
        follow = follow_playhead(layout, edit.scrolling, x >= tl.min.x && x <= tl.max.x, scroll, position);
    }
    insertion_blink(app, ui, session, over);
    gesture_overlays(app, session, over);
    if (follow) scroll_to(app, position);

    // Horizontal scroll bar.
    const float tw = tl.width();
    const imx::Rect htrack{{tl.min.x, tl.max.y}, {tl.max.x, B}};
    if (htrack.usable()) {
        painter.rect_filled(htrack, 0.0f, scroll_track());
        // The scrollable length is the content's end plus 30 seconds at the session's sample rate,
        // which leaves room to scroll past the last clip.
        const double end =
            static_cast<double>(detail::track_facts(caches.track_facts, snap).content_end) +
            std::round(static_cast<double>(session.sample_rate.hz) * 30.0);
        // At least 1, so the divisions below are defined, and never less than the right end of the
        // current view, so the thumb still has a place when the view lies beyond the content. With
        // D 1,000,000, scroll 250,000, 500 samples per point and 800 points of width, the thumb
        // starts 200 points in and is 320 long.
        const double D = std::max(std::max(end, 1.0), static_cast<double>(scroll) + spp * tw);
        const double vis = std::clamp(spp * tw / D, 0.02, 1.0);
        const double st = std::clamp(static_cast<double>(scroll) / D, 0.0, 1.0);
        const imx::Rect thumb = imx::Rect::from_min_size(
            {tl.min.x + static_cast<float>(tw * st), tl.max.y + 3.0f},
            {std::max(static_cast<float>(tw * vis), 24.0f), B - tl.max.y - 6.0f});
        painter.rect_filled(thumb, 3.0f, scroll_thumb());
        const imx::Response r = ui.interact(htrack, imx::Id::of("edit_main").with("hscroll"), imx::Sense::drags());
        if (r.dragged && tw > 0.0f && r.drag_delta.x != 0.0f)
            pan(app, (static_cast<double>(r.drag_delta.x) / tw) * D / spp);
    }

    // Vertical scroll bar.
    const float vh = tl.height();
    const imx::Rect vtrack{{tl.max.x, tl.min.y}, {Rr, tl.max.y}};
    if (vtrack.usable()) {
        painter.rect_filled(vtrack, 0.0f, scroll_track());
        // No thumb when the rows fit. The test also keeps the content height above zero for the
        // divisions inside.
        if (layout.content_h > vh) {
            const imx::Rect thumb = imx::Rect::from_min_size(
                {tl.max.x + 2.0f, tl.min.y + vh * layout.scroll_y / layout.content_h},
                {Rr - tl.max.x - 4.0f, std::max(vh * vh / layout.content_h, 20.0f)});
            painter.rect_filled(thumb, 3.0f, scroll_thumb());
            const imx::Response r = ui.interact(vtrack, imx::Id::of("edit_main").with("vscroll"), imx::Sense::drags());
            if (r.dragged && r.drag_delta.y != 0.0f) {
                const float cap = std::max(layout.content_h - vh + kScrollSlack, 0.0f);
                // A drag moves the rows by the ratio of content to view: with 1000 points of
                // content in a view of 400, 10 points of drag scroll 25. The rows are already
                // drawn, so the change shows in the next frame.
                layout.scroll_y = std::clamp(layout.scroll_y + r.drag_delta.y * layout.content_h / vh, 0.0f, cap);
            }
        }
    }
}

}  // namespace

}  // namespace quorvane::gui::edit_window
