/*
 * Pins down the JSON form of sends, surround panners, busses and output paths. Well-formed texts
 * go through read_text into a record that is compared by field or as a whole, and compact gives
 * the exact text such a record is written as. Malformed texts go to read_error, whose message is
 * compared in full, so a reworded message or a renamed key fails here. The tests share nothing but
 * two constants, so their order does not matter.
 */
#include <limits>

#include <gtest/gtest.h>

#include "model/bus.h"
#include "model/send.h"
#include "model/tests/json_helpers.h"

namespace quorvane::model {
namespace {

// JSON has no literal for infinity or NaN, so these can only enter a record from code, not from a
// file.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SendSlot, MissingDefaultedKeysAndTheFullWrite) {
    auto s = test::read_text<SendSlot>(
        R"({"target": {"Bus": 2}, "level_db": -6, "pan": 0.25, "mute": false, "pre_fader": true})");
    ASSERT_TRUE(s) << s.error().message;
    // A target that carries a value is an object with one key, while Route::Main is the plain
    // string "Main", as the cases further down use it.
    EXPECT_EQ(s->target, Route(Route::Bus{BusId{2}}));
    EXPECT_EQ(s->level_db, -6.0f);
    EXPECT_EQ(s->pan, 0.25f);
    EXPECT_FALSE(s->mute);
    EXPECT_TRUE(s->pre_fader);
    // The input names neither follow_main_pan nor surround, so these two checks see the defaults,
    // true and empty.
    EXPECT_TRUE(s->follow_main_pan);
    EXPECT_FALSE(s->surround);
    // The write leaves nothing out: defaulted keys appear too, an empty surround becomes null, and
    // the integer -6 comes back as -6.0.
    EXPECT_EQ(test::compact(*s),
              R"({"target":{"Bus":2},"level_db":-6.0,"pan":0.25,"mute":false,"pre_fader":true,)"
              R"("follow_main_pan":true,"surround":null})");
    test::expect_round_trips(*s);

    SendSlot with_surround = *s;
    // All six values differ from the SurroundPan defaults, so a key lost on the way would come
    // back as its default and break the comparison.
    with_surround.surround = SurroundPan{0.5f, -0.5f, 0.25f, 1.0f, 50.0f, -10.0f};
    with_surround.follow_main_pan = false;
    test::expect_round_trips(with_surround);
}

TEST(SendSlot, ReadErrors) {
    // The first five cases each drop one required key. A record may also be an array in field
    // order: four elements stop before the required pre_fader, and eight are one more than the
    // seven fields.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"level_db": 0, "pan": 0, "mute": false, "pre_fader": false})", "missing field `target`"},
        {R"({"target": "Main", "pan": 0, "mute": false, "pre_fader": false})", "missing field `level_db`"},
        {R"({"target": "Main", "level_db": 0, "mute": false, "pre_fader": false})", "missing field `pan`"},
        {R"({"target": "Main", "level_db": 0, "pan": 0, "pre_fader": false})", "missing field `mute`"},
        {R"({"target": "Main", "level_db": 0, "pan": 0, "mute": false})", "missing field `pre_fader`"},
        {R"({"target": "Main", "level_db": null, "pan": 0, "mute": false, "pre_fader": false})",
         "invalid type: null, expected f32"},
        {R"(["Main", 0, 0, false])", "invalid length 4, expected struct SendSlot with 7 elements"},
        {R"(["Main", 0, 0, false, false, true, null, 1])", "invalid length 8, expected fewer elements in array"},
        {R"("send")", "invalid type: string \"send\", expected struct SendSlot"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(test::read_error<SendSlot>(text), message) << text;

    // Five elements cover the required fields, so the two that follow may be absent and take their
    // defaults.
    auto array = test::read_text<SendSlot>(R"(["Main", -3, 1, true, false])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->target, Route(Route::Main{}));
    EXPECT_TRUE(array->mute);
    EXPECT_TRUE(array->follow_main_pan);
}

// Reading does not clamp: a level of 40 and a pan of 3 must arrive unchanged.
TEST(SendSlot, OutOfRangeValuesReadAsTheyStand) {
    auto s = test::read_text<SendSlot>(
        R"({"target": "Main", "level_db": 40, "pan": 3, "mute": false, "pre_fader": false})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->level_db, 40.0f);
    EXPECT_EQ(s->pan, 3.0f);
}

TEST(SendSlot, SendsDifferingOnlyInFollowMainPanDiffer) {
    SendSlot a;
    a.target = Route::Bus{BusId{1}};
    SendSlot b = a;
    // Flipping the flag relative to a, instead of setting a fixed value, keeps the test valid
    // whichever default the field has.
    b.follow_main_pan = !a.follow_main_pan;
    EXPECT_NE(a, b);
    b.follow_main_pan = a.follow_main_pan;
    EXPECT_EQ(a, b);
}

TEST(SurroundPan, EveryKeyHasItsDefault) {
    auto empty = test::read_text<SurroundPan>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (SurroundPan{0.0f, 1.0f, 0.0f, 0.0f, 100.0f, -144.0f}));

    auto only_x = test::read_text<SurroundPan>(R"({"x": -1})");
    ASSERT_TRUE(only_x);
    SurroundPan expected;
    expected.x = -1.0f;
    EXPECT_EQ(*only_x, expected);

    // Unlike a send, this record has no required field, so an array may stop at any point, even
    // before the first value.
    auto short_array = test::read_text<SurroundPan>("[0.5, -1]");
    ASSERT_TRUE(short_array);
    EXPECT_EQ(*short_array, (SurroundPan{0.5f, -1.0f, 0.0f, 0.0f, 100.0f, -144.0f}));
    auto no_values = test::read_text<SurroundPan>("[]");
    ASSERT_TRUE(no_values);
    EXPECT_EQ(*no_values, SurroundPan{});

    EXPECT_EQ(test::compact(SurroundPan{}),
              R"({"x":0.0,"y":1.0,"z":0.0,"divergence":0.0,"center":100.0,"lfe_db":-144.0})");
    EXPECT_EQ(test::read_error<SurroundPan>("[0, 0, 0, 0, 0, 0, 0]"),
              "invalid length 7, expected fewer elements in array");
    EXPECT_EQ(test::read_error<SurroundPan>(R"({"z": "high"})"),
              "invalid type: string \"high\", expected f32");
    EXPECT_EQ(test::read_error<SurroundPan>("1"), "invalid type: integer `1`, expected struct SurroundPan");
}

TEST(SurroundPan, NonFiniteValuesAreWrittenAsTheirRepairValue) {
    // null would make the document unreadable.
    const SurroundPan bad{kNaN, kInf, -kInf, kNaN, kNaN, kInf};
    // Infinities are not clamped to the nearest end: lfe_db is plus infinity here and still
    // becomes -144, the same as the default.
    EXPECT_EQ(test::compact(bad),
              R"({"x":0.0,"y":1.0,"z":0.0,"divergence":0.0,"center":100.0,"lfe_db":-144.0})");

    SendSlot send;
    send.level_db = kNaN;
    send.pan = -kInf;
    // The reader rejects null for level_db, so this read succeeds only if the writer replaced both
    // numbers first.
    auto back = test::read_text<SendSlot>(json::to_text_of(send));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->level_db, -144.0f);
    EXPECT_EQ(back->pan, 0.0f);
}

TEST(Bus, JsonForm) {
    const Bus bus{BusId{4}, "Reverb", ChannelFormat::Surround51};
    EXPECT_EQ(test::compact(bus), R"({"id":4,"name":"Reverb","format":"Surround51"})");
    test::expect_round_trips(bus);
    // Ambisonics carries a number besides its name, so it takes another path through the format
    // code than Surround51.
    test::expect_round_trips(Bus{BusId{1}, "Amb", ChannelFormat::ambisonics(3)});

    auto array = test::read_text<Bus>(R"([4, "Reverb", "Surround51"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, bus);

    // The unknown variant message lists the accepted format names in order, so a new channel
    // format has to be added to this text as well.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"id": 1, "name": "FX"})", "missing field `format`"},
        {R"({"name": "FX", "format": "Stereo"})", "missing field `id`"},
        {R"({"id": 1, "format": "Stereo"})", "missing field `name`"},
        {R"({"id": 1, "name": "FX", "format": "5.1"})",
         "unknown variant `5.1`, expected one of `Mono`, `Stereo`, `Lcr`, `Quad`, `Lcrs`, `Surround50`, "
         "`Surround51`, `Surround60`, `Surround61`, `Sdds70`, `Sdds71`, `Surround70`, `Surround71`, "
         "`Atmos702`, `Atmos712`, `Atmos502`, `Atmos512`, `Atmos504`, `Atmos514`, `Atmos704`, `Atmos714`, "
         "`Atmos706`, `Atmos716`, `Atmos904`, `Atmos914`, `Atmos906`, `Atmos916`, `Ambisonics`"},
        {R"([1, "FX"])", "invalid length 2, expected struct Bus with 3 elements"},
        {"null", "invalid type: null, expected struct Bus"},
    };
    for (const auto& [text, message] : errors) EXPECT_EQ(test::read_error<Bus>(text), message) << text;
}

TEST(OutputPath, JsonFormAndChannelRange) {
    const OutputPath out{"Out 1-2", 0, ChannelFormat::Stereo};
    EXPECT_EQ(test::compact(out), R"({"name":"Out 1-2","first_channel":0,"format":"Stereo"})");
    test::expect_round_trips(out);

    // Includes both ends of the unsigned 16-bit range, 0 and 65535; the error cases below step
    // outside it with -1 and 70000.
    for (const int channel : {0, 1023, 4000, 65535}) {
        // Doubled braces are how fmt writes a literal brace; the single pair takes the channel.
        auto p = test::read_text<OutputPath>(
            fmt::format(R"({{"name": "P", "first_channel": {}, "format": "Mono"}})", channel));
        ASSERT_TRUE(p) << channel;
        EXPECT_EQ(p->first_channel, channel);
    }
    const std::pair<const char*, const char*> errors[] = {
        {R"({"name": "P", "first_channel": 70000, "format": "Mono"})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"name": "P", "first_channel": -1, "format": "Mono"})", "invalid value: integer `-1`, expected u16"},
        {R"({"name": "P", "format": "Mono"})", "missing field `first_channel`"},
        {R"({"name": "P", "first_channel": 2})", "missing field `format`"},
        {R"(["P", 2])", "invalid length 2, expected struct OutputPath with 3 elements"},
    };
    for (const auto& [text, message] : errors) EXPECT_EQ(test::read_error<OutputPath>(text), message) << text;
}

}  // namespace
}  // namespace quorvane::model
