/*
 * Tests the mixer strip: its defaults by channel format, its sixteen-key JSON form, and
 * sanitize(), which brings numbers into range and makes the insert and send lists ten slots long.
 * Reading alone repairs nothing, so lists keep the length they had in the text until sanitize()
 * runs. Writing replaces non-finite numbers and logs a warning for each. kRequiredOnly is the
 * smallest object that reads, and full_strip() is the richest strip, shared by the round trip and
 * copy tests.
 */
#include "model/mixer.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/tests/json_helpers.h"
#include "test_records.h"

namespace quorvane::model {
namespace {

// NaN is unequal even to itself, so the tests compare the value that replaces it and never expect
// a NaN back.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The nine keys a strip object must have.
constexpr const char* kRequiredOnly =
    R"({"volume_db": -3, "pan": [0], "mute": true, "solo": false, "input": "None", "output": "Main",
        "inserts": [], "sends": [], "automation_mode": "Touch"})";

TEST(Mixer, MakeByFormat) {
    // Mono gets one centred pan value and stereo one per side, hard left and hard right. The
    // surround, Atmos and ambisonic formats start with an empty list.
    const std::pair<ChannelFormat, std::vector<float>> cases[] = {
        {ChannelFormat::Mono, {0.0f}},
        {ChannelFormat::Stereo, {-1.0f, 1.0f}},
        {ChannelFormat::Surround51, {}},
        {ChannelFormat::Atmos916, {}},
        {ChannelFormat::ambisonics(1), {}},
        {ChannelFormat::ambisonics(0), {}},
    };
    for (const auto& [format, pan] : cases) {
        const Mixer m = Mixer::make(format);
        // Names the format in the output of each failing check in this round of the loop.
        SCOPED_TRACE(format.label());
        EXPECT_EQ(m.pan, pan);
        // Ten slots exist from the start, each an empty optional, so slot positions are stable
        // before anything is loaded.
        EXPECT_EQ(m.inserts, std::vector<std::optional<Insert>>(10));
        EXPECT_EQ(m.sends, std::vector<std::optional<SendSlot>>(10));
        EXPECT_EQ(m.input, Route(Route::None{}));
        EXPECT_EQ(m.output, Route(Route::Main{}));
        EXPECT_EQ(m.automation_mode, AutomationMode::Read);
        EXPECT_EQ(m.volume_db, 0.0f);
        EXPECT_EQ(m.trim_db, 0.0f);
        EXPECT_FALSE(m.mute || m.solo || m.solo_safe || m.record_arm || m.input_monitor || m.phase_invert);
        EXPECT_FALSE(m.vca);
        EXPECT_FALSE(m.surround);
    }
}

TEST(Mixer, WritesAllSixteenKeysInOrder) {
    const Mixer m = Mixer::make(ChannelFormat::Mono);
    const std::string empty_slots = "[null,null,null,null,null,null,null,null,null,null]";
    // Empty slots, the vca and the surround pan are written as null, not left out, so even a bare
    // strip has all sixteen keys.
    EXPECT_EQ(test::compact(m),
              R"({"volume_db":0.0,"pan":[0.0],"mute":false,"solo":false,"solo_safe":false,"record_arm":false,)"
              R"("input_monitor":false,"phase_invert":false,"input":"None","output":"Main","inserts":)" +
                  empty_slots + R"(,"sends":)" + empty_slots +
                  R"(,"automation_mode":"Read","trim_db":0.0,"vca":null,"surround":null})");
}

TEST(Mixer, ReadingTheRequiredKeysOnly) {
    auto m = test::read_text<Mixer>(kRequiredOnly);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->volume_db, -3.0f);
    EXPECT_TRUE(m->mute);
    EXPECT_FALSE(m->solo_safe || m->record_arm || m->input_monitor || m->phase_invert);
    EXPECT_EQ(m->trim_db, 0.0f);
    EXPECT_FALSE(m->vca);
    EXPECT_FALSE(m->surround);
    EXPECT_EQ(m->automation_mode, AutomationMode::Touch);
    EXPECT_TRUE(m->inserts.empty());  // the repair makes ten

    // Each required key in turn left out.
    const auto base = nlohmann::json::parse(kRequiredOnly);
    for (const char* key :
         {"volume_db", "pan", "mute", "solo", "input", "output", "inserts", "sends", "automation_mode"}) {
        // A fresh copy each time, so that exactly one key is missing. nlohmann sorts the keys when
        // it dumps them, which does no harm because the reader looks them up by name.
        auto without = base;
        without.erase(key);
        EXPECT_EQ(test::read_error<Mixer>(without.dump()), fmt::format("missing field `{}`", key));
    }
}

TEST(Mixer, VcaAndSurround) {
    auto base = nlohmann::json::parse(kRequiredOnly);
    // Null reads the same as a missing key for both of these.
    base["vca"] = nullptr;
    base["surround"] = nullptr;
    auto none = test::read_text<Mixer>(base.dump());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->vca);
    EXPECT_FALSE(none->surround);

    base["vca"] = 5;
    // Only x is given; the other surround fields keep their defaults, of which center is 100.
    base["surround"] = nlohmann::json::object({{"x", 0.5}});
    auto some = test::read_text<Mixer>(base.dump());
    ASSERT_TRUE(some) << some.error().message;
    EXPECT_EQ(some->vca, TrackId{5});
    ASSERT_TRUE(some->surround);
    EXPECT_EQ(some->surround->x, 0.5f);
    EXPECT_EQ(some->surround->center, 100.0f);

    Mixer m = Mixer::make(ChannelFormat::Stereo);
    EXPECT_NE(test::compact(m).find(R"("vca":null)"), std::string::npos);
    m.vca = TrackId{5};
    EXPECT_NE(test::compact(m).find(R"("vca":5)"), std::string::npos);
}

TEST(Mixer, ReadErrors) {
    // Starts from the valid minimum and sets or adds one key, so the error can come from that key
    // alone.
    const auto with = [](const char* key, nlohmann::json value) {
        auto v = nlohmann::json::parse(kRequiredOnly);
        v[key] = std::move(value);
        return v.dump();
    };
    // For a short array the message gives the position of the first required value that is
    // missing, counted from 0. Four values stop after solo; positions 4 to 7 are switches with
    // defaults, so the complaint is about position 8, the input. Twelve values lack position 12,
    // the automation mode. Seventeen is one too many.
    const std::pair<std::string, std::string> cases[] = {
        {"\"strip\"", "invalid type: string \"strip\", expected struct Mixer"},
        {"null", "invalid type: null, expected struct Mixer"},
        {with("volume_db", nullptr), "invalid type: null, expected f32"},
        {with("mute", nullptr), "invalid type: null, expected a boolean"},
        {with("solo_safe", 1), "invalid type: integer `1`, expected a boolean"},
        {with("trim_db", "0"), "invalid type: string \"0\", expected f32"},
        {with("pan", nlohmann::json::array({0, nullptr})), "invalid type: null, expected f32"},
        {with("inserts", nlohmann::json::array({nlohmann::json::object()})), "missing field `plugin`"},
        {with("sends", nlohmann::json::array({1})), "invalid type: integer `1`, expected struct SendSlot"},
        {with("output", "Bus"), "invalid type: unit variant, expected newtype variant"},
        {with("automation_mode", "touch"),
         "unknown variant `touch`, expected one of `Off`, `Read`, `Touch`, `Latch`, `TouchLatch`, `Write`, `Trim`"},
        {with("vca", -5), "invalid value: integer `-5`, expected u64"},
        {with("surround", 1), "invalid type: integer `1`, expected struct SurroundPan"},
        // The array form needs the first thirteen values.
        {R"([0, [], false, false, false, false, false, false, "None", "Main", [], []])",
         "invalid length 12, expected struct Mixer with 16 elements"},
        {R"([0, [], false, false])", "invalid length 8, expected struct Mixer with 16 elements"},
        {R"([0, [], false, false, false, false, false, false, "None", "Main", [], [], "Read", 0, null, null, 1])",
         "invalid length 17, expected fewer elements in array"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(test::read_error<Mixer>(text), message) << text;

    // The shortest array that reads: it ends with the automation mode, the last required value,
    // and trim_db, vca and surround take their defaults.
    auto thirteen =
        test::read_text<Mixer>(R"([1, [0.5], true, false, false, false, false, true, "Main", {"Bus": 1}, [], [], "Trim"])");
    ASSERT_TRUE(thirteen) << thirteen.error().message;
    EXPECT_EQ(thirteen->volume_db, 1.0f);
    EXPECT_TRUE(thirteen->phase_invert);
    EXPECT_EQ(thirteen->output, Route(Route::Bus{BusId{1}}));
    EXPECT_EQ(thirteen->automation_mode, AutomationMode::Trim);
    EXPECT_EQ(thirteen->trim_db, 0.0f);
}

TEST(Mixer, SanitizeRepairsNumbersAndSlotCounts) {
    Mixer m = Mixer::make(ChannelFormat::Stereo);
    m.volume_db = 20.0f;
    m.trim_db = 30.0f;
    m.pan = {-3.0f, 0.5f, kNaN};
    // Too few inserts and too many sends: the repair must fill the first list up to ten with empty
    // slots and cut the second down to ten.
    m.inserts.assign(3, Insert::make("eq"));
    m.sends.resize(12);
    SendSlot loud;
    loud.level_db = 15.0f;
    loud.pan = -kInf;
    loud.surround = SurroundPan{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    m.sends[0] = loud;
    // Slot 9 is the last one that survives the cut; the send in slot 11 is lost.
    m.sends[9] = loud;
    m.sends[11] = loud;
    // Each finite value is out of its range and should stop at the nearest limit: -1 to 1 for the
    // first two, 0 to 1 for the next two, at most 100 for the fifth and at most 12 for the last.
    m.surround = SurroundPan{2.0f, -5.0f, -1.0f, 3.0f, 250.0f, 40.0f};

    m.sanitize();
    EXPECT_EQ(m.volume_db, 12.0f);
    EXPECT_EQ(m.trim_db, 24.0f);
    EXPECT_EQ(m.pan, (std::vector<float>{-1.0f, 0.5f, 0.0f}));  // three values stay three
    ASSERT_EQ(m.inserts.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(m.inserts[i].has_value(), i < 3) << i;
    ASSERT_EQ(m.sends.size(), 10u);
    ASSERT_TRUE(m.sends[0] && m.sends[9]);
    EXPECT_FALSE(m.sends[1]);
    EXPECT_EQ(m.sends[0]->level_db, 12.0f);
    // It was minus infinity. A non-finite number is replaced by a fixed value instead of being
    // clamped, so the pan goes to the centre and not to -1.
    EXPECT_EQ(m.sends[0]->pan, 0.0f);
    EXPECT_EQ(m.sends[0]->surround, SurroundPan{});  // every field back to its replacement
    EXPECT_EQ(m.sends[9], m.sends[0]);
    EXPECT_EQ(m.surround, (SurroundPan{1.0f, -1.0f, 0.0f, 1.0f, 100.0f, 12.0f}));

    // Repairing twice must change nothing more, so a strip that has been repaired stays as it is.
    const Mixer once = m;
    m.sanitize();
    EXPECT_EQ(m, once);
}

TEST(Mixer, SanitizeTable) {
    struct Case {
        float volume, trim;
        float want_volume, want_trim;
    };
    // Finite values are clamped to -144..12 for the volume and -144..24 for the trim, and values
    // on a limit stay. Infinities become 0 like NaN, so a trim of minus infinity ends at 0 and not
    // at -144.
    const Case cases[] = {
        {-200.0f, -150.0f, -144.0f, -144.0f}, {kNaN, kNaN, 0.0f, 0.0f},   {kInf, -kInf, 0.0f, 0.0f},
        {-6.5f, 23.0f, -6.5f, 23.0f},         {12.0f, 24.0f, 12.0f, 24.0f},
    };
    for (const auto& c : cases) {
        Mixer m = Mixer::make(ChannelFormat::Mono);
        m.volume_db = c.volume;
        m.trim_db = c.trim;
        m.sanitize();
        EXPECT_EQ(m.volume_db, c.want_volume) << c.volume;
        EXPECT_EQ(m.trim_db, c.want_trim) << c.trim;
    }

    SendSlot send;
    // A NaN send level falls to -144, the bottom of the range, unlike a NaN strip volume, which
    // becomes 0. The first entry has to spell out std::pair, since the type of the braced ones
    // after it is taken from there.
    for (const auto& [level, want] : {std::pair{15.0f, 12.0f}, {-200.0f, -144.0f}, {kNaN, -144.0f}, {-20.0f, -20.0f}}) {
        Mixer m = Mixer::make(ChannelFormat::Mono);
        send.level_db = level;
        m.sends[4] = send;
        m.sanitize();
        EXPECT_EQ(m.sends[4]->level_db, want) << level;
    }

    // Untouched: empty pan lists, empty slots, routes, switches, inserts' contents.
    Mixer m = Mixer::make(ChannelFormat::Surround51);
    m.output = Route::Hardware{"Nowhere"};
    m.solo = true;
    m.vca = TrackId{99};
    Insert odd = Insert::make("eq");
    // Far outside any sensible gain, but finite; the strip's repair does not judge plugin
    // parameters.
    odd.params.mut()["huge"] = 1e30f;
    m.inserts[2] = odd;
    const Mixer before = m;
    m.sanitize();
    EXPECT_EQ(m, before);
    EXPECT_TRUE(m.pan.empty());
    EXPECT_FALSE(m.surround);
}

TEST(Mixer, NonFiniteNumbersAreWrittenAsTheirRepairValues) {
    auto& log = testing::WarningLog::instance();
    // The log is one instance shared by the tests, so it is emptied first; warnings left from
    // before would upset the count below.
    log.take();
    Mixer m = Mixer::make(ChannelFormat::Stereo);
    m.volume_db = kNaN;
    m.trim_db = kInf;
    m.pan = {kNaN, 0.5f};
    SendSlot send;
    send.level_db = kNaN;
    send.pan = -kInf;
    send.surround = SurroundPan{};
    send.surround->x = kNaN;
    m.sends[2] = send;
    m.surround = SurroundPan{};
    m.surround->lfe_db = kInf;
    // The strip is written only once between the two calls to take(), because each write reports
    // its replacements.
    const std::string text = json::to_text_of(m);
    EXPECT_NE(text.find("\"volume_db\": 0.0,"), std::string::npos) << text;
    auto back = test::read_text<Mixer>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->volume_db, 0.0f);
    EXPECT_EQ(back->trim_db, 0.0f);
    EXPECT_EQ(back->pan, (std::vector<float>{0.0f, 0.5f}));
    // The replacements are the ones sanitize() uses: levels in sends and the LFE go to -144, while
    // volume, trim and pans go to 0.
    EXPECT_EQ(back->sends[2]->level_db, -144.0f);
    EXPECT_EQ(back->sends[2]->surround->x, 0.0f);
    EXPECT_EQ(back->surround->lfe_db, -144.0f);
    // Each replaced number is reported, as everywhere else in the session file.
    const auto warnings = log.take();
    // Volume, trim, the first pan value, the send's level, pan and surround x, and the strip's LFE
    // level make seven.
    EXPECT_EQ(warnings.size(), 7u);
    // rfind with position 0 can match only at the very start, so this checks the prefix.
    for (const auto& w : warnings) EXPECT_EQ(w.rfind("quorvane_model::session: ", 0), 0u) << w;
}

// A full strip: every slot taken, inserts with and without state and sample.
Mixer full_strip() {
    // All numbers here are finite and within the ranges of sanitize(), and the slot index varies
    // the contents, so a mixed-up slot would show in a comparison.
    Mixer m = Mixer::make(ChannelFormat::Stereo);
    m.volume_db = -4.5f;
    m.pan = {-0.75f, 0.8f};
    m.mute = m.solo_safe = m.input_monitor = true;
    m.input = Route::Hardware{"In 3-4"};
    m.output = Route::Bus{BusId{21}};
    for (std::size_t i = 0; i < kStripSlots; ++i) {
        Insert ins = Insert::make(i % 2 ? "vst3:0123456789ABCDEF" : "eq");
        // Replaces the whole map. Slot 0 gets a gain of exactly 0, which the copy test relies on.
        // The last key is not ASCII and its value is tiny, to try both in the text form.
        ins.params.mut() = {{"gain", 0.1f * static_cast<float>(i)}, {"q", 0.7071f}, {"\xC3\xA9t\xC3\xA9", -1e-7f}};
        ins.bypass = i == 3;
        ins.active = i != 4;
        // Odd slots carry state and a sample, even ones neither; the key counts in the round trip
        // test depend on this.
        if (i % 2) {
            const std::uint8_t bytes[] = {0x53, 0x57, 0x56, 0x33, static_cast<std::uint8_t>(i)};
            ins.set_state_bytes(bytes);
            ins.sample = SourceId{100 + i};
        }
        m.inserts[i] = ins;

        SendSlot send;
        // Slots 0, 3, 6 and 9 go to hardware, the others to the bus with the slot's own number.
        send.target = i % 3 ? Route(Route::Bus{BusId{i}}) : Route(Route::Hardware{"Out 3-4"});
        send.level_db = -3.0f * static_cast<float>(i);
        send.pan = -0.5f + 0.1f * static_cast<float>(i);
        send.mute = i == 7;
        send.pre_fader = i % 2 == 0;
        send.follow_main_pan = i != 5;
        // Slots 0, 4 and 8 get a surround pan; the rest are written with null there.
        if (i % 4 == 0) send.surround = SurroundPan{0.1f, 0.2f, 0.3f, 0.4f, 50.0f, -20.0f};
        m.sends[i] = send;
    }
    m.automation_mode = AutomationMode::TouchLatch;
    m.trim_db = 6.25f;
    // The largest 64-bit id, which would lose digits if any step of the round trip held it as a
    // double.
    m.vca = TrackId{18446744073709551615ull};
    m.surround = SurroundPan{-0.25f, 0.0f, 1.0f, 0.5f, 75.0f, -6.0f};
    return m;
}

TEST(Mixer, FullStripRoundTripsThroughTextAndValue) {
    const Mixer m = full_strip();
    test::expect_round_trips(m);

    json::Value value;
    json::to_value_of(m, value);
    ASSERT_EQ(value["inserts"].size(), 10u);
    for (std::size_t i = 0; i < kStripSlots; ++i) {
        // An insert leaves out an absent state and sample, so even slots have five keys and odd
        // ones seven. A send writes its surround even when it is null, so it has seven in each
        // slot.
        EXPECT_EQ(value["inserts"][i].size(), i % 2 ? 7u : 5u) << i;
        EXPECT_EQ(value["sends"][i].size(), 7u) << i;
    }

    // The array form reads the same strip.
    auto as_array = nlohmann::json::array();
    // In an array the position decides the field, so this list must keep the order in which the
    // writer puts out the keys; swapping two would fail or fill the wrong field.
    for (const char* key : {"volume_db", "pan", "mute", "solo", "solo_safe", "record_arm", "input_monitor",
                            "phase_invert", "input", "output", "inserts", "sends", "automation_mode", "trim_db",
                            "vca", "surround"}) {
        as_array.push_back(value[key]);
    }
    auto back = test::read_text<Mixer>(as_array.dump());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);

    // Pretty text keeps the declaration order.
    const std::string text = json::to_text_of(m);
    EXPECT_LT(text.find("\"volume_db\""), text.find("\"pan\""));
    EXPECT_LT(text.find("\"automation_mode\""), text.find("\"trim_db\""));
    // Sends 0, 4 and 8 also have a surround object, earlier in the text, so the strip's own is
    // found by searching from the end.
    EXPECT_LT(text.find("\"trim_db\""), text.rfind("\"surround\": {"));
}

TEST(Mixer, CopiesShareInsertParametersUntilOneChanges) {
    const Mixer a = full_strip();
    Mixer b = a;
    EXPECT_EQ(a, b);
    // Writing through b separates the parameters of this one insert. a keeps its gain of 0 from
    // full_strip(), and slot 1, which was not touched, still shares its map between the two
    // strips.
    b.inserts[0]->params.mut()["gain"] = 9.0f;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.inserts[0]->params->at("gain"), 0.0f);
    EXPECT_TRUE(a.inserts[1]->params.shares_with(b.inserts[1]->params));
}

}  // namespace
}  // namespace quorvane::model
