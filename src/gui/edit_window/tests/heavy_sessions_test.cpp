// Sessions with huge data, made here and drawn headless in the Edit window:
// every list a frame draws stays bounded by the pixels in view (one mark a
// pixel column, lines reduced to a few points a column, list rows only where
// the list shows), lines of hundreds of thousands of points draw without
// growing the stack, and what is in view is drawn as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "audio-io/types.h"
#include "gui/edit_window/edit_window.h"
#include "gui/edit_window/rulers.h"
#include "gui/edit_window/toolbar.h"
#include "gui/look/theme.h"
#include "gui/shell/app.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/tests/heavy_session.h"
#include "imx/harness.h"
#include "imx/input.h"
#include "model/session.h"
#include "model/source.h"
#include "time/grid.h"
#include "time/tempo.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;
using imx::Shape;
using imx::Vec2;
using testing::Heavy;

constexpr imx::Rect kArea = Heavy::kArea;
constexpr imx::Color32 kLine = imx::Color32::from_rgb(240, 240, 240);
constexpr imx::Color32 kHandle = imx::Color32::from_rgb(40, 40, 40);
constexpr imx::Color32 kRail = imx::Color32::from_rgba_premultiplied(170, 170, 170, 170);

std::vector<Shape> shapes_of(const imx::Harness& h, Shape::Kind kind, imx::Color32 c) {
    std::vector<Shape> out;
    for (const auto& s : h.shapes())
        if (s.kind == kind && s.color == c) out.push_back(s);
    return out;
}

// The pixel columns of the shapes' first points: one a column means no two
// share one.
std::size_t columns_of(const std::vector<Shape>& shapes) {
    std::set<float> columns;
    for (const Shape& s : shapes) columns.insert(std::floor(s.points[0].x));
    return columns.size();
}

// ---- lines --------------------------------------------------------------------------

// 300,000 points on a lane (a ramp that turns every point, the worst a line can
// do): the whole lane in view draws one handle a pixel column and a line of a
// few points a column; zoomed in, exactly the points in view.
TEST(HeavyLanes, AutomationOfThreeHundredThousandPoints) {
    model::Track track = model::Track::make(model::TrackId{1}, "T", model::TrackKind::Audio, model::ChannelFormat::Mono, {});
    model::AutomationLane lane;
    lane.param = model::AutoParam::Volume{};
    constexpr int kPoints = 300000;
    constexpr std::int64_t kApart = 64;
    for (int i = 0; i < kPoints; ++i) lane.points.mut().push_back({i * kApart, i % 2 == 0 ? -40.0f : 6.0f});
    track.automation.push_back(lane);
    const imx::Rect area{{0.0f, 100.0f}, {1000.0f, 200.0f}};
    imx::Harness h{{1200.0f, 400.0f}};
    const auto draw = [&](std::int64_t origin, double spp) {
        h.frame([&](imx::Ui& ui) {
            imx::Painter p = ui.painter();
            ew::draw_automation(p, origin, track, model::AutoParam::Volume{}, area, spp, 0.0f);
        });
    };

    draw(0, static_cast<double>(kPoints * kApart) / 1000.0);
    auto lines = shapes_of(h, Shape::Kind::Polyline, kLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].points.size(), 4u * 1000u + 2u);
    EXPECT_GE(lines[0].points.size(), 2u * 1000u);
    EXPECT_EQ(lines[0].points.front().x, 0.0f);
    EXPECT_EQ(lines[0].points.back().x, 1000.0f);
    // The turns reach both levels in every column.
    float lo = lines[0].points[0].y, hi = lo;
    for (const Vec2& v : lines[0].points) lo = std::min(lo, v.y), hi = std::max(hi, v.y);
    EXPECT_LT(lo, 115.0f);  // +6 dB
    EXPECT_GT(hi, 165.0f);  // -40 dB
    auto handles = shapes_of(h, Shape::Kind::CircleFilled, kHandle);
    EXPECT_GE(handles.size(), 990u);
    EXPECT_LE(handles.size(), 1009u);
    EXPECT_EQ(columns_of(handles), handles.size());
    EXPECT_EQ(shapes_of(h, Shape::Kind::CircleStroke, kLine).size(), handles.size());

    // Eight points apart in the middle of the lane: every point in view, and only those.
    const std::int64_t origin = kPoints / 2 * kApart;
    draw(origin, kApart / 8.0);
    std::vector<float> inner, near;
    for (int i = 0; i < kPoints; ++i) {
        const float x = static_cast<float>((static_cast<double>(i * kApart) - static_cast<double>(origin)) / (kApart / 8.0));
        if (x > 0.0f && x < 1000.0f) inner.push_back(x);
        if (x > -4.0f && x < 1004.0f) near.push_back(x);
    }
    lines = shapes_of(h, Shape::Kind::Polyline, kLine);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].points.size(), inner.size() + 2);
    for (std::size_t i = 0; i < inner.size(); ++i) EXPECT_EQ(lines[0].points[i + 1].x, inner[i]);
    handles = shapes_of(h, Shape::Kind::CircleFilled, kHandle);
    ASSERT_EQ(handles.size(), near.size());
    for (std::size_t i = 0; i < near.size(); ++i) EXPECT_EQ(handles[i].points[0].x, near[i]);

    // A lane out of order (from a file, until the session is repaired) is
    // walked whole: its points in view, in its order.
    track.automation.front().points.mut() = {{500, 0.0f}, {100, -20.0f}, {2000, 3.0f}, {900, -6.0f}, {-50, 1.0f}};
    draw(0, 1.0);
    lines = shapes_of(h, Shape::Kind::Polyline, kLine);
    ASSERT_EQ(lines.size(), 1u);
    std::vector<float> xs;
    for (const Vec2& v : lines[0].points) xs.push_back(v.x);
    EXPECT_EQ(xs, (std::vector<float>{0.0f, 500.0f, 100.0f, 900.0f, 1000.0f}));
    handles = shapes_of(h, Shape::Kind::CircleFilled, kHandle);
    std::vector<float> hx;
    for (const Shape& sh : handles) hx.push_back(sh.points[0].x);
    EXPECT_EQ(hx, (std::vector<float>{500.0f, 100.0f, 900.0f}));
}

// A clip gain envelope of 400,000 points: zoomed out it draws within the
// pixels, zoomed in its marks are exactly the points in view.
TEST(HeavyLanes, GainEnvelopeOfFourHundredThousandPoints) {
    Heavy e;
    e.session().edit.set_flag("view.clip.gain_line", true);
    const model::TrackId t = e.add_tracks(1).front();
    e.track(t).height = model::TrackHeight::Medium;
    constexpr int kPoints = 400000;
    constexpr std::int64_t kApart = 100;
    model::Clip clip;
    clip.id = model::ClipId{e.session().alloc_id()};
    clip.name = "long";
    clip.length = kPoints * kApart;
    for (int i = 0; i < kPoints; ++i) clip.gain_env.push_back({i * kApart, i % 2 == 0 ? -30.0f : 10.0f});
    e.track(t).active_mut()->clips.push_back(clip);
    e.main();
    e.view(0.0, static_cast<double>(clip.length));
    e.main();
    const imx::Rect lane = e.lane(t);
    auto rails = shapes_of(e.h, Shape::Kind::Polyline, kRail);
    ASSERT_EQ(rails.size(), 1u);
    EXPECT_LE(rails[0].points.size(), 4u * static_cast<std::size_t>(lane.width() + 10.0f));
    auto marks = shapes_of(e.h, Shape::Kind::CircleFilled, kRail);
    EXPECT_GE(marks.size(), static_cast<std::size_t>(lane.width() - 2.0f));
    EXPECT_LE(marks.size(), static_cast<std::size_t>(lane.width() + 10.0f));
    EXPECT_EQ(columns_of(marks), marks.size());

    // Ten points apart in the middle: each mark where its point lies.
    e.view(static_cast<double>(clip.length / 2), static_cast<double>(clip.length / 2) + lane.width() * 10.0);
    e.main();
    std::vector<float> want;
    for (const auto& g : clip.gain_env) {
        const float x = e.x_of(g.at);
        if (x >= lane.min.x - 4.0f && x <= lane.max.x + 4.0f) want.push_back(x);
    }
    marks = shapes_of(e.h, Shape::Kind::CircleFilled, kRail);
    ASSERT_EQ(marks.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(marks[i].points[0].x, want[i]);
    rails = shapes_of(e.h, Shape::Kind::Polyline, kRail);
    ASSERT_EQ(rails.size(), 1u);
    EXPECT_EQ(rails[0].points.size(), want.size() + 2) << "the points in view and the two crossings of the lane's edges";
}

// Where a long envelope is cut to the points in view for the waveform's
// gain, each column keeps the gain the whole envelope gives it; an envelope
// out of order is read whole.
TEST(HeavyLanes, WaveformGainUnderALongEnvelopeIsTheClipsOwn) {
    for (const bool in_order : {true, false}) {
        SCOPED_TRACE(in_order ? "in order" : "out of order");
        Heavy e;
        const model::TrackId t = e.add_tracks(1).front();
        e.track(t).height = model::TrackHeight::Medium;
        constexpr std::int64_t kLength = 480000;
        audio_io::AudioBuffer buf;
        buf.sample_rate = 48000;
        // A square of ±0.5: every column holds both extremes.
        std::vector<float> square(kLength);
        for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? -0.5f : 0.5f;
        buf.channels.push_back(std::move(square));
        const model::SourceId source{e.session().alloc_id()};
        e.session().pool.insert(source, model::SourceAudio::make_shared(std::move(buf)));
        model::Clip clip;
        clip.id = model::ClipId{e.session().alloc_id()};
        clip.length = kLength;
        clip.content = model::ClipContent(model::AudioContent{source, 0});
        // 2,000 points zigzagging between -20 and +3 dB, several to a column.
        for (int i = 0; i < 2000; ++i) clip.gain_env.push_back({i * 240 + 7, i % 3 == 0 ? 3.0f : -20.0f + i % 7});
        if (!in_order) std::swap(clip.gain_env[10], clip.gain_env[1500]);
        e.track(t).active_mut()->clips.push_back(clip);
        e.main();
        e.view(60000.0, 420000.0);
        e.main();
        const imx::Rect lane = e.lane(t);
        const auto& zoom = e.session().edit.zoom;
        const Shape* mesh = nullptr;
        for (const Shape& s : e.h.shapes())
            if (s.kind == Shape::Kind::Mesh && s.points.size() >= 4 * 100) mesh = &s;
        ASSERT_NE(mesh, nullptr);
        const std::size_t columns = mesh->points.size() / 4;
        ASSERT_GE(columns, static_cast<std::size_t>(lane.width()) - 1);
        // Under a constant source the column's height is proportional to its gain.
        const auto gain = [&](std::size_t i) {
            const float x = mesh->points[4 * i].x;
            const std::int64_t q = std::clamp<std::int64_t>(
                ew::sample_at(x, lane.min.x, zoom.scroll, zoom.samples_per_px) - clip.start, 0, clip.length);
            return clip.gain_at(q);
        };
        const auto height = [&](std::size_t i) { return mesh->points[4 * i + 3].y - mesh->points[4 * i].y; };
        const double scale = height(0) / gain(0);
        for (std::size_t i = 0; i < columns; ++i)
            ASSERT_NEAR(height(i), gain(i) * scale, 1e-3 * height(i)) << "column " << i;
    }
}

// ---- rulers ----------------------------------------------------------------------------

struct Rulers : Heavy {
    imx::Rect stack() const { return {{0.0f, 100.0f}, {1000.0f, 100.0f + ew::ruler_stack_height(ids)}}; }
    imx::Rect band() const { return {{236.0f, stack().max.y}, {988.0f, 600.0f}}; }
    void draw() {
        h.frame([&](imx::Ui& ui) { ew::draw_rulers(*f.app, ui, stack(), band(), ids); });
    }
    void show(double from, double to) {
        auto& zoom = session().edit.zoom;
        zoom.samples_per_px = (to - from) / band().width();
        zoom.scroll = static_cast<std::int64_t>(from);
    }
    float x_of(std::int64_t s) {
        const auto& zoom = session().edit.zoom;
        return ew::sample_x(band().min.x, zoom.scroll, zoom.samples_per_px, s);
    }
    std::vector<std::string> ids;
};

// 200,000 markers, 200,000 key changes: zoomed out one flag and one name a
// pixel column; zoomed in every one in view, and none far from it.
TEST(HeavyRulers, MarkersAndKeyChangesDrawWhatTheViewShows) {
    Rulers r;
    constexpr int kMarks = 200000;
    constexpr std::int64_t kApart = 1000;
    auto& s = r.session();
    for (int i = 0; i < kMarks; ++i) {
        model::MemoryLocation m;
        m.number = static_cast<std::uint32_t>(i + 1);
        m.name = "M" + std::to_string(i + 1);
        m.start = i * kApart;
        s.markers.push_back(std::move(m));
        s.key_signatures.push_back({i * kApart + kApart / 2, i % 2 ? "A minor" : "E major"});
    }
    r.ids = {"markers", "key"};
    const imx::Color32 flag_colour = imx::Color32::from_rgb(232, 200, 64);
    const imx::Color32 key_line = imx::Color32::from_rgb(200, 180, 240);
    const auto names = [&] {
        std::size_t n = 0;
        for (const Shape& sh : r.h.shapes())
            if (sh.kind == Shape::Kind::Text && sh.text.size() > 1 && sh.text[0] == 'M' && std::isdigit(sh.text[1])) ++n;
        return n;
    };
    const float width = r.band().width();

    r.show(0.0, static_cast<double>(kMarks * kApart));
    r.draw();
    auto flags = shapes_of(r.h, Shape::Kind::FilledPolygon, flag_colour);
    EXPECT_GE(flags.size(), static_cast<std::size_t>(width) - 2);
    EXPECT_LE(flags.size(), static_cast<std::size_t>(width) + 6);
    EXPECT_EQ(names(), flags.size());
    // The flag's tip (its fourth corner) stands at the marker's x.
    std::vector<Shape> tips = flags;
    for (Shape& t : tips) t.points = {t.points[3]};
    EXPECT_EQ(columns_of(tips), tips.size());
    auto keys = shapes_of(r.h, Shape::Kind::Line, key_line);
    EXPECT_GE(keys.size(), static_cast<std::size_t>(width) - 2);
    EXPECT_LE(keys.size(), static_cast<std::size_t>(width) + 2);
    EXPECT_EQ(columns_of(keys), keys.size());

    // Ten points apart in the middle.
    const double mid = kMarks / 2 * kApart;
    r.show(mid, mid + width * 100.0);
    r.draw();
    flags = shapes_of(r.h, Shape::Kind::FilledPolygon, flag_colour);
    std::set<float> drawn;
    for (const Shape& f : flags) drawn.insert(f.points[3].x);
    std::size_t in_view = 0;
    for (int i = 0; i < kMarks; ++i) {
        const float x = r.x_of(i * kApart);
        if (x < r.band().min.x - 5.0f || x > r.band().max.x + 5.0f) continue;
        ++in_view;
        EXPECT_TRUE(drawn.contains(x)) << "marker " << i + 1 << " at " << x;
    }
    EXPECT_GE(in_view, 75u);
    EXPECT_LE(flags.size(), in_view + 20) << "a name can reach in from a little left of the view";
    for (const float x : drawn) EXPECT_GE(x, r.band().min.x - 4096.0f);
    EXPECT_EQ(names(), flags.size());
    keys = shapes_of(r.h, Shape::Kind::Line, key_line);
    EXPECT_GE(keys.size(), in_view - 1);
    EXPECT_LE(keys.size(), in_view + 20);
}

// 200,000 tempo changes in reverse order (only a file can hold them so): drawn
// zoomed out, one mark and one handle a pixel column at most.
TEST(HeavyRulers, ReversedTempoMapDrawsZoomedOut) {
    Rulers r;
    constexpr int kChanges = 200000;
    auto& map = r.session().tempo;
    map.tempos.clear();
    for (int i = kChanges - 1; i >= 0; --i) map.tempos.push_back({i * 96, 60.0 + (i * 37) % 121});
    r.ids = {"tempo", "tempo_editor"};
    // Placed in file order the map runs back towards 0; at 60 bpm, its
    // slowest, a tick lasts 50 samples.
    r.show(0.0, kChanges * 96.0 * 50.0);
    r.draw();
    const auto marks = shapes_of(r.h, Shape::Kind::FilledPolygon, imx::Color32::from_rgb(220, 60, 50));
    const auto handles = shapes_of(r.h, Shape::Kind::CircleFilled, imx::Color32::from_rgb(140, 230, 160));
    EXPECT_GE(marks.size(), 100u);
    EXPECT_LE(marks.size(), static_cast<std::size_t>(r.band().width()) + 2);
    EXPECT_EQ(handles.size(), marks.size());
    const auto graph = shapes_of(r.h, Shape::Kind::Polyline, imx::Color32::from_rgb(140, 230, 160));
    ASSERT_EQ(graph.size(), 1u);
    EXPECT_LE(graph[0].points.size(), 3 * marks.size());
}

// The marker lines across the rows: one a pixel column.
TEST(HeavyRulers, MarkerLinesOverTheRowsOneAPixelColumn) {
    Heavy e;
    e.add_tracks(3);
    e.session().edit.set_flag("view.marker.ruler_lines", true);
    for (int i = 0; i < 200000; ++i) {
        model::MemoryLocation m;
        m.number = static_cast<std::uint32_t>(i + 1);
        m.start = i * 500;
        e.session().markers.push_back(std::move(m));
    }
    e.main();
    e.view(0.0, 200000.0 * 500.0);
    e.main();
    const auto lines = shapes_of(e.h, Shape::Kind::Line, imx::Color32::from_rgba_premultiplied(64, 55, 18, 70));
    EXPECT_GE(lines.size(), static_cast<std::size_t>(e.timeline().width()) - 3);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(e.timeline().width()) + 1);
    EXPECT_EQ(columns_of(lines), lines.size());
}

// Each column's line is the last marker's of that column, in start order
// (found by halving) as out of it (found by the walk), and only markers
// strictly inside the view draw one.
TEST(HeavyRulers, MarkerLineOfAColumnIsItsLastMarkers) {
    Heavy e;
    e.add_tracks(2);
    e.session().edit.set_flag("view.marker.ruler_lines", true);
    for (int i = 0; i < 20000; ++i) {
        model::MemoryLocation m;
        m.number = static_cast<std::uint32_t>(i + 1);
        m.start = std::int64_t{i} * 500 + (i % 7) * 37;
        m.color = model::Rgb{static_cast<std::uint8_t>(i % 251), static_cast<std::uint8_t>(i % 13 * 19), 40};
        e.session().markers.push_back(std::move(m));
    }
    e.main();
    for (const bool sorted : {true, false}) {
        SCOPED_TRACE(sorted ? "in start order" : "out of order");
        if (!sorted) std::swap(e.session().markers.mut(10), e.session().markers.mut(11));
        // From inside the list to past its end, so both view edges cut it.
        e.view(1234567.0, 20000.0 * 500.0 + 100000.0);
        e.main();
        const float left = e.timeline().min.x, right = e.timeline().max.x;
        std::map<int, imx::Color32> expected;
        for (const auto& m : e.session().markers) {
            const float x = e.x_of(m.start);
            if (!(x > left && x < right)) continue;
            expected[static_cast<int>(std::floor(x - left))] =
                imx::Color32::from_rgba_premultiplied(static_cast<std::uint8_t>(std::lround(m.color->r * 0.4)),
                                                     static_cast<std::uint8_t>(std::lround(m.color->g * 0.4)),
                                                     static_cast<std::uint8_t>(std::lround(m.color->b * 0.4)), 102);
        }
        std::map<int, imx::Color32> drawn;
        for (const Shape& sh : e.h.shapes())
            if (sh.kind == Shape::Kind::Line && sh.points[0].y == e.timeline().min.y &&
                sh.points[1].y == e.timeline().max.y && sh.color.a == 102)
                drawn[static_cast<int>(std::floor(sh.points[0].x - left))] = sh.color;
        EXPECT_GT(expected.size(), 500u);
        EXPECT_EQ(drawn, expected);
    }
}

// A change on every bar, `count` of them, cycling 3/4, 4/4, 7/8, 5/4 and 6/8.
std::vector<time::MeterEvent> meter_changes(int count) {
    constexpr std::pair<std::uint32_t, std::uint32_t> kCycle[] = {{3, 4}, {4, 4}, {7, 8}, {5, 4}, {6, 8}};
    std::vector<time::MeterEvent> out;
    time::Tick tick = 0;
    for (int i = 0; i < count; ++i) {
        const auto [num, den] = kCycle[i % 5];
        out.push_back({tick, num, den});
        tick += static_cast<time::Tick>(num * (3840 / den));
    }
    return out;
}

// The meter ruler searches a long list in order instead of walking it; what it
// writes is what the walk over the whole list writes (every change whose text
// can reach the view, none on a point already written, one past the right
// edge), for lists in order, with tempo changes, and for lists the search
// cannot take (out of order, or placed by a tempo map that runs back).
TEST(HeavyRulers, MeterRulerWritesWhatTheWalkWrites) {
    struct Case {
        const char* name;
        std::function<void(time::TempoMap&)> shape;
    };
    const Case cases[] = {
        {"in order", [](time::TempoMap&) {}},
        {"in order under tempo changes",
         [](time::TempoMap& m) {
             m.tempos.clear();
             for (int i = 0; i < 60; ++i) m.tempos.push_back({i * 200000, 60.0 + (i * 53) % 140});
         }},
        {"out of order", [](time::TempoMap& m) { std::swap(m.meters.mut()[3000], m.meters.mut()[3001]); }},
        {"under a tempo map that runs back",
         [](time::TempoMap& m) { m.tempos = {{0, 120.0}, {2000000, 90.0}, {1000000, 140.0}}; }},
    };
    constexpr int kChanges = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rulers r;
        r.ids = {"meter"};
        auto& map = r.session().tempo;
        map.meters = meter_changes(kChanges);
        c.shape(map);
        const double end = map.ticks_to_samples(map.meters.back().tick, 48000);
        for (const auto& [from, to] : {std::pair{0.0, end * 1.05}, std::pair{end * 0.3, end * 0.32},
                                       std::pair{end * 0.5, end * 0.5 + 480000.0}}) {
            SCOPED_TRACE(from);
            r.show(from, to);
            r.draw();
            const time::TempoMap& now = r.f.app->engine->session().tempo;
            std::vector<std::pair<float, std::string>> want;
            std::optional<float> last;
            bool past_right = false;
            for (const time::MeterEvent& m : now.meters) {
                const float x = r.x_of(std::llround(now.ticks_to_samples(m.tick, 48000)));
                if (x < r.band().min.x - 200.0f || (past_right && x > r.band().max.x) ||
                    (last && x >= *last && x < *last + 1.0f))
                    continue;
                past_right = past_right || x > r.band().max.x;
                last = x;
                want.emplace_back(x + 6.0f, std::to_string(m.numerator) + "/" + std::to_string(m.denominator));
            }
            std::vector<std::pair<float, std::string>> got;
            for (const Shape& s : r.h.shapes())
                if (s.kind == Shape::Kind::Text && s.text.find('/') != std::string::npos)
                    got.emplace_back(s.points[0].x, s.text);
            EXPECT_GT(want.size(), 5u);
            EXPECT_EQ(got, want);
        }
    }
}

// The Edit window builds a long meter list's segments once for each written
// state of the list, whatever it looks up in it (the bar scale, the meter
// ruler, the grid lines and steps of every row, the counters and the MIDI
// readout): none on an idle frame, a view change (a new snapshot), a fader
// drag or an automation write; a change to the list is built and shown.
TEST(HeavyRulers, MeterSegmentsAreKeyedOnTheList) {
    Heavy e;
    e.add_tracks(6);
    auto& s = e.session();
    s.edit.rulers = {"bars_beats", "meter"};
    s.edit.main_counter = time::TimeFormat::BarsBeats;
    s.edit.grid = time::GridValue{time::GridValue::Note{time::NoteValue::Quarter, false, false}};
    s.tempo.meters = meter_changes(20000);
    const auto frame = [&] {
        e.h.frame([&](imx::Ui& ui) {
            toolbar::show(*e.f.app, ui, imx::Rect{{0.0f, 0.0f}, {1200.0f, ew::kToolbarHeight}});
            ew::main_area_content(*e.f.app, ui, imx::Rect{{0.0f, ew::kToolbarHeight}, {1200.0f, 800.0f}});
        });
    };
    frame();
    e.view(1.0e8, 1.2e8);
    frame();
    ASSERT_GT(e.f.app->edit_window.layout.rows.size(), 0u);
    const auto bars = [&] {
        std::size_t n = 0;
        for (const Shape& sh : e.h.shapes()) n += sh.kind == Shape::Kind::Text && sh.text.find('/') != std::string::npos;
        return n;
    };
    ASSERT_GT(bars(), 0u) << "the meter ruler writes changes";

    const std::uint64_t reads = time::meter_segment_builds();
    frame();
    EXPECT_EQ(time::meter_segment_builds(), reads) << "an idle frame";

    const Vec2 over_lanes = e.timeline().center();
    for (int i = 0; i < 3; ++i) {
        const std::int64_t scroll = e.f.app->engine->session().edit.zoom.scroll;
        e.h.move_to(over_lanes);
        e.h.push(imx::event::Wheel{imx::WheelUnit::Point, {-60.0f, 0.0f}, imx::TouchPhase::Move, {}});
        frame();
        frame();
        EXPECT_NE(e.f.app->engine->session().edit.zoom.scroll, scroll) << "the view moved";
        EXPECT_EQ(time::meter_segment_builds(), reads) << "a wheel step sideways";
    }
    const model::TrackId first = e.f.app->engine->session().tracks.front()->id;
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t revision = e.f.app->engine->revision();
        json::Value fader = json::Value::object({{"track", first.value}, {"db", -3.0 - i}});
        ASSERT_TRUE(e.f.app->engine->execute_merged("mix.volume", fader, "fader drag"));
        frame();
        json::Value point = json::Value::object({{"track", first.value}, {"param", "volume"}, {"at", 48000 * (i + 1)}, {"value", -6.0}});
        ASSERT_TRUE(e.f.app->engine->execute_merged("automation.set_point", point, "automation pass"));
        frame();
        EXPECT_GT(e.f.app->engine->revision(), revision);
        EXPECT_EQ(time::meter_segment_builds(), reads) << "a fader drag and an automation write";
    }

    // The change is read and shown: every change from the 1,000th on is 2/4.
    const std::size_t twos = [&] {
        std::size_t n = 0;
        for (const Shape& sh : e.h.shapes()) n += sh.kind == Shape::Kind::Text && sh.text == "2/4";
        return n;
    }();
    EXPECT_EQ(twos, 0u);
    auto& meters = e.session().tempo.meters.mut();
    for (std::size_t i = 1000; i < meters.size(); ++i) meters[i] = {meters[i].tick, 2, 4};
    frame();
    EXPECT_EQ(time::meter_segment_builds(), reads + 1);
    std::size_t after = 0;
    for (const Shape& sh : e.h.shapes()) after += sh.kind == Shape::Kind::Text && sh.text == "2/4";
    EXPECT_GT(after, 0u);
}

// ---- many tracks ------------------------------------------------------------------------

// The overview strip of 20,000 tracks shows the rows its height holds; a row
// of 5,000 touching clips of one colour is one rectangle.
TEST(HeavyTracks, OverviewStripDrawsTheRowsItHolds) {
    Heavy e;
    bool first = true;
    e.add_tracks(20000, [&](model::Track& t) {
        model::Clip c;
        c.length = 48000;
        c.color = model::Rgb{1, 2, 3};
        for (int i = 0; i < (first ? 5000 : 1); ++i) {
            c.id = model::ClipId{e.session().alloc_id()};
            c.start = i * 48000;
            t.active_mut()->clips.push_back(c);
        }
        first = false;
    });
    e.f.app->ui_state.show_universe = true;
    e.h.frame([&](imx::Ui& ui) { ew::show(*e.f.app, ui, kArea); });
    // In the strip below the toolbar (the Clips panel shows the colour too).
    std::vector<Shape> rects;
    for (const Shape& s : shapes_of(e.h, Shape::Kind::RectFilled, imx::Color32::from_rgb(1, 2, 3)))
        if (s.points[0].y >= 78.0f && s.points[1].y <= 78.0f + 64.0f) rects.push_back(s);
    // The strip is 64 high, its inner part 56: a row a point.
    EXPECT_GE(rects.size(), 50u);
    EXPECT_LE(rects.size(), 65u);
    std::size_t first_row = 0;
    for (const Shape& s : rects)
        if (s.points[0].y < rects.front().points[0].y + 0.5f) ++first_row;
    EXPECT_EQ(first_row, 1u) << "the first track's clips are one rectangle";
}

// With 20,000 tracks all selected the insertion line is drawn on the rows in
// view only.
TEST(HeavyTracks, InsertionLineOnTheRowsInView) {
    Heavy e;
    const auto ids = e.add_tracks(20000);
    e.session().edit.selected_tracks = ids;
    e.session().edit.selection = {48000, 48000};
    e.main();
    const auto lines = shapes_of(e.h, Shape::Kind::Line, imx::Color32::from_rgb(230, 230, 230));
    const float rows_in_view = e.timeline().height() / (ew::lane_height(model::TrackHeight::Medium) + 1.0f);
    EXPECT_GE(lines.size(), static_cast<std::size_t>(rows_in_view));
    EXPECT_LE(lines.size(), static_cast<std::size_t>(rows_in_view) + 2);
    EXPECT_EQ(e.f.app->edit_window.layout.rows.size(), 20000u) << "every row is laid out";
}

// The row layout, the content's end and the clip list are kept between
// frames while the session keeps the same track list, files and selection;
// each change to them shows in the next frame, as it did when every frame
// read them afresh.
TEST(HeavyTracks, KeptFactsFollowEveryChange) {
    Heavy e;
    const auto ids = e.add_tracks(3);
    e.main();
    ASSERT_EQ(e.f.app->edit_window.layout.rows.size(), 3u);
    EXPECT_EQ(e.f.app->edit_window.layout.rows[1].rect.height(), 88.0f);

    // Through the engine, as the user would: the commands make new lists.
    ASSERT_TRUE(e.f.app->run("track.hide", json::Value{{"tracks", json::Value::array({ids[0].value})}, {"hidden", true}}));
    e.main();
    ASSERT_EQ(e.f.app->edit_window.layout.rows.size(), 2u);
    EXPECT_EQ(e.f.app->edit_window.layout.rows[0].track, ids[1].value);
    // In place on the session, as the tests do.
    e.track(ids[2]).height = model::TrackHeight::Large;
    e.main();
    EXPECT_EQ(e.f.app->edit_window.layout.rows[1].rect.height(), 132.0f);

    // The horizontal scroll bar's thumb spans the view over the content plus
    // thirty seconds: a longer clip makes it shorter.
    const auto thumb = [&] {
        float widest = 0.0f;
        for (const Shape& sh : shapes_of(e.h, Shape::Kind::RectFilled, imx::Color32::from_rgb(78, 78, 80)))
            if (sh.points[0].y >= e.timeline().max.y) widest = sh.points[1].x - sh.points[0].x;
        return widest;
    };
    e.session().edit.zoom.samples_per_px = 48000.0 * 10.0 / e.timeline().width();  // ten seconds in view
    e.main();
    const float before = thumb();
    model::Clip c;
    c.id = model::ClipId{e.session().alloc_id()};
    c.name = "late";
    c.start = 48000 * 90;
    c.length = 48000;
    e.track(ids[1]).active_mut()->clips.push_back(c);
    e.main();
    EXPECT_NEAR(before / thumb(), (91.0 + 30.0) / 30.0, 0.05);

    // The clip list: a new clip shows, and so does a new selection.
    imx::Harness list{{300.0f, 600.0f}};
    const auto panel = [&] { list.frame([&](imx::Ui& ui) { side_and_floating_panels::clip_list(*e.f.app, ui); }); };
    panel();
    ASSERT_NE(list.node(imx::Role::Button, "late"), nullptr);
    EXPECT_FALSE(list.node(imx::Role::Button, "late")->selected);
    EXPECT_EQ(list.node(imx::Role::Button, "later"), nullptr);
    c.id = model::ClipId{e.session().alloc_id()};
    c.name = "later";
    c.start = 48000 * 100;
    e.track(ids[2]).active_mut()->clips.push_back(c);
    e.session().edit.selected_clips = {e.track(ids[1]).active()->clips.front().id};
    panel();
    ASSERT_NE(list.node(imx::Role::Button, "later"), nullptr);
    EXPECT_TRUE(list.node(imx::Role::Button, "late")->selected);
}

}  // namespace
}  // namespace quorvane::gui
