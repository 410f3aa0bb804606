// Mix window strips headless, over a real engine: section order and heights
// for several section lists, narrow strips, knob sizes, which buttons each
// kind shows, the texts of readouts and selectors, the EQ curve, name-plate
// selection clicks against a model, rename, and the undo steps and values of
// fader drags and typed readouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dsp/plugins/eq.h"
#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/strip_parts.h"
#include "gui/tests/app_fakes.h"
#include "gui/widgets/widgets.h"
#include "gui/look/fonts.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

namespace mw = mix_window;
using imx::Color32;
using imx::Key;
using imx::Shape;
using imx::Vec2;
using testing::AppFixture;

// Draws the whole Mix window over a real engine and checks strips from three sides: the recorded
// shapes, the access nodes and the commands the port received. Tests usually add tracks and set
// the section list first, draw a frame, and then find a control by its salted track id to measure
// or click it. Commands change the engine's session, which the next frame shows. Drags also need
// the shell's per-frame logic, because that is where a merged gesture ends. Name-plate selection
// is compared with a small separate model of the rules over random rounds.
Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color32::from_rgb(r, g, b); }

struct StripFixture {
    StripFixture() {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        h.ctx().set_recording(true);
        h.frame();
    }
    // Adds the track to the session directly, without a command. Stereo is the default format, so
    // tests that depend on a single pan knob ask for mono.
    model::TrackId add(model::TrackKind kind, std::string name,
                       model::ChannelFormat format = model::ChannelFormat::Stereo) {
        return f.session().add_track(kind, format, name);
    }
    model::Track& track(model::TrackId id) { return f.track(id); }
    // One frame of the whole document view.
    void frame() {
        h.frame([&](imx::Ui& ui) { mw::content(*f.app, ui); });
    }
    // The modifiers are held through hover, press and release, and let go at the end so that they
    // do not affect later input. Press and release get a frame each, because a click is only seen
    // across frames.
    void click(Vec2 at, imx::Modifiers m = {}) {
        h.hold(m);
        h.move_to(at);
        frame();
        h.button(at, imx::PointerButton::Primary, true, m);
        frame();
        h.button(at, imx::PointerButton::Primary, false, m);
        frame();
        h.hold({});
    }
    // Returns null when the last frame drew no such control, which is how tests check that a
    // button is absent. The node belongs to that frame, so look it up again after drawing.
    const imx::AccessNode* node(imx::Id id) { return h.ctx().access().find(id); }
    // Strip controls take their id from a salt and the track's id, so the same salt finds the same
    // control on another strip.
    const imx::AccessNode* node(std::string_view salt, model::TrackId t) {
        return node(imx::Id::of(salt).with(t.value));
    }
    // The strip rectangles, left to right, from their background fills.
    std::vector<imx::Rect> strips() const {
        std::vector<imx::Rect> out;
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::RectFilled && s.rounding == 0.0f &&
                (s.color == rgb(46, 46, 48) || s.color == rgb(54, 58, 64)) && s.points[1].y - s.points[0].y >= 560.0f)
                out.push_back({s.points[0], s.points[1]});
        return out;
    }
    // Tops of the section boxes (fill (36, 36, 38), radius 2) inside a strip.
    std::vector<std::pair<float, float>> boxes(const imx::Rect& strip) const {
        std::vector<std::pair<float, float>> out;
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::RectFilled && s.color == rgb(36, 36, 38) && s.rounding == 2.0f &&
                s.points[0].x >= strip.min.x && s.points[1].x <= strip.max.x)
                out.push_back({s.points[0].y - strip.min.y, s.points[1].y - s.points[0].y});
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::Text) out.push_back(s.text);
        return out;
    }
    // Matches a drawn string as a whole, not a part of it. The list is held in a local because
    // both iterators must come from the same vector.
    bool has_text(std::string_view t) const {
        const auto all = texts();
        return std::find(all.begin(), all.end(), t) != all.end();
    }

    AppFixture f;
    imx::Harness h{{1400.0f, 900.0f}};
    // The shell's frame logic, which ends merged gestures once no button is held.
    testing::FakeFrame ctx;
};

// ---- layout ------------------------------------------------------------------------------------

TEST(MixStripLayout, SectionOrderAndHeights) {
    struct Case {
        std::vector<std::string> views;
        std::vector<std::pair<float, float>> boxes;  // top below the strip's top, height
        float group;                                  // group row's top below the strip's top
    };
    // Boxes start 4 below the strip's top and stand 4 apart: 4 + 101 + 4 = 109, then 214, and 214
    // + 82 + 4 = 300 for the group row. The last case names "io" before "mic_preamps" yet expects
    // the 34-high preamp box first, so the order is fixed and not taken from the list.
    const Case cases[] = {
        {{}, {}, 4.0f},
        {{"inserts_ae", "sends_ae", "io", "color"}, {{4, 101}, {109, 101}, {214, 82}}, 300.0f},
        // "all": every optional section, the bed/object switch drawn only for
        // audio, MIDI and instrument tracks.
        {{"all"},
         {{4, 34}, {42, 34}, {104, 101}, {209, 101}, {314, 101}, {419, 101}, {616, 82}},
         4 + 38 + 38 + 24 + 4 * 105 + 44 + 48 + 86.0f},
        {{"io", "mic_preamps"}, {{4, 34}, {42, 82}}, 128.0f},
    };
    for (const Case& c : cases) {
        StripFixture s;
        // An aux has no bed/object switch, but in the "all" case its 24 points stay reserved: the
        // second box ends its step at 42 + 38 = 80 and the next one starts at 104.
        const auto aux = s.add(model::TrackKind::Aux, "Verb");
        s.f.app->ui_state.mix_views = c.views;
        s.frame();
        const auto strips = s.strips();
        ASSERT_EQ(strips.size(), 1u);
        EXPECT_EQ(s.boxes(strips[0]), c.boxes) << ::testing::PrintToString(c.views);
        const auto* group = s.node("group", aux);
        ASSERT_NE(group, nullptr);
        EXPECT_FLOAT_EQ(group->bounds.min.y - strips[0].min.y, c.group) << ::testing::PrintToString(c.views);
        EXPECT_FLOAT_EQ(group->bounds.min.x - strips[0].min.x, 6.0f);
        // 86 is the 98-point strip less 6 on each side.
        EXPECT_FLOAT_EQ(group->bounds.width(), 86.0f);
    }
}

TEST(MixStripLayout, WidthsOrderColourBarAndHiddenTracks) {
    StripFixture s;
    const auto a = s.add(model::TrackKind::Audio, "Kick", model::ChannelFormat::Mono);
    const auto v = s.add(model::TrackKind::Video, "Picture");
    const auto b = s.add(model::TrackKind::Audio, "Snare");
    // A colour that differs from the theme fills matched here, so a fill in it can only be the
    // track's bar.
    s.track(b).color = {10, 20, 30};
    s.frame();
    auto strips = s.strips();
    ASSERT_EQ(strips.size(), 2u) << "no strip for a video track";
    EXPECT_FLOAT_EQ(strips[0].width(), 98.0f);
    EXPECT_GE(strips[0].height(), 560.0f);
    // 98 points of strip and 1 of gap. The video track between the two leaves no hole.
    EXPECT_FLOAT_EQ(strips[1].min.x - strips[0].min.x, 99.0f);
    // The bar is a fill in the track's colour, exactly 5 high and starting at the strip's left
    // edge.
    const auto bar_of = [&](const imx::Rect& st) {
        for (const Shape& sh : s.h.shapes())
            if (sh.kind == Shape::Kind::RectFilled && sh.color == rgb(10, 20, 30) &&
                sh.points[1].y - sh.points[0].y == 5.0f && sh.points[0].x == st.min.x)
                return true;
        return false;
    };
    EXPECT_TRUE(bar_of(strips[1]));

    // "all" without "color" shows no colour bar; narrow strips are 64 wide.
    s.f.app->ui_state.mix_views = {"all"};
    s.f.app->ui_state.narrow_mix = true;
    s.frame();
    strips = s.strips();
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_FLOAT_EQ(strips[0].width(), 64.0f);
    EXPECT_FALSE(bar_of(strips[1]));
    // The 6-point side margins stay the same in a narrow strip: 64 - 12 = 52.
    EXPECT_FLOAT_EQ(s.node("group", a)->bounds.width(), 52.0f);

    // Hiding a track removes its strip in the same frame.
    s.track(a).hidden = true;
    s.frame();
    strips = s.strips();
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(s.node("strip_name", b)->name, "Snare");
    EXPECT_EQ(s.node("strip_name", a), nullptr);
    (void)v;
}

TEST(MixStripLayout, KnobSizesAndButtonsPerKind) {
    StripFixture s;
    const auto mono = s.add(model::TrackKind::Audio, "Mono", model::ChannelFormat::Mono);
    const auto stereo = s.add(model::TrackKind::Audio, "Stereo");
    const auto aux = s.add(model::TrackKind::Aux, "Aux");
    const auto master = s.add(model::TrackKind::Master, "Master");
    // Three pan values on a stereo track check that the number of knobs is capped at two, whatever
    // the list's length.
    s.track(stereo).mixer.pan = {-0.5f, 0.5f, 0.25f};  // only two knobs ever
    s.frame();
    // Knob ids also carry the knob's index, so a knob that isn't drawn comes back as null.
    const auto knob = [&](model::TrackId t, std::size_t i) { return s.node(imx::Id::of("pan").with(t.value).with(i)); };
    ASSERT_NE(knob(mono, 0), nullptr);
    EXPECT_FLOAT_EQ(knob(mono, 0)->bounds.width(), 34.0f);
    EXPECT_EQ(knob(mono, 1), nullptr);
    ASSERT_NE(knob(stereo, 1), nullptr);
    EXPECT_FLOAT_EQ(knob(stereo, 0)->bounds.width(), 32.0f);
    EXPECT_EQ(knob(stereo, 2), nullptr);
    const auto strips = s.strips();
    // A single knob sits in the middle of the strip, 98 / 2 = 49.
    EXPECT_FLOAT_EQ(knob(mono, 0)->bounds.center().x, strips[0].min.x + 49.0f);
    // Two knobs share the 90 points inside the 4-point margins, each centred in its half. The
    // second is at 4 + 67.5 = 71.5 from the strip's edge.
    EXPECT_FLOAT_EQ(knob(stereo, 1)->bounds.center().x, strips[1].min.x + 4.0f + 90.0f * 0.75f);

    EXPECT_NE(s.node("monitor", mono), nullptr);
    EXPECT_NE(s.node("solo", mono), nullptr);
    EXPECT_EQ(s.node("monitor", aux), nullptr);
    EXPECT_NE(s.node("solo", aux), nullptr);
    EXPECT_NE(s.node("mute", aux), nullptr);
    // A master has none of the three buttons, while an aux lacks only the monitor button.
    EXPECT_EQ(s.node("monitor", master), nullptr);
    EXPECT_EQ(s.node("solo", master), nullptr);
    EXPECT_EQ(s.node("mute", master), nullptr);
    // The master's empty rows still take their space: its fader starts 48
    // below the pan area like the others'.
    const auto fader_top = [&](model::TrackId t) { return s.node("fader", t)->bounds.min.y; };
    EXPECT_FLOAT_EQ(fader_top(master), fader_top(aux));
    // The pan area is as tall as its knob plus 20, so the larger mono knob pushes its fader 2
    // points lower than the stereo one.
    EXPECT_FLOAT_EQ(fader_top(mono) - fader_top(stereo), 2.0f);  // 34 + 20 against 32 + 20

    s.f.app->ui_state.narrow_mix = true;
    s.frame();
    EXPECT_FLOAT_EQ(knob(stereo, 0)->bounds.width(), 22.0f);
}

// ---- texts -------------------------------------------------------------------------------------

TEST(MixStripTexts, ReadoutsSelectorsAndKinds) {
    namespace d = mw::detail;
    // Values are shown as whole percent with an arrow for the side. 0.4 percent rounds to 0 and
    // then loses its arrow.
    EXPECT_EQ(d::pan_text(0.004f), "0");
    EXPECT_EQ(d::pan_text(-0.25f), "<25");
    EXPECT_EQ(d::pan_text(0.25f), "25>");
    EXPECT_EQ(d::pan_text(1.0f), "100>");
    EXPECT_EQ(d::pan_text(-0.125f), "<13");  // halves away from zero
    EXPECT_EQ(d::pan_text(0.125f), "13>");
    EXPECT_EQ(d::pan_edit_text(-0.25f), "-25");
    // The edit text uses a signed number in place of arrows, and a tiny negative value must give
    // "0", not "-0".
    EXPECT_EQ(d::pan_edit_text(-0.001f), "0");
    EXPECT_EQ(d::volume_text(-144.0f), "-inf");
    // A level within 0.1 dB of the bottom still reads "-inf"; the first number shown is -143.8.
    EXPECT_EQ(d::volume_text(-143.9f), "-inf");
    EXPECT_EQ(d::volume_text(-143.8f), "-143.8");
    EXPECT_EQ(d::volume_text(-6.0f), "-6.0");
    using M = model::AutomationMode;
    // The flag picks the short form. In the long form "read" gains the prefix "auto", but
    // "touch/latch" stands without it.
    EXPECT_EQ(d::automation_text(M::TouchLatch, true), "t/l");
    EXPECT_EQ(d::automation_text(M::Read, true), "read");
    EXPECT_EQ(d::automation_text(M::Read, false), "auto read");
    EXPECT_EQ(d::automation_text(M::TouchLatch, false), "touch/latch");

    StripFixture s;
    // Dear ImGui hides label text after "##" and expands "%s" in format strings. These names prove
    // that the strip draws a name exactly as given.
    const auto audio = s.add(model::TrackKind::Audio, "A##B");
    const auto midi = s.add(model::TrackKind::Midi, "%s");
    s.add(model::TrackKind::Instrument, "Keys");
    s.add(model::TrackKind::Vca, "VCA");
    const auto aux = s.add(model::TrackKind::Aux, "Verb");
    s.track(aux).mixer.input = model::Route::None{};
    // The audio track and the aux both have no input route, yet the audio track's selector reads
    // "In 1" and the aux's reads "no input".
    s.track(audio).mixer.input = model::Route::None{};
    s.track(midi).mixer.input = model::Route::Hardware{"In 5"};
    model::Group drums;
    // The id comes from the session's own allocator so that it can't collide with the ids of the
    // tracks.
    drums.id = model::GroupId{s.f.session().alloc_id()};
    drums.name = "Drums";
    drums.members = {audio};
    s.f.session().groups.push_back(drums);
    s.f.app->ui_state.mix_views = {"io", "instruments"};
    s.frame();
    EXPECT_EQ(s.node("mix-input", audio)->name, "In 1");
    EXPECT_EQ(s.node("mix-input", midi)->name, "In 5");
    EXPECT_EQ(s.node("mix-input", aux)->name, "no input") << "an input never reads \"no output\"";
    EXPECT_EQ(s.node("mix-output", audio)->name, "Out 1-2");
    EXPECT_EQ(s.node("group", audio)->name, "Drums");
    EXPECT_EQ(s.node("group", midi)->name, "no group");
    for (const char* t : {"audio", "midi", "inst", "vca", "A##B", "%s", "MIDI in: all", "INSTRUMENT", "I / O"})
        EXPECT_TRUE(s.has_text(t)) << t;
}

TEST(MixStripTexts, EqCurveFollowsTheEqualiserResponse) {
    StripFixture s;
    const auto t = s.add(model::TrackKind::Audio, "Vox");
    const auto flat = s.add(model::TrackKind::Audio, "Flat");
    auto eq = model::Insert::make("eq_7band");
    // The mid boost stays inside the 18 dB display range, while the -30 dB shelf goes past it, so
    // both the plain and the clipped part of the curve are tested.
    eq.params.mut() = {{"mid_gain", 9.0f}, {"mid_freq", 1000.0f}, {"high_shelf_gain", -30.0f}};
    // Placed in the third slot with the first two empty, so the strip has to search the inserts
    // and not just look at the first.
    s.track(t).mixer.inserts[2] = eq;
    s.track(flat).mixer.inserts[0] = model::Insert::make("vst3:0123456789abcdef0123456789abcdef");
    s.f.app->ui_state.mix_views = {"eq_curve"};
    s.frame();
    const auto strips = s.strips();
    const Shape* curve = nullptr;
    std::size_t flat_lines = 0;
    // The curve is recognised by colour, width and its 40 points together. The flat line is
    // counted over both strips, and a count of one also shows that the strip with the curve draws
    // none.
    for (const Shape& sh : s.h.shapes()) {
        // (The pan knobs' arcs share the colour.)
        if (sh.kind == Shape::Kind::Polyline && sh.color == rgb(104, 220, 120) && sh.width == 1.5f &&
            sh.points.size() == 40)
            curve = &sh;
        if (sh.kind == Shape::Kind::Line && sh.color == rgb(60, 70, 80)) ++flat_lines;
    }
    EXPECT_EQ(flat_lines, 1u) << "a hosted equaliser leaves the flat line";
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->points.size(), 40u);
    EXPECT_FLOAT_EQ(curve->width, 1.5f);
    std::vector<float> freqs(40);
    // Forty frequencies evenly spaced on a log scale: i = 0 gives 20 Hz and i = 39 gives 20 × 1000
    // = 20000 Hz.
    for (std::size_t i = 0; i < 40; ++i) freqs[i] = static_cast<float>(20.0 * std::pow(1000.0, i / 39.0));
    const std::vector<dsp::plugins::ParamValue> values = {
        {"high_shelf_gain", -30.0f}, {"mid_freq", 1000.0f}, {"mid_gain", 9.0f}};
    // The expected curve comes from the equaliser's own response function, so the drawing is
    // checked against the DSP and not against copied numbers.
    const auto db = dsp::plugins::eq7_response(values, freqs);
    // The zero line lies 24 points below the strip's top.
    const float centre = strips[0].min.y + 4.0f + 20.0f;
    bool clipped = false;
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_FLOAT_EQ(curve->points[i].x, strips[0].min.x + 4.0f + 90.0f * static_cast<float>(i) / 39.0f);
        const float v = std::clamp(db[i], -18.0f, 18.0f);
        clipped = clipped || v != db[i];
        // 18 dB spans 18 points, so a decibel is one point: +9 dB is drawn 9 above the centre, and
        // a value at or below -18 dB is drawn 18 below it.
        EXPECT_NEAR(curve->points[i].y, centre - v / 18.0f * 18.0f, 1e-3f) << i;
    }
    // Guards the fixture itself: if no value went past the limit, the clamp above would go
    // untested.
    EXPECT_TRUE(clipped) << "the fixture reaches past 18 dB somewhere";
}

// ---- name plate --------------------------------------------------------------------------------

// The selection a name click makes, written out from the rules: command
// toggles, shift extends from the nearest selected strip, else only the one.
std::vector<model::TrackId> model_click(std::vector<model::TrackId> sel, const std::vector<model::TrackId>& order,
                                        model::TrackId clicked, bool shift, bool command) {
    // Command is looked at first, so with both modifiers held the click toggles and does not
    // extend. A track switched on goes to the end, and the others keep their order.
    if (command) {
        const auto it = std::find(sel.begin(), sel.end(), clicked);
        if (it != sel.end()) sel.erase(it);
        else sel.push_back(clicked);
        return sel;
    }
    // Gives the place among the visible strips, or -1 for a track without one. Such a track stays
    // in the selection but can't serve as an anchor.
    const auto pos = [&](model::TrackId t) -> std::ptrdiff_t {
        const auto it = std::find(order.begin(), order.end(), t);
        return it == order.end() ? -1 : it - order.begin();
    };
    if (shift && pos(clicked) >= 0) {
        std::ptrdiff_t anchor = -1;
        std::ptrdiff_t best = 0;
        for (const auto t : sel) {
            const auto p = pos(t);
            if (p < 0) continue;
            const auto dist = std::abs(p - pos(clicked));
            // The strict comparison keeps the earlier entry of the selection on a tie. With strips
            // T0, T1, T3, T4, T5, selection {T5, T0} and a shift click on T3, both lie 2 away, so
            // T5 is the anchor and the result is T5, T0, T3, T4.
            if (anchor < 0 || dist < best) {
                anchor = p;
                best = dist;
            }
        }
        if (anchor >= 0) {
            const std::ptrdiff_t at = pos(clicked);
            const std::ptrdiff_t lo = std::min(anchor, at);
            const std::ptrdiff_t hi = std::max(anchor, at);
            // The range is added from left to right whichever side the anchor is on. Tracks
            // already selected keep their place and are not added twice.
            for (auto i = lo; i <= hi; ++i)
                if (std::find(sel.begin(), sel.end(), order[static_cast<std::size_t>(i)]) == sel.end())
                    sel.push_back(order[static_cast<std::size_t>(i)]);
            return sel;
        }
    }
    // Reached by a plain click, and also by a shift click when the selection is empty or holds
    // only hidden tracks, as there is nothing to extend from.
    return {clicked};
}

TEST(MixNamePlate, ClicksSelectAsTheModelSays) {
    StripFixture s;
    std::vector<model::TrackId> all;
    for (int i = 0; i < 6; ++i) all.push_back(s.add(model::TrackKind::Audio, fmt::format("T{}", i)));
    s.track(all[2]).hidden = true;  // selected but without a strip
    // A fixed seed makes the generator give the same number sequence on each run, so a failing
    // round can be found again by its number.
    std::mt19937 rng(55);
    s.f.app->ui_state.mix_views = {};
    for (int round = 0; round < 40; ++round) {
        // A random selection order, then one click with random modifiers.
        std::vector<model::TrackId> sel;
        for (const auto t : all)
            if (rng() % 2) sel.push_back(t);
        std::shuffle(sel.begin(), sel.end(), rng);
        // Set directly in the session, so it adds no "edit.select" call of its own.
        s.f.session().edit.selected_tracks = sel;
        // The strips from left to right, without the hidden T2. It must match the visible order,
        // because the model measures distance and range by position in this list.
        std::vector<model::TrackId> shown = {all[0], all[1], all[3], all[4], all[5]};
        const model::TrackId clicked = shown[rng() % shown.size()];
        const bool shift = rng() % 2;
        const bool command = rng() % 3 == 0;
        s.frame();
        const auto* plate = s.node("strip_name", clicked);
        ASSERT_NE(plate, nullptr);
        // Drops the calls of earlier rounds so that the count below belongs to this one click.
        s.f.port->calls.clear();
        imx::Modifiers m;
        m.shift = shift;
        // Both flags are set together, so the click counts as a command click whichever of the two
        // the strip looks at.
        m.command = m.ctrl = command;
        // Moves the clock past the double-click time; otherwise two rounds hitting the same plate
        // would open the rename dialog.
        s.h.advance(1.0);  // never a double click
        s.click(plate->bounds.center(), m);
        const auto calls = s.f.port->calls_of("edit.select");
        ASSERT_EQ(calls.size(), 1u) << round;
        std::vector<model::TrackId> got;
        for (const auto& v : calls[0].params["tracks"]) got.push_back(model::TrackId{v.get<std::uint64_t>()});
        // The lists are compared in order, so the position of each added track counts as well as
        // its presence.
        EXPECT_EQ(got, model_click(sel, shown, clicked, shift, command))
            << "round " << round << " shift " << shift << " command " << command;
    }
}

TEST(MixNamePlate, DoubleClickOpensRename) {
    StripFixture s;
    const auto t = s.add(model::TrackKind::Audio, "Kick");
    s.frame();
    const Vec2 at = s.node("strip_name", t)->bounds.center();
    s.click(at);
    // The clock is not advanced between the two clicks, which is what makes them a double click.
    s.click(at);
    ASSERT_TRUE(s.f.app->dialogs.dialog.has_value());
    const auto* rename = std::get_if<RenameTrack>(&*s.f.app->dialogs.dialog);
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->track, t);
    EXPECT_EQ(rename->name, "Kick");
    // The second click opens the dialog and sends no selection of its own.
    EXPECT_EQ(s.f.port->calls_of("edit.select").size(), 1u) << "the first click selected";
}

TEST(MixNamePlate, LongNamesEndInAnEllipsisInsideThePlate) {
    StripFixture s;
    s.f.app->ui_state.mix_views = {};
    // Includes accented letters, which take two bytes each in UTF-8, so byte length and drawn
    // width differ.
    const std::vector<std::string> names = {"Kick", "Mid-High", "Honky-tonk Piano",
                                            "\u00c9tude pour cordes et b\u00e2ton"};
    std::vector<model::TrackId> ids;
    for (const auto& n : names) ids.push_back(s.add(model::TrackKind::Audio, n));
    const imx::FontId bold{12.0f, imx::FontFamily::named(fonts::kBoldFamily)};
    s.h.ctx().font(bold);  // asks for it to be baked by the next frame
    // Both widths run in one fixture, so the second pass also checks that the names are cut again
    // when the strips change size.
    for (const bool narrow : {false, true}) {
        s.f.app->ui_state.narrow_mix = narrow;
        s.frame();
        s.frame();
        // A frame may rebuild the font atlas, which frees every font taken before it.
        ImFont* font = s.h.ctx().font(bold);
        int cut = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i] + (narrow ? " narrow" : " wide"));
            const auto* plate = s.node("strip_name", ids[i]);
            ASSERT_NE(plate, nullptr);
            EXPECT_EQ(plate->name, names[i]) << "the whole name stays the plate's name";
            const Shape* text = nullptr;
            // Finds the name by its dark text colour and by its start point lying inside the
            // plate, which leaves out the text of other strips.
            for (const Shape& sh : s.h.shapes())
                if (sh.kind == Shape::Kind::Text && sh.color == rgb(16, 16, 16) && plate->bounds.contains(sh.points[0]))
                    text = &sh;
            ASSERT_NE(text, nullptr);
            const float width = imx::Painter::measure(text->text, font, 12.0f).x;
            EXPECT_GE(text->points[0].x, plate->bounds.min.x + 1.0f) << "inside the left border";
            EXPECT_LE(text->points[0].x + width, plate->bounds.max.x - 1.0f) << "inside the right border";
            // A name drawn whole needs no further check; what follows is for shortened ones.
            if (text->text == names[i]) continue;
            ++cut;
            const std::string_view shown = text->text;
            ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
            // The ellipsis is three bytes in UTF-8. What is left after dropping them must be the
            // beginning of the full name.
            EXPECT_TRUE(names[i].starts_with(shown.substr(0, shown.size() - 3))) << shown;
        }
        // Keeps the loop from passing with nothing shortened: of the four names, at least two must
        // be cut in wide strips and three in narrow ones.
        EXPECT_GE(cut, narrow ? 3 : 2) << "the long names are the ones cut";
    }
}

// ---- commands over the engine -------------------------------------------------------------------

TEST(MixStripCommands, FaderDragsAreOneUndoStepEach) {
    StripFixture s;
    const auto t = s.add(model::TrackKind::Audio, "Kick");
    s.f.app->ui_state.mix_views = {};
    s.frame();
    const std::size_t steps0 = s.f.app->engine->undo_entries().size();
    for (int drag = 1; drag <= 2; ++drag) {
        s.frame();
        const imx::Rect fader = s.node("fader", t)->bounds;
        const float level = s.f.app->engine->session().track(t)->mixer.volume_db;
        // The cap's centre travels the fader's height less 7 points at each end: position 0 is 7
        // above the bottom, position 1 is 7 below the top. The level is read again for each drag,
        // since the first one has moved the cap.
        const float cy = fader.max.y - 7.0f - (fader.height() - 14.0f) * widgets::fader_position(level);
        Vec2 at{fader.center().x, cy};
        s.h.move_to(at);
        s.frame();
        s.h.press(at);
        s.frame();
        // Tells the shell's logic that a button is down. Were it false during the moves, the logic
        // would end the gesture in the middle of the drag and split it into several steps.
        s.ctx.held = true;
        // Eight moves of 5 points, 40 upwards in all, each of which may send its own volume
        // command.
        for (int i = 0; i < 8; ++i) {
            at.y -= 5.0f;
            s.h.move_to(at);
            s.frame();
            s.f.app->logic(s.ctx);
        }
        // As in the shell, the frame that sees the release runs the logic
        // (ending the gesture) before the strips are drawn.
        s.h.release(at);
        s.ctx.held = false;
        s.f.app->logic(s.ctx);
        s.frame();
        s.frame();
        EXPECT_EQ(s.f.app->engine->undo_entries().size(), steps0 + static_cast<std::size_t>(drag)) << "drag " << drag;
    }
    // Both drags use the same key, so the key alone would not keep them apart. The gesture ended
    // at the first release is what makes the second drag a new undo step.
    for (const auto& c : s.f.port->calls_of("mix.volume")) EXPECT_EQ(c.key, fmt::format("fader:{}", t.value));
    EXPECT_GT(s.f.app->engine->session().track(t)->mixer.volume_db, 0.0f);
}

TEST(MixStripCommands, TypedValuesCommitToTheEngine) {
    StripFixture s;
    const auto t = s.add(model::TrackKind::Audio, "Kick", model::ChannelFormat::Mono);
    s.f.app->ui_state.mix_views = {};
    s.frame();
    const imx::Rect strip = s.strips().at(0);
    // The readout is reached by position: the middle of the strip and 52.5 points above its bottom
    // edge.
    const Vec2 volume_box{strip.min.x + 49.0f, strip.max.y - 52.5f};
    // Clicks the box, draws once more so the editor is there to take text, types, and commits with
    // Enter. The clock is moved on first so that two entries into the same box do not count as a
    // double click.
    const auto type_into = [&](Vec2 at, std::string text) {
        s.h.advance(1.0);
        s.click(at);
        s.frame();
        s.h.push(imx::event::Text{std::move(text)});
        s.frame();
        s.h.key(Key::Enter, true);
        s.frame();
        s.h.key(Key::Enter, false);
        s.frame();
    };
    type_into(volume_box, "-6 dB");
    // Returns a copy of the mixer read at the time of the call, so each check sees the state after
    // the latest commit.
    const auto mixer = [&] { return s.f.app->engine->session().track(t)->mixer; };
    EXPECT_FLOAT_EQ(mixer().volume_db, -6.0f);
    ASSERT_FALSE(s.f.port->calls_of("mix.volume").empty());
    // A typed level carries the same key as a fader drag on that track.
    EXPECT_EQ(s.f.port->calls_of("mix.volume").back().key, fmt::format("fader:{}", t.value));

    const imx::Rect knob = s.node(imx::Id::of("pan").with(t.value).with(std::size_t{0}))->bounds;
    const Vec2 pan_box{knob.center().x, knob.max.y + 8.0f};
    // A leading L means left and the number is in percent, so L30 becomes -0.3.
    type_into(pan_box, "L30");
    EXPECT_FLOAT_EQ(mixer().pan.at(0), -0.3f);
    // A bare number is percent too: 1 is 0.01, not hard right.
    type_into(pan_box, "1");
    EXPECT_FLOAT_EQ(mixer().pan.at(0), 0.01f);
    const auto pans = s.f.port->calls_of("mix.pan");
    // Typing alone sends nothing; each of the two entries gives exactly one command, on Enter.
    ASSERT_EQ(pans.size(), 2u);
    EXPECT_EQ(pans[0].key, fmt::format("pan:{}:0", t.value));
    EXPECT_EQ(pans[0].params["index"], 0);
}

TEST(MixStripControls, AutomationMenuObjectSwitchAndComments) {
    StripFixture s;
    const auto t = s.add(model::TrackKind::Audio, "Kick");
    const auto aux = s.add(model::TrackKind::Aux, "Verb");
    s.track(t).mixer.automation_mode = model::AutomationMode::Latch;
    s.f.app->ui_state.mix_views = {"object", "comments"};

    // The menu body: seven modes in order, the current one selected.
    s.h.frame([&](imx::Ui& ui) { mw::automation_menu(*s.f.app, ui, t); });
    std::vector<std::string> names;
    std::string selected;
    imx::Id write;
    for (const auto& n : s.h.ctx().access().nodes()) {
        if (n.role != imx::Role::MenuItem) continue;
        names.push_back(n.name);
        if (n.selected) selected = n.name;
        if (n.name == "write") write = n.id;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"off", "read", "touch", "latch", "touch/latch", "write", "trim"}));
    EXPECT_EQ(selected, "latch");
    // The action is queued and only taken up when the item is next drawn, so the same menu has to
    // be drawn again before the mode changes.
    s.h.ctx().actions().push({write, imx::AccessAction::Click, {}});
    s.h.frame([&](imx::Ui& ui) { mw::automation_menu(*s.f.app, ui, t); });
    EXPECT_EQ(s.f.app->engine->session().track(t)->mixer.automation_mode, model::AutomationMode::Write);

    // The bed/object switch: only on audio, MIDI and instrument tracks.
    s.frame();
    const auto* object = s.node("object", t);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->name, "BED");
    EXPECT_EQ(s.node("object", aux), nullptr);
    s.click(object->bounds.center());
    const auto objects = s.f.port->calls_of("track.object");
    ASSERT_EQ(objects.size(), 1u);
    // Compares the complete parameters, so an extra field would fail as well. The doubled braces
    // are fmt's escape for literal ones.
    EXPECT_EQ(objects[0].params, nlohmann::json::parse(fmt::format(R"({{"tracks":[{}],"object":true}})", t.value)));
    // The switch takes its label and its selected state from this flag in the session's edit
    // state. The test inserts it by hand so that the drawing is checked apart from the command.
    s.f.session().edit.flags.mut().insert(fmt::format("object.{}", t.value));
    s.frame();
    EXPECT_EQ(s.node("object", t)->name, "OBJECT");
    EXPECT_TRUE(s.node("object", t)->selected);

    // Comments: "comments" drawn while empty; typing runs merged commands.
    EXPECT_TRUE(s.has_text("comments"));
    s.h.advance(1.0);
    s.click(s.node("comments", t)->bounds.center());
    // Typed in two parts with a frame between them, to show that text is sent as it is typed,
    // without Enter, and that the second part adds to the first.
    s.h.push(imx::event::Text{"lo"});
    s.frame();
    s.h.push(imx::event::Text{"ud"});
    s.frame();
    EXPECT_EQ(s.f.app->engine->session().track(t)->comments, "loud");
    const auto comments = s.f.port->calls_of("track.comments");
    ASSERT_GE(comments.size(), 2u);
    // A common key on each call lets the run of keystrokes merge.
    for (const auto& c : comments) EXPECT_EQ(c.key, fmt::format("comments:{}", t.value));
}

TEST(MixStripControls, LightThemeColours) {
    // Declared before the fixture so that it exists before the fixture's constructor writes the
    // global theme flag, and is destroyed after the fixture.
    testing::ThemeGuard guard;
    StripFixture s;
    s.add(model::TrackKind::Audio, "Kick");
    // Has to come after the fixture, whose constructor sets the dark theme.
    theme::LIGHT_THEME = true;
    s.f.app->ui_state.mix_views = {"io"};
    s.frame();
    std::size_t fills = 0;
    std::size_t plates = 0;
    std::size_t boxes = 0;
    for (const Shape& sh : s.h.shapes()) {
        if (sh.kind != Shape::Kind::RectFilled) continue;
        // Adds the comparison result as 0 or 1. The plate and box counts also require the heights
        // 18 and 82, since a colour alone could match another fill.
        fills += sh.color == rgb(235, 237, 241);
        plates += sh.color == rgb(255, 255, 255) && sh.points[1].y - sh.points[0].y == 18.0f;
        boxes += sh.color == rgb(244, 245, 247) && sh.points[1].y - sh.points[0].y == 82.0f;
    }
    EXPECT_EQ(fills, 1u);
    EXPECT_EQ(plates, 1u);
    EXPECT_EQ(boxes, 1u);
}

TEST(MixStripControls, TrimDragsAreOneUndoStepEach) {
    StripFixture s;
    const auto t = s.add(model::TrackKind::Audio, "Kick");
    s.f.app->ui_state.mix_views = {"mic_preamps"};
    s.frame();
    const imx::Rect strip = s.strips().at(0);
    const std::size_t steps0 = s.f.app->engine->undo_entries().size();
    for (int drag = 1; drag <= 2; ++drag) {
        // The trim control is reached by position: the middle of the strip and 4 + 15 + 8 = 27
        // points below its top.
        Vec2 at{strip.min.x + 49.0f, strip.min.y + 4.0f + 15.0f + 8.0f};
        s.h.advance(1.0);  // the toolkit takes a quick second press for a double click
        s.h.move_to(at);
        s.frame();
        s.h.press(at);
        s.ctx.held = true;
        s.frame();
        for (int i = 0; i < 6; ++i) {
            // Trim follows sideways movement: six moves of 4 points, 24 to the right, raise the
            // value.
            at.x += 4.0f;
            s.h.move_to(at);
            s.f.app->logic(s.ctx);
            s.frame();
        }
        // Unlike in the fader test, the shell's logic is not run after the release, so the two
        // frames that follow are all that closes this drag before the next one starts.
        s.h.release(at);
        s.frame();
        s.frame();
        EXPECT_EQ(s.f.app->engine->undo_entries().size(), steps0 + static_cast<std::size_t>(drag)) << "drag " << drag;
    }
    EXPECT_GT(s.f.app->engine->session().track(t)->mixer.trim_db, 1.0f);
    const auto trims = s.f.port->calls_of("mix.trim");
    ASSERT_FALSE(trims.empty());
    EXPECT_EQ(trims[0].key, fmt::format("trim:{}", t.value));
    // The command takes a list of tracks, even when the drag concerns a single one.
    EXPECT_EQ(trims[0].params["tracks"], nlohmann::json::array({t.value}));
}

}  // namespace
}  // namespace quorvane::gui
