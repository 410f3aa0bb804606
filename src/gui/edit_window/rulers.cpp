// The ruler band: the rows of the stack, their labels and pointer actions,
// the tempo, meter, key and memory-location rulers and the tempo graph.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "base/utf8.h"
#include "gui/look/name_forms.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/edit_window/rulers.h"
#include "time/grid.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::themed;

namespace {

imx::Color32 stack_fill() { return themed(rgb(40, 40, 41), rgb(226, 228, 233)); }
imx::Color32 header_text() { return themed(rgb(178, 178, 180), rgb(70, 73, 80)); }
imx::Color32 lane_fill() { return themed(rgb(46, 46, 48), rgb(210, 213, 219)); }
imx::Color32 location_text() { return themed(rgb(236, 236, 236), rgb(35, 36, 40)); }
imx::Color32 tempo_fill() { return themed(rgb(52, 128, 88), rgb(104, 170, 124)); }
imx::Color32 meter_fill() { return themed(rgb(44, 108, 140), rgb(92, 158, 184)); }
imx::Color32 counter_mark() { return themed(rgb(64, 132, 196), rgb(62, 116, 180)); }
imx::Color32 bottom_line() { return themed(rgb(14, 14, 14), rgb(190, 193, 200)); }
constexpr imx::Color32 kKeyFill = imx::Color32::from_rgb(64, 52, 88);
constexpr imx::Color32 kKeyDefault = imx::Color32::from_rgb(220, 214, 236);
constexpr imx::Color32 kKeyLine = imx::Color32::from_rgb(200, 180, 240);
constexpr imx::Color32 kKeyName = imx::Color32::from_rgb(236, 230, 250);
constexpr imx::Color32 kChordsFill = imx::Color32::from_rgb(40, 56, 60);
constexpr imx::Color32 kLocationDefault = imx::Color32::from_rgb(232, 200, 64);
constexpr imx::Color32 kTempoMark = imx::Color32::from_rgb(220, 60, 50);
constexpr imx::Color32 kTempoText = imx::Color32::from_rgb(230, 240, 230);
// How far left of a tempo mark a double-click still takes hold of it.
constexpr float kTempoMarkGrip = 3.0f;
constexpr imx::Color32 kMeterText = imx::Color32::from_rgb(230, 236, 240);
constexpr imx::Color32 kGraphFill = imx::Color32::from_rgb(24, 40, 32);
constexpr imx::Color32 kGraphLine = imx::Color32::from_rgb(140, 230, 160);
constexpr imx::Color32 kGraphScale = imx::Color32::from_rgb(120, 160, 130);

// Labels anchored further left of the view than this are not looked at: a
// name would have to be wider than 4096 points to reach into it.
constexpr float kLabelReachLimit = 4096.0f;

struct Known {
    std::string_view id;
    std::string_view label;
};
constexpr std::array<Known, 16> kKnown = {{
    {"bars_beats", "Bars|Beats"}, {"min_secs", "Min:Secs"},   {"timecode", "Timecode"},
    {"timecode2", "Timecode 2"},  {"feet_frames", "Feet+Frames"}, {"samples", "Samples"},
    {"tempo", "Tempo"},           {"tempo_editor", ""},       {"meter", "Meter"},
    {"key", "Key"},               {"chords", "Chords"},       {"markers", "Markers"},
    {"markers2", "Markers 2"},    {"markers3", "Markers 3"},  {"markers4", "Markers 4"},
    {"markers5", "Markers 5"},
}};

bool is_known(std::string_view id) {
    return !id.empty() && std::any_of(kKnown.begin(), kKnown.end(), [&](const Known& k) { return k.id == id; });
}

// The marker lane a ruler id shows, 0 for none.
int marker_lane(std::string_view id) {
    if (id == "markers") return 1;
    if (id == "chords") return 2;
    if (id.size() == 8 && id.starts_with("markers") && id[7] >= '2' && id[7] <= '5') return id[7] - '0';
    return 0;
}

// What a row of the stack needs to draw and act.
struct Row {
    QuorvaneApp& app;
    imx::Ui& ui;
    const model::Session& session;
    imx::Rect rect;      // the row over the timeline
    imx::Rect timeline;  // its horizontal extent
    detail::Font font;
    // The tempo map's segments at the session rate, made once for the stack:
    // every tempo and meter change is placed through them, by binary search
    // instead of a walk over the whole map for each one.
    const time::TempoSegments& segments;

    double spp() const { return session.edit.zoom.samples_per_px; }
    float x_of(std::int64_t s) const { return sample_x(timeline.min.x, session.edit.zoom.scroll, spp(), s); }
    std::int64_t sample_under(float x) const {
        return std::max<std::int64_t>(sample_at(x, timeline.min.x, session.edit.zoom.scroll, spp()), 0);
    }
    std::int64_t tick_sample(std::int64_t tick) const { return base::saturating_round(segments.ticks_to_samples(tick)); }
    // The samples the timeline shows.
    double view_start() const { return static_cast<double>(session.edit.zoom.scroll); }
    double view_end() const { return view_start() + spp() * static_cast<double>(timeline.width()); }
    float mid() const { return rect.center().y; }
    imx::Painter painter() const { return ui.painter().with_clip(rect); }
};

void run(QuorvaneApp& app, std::string_view id, json::Value params) { (void)app.run(id, std::move(params)); }

// The place of tempo change i on the timeline.
double tempo_place(const time::TempoMap& map, const time::TempoSegments& segments, std::size_t i) {
    return segments.ticks_to_samples(map.tempos[i].tick);
}

struct ShownChange {
    std::size_t index;  // in the map's list
    double at;          // its place in samples
};

struct ShownChanges {
    std::vector<ShownChange> changes;
    std::size_t last = 0;  // the last change at the right edge, in force after the last one shown
};

// The tempo changes a row draws between the samples lo and hi, at most one for
// each `gap` samples (a pixel), in timeline order. When a change lies before lo,
// the one in force at lo comes first. A map sorted by tick (every map the
// commands make) is searched by binary search: the cost follows the changes
// drawn, not the map's length. A map in another order (only from a file) is
// walked once, each change placed where its segment starts.
ShownChanges shown_changes(const time::TempoMap& map, const time::TempoSegments& segments, std::uint32_t rate,
                           double lo, double hi, double gap) {
    ShownChanges shown;
    std::vector<ShownChange>& out = shown.changes;
    const auto& tempos = map.tempos;
    const std::size_t n = tempos.size();
    if (n == 0) return shown;
    const auto by_tick = [](const time::TempoEvent& a, const time::TempoEvent& b) { return a.tick < b.tick; };
    if (!std::is_sorted(tempos.begin(), tempos.end(), by_tick)) {
        // Out of order a change may land in any pixel: at most one is kept in
        // each, so the changes drawn stay bounded by the view's width.
        const double columns = gap > 0.0 ? (hi - lo) / gap + 1.0 : 0.0;
        std::vector<bool> taken(columns >= 1.0 && columns <= 1e6 ? static_cast<std::size_t>(columns) : 1, false);
        const auto column = [&](double at) {
            const double c = gap > 0.0 ? std::floor((at - lo) / gap) : 0.0;
            return c >= 0.0 && c < static_cast<double>(taken.size()) ? static_cast<std::size_t>(c) : taken.size() - 1;
        };
        double start = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i == 1) start = time::samples_per_tick(rate, tempos[0].bpm) * static_cast<double>(tempos[1].tick);
            if (i > 1) {
                start += time::samples_per_tick(rate, tempos[i - 1].bpm) *
                         (static_cast<double>(tempos[i].tick) - static_cast<double>(tempos[i - 1].tick));
            }
            const double at = i == 0 ? tempo_place(map, segments, 0) : start;
            if (!(at >= lo && at <= hi)) continue;
            shown.last = i;
            if (!out.empty() && at >= out.back().at && at < out.back().at + gap) continue;
            if (taken[column(at)]) continue;
            taken[column(at)] = true;
            out.push_back({i, at});
        }
        return shown;
    }
    // The first change whose tick is at or after the tick at a place, from index `from` on.
    const auto first_at_or_after = [&](double at, std::size_t from) {
        const double real = segments.samples_to_ticks_real(base::saturating_floor(at));
        const time::Tick tick = std::isnan(real) ? 0 : base::saturating_floor(real);
        const auto it = std::lower_bound(tempos.begin() + static_cast<std::ptrdiff_t>(from), tempos.end(),
                                         time::TempoEvent{tick, 0.0}, by_tick);
        return static_cast<std::size_t>(it - tempos.begin());
    };
    std::size_t i = first_at_or_after(lo, 0);
    while (i < n && tempo_place(map, segments, i) < lo) ++i;
    if (i > 0) out.push_back({i - 1, tempo_place(map, segments, i - 1)});
    while (i < n) {
        const double at = tempo_place(map, segments, i);
        if (!(at <= hi)) break;
        out.push_back({i, at});
        i = std::max(first_at_or_after(at + gap, i + 1), i + 1);
        while (i < n && tempo_place(map, segments, i) < at + gap) ++i;
    }
    if (i > 0) shown.last = i - 1;
    return shown;
}

void time_scale(Row& r, std::string_view id, time::TimeFormat format, bool is_last, bool act) {
    imx::Painter p = r.painter();
    const std::int64_t scroll = r.session.edit.zoom.scroll;
    const std::int64_t end =
        base::sat_add(scroll, base::saturating_round(r.spp() * static_cast<double>(r.timeline.width())));
    timebase_ruler(p, r.session, scroll, end, format, is_last, r.rect.min.x, r.rect.max.x, r.rect.min.y, r.rect.max.y,
                   &r.ui.ctx());
    if (!act) return;
    const imx::Response resp =
        r.ui.interact(r.rect, r.ui.id().with("ruler").with(id), imx::Sense::click_and_drag());
    if ((resp.clicked || resp.dragged) && resp.interact_pointer_pos) {
        json::Value params = json::Value::object();
        params["at"] = r.sample_under(resp.interact_pointer_pos->x);
        run(r.app, "transport.locate", std::move(params));
    }
}

// A tempo change as the ruler drew it: its mark from x, its label (when it
// has one) up to end.
struct TempoMark {
    std::size_t index = 0;
    std::int64_t at = 0;
    float x = 0.0f;
    float end = 0.0f;
};

// A double-click on a change's mark or label edits that change; anywhere else
// it sets a tempo at the pointer (on the grid in the grid modes), starting
// from the tempo in force there.
void open_tempo_dialog(Row& r, const std::vector<TempoMark>& marks, float px) {
    // Marks drawn later lie on top: the last one under the pointer wins.
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        if (px >= it->x - kTempoMarkGrip && px <= it->end) {
            r.app.dialogs.dialog = TempoChange{it->at, r.session.tempo.tempos[it->index].bpm};
            return;
        }
    }
    const std::int64_t at = ruler_snap(r.session, r.sample_under(px));
    const double bpm = tempo_at_tick(r.session.tempo, r.session.tempo.samples_to_ticks(at, r.session.sample_rate.hz));
    r.app.dialogs.dialog = TempoChange{at, bpm};
}

void tempo_ruler(Row& r) {
    imx::Painter p = r.painter();
    p.rect_filled({{r.timeline.min.x, r.rect.min.y + 1.0f}, {r.timeline.max.x, r.rect.max.y - 1.0f}}, 0.0f,
                  tempo_fill());
    std::optional<float> last_label;
    std::vector<TempoMark> marks;
    for (const ShownChange& c :
         shown_changes(r.session.tempo, r.segments, r.session.sample_rate.hz, r.view_start(), r.view_end(), r.spp()).changes) {
        const time::TempoEvent& e = r.session.tempo.tempos[c.index];
        const float x = r.x_of(base::saturating_round(c.at));
        const imx::Vec2 tri[] = {{x, r.rect.min.y + 3.0f}, {x + 7.0f, r.mid()}, {x, r.rect.max.y - 3.0f}};
        p.polygon_filled(tri, kTempoMark);
        float end = x + 7.0f;
        if (!last_label || x > *last_label + 46.0f) {
            end = x + 10.0f + detail::text_at(p, {x + 10.0f, r.mid()}, detail::Anchor::LeftCenter, tempo_label(e.bpm),
                                              kTempoText, r.font).x;
            last_label = x;
        }
        marks.push_back({c.index, base::saturating_round(c.at), x, end});
    }
    const imx::Response resp = r.ui.interact(r.rect, r.ui.id().with("tempo_ruler"), imx::Sense::clicks());
    if (!resp.double_clicked || !resp.interact_pointer_pos) return;
    open_tempo_dialog(r, marks, resp.interact_pointer_pos->x);
}

void meter_ruler(Row& r) {
    imx::Painter p = r.painter();
    p.rect_filled({{r.timeline.min.x, r.rect.min.y + 1.0f}, {r.timeline.max.x, r.rect.max.y - 1.0f}}, 0.0f,
                  meter_fill());
    // Changes whose text cannot reach the view, further ones past its right
    // edge and changes on a point already written are left out.
    std::optional<float> last;
    bool past_right = false;
    const auto& meters = r.session.tempo.meters;
    const auto x_of = [&](const time::MeterEvent& m) { return r.x_of(r.tick_sample(m.tick)); };
    const auto write = [&](const time::MeterEvent& m, float x) {
        past_right = past_right || x > r.timeline.max.x;
        last = x;
        detail::text_at(p, {x + 6.0f, r.mid()}, detail::Anchor::LeftCenter,
                        fmt::format("{}/{}", m.numerator, m.denominator), kMeterText, r.font);
    };
    // In tick order (every map the commands make) the walk starts at the
    // first change that can reach the view and ends past it. The order is
    // the segments' (kept for the map), not a walk over the list each frame.
    const bool in_order = meters.size() <= time::kLongMeterList
                              ? std::is_sorted(meters.begin(), meters.end(),
                                               [](const auto& a, const auto& b) { return a.tick < b.tick; })
                              : time::meter_segments_of(r.session.tempo)->in_tick_order();
    auto from = meters.begin();
    if (in_order)
        from = std::partition_point(meters.begin(), meters.end(),
                                    [&](const auto& m) { return x_of(m) < r.timeline.min.x - 200.0f; });
    if (in_order && r.segments.increasing()) {
        // Places only grow along the list: what the walk below writes is each
        // change at least a point right of the last one written, found by
        // search, so a zoomed-out view of a million changes costs its columns.
        for (auto it = from; it != meters.end();) {
            const float x = x_of(*it);
            if (past_right && x > r.timeline.max.x) break;
            write(*it, x);
            it = std::partition_point(it + 1, meters.end(), [&](const auto& m) { return x_of(m) < x + 1.0f; });
        }
        return;
    }
    for (auto it = from; it != meters.end(); ++it) {
        const auto& m = *it;
        const float x = x_of(m);
        if (in_order && past_right && x > r.timeline.max.x) break;
        if (x < r.timeline.min.x - 200.0f || (past_right && x > r.timeline.max.x) ||
            (last && x >= *last && x < *last + 1.0f))
            continue;
        write(m, x);
    }
}

void key_ruler(Row& r) {
    imx::Painter p = r.painter();
    p.rect_filled(r.rect, 0.0f, kKeyFill);
    if (r.session.key_signatures.empty()) {
        detail::text_at(p, {r.timeline.min.x + 6.0f, r.mid()}, detail::Anchor::LeftCenter, "C major", kKeyDefault,
                        r.font);
    }
    // One change a pixel column, of those whose line or name can reach the view.
    const auto& keys = r.session.key_signatures;
    detail::ColumnPick shown(r.timeline.min.x - kLabelReachLimit, r.timeline.max.x + 1.0f);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const float x = r.x_of(keys[i].position);
        if (x + 1.0f >= r.timeline.min.x ||
            x + 5.0f + detail::label_reach(keys[i].key.size(), r.font.size) > r.timeline.min.x)
            shown.offer(x, i);
    }
    for (const std::size_t i : shown.kept()) {
        const auto& k = keys[i];
        const float x = r.x_of(k.position);
        p.line({x, r.rect.min.y + 2.0f}, {x, r.rect.max.y - 2.0f}, {2.0f, kKeyLine});
        detail::text_at(p, {x + 5.0f, r.mid()}, detail::Anchor::LeftCenter, k.key, kKeyName, r.font);
    }
    const imx::Response resp = r.ui.interact(r.rect, r.ui.id().with("key_ruler"), imx::Sense::clicks());
    if (!resp.double_clicked || !resp.interact_pointer_pos) return;
    json::Value params = json::Value::object();
    params["at"] = ruler_snap(r.session, r.sample_under(resp.interact_pointer_pos->x));
    params["key"] = "G major";
    run(r.app, "event.add_key_change", std::move(params));
}

bool on_lane(const model::MemoryLocation& m, int lane) { return m.ruler == lane || (lane == 1 && m.ruler == 0); }

using detail::LaneIndex;
using detail::MarkerIndex;

// What the marker lanes read of the whole memory location list, kept while the
// list's mark stays (see ListMark): a scroll, a zoom, the view following
// playback, an idle frame or any command that writes no location (a fader
// drag) searches the lanes instead of walking 200,000 locations for each.
const MarkerIndex& marker_index(MarkerIndex& index, const std::shared_ptr<const model::Session>& session) {
    const auto& markers = session->markers;
    if (index.mark.same({markers.mark()})) return index;
    index.lanes = {};
    index.mark.set({markers.mark()});
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const model::MemoryLocation& m = markers[i];
        for (int lane = 1; lane <= 5; ++lane) {
            if (!on_lane(m, lane)) continue;
            LaneIndex& l = index.lanes[static_cast<std::size_t>(lane)];
            if (!l.starts.empty() && m.start < l.starts.back()) l.in_order = false;
            l.starts.push_back(m.start);
            l.places.push_back(i);
            l.longest_name = std::max(l.longest_name, m.name.size());
            if (m.kind == model::MarkerKind::Selection) {
                const std::int64_t lo = std::min(m.start, m.end), hi = std::max(m.start, m.end);
                const auto length = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
                l.bands[static_cast<std::size_t>(std::bit_width(length))].push_back({lo, hi, i});
            }
        }
    }
    for (LaneIndex& l : index.lanes)
        for (auto& c : l.bands) std::ranges::stable_sort(c, {}, &LaneIndex::Band::lo);
    return index;
}

// The first place in [from, to) where `past` holds, for a `past` that holds
// from some place on: searched in steps that double from `from`, so a place
// near it costs a few looks.
template <class Past>
std::size_t first_past(std::size_t lo, std::size_t hi, Past past) {
    for (std::size_t step = 1; lo < hi; step *= 2) {
        const std::size_t probe = lo + std::min(step, hi - lo) - 1;
        if (past(probe)) {
            hi = probe;
            break;
        }
        lo = probe + 1;
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (past(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// `snap` holds `r.session`.
void marker_ruler(Row& r, const engine::Snapshot& snap, int lane, bool chords) {
    imx::Painter p = r.painter();
    p.rect_filled(r.rect, 0.0f, chords ? kChordsFill : lane_fill());
    const float top = r.rect.min.y, bottom = r.rect.max.y;
    const auto& markers = r.session.markers;
    const MarkerLaneView view = marker_lane_view(r.app.edit_window.caches.markers, snap, lane,
                                                 r.timeline.min.x, r.timeline.max.x, r.font.size);
    const std::vector<std::size_t>& bands = view.bands;
    const std::vector<std::size_t>& shown = view.flags;
    std::vector<std::size_t> order;
    std::ranges::set_union(bands, shown, std::back_inserter(order));
    for (const std::size_t i : order) {
        const auto& m = markers[i];
        const imx::Color32 c = m.color ? detail::opaque(*m.color) : kLocationDefault;
        const float x = r.x_of(m.start);
        if (m.kind == model::MarkerKind::Selection && std::ranges::binary_search(bands, i)) {
            const auto half = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.5)); };
            p.rect_filled({{x, top + 3.0f}, {r.x_of(m.end), bottom - 3.0f}}, 2.0f,
                          detail::rgba(half(c.r), half(c.g), half(c.b), half(c.a)));
        }
        if (!std::ranges::binary_search(shown, i)) continue;
        const imx::Vec2 flag[] = {
            {x - 5.0f, top + 2.0f}, {x + 5.0f, top + 2.0f}, {x + 5.0f, bottom - 6.0f}, {x, bottom - 2.0f},
            {x - 5.0f, bottom - 6.0f}};
        p.polygon_filled(flag, c);
        detail::text_at(p, {x + 8.0f, r.mid()}, detail::Anchor::LeftCenter, names::on_screen(m.name),
                        location_text(), r.font);
    }
    // The chords ruler shows lane 2 too: its own salt keeps the two rows'
    // clicks apart.
    imx::Id id = r.ui.id().with(std::pair<std::string_view, int>{"marker_ruler", lane});
    if (chords) id = id.with("chords");
    const imx::Response resp = r.ui.interact(r.rect, id, imx::Sense::clicks());
    if (!resp.clicked || !resp.interact_pointer_pos) return;
    const float px = resp.interact_pointer_pos->x;
    if (resp.double_clicked) {
        json::Value params = json::Value::object();
        params["at"] = r.sample_under(px);
        params["ruler"] = lane;
        run(r.app, "markers.add", std::move(params));
        return;
    }
    for (const auto& m : r.session.markers) {
        if (!on_lane(m, lane) || !(std::abs(r.x_of(m.start) - px) < 8.0f)) continue;
        json::Value params = json::Value::object();
        params["number"] = m.number;
        run(r.app, "markers.recall", std::move(params));
        return;
    }
}

std::optional<time::TimeFormat> exact_scale(std::string_view id) {
    if (id == "bars_beats" || id == "min_secs" || id == "timecode" || id == "feet_frames" || id == "samples")
        return time::time_format_from_id(id);
    return std::nullopt;
}

void tempo_editor_row(QuorvaneApp& app, imx::Ui& ui, const model::Session& session,
                      const time::TempoSegments& segments, imx::Rect row, imx::Rect timeline) {
    Row r{app, ui, session, row, timeline, detail::proportional(&ui.ctx(), 9.0f), segments};
    imx::Painter p = r.painter();
    p.rect_filled(row, 0.0f, kGraphFill);
    const std::optional<TempoScale> scale = tempo_scale(session.tempo);
    const imx::Response resp = ui.interact(row, ui.id().with("tempo_editor"), imx::Sense::clicks());
    // A map without tempo changes (only from crafted files) has no scale to
    // draw or to click on.
    if (!scale) return;
    const float plot_top = row.min.y + 4.0f, plot_bottom = row.max.y - 4.0f, plot_h = plot_bottom - plot_top;
    const double span = std::max(scale->hi - scale->lo, 1.0);
    const auto y_of = [&](double bpm) {
        return static_cast<float>(plot_bottom - plot_h * (bpm - scale->lo) / span);
    };
    const auto& tempos = session.tempo.tempos;
    // The shown changes, one a pixel at most: where several share a pixel the
    // graph rises or falls there to the level of the last of them.
    const ShownChanges visible = shown_changes(session.tempo, segments, session.sample_rate.hz, r.view_start(), r.view_end(), r.spp());
    const std::vector<ShownChange>& shown = visible.changes;
    std::vector<imx::Vec2> line;
    std::vector<imx::Vec2> handles;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const std::size_t i = shown[k].index;
        const float x = std::max(r.x_of(base::saturating_round(shown[k].at)), timeline.min.x);
        const bool more = k + 1 < shown.size();
        const float end =
            more ? std::min(r.x_of(base::saturating_round(shown[k + 1].at)), timeline.max.x) : timeline.max.x;
        // The level until the next shown change: that of the last change before it.
        std::size_t level = i;
        if (more && shown[k + 1].index > i) level = shown[k + 1].index - 1;
        if (!more) level = std::max(i, visible.last);
        const float y = y_of(tempos[i].bpm);
        line.push_back({x, y});
        if (level != i) line.push_back({x, y_of(tempos[level].bpm)});
        line.push_back({end, y_of(tempos[level].bpm)});
        handles.push_back({x, y});
    }
    p.polyline(line, {1.5f, kGraphLine});
    for (const auto& h : handles) p.circle_filled(h, 3.0f, kGraphLine);
    detail::text_at(p, {timeline.min.x + 4.0f, row.min.y + 8.0f}, detail::Anchor::LeftCenter,
                    fmt::format("{:.0f}", scale->hi), kGraphScale, r.font);
    detail::text_at(p, {timeline.min.x + 4.0f, row.max.y - 8.0f}, detail::Anchor::LeftCenter,
                    fmt::format("{:.0f}", scale->lo), kGraphScale, r.font);

    if (!resp.clicked || !resp.interact_pointer_pos) return;
    const imx::Vec2 at = *resp.interact_pointer_pos;
    if (ui.ctx().input().modifiers().alt) {
        // The change at tick 0 is never removed.
        std::optional<std::size_t> pick;
        std::int64_t best = 0;
        for (std::size_t i = 0; i < tempos.size(); ++i) {
            if (tempos[i].tick < 1) continue;
            const std::int64_t place = base::saturating_round(tempo_place(session.tempo, segments, i));
            const std::int64_t d = base::saturating_trunc(std::abs(static_cast<double>(r.x_of(place)) - at.x) * 10.0);
            if (!pick || d < best) {
                pick = i;
                best = d;
            }
        }
        if (!pick) return;
        json::Value params = json::Value::object();
        params["at"] = base::saturating_round(tempo_place(session.tempo, segments, *pick));
        run(app, "event.tempo_remove", std::move(params));
        return;
    }
    const double bpm = scale->lo + (scale->hi - scale->lo) * (plot_bottom - at.y) / plot_h;
    json::Value params = json::Value::object();
    params["bpm"] = std::round(bpm * 10.0) / 10.0;
    params["at"] = ruler_snap(session, r.sample_under(at.x));
    run(app, "event.tempo", std::move(params));
}

}  // namespace

MarkerLaneView marker_lane_view(detail::MarkerIndex& index, const std::shared_ptr<const model::Session>& held,
                                int lane, float left, float right, float font_size) {
    MarkerLaneView out;
    if (lane < 1 || lane > 5) return out;
    const model::Session& session = *held;
    const auto& markers = session.markers;
    const LaneIndex& l = marker_index(index, held).lanes[static_cast<std::size_t>(lane)];
    const auto& zoom = session.edit.zoom;
    const auto x_of = [&](std::int64_t s) {
        ++out.visited;
        return sample_x(left, zoom.scroll, zoom.samples_per_px, s);
    };

    // Every selection band reaching into the view: in each length class, of
    // those whose left end is not past the view's right, the ones from the
    // first whose class's length from its left end reaches the view's left.
    for (std::size_t k = 0; k < l.bands.size(); ++k) {
        const auto& c = l.bands[k];
        if (c.empty()) continue;
        // The furthest right end a band of the class can have.
        const auto longest = [k](std::int64_t lo) {
            const std::uint64_t most = k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
            const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                              static_cast<std::uint64_t>(lo);
            return most >= room ? std::numeric_limits<std::int64_t>::max()
                                : static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + most);
        };
        const std::size_t end = first_past(0, c.size(), [&](std::size_t b) { return x_of(c[b].lo) > right; });
        for (std::size_t b = first_past(0, end, [&](std::size_t b) { return x_of(longest(c[b].lo)) >= left; });
             b < end; ++b) {
            const auto& m = markers[c[b].place];
            const float x = x_of(m.start), to = x_of(m.end);
            if (std::min(x, to) <= right && std::max(x, to) >= left) out.bands.push_back(c[b].place);
        }
    }
    std::ranges::sort(out.bands);

    // Of the flags one a pixel column, the last in list order of those whose
    // flag or name can reach the view.
    const float from = left - kLabelReachLimit;
    detail::ColumnPick flags(from, right + 5.0f);
    const auto reaches = [&](std::size_t k, float x) {
        return x + 5.0f >= left || x + 8.0f + detail::label_reach(markers[l.places[k]].name.size(), font_size) > left;
    };
    if (!l.in_order) {
        // A file's list out of order is walked whole, as it stands.
        for (std::size_t k = 0; k < l.starts.size(); ++k) {
            const float x = x_of(l.starts[k]);
            if (reaches(k, x)) flags.offer(x, l.places[k]);
        }
        out.flags = flags.kept();
        return out;
    }
    // In order, the lane is searched a column at a time: from the first flag
    // whose longest name could reach the view, the last of each column that
    // reaches it, until the columns end.
    const float span = right + 5.0f - from;
    if (!(std::isfinite(span) && span >= 0.0f && span <= 1e6f)) return out;
    const float columns = static_cast<float>(static_cast<std::size_t>(span) + 1);
    const float earliest = std::max(from, left - 9.0f - detail::label_reach(l.longest_name, font_size));
    const std::size_t n = l.starts.size();
    const auto column = [&](std::size_t k) { return std::floor(x_of(l.starts[k]) - from); };
    std::size_t i = first_past(0, n, [&](std::size_t k) { return x_of(l.starts[k]) >= earliest; });
    while (i < n) {
        const float c = column(i);
        if (!(c < columns)) break;
        const std::size_t end = first_past(i + 1, n, [&](std::size_t k) { return column(k) > c; });
        for (std::size_t k = end; k-- > i;) {
            const float x = x_of(l.starts[k]);
            if (!reaches(k, x)) continue;
            flags.offer(x, l.places[k]);
            break;
        }
        i = end;
    }
    out.flags = flags.kept();
    return out;
}

std::string_view ruler_label(std::string_view id) {
    for (const Known& k : kKnown)
        if (!id.empty() && k.id == id) return k.label;
    return "";
}

const time::TempoSegments& tempo_segments(const model::Session& session) {
    // Held here as well, with the ones asked for before: the grid converting
    // another map meanwhile replaces the segments the time library keeps, and
    // a caller may still hold the last ones across an ask for another map.
    thread_local std::shared_ptr<const time::TempoSegments> held, previous;
    std::shared_ptr<const time::TempoSegments> now = time::tempo_segments_of(session.tempo, session.sample_rate.hz);
    if (now != held) {
        previous = std::move(held);
        held = std::move(now);
    }
    return *held;
}

std::string tempo_label(double bpm) {
    std::string s = fmt::format("{:.2f}", std::round(bpm * 100.0) / 100.0);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

std::int64_t ruler_snap(const model::Session& session, std::int64_t p) {
    const auto mode = session.edit.edit_mode;
    if (mode != model::EditMode::Grid && mode != model::EditMode::GridRelative) return p;
    return session.edit.grid.snap(p, session.sample_rate.hz, session.tempo, session.frame_rate);
}

double tempo_at_tick(const time::TempoMap& map, std::int64_t tick) {
    if (map.tempos.empty()) return 120.0;
    double bpm = map.tempos.front().bpm;
    for (const auto& e : map.tempos)
        if (e.tick <= tick) bpm = e.bpm;
    return bpm;
}

std::optional<TempoScale> tempo_scale(const time::TempoMap& map) {
    if (map.tempos.empty()) return std::nullopt;
    double lo = map.tempos.front().bpm, hi = lo;
    for (const auto& e : map.tempos) {
        lo = std::min(lo, e.bpm);
        hi = std::max(hi, e.bpm);
    }
    return TempoScale{std::max(lo - 20.0, 20.0), std::min(hi + 20.0, 400.0)};
}

void tempo_editor(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, imx::Rect row, imx::Rect timeline) {
    tempo_editor_row(app, ui, session, tempo_segments(session), row, timeline);
}

void draw_rulers(QuorvaneApp& app, imx::Ui& ui, imx::Rect stack, imx::Rect timeline,
                 const std::vector<std::string>& rulers) {
    if (!stack.finite() || !timeline.finite()) return;
    // One copy for the whole stack: commands sent by a row change the next frame.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const time::TempoSegments& segments = tempo_segments(session);
    imx::Painter painter = ui.painter();
    painter.rect_filled(stack, 0.0f, stack_fill());
    const detail::Font font = detail::bold(&ui.ctx(), 11.0f);
    float top = stack.min.y + 3.0f;
    for (std::size_t i = 0; i < rulers.size(); ++i) {
        const std::string& id = rulers[i];
        const float h = ruler_height(id);
        const imx::Rect rect{{timeline.min.x, top}, {timeline.max.x, top + h}};
        const float mid = top + h * 0.5f;
        // An empty view has no text for the toolkit to measure.
        if (const std::string_view label = ruler_label(id); !label.empty())
            detail::text_at(painter, {timeline.min.x - 12.0f, mid}, detail::Anchor::RightCenter, label, header_text(),
                            font);
        Row row{app, ui, session, rect, timeline, font, segments};
        const bool last = i + 1 == rulers.size();
        if (const int lane = marker_lane(id); lane != 0) {
            marker_ruler(row, snap, lane, id == "chords");
        } else if (id == "tempo") {
            tempo_ruler(row);
        } else if (id == "tempo_editor") {
            tempo_editor_row(app, ui, session, segments, rect, timeline);
        } else if (id == "meter") {
            meter_ruler(row);
        } else if (id == "key") {
            key_ruler(row);
        } else if (id == "timecode2") {
            // Only what a time scale reads: a whole copy would copy every
            // marker and key change of the session each frame.
            model::Session second;
            second.sample_rate = session.sample_rate;
            second.timecode_start = session.timecode_start;
            second.tempo = session.tempo;
            second.edit.zoom = session.edit.zoom;
            second.edit.main_counter = session.edit.main_counter;
            second.frame_rate =
                session.frame_rate == time::FrameRate::Fps25 ? time::FrameRate::Fps30 : time::FrameRate::Fps25;
            Row other{app, ui, second, rect, timeline, font, segments};
            time_scale(other, id, time::TimeFormat::Timecode, last, false);
        } else if (const auto format = is_known(id) ? exact_scale(id) : time::time_format_from_id(id)) {
            time_scale(row, id, *format, last, true);
        }
        if (const auto format = exact_scale(id); format && *format == session.edit.main_counter) {
            painter.rect_filled(imx::Rect::from_min_size({stack.min.x + 6.0f, mid - 3.0f}, {6.0f, 6.0f}), 1.0f,
                                counter_mark());
        }
        top += h;
    }
    painter.line({stack.min.x, stack.max.y - 1.0f}, {stack.max.x, stack.max.y - 1.0f}, {1.0f, bottom_line()});
}

}  // namespace quorvane::gui::edit_window
