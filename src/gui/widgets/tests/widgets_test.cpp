// The shared widgets headless: the fader's and the meter's laws, the fader's
// drags and resets, the meters' bars, the buttons' size check, the selector's
// cut text, the pan knob and the surround panner.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/look/theme.h"
#include "gui/widgets/widgets.h"
#include "imx/harness.h"

namespace quorvane::gui::widgets {
namespace {

using imx::Color32;
using imx::Shape;
using imx::Vec2;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPi = std::numbers::pi_v<float>;

Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color32::from_rgb(r, g, b); }

// Runs widgets without a window and keeps the shapes they draw, so tests can look them up by kind,
// colour or text. The theme flag is global, so it is set to dark here, which the colours written
// out in the tests depend on.
struct Bench {
    Bench() {
        theme::LIGHT_THEME = false;
        h.ctx().set_recording(true);
        h.frame();
    }
    template <class F>
    void frame(F&& draw) {
        h.frame([&](imx::Ui& ui) { draw(ui); });
    }
    std::vector<Shape> of(Shape::Kind kind, Color32 c) const {
        std::vector<Shape> out;
        for (const Shape& s : h.shapes())
            if (s.kind == kind && s.color == c) out.push_back(s);
        return out;
    }
    // Null when no such text was drawn, so check before following it. The pointer leads into the
    // harness's own shapes; use it before the next frame is drawn.
    const Shape* text(std::string_view t) const {
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::Text && s.text == t) return &s;
        return nullptr;
    }
    imx::Harness h{{800.0f, 600.0f}};
};

// ---- fader ------------------------------------------------------------------------

TEST(FaderLaw, PositionsAndLevels) {
    struct Case {
        float db;
        float position;
    };
    // Everything above 12 dB stops at the top and everything below -144 dB at the bottom. Plus
    // infinity goes to the bottom too, unlike 20 dB, because it is not a finite level.
    const Case cases[] = {{12.0f, 1.0f}, {20.0f, 1.0f}, {0.0f, 0.75f}, {-24.0f, 0.25f}, {-144.0f, 0.0f},
                          {-200.0f, 0.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}, {kInf, 0.0f}};  // not finite counts as -144
    for (const Case& c : cases) EXPECT_NEAR(fader_position(c.db), c.position, 1e-6f) << c.db;
    // -84 dB: a = 0.5, p = (1 - 0.5^(2/3)) * 0.25.
    EXPECT_NEAR(fader_position(-84.0f), (1.0f - std::pow(0.5f, 2.0f / 3.0f)) * 0.25f, 1e-6f);

    // The clamped ends are compared exactly, the inner points within a tolerance. A position past
    // 1 still gives 12 dB, and NaN falls to the bottom of the range.
    EXPECT_EQ(fader_level(1.0f), 12.0f);
    EXPECT_EQ(fader_level(2.0f), 12.0f);
    EXPECT_NEAR(fader_level(0.75f), 0.0f, 1e-5f);
    EXPECT_NEAR(fader_level(0.25f), -24.0f, 1e-5f);
    EXPECT_EQ(fader_level(0.0f), -144.0f);
    EXPECT_EQ(fader_level(kNaN), -144.0f);
    // Back and forth over the whole range.
    for (float db = -140.0f; db <= 12.0f; db += 0.5f) EXPECT_NEAR(fader_level(fader_position(db)), db, 0.01f) << db;
}

struct FaderBench : Bench {
    // The fader is 214 tall and keeps 7 points free at each end, so one point of movement is 1/200
    // = 0.005 of position.
    static constexpr imx::Rect kRect{{100.0f, 100.0f}, {140.0f, 314.0f}};  // 200 points of travel
    // Draws one frame and returns what the fader reported in it. The result is not fed back, so a
    // test that wants the level to follow must pass it in itself.
    std::optional<float> run(float level, imx::Rect r = kRect) {
        std::optional<float> out;
        frame([&](imx::Ui& ui) { out = fader(ui, r, imx::Id::of("fader"), level); });
        return out;
    }
    // Press on the cap at `level`, move by `dy` in one frame, release.
    std::optional<float> drag(float level, float dy, imx::Modifiers mods = {}) {
        // The centre of the cap: at 0 dB the position is 0.75, so y = 314 - 7 - 150 = 157.
        const float y = kRect.max.y - 7.0f - 200.0f * fader_position(level);
        h.hold(mods);
        // Each input step gets a frame of its own, with a hover frame before the press, so the
        // fader sees them in the order a user makes them. The answer kept is that of the move; the
        // release frame's is dropped.
        h.move_to({120.0f, y});
        run(level);
        h.press({120.0f, y});
        run(level);
        h.move_to({120.0f, y + dy});
        const auto out = run(level);
        h.release({120.0f, y + dy});
        run(level);
        h.hold({});
        return out;
    }
};

TEST(Fader, CapSitsByTheLaw) {
    struct Case {
        float db;
        float y;
    };
    // Cap centre = bottom - 7 - travel * p.
    const Case cases[] = {{-24.0f, 307.0f - 50.0f}, {kNaN, 307.0f}, {-kInf, 307.0f}, {20.0f, 107.0f}, {0.0f, 157.0f}};
    for (const Case& c : cases) {
        FaderBench b;
        b.run(c.db);
        // The cap is found by its fill colour alone. The count is asserted first because the lines
        // below index into the result.
        const auto caps = b.of(Shape::Kind::RectFilled, rgb(70, 70, 72));
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_FLOAT_EQ((caps[0].points[0].y + caps[0].points[1].y) * 0.5f, c.y) << c.db;
        EXPECT_FLOAT_EQ(caps[0].points[1].x - caps[0].points[0].x, 40.0f * 0.62f);
    }
    FaderBench b;
    b.run(0.0f);
    for (const char* label : {"12", "6", "0", "5", "10", "15", "20", "30", "40", "60"})
        EXPECT_NE(b.text(label), nullptr) << label;
}

TEST(Fader, DragsAndResets) {
    {
        FaderBench b;
        // 400 points are twice the travel, so the drag runs past the end and has to stop exactly
        // on the limit.
        EXPECT_EQ(b.drag(0.0f, -400.0f), 12.0f) << "dragged to the top";
    }
    {
        FaderBench b;
        EXPECT_EQ(b.drag(0.0f, 400.0f), -144.0f) << "dragged to the bottom";
    }
    {
        // 20 points down from 0 dB: p 0.75 -> 0.65; with Ctrl 0.74.
        FaderBench b;
        const auto plain = b.drag(0.0f, 20.0f);
        ASSERT_TRUE(plain);
        EXPECT_NEAR(*plain, fader_level(0.65f), 1e-4f);
        FaderBench c;
        // Ctrl makes the drag ten times finer: the 20 points count as 2, and 2 / 200 = 0.01 of
        // position.
        const auto fine = c.drag(0.0f, 20.0f, imx::Modifiers::from_ctrl());
        ASSERT_TRUE(fine);
        EXPECT_NEAR(*fine, fader_level(0.74f), 1e-4f);
    }
    {
        // A double click, and an Alt click, give 0 dB even at 0 dB.
        FaderBench b;
        const Vec2 at{120.0f, 157.0f};
        b.h.move_to(at);
        b.run(0.0f);
        b.h.press(at);
        b.run(0.0f);
        b.h.release(at);
        EXPECT_FALSE(b.run(0.0f)) << "a plain click changes nothing";
        b.h.press(at);
        b.run(0.0f);
        b.h.release(at);
        // The level was 0 dB already, yet it has to be reported: an empty optional does not equal
        // 0.0f, so this fails if the double click gives nothing.
        EXPECT_EQ(b.run(0.0f), 0.0f);

        // Alt is the first flag of the modifiers. It goes with both button events and is also held
        // for the frame that handles the release.
        FaderBench c;
        c.h.move_to(at);
        c.run(0.0f);
        c.h.button(at, imx::PointerButton::Primary, true, {true, false, false, false, false});
        c.run(0.0f);
        c.h.button(at, imx::PointerButton::Primary, false, {true, false, false, false, false});
        c.h.hold({true, false, false, false, false});
        EXPECT_EQ(c.run(0.0f), 0.0f);
    }
}

TEST(Fader, WithoutTravelSensesNothing) {
    // 14 points tall: no travel to divide by; a drag must not turn into a level.
    for (const float height : {14.0f, 10.0f, 0.0f, kNaN}) {
        FaderBench b;
        const imx::Rect r{{100.0f, 100.0f}, {140.0f, 100.0f + height}};
        // y 105 lies inside the rectangles 14 and 10 points tall, so a fader that still sensed the
        // pointer would catch this press and the drag that follows.
        b.h.move_to({120.0f, 105.0f});
        b.run(0.0f, r);
        b.h.press({120.0f, 105.0f});
        b.run(0.0f, r);
        b.h.move_to({120.0f, 60.0f});
        EXPECT_FALSE(b.run(0.0f, r)) << height;
        b.h.release({120.0f, 60.0f});
        EXPECT_FALSE(b.run(0.0f, r)) << height;
    }
}

// ---- meters -----------------------------------------------------------------------

TEST(MeterLaw, Positions) {
    // The meter takes linear amplitude, not dB: 20 * log10(0.01) = -40. An amplitude of 0.001 is
    // -60 dB and lands at 0.05.
    EXPECT_NEAR(*meter_position(0.01f), 0.1f, 1e-5f);  // -40 dB
    EXPECT_NEAR(*meter_position(0.1f), 0.3f, 1e-5f);   // -20 dB
    EXPECT_NEAR(*meter_position(0.001f), 0.05f, 1e-5f);
    EXPECT_EQ(*meter_position(1.0f), 1.0f);
    EXPECT_EQ(*meter_position(4.0f), 1.0f);
    // Silence gives no position at all instead of 0, so a caller can leave the bar out. Infinity
    // counts as silence, although 4.0, which is over full scale, fills the meter.
    for (const float silent : {0.000001f, 0.0f, -1.0f, kNaN, kInf, 0.00005f})  // -86 dB is below the scale
        EXPECT_FALSE(meter_position(silent)) << silent;
}

struct MeterBench : Bench {
    static constexpr imx::Rect kRect{{10.0f, 10.0f}, {20.0f, 114.0f}};  // scale 100 high from y 113
    void run(float level, float peak, bool clip = false) {
        frame([&](imx::Ui& ui) { meter(ui, kRect, clip, level, peak); });
    }
    // The dark theme's meter colours, written out here instead of taken from the palette; a change
    // to the palette has to be repeated in this line.
    const Color32 green = rgb(60, 200, 80), yellow = rgb(230, 210, 60), red = rgb(230, 50, 40);
};

TEST(Meter, BarPartsAndClipStrip) {
    {
        MeterBench b;
        // Full level crosses all three colour zones, so each of them has to show up as exactly one
        // rectangle.
        b.run(1.0f, 0.0f);
        ASSERT_EQ(b.of(Shape::Kind::RectFilled, b.green).size(), 1u);
        ASSERT_EQ(b.of(Shape::Kind::RectFilled, b.yellow).size(), 1u);
        const auto reds = b.of(Shape::Kind::RectFilled, b.red);
        ASSERT_EQ(reds.size(), 1u);
        EXPECT_FLOAT_EQ(reds[0].points[0].y, 13.0f) << "the red part reaches the top of the scale";
        EXPECT_NE(b.of(Shape::Kind::RectFilled, rgb(60, 20, 20)).size(), 0u) << "unlit clip strip";
    }
    {
        MeterBench b;
        // An amplitude of 0.001 sits at 0.05 on the scale, which is 5 of its 100 points. The bar
        // is also 1 point in from each side of the meter: x 11 to 19.
        b.run(0.001f, 0.0f);
        const auto greens = b.of(Shape::Kind::RectFilled, b.green);
        ASSERT_EQ(greens.size(), 1u);
        EXPECT_NEAR(greens[0].points[1].y - greens[0].points[0].y, 5.0f, 1e-3f);
        EXPECT_FLOAT_EQ(greens[0].points[0].x, 11.0f);
        EXPECT_FLOAT_EQ(greens[0].points[1].x, 19.0f);
        EXPECT_TRUE(b.of(Shape::Kind::RectFilled, b.yellow).empty());
    }
    for (const float silent : {0.000001f, kNaN, -kInf}) {
        MeterBench b;
        b.run(silent, silent, true);
        // The background and the lit clip strip, nothing else.
        ASSERT_EQ(b.h.shapes().size(), 2u) << silent;
        EXPECT_EQ(b.h.shapes()[1].color, b.red);
        // The strip ends at 12.5, half a point above the top of the scale at 13, so a full bar
        // does not touch it.
        EXPECT_FLOAT_EQ(b.h.shapes()[1].points[1].y, 12.5f);
    }
}

TEST(Meter, PeakLineColour) {
    struct Case {
        float db;
        bool red;
    };
    for (const Case c : {Case{-2.0f, true}, Case{-6.0f, false}}) {
        MeterBench b;
        // Turns dB back into amplitude: -2 dB is about 0.794 and -6 dB about 0.501. The line
        // changes colour somewhere between them; the test does not pin down where.
        b.run(0.0f, std::pow(10.0f, c.db / 20.0f));
        const auto lines = b.of(Shape::Kind::Line, c.red ? b.red : b.yellow);
        ASSERT_EQ(lines.size(), 1u) << c.db;
        EXPECT_EQ(lines[0].width, 1.0f);
    }
}

TEST(MultiMeter, BarsAndUpwardLabels) {
    // Eight bars have seven gaps of 1 point between them: (70 - 7) / 8 = 7.875. With a width of 3
    // the same sum is negative, so the floor of 1 applies.
    EXPECT_FLOAT_EQ(multi_meter_bar_width(70.0f, 8), 7.875f);
    EXPECT_FLOAT_EQ(multi_meter_bar_width(3.0f, 8), 1.0f);

    Bench b;
    const float levels[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    // Fewer labels than bars, one of them empty: the meter has to cope with both.
    const std::string labels[3] = {"L", "Centre-surround", ""};
    const imx::Rect r{{100.0f, 100.0f}, {170.0f, 300.0f}};
    imx::FrameOutput out = b.h.frame([&](imx::Ui& ui) { multi_meter(ui, r, levels, labels, false); });
    const auto bgs = b.of(Shape::Kind::RectFilled, rgb(8, 8, 8));
    ASSERT_EQ(bgs.size(), 8u);
    EXPECT_FLOAT_EQ(bgs[1].points[0].x, 100.0f + 7.875f + 1.0f);
    EXPECT_FLOAT_EQ(bgs[0].points[1].y, 284.0f) << "16 points kept for labels";
    EXPECT_NE(b.text("L"), nullptr);
    EXPECT_NE(b.text("Centre-surround"), nullptr);

    // The long label is turned: its glyphs lie in a column as wide as a line
    // and end 2 + 14 points below the meters.
    ASSERT_NE(out.draw_data, nullptr);
    // The dim text colour of the dark theme as it is stored in a vertex. The turn is checked on
    // the vertices, since the recorded text shape is only searched by its wording.
    const ImU32 grey = rgb(150, 150, 152).to_imgui();
    // The limits start crossed over, so the first matching vertex sets all four. If no vertex
    // matches, max_y stays at -1e9 and the check below fails.
    float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
    for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
        const ImDrawList* list = out.draw_data->CmdLists[l];
        // The first label, "L", has the same grey, but its bar ends at 107.875; taking only
        // vertices beyond x 108 leaves the long label of the second bar.
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == grey && v.pos.x > 108.0f) {
                min_x = std::min(min_x, v.pos.x);
                max_x = std::max(max_x, v.pos.x);
                min_y = std::min(min_y, v.pos.y);
                max_y = std::max(max_y, v.pos.y);
            }
    }
    const Vec2 ts = imx::Painter::measure("Centre-surround", b.h.ctx().font({7.0f, imx::FontFamily::proportional()}), 7.0f);
    ASSERT_GT(ts.x, 14.0f);
    EXPECT_NEAR(max_y, 284.0f + 2.0f + 14.0f, 0.5f);
    EXPECT_GT(max_y - min_y, max_x - min_x) << "taller than wide: turned";
    // The middle of the second bar: 100 + 7.875 + 1 + 3.9375 = 112.8125. Once turned, the label is
    // as wide as a line is high, so it may reach half of ts.y to either side.
    const float centre = 100.0f + 7.875f + 1.0f + 7.875f * 0.5f;
    EXPECT_GE(min_x, centre - ts.y * 0.5f - 0.01f);
    EXPECT_LE(max_x, centre + ts.y * 0.5f + 0.01f);
}

// ---- buttons -----------------------------------------------------------------------

TEST(Buttons, SizeCheck) {
    // One width for each way a size is refused: zero, above 4096, not a number and negative. A
    // refused button must leave neither a shape nor an accessibility node behind.
    for (const float w : {0.0f, 5000.0f, kNaN, -3.0f}) {
        Bench b;
        imx::Response r;
        b.frame([&](imx::Ui& ui) {
            r = rec_toggle(ui, imx::Id::of("rec"), imx::Rect::from_min_size({10, 10}, {w, 18}), true, "Record enable");
        });
        EXPECT_TRUE(b.h.shapes().empty()) << w;
        EXPECT_EQ(b.h.ctx().access().find(imx::Id::of("rec")), nullptr);
    }
    Bench b;
    b.frame([&](imx::Ui& ui) {
        rec_toggle(ui, imx::Id::of("rec"), imx::Rect::from_min_size({10, 10}, {26, 18}), true, "Record enable");
    });
    EXPECT_EQ(b.of(Shape::Kind::RectFilled, rgb(214, 52, 46)).size(), 1u) << "lit red";
    const auto dot = b.of(Shape::Kind::CircleFilled, rgb(255, 255, 255));
    ASSERT_EQ(dot.size(), 1u);
    // The dot scales with the button's height of 18, not its width of 26: 0.24 * 18 = 4.32.
    EXPECT_FLOAT_EQ(dot[0].radius, 0.24f * 18.0f);
}

TEST(Buttons, TextToggleClicksAndColours) {
    Bench b;
    const imx::Rect r = imx::Rect::from_min_size({10, 10}, {26, 18});
    imx::Response resp;
    // Each call overwrites resp, so after a sequence it holds the answer of the last frame only.
    // The click below is read from the frame that handles the release.
    const auto run = [&](bool on) {
        b.frame([&](imx::Ui& ui) { resp = text_toggle(ui, imx::Id::of("S"), r, "S", on, rgb(222, 196, 52), "Solo"); });
    };
    run(true);
    EXPECT_EQ(b.of(Shape::Kind::RectFilled, rgb(222, 196, 52)).size(), 1u);
    ASSERT_NE(b.text("S"), nullptr);
    EXPECT_EQ(b.text("S")->color, rgb(16, 16, 16));
    run(false);
    EXPECT_EQ(b.text("S")->color, rgb(214, 214, 214));
    b.h.move_to({20, 20});
    run(false);
    b.h.press({20, 20});
    run(false);
    b.h.release({20, 20});
    run(false);
    EXPECT_TRUE(resp.clicked);
}

TEST(Buttons, SelectorCutsTextBeforeItsArrow) {
    Bench b;
    const imx::Rect r = imx::Rect::from_min_size({10, 10}, {118, 16});
    const std::string long_text = "send a level of a very long bus name that cannot fit";
    b.frame([&](imx::Ui& ui) {
        // The text colour 1, 2, 3 serves as a marker: nothing else in the box is expected to use
        // it, so the search by colour finds just the text.
        selector_box_with_tooltip(ui, imx::Id::of("sel"), r, long_text, rgb(1, 2, 3), long_text);
    });
    const auto texts = b.of(Shape::Kind::Text, rgb(1, 2, 3));
    ASSERT_EQ(texts.size(), 1u);
    const std::string& shown = texts[0].text;
    ASSERT_GE(shown.size(), 3u);
    // The ellipsis takes three bytes in UTF-8, hence the last three bytes. The size check above
    // keeps the subtraction from wrapping round.
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    // Searching backwards from position 0 can match only at the start, so this says that what
    // comes before the ellipsis is a prefix of the full text.
    EXPECT_EQ(long_text.rfind(shown.substr(0, shown.size() - 3), 0), 0u);
    const float size = 0.62f * 16.0f;
    const float right = texts[0].points[0].x +
                        imx::Painter::measure(shown, b.h.ctx().font({size, imx::FontFamily::proportional()}), size).x;
    // The arrow takes 0.8 * 16 = 12.8 points and a gap takes 2 more, so the text must end by 128 -
    // 14.8 = 113.2.
    EXPECT_LE(right, r.max.x - 0.8f * 16.0f - 2.0f) << "text stays left of the arrow";

    b.frame([&](imx::Ui& ui) { selector_box_with_tooltip(ui, imx::Id::of("sel"), r, "read", rgb(1, 2, 3), "read"); });
    EXPECT_NE(b.text("read"), nullptr) << "a short text is not cut";
}

TEST(Buttons, FieldPopupTogglesOnClick) {
    Bench b;
    const imx::Rect r = imx::Rect::from_min_size({10, 10}, {118, 16});
    bool shown = false;
    const auto run = [&] {
        b.frame([&](imx::Ui& ui) {
            const imx::Response f = selector_box_with_tooltip(ui, imx::Id::of("sel"), r, "waveform", rgb(1, 2, 3), "");
            // The popup call has to run in every frame, not only on a click: it watches the
            // presses, handles Escape and draws the body while the popup is open.
            shown = field_popup(ui, f, [](imx::Ui& m) { m.label("inside"); });
        });
    };
    const auto click = [&](Vec2 at) {
        b.h.move_to(at);
        run();
        b.h.press(at);
        run();
        b.h.release(at);
        run();
    };
    run();
    EXPECT_FALSE(shown);
    click({20, 18});
    run();
    EXPECT_TRUE(shown) << "a click opens";
    // The press frame notes that the popup is open, and the release frame uses that note to keep
    // it shut and then clears it. The third click below checks that nothing stale stops the popup
    // from opening again.
    click({20, 18});
    run();
    EXPECT_FALSE(shown) << "a second click on the field closes, not reopens";
    click({20, 18});
    run();
    EXPECT_TRUE(shown);
    click({600, 500});
    run();
    EXPECT_FALSE(shown) << "a click elsewhere closes";
}

// Escape closes an open field popup with every submenu opened from it,
// whatever modifiers are held and also as a key repeat, and takes the press so
// nothing under the menu acts on it; with the popup shut it is left alone.
TEST(Buttons, FieldPopupClosesOnEscape) {
    struct Case {
        const char* name;
        imx::Modifiers mods;
        bool repeat;
    };
    const Case cases[] = {
        {"plain", {}, false},
        {"shift", {false, false, true, false, false}, false},
        {"ctrl", imx::Modifiers::from_ctrl(), false},
        {"repeat", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        const imx::Rect r = imx::Rect::from_min_size({10, 10}, {118, 16});
        bool shown = false;
        bool escape_left = false;
        const auto run = [&] {
            b.frame([&](imx::Ui& ui) {
                const imx::Response f = selector_box_with_tooltip(ui, imx::Id::of("sel"), r, "waveform", rgb(1, 2, 3), "");
                shown = field_popup(ui, f, [](imx::Ui& m) {
                    m.label("inside");
                    m.submenu("More", imx::Id::of("more"), [](imx::Ui& sub) { sub.label("deeper"); });
                });
                // Read after field_popup in the same frame, so it tells whether the popup took the
                // press or left it for whatever comes next.
                escape_left = ui.ctx().input().key_pressed(imx::Key::Escape);
            });
        };
        const auto click = [&](Vec2 at) {
            b.h.move_to(at);
            run();
            b.h.press(at);
            run();
            b.h.release(at);
            run();
        };
        run();
        click({20, 18});
        run();
        ASSERT_TRUE(shown);
        // Pointing at "More" opens its submenu.
        const imx::AccessNode* more = b.h.node(imx::Role::Menu, "More");
        ASSERT_NE(more, nullptr);
        b.h.move_to(more->bounds.center());
        run();
        run();
        // Two levels, the popup and its submenu, must really be open here; otherwise an empty
        // stack after Escape would say nothing about the submenu.
        ASSERT_EQ(b.h.ctx().imgui()->OpenPopupStack.Size, 2);

        b.h.key(imx::Key::Escape, true, c.mods, c.repeat);
        run();
        EXPECT_FALSE(escape_left) << "the menu takes the press";
        run();
        EXPECT_FALSE(shown);
        EXPECT_EQ(b.h.ctx().imgui()->OpenPopupStack.Size, 0) << "the submenu went with it";

        // Shut, the field leaves Escape to others, and a click opens it again.
        b.h.key(imx::Key::Escape, true, c.mods, c.repeat);
        // With the popup shut its id is not on the stack, so the search ends before any Escape is
        // taken.
        run();
        EXPECT_TRUE(escape_left);
        click({20, 18});
        run();
        EXPECT_TRUE(shown);
    }
}

// ---- pan knob -----------------------------------------------------------------------

TEST(PanKnob, DragClampsAndDoubleClickCentres) {
    Bench b;
    float pan = 0.0f;
    // The knob is 40 wide from (100, 100), so its centre is (120, 120). `pan` is passed by
    // reference and carries over from frame to frame, as it would in a caller.
    const auto run = [&] { b.frame([&](imx::Ui& ui) { pan_knob(ui, imx::Id::of("pan"), {100, 100}, pan, "Pan", 40.0f); }); };
    b.h.move_to({120, 120});
    run();
    b.h.press({120, 120});
    run();
    // 300 points to the right ask for a change of 3, far past the end of the range.
    b.h.move_to({420, 120});
    run();
    EXPECT_EQ(pan, 1.0f) << "stops at +1";
    b.h.release({420, 120});
    run();
    EXPECT_FALSE(b.of(Shape::Kind::Polyline, rgb(104, 220, 120)).empty()) << "arc shown";

    b.h.move_to({120, 120});
    run();
    // Two clicks on the same spot make the double click; the pan is still 1 from the drag, so the
    // reset has something to undo.
    for (int i = 0; i < 2; ++i) {
        b.h.press({120, 120});
        run();
        b.h.release({120, 120});
        run();
    }
    EXPECT_EQ(pan, 0.0f);
    run();
    EXPECT_TRUE(b.of(Shape::Kind::Polyline, rgb(104, 220, 120)).empty()) << "no arc at the centre";

    // Up moves right as well.
    b.h.press({120, 120});
    run();
    b.h.move_to({120, 110});
    run();
    // Ten points up at 0.01 a point, starting from the centre: 0.1.
    EXPECT_NEAR(pan, 0.1f, 1e-5f);
    b.h.release({120, 110});
    run();
}

TEST(PanKnob, LeftPointerAndArc) {
    Bench b;
    float pan = -1.0f;
    b.frame([&](imx::Ui& ui) { pan_knob(ui, imx::Id::of("pan"), {100, 100}, pan, "Pan", 40.0f); });
    EXPECT_FLOAT_EQ(pan_angle(-1.0f), 0.75f * kPi);
    EXPECT_FLOAT_EQ(pan_angle(0.0f), 1.5f * kPi);
    // The angle runs on past 2 pi instead of wrapping, so it keeps rising with the pan and the
    // arc's ends can be put in order by min and max.
    EXPECT_FLOAT_EQ(pan_angle(1.0f), 2.25f * kPi);
    const auto arcs = b.of(Shape::Kind::Polyline, rgb(104, 220, 120));
    ASSERT_EQ(arcs.size(), 1u);
    ASSERT_EQ(arcs[0].points.size(), 25u);
    const Vec2 c{120, 120};
    // 24 segments have 25 points, and the arc lies 2.5 points outside the knob's circle: 16.8 +
    // 2.5 = 19.3. It starts at the smaller angle, so for a pan to the left the front is at the
    // pointer and the back at the top.
    const float rr = 0.42f * 40.0f + 2.5f;
    EXPECT_NEAR(arcs[0].points.front().x, c.x + rr * std::cos(0.75f * kPi), 1e-3f);
    EXPECT_NEAR(arcs[0].points.back().y, c.y - rr, 1e-3f) << "ends straight up";
    const auto pointer = b.of(Shape::Kind::Line, rgb(230, 230, 230));
    ASSERT_EQ(pointer.size(), 1u);
    EXPECT_LT(pointer[0].points[1].x, c.x);
    EXPECT_GT(pointer[0].points[1].y, c.y) << "lower left";
}

// ---- surround panner ----------------------------------------------------------------

struct PannerBench : Bench {
    SurroundChange run(float x = 0.0f, float y = 0.0f, float div = 0.0f, float size = 100.0f, bool elevation = false) {
        SurroundChange out;
        frame([&](imx::Ui& ui) {
            out = surround_panner(ui, imx::Id::of("sp"), {100, 100}, speakers, elevation, size, x, y, div, 0.0f);
        });
        return out;
    }
    // Draws a frame for hover, press and release and returns the change from the release. The
    // divergence is passed in all three, so the rows keep showing the value under test.
    SurroundChange click(Vec2 at, imx::Modifiers m = {}, float div = 0.0f) {
        h.hold(m);
        h.move_to(at);
        run(0, 0, div);
        h.button(at, imx::PointerButton::Primary, true, m);
        run(0, 0, div);
        h.button(at, imx::PointerButton::Primary, false, m);
        const SurroundChange out = run(0, 0, div);
        h.hold({});
        return out;
    }
    // The height speaker shares its position with "L", so the two can be told apart only by how
    // they are drawn.
    std::vector<Speaker> speakers{{"L", -1.0f, 1.0f, false}, {"R", 1.0f, 1.0f, false}, {"Ltf", -1.0f, 1.0f, true}};
};

TEST(SurroundPanner, CornersClampPerAxis) {
    // Field 100 at (100, 100): centre (150, 150), R = 44.
    struct Case {
        Vec2 at;
        PanPosition want;
    };
    // The first two points lie outside the radius: (101 - 150) / 44 is about -1.11 and clamps to
    // -1. The third is inside: (150 - 128) / 44 = 0.5.
    const Case cases[] = {{{101, 101}, {-1.0f, 1.0f}}, {{199, 199}, {1.0f, -1.0f}}, {{150, 128}, {0.0f, 0.5f}}};
    for (const Case& c : cases) {
        PannerBench b;
        const SurroundChange got = b.click(c.at);
        ASSERT_TRUE(std::holds_alternative<PanPosition>(got));
        EXPECT_NEAR(std::get<PanPosition>(got).x, c.want.x, 1e-5f);
        EXPECT_NEAR(std::get<PanPosition>(got).y, c.want.y, 1e-5f);
    }
    PannerBench b;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(b.click({150, 128}, {true, false, false, false, false})))
        << "an Alt click without a drag changes nothing";
}

TEST(SurroundPanner, DoubleClickFrontCentreAndAltDragDivergence) {
    PannerBench b;
    // A plain click at the centre would give 0, 0, so an answer of 0, 1 can only come from the
    // double click.
    b.click({150, 150});
    b.h.press({150, 150});
    b.run();
    b.h.release({150, 150});
    EXPECT_EQ(b.run(), (SurroundChange{PanPosition{0.0f, 1.0f}}));

    PannerBench d;
    const imx::Modifiers alt{true, false, false, false, false};
    d.h.hold(alt);
    d.h.move_to({150, 150});
    d.run();
    d.h.press({150, 150});
    d.run();
    // 50 points up at 0.01 a point add 0.5 to the divergence of 0 that the bench passes in.
    d.h.move_to({150, 100});
    const SurroundChange got = d.run();
    ASSERT_TRUE(std::holds_alternative<PanDivergence>(got));
    EXPECT_NEAR(std::get<PanDivergence>(got).value, 0.5f, 1e-5f);
    EXPECT_EQ(d.of(Shape::Kind::CircleStroke, rgb(70, 130, 190)).size(), 1u) << "halo of the new divergence";
    d.h.release({150, 100});
    d.run();
}

TEST(SurroundPanner, HaloNamesRowsAndInertSizes) {
    {
        PannerBench b;
        // The halo needs a divergence above 0.01, so the limit itself draws none. At 0.5 its
        // radius is 44 * 0.5 + 5 = 27.
        b.run(0, 0, 0.01f);
        EXPECT_TRUE(b.of(Shape::Kind::CircleStroke, rgb(70, 130, 190)).empty());
        b.run(0, 0, 0.5f);
        const auto halo = b.of(Shape::Kind::CircleStroke, rgb(70, 130, 190));
        ASSERT_EQ(halo.size(), 1u);
        EXPECT_FLOAT_EQ(halo[0].radius, 44.0f * 0.5f + 5.0f);
        ASSERT_NE(b.text("R"), nullptr);
        EXPECT_EQ(b.text("Ltf"), nullptr) << "height speakers are unnamed";
        EXPECT_NE(b.text("div"), nullptr);
        EXPECT_EQ(b.text("z"), nullptr) << "no elevation row without the flag";
        b.run(0, 0, 0.0f, 100.0f, true);
        EXPECT_NE(b.text("z"), nullptr);
        b.run(0, 0, 0.0f, 60.0f);
        EXPECT_EQ(b.text("R"), nullptr) << "narrower than 70: no names";
    }
    {
        // Double click on the "div" row (y 200 to 211) reports 0.
        PannerBench b;
        // The first click alone would set (170 - 116) / 82, about 0.66, and the bench keeps
        // passing 0.7, so the 0 expected below can come only from the reset.
        b.click({170, 205}, {}, 0.7f);
        b.h.press({170, 205});
        b.run(0, 0, 0.7f);
        b.h.release({170, 205});
        EXPECT_EQ(b.run(0, 0, 0.7f), SurroundChange{PanDivergence{0.0f}});
    }
    // Half the size less 6 gives a radius of 0 for 12 and -2 for 8. The point (103, 103) is inside
    // both fields, so only the radius check keeps the click from counting.
    for (const float size : {12.0f, 8.0f}) {
        // No radius: a click would divide by nothing.
        PannerBench b;
        SurroundChange got;
        const Vec2 at{103, 103};
        b.h.move_to(at);
        b.run(0, 0, 0, size);
        b.h.press(at);
        b.run(0, 0, 0, size);
        b.h.release(at);
        got = b.run(0, 0, 0, size);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(got)) << size;
    }
}

}  // namespace
}  // namespace quorvane::gui::widgets
