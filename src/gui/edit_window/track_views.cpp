// Track views: the view ids and labels, the view menu, the text ids and value
// ranges of automation parameters, the automation curve of a lane and the rule
// by which the automation pass picks the tracks it writes.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dsp/catalog.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/widgets/widgets.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::themed;

namespace {

// Works on the track and session data passed in and keeps nothing between calls. view_menu joins
// the fixed views of a track's kind with the parameters of its inserts, and a choice goes out as a
// track.view command with the track and view ids. draw_automation maps a lane's points to pixels,
// finding the visible stretch first, and falls back on resting_value where the lane is empty.
// write_back_tracks only decides and reports: it returns track ids with volumes and leaves the
// writing to its caller.
imx::Color32 line_color() { return themed(rgb(240, 240, 240), rgb(40, 42, 48)); }
imx::Color32 label_color() { return themed(rgb(150, 150, 152), rgb(95, 98, 106)); }

// The sample under x, cut toward zero, saturating; 0 when not a number.
std::int64_t sample_under(float x, std::int64_t origin, double spp, float origin_x) {
    // With origin 1000, spp 10 and origin_x 50, x = 52.5 gives 1000 + 10 * 2.5 = 1025.
    const double v = std::trunc(static_cast<double>(origin) + spp * (static_cast<double>(x) - origin_x));
    if (std::isnan(v)) return 0;
    // These tests must stay ahead of the cast, since converting a double outside the int64 range
    // is undefined behaviour.
    if (v >= 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.223372036854775e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The value a parameter has where its lane holds no points.
float resting_value(const model::Track& track, const model::AutoParam& param) {
    switch (param.kind()) {
        case model::AutoParam::Kind::Volume: return track.mixer.volume_db;
        case model::AutoParam::Kind::Pan: {
            // A pan index beyond the channels the mixer holds reads as 0 instead of running past
            // the end.
            const std::size_t c = std::get<model::AutoParam::Pan>(param.value).index;
            return c < track.mixer.pan.size() ? track.mixer.pan[c] : 0.0f;
        }
        default: return 0.0f;
    }
}

void view_entry(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, const std::string& id, imx::Id base) {
    const std::string label = view_label(id);
    const bool current = track.view == id;
    const imx::Id item = base.with(id);
    const bool chosen = widgets::menu_line(ui, label, current, item);
    if (!chosen) return;
    json::Value p = json::Value::object();
    p["track"] = track.id.value;
    p["view"] = id;
    (void)app.run("track.view", std::move(p));
}

}  // namespace

std::string view_label(std::string_view view) {
    // Text that does not parse as an automation parameter serves as its own label.
    if (const auto param = model::AutoParam::parse(view)) return param->label();
    return std::string(view);
}

std::string automation_id(const model::AutoParam& param) { return param_text_id(param); }

std::pair<float, float> plugin_range(std::span<const std::optional<model::Insert>> inserts,
                                     const model::AutoParam& param) {
    const auto* p = std::get_if<model::AutoParam::Plugin>(&param.value);
    if (!p) return {0.0f, 1.0f};
    // The range test guards the indexing, and a slot may exist yet be empty. Each failed lookup in
    // this chain, like a parameter that is not a plugin's, gives 0 to 1, so callers get a usable
    // range without checking.
    if (p->slot >= inserts.size() || !inserts[p->slot]) return {0.0f, 1.0f};
    const dsp::PluginInfo* info = dsp::plugin_info(inserts[p->slot]->plugin);
    if (!info) return {0.0f, 1.0f};
    const dsp::ParamInfo* pi = info->param(p->param);
    if (!pi) return {0.0f, 1.0f};
    return {pi->min, pi->max};
}

std::vector<std::string> view_ids(model::TrackKind kind) {
    using K = model::TrackKind;
    // Kinds not named below start from an empty list and offer just volume, pan and mute.
    std::vector<std::string> out;
    if (kind == K::Midi || kind == K::Instrument) out = {"notes", "regions", "blocks"};
    else if (kind == K::Audio || kind == K::Video) out = {"waveform", "blocks", "clip_gain", "playlists"};
    for (const char* a : {"volume", "pan", "mute"}) out.emplace_back(a);
    return out;
}

void view_menu(QuorvaneApp& app, imx::Ui& ui, const model::Track& track) {
    const imx::Id base = imx::Id::of("view_menu").with(track.id.value);
    for (const std::string& id : view_ids(track.kind)) view_entry(app, ui, track, id, base);
    const auto& inserts = track.mixer.inserts;
    for (std::size_t slot = 0; slot < inserts.size(); ++slot) {
        // Empty slots are skipped but still counted: with slots 0 and 2 filled, the second
        // submenu's view ids carry slot 2, not 1.
        if (!inserts[slot]) continue;
        const dsp::PluginInfo* info = dsp::plugin_info(inserts[slot]->plugin);
        if (!info) continue;  // hosted processors list no parameters here
        const imx::Id sub = base.with("slot").with(static_cast<std::uint64_t>(slot));
        ui.submenu(info->name, sub, [&](imx::Ui& inner) {
            for (const dsp::ParamInfo& param : info->params) {
                const std::string id = automation_id(model::AutoParam{model::AutoParam::Plugin{
                    static_cast<std::uint8_t>(slot), std::string(param.id)}});
                // The item id hangs under the slot's id, so the same plugin in two slots does not
                // produce clashing entries.
                if (!inner.menu_item(param.name, sub.with(param.id))) continue;
                json::Value p = json::Value::object();
                p["track"] = track.id.value;
                p["view"] = id;
                (void)app.run("track.view", std::move(p));
            }
        });
    }
}

void draw_automation(imx::Painter& painter, std::int64_t origin, const model::Track& track,
                     const model::AutoParam& param, imx::Rect lane, double spp, float origin_x, imx::Context* fonts) {
    if (!lane.usable()) return;
    const auto [lo, hi] = param_draw_range(track, param);
    const float top = lane.min.y, bottom = lane.max.y, left = lane.min.x, right = lane.max.x;
    // Keeps 4 pixels free at top and bottom. In a lane from 100 to 160 with range 0 to 1, a value
    // of 0.25 lands at 156 - 0.25 * 52 = 143. NaN is replaced by lo because clamp would let it
    // through, and the small floor on the divisor avoids dividing by zero when lo equals hi.
    const auto y_of = [&](float v) {
        const float c = std::isnan(v) ? lo : std::clamp(v, lo, hi);
        const float norm = std::clamp((c - lo) / std::max(hi - lo, 0.000001f), 0.0f, 1.0f);
        return (bottom - 4.0f) - norm * (bottom - top - 8.0f);
    };
    const imx::Stroke stroke{1.5f, line_color()};
    const model::AutomationLane* found = track.lane(param);
    if (!found || found->points->empty()) {
        const float y = y_of(resting_value(track, param));
        painter.line({left, y}, {right, y}, stroke);
    } else {
        const model::AutomationLane& l = *found;
        const double step = detail::view_spp(spp);
        // Both positions become doubles before the subtraction, so far apart values cannot
        // overflow an int64.
        const auto x_of = [&](std::int64_t at) {
            return static_cast<float>(origin_x + (static_cast<double>(at) - static_cast<double>(origin)) / step);
        };
        const float fallback = resting_value(track, param);
        const auto& pts = *l.points;
        // Points in position order (every lane the commands leave) lie in x
        // order: the ones in view are found by halving, and a lane of a
        // million points costs what its visible part costs. A lane read from
        // a file may be in another order until the session is repaired: it
        // is walked whole.
        const bool in_order =
            std::is_sorted(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        // Together with first_from this bounds the points strictly between two edges. Halving is
        // valid only on ordered points; otherwise the pair returns the whole lane and the loops
        // must test each x themselves.
        const auto first_past = [&](float edge) {
            if (!in_order) return pts.begin();
            return std::partition_point(pts.begin(), pts.end(), [&](const auto& pt) { return !(x_of(pt.at) > edge); });
        };
        const auto first_from = [&](float edge) {
            if (!in_order) return pts.end();
            return std::partition_point(pts.begin(), pts.end(), [&](const auto& pt) { return x_of(pt.at) < edge; });
        };
        std::vector<imx::Vec2> line;
        // The curve starts with the lane's value at the left edge, and ends likewise at the right,
        // so segments coming from points outside the view are still drawn.
        line.push_back({left, y_of(l.value_at(sample_under(left, origin, spp, origin_x), fallback))});
        // Comparing with < also ends the loop when the bounds cross. If x_of gives NaN, first_past
        // returns the end and first_from the beginning.
        for (auto it = first_past(left), end = first_from(right); it < end; ++it) {
            const float x = x_of(it->at);
            if (x > left && x < right) line.push_back({x, y_of(it->value)});
        }
        line.push_back({right, y_of(l.value_at(sample_under(right, origin, spp, origin_x), fallback))});
        painter.polyline(line, stroke);
        // One handle a pixel column, the first point's: where points crowd
        // closer the handles would cover each other and the line shows their
        // spread. In order, the next column's first point is found by halving.
        const auto handle = [&](float x, float value) {
            painter.circle_filled({x, y_of(value)}, 3.0f, rgb(40, 40, 40));
            painter.circle_stroke({x, y_of(value)}, 3.0f, stroke);
        };
        if (in_order) {
            // The edges are widened by 4 pixels so a handle of radius 3 centred just outside the
            // lane still shows its visible part.
            for (auto it = first_past(left - 4.0f), end = first_from(right + 4.0f); it < end;) {
                const float x = x_of(it->at);
                handle(x, it->value);
                // A point at x = 10.2 gives next = 11, so points at 10.6 and 10.9 are passed over
                // and one at 11.0 gets the next handle.
                const float next = std::floor(x) + 1.0f;
                const auto past = std::partition_point(it, end, [&](const auto& pt) { return x_of(pt.at) < next; });
                // Guarantees progress. For very large x, adding 1 to a float changes nothing, the
                // search returns the same point, and the loop would otherwise never end.
                it = past == it ? it + 1 : past;
            }
        } else {
            detail::ColumnPick shown(left - 4.0f, right + 4.0f);
            // Unordered points cannot be skipped by column, so each one is tested and offered by
            // index, from last to first.
            for (std::size_t i = pts.size(); i-- > 0;) {
                const float x = x_of(pts[i].at);
                if (x > left - 4.0f && x < right + 4.0f) shown.offer(x, i);
            }
            for (const std::size_t i : shown.kept()) handle(x_of(pts[i].at), pts[i].value);
        }
    }
    detail::text_at(painter, {left + 6.0f, top + 9.0f}, detail::Anchor::LeftCenter, param.label(), label_color(),
                    detail::proportional(fonts, 10.0f));
}

std::vector<std::pair<model::TrackId, float>> write_back_tracks(const model::Session& session,
                                                                std::optional<model::TrackId> touching,
                                                                const std::set<model::TrackId>& latched) {
    std::vector<std::pair<model::TrackId, float>> out;
    for (const auto& track : session.tracks) {
        // False for every track when nothing is being touched.
        const bool touched = touching && *touching == track->id;
        bool write = false;
        switch (track->mixer.automation_mode) {
            case model::AutomationMode::Write: write = true; break;
            case model::AutomationMode::Touch: write = touched; break;
            case model::AutomationMode::Latch:
            // Either condition is enough. A track in latched that is no longer touched is still
            // written here, but would not be in Touch mode.
            case model::AutomationMode::TouchLatch: write = touched || latched.contains(track->id); break;
            case model::AutomationMode::Off:
            case model::AutomationMode::Read:
            case model::AutomationMode::Trim: break;
        }
        // The value is the mixer's volume at the time of the call, and the result follows the
        // session's track order.
        if (write) out.emplace_back(track->id, track->mixer.volume_db);
    }
    return out;
}

}  // namespace quorvane::gui::edit_window
