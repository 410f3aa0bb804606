// The ruler band: the time-scale mark lists, the small rules behind the
// clicks, and the stack drawn headless over a real engine with the commands
// its clicks send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "engine/engine.h"
#include "gui/edit_window/rulers.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"
#include "time/tempo.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;
using imx::Shape;
using imx::Vec2;
using testing::AppFixture;
using time::TimeFormat;
using M = ew::TimebaseMark;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

model::Session session_at(double spp) {
    model::Session s = model::Session::make("Song", 48000);
    s.edit.zoom.samples_per_px = spp;
    return s;
}

std::string clock(const model::Session& s, std::int64_t at, TimeFormat f) {
    return time::format_position(at, f, s.sample_rate.hz, s.tempo, s.frame_rate, s.timecode_start);
}

// ---- mark lists -----------------------------------------------------------------

TEST(TimebaseMarks, WorkedExamplesAt120BpmAnd48k) {
    model::Session quarter = session_at(50.0);
    quarter.tempo.meters = {{0, 1, 4}};
    const model::Session s100 = session_at(100.0);
    struct Case {
        const char* what;
        model::Session session;
        std::int64_t start, end;
        TimeFormat format;
        std::vector<M> want;
    };
    const Case cases[] = {
        {"96-point bars: every bar, no beats", session_at(1000.0), 0, 300000, TimeFormat::BarsBeats,
         {{0, true, "1"}, {96000, true, "2"}, {192000, true, "3"}, {288000, true, "4"}}},
        {"320-point bars: beats 2 to 4", session_at(300.0), 0, 100000, TimeFormat::BarsBeats,
         {{0, true, "1"}, {24000, false, ""}, {48000, false, ""}, {72000, false, ""},
          {96000, true, "2"}, {120000, false, ""}, {144000, false, ""}, {168000, false, ""}}},
        {"24-point bars: every fourth", session_at(4000.0), 0, 1000000, TimeFormat::BarsBeats,
         {{0, true, "1"}, {384000, true, "5"}, {768000, true, "9"}}},
        {"a view inside bar 7 starts at bar 5", session_at(4000.0), 6 * 96000 + 5000, 1000000,
         TimeFormat::BarsBeats, {{384000, true, "5"}, {768000, true, "9"}}},
        {"1/4 bars get no beats", quarter, 0, 50000, TimeFormat::BarsBeats,
         {{0, true, "1"}, {24000, true, "2"}, {48000, true, "3"}}},
        {"samples: 100 at 1 spp", session_at(1.0), 0, 250, TimeFormat::Samples,
         {{0, true, "0"}, {100, true, "100"}, {200, true, "200"}}},
        {"samples: 1 at 0.01 spp", session_at(0.01), 0, 2, TimeFormat::Samples,
         {{0, true, "0"}, {1, true, "1"}, {2, true, "2"}}},
        {"a view before 0 starts at 0", session_at(1.0), -500, 100, TimeFormat::Samples,
         {{0, true, "0"}, {100, true, "100"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<M> want = c.want;
        // Sample labels are the position texts of the format.
        if (c.format == TimeFormat::Samples)
            for (M& m : want) m.label = clock(c.session, m.at, TimeFormat::Samples);
        EXPECT_EQ(ew::timebase_marks(c.session, c.start, c.end, c.format), want);
    }

    // Minutes:seconds at 100 samples per point: 0.25 s steps, three quarter marks each.
    const auto ms = ew::timebase_marks(s100, 0, 48000, TimeFormat::MinSecs);
    ASSERT_EQ(ms.size(), 20u);
    for (std::size_t i = 0; i < ms.size(); ++i) {
        EXPECT_EQ(ms[i].at, static_cast<std::int64_t>(i) * 3000) << i;
        EXPECT_EQ(ms[i].major, i % 4 == 0) << i;
    }
    EXPECT_EQ(ms[0].label, "0:00");
    EXPECT_EQ(ms[16].label, "0:01");
    EXPECT_EQ(ms[4].label, clock(s100, 12000, TimeFormat::MinSecs));
    EXPECT_NE(ms[4].label, "0:00");
    // Timecode labels are the format's own texts.
    const auto tc = ew::timebase_marks(s100, 0, 12000, TimeFormat::Timecode);
    const auto at = std::find_if(tc.begin(), tc.end(), [](const M& m) { return m.at == 12000; });
    ASSERT_NE(at, tc.end());
    EXPECT_TRUE(at->major);
    EXPECT_EQ(at->label, clock(s100, 12000, TimeFormat::Timecode));
}

TEST(TimebaseMarks, StayBoundedAtAnyZoomAndRange) {
    for (const double spp : {0.001, 0.01, 1.0, 1e6, 1e15}) {
        for (const TimeFormat f : time::kTimeFormats) {
            for (const auto& [a, b] : {std::pair<std::int64_t, std::int64_t>{0, kMax}, {kMax - 10, kMax},
                                       {std::numeric_limits<std::int64_t>::min(), kMax}}) {
                const auto marks = ew::timebase_marks(session_at(spp), a, b, f);
                const auto majors = std::count_if(marks.begin(), marks.end(), [](const M& m) { return m.major; });
                if (f == TimeFormat::BarsBeats) {
                    EXPECT_LE(majors, 401) << spp;
                } else {
                    EXPECT_LE(marks.size(), 400u) << spp << " " << time::id(f);
                }
                for (const M& m : marks) EXPECT_GE(m.at, 0);
            }
        }
    }
    // A crafted meter of four billion beats: the bars still carry at most 64 beat marks each.
    model::Session crafted = session_at(0.01);
    crafted.tempo.meters = {{0, 4000000000u, 4}};
    const auto marks = ew::timebase_marks(crafted, 0, kMax, TimeFormat::BarsBeats);
    EXPECT_GE(marks.size(), 64u);
    EXPECT_LE(marks.size(), 401u * 64u);
}

// ---- rules ---------------------------------------------------------------------------

TEST(RulerRules, TempoLabelsScaleLookupAndSnap) {
    for (const auto& [bpm, text] : std::vector<std::pair<double, std::string>>{
             {97.456, "97.46"}, {120.0, "120"}, {97.5, "97.5"}, {133.333, "133.33"}, {60.004, "60"}})
        EXPECT_EQ(ew::tempo_label(bpm), text) << bpm;

    const auto map = [](std::vector<time::TempoEvent> t) {
        time::TempoMap m;
        m.tempos = std::move(t);
        return m;
    };
    EXPECT_EQ(ew::tempo_scale(map({{0, 100.0}, {960, 140.0}})), (ew::TempoScale{80.0, 160.0}));
    EXPECT_EQ(ew::tempo_scale(map({{0, 15.0}})), (ew::TempoScale{20.0, 35.0}));
    EXPECT_EQ(ew::tempo_scale(map({{0, 390.0}, {960, 385.0}})), (ew::TempoScale{365.0, 400.0}));
    EXPECT_EQ(ew::tempo_scale(map({})), std::nullopt);

    // Before the first change the ruler takes the first one; nothing at all is 120.
    const time::TempoMap late = map({{960, 90.0}, {3840, 150.0}});
    EXPECT_EQ(ew::tempo_at_tick(late, 0), 90.0);
    EXPECT_EQ(ew::tempo_at_tick(late, 3839), 90.0);
    EXPECT_EQ(ew::tempo_at_tick(late, 3840), 150.0);
    EXPECT_EQ(ew::tempo_at_tick(map({}), 100), 120.0);

    // 1/16 at 120 bpm: lines every 6000 samples.
    model::Session s = session_at(100.0);
    EXPECT_EQ(ew::ruler_snap(s, 8000), 8000);  // slip: unchanged
    for (const auto mode : {model::EditMode::Grid, model::EditMode::GridRelative}) {
        s.edit.edit_mode = mode;
        EXPECT_EQ(ew::ruler_snap(s, 8000), 6000);
        EXPECT_EQ(ew::ruler_snap(s, 10000), 12000);
        EXPECT_EQ(ew::ruler_snap(s, 9000), 6000);  // a tie takes the earlier line
        EXPECT_EQ(ew::ruler_snap(s, 12000), 12000);
    }
}

// ---- the stack ---------------------------------------------------------------------------

struct StackFixture {
    StackFixture() {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        session().edit.zoom.samples_per_px = 100.0;
        session().edit.zoom.scroll = 0;
        // What the stack sends is under test; the session stays as each test sets it.
        for (const char* id : {"transport.locate", "markers.recall", "markers.add", "event.add_key_change",
                               "event.tempo", "event.tempo_remove"})
            f.port->answers[id] = json::Value::object();
    }
    model::Session& session() { return f.session(); }
    imx::Rect stack() const { return {{0.0f, 100.0f}, {1000.0f, 100.0f + ew::ruler_stack_height(ids)}}; }
    imx::Rect timeline() const { return {{236.0f, stack().max.y}, {988.0f, 600.0f}}; }
    float row_top(std::size_t i) const {
        float y = 103.0f;
        for (std::size_t k = 0; k < i; ++k) y += ew::ruler_height(ids[k]);
        return y;
    }
    float row_mid(std::size_t i) const { return row_top(i) + ew::ruler_height(ids[i]) * 0.5f; }
    float x_of(std::int64_t s) const {
        const auto& z = f.app->engine->session().edit.zoom;
        return ew::sample_x(236.0, z.scroll, z.samples_per_px, s);
    }
    void draw() {
        h.frame([&](imx::Ui& ui) { ew::draw_rulers(*f.app, ui, stack(), timeline(), ids); });
    }
    void click(Vec2 at, imx::Modifiers m = {}) {
        h.move_to(at);
        draw();
        h.button(at, imx::PointerButton::Primary, true, m);
        draw();
        h.button(at, imx::PointerButton::Primary, false, m);
        draw();
    }
    void double_click(Vec2 at) {
        click(at);
        click(at);
    }
    std::vector<Shape> shapes(Shape::Kind kind, imx::Color32 c) const {
        std::vector<Shape> out;
        for (const auto& s : h.shapes())
            if (s.kind == kind && s.color == c) out.push_back(s);
        return out;
    }
    std::size_t texts(std::string_view t) const {
        return static_cast<std::size_t>(std::count_if(h.shapes().begin(), h.shapes().end(), [&](const Shape& s) {
            return s.kind == Shape::Kind::Text && s.text == t;
        }));
    }
    std::vector<testing::ObservingPort::Call> calls(std::string_view id) const { return f.port->calls_of(id); }

    AppFixture f;
    imx::Harness h{{1400.0f, 900.0f}};
    std::vector<std::string> ids;
};

TEST(RulerStack, EmptyListHeadersAndTheMainCounterMark) {
    StackFixture s;
    s.draw();
    const auto bg = s.shapes(Shape::Kind::RectFilled, {40, 40, 41, 255});
    ASSERT_EQ(bg.size(), 1u);
    EXPECT_EQ(bg[0].points[1].y - bg[0].points[0].y, 6.0f);
    const auto border = s.shapes(Shape::Kind::Line, {14, 14, 14, 255});
    ASSERT_EQ(border.size(), 1u);
    EXPECT_EQ(border[0].points[0].y, 105.0f);

    s.ids = {"bars_beats", "timecode", "timecode2", "mystery"};
    for (const auto format : {TimeFormat::Timecode, TimeFormat::BarsBeats, TimeFormat::Samples}) {
        SCOPED_TRACE(std::string(time::id(format)));
        s.session().edit.main_counter = format;
        s.draw();
        for (const char* label : {"Bars|Beats", "Timecode", "Timecode 2"}) EXPECT_EQ(s.texts(label), 1u) << label;
        const auto marks = s.shapes(Shape::Kind::RectFilled, {64, 132, 196, 255});
        if (format == TimeFormat::Samples) {
            EXPECT_TRUE(marks.empty());  // no Samples row
            continue;
        }
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0].points[0].x, 6.0f);
        EXPECT_EQ(marks[0].points[1].x - marks[0].points[0].x, 6.0f);
        const std::size_t row = format == TimeFormat::Timecode ? 1 : 0;
        EXPECT_EQ((marks[0].points[0].y + marks[0].points[1].y) * 0.5f, s.row_mid(row));
    }
    // Only the last row draws the scale's bottom line; "mystery" shows nothing,
    // so the stack's own line is the only one at the last row's bottom.
    EXPECT_EQ(s.shapes(Shape::Kind::Line, {14, 14, 14, 255}).size(), 1u);
    s.ids = {"bars_beats", "samples"};
    s.draw();
    const auto lines = s.shapes(Shape::Kind::Line, {14, 14, 14, 255});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].points[0].y, s.row_top(1) + 17.0f);
}

TEST(RulerStack, TimecodeTwoRunsAtTheOtherFrameRate) {
    StackFixture s;
    s.session().edit.zoom.samples_per_px = 200.0;  // half-second steps
    s.ids = {"timecode2"};
    for (const auto& [rate, other] : {std::pair{time::FrameRate::Fps25, time::FrameRate::Fps30},
                                      {time::FrameRate::Fps30, time::FrameRate::Fps25},
                                      {time::FrameRate::Fps24, time::FrameRate::Fps25}}) {
        s.session().frame_rate = rate;
        s.draw();
        model::Session copy = s.session();
        copy.frame_rate = other;
        const std::string half = clock(copy, 24000, TimeFormat::Timecode);
        copy.frame_rate = rate;
        EXPECT_EQ(s.texts(half), 1u) << half;
        if (rate != time::FrameRate::Fps24) {
            EXPECT_EQ(s.texts(clock(copy, 24000, TimeFormat::Timecode)), 0u);
        }
    }
    // It has no pointer action.
    s.click({s.x_of(24000), s.row_mid(0)});
    EXPECT_TRUE(s.calls("transport.locate").empty());
}

TEST(RulerStack, TimeScalesLocateOnClickAndDrag) {
    StackFixture s;
    s.ids = {"min_secs", "Samples"};  // a display label the format reader takes
    s.click({236.0f + 123.4f, s.row_mid(0)});
    auto locates = s.calls("transport.locate");
    ASSERT_EQ(locates.size(), 1u);
    EXPECT_EQ(locates[0].params, (json::Value{{"at", 12340}}));

    s.f.port->calls.clear();
    const Vec2 a{300.0f, s.row_mid(1)}, b{400.0f, s.row_mid(1)};
    s.h.move_to(a);
    s.draw();
    s.h.press(a);
    s.draw();
    for (float x = 310.0f; x <= 400.0f; x += 30.0f) {
        s.h.move_to({x, a.y});
        s.draw();
    }
    s.h.release(b);
    s.draw();
    locates = s.calls("transport.locate");
    ASSERT_GE(locates.size(), 3u);
    EXPECT_EQ(locates.back().params, (json::Value{{"at", 16400}}));
}

TEST(RulerStack, TempoMarksLabelsAndTheDialog) {
    StackFixture s;
    auto& map = s.session().tempo;
    // 120 ticks at 120 bpm are 3000 samples, 30 points.
    map.tempos = {{0, 120.0}, {120, 97.456}, {300, 133.333}};
    s.ids = {"tempo"};
    s.draw();
    EXPECT_EQ(s.shapes(Shape::Kind::FilledPolygon, {220, 60, 50, 255}).size(), 3u);
    EXPECT_EQ(s.texts("120"), 1u);
    EXPECT_EQ(s.texts("97.46"), 0u);  // 30 points after the last label
    EXPECT_EQ(s.texts("133.33"), 1u);

    s.double_click({s.x_of(5000), s.row_mid(0)});
    ASSERT_TRUE(s.f.app->dialogs.dialog.has_value());
    const auto* tc = std::get_if<TempoChange>(&*s.f.app->dialogs.dialog);
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->at, 5000);
    EXPECT_EQ(tc->bpm, 97.456);

    // In grid mode the position is snapped (1/16 at 120 bpm: 6000 samples).
    map.tempos = {{0, 120.0}};
    s.session().edit.edit_mode = model::EditMode::Grid;
    s.double_click({s.x_of(8000), s.row_mid(0)});
    tc = std::get_if<TempoChange>(&*s.f.app->dialogs.dialog);
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->at, 6000);
    EXPECT_EQ(tc->bpm, 120.0);
}

// A double-click on a tempo change's mark or label opens the dialog on that
// change, so OK changes it instead of adding one beside it; elsewhere the
// pointer's place starts from the tempo in force there.
TEST(RulerStack, DoubleClickOnATempoMarkEditsThatChange) {
    struct Case {
        std::int64_t near;  // sample the pointer is measured from
        float dx;           // points right of it
        std::int64_t at;
        double bpm;
        const char* what;
    };
    // 1920 ticks at 120 bpm are 48000 samples, 480 points.
    const Case cases[] = {
        {0, 14.0f, 0, 120.0, "the label of the change at the session start"},
        {0, 2.0f, 0, 120.0, "its mark"},
        {48000, 3.0f, 48000, 100.0, "the second change's mark"},
        {48000, -2.0f, 48000, 100.0, "just left of that mark"},
        {48000, 22.0f, 48000, 100.0, "its label"},
        {20000, 0.0f, 20000, 120.0, "between the marks"},
        {48000, 80.0f, 56000, 100.0, "past the label"},
    };
    for (const auto& c : cases) {
        StackFixture s;
        s.session().tempo.tempos = {{0, 120.0}, {1920, 100.0}};
        s.ids = {"tempo"};
        s.draw();
        ASSERT_EQ(s.texts("100"), 1u);
        s.double_click({s.x_of(c.near) + c.dx, s.row_mid(0)});
        ASSERT_TRUE(s.f.app->dialogs.dialog.has_value()) << c.what;
        const auto* tc = std::get_if<TempoChange>(&*s.f.app->dialogs.dialog);
        ASSERT_NE(tc, nullptr) << c.what;
        EXPECT_EQ(tc->at, c.at) << c.what;
        EXPECT_EQ(tc->bpm, c.bpm) << c.what;
    }
}

TEST(RulerStack, TempoEditorAddsAndRemoves) {
    StackFixture s;
    auto& map = s.session().tempo;
    map.tempos = {{0, 100.0}, {3840, 140.0}, {7680, 120.0}};
    s.ids = {"tempo_editor"};
    // Zoomed out, all three changes are in view and get a handle; at 100 samples
    // a point only the first is (the others lie right of the view).
    s.session().edit.zoom.samples_per_px = 300.0;
    s.draw();
    EXPECT_EQ(s.shapes(Shape::Kind::CircleFilled, {140, 230, 160, 255}).size(), 3u);
    s.session().edit.zoom.samples_per_px = 100.0;
    s.draw();
    EXPECT_EQ(s.texts("160"), 1u);
    EXPECT_EQ(s.texts("80"), 1u);
    EXPECT_EQ(s.shapes(Shape::Kind::CircleFilled, {140, 230, 160, 255}).size(), 1u);

    // The plot runs from row top + 4 to row bottom - 4 (48 points): its middle is 120 bpm.
    const float plot_bottom = s.row_top(0) + 56.0f - 4.0f;
    s.click({336.0f, plot_bottom - 24.0f});
    auto adds = s.calls("event.tempo");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].params, (json::Value{{"bpm", 120.0}, {"at", 10000}}));
    s.click({336.0f, plot_bottom - 10.0f});  // 80 + 80 * 10 / 48 = 96.67
    EXPECT_EQ(s.calls("event.tempo").back().params["bpm"], 96.7);

    // Alt-click removes the nearer of the changes after tick 0, however far away.
    // Tick 3840 at 100 bpm is sample 115200, far right of the view.
    const imx::Modifiers alt{.alt = true};
    s.click({300.0f, s.row_mid(0)}, alt);
    auto removes = s.calls("event.tempo_remove");
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].params, (json::Value{{"at", 115200}}));

    map.tempos = {{0, 100.0}};
    s.click({300.0f, s.row_mid(0)}, alt);
    EXPECT_EQ(s.calls("event.tempo_remove").size(), 1u);
    EXPECT_EQ(s.calls("event.tempo").size(), 2u);

    // No tempo change at all (a crafted file): the background only, and clicks send nothing.
    map.tempos.clear();
    s.f.port->calls.clear();
    s.click({336.0f, s.row_mid(0)});
    EXPECT_TRUE(s.f.port->calls.empty());
    EXPECT_TRUE(s.shapes(Shape::Kind::CircleFilled, {140, 230, 160, 255}).empty());
    EXPECT_EQ(s.shapes(Shape::Kind::RectFilled, {24, 40, 32, 255}).size(), 1u);
}

// Dense tempo maps: the tempo ruler and the graph draw at most one change a
// point, only those in view (plus the one in force at the left edge), and the
// graph still ends at the level in force at the right edge.
TEST(RulerStack, DenseTempoMapsDrawWhatTheViewShows) {
    StackFixture s;
    auto& map = s.session().tempo;
    map.tempos.clear();
    // A change every 4 ticks (100 samples at 120 bpm, one point) for 100,000 changes, alternating 120 and 60.
    for (int i = 0; i < 100000; ++i) map.tempos.push_back({i * 4, i % 2 == 0 ? 120.0 : 60.0});
    s.ids = {"tempo", "tempo_editor"};
    s.session().edit.zoom.scroll = 3000000;  // well inside the map, which ends near sample 7,500,000
    s.draw();
    const auto marks = s.shapes(Shape::Kind::FilledPolygon, {220, 60, 50, 255});
    const auto handles = s.shapes(Shape::Kind::CircleFilled, {140, 230, 160, 255});
    // 752 points of timeline; changes 75 or 150 samples apart: one a point at most, plus the one before the view.
    EXPECT_GT(marks.size(), 300u);
    EXPECT_LE(marks.size(), 754u);
    EXPECT_EQ(handles.size(), marks.size());
    for (const auto& m : marks) EXPECT_GE(m.points[0].x, 236.0f - 1.0f * 100.0f) << "only changes near the view";
    // Every drawn change lies where the map places it (its tick at the map's tempo).
    std::size_t checked = 0;
    for (const auto& m : marks) {
        if (m.points[0].x < 236.0f) continue;
        const double sample = (m.points[0].x - 236.0) * 100.0 + 3000000.0;
        const auto tick = map.samples_to_ticks(static_cast<std::int64_t>(std::llround(sample)), 48000);
        const auto placed = map.ticks_to_samples((tick + 2) / 4 * 4, 48000);
        EXPECT_NEAR(placed, sample, 1.0) << m.points[0].x;
        ++checked;
    }
    EXPECT_GT(checked, 300u);
}

// The tempo graph's click runs "event.tempo" on the engine: an instrument
// track's MIDI clip (ticks timebase) keeps its start and end ticks, so its last
// note still ends with the clip.
TEST(RulerStack, TempoGraphChangesMoveTicksTimebaseClips) {
    StackFixture s;
    s.f.port->answers.erase("event.tempo");
    auto& session = s.session();
    const model::TrackId keys = session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
    midi::Sequence seq;
    for (std::int64_t i = 0; i < 32; ++i) seq.notes.push_back({60, 100, 64, 0, i * 960, 960});
    model::Clip clip;
    clip.id = model::ClipId{session.alloc_id()};
    clip.start = 96000;                // tick 3840 at 120 bpm
    clip.length = 32 * 24000;          // 32 quarters: ticks 3840 .. 34560
    clip.content = model::MidiContent{model::Cow<midi::Sequence>(seq)};
    s.f.track(keys).active_mut()->clips.push_back(clip);
    session.tempo.tempos = {{0, 120.0}};
    s.ids = {"tempo_editor"};
    s.draw();
    // The plot's middle is 120 bpm on a scale of 100 to 140: a click a quarter lower asks for 110.
    const float plot_bottom = s.row_top(0) + 56.0f - 4.0f;
    s.click({300.0f, plot_bottom - 12.0f});
    const auto& now = s.f.app->engine->session();
    ASSERT_EQ(now.tempo.tempos.size(), 2u) << "a change at sample 6400's tick";
    EXPECT_EQ(now.tempo.tempos[1], (time::TempoEvent{256, 110.0}));
    const model::Clip& moved = now.track(keys)->active()->clips.front();
    const auto at = [&](std::int64_t tick) { return std::llround(now.tempo.ticks_to_samples(tick, 48000)); };
    EXPECT_EQ(moved.start, at(3840));
    EXPECT_EQ(moved.start + moved.length, at(34560));
    EXPECT_EQ(s.f.app->engine->undo_entries().size(), 1u);
}

TEST(RulerStack, KeyRulerAddsGMajorAtTheSnappedPointer) {
    StackFixture s;
    s.ids = {"meter", "key"};
    s.session().tempo.meters = {{0, 3, 4}, {7680, 6, 8}};
    s.draw();
    EXPECT_EQ(s.texts("C major"), 1u);
    EXPECT_EQ(s.texts("3/4"), 1u);
    EXPECT_EQ(s.texts("6/8"), 1u);

    struct Case {
        model::EditMode mode;
        std::int64_t at, want;
    };
    for (const Case& c : {Case{model::EditMode::Slip, 8000, 8000}, Case{model::EditMode::Grid, 8000, 6000},
                          Case{model::EditMode::GridRelative, 10000, 12000}, Case{model::EditMode::Grid, 9000, 6000}}) {
        s.f.port->calls.clear();
        s.session().edit.edit_mode = c.mode;
        s.double_click({s.x_of(c.at), s.row_mid(1)});
        const auto adds = s.calls("event.add_key_change");
        ASSERT_EQ(adds.size(), 1u) << c.at;
        EXPECT_EQ(adds[0].params, (json::Value{{"at", c.want}, {"key", "G major"}})) << c.at;
    }
    s.session().key_signatures = {{48000, "D minor"}};
    s.draw();
    EXPECT_EQ(s.texts("C major"), 0u);
    EXPECT_EQ(s.texts("D minor"), 1u);
    EXPECT_EQ(s.shapes(Shape::Kind::Line, {200, 180, 240, 255}).size(), 1u);
}

TEST(RulerStack, MarkerLanesShowRecallAndAdd) {
    StackFixture s;
    model::MemoryLocation zero;
    zero.number = 1;
    zero.name = "Zero %s ##";
    zero.ruler = 0;
    zero.start = 10000;
    model::MemoryLocation two;
    two.number = 2;
    two.name = "Two";
    two.ruler = 2;
    two.start = 20000;
    two.kind = model::MarkerKind::Selection;
    two.end = 30000;
    two.color = model::Rgb{200, 100, 50};
    s.session().markers = {zero, two};
    s.ids = {"markers", "markers2", "chords"};
    s.draw();
    EXPECT_EQ(s.texts("Zero %s ##"), 1u);  // lane 0 shows on "Markers", names as typed
    EXPECT_EQ(s.texts("Two"), 2u);         // lane 2 on "Markers 2" and "Chords"
    EXPECT_EQ(s.shapes(Shape::Kind::RectFilled, {100, 50, 25, 128}).size(), 2u);  // the selection band, half strength
    EXPECT_EQ(s.shapes(Shape::Kind::RectFilled, {40, 56, 60, 255}).size(), 1u);

    const float x = s.x_of(10000);
    s.click({x + 7.9f, s.row_mid(0)});
    auto recalls = s.calls("markers.recall");
    ASSERT_EQ(recalls.size(), 1u);
    EXPECT_EQ(recalls[0].params, (json::Value{{"number", 1}}));
    s.click({x + 8.0f, s.row_mid(0)});
    s.click({s.x_of(10000) - 20.0f, s.row_mid(1)});  // lane 0 is not on lane 2
    EXPECT_EQ(s.calls("markers.recall").size(), 1u);

    // A double-click near a flag recalls with its first click and adds with its second.
    s.f.port->calls.clear();
    s.double_click({s.x_of(20000) + 3.0f, s.row_mid(2)});
    EXPECT_EQ(s.f.port->ids(), (std::vector<std::string>{"markers.recall", "markers.add"}));
    EXPECT_EQ(s.calls("markers.add")[0].params, (json::Value{{"at", 20300}, {"ruler", 2}}));

    // Left of the session start the position is 0; marker lanes never snap.
    s.session().edit.edit_mode = model::EditMode::Grid;
    s.session().edit.zoom.scroll = -10000;
    s.f.port->calls.clear();
    s.double_click({s.x_of(-5000), s.row_mid(0)});
    s.double_click({s.x_of(700), s.row_mid(1)});
    const auto adds = s.calls("markers.add");
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].params, (json::Value{{"at", 0}, {"ruler", 1}}));
    EXPECT_EQ(adds[1].params, (json::Value{{"at", 700}, {"ruler", 2}}));
}

TEST(RulerStack, LightThemeColours) {
    testing::ThemeGuard guard;
    StackFixture s;
    theme::LIGHT_THEME = true;
    s.ids = {"samples", "tempo", "meter", "markers"};
    s.draw();
    EXPECT_EQ(s.shapes(Shape::Kind::RectFilled, {226, 228, 233, 255}).size(), 1u);
    EXPECT_EQ(s.shapes(Shape::Kind::RectFilled, {104, 170, 124, 255}).size(), 1u);
    EXPECT_EQ(s.shapes(Shape::Kind::RectFilled, {92, 158, 184, 255}).size(), 1u);
    EXPECT_EQ(s.shapes(Shape::Kind::RectFilled, {210, 213, 219, 255}).size(), 1u);
    EXPECT_EQ(s.shapes(Shape::Kind::Line, {190, 193, 200, 255}).size(), 1u);
    EXPECT_EQ(s.texts("Samples"), 1u);
    EXPECT_FALSE(s.shapes(Shape::Kind::Line, {130, 134, 142, 255}).empty());  // light tick marks
}

// The rulers and the grid convert a long tempo map through segments kept for
// its tempo list's mark: view changes and commands that write no tempo build
// nothing, a tempo command builds once, and the next frame converts through
// the map as it now is.
TEST(RulerStack, TempoSegmentsAreBuiltOnlyWhenTheTempoListIsWritten) {
    AppFixture f;
    f.app->fonts_ready = true;
    for (time::Tick i = 1; i < 64; ++i) f.session().tempo.tempos.push_back({i * 960, 100.0 + static_cast<double>(i)});
    f.session().edit.grid_lines = true;
    f.session().edit.zoom.samples_per_px = 400.0;
    imx::Harness h{{1400.0f, 900.0f}};
    const std::vector<std::string> ids = {"tempo", "tempo_editor", "bars_beats", "meter"};
    const imx::Rect stack{{0.0f, 100.0f}, {1000.0f, 100.0f + ew::ruler_stack_height(ids)}};
    const imx::Rect timeline{{236.0f, stack.max.y}, {988.0f, 600.0f}};
    const auto draw = [&] { h.frame([&](imx::Ui& ui) { ew::draw_rulers(*f.app, ui, stack, timeline, ids); }); };
    const auto agrees = [&] {
        const model::Session& s = f.app->engine->session();
        const time::TempoSegments& seg = ew::tempo_segments(s);
        for (const time::Tick t : {time::Tick{0}, time::Tick{960 * 30 + 5}, time::Tick{960 * 70}})
            if (seg.ticks_to_samples(t) != s.tempo.ticks_to_samples(t, s.sample_rate.hz)) return false;
        return true;
    };
    draw();
    ASSERT_TRUE(agrees());
    const std::uint64_t builds = time::tempo_segment_builds();

    f.session().edit.zoom.scroll = 96000;
    draw();
    ASSERT_TRUE(f.app->engine->execute("view.zoom_set", json::Value::object({{"samples_per_px", 800.0}})));
    draw();
    ASSERT_TRUE(f.app->engine->execute("markers.add", json::Value::object({{"at", 48000}})));
    draw();
    EXPECT_EQ(time::tempo_segment_builds(), builds) << "a view change or a marker built the tempo segments again";

    ASSERT_TRUE(f.app->engine->execute("event.tempo", json::Value::object({{"bpm", 240.0}, {"at", 0}})));
    draw();
    draw();
    EXPECT_EQ(time::tempo_segment_builds(), builds + 1);
    EXPECT_TRUE(agrees());

    // Undo brings back the list as it was, mark and all.
    ASSERT_TRUE(f.app->engine->undo());
    draw();
    EXPECT_TRUE(agrees());
    // Written in place (the session alone holds it once the frame is drawn).
    f.session().tempo.tempos.mut()[40].bpm = 30.0;
    draw();
    EXPECT_TRUE(agrees());
}

}  // namespace
}  // namespace quorvane::gui
