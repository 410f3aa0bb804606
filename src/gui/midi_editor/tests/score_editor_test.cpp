// The score view's notation, read back from the recorded shapes: ledger
// lines, sharps, stems, heads and flags by duration, and bar lines by meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/midi_editor/score_editor.h"
#include "imx/harness.h"
#include "midi/sequence.h"
#include "model/clip.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

namespace se = score_editor;
using imx::Shape;
using imx::Vec2;

// The notation area's corner; mid = 115 below it, notes start at x0 = 70.
constexpr Vec2 kAt{10.0f, 20.0f};
// Middle C's height: every expected y below is kMid less 6 points per diatonic step, so position
// 10 lies at 135 - 60 = 75.
constexpr float kMid = kAt.y + 115.0f;
// The x of tick 0, here 80. Note heads are centred on it, while bar lines stand 8 points further
// left.
constexpr float kX0 = kAt.x + 70.0f;
// A quarter note is 960 ticks and lasts 24000 samples at this tempo and rate, hence 25.
constexpr std::int64_t kSamplesPerTick = 25;  // 120 bpm at 48 kHz

// A session and a headless harness for one drawing. Clips are handed straight to draw_notation and
// are not added to the session, which supplies the tempo and meter.
struct Score {
    Score() : session(model::Session::make("Song", 48000)) {}

    // Takes the length in ticks and stores it in samples: the default 3840 ticks, one 4/4 bar,
    // become 96000 samples.
    model::Clip clip(std::vector<midi::Note> notes, std::int64_t ticks = 3840) {
        midi::Sequence seq;
        seq.notes = std::move(notes);
        return model::Clip::midi("Lead", ticks * kSamplesPerTick, std::move(seq));
    }
    // Draws the clip and answers the recorded shapes.
    const std::vector<Shape>& draw(const model::Clip& c, float width = 800.0f) {
        // Recording must be on before the frame runs, or there would be no shapes to read back.
        h.ctx().set_recording(true);
        h.frame([&](imx::Ui& ui) {
            // draw_notation takes the painter by non-const reference, so it needs a named local.
            imx::Painter p = ui.painter();
            se::draw_notation(p, &ui.ctx(), imx::Rect::from_min_size(kAt, {width, se::kAreaHeight}), session, c);
        });
        // The answer refers into the harness, so use it while this Score lives and before drawing
        // with it again.
        return h.shapes();
    }

    model::Session session;
    imx::Harness h{{3000.0f, 400.0f}};
};

// The length comes before the start here: note(65, 960, 1920) is a quarter note starting at tick
// 1920.
midi::Note note(std::uint8_t pitch, std::int64_t length = 960, std::int64_t start = 0) {
    midi::Note n;
    n.pitch = pitch;
    n.length = length;
    n.start = start;
    return n;
}

// Keeps the drawing order, which the tests rely on when they index the result. The pointers lead
// into `shapes`, so that vector must outlive them unchanged.
std::vector<const Shape*> of(const std::vector<Shape>& shapes, Shape::Kind kind) {
    std::vector<const Shape*> out;
    for (const Shape& s : shapes)
        if (s.kind == kind) out.push_back(&s);
    return out;
}

// Ledger lines are the 14-point lines centred on the note's x.
std::vector<float> ledgers(const std::vector<Shape>& shapes, float x) {
    // The exact float match suits notes at tick 0, where x is the whole number 80 and the ends are
    // 73 and 87.
    std::vector<float> ys;
    for (const Shape* s : of(shapes, Shape::Kind::Line))
        if (s->points[0].x == x - 7.0f && s->points[1].x == x + 7.0f) ys.push_back(s->points[0].y);
    return ys;
}

// Stems are the 1.2-point lines; flags the 1.6-point lines.
std::vector<const Shape*> lines_of_width(const std::vector<Shape>& shapes, float w) {
    std::vector<const Shape*> out;
    for (const Shape* s : of(shapes, Shape::Kind::Line))
        if (s->width == w) out.push_back(s);
    return out;
}

// Each case draws one quarter note at tick 0. C6 is position 14, so its head is at y = 135 - 84 =
// 51, with ledger lines at 63 and 51.
TEST(ScoreView, PitchesSitOnTheGrandStaffWithTheirLedgerLines) {
    struct Case {
        const char* name;
        std::uint8_t pitch;
        int position;
        std::vector<int> ledger_positions;
    };
    const Case cases[] = {
        {"C4", 60, 0, {0}},         {"D4", 62, 1, {0}},       {"B3", 59, -1, {}},
        {"A5", 81, 12, {12}},       {"C6", 84, 14, {12, 14}}, {"E2", 40, -12, {-12}},
        {"C2", 36, -14, {-14, -12}}, {"G4", 67, 4, {}},        {"B1", 35, -15, {-14, -12}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(se::staff_position(c.pitch), c.position) << c.name;
        Score s;
        const auto& shapes = s.draw(s.clip({note(c.pitch)}));
        const auto heads = of(shapes, Shape::Kind::EllipseFilled);
        ASSERT_EQ(heads.size(), 1u) << c.name;
        EXPECT_EQ(heads[0]->points[0], (Vec2{kX0, kMid - 6.0f * static_cast<float>(c.position)})) << c.name;
        // An ellipse's first point is its centre; the second holds its extent, not another corner.
        EXPECT_EQ(heads[0]->points[1], (Vec2{5.0f, 3.75f})) << c.name;
        std::vector<float> want;
        for (int q : c.ledger_positions) want.push_back(kMid - 6.0f * static_cast<float>(q));
        auto got = ledgers(shapes, kX0);
        // Ledger positions are listed in rising order, so their y values fall: {12, 14} gives 63,
        // 51. Sorting the same way makes the comparison independent of drawing order.
        std::sort(got.begin(), got.end(), std::greater<>());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(ScoreView, SharpsStandTwelvePointsLeftOfTheirNaturalLetter) {
    Score s;
    float w = 0.0f, h = 0.0f;
    // Measured in a frame of its own because the font comes from the frame's context. The size is
    // needed since text is recorded by its top left corner, while the sharp is expected by its
    // centre.
    s.h.frame([&](imx::Ui& ui) {
        const Vec2 size = imx::Painter::measure("\u266F", ui.ctx().font({12.0f, imx::FontFamily::proportional()}), 12.0f);
        w = size.x;
        h = size.y;
    });
    const auto& shapes = s.draw(s.clip({note(66, 960, 960), note(65, 960, 1920)}));
    // F#4 sits where F4 does (position 3), with one sharp; F4 has none.
    const auto heads = of(shapes, Shape::Kind::EllipseFilled);
    ASSERT_EQ(heads.size(), 2u);
    // Positions count letters, not semitones, so pitches 66 and 65 share y = 135 - 18 = 117.
    EXPECT_EQ(heads[0]->points[0].y, kMid - 18.0f);
    EXPECT_EQ(heads[1]->points[0].y, kMid - 18.0f);
    std::vector<const Shape*> sharps;
    for (const Shape* t : of(shapes, Shape::Kind::Text))
        if (t->text == "\u266F") sharps.push_back(t);
    ASSERT_EQ(sharps.size(), 1u);
    // The sharp note starts at tick 960, so its head is at 80 + 67.2 = 147.2 and the sign is
    // centred on 135.2.
    const float x = kX0 + 0.07f * 960.0f;
    EXPECT_NEAR(sharps[0]->points[0].x + w * 0.5f, x - 12.0f, 0.01f);
    EXPECT_NEAR(sharps[0]->points[0].y + h * 0.5f, kMid - 18.0f, 0.01f);
}

TEST(ScoreView, StemsFlagsAndHeadsFollowPositionAndDuration) {
    struct Case {
        const char* name;
        std::uint8_t pitch;
        std::int64_t length;
        bool hollow;
        int stem;  // +1 up, -1 down, 0 none
        int flags;
    };
    // The stem turns down from each staff's middle line upwards: B4 (position 6) and D3 (-6) go
    // down, A4 and C3 one step below go up. The 1680-tick case keeps heads hollow for lengths
    // somewhat short of a half note.
    const Case cases[] = {
        {"B4 quarter", 71, 960, false, -1, 0}, {"A4 quarter", 69, 960, false, +1, 0},
        {"D3 quarter", 50, 960, false, -1, 0}, {"C3 quarter", 48, 960, false, +1, 0},
        {"whole", 69, 3840, true, 0, 0},      {"half", 69, 1920, true, +1, 0},
        {"1.75 quarters", 69, 1680, true, +1, 0},
        {"eighth", 69, 480, false, +1, 1},    {"sixteenth", 69, 240, false, +1, 2},
        {"sixteenth down", 74, 240, false, -1, 2},
    };
    for (const Case& c : cases) {
        Score s;
        const auto& shapes = s.draw(s.clip({note(c.pitch, c.length)}));
        const float y = kMid - 6.0f * static_cast<float>(se::staff_position(c.pitch));
        EXPECT_EQ(of(shapes, Shape::Kind::EllipseStroke).size(), c.hollow ? 1u : 0u) << c.name;
        EXPECT_EQ(of(shapes, Shape::Kind::EllipseFilled).size(), c.hollow ? 0u : 1u) << c.name;
        if (c.hollow) {
            EXPECT_FLOAT_EQ(of(shapes, Shape::Kind::EllipseStroke)[0]->width, 1.6f) << c.name;
        }
        const auto stems = lines_of_width(shapes, 1.2f);
        if (c.stem == 0) {
            EXPECT_TRUE(stems.empty()) << c.name;
            // A whole note has no stem to measure from, so the flag checks are skipped as well.
            continue;
        }
        ASSERT_EQ(stems.size(), 1u) << c.name;
        // The stem stands right of the head when up (84.5) and left of it when down (75.5).
        const float sx = kX0 + 4.5f * static_cast<float>(c.stem);
        EXPECT_EQ(stems[0]->points[0], (Vec2{sx, y})) << c.name;
        EXPECT_EQ(stems[0]->points[1], (Vec2{sx, y - 26.0f * static_cast<float>(c.stem)})) << c.name;
        const auto flags = lines_of_width(shapes, 1.6f);
        ASSERT_EQ(flags.size(), static_cast<std::size_t>(c.flags)) << c.name;
        for (int k = 0; k < c.flags; ++k) {
            const float s_ = static_cast<float>(c.stem);
            // Flags start at the stem's tip and stack back towards the head. For the upward
            // sixteenth on A4, y is 105 and the tip 79, so the flags start at 79 and 85. The sign
            // flips the heights for a downward stem, but flags run 8 points to the right either
            // way.
            const float fy = y - 26.0f * s_ + static_cast<float>(k) * 6.0f * s_;
            EXPECT_EQ(flags[static_cast<std::size_t>(k)]->points[0], (Vec2{sx, fy})) << c.name;
            EXPECT_EQ(flags[static_cast<std::size_t>(k)]->points[1], (Vec2{sx + 8.0f, fy + 10.0f * s_})) << c.name;
        }
    }
}

// Bar lines are the 120-point-high 1-point lines of the grand staff.
std::vector<float> bar_xs(const std::vector<Shape>& shapes) {
    std::vector<float> xs;
    for (const Shape* s : of(shapes, Shape::Kind::Line))
        if (s->width == 1.0f && s->points[0].y == kMid - 60.0f && s->points[1].y == kMid + 60.0f)
            xs.push_back(s->points[0].x);
    return xs;
}

TEST(ScoreView, BarLinesFollowTheMeterFromTheClipStart) {
    struct Case {
        const char* name;
        std::uint32_t num, den;
        std::int64_t bar;
    };
    // A bar is num × 3840 / den ticks, so 6/8 and 3/4 both give 2880.
    const Case cases[] = {{"4/4", 4, 4, 3840}, {"6/8", 6, 8, 2880}, {"3/4", 3, 4, 2880}};
    for (const Case& c : cases) {
        Score s;
        ASSERT_TRUE(s.session.tempo.set_meter(0, c.num, c.den)) << c.name;
        const auto xs = bar_xs(s.draw(s.clip({}, c.bar * 3)));
        ASSERT_EQ(xs.size(), 4u) << c.name;  // t = 0, 1, 2 and 3 bars (t <= span)
        // In 4/4 the lines fall at 72, 340.8, 609.6 and 878.4. The last is beyond the area's right
        // edge at 810 and must still be recorded, so bar lines may not be dropped for lying
        // outside the area.
        for (std::size_t i = 0; i < xs.size(); ++i)
            EXPECT_NEAR(xs[i], kX0 - 8.0f + 0.07f * static_cast<float>(c.bar) * static_cast<float>(i), 1e-3f)
                << c.name;
    }
    // 4/4: 268.8 points a bar; the numbers are the session's bars, drawn
    // above the treble staff.
    Score s;
    const model::Clip c = s.clip({}, 3840 * 2);
    const auto& shapes = s.draw(c);
    const auto xs = bar_xs(shapes);
    ASSERT_GE(xs.size(), 2u);
    EXPECT_NEAR(xs[1] - xs[0], 268.8f, 1e-3f);
    std::vector<std::string> numbers;
    // The colour picks out the bar numbers from other text, such as the clef.
    for (const Shape* t : of(shapes, Shape::Kind::Text))
        if (t->color == imx::Color32::from_rgb(120, 110, 100)) numbers.push_back(t->text);
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));

    // A clip starting in bar 3 counts its bars from there.
    model::Clip later = s.clip({}, 3840);
    // A clip's start is in samples: two 4/4 bars are 7680 ticks, or 192000 samples.
    later.start = 2 * 3840 * kSamplesPerTick;
    numbers.clear();
    for (const Shape* t : of(s.draw(later), Shape::Kind::Text))
        if (t->color == imx::Color32::from_rgb(120, 110, 100)) numbers.push_back(t->text);
    EXPECT_EQ(numbers, (std::vector<std::string>{"3", "4"}));
}

TEST(ScoreView, ALongClipDrawsAtMost2000BarsButEveryNote) {
    Score s;
    std::vector<midi::Note> notes;
    // The notes stand 161280 ticks, or 42 bars, apart. The last two of them, at 2016 and 2058
    // bars, lie past the 2000-bar limit but inside the clip.
    for (int i = 0; i < 50; ++i) notes.push_back(note(60, 960, 3840LL * 2100 / 50 * i));
    notes.push_back(note(62, 960, 3840LL * 2600));  // past the clip's end
    const auto& shapes = s.draw(s.clip(notes, 3840LL * 2500));
    // Without the limit, 2500 bars would give 2501 lines, counting the one at the end.
    EXPECT_EQ(bar_xs(shapes).size(), 2000u);
    EXPECT_EQ(of(shapes, Shape::Kind::EllipseFilled).size(), 51u);

    // A clip of no length still has one bar line, at x0 - 8.
    Score empty;
    model::Clip zero = empty.clip({});
    // clip_span answers at least one tick, so the line at tick 0 is drawn and the next bar is out
    // of reach.
    zero.length = 0;
    const auto zx = bar_xs(empty.draw(zero));
    ASSERT_EQ(zx.size(), 1u);
    EXPECT_FLOAT_EQ(zx[0], kX0 - 8.0f);
}

TEST(ScoreView, StaffClefsAndPaper) {
    Score s;
    const auto& shapes = s.draw(s.clip({}));
    const auto fills = of(shapes, Shape::Kind::RectFilled);
    ASSERT_FALSE(fills.empty());
    // The paper has to be the first fill, since whatever is drawn before it would be covered.
    EXPECT_EQ(fills[0]->color, imx::Color32::from_rgb(246, 243, 236));
    EXPECT_EQ(fills[0]->rounding, 4.0f);
    // Ten staff lines 12 points apart, from left + 10 to right - 10.
    std::vector<float> staff;
    // The right end, 790, is the default width of 800 less 10, so this match depends on that
    // default.
    for (const Shape* l : of(shapes, Shape::Kind::Line))
        if (l->points[0].x == kAt.x + 10.0f && l->points[1].x == kAt.x + 790.0f) staff.push_back(l->points[0].y);
    std::sort(staff.begin(), staff.end());
    ASSERT_EQ(staff.size(), 10u);
    // Checks both staves from the outside in: 75 to 123 for the treble, 195 back to 147 for the
    // bass. The 24-point gap between them leaves room for middle C at 135.
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(staff[static_cast<std::size_t>(k)], kMid - 60.0f + 12.0f * static_cast<float>(k));
        EXPECT_FLOAT_EQ(staff[static_cast<std::size_t>(9 - k)], kMid + 60.0f - 12.0f * static_cast<float>(k));
    }
    const auto clef = std::find_if(shapes.begin(), shapes.end(),
                                   [](const Shape& t) { return t.kind == Shape::Kind::Text && t.text == "\U0001D11E"; });
    ASSERT_NE(clef, shapes.end());
    EXPECT_EQ(clef->points[0], (Vec2{kAt.x + 22.0f, kMid - 36.0f}));
    // The bass clef's curve of 21 points and its three dots.
    const auto curves = of(shapes, Shape::Kind::Polyline);
    // The clip has no notes, so the curve and dots counted here belong to the clef alone.
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0]->points.size(), 21u);
    EXPECT_FLOAT_EQ(curves[0]->width, 2.2f);
    EXPECT_EQ(of(shapes, Shape::Kind::CircleFilled).size(), 3u);
}

}  // namespace
}  // namespace quorvane::gui
