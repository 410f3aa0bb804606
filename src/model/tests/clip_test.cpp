/*
 * Exercises a timeline clip: the gain it applies at a position, what trimming does to it, and how
 * it is read from and written to JSON. Gain tests set static gain, envelope or fades on a plain
 * audio clip and then combine them; decibel parts add, while fade factors multiply. Trim tests
 * check that the opposite edge stays put as offsets, fades and envelope points follow. JSON tests
 * pin defaults, the array form, exact error texts and the repair of non-finite numbers.
 */
#include "model/clip.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/alloc_counter.h"
#include "test_records.h"

namespace quorvane::model {
namespace {

using testing::compact;
using testing::error_of;
using testing::from_text;

// Leaves gain, envelope and fades at their defaults, so a test sees just the effect it sets. The
// offset counts in the same unit as start and length, so trims can move them by equal amounts.
Clip audio_clip(std::int64_t start, std::int64_t length, std::int64_t offset = 0) {
    Clip c;
    c.id = ClipId{1};
    c.name = "take";
    c.start = start;
    c.length = length;
    c.content = ClipContent::Audio{SourceId{7}, offset};
    return c;
}

TEST(FadeShape, FromIdIgnoresCaseAndSeparators) {
    // Spaces, hyphens and underscores are passed over wherever they stand, even inside
    // log-a-rithmic. What remains must be a whole name: Exponent fails, a dot is no separator, and
    // separators alone give nothing.
    const std::pair<std::string_view, std::optional<FadeShape>> cases[] = {
        {"equal power", FadeShape::EqualPower}, {"Equal Power", FadeShape::EqualPower},
        {"EqualPower", FadeShape::EqualPower},  {"equal_power", FadeShape::EqualPower},
        {"s-curve", FadeShape::SCurve},         {"S-Curve", FadeShape::SCurve},
        {"SCURVE", FadeShape::SCurve},          {"s_curve", FadeShape::SCurve},
        {"linear", FadeShape::Linear},          {" Exponential ", FadeShape::Exponential},
        {"log-a-rithmic", FadeShape::Logarithmic},
        {"", std::nullopt},                     {"Exponent", std::nullopt},
        {"-_ ", std::nullopt},                  {"equal power x", std::nullopt},
        {"s.curve", std::nullopt},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(fade_shape_from_id(id), want) << '"' << id << '"';
}

TEST(ClipGain, FadeFactorsOfEveryShape) {
    // A 100-sample fade at a quarter of its way, in and out.
    const std::pair<FadeShape, float> cases[] = {
        {FadeShape::Linear, 0.25f},         {FadeShape::EqualPower, 0.3826834f},
        {FadeShape::SCurve, 0.1464466f},    {FadeShape::Exponential, 0.015625f},
        {FadeShape::Logarithmic, 0.578125f},
    };
    // With t = 0.25 the expected values are t for Linear, sin(t * pi / 2) = 0.3827 for EqualPower,
    // (1 - cos(pi * t)) / 2 = 0.1464 for SCurve, t cubed = 0.015625 for Exponential and 1 - (1 -
    // t) cubed = 0.578125 for Logarithmic.
    for (const auto& [shape, want] : cases) {
        Clip in = audio_clip(0, 1000);
        in.fade_in = Fade{100, shape};
        EXPECT_NEAR(in.gain_at(25), want, 1e-6) << name(shape);
        EXPECT_EQ(in.gain_at(0), 0.0f) << name(shape);
        EXPECT_EQ(in.gain_at(100), 1.0f) << name(shape);
        EXPECT_EQ(in.gain_at(-5), 0.0f) << "before the start: " << name(shape);

        Clip out = audio_clip(0, 1000);
        out.fade_out = Fade{100, shape};
        // The fade-out mirrors the fade-in by counting back from the end: (1000 - 975) / 100 is
        // again 0.25.
        EXPECT_NEAR(out.gain_at(975), want, 1e-6) << name(shape);
        EXPECT_EQ(out.gain_at(1000), 0.0f) << name(shape);
        EXPECT_EQ(out.gain_at(900), 1.0f) << name(shape);
        EXPECT_EQ(out.gain_at(1200), 0.0f) << "past the end: " << name(shape);
    }
}

TEST(ClipGain, StaticGainInDecibels) {
    // The factor is 10 to the power dB / 20, so -6 gives 0.5012. At -144 and below it is 0, a gain
    // of 60 is held at the 251.19 that 48 gives, and NaN counts as silence.
    const std::pair<float, float> cases[] = {
        {0.0f, 1.0f},     {-6.0f, 0.5011872f}, {-144.0f, 0.0f},  {-200.0f, 0.0f},
        {60.0f, 251.18864f}, {48.0f, 251.18864f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const auto& [db, want] : cases) {
        Clip c = audio_clip(0, 100);
        c.gain_db = db;
        // The tolerance scales with the expected value, so it is 0 for the silent cases and those
        // must match exactly.
        EXPECT_NEAR(c.gain_at(50), want, want * 1e-6) << db << " dB";
    }
    Clip c = audio_clip(0, 100);
    c.gain_db = -143.9f;
    // Just above the floor the gain is still computed, as 10 to the power -7.195, and not cut to
    // 0.
    EXPECT_NEAR(c.gain_at(10), 6.38e-8, 0.01e-8);
    // Outside the clip without fades only the gain counts.
    c.gain_db = -6.0f;
    EXPECT_NEAR(c.gain_at(-50), 0.5011872f, 1e-6);
    EXPECT_NEAR(c.gain_at(500), 0.5011872f, 1e-6);
}

TEST(ClipGain, EnvelopeIsConstantOutsideAndLinearBetweenPoints) {
    Clip one = audio_clip(0, 5000);
    // With one point there is no segment to interpolate, so its -6 dB holds on both sides of it.
    one.gain_env = {{1000, -6.0f}};
    EXPECT_NEAR(one.gain_at(0), 0.5011872f, 1e-6);
    EXPECT_NEAR(one.gain_at(4000), 0.5011872f, 1e-6);

    Clip two = audio_clip(0, 1000);
    two.gain_env = {{0, 0.0f}, {100, -12.0f}};
    // Interpolation runs in decibels: halfway between 0 and -12 is -6 dB, a factor of 0.501.
    // Averaging the factors 1 and 0.251 would give 0.626 instead.
    EXPECT_NEAR(two.gain_at(50), std::pow(10.0f, -6.0f / 20.0f), 1e-6);
    EXPECT_EQ(two.gain_at(-10), 1.0f);
    EXPECT_NEAR(two.gain_at(200), std::pow(10.0f, -12.0f / 20.0f), 1e-6);
    EXPECT_NEAR(two.gain_at(100), std::pow(10.0f, -12.0f / 20.0f), 1e-6);

    // Three points: each segment interpolates between its own neighbours, and the
    // envelope adds to the static gain.
    Clip three = audio_clip(0, 1000);
    three.gain_db = 3.0f;
    three.gain_env = {{0, 0.0f}, {100, -12.0f}, {300, 0.0f}};
    // Position 200 is halfway from 100 to 300, so the envelope gives -6 dB and the static +3 makes
    // it -3. Position 75 is three quarters along the first segment: -9 + 3 is -6.
    EXPECT_NEAR(three.gain_at(200), std::pow(10.0f, (3.0f - 6.0f) / 20.0f), 1e-6);
    EXPECT_NEAR(three.gain_at(75), std::pow(10.0f, (3.0f - 9.0f) / 20.0f), 1e-6);
}

TEST(ClipGain, FadesWithoutLengthDoNothingAndOverlappingFadesMultiply) {
    // A length of zero or less means no fade, so even the outermost positions, where a real fade
    // gives 0, stay at 1.
    for (std::int64_t len : {0, -20}) {
        Clip c = audio_clip(0, 100);
        c.fade_in = Fade{len, FadeShape::Linear};
        c.fade_out = Fade{len, FadeShape::Linear};
        EXPECT_EQ(c.gain_at(0), 1.0f);
        EXPECT_EQ(c.gain_at(100), 1.0f);
    }
    Clip c = audio_clip(0, 100);
    c.fade_in = Fade{100, FadeShape::Linear};
    c.fade_out = Fade{100, FadeShape::Linear};
    // Both ramps stand at 0.5 here, and 0.5 * 0.5 is 0.25.
    EXPECT_FLOAT_EQ(c.gain_at(50), 0.25f);
}

TEST(ClipGain, AllocatesNothing) {
    Clip c = audio_clip(0, 48000);
    c.gain_env = {{0, 0.0f}, {1000, -6.0f}, {20000, 3.0f}, {40000, -20.0f}};
    c.fade_in = Fade{4800, FadeShape::SCurve};
    c.fade_out = Fade{4800, FadeShape::EqualPower};
    // Read after the envelope is built, since filling that vector allocates.
    const auto before = quorvane::test::allocations_on_this_thread();
    float sum = 0.0f;
    // Runs from before the start to past the end, so the fades, the envelope segments and the
    // regions outside the clip are all covered.
    for (std::int64_t p = -100; p < 48100; p += 7) sum += c.gain_at(p);
    EXPECT_EQ(quorvane::test::allocations_on_this_thread(), before);
    EXPECT_GT(sum, 0.0f);
}

TEST(Clip, MidiConstructor) {
    midi::Sequence seq;
    seq.notes.push_back(midi::Note{60, 100, 64, 0, 0, 480});
    // A clip is at least one sample long, so 0 and -5 are raised to 1.
    for (std::int64_t len : {0, -5, 1}) {
        const Clip c = Clip::midi("m", len, seq);
        EXPECT_EQ(c.length, 1);
    }
    const Clip c = Clip::midi("groove", 96000, seq);
    EXPECT_EQ(c.id, ClipId{0});
    EXPECT_EQ(c.name, "groove");
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.length, 96000);
    ASSERT_NE(c.content.midi(), nullptr);
    EXPECT_EQ(*c.content.midi()->sequence, seq);
    EXPECT_EQ(c.fade_in, (Fade{0, FadeShape::EqualPower}));
    EXPECT_EQ(c.fade_out, (Fade{0, FadeShape::EqualPower}));
    EXPECT_EQ(c.stretch, 1.0);
    EXPECT_FALSE(c.color);
    EXPECT_FALSE(c.group);
    EXPECT_EQ(c.gain_db, 0.0f);
    EXPECT_TRUE(c.gain_env.empty());
}

TEST(Clip, TrimsKeepTheOtherEdgeAndAtLeastOneSample) {
    struct Case {
        bool at_start;
        std::int64_t to;
        std::int64_t start, length, offset;
    };
    // The clip spans 1000 to 1500. Moving the start to 1200 takes 200 off the length and adds 200
    // to the offset, and 1600 is held at 1499 to leave one sample. Moving it out to 800 makes the
    // offset -200, so negative offsets are allowed. An end trim changes the length alone, and a
    // target of 900, before the start, gives length 1.
    const Case cases[] = {
        {true, 1200, 1200, 300, 200},   {true, 1600, 1499, 1, 499}, {true, 800, 800, 700, -200},
        {true, 1499, 1499, 1, 499},     {true, 1000, 1000, 500, 0}, {true, -4000, -4000, 5500, -5000},
        {false, 1300, 1000, 300, 0},    {false, 900, 1000, 1, 0},   {false, 1700, 1000, 700, 0},
        {false, 1001, 1000, 1, 0},
    };
    for (const auto& c : cases) {
        Clip clip = audio_clip(1000, 500);
        if (c.at_start) {
            clip.trim_start_to(c.to);
        } else {
            clip.trim_end_to(c.to);
        }
        const auto label = fmt::format("{} to {}", c.at_start ? "start" : "end", c.to);
        EXPECT_EQ(clip.start, c.start) << label;
        EXPECT_EQ(clip.length, c.length) << label;
        EXPECT_EQ(clip.content.audio()->offset, c.offset) << label;
    }
    // Video offsets move like audio offsets.
    Clip v = audio_clip(1000, 500);
    v.content = ClipContent::Video{SourceId{9}, 48000};
    v.trim_start_to(1100);
    EXPECT_EQ(v.content.video()->offset, 48100);
}

TEST(Clip, TrimsLimitFadesAndDropEnvelopePointsBeforeTheStart) {
    Clip c = audio_clip(1000, 500);
    c.fade_in = Fade{400, FadeShape::SCurve};
    c.fade_out = Fade{-3, FadeShape::Linear};
    // Fades are held between 0 and the new length: 400 becomes 300, and the negative length
    // becomes 0.
    c.trim_end_to(1300);
    EXPECT_EQ(c.fade_in, (Fade{300, FadeShape::SCurve}));
    EXPECT_EQ(c.fade_out, (Fade{0, FadeShape::Linear}));

    Clip e = audio_clip(1000, 500);
    e.gain_env = {{0, -1.0f}, {100, -2.0f}, {300, -3.0f}};
    // Envelope points count from the clip's start, so moving it by 150 turns 0, 100 and 300 into
    // -150, -50 and 150. The negative ones are dropped and no point is made up at the new edge, so
    // -3 dB then holds from the start.
    e.trim_start_to(1150);
    ASSERT_EQ(e.gain_env.size(), 1u);
    EXPECT_EQ(e.gain_env[0], (GainPoint{150, -3.0f}));

    // Moving the start out again shifts the points later; the end trim leaves them.
    Clip f = audio_clip(1000, 500);
    f.gain_env = {{0, -1.0f}, {400, -2.0f}};
    f.trim_start_to(900);
    EXPECT_EQ(f.gain_env, (std::vector<GainPoint>{{100, -1.0f}, {500, -2.0f}}));
    // The clip now covers 100 samples, yet the point at 500 stays, so moving the end out again
    // finds the envelope intact.
    f.trim_end_to(1000);
    EXPECT_EQ(f.gain_env.size(), 2u);
}

TEST(Clip, MidiTrimKeepsTheSequence) {
    midi::Sequence seq;
    seq.notes.push_back(midi::Note{60, 100, 64, 0, 0, 480});
    seq.notes.push_back(midi::Note{64, 90, 64, 0, 960, 480});
    Clip c = Clip::midi("m", 48000, seq);
    c.start = 1000;
    const Clip before = c;
    // The end stays at 1000 + 48000 = 49000, which leaves 49000 - 3000 = 46000 samples.
    c.trim_start_to(3000);
    EXPECT_EQ(c.start, 3000);
    EXPECT_EQ(c.length, 46000);
    EXPECT_EQ(*c.content.midi()->sequence, seq);
    // Nothing wrote to the sequence, so the copy still shares it.
    EXPECT_TRUE(c.content.midi()->sequence.shares_with(before.content.midi()->sequence));
}

TEST(Clip, TrimsSaturateAtTheEndOfTheTimeline) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    Clip c = audio_clip(kMax - 10, 100);
    // Adding 100 would pass the largest 64-bit value, so end() stops at that value instead of
    // overflowing.
    EXPECT_EQ(c.end(), kMax);
    c.trim_start_to(kMax);
    // The one-sample minimum is measured from the saturated end, which holds the start at kMax -
    // 1.
    EXPECT_EQ(c.start, kMax - 1);
    EXPECT_GE(c.length, 1);
    Clip d = audio_clip(kMax, 5);
    d.trim_end_to(0);
    EXPECT_EQ(d.length, 1);
}

TEST(ClipJson, MissingKeysTakeTheirDefaultsAndAllKeysAreWritten) {
    auto c = from_text<Clip>(R"({"id": 3, "name": "a", "start": 0, "length": 10,
                                 "content": {"Audio": {"source": 1, "offset": 0}}})");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->stretch, 1.0);
    EXPECT_EQ(c->fade_in, (Fade{0, FadeShape::EqualPower}));
    EXPECT_EQ(c->fade_out, (Fade{0, FadeShape::EqualPower}));
    EXPECT_EQ(c->gain_db, 0.0f);
    EXPECT_FALSE(c->color);
    EXPECT_FALSE(c->group);
    // Writing puts out 17 keys in a fixed order, defaults and nulls included, and whole
    // floating-point values keep their ".0".
    EXPECT_EQ(compact(*c),
              R"({"id":3,"name":"a","start":0,"length":10,"content":{"Audio":{"source":1,"offset":0}},)"
              R"("gain_db":0.0,"gain_env":[],"fade_in":{"len":0,"shape":"EqualPower"},)"
              R"("fade_out":{"len":0,"shape":"EqualPower"},"muted":false,"edit_locked":false,)"
              R"("time_locked":false,"rating":0,"sync_point":0,"color":null,"stretch":1.0,"group":null})");
}

TEST(ClipJson, EveryFieldRoundTrips) {
    midi::Sequence seq;
    seq.notes.push_back(midi::Note{61, 101, 30, 2, 5, 7});
    seq.ctrls.push_back(midi::CtrlEvent{3, 1, midi::CtrlKind::cc(7), 99});
    Clip c = Clip::midi("groove \"1\" é", 4800, seq);
    // The largest unsigned 64-bit value, which a double cannot hold exactly, so ids must pass
    // through JSON as integers.
    c.id = ClipId{18446744073709551615ull};
    c.start = -48;
    c.gain_db = -3.25f;
    // 0.1 has no exact binary form, so enough digits must be written to read back the same float.
    // The stretch below asks the same of a double.
    c.gain_env = {{0, -1.5f}, {100, 0.1f}};
    c.fade_in = Fade{10, FadeShape::Logarithmic};
    c.fade_out = Fade{20, FadeShape::SCurve};
    c.muted = c.edit_locked = c.time_locked = true;
    c.rating = 5;
    c.sync_point = 12;
    c.color = Rgb{1, 2, 255};
    c.stretch = 0.1;
    c.group = 44;
    const std::string text = compact(c);
    auto back = from_text<Clip>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c);
    EXPECT_EQ(compact(*back), text);

    // The midi kind was covered above, so the other two are swapped into the same clip.
    for (const ClipContent& content : {ClipContent(ClipContent::Video{SourceId{9}, 48000}),
                                      ClipContent(ClipContent::Audio{SourceId{2}, -7})}) {
        c.content = content;
        auto again = from_text<Clip>(compact(c));
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->content, content);
    }
}

TEST(ClipJson, ArrayForm) {
    // An array gives the fields by position, in the order in which the object form writes them.
    // The first five are enough, a sixth is gain_db, and four are too few.
    auto five = from_text<Clip>(R"([3, "a", 0, 10, {"Video": {"source": 1, "offset": 5}}])");
    ASSERT_TRUE(five) << five.error().message;
    EXPECT_EQ(five->content, ClipContent(ClipContent::Video{SourceId{1}, 5}));
    EXPECT_EQ(five->stretch, 1.0);
    auto six = from_text<Clip>(R"([3, "a", 0, 10, {"Video": {"source": 1, "offset": 5}}, -6.0])");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->gain_db, -6.0f);
    EXPECT_EQ(error_of<Clip>(R"([3, "a", 0, 10])"), "invalid length 4, expected struct Clip with 17 elements");
    // Seventeen fields and one more: the surplus element is an error, whereas an unknown key in an
    // object is passed over.
    std::string full = R"([3, "a", 0, 10, {"Audio": {"source": 1, "offset": 0}}, 0.0, [], {"len": 0, "shape": "Linear"},
                           {"len": 0, "shape": "Linear"}, false, false, false, 0, 0, null, 1.0, null, 1])";
    EXPECT_EQ(error_of<Clip>(full), "invalid length 18, expected fewer elements in array");
}

TEST(ClipJson, ReadingErrors) {
    // Left without its closing brace so that a case can add keys and close the object itself.
    const std::string head = R"({"id": 3, "name": "a", "start": 0, "length": 10)";
    const std::string audio = R"(, "content": {"Audio": {"source": 1, "offset": 0}})";
    // Texts are compared whole, so the wording and the order of the listed variants are both
    // fixed. Numbers are held to the range of their type, so a rating of 256 and a group of -2
    // fail. Shape names must match exactly, unlike in fade_shape_from_id: "linear" is refused
    // here.
    const std::pair<std::string, std::string> cases[] = {
        {head + "}", "missing field `content`"},
        {head + R"(, "content": {"Audio": {"source": 1}}})", "missing field `offset`"},
        {head + R"(, "content": {"Midi": {}}})", "missing field `sequence`"},
        {head + R"(, "content": "Audio"})", "invalid type: unit variant, expected struct variant"},
        {head + R"(, "content": {"Sample": {}}})",
         "unknown variant `Sample`, expected one of `Audio`, `Midi`, `Video`"},
        {head + R"(, "content": {"Audio": {}, "Video": {}}})", "invalid value: map, expected map with a single key"},
        {head + R"(, "content": 4})", "invalid type: integer `4`, expected string or map"},
        {R"({"id": -1, "name": "a", "start": 0, "length": 10)" + audio + "}",
         "invalid value: integer `-1`, expected u64"},
        {head + audio + R"(, "rating": 256})", "invalid value: integer `256`, expected u8"},
        {head + audio + R"(, "color": [1, 2]})", "invalid length 2, expected an array of length 3"},
        {head + audio + R"(, "color": [1, 2, 3, 4]})", "invalid length 4, expected fewer elements in array"},
        {head + audio + R"(, "color": [1, 2, 300]})", "invalid value: integer `300`, expected u8"},
        {head + audio + R"(, "gain_db": null})", "invalid type: null, expected f32"},
        {head + audio + R"(, "stretch": "1"})", "invalid type: string \"1\", expected f64"},
        {head + audio + R"(, "fade_in": {"shape": "Linear"}})", "missing field `len`"},
        {head + audio + R"(, "fade_in": {"len": 5, "shape": "linear"}})",
         "unknown variant `linear`, expected one of `Linear`, `EqualPower`, `SCurve`, `Exponential`, `Logarithmic`"},
        {head + audio + R"(, "gain_env": [[0]]})", "invalid length 1, expected a tuple of size 2"},
        {head + audio + R"(, "gain_env": [[0, 1.0, 2]]})", "invalid length 3, expected fewer elements in array"},
        {head + audio + R"(, "group": -2})", "invalid value: integer `-2`, expected u64"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of<Clip>(text), message) << text;
    // A key the record does not know is passed over, whatever its value.
    auto extra = from_text<Clip>(head + audio + R"(, "future": {"deep": [1, 2]}})");
    ASSERT_TRUE(extra);
    // The unknown key is not kept, so writing the clip again loses it.
    EXPECT_EQ(compact(*extra).find("future"), std::string::npos);
}

TEST(ClipJson, NonFiniteNumbersAreWrittenAsTheRepairedValue) {
    auto& log = testing::WarningLog::instance();
    // Empties the log first, so that warnings from earlier tests are not counted below.
    log.take();
    Clip c = audio_clip(0, 100);
    c.gain_db = std::numeric_limits<float>::quiet_NaN();
    c.stretch = -std::numeric_limits<double>::infinity();
    c.gain_env = {{0, 1.0f}, {10, std::numeric_limits<float>::infinity()}, {20, 2.0f}};
    const std::string text = compact(c);
    // The NaN gain becomes 0.0, while the envelope point with an infinite gain is left out whole
    // and its neighbours stay.
    EXPECT_NE(text.find(R"("gain_db":0.0,"gain_env":[[0,1.0],[20,2.0]])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("stretch":1.0)"), std::string::npos) << text;
    // Only the absent colour and group are null.
    std::size_t nulls = 0;
    for (auto at = text.find("null"); at != std::string::npos; at = text.find("null", at + 1)) ++nulls;
    // A null in a number field would be refused on reading, so the count makes sure that none was
    // written for the repaired values.
    EXPECT_EQ(nulls, 2u) << text;
    auto back = from_text<Clip>(text);
    ASSERT_TRUE(back) << back.error().message;
    const auto warnings = log.take();
    // One warning for each of the three repaired values; reading the repaired text back adds none.
    EXPECT_EQ(warnings.size(), 3u);
    // With position 0, rfind tests for a prefix and does not search the rest of the text.
    for (const auto& w : warnings) EXPECT_EQ(w.rfind("quorvane_model::session: ", 0), 0u) << w;
}

}  // namespace
}  // namespace quorvane::model
