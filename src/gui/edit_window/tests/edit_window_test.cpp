// The Edit window drawn headless: the frame's strips, the timeline geometry
// and EditLayout, wheel and pinch input, following the playhead, rows with
// bar and grid lines, clips with their colours, gain rails and readouts,
// waveforms, the status line, the panel tabs and the overview strip.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "audio-io/types.h"
#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "midi/sequence.h"
#include "model/session.h"
#include "model/source.h"
#include "model/tests/session_gen.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;
using imx::Shape;
using testing::AppFixture;

constexpr imx::Rect kArea{{0.0f, 0.0f}, {1200.0f, 700.0f}};

struct EditFixture {
    EditFixture() {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
    }
    model::Session& session() { return f.session(); }
    model::Track& track(model::TrackId id) { return f.track(id); }
    model::TrackId add_track(model::ChannelFormat format = model::ChannelFormat::Mono) {
        return session().add_track(model::TrackKind::Audio, format);
    }
    model::Clip& add_clip(model::TrackId t, std::int64_t start, std::int64_t length) {
        model::Clip c;
        c.id = model::ClipId{session().alloc_id()};
        c.name = "clip";
        c.start = start;
        c.length = length;
        auto& pl = *track(t).active_mut();
        pl.clips.push_back(c);
        return pl.clips.back();
    }
    // Draws the main area alone in `area`.
    imx::FrameOutput main(imx::Rect area = kArea) {
        return h.frame([&](imx::Ui& ui) { ew::main_area_content(*f.app, ui, area); });
    }
    imx::FrameOutput window(imx::Rect area = kArea) {
        return h.frame([&](imx::Ui& ui) { ew::show(*f.app, ui, area); });
    }
    std::vector<Shape> shapes_of(Shape::Kind kind, imx::Color32 c) const {
        std::vector<Shape> out;
        for (const auto& s : h.shapes())
            if (s.kind == kind && s.color == c) out.push_back(s);
        return out;
    }
    const Shape* text(std::string_view t) const {
        for (const auto& s : h.shapes())
            if (s.kind == Shape::Kind::Text && s.text == t) return &s;
        return nullptr;
    }
    EditLayout& layout() { return f.app->edit_window.layout; }

    AppFixture f;
    imx::Harness h{{1400.0f, 900.0f}};
};

// ---- geometry ---------------------------------------------------------------

TEST(EditGeometry, RowHeightsHeaderWidthAndMinimumSize) {
    using H = model::TrackHeight;
    const std::pair<H, float> heights[] = {{H::Micro, 16}, {H::Mini, 24},   {H::Small, 46},    {H::Medium, 88},
                                           {H::Large, 132}, {H::Jumbo, 220}, {H::Extreme, 440}, {H::Fit, 88}};
    for (auto [h, px] : heights) {
        EXPECT_EQ(ew::lane_height(h), px) << static_cast<int>(h);
        EXPECT_EQ(ew::lane_rect(h, 10.0f, 300.0f, 900.0f), (imx::Rect{{300, 10}, {900, 10 + px}}));
    }

    model::Track t = model::Track::make(model::TrackId{1}, "A", model::TrackKind::Audio, model::ChannelFormat::Mono, {});
    t.playlists.push_back(model::Playlist{"A.1", {}});
    t.playlists.push_back(model::Playlist{"A.2", {}});
    EXPECT_EQ(ew::row_height(t), 88.0f);  // alternates add lanes only while shown
    t.view = "playlists";
    EXPECT_EQ(ew::row_height(t), 88.0f + 2 * 46.0f);

    model::EditState edit;
    EXPECT_EQ(ew::header_width(edit), 236.0f);
    edit.set_flag("edit_view.io", true);
    edit.set_flag("edit_view.comments", true);
    EXPECT_EQ(ew::edit_columns(edit), (std::vector<std::string_view>{"io", "comments"}));
    EXPECT_EQ(ew::header_width(edit), 236.0f + 224.0f);
    edit.set_flag("edit_view.all", true);
    EXPECT_EQ(ew::header_width(edit), 236.0f + 6 * 112.0f);

    // Five default rulers; the tempo editor counts only beside a tempo ruler.
    model::EditState plain;
    EXPECT_EQ(ew::main_area_minimum(plain), (imx::Vec2{300.0f, 100.0f + 5 * 17.0f}));
    plain.set_flag("view.ruler.tempo_editor", true);
    EXPECT_EQ(ew::main_area_minimum(plain).y, 100.0f + 5 * 17.0f + 56.0f);
    EXPECT_EQ(ew::ruler_list(plain), (std::vector<std::string>{"bars_beats", "min_secs", "tempo", "tempo_editor", "meter",
                                                               "markers"}));
    plain.rulers = {"bars_beats", "markers"};
    EXPECT_EQ(ew::main_area_minimum(plain).y, 100.0f + 2 * 17.0f);
    EXPECT_EQ(ew::ruler_list(plain), plain.rulers);
}

TEST(EditMainArea, TimelineRowsAndFolders) {
    EditFixture e;
    const auto a = e.add_track();
    const auto hidden = e.add_track();
    const auto folder = e.session().add_track(model::TrackKind::Folder, model::ChannelFormat::Mono);
    const auto member = e.add_track();
    const auto inner = e.session().add_track(model::TrackKind::Folder, model::ChannelFormat::Mono);
    const auto inner_member = e.add_track();
    const auto orphan = e.add_track();
    e.track(hidden).hidden = true;
    e.track(folder).folder_open = false;
    e.track(member).folder = folder;
    e.track(inner).folder = folder;  // hidden: its own folder is closed
    e.track(inner_member).folder = inner;  // shown: its own folder is open
    e.track(orphan).folder = model::TrackId{9999};
    e.track(a).height = model::TrackHeight::Small;
    e.session().edit.set_flag("edit_view.io", true);
    e.main();

    const auto& l = e.layout();
    // Header 236 + 112; five rulers of 17 + 6; scroll bars 12 and 14.
    EXPECT_EQ(l.timeline, (imx::Rect{{348.0f, 91.0f}, {1188.0f, 686.0f}}));
    std::vector<std::uint64_t> ids;
    for (const auto& r : l.rows) ids.push_back(r.track);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{a.value, folder.value, inner_member.value, orphan.value}));
    EXPECT_EQ(l.rows[0].rect, (imx::Rect{{0.0f, 91.0f}, {1188.0f, 137.0f}}));
    EXPECT_EQ(l.rows[1].rect.min.y, 138.0f);  // one-point gap
    EXPECT_EQ(l.content_h, 47.0f + 3 * 89.0f);

    // The JSON answer has exactly the seven keys.
    const json::Value j = to_json(l);
    EXPECT_EQ(j.size(), 7u);
    EXPECT_EQ(j["rows"][0][0], a.value);
    EXPECT_EQ(j["timeline"], json::Value({348.0, 91.0, 1188.0, 686.0}));
}

TEST(EditMainArea, EmptySessionAndTheEmptyAreaClick) {
    EditFixture e;
    e.session().edit.selection = {100, 200};
    e.main();
    EXPECT_TRUE(e.layout().rows.empty());
    EXPECT_EQ(e.layout().content_h, 0.0f);
    const imx::Rect tl = e.layout().timeline;
    e.h.move_to(tl.center());
    e.main();
    e.h.press(tl.center());
    e.main();
    e.h.release(tl.center());
    e.main();
    EXPECT_EQ(e.f.app->engine->session().edit.selection, (time::Range{100, 100}));
}

// At the program's smallest window, with every edit column and the side panels
// shown, the timeline lies past the window's right edge; the main area scrolls
// to it, and its clips can then be clicked.
TEST(EditMainArea, BelowItsMinimumTheAreaScrollsToTheTimeline) {
    EditFixture e;
    const auto t = e.add_track();
    const auto clip = e.add_clip(t, 0, 480000).id;
    ASSERT_TRUE(e.f.app->run("view.edit_all", json::Value::object()));
    const imx::Rect window{{0.0f, 0.0f}, {960.0f, 600.0f}};
    e.window(window);
    e.window(window);
    const imx::Rect before = e.layout().timeline;
    ASSERT_GT(before.min.x, window.max.x) << "the timeline starts off screen";
    ASSERT_FALSE(e.layout().rows.empty());
    const float row_y = e.layout().rows[0].rect.min.y + 40.0f;
    const imx::Vec2 header{before.min.x - 600.0f, row_y};
    ASSERT_GT(header.x, 250.0f) << "a point in the headers, right of the side panels";

    imx::Modifiers shift;
    shift.shift = true;
    // Turned away from the user with shift held over the headers: sideways,
    // until the area's right end is in view.
    int turns = 0;
    for (float last = before.min.x + 1.0f; turns < 40 && e.layout().timeline.min.x != last; ++turns) {
        last = e.layout().timeline.min.x;
        e.h.move_to(header);
        e.h.push(imx::event::Wheel{imx::WheelUnit::Point, {0.0f, -60.0f}, imx::TouchPhase::Move, shift});
        e.window(window);
        e.window(window);
    }
    const imx::Rect after = e.layout().timeline;
    EXPECT_GT(turns, 2);
    EXPECT_LT(after.max.x, before.min.x - 200.0f) << "the timeline came towards the window";
    EXPECT_EQ(after.width(), before.width());
    EXPECT_EQ(e.f.app->engine->session().edit.zoom.scroll, 0) << "the area scrolled, not the timeline";

    // Over the timeline the wheel is the timeline's own: it pans, the area stays.
    const imx::Vec2 over{after.center().x, row_y};
    e.h.move_to(over);
    e.h.push(imx::event::Wheel{imx::WheelUnit::Point, {-30.0f, 0.0f}, imx::TouchPhase::Move, {}});
    e.window(window);
    e.window(window);
    EXPECT_EQ(e.layout().timeline, after);
    EXPECT_GT(e.f.app->engine->session().edit.zoom.scroll, 0);
    ASSERT_TRUE(e.f.app->run("view.scroll", json::Value{{"to", 0}}));

    // The clip under the pointer is selected by a click there.
    e.session().edit.tool = model::Tool::Grabber;
    e.h.advance(1.0);
    e.h.move_to(over);
    e.window(window);
    e.h.press(over);
    e.window(window);
    e.h.release(over);
    e.window(window);
    EXPECT_EQ(e.f.app->engine->session().edit.selected_clips, (std::vector<model::ClipId>{clip}));
}

// Too short as well: the wheel over the headers scrolls the area down (the
// ruler band goes up with it); over the timeline it scrolls the rows.
TEST(EditMainArea, BelowItsMinimumHeightTheWheelScrollsTheAreaDown) {
    EditFixture e;
    for (int i = 0; i < 6; ++i) e.add_clip(e.add_track(), 0, 48000);
    const imx::Rect area{{0.0f, 0.0f}, {1200.0f, 150.0f}};
    ASSERT_GT(ew::main_area_minimum(e.session().edit).y, area.height());
    const auto draw = [&] { e.h.frame([&](imx::Ui& ui) { ew::main_area(*e.f.app, ui, area); }); };
    draw();
    draw();
    const imx::Rect before = e.layout().timeline;
    const auto wheel = [&](imx::Vec2 at, float dy) {
        e.h.move_to(at);
        e.h.push(imx::event::Wheel{imx::WheelUnit::Point, {0.0f, dy}, imx::TouchPhase::Move, {}});
        draw();
        draw();
    };
    wheel({100.0f, 120.0f}, -30.0f);
    EXPECT_EQ(e.layout().timeline.min.y, before.min.y - 30.0f) << "the area scrolled";
    EXPECT_EQ(e.layout().scroll_y, 0.0f);
    const imx::Rect moved = e.layout().timeline;
    wheel({moved.center().x, 120.0f}, -30.0f);
    EXPECT_EQ(e.layout().timeline, moved) << "the area stays";
    EXPECT_EQ(e.layout().scroll_y, 30.0f) << "the rows scrolled";
}

// ---- wheel, pinch and panning ----------------------------------------------------

TEST(EditScroll, VerticalScrollStopsFortyPointsBelowTheLastRow) {
    EditFixture e;
    e.layout().content_h = 500.0f;
    const imx::Rect tl{{300, 100}, {1000, 500}};
    ew::ScrollInput in{{0.0f, -1000.0f}, 1.0f, imx::Vec2{500, 300}, true, false};
    ew::scroll_and_zoom(*e.f.app, in, tl);
    EXPECT_EQ(e.layout().scroll_y, 140.0f);
    in.delta = {0.0f, 30.0f};
    ew::scroll_and_zoom(*e.f.app, in, tl);
    EXPECT_EQ(e.layout().scroll_y, 110.0f);
    in.delta = {0.0f, 1000.0f};
    ew::scroll_and_zoom(*e.f.app, in, tl);
    EXPECT_EQ(e.layout().scroll_y, 0.0f);
    // Not over the area: nothing moves.
    in.over = false;
    in.delta = {0.0f, -50.0f};
    ew::scroll_and_zoom(*e.f.app, in, tl);
    EXPECT_EQ(e.layout().scroll_y, 0.0f);
}

TEST(EditScroll, AxisLocksAfterSixPointsUntilTheGestureEnds) {
    EditFixture e;
    e.session().edit.zoom.samples_per_px = 10.0;
    e.session().edit.zoom.scroll = 1000;
    e.layout().content_h = 2000.0f;
    const imx::Rect tl{{300, 100}, {1000, 500}};
    const auto step = [&](imx::Vec2 d, bool gesture) {
        ew::scroll_and_zoom(*e.f.app, {d, 1.0f, imx::Vec2{500, 300}, true, gesture}, tl);
    };
    step({0.0f, -6.0f}, true);  // vertical from the start
    EXPECT_EQ(e.layout().scroll_y, 6.0f);
    step({-40.0f, 0.0f}, true);  // turns horizontal: still vertical, so no pan
    EXPECT_TRUE(e.f.port->calls_of("view.scroll").empty());
    step({-40.0f, -1.0f}, true);
    EXPECT_EQ(e.layout().scroll_y, 7.0f);
    step({-40.0f, 0.0f}, false);  // a new gesture decides afresh
    ASSERT_EQ(e.f.port->calls_of("view.scroll").size(), 1u);
    EXPECT_EQ(e.f.port->calls_of("view.scroll")[0].params["to"], 1400);
    step({3.0f, 3.0f}, false);  // a tie scrolls vertically
    EXPECT_EQ(e.layout().scroll_y, 4.0f);
    EXPECT_EQ(e.f.port->calls_of("view.scroll").size(), 1u);
}

TEST(EditScroll, FourEighthSamplePansMoveOneSample) {
    EditFixture e;
    e.session().edit.zoom.samples_per_px = 1.0;
    e.session().edit.zoom.scroll = 100;
    for (int i = 0; i < 3; ++i) ew::pan(*e.f.app, 0.125);
    EXPECT_TRUE(e.f.port->calls_of("view.scroll").empty());
    ew::pan(*e.f.app, 0.125);
    const auto calls = e.f.port->calls_of("view.scroll");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, (json::Value{{"to", 101}}));
    EXPECT_EQ(e.layout().pan_remainder, -0.5);
    EXPECT_EQ(e.f.app->engine->session().edit.zoom.scroll, 101);
    // Never before the session start; not a number does nothing.
    ew::pan(*e.f.app, -1e9);
    EXPECT_EQ(e.f.app->engine->session().edit.zoom.scroll, 0);
    ew::pan(*e.f.app, std::nan(""));
    EXPECT_EQ(e.f.port->calls_of("view.scroll").size(), 2u);
}

TEST(EditScroll, PinchZoomsAroundThePointerOnlyOverTheArea) {
    EditFixture e;
    e.main();
    const imx::Rect tl = e.layout().timeline;
    e.h.move_to({tl.min.x + 200.0f, tl.min.y + 50.0f});
    e.h.push(imx::event::Zoom{1.25f});
    e.main();
    auto zooms = e.f.port->calls_of("view.zoom_by");
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_FLOAT_EQ(zooms[0].params["factor"].get<double>(), 1.25);
    EXPECT_FLOAT_EQ(zooms[0].params["x"].get<double>(), 200.0);

    // Over the header column: x is clamped to the timeline's left edge.
    e.h.move_to({50.0f, tl.min.y + 50.0f});
    e.h.push(imx::event::Zoom{0.5f});
    e.main();
    zooms = e.f.port->calls_of("view.zoom_by");
    ASSERT_EQ(zooms.size(), 2u);
    EXPECT_EQ(zooms[1].params["x"], 0.0);

    // Command-wheel zooms by the toolkit's factor per line, and scrolls nothing.
    e.h.move_to({tl.min.x + 10.0f, tl.min.y + 10.0f});
    e.h.push(imx::event::Wheel{imx::WheelUnit::Line, {0.0f, 2.0f}, imx::TouchPhase::Move, imx::Modifiers::from_ctrl()});
    e.main();
    zooms = e.f.port->calls_of("view.zoom_by");
    ASSERT_EQ(zooms.size(), 3u);
    EXPECT_NEAR(zooms[2].params["factor"].get<double>(), 1.21, 1e-5);
    EXPECT_EQ(e.layout().scroll_y, 0.0f);

    // Outside the area nothing is sent.
    e.h.move_to({1300.0f, 800.0f});
    e.h.push(imx::event::Zoom{2.0f});
    e.main();
    EXPECT_EQ(e.f.port->calls_of("view.zoom_by").size(), 3u);

    // A factor that is not finite goes out as null.
    ew::scroll_and_zoom(*e.f.app, {{}, std::numeric_limits<float>::infinity(), imx::Vec2{400, 300}, true, false}, tl);
    EXPECT_TRUE(e.f.port->calls_of("view.zoom_by").back().params["factor"].is_null());
}

TEST(EditScroll, WheelGestureLastsUntilTheIdleLimitWithoutPhases) {
    imx::Harness h;
    const auto wheel = [&](imx::TouchPhase ph, float dy) {
        h.push(imx::event::Wheel{imx::WheelUnit::Point, {0.0f, dy}, ph, {}});
    };
    wheel(imx::TouchPhase::Move, 5.0f);
    h.frame();
    EXPECT_TRUE(h.ctx().input().scroll_gesture());
    h.advance(0.1);
    h.frame();  // 0.1 + 1/60 s after the turn
    EXPECT_TRUE(h.ctx().input().scroll_gesture());
    h.advance(0.1);
    h.frame();
    EXPECT_FALSE(h.ctx().input().scroll_gesture());
    // Phases: from Start to End, however long.
    wheel(imx::TouchPhase::Start, 0.0f);
    h.frame();
    h.advance(1.0);
    h.frame();
    EXPECT_TRUE(h.ctx().input().scroll_gesture());
    wheel(imx::TouchPhase::End, 0.0f);
    h.frame();
    EXPECT_FALSE(h.ctx().input().scroll_gesture());
}

// ---- following the playhead ------------------------------------------------

TEST(EditFollow, PageJumpsHoldAfterAUserScrollAndNoneNeverMoves) {
    EditLayout l;
    l.last_scroll = 0;
    // Playhead off screen, view untouched: follow and remember where to.
    EXPECT_TRUE(ew::follow_playhead(l, "page", false, 0, 5000));
    EXPECT_EQ(l.last_follow_to, 5000);
    // The view is where the follow put it: still following.
    EXPECT_TRUE(ew::follow_playhead(l, "page", false, 5000, 9000));
    // The user scrolled elsewhere: hold.
    EXPECT_FALSE(ew::follow_playhead(l, "page", false, 123, 9500));
    EXPECT_TRUE(l.follow_hold);
    EXPECT_FALSE(ew::follow_playhead(l, "page", false, 123, 9600));
    EXPECT_TRUE(l.follow_hold);
    // Visible again: the hold ends.
    EXPECT_FALSE(ew::follow_playhead(l, "page", true, 123, 200));
    EXPECT_FALSE(l.follow_hold);
    EXPECT_EQ(l.last_follow_to, std::nullopt);
    EXPECT_EQ(l.last_scroll, 123);
    EXPECT_TRUE(ew::follow_playhead(l, "continuous", false, 123, 9000));

    EditLayout n;
    for (std::string_view mode : {"none", "after_playback"}) {
        EXPECT_FALSE(ew::follow_playhead(n, mode, false, 0, 5000)) << mode;
        EXPECT_FALSE(n.follow_hold);
    }
}

TEST(EditFollow, PlayingFrameDrawsThePlayheadAndScrolls) {
    EditFixture e;
    e.f.app->engine->transport.playing = true;
    e.f.app->engine->transport.position = 48000 * 600;
    e.main();
    const auto scrolls = e.f.port->calls_of("view.scroll");
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0].params["to"], 48000 * 600);
    EXPECT_EQ(e.shapes_of(Shape::Kind::Line, {232, 60, 50, 255}).size(), 1u);
    // Scrolling "none": the line is drawn, the view stays.
    e.session().edit.scrolling = "none";
    e.f.app->engine->transport.position = 48000 * 1200;
    e.main();
    EXPECT_EQ(e.f.port->calls_of("view.scroll").size(), 1u);
    EXPECT_EQ(e.shapes_of(Shape::Kind::Line, {232, 60, 50, 255}).size(), 1u);
}

// ---- rows ------------------------------------------------------------------

TEST(EditRows, HeaderAndLaneFillsFollowTheSelection) {
    EditFixture e;
    const auto a = e.add_track();
    const auto b = e.add_track();
    e.track(a).color = {200, 10, 20};
    e.session().edit.selected_tracks = {b};
    e.main();
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {44, 44, 45, 255}).size(), 1u);  // header, not selected
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {52, 58, 66, 255}).size(), 1u);  // header, selected
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {36, 36, 37, 255}).size(), 1u);
    // The row's fill and the ruler stack's background.
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {40, 40, 41, 255}).size(), 2u);
    const auto strip = e.shapes_of(Shape::Kind::RectFilled, {200, 10, 20, 255});
    ASSERT_EQ(strip.size(), 1u);
    EXPECT_EQ(strip[0].points[1].x - strip[0].points[0].x, 5.0f);

    // Light palette.
    theme::LIGHT_THEME = true;
    e.main();
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {206, 219, 238, 255}).size(), 1u);
    theme::LIGHT_THEME = false;
}

// Vertical lines of a colour in the lane.
std::vector<float> line_xs(const EditFixture& e, imx::Color32 c) {
    std::vector<float> xs;
    for (const auto& s : e.shapes_of(Shape::Kind::Line, c))
        if (s.points[0].x == s.points[1].x) xs.push_back(s.points[0].x);
    return xs;
}

TEST(EditRows, BarLinesWiderThanSixAndGridLinesWiderThanSevenPoints) {
    EditFixture e;
    e.add_track();
    auto& edit = e.session().edit;
    const imx::Color32 bar{66, 66, 70, 255}, grid{52, 52, 54, 255};
    // 120 bpm 4/4 at 48 kHz: a bar is 96000 samples.
    edit.grid = time::GridValue::Samples{700};
    struct Case {
        double spp;
        bool bars, lines;
    };
    for (const Case c : {Case{16000.0, false, false}, Case{15000.0, true, false}, Case{100.0, true, false},
                         Case{700.0 / 7.01, true, true}}) {
        edit.zoom.samples_per_px = c.spp;
        e.main();
        EXPECT_EQ(!line_xs(e, bar).empty(), c.bars) << c.spp;
        EXPECT_EQ(!line_xs(e, grid).empty(), c.lines) << c.spp;
    }
    edit.grid_lines = false;
    e.main();
    EXPECT_TRUE(line_xs(e, grid).empty());

    // Scrolled before the start: the first bar line is at sample 0.
    edit.zoom.samples_per_px = 1000.0;
    edit.zoom.scroll = -48000;
    e.main();
    const auto xs = line_xs(e, bar);
    ASSERT_FALSE(xs.empty());
    EXPECT_FLOAT_EQ(xs[0], e.layout().timeline.min.x + 48.0f);
    EXPECT_FLOAT_EQ(xs[1] - xs[0], 96.0f);
}

TEST(EditRows, TimeSelectionOverlayOnlyOnSelectedRowsWithASpan) {
    EditFixture e;
    const auto a = e.add_track();
    e.add_track();
    auto& edit = e.session().edit;
    edit.zoom.samples_per_px = 100.0;
    edit.selected_tracks = {a};
    edit.selection = {1000, 1000};
    const imx::Color32 overlay{40, 70, 110, 110};
    e.main();
    EXPECT_TRUE(e.shapes_of(Shape::Kind::RectFilled, overlay).empty());
    edit.selection = {1000, 3000};
    e.main();
    const auto o = e.shapes_of(Shape::Kind::RectFilled, overlay);
    ASSERT_EQ(o.size(), 1u);
    const float left = e.layout().timeline.min.x;
    EXPECT_FLOAT_EQ(o[0].points[0].x, left + 10.0f);
    EXPECT_FLOAT_EQ(o[0].points[1].x, left + 30.0f);
    // Selection marks above the rulers.
    EXPECT_EQ(e.shapes_of(Shape::Kind::FilledPolygon, {64, 132, 196, 255}).size(), 2u);
}

TEST(EditRows, AlternatePlaylistClickPromotesTheTakeOrTheSelection) {
    EditFixture e;
    const auto a = e.add_track();
    auto& t = e.track(a);
    t.view = "playlists";
    model::Playlist alt{"Take 2", {}};
    model::Clip take;
    take.id = model::ClipId{e.session().alloc_id()};
    take.name = "take";
    take.start = 10000;
    take.length = 5000;
    alt.clips.push_back(take);
    t.playlists.push_back(model::Cow<model::Playlist>(alt));
    auto& edit = e.session().edit;
    edit.zoom.samples_per_px = 100.0;
    e.main();
    ASSERT_EQ(e.layout().rows.size(), 1u);
    EXPECT_EQ(e.layout().rows[0].rect.height(), 88.0f + 46.0f);
    ASSERT_NE(e.text("Take 2"), nullptr);
    const float lane_y = e.layout().rows[0].rect.min.y + 88.0f + 23.0f;
    const float left = e.layout().timeline.min.x;
    const auto click = [&](float x) {
        e.h.move_to({x, lane_y});
        e.main();
        e.h.press({x, lane_y});
        e.main();
        e.h.release({x, lane_y});
        e.main();
        e.h.advance(1.0);  // no double click
    };
    click(left + 50.0f);  // sample 5000: nothing there
    EXPECT_TRUE(e.f.port->calls_of("track.playlist_promote").empty());
    click(left + 120.0f);  // sample 12000: the take
    auto calls = e.f.port->calls_of("track.playlist_promote");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, (json::Value{{"track", a.value}, {"playlist", 1}, {"start", 10000}, {"end", 15000}}));
    // The promote ran on the engine: its session is a new one now.
    e.session().edit.selection = {11000, 13000};
    click(left + 120.0f);
    calls = e.f.port->calls_of("track.playlist_promote");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].params["start"], 11000);
    EXPECT_EQ(calls[1].params["end"], 13000);
}

// ---- clips -------------------------------------------------------------------

struct ClipFixture : EditFixture {
    ClipFixture() {
        t = add_track();
        track(t).color = {100, 150, 200};
        session().edit.zoom.samples_per_px = 100.0;
    }
    // The clip body: the one rounded fill with the clip's fill colour.
    std::vector<Shape> bodies(imx::Color32 fill) const {
        std::vector<Shape> out;
        for (const auto& s : shapes_of(Shape::Kind::RectFilled, fill))
            if (s.rounding == 2.0f) out.push_back(s);
        return out;
    }
    imx::Rect lane() { return ew::lane_rect(track(t).height, layout().rows.at(0).rect.min.y, layout().timeline.min.x,
                                            layout().timeline.max.x); }
    model::TrackId t;
};

TEST(EditClips, MutedTransparentAndAutomationViewColours) {
    ClipFixture e;
    e.add_clip(e.t, 0, 20000).muted = true;
    const auto c = theme::clip_colors(imx::Color32::from_rgb(100, 150, 200), false);
    e.main();
    EXPECT_EQ(e.bodies(c.fill.scaled(0.45f)).size(), 1u);
    EXPECT_EQ(c.fill.scaled(0.45f).a, 115);  // alpha scales too
    e.session().edit.set_flag("view.clip.transparency", true);
    e.main();
    EXPECT_EQ(e.bodies(c.fill.scaled(0.45f).scaled(0.55f)).size(), 1u);

    // A volume view dims an unmuted clip the same way.
    auto& clip = e.track(e.t).active_mut()->clips[0];
    clip.muted = false;
    e.session().edit.set_flag("view.clip.transparency", false);
    e.track(e.t).view = "volume";
    e.main();
    EXPECT_EQ(e.bodies(c.fill.scaled(0.45f)).size(), 1u);
    e.track(e.t).view = "waveform";
    e.main();
    EXPECT_EQ(e.bodies(c.fill).size(), 1u);
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectStroke, {10, 10, 10, 255}).size(), 1u);
}

TEST(EditClips, NameStripNeedsFortyPointsAndMutedStripIsGrey) {
    ClipFixture e;
    e.session().edit.set_flag("view.clip.name", true);
    e.session().edit.set_flag("view.clip.rating", true);
    auto& clip = e.add_clip(e.t, 0, 20000);
    clip.name = "Vox";
    clip.rating = 9;
    e.main();
    ASSERT_NE(e.text("Vox"), nullptr);
    EXPECT_NE(e.text("\u2605\u2605\u2605\u2605\u2605"), nullptr);  // five stars for 9
    const auto c = theme::clip_colors(imx::Color32::from_rgb(100, 150, 200), false);
    const auto strips = e.shapes_of(Shape::Kind::RectFilled, c.border);
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(strips[0].corners, imx::Corners::Top);
    EXPECT_EQ(strips[0].points[1].y - strips[0].points[0].y, 13.0f);

    e.track(e.t).active_mut()->clips[0].muted = true;
    e.main();
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {70, 70, 70, 255}).size(), 1u);

    // A 39-point lane: no strip, no stars.
    e.track(e.t).height = model::TrackHeight::Small;  // 46
    e.main();
    EXPECT_NE(e.text("Vox"), nullptr);
    e.h.frame([&](imx::Ui& ui) {
        imx::Painter p = ui.painter();
        const auto& s = e.f.app->engine->session();
        const model::Track& tr = *s.tracks[0];
        ew::draw_clip(p, {s, tr, *tr.active(), imx::Rect{{300, 100}, {1000, 139}}, &ui.ctx()},
                      tr.active()->clips[0]);
    });
    EXPECT_EQ(e.text("Vox"), nullptr);
    EXPECT_EQ(e.text("\u2605\u2605\u2605\u2605\u2605"), nullptr);
    EXPECT_NE(e.text("media offline"), nullptr);
}

TEST(EditClips, TinyClipIsOnePointWideAndAHugeOneIsCutToTheLane) {
    ClipFixture e;
    e.add_clip(e.t, 1000, 10);  // a tenth of a point
    e.add_clip(e.t, 0, std::int64_t{1} << 50);
    e.session().edit.zoom.samples_per_px = 0.01;  // the huge clip spans 10^17 points
    e.main();
    const auto c = theme::clip_colors(imx::Color32::from_rgb(100, 150, 200), false);
    const auto b = e.bodies(c.fill);
    ASSERT_EQ(b.size(), 1u);  // the small one lies far right, outside the lane
    EXPECT_LE(b[0].points[1].x, e.layout().timeline.max.x + 4.0f);
    EXPECT_GE(b[0].points[0].x, e.layout().timeline.min.x - 4.0f);

    e.session().edit.zoom.samples_per_px = 100.0;
    e.main();
    int small = 0;
    for (const auto& s : e.bodies(c.fill)) {
        if (s.points[0].x <= e.layout().timeline.min.x + 5.0f) continue;
        ++small;
        EXPECT_FLOAT_EQ(s.points[1].x - s.points[0].x, 1.0f);
    }
    EXPECT_EQ(small, 1);
}

// Far zoomed out a row of clips narrower than a point draws one clip a pixel
// column, the others' outlines as one dark run; a clip that looks otherwise
// (selected, locked, another colour) is drawn whatever lies over it, and at a
// zoom where each clip is a point or more every one is drawn.
TEST(EditClips, SubPointClipsDrawOneClipAPixelColumn) {
    ClipFixture e;
    std::vector<model::ClipId> ids;
    for (int i = 0; i < 1000; ++i) ids.push_back(e.add_clip(e.t, i * 20, 10).id);  // 0.1 point a clip, 0.2 apart
    e.main();
    const double left = e.layout().timeline.min.x;
    std::set<int> columns;
    for (int i = 0; i < 1000; ++i)
        columns.insert(static_cast<int>(std::floor(ew::sample_x(left, 0, 100.0, std::int64_t{i} * 20))));
    const auto c = theme::clip_colors(imx::Color32::from_rgb(100, 150, 200), false);
    EXPECT_EQ(e.bodies(c.fill).size(), columns.size());
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectStroke, {10, 10, 10, 255}).size(), columns.size());
    const auto dark_runs = e.shapes_of(Shape::Kind::RectFilled, {10, 10, 10, 255});
    EXPECT_EQ(dark_runs.size(), columns.size());
    for (const auto& r : dark_runs) EXPECT_LE(r.points[1].x - r.points[0].x, 2.0f);

    auto& clips = e.track(e.t).active_mut()->clips;
    clips[300].edit_locked = true;
    clips[500].color = model::Rgb{200, 40, 40};
    clips[700].muted = true;
    e.session().edit.selected_clips = {ids[600]};
    e.main();
    EXPECT_NE(e.text("\U0001F512"), nullptr);
    EXPECT_EQ(e.bodies(theme::clip_colors(imx::Color32::from_rgb(200, 40, 40), false).fill).size(), 1u);
    EXPECT_EQ(e.bodies(theme::clip_colors(imx::Color32::from_rgb(100, 150, 200), true).fill).size(), 1u);
    EXPECT_EQ(e.bodies(c.fill.scaled(0.45f)).size(), 1u);

    // Two points a clip, four apart: each its own.
    e.session().edit.selected_clips.clear();
    for (auto& clip : clips) {
        model::Clip plain;  // every other field as a new clip has it
        plain.id = clip.id;
        plain.name = "clip";
        plain.start = clip.start;
        plain.length = clip.length;
        clip = std::move(plain);
    }
    clips.resize(100);
    e.session().edit.zoom.samples_per_px = 5.0;
    e.main();
    EXPECT_EQ(e.bodies(c.fill).size(), 100u);
    EXPECT_TRUE(e.shapes_of(Shape::Kind::RectFilled, {10, 10, 10, 255}).empty());
}

TEST(EditClips, GainRailsAndReadouts) {
    ClipFixture e;
    auto& edit = e.session().edit;
    edit.set_flag("view.clip.gain_line", true);
    auto& clip = e.add_clip(e.t, 0, 20000);  // 200 points wide
    clip.content = model::ClipContent(model::AudioContent{model::SourceId{77}, 0});
    clip.gain_db = 40.0f;
    const imx::Color32 rail{170, 170, 170, 170};
    e.main();
    const imx::Rect lane = e.lane();
    // Under the name strip the content runs from lane top + 14 to lane bottom - 1.
    auto lines = e.shapes_of(Shape::Kind::Line, rail);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FLOAT_EQ(lines[0].points[0].y, lane.min.y + 14.0f + 3.0f);
    ASSERT_NE(e.text("+40.0 dB"), nullptr);

    auto& c = e.track(e.t).active_mut()->clips[0];
    c.gain_db = 0.0f;
    c.gain_env = {{5000, -50.0f}, {10000, 0.0f}};
    e.main();
    const auto poly = e.shapes_of(Shape::Kind::Polyline, rail);
    ASSERT_EQ(poly.size(), 1u);
    ASSERT_EQ(poly[0].points.size(), 4u);
    EXPECT_FLOAT_EQ(poly[0].points[1].y, lane.max.y - 1.0f - 3.0f);  // -50 dB sits on the lower rail
    EXPECT_EQ(e.shapes_of(Shape::Kind::CircleFilled, rail).size(), 2u);
    EXPECT_EQ(e.text("+0.0 dB"), nullptr);  // no readout at 0 dB without gain info

    c.gain_env.clear();
    c.gain_db = -0.02f;
    e.main();
    EXPECT_NE(e.text("-0.0 dB"), nullptr);
    EXPECT_EQ(ew::gain_text(1.5f), "+1.5 dB");

    // 47 points inside the lane: no readout even with gain info on.
    edit.set_flag("view.clip.gain_info", true);
    c.gain_db = 0.0f;
    c.length = 4700;
    e.main();
    EXPECT_EQ(e.text("+0.0 dB"), nullptr);
    c.length = 4800;
    e.main();
    EXPECT_NE(e.text("+0.0 dB"), nullptr);
    // The source is missing.
    EXPECT_NE(e.text("media offline"), nullptr);
}

// A source of `channels` channels, each a full-scale square of `amp`.
void add_source(model::Session& s, model::SourceId id, std::size_t channels, float amp, std::size_t frames) {
    audio_io::AudioBuffer buf;
    buf.sample_rate = 48000;
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> ch(frames);
        for (std::size_t i = 0; i < frames; ++i) ch[i] = (i / 50) % 2 ? -amp : amp;
        buf.channels.push_back(std::move(ch));
    }
    s.pool.insert(id, model::SourceAudio::make_shared(std::move(buf)));
}

TEST(EditClips, ChannelCountsOfSourceAndTrack) {
    struct Case {
        model::ChannelFormat track;
        std::size_t source;
        std::size_t meshes;
    };
    for (const Case c : {Case{model::ChannelFormat::Mono, 2, 1}, Case{model::ChannelFormat::Stereo, 1, 1},
                         Case{model::ChannelFormat::Stereo, 2, 2}}) {
        ClipFixture e;
        e.track(e.t).format = c.track;
        add_source(e.session(), model::SourceId{50}, c.source, 0.5f, 48000);
        auto& clip = e.add_clip(e.t, 0, 30000);
        clip.content = model::ClipContent(model::AudioContent{model::SourceId{50}, 0});
        e.main();
        const auto wave = theme::clip_colors(imx::Color32::from_rgb(100, 150, 200), false).text;
        const auto meshes = e.shapes_of(Shape::Kind::Mesh, wave);
        ASSERT_EQ(meshes.size(), c.meshes) << c.source;
        const imx::Rect lane = e.lane();
        float top = 1e9f, bottom = -1e9f;
        for (const auto& p : meshes[0].points) {
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        // One channel fills the content height (below the name strip), two split it.
        const float h = (lane.height() - 15.0f) / static_cast<float>(c.meshes);
        EXPECT_NEAR(bottom - top, 2.0f * 0.46f * h * 0.5f, 0.6f) << c.source;
        EXPECT_EQ(meshes[0].points.size(), 300u * 4u);
        // Past the source's end the columns are 1-point lines.
        if (c.meshes == 1) {
            ClipFixture longer;
            add_source(longer.session(), model::SourceId{50}, 1, 0.5f, 10000);
            auto& lc = longer.add_clip(longer.t, 0, 30000);
            lc.content = model::ClipContent(model::AudioContent{model::SourceId{50}, 0});
            longer.main();
            const auto m = longer.shapes_of(Shape::Kind::Mesh, wave);
            ASSERT_EQ(m.size(), 1u);
            const auto& pts = m[0].points;
            const std::size_t col = 250;  // sample 25000
            EXPECT_FLOAT_EQ(pts[col * 4 + 3].y - pts[col * 4].y, 1.0f);
        }
    }
}

TEST(EditClips, MidiNotesTakeTheirVelocityColour) {
    ClipFixture e;
    midi::Sequence seq;
    seq.notes.push_back(midi::Note{60, 100, 64, 0, 0, 960});
    seq.notes.push_back(midi::Note{64, 30, 64, 0, 960, 480});
    model::Clip clip = model::Clip::midi("m", 96000, seq);
    clip.id = model::ClipId{e.session().alloc_id()};
    e.track(e.t).active_mut()->clips.push_back(clip);
    e.main();
    const auto a = e.shapes_of(Shape::Kind::RectFilled, {20, 120, 40, 255});
    const auto b = e.shapes_of(Shape::Kind::RectFilled, {20, 50, 40, 255});
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // 120 bpm: a quarter note is 24000 samples, 240 points at 100 samples per point.
    EXPECT_FLOAT_EQ(a[0].points[1].x - a[0].points[0].x, 240.0f);
    EXPECT_FLOAT_EQ(b[0].points[0].x - a[0].points[0].x, 240.0f);
    EXPECT_LT(b[0].points[0].y, a[0].points[0].y);  // higher pitch higher up
    e.session().edit.selected_clips = {clip.id};
    e.main();
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {16, 16, 16, 255}).size(), 2u);
}

TEST(EditClips, LockIsAVectorPadlock) {
    ClipFixture e;
    e.add_clip(e.t, 0, 20000).edit_locked = true;
    e.main();
    EXPECT_NE(e.text("\U0001F512"), nullptr);
}

// ---- strips -------------------------------------------------------------------

TEST(EditStatus, FrameTimeShownBelowFiftyMilliseconds) {
    EXPECT_EQ(ew::status_right("Cut", 49.9f), "Undo Cut   49.9 ms/frame");
    EXPECT_EQ(ew::status_right("Cut", 50.0f), "Undo Cut   50.0 ms/frame");
    EXPECT_EQ(ew::status_right(std::nullopt, 12.34f), "   12.3 ms/frame");
    EXPECT_EQ(ew::status_right(std::nullopt, 225.0f), "   225.0 ms/frame") << "slow frames show too";
    EXPECT_EQ(ew::status_right("Cut", std::numeric_limits<float>::quiet_NaN()), "Undo Cut");

    EditFixture e;
    e.add_track();
    e.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    e.track(e.session().tracks[1]->id).hidden = true;
    e.session().bit_depth = model::BitDepthSetting::Float32;
    e.f.app->ui_state.status = "Saved";
    e.f.app->frame_ms = 16.0f;
    EXPECT_EQ(ew::status_left(e.f.app->engine->session(), "Saved"),
              "Song \u00b7 48000 Hz \u00b7 32-bit float \u00b7 2 tracks \u00b7 Saved");
    e.window();
    EXPECT_NE(e.text("Song \u00b7 48000 Hz \u00b7 32-bit float \u00b7 2 tracks \u00b7 Saved"), nullptr);
    EXPECT_NE(e.text("   16.0 ms/frame"), nullptr);
}

// A pinned notice covers the status line's message until it is clicked: a
// later message does not replace it on screen, and after the click the
// latest message shows. It is one line, escaped like every status.
TEST(EditStatus, APinnedNoticeStaysUntilClickedAway) {
    EditFixture e;
    e.add_track();
    const std::string notice = "Recorded 1 clip(s) (the takes stopped after 0:00:02: the session can hold no more audio)";
    e.f.app->pinned_notice = notice;
    e.f.app->ui_state.status = "Saved";
    const std::string saved = ew::status_left(e.f.app->engine->session(), "Saved");
    EXPECT_EQ(ew::pinned_text("a\nb"), "a\\nb   [click to dismiss]");
    e.window();
    const Shape* shown = e.text(ew::pinned_text(notice));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(e.text(saved), nullptr);
    const imx::Vec2 at = shown->points[0] + imx::Vec2{20.0f, 4.0f};
    e.h.move_to(at);
    e.window();
    e.h.press(at);
    e.window();
    e.h.release(at);
    e.window();
    EXPECT_EQ(e.f.app->pinned_notice, "");
    e.window();
    EXPECT_EQ(e.text(ew::pinned_text(notice)), nullptr);
    EXPECT_NE(e.text(saved), nullptr);
}

// A pinned notice is drawn in the status line's own form: what scripts and
// emoji need (joiners, marks) stays, right-to-left text is shaped and shown
// right to left, and what breaks the line or reorders it is escaped, as for
// the status it covers.
TEST(EditStatus, APinnedNoticeIsDrawnAsTheStatusLineDrawsItsText) {
    struct Case {
        const char* notice;
        const char* pinned;  // as drawn, when it reads plainly
    };
    const Case cases[] = {
        {"Audio not kept: /takes/a\u200db.wav", "Audio not kept: /takes/a\u200db.wav   [click to dismiss]"},
        {"Recorded 1 clip(s) (/\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645.wav: no space)", nullptr},
        {"Stopped: /a\n\u202eb", "Stopped: /a\\n\\u{202e}b   [click to dismiss]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        EditFixture e;
        e.add_track();
        e.f.app->ui_state.status = c.notice;
        e.window();
        // The status line as drawn, less the session facts before the text.
        const std::string facts = ew::status_left(e.f.app->engine->session(), "");
        std::optional<std::string> as_status;
        for (const auto& shape : e.h.shapes())
            if (shape.kind == Shape::Kind::Text && shape.text.starts_with(facts))
                as_status = shape.text.substr(facts.size());
        ASSERT_TRUE(as_status.has_value());

        e.f.app->pinned_notice = c.notice;
        e.window();
        EXPECT_NE(e.text(*as_status + "   [click to dismiss]"), nullptr) << *as_status;
        if (c.pinned != nullptr) {
            EXPECT_NE(e.text(c.pinned), nullptr);
        }
    }
}

// The status line is one line whatever reaches it: a file name in an error
// (or the session's name) cannot break it or draw control characters.
TEST(EditStatus, ControlCharactersAreShownEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"Audio not kept: /a\nRecorded 9 clip(s)", "Audio not kept: /a\\nRecorded 9 clip(s)"},
        {"/a\r\x1b[2J\x7f", "/a\\r\\x1b[2J\\x7f"},
        {"/a\xc2\x9b"
         "2J\xff",
         "/a\\u{9b}2J\\xff"},
    };
    for (const auto& [status, shown] : cases) {
        EditFixture e;
        e.session().name = "Song\n";
        e.f.app->ui_state.status = status;
        e.window();
        const std::string line = "Song\\n \u00b7 48000 Hz \u00b7 24-bit \u00b7 0 tracks \u00b7 " + shown;
        EXPECT_NE(e.text(line), nullptr) << line;
    }
}

TEST(EditStrips, FrameLayoutAndTheMidiEditorTab) {
    EditFixture e;
    e.window();
    // Toolbar 78 at the top, tabs and status 22 each at the bottom.
    EXPECT_EQ(e.layout().timeline.min.y, 78.0f + 91.0f);
    EXPECT_EQ(e.layout().timeline.max.y, 700.0f - 44.0f - 14.0f);
    // Toolbar strip (and the toolbar's own background over it) and status line.
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {30, 30, 31, 255}).size(), 3u);
    // The panel tabs, and the tab strips of the docked Tracks and Clips panels.
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {44, 44, 45, 255}).size(), 3u);
    EXPECT_EQ(e.shapes_of(Shape::Kind::RectFilled, {40, 92, 146, 255}).size(), 0u);
    e.f.app->ui_state.show_universe = true;
    e.window();
    EXPECT_EQ(e.layout().timeline.min.y, 78.0f + 64.0f + 91.0f);

    const Shape* tab = e.text("MIDI EDITOR");
    ASSERT_NE(tab, nullptr);
    const imx::Vec2 at{tab->points[0].x + 5.0f, 700.0f - 22.0f - 11.0f};
    e.h.move_to(at);
    e.window();
    e.h.press(at);
    e.window();
    e.h.release(at);
    e.window();
    EXPECT_TRUE(e.f.app->ui_state.show_midi_editor);
    e.window();
    const auto active = e.shapes_of(Shape::Kind::RectFilled, {40, 92, 146, 255});
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].points[0].x, 10.0f);
    EXPECT_EQ(e.text("MIDI EDITOR")->color, imx::Color32::from_rgb(255, 255, 255));
}

TEST(EditStrips, OverviewClickCentresTheViewOnThePointer) {
    EditFixture e;
    e.add_track();
    e.f.app->ui_state.show_universe = true;
    // total = 10 s (empty session) = 480000 samples; a tenth in view.
    e.window();
    const float tw = e.layout().timeline.width();
    e.session().edit.zoom.samples_per_px = 48000.0 / tw;
    e.window();
    const imx::Rect inner{{8.0f, 78.0f + 4.0f}, {1192.0f, 78.0f + 60.0f}};
    const auto click = [&](imx::Vec2 at) {
        e.h.move_to(at);
        e.window();
        e.h.press(at);
        e.window();
        e.h.release(at);
        e.window();
        e.h.advance(1.0);
    };
    click(inner.center());
    auto calls = e.f.port->calls_of("view.scroll");
    ASSERT_FALSE(calls.empty());
    EXPECT_NEAR(calls.back().params["to"].get<double>(), 0.45 * 480000, 2.0);
    click({inner.min.x + 1.0f, inner.center().y});
    calls = e.f.port->calls_of("view.scroll");
    EXPECT_EQ(calls.back().params["to"], 0);
}

TEST(EditStrips, OverviewShowsClosedFolderMembersAndOnePointClips) {
    EditFixture e;
    const auto folder = e.session().add_track(model::TrackKind::Folder, model::ChannelFormat::Mono);
    const auto member = e.add_track();
    e.track(folder).folder_open = false;
    e.track(member).folder = folder;
    e.track(member).color = {1, 2, 3};
    e.add_clip(member, 48000, 1);
    e.f.app->ui_state.show_universe = true;
    e.window();
    const auto r = e.shapes_of(Shape::Kind::RectFilled, {1, 2, 3, 255});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FLOAT_EQ(r[0].points[1].x - r[0].points[0].x, 1.0f);
    // Below the toolbar, whose lit tool icons are white too.
    const auto outlines = e.shapes_of(Shape::Kind::RectStroke, {255, 255, 255, 255});
    EXPECT_EQ(std::count_if(outlines.begin(), outlines.end(), [](const Shape& s) { return s.points[0].y >= 78.0f; }), 1);
}

// ---- robustness --------------------------------------------------------------

TEST(EditRobustness, GeneratedAndDamagedSessionsDrawFiniteVertices) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        for (const bool repaired : {true, false}) {
            model::testing::SessionGen gen(seed, true);
            model::Session s = gen.session({});
            if (repaired) s.sanitize();
            AppFixture f;
            f.app->engine->replace_session(std::move(s));
            f.app->ui_state.show_universe = true;
            auto& edit = f.app->engine->session_mut().edit;
            for (const char* flag : {"view.clip.name", "view.clip.gain_line", "view.clip.gain_info", "view.clip.rating",
                                     "view.clip.sync_point", "view.clip.time.current", "view.clip.effects_status",
                                     "view.clip.overlap_shadows", "view.marker.ruler_lines", "waveform.power"})
                edit.set_flag(flag, true);
            imx::Harness h({1400.0f, 900.0f});
            const imx::FrameOutput out = h.frame([&](imx::Ui& ui) { ew::show(*f.app, ui, kArea); });
            for (const auto& sh : h.shapes())
                for (const auto& p : sh.points) ASSERT_TRUE(p.finite()) << seed;
            ASSERT_NE(out.draw_data, nullptr);
            for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
                const ImDrawList* dl = out.draw_data->CmdLists[l];
                for (const auto& v : dl->VtxBuffer) ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y)) << seed;
            }
        }
    }
}

TEST(EditRobustness, MeshesPastSixtyFiveThousandVerticesDraw) {
    imx::Harness h;
    std::vector<imx::Vec2> v;
    std::vector<std::uint32_t> idx;
    for (std::uint32_t i = 0; i < 40000; ++i) {
        const float x = static_cast<float>(i % 700);
        const auto b = static_cast<std::uint32_t>(v.size());
        v.insert(v.end(), {{x, 10}, {x + 1, 10}, {x + 1, 20}, {x, 20}});
        idx.insert(idx.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    std::vector<imx::Vec2> spans(40000, imx::Vec2{10.0f, 20.0f});
    for (const bool columns : {false, true}) {
        const imx::FrameOutput out = h.frame([&](imx::Ui& ui) {
            if (columns) ui.painter().column_mesh(0.0f, spans, {1, 2, 3, 255});
            else ui.painter().mesh(v, idx, {1, 2, 3, 255});
        });
        ASSERT_NE(out.draw_data, nullptr);
        EXPECT_GE(out.draw_data->TotalVtxCount, 160000) << columns;
        EXPECT_GE(out.draw_data->TotalIdxCount, 240000) << columns;
        // Every index stays inside its draw command's vertex range.
        for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
            const ImDrawList* dl = out.draw_data->CmdLists[l];
            for (const ImDrawCmd& cmd : dl->CmdBuffer)
                for (unsigned k = 0; k < cmd.ElemCount; ++k)
                    ASSERT_LT(cmd.VtxOffset + dl->IdxBuffer[static_cast<int>(cmd.IdxOffset + k)],
                              static_cast<unsigned>(dl->VtxBuffer.Size));
        }
    }
}

}  // namespace
}  // namespace quorvane::gui
