/*
 * Checks how a Sequence sorts itself, drops duplicate notes and controllers, and passes through
 * JSON. The list tests fill notes and ctrls directly, call sort or remove_duplicates and compare
 * whole lists, so order counts as much as content; remove_duplicates needs no sort before it and
 * leaves its result sorted. Most JSON tests send text through from_text, which parses it and then
 * fills a record with read_json, and compare the value or the exact error message. A change to
 * field order or message wording therefore fails here.
 */
#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/try.h"
#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"
#include "midi/sequence.h"

namespace quorvane::midi {
namespace {

// Parameters start with start, pitch and channel, the fields that decide whether two notes are
// duplicates. The braces below follow the field order of Note instead, so the two orders must not
// be mixed up.
Note make_note(std::int64_t start, std::uint8_t pitch, std::uint8_t channel, std::int64_t length,
               std::uint8_t velocity = 100, std::uint8_t release = 64) {
    return Note{pitch, velocity, release, channel, start, length};
}

TEST(Sequence, EmptySequence) {
    Sequence seq;
    seq.sort();
    EXPECT_EQ(seq, Sequence{});
    EXPECT_EQ(seq.remove_duplicates(), 0u);
    EXPECT_EQ(seq, Sequence{});
}

TEST(Sequence, SortOrdersNotesByFullKeyAndKeepsTies) {
    Sequence seq;
    // Start decides first, then pitch, then channel: pitch 60 on channel 1 comes before pitch 62
    // on channel 0. Length and velocity order what is left, so at start 0, pitch 60, channel 0,
    // velocity 80 precedes 90 and length 5 precedes 9. Starts may be negative and sort before 0.
    seq.notes = {
        make_note(10, 60, 0, 5),
        make_note(0, 62, 0, 5),
        make_note(0, 60, 1, 5),
        make_note(0, 60, 0, 9),
        make_note(0, 60, 0, 5, 90),
        make_note(0, 60, 0, 5, 80, 1),  // equal key to the next one: list order stays
        make_note(0, 60, 0, 5, 80, 2),
        make_note(-5, 127, 15, 1),
    };
    seq.sort();
    const std::vector<Note> expected = {
        make_note(-5, 127, 15, 1),      make_note(0, 60, 0, 5, 80, 1), make_note(0, 60, 0, 5, 80, 2),
        make_note(0, 60, 0, 5, 90),     make_note(0, 60, 0, 9),        make_note(0, 60, 1, 5),
        make_note(0, 62, 0, 5),         make_note(10, 60, 0, 5),
    };
    EXPECT_EQ(seq.notes, expected);
}

TEST(Sequence, SortOrdersControllersByTickOnly) {
    Sequence seq;
    // The inputs at equal ticks are deliberately out of channel and number order: channel 5 before
    // 1 at tick 0, cc 7 before cc 1 at tick 10. They must keep that order, since the sequence of
    // events at one tick can matter in MIDI, as with a bank select ahead of a program change.
    seq.ctrls = {{10, 0, CtrlKind::cc(7), 1}, {0, 5, CtrlKind::program(), 2}, {10, 0, CtrlKind::cc(1), 3},
                 {0, 1, CtrlKind::pitch_bend(), 4}, {-3, 0, CtrlKind::cc(7), 5}};
    seq.sort();
    const std::vector<CtrlEvent> expected = {{-3, 0, CtrlKind::cc(7), 5}, {0, 5, CtrlKind::program(), 2},
                                             {0, 1, CtrlKind::pitch_bend(), 4}, {10, 0, CtrlKind::cc(7), 1},
                                             {10, 0, CtrlKind::cc(1), 3}};
    EXPECT_EQ(seq.ctrls, expected);
}

TEST(Sequence, RemoveDuplicateNotes) {
    struct Case {
        const char* name;
        std::vector<Note> in;
        std::vector<Note> out;
        std::size_t removed;
    };
    // Notes are duplicates when start, pitch and channel agree; velocity, release velocity and
    // length don't count. The longest one survives with its own velocities, wherever it stands in
    // the list: of lengths 100, 300 and 200 at start 0, the 300 stays and two are removed,
    // although another note lies between them. Expected lists are in sorted order even where
    // nothing is removed.
    const std::vector<Case> cases = {
        {"longer survives (short first)", {make_note(0, 60, 0, 240), make_note(0, 60, 0, 480)},
         {make_note(0, 60, 0, 480)}, 1},
        {"longer survives (long first)", {make_note(0, 60, 0, 480), make_note(0, 60, 0, 240)},
         {make_note(0, 60, 0, 480)}, 1},
        {"equal lengths: the earlier in the list", {make_note(0, 60, 0, 480, 30, 1), make_note(0, 60, 0, 480, 90, 2)},
         {make_note(0, 60, 0, 480, 30, 1)}, 1},
        {"other channel is no duplicate", {make_note(0, 60, 1, 480), make_note(0, 60, 0, 480)},
         {make_note(0, 60, 0, 480), make_note(0, 60, 1, 480)}, 0},
        {"other start or pitch is no duplicate", {make_note(1, 60, 0, 480), make_note(0, 61, 0, 480),
                                                   make_note(0, 60, 0, 480)},
         {make_note(0, 60, 0, 480), make_note(0, 61, 0, 480), make_note(1, 60, 0, 480)}, 0},
        {"three stacked, apart in the list",
         {make_note(0, 60, 0, 100), make_note(5, 62, 0, 10), make_note(0, 60, 0, 300), make_note(0, 60, 0, 200)},
         {make_note(0, 60, 0, 300), make_note(5, 62, 0, 10)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sequence seq;
        seq.notes = c.in;
        // This call also edits seq.notes, so it has to run before the comparison of the list.
        EXPECT_EQ(seq.remove_duplicates(), c.removed);
        EXPECT_EQ(seq.notes, c.out);
    }
}

TEST(Sequence, RemoveDuplicateControllers) {
    struct Case {
        const char* name;
        std::vector<CtrlEvent> in;
        std::vector<CtrlEvent> out;
        std::size_t removed;
    };
    // Controllers are duplicates when tick, channel, kind and, for cc and poly pressure, the
    // number agree. Unlike notes, the last value wins, but it takes the place of the first: cc 7 =
    // 1, cc 1 = 2, cc 7 = 3, cc 7 = 4 at one tick becomes cc 7 = 4, cc 1 = 2, with two removed.
    // For unsorted input, "last" refers to list order within the tick: at tick 5 the value 3
    // replaces 1.
    const std::vector<Case> cases = {
        {"later value wins", {{0, 0, CtrlKind::cc(7), 10}, {0, 0, CtrlKind::cc(7), 90}}, {{0, 0, CtrlKind::cc(7), 90}}, 1},
        {"other controller numbers stay", {{0, 0, CtrlKind::cc(7), 10}, {0, 0, CtrlKind::cc(10), 90}},
         {{0, 0, CtrlKind::cc(7), 10}, {0, 0, CtrlKind::cc(10), 90}}, 0},
        {"other poly pressure notes stay",
         {{0, 0, CtrlKind::poly_pressure(60), 1}, {0, 0, CtrlKind::poly_pressure(61), 2}},
         {{0, 0, CtrlKind::poly_pressure(60), 1}, {0, 0, CtrlKind::poly_pressure(61), 2}}, 0},
        {"pitch bend", {{0, 3, CtrlKind::pitch_bend(), -100}, {0, 3, CtrlKind::pitch_bend(), 300}},
         {{0, 3, CtrlKind::pitch_bend(), 300}}, 1},
        {"other channel stays", {{0, 3, CtrlKind::program(), 1}, {0, 4, CtrlKind::program(), 2}},
         {{0, 3, CtrlKind::program(), 1}, {0, 4, CtrlKind::program(), 2}}, 0},
        {"other tick stays", {{1, 0, CtrlKind::channel_pressure(), 1}, {0, 0, CtrlKind::channel_pressure(), 2}},
         {{0, 0, CtrlKind::channel_pressure(), 2}, {1, 0, CtrlKind::channel_pressure(), 1}}, 0},
        {"value lands at the place of the first",
         {{0, 0, CtrlKind::cc(7), 1}, {0, 0, CtrlKind::cc(1), 2}, {0, 0, CtrlKind::cc(7), 3}, {0, 0, CtrlKind::cc(7), 4}},
         {{0, 0, CtrlKind::cc(7), 4}, {0, 0, CtrlKind::cc(1), 2}}, 2},
        {"unsorted input", {{5, 0, CtrlKind::cc(7), 1}, {0, 0, CtrlKind::cc(7), 2}, {5, 0, CtrlKind::cc(7), 3}},
         {{0, 0, CtrlKind::cc(7), 2}, {5, 0, CtrlKind::cc(7), 3}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sequence seq;
        seq.ctrls = c.in;
        EXPECT_EQ(seq.remove_duplicates(), c.removed);
        EXPECT_EQ(seq.ctrls, c.out);
    }
}

TEST(Sequence, RemoveDuplicatesLeavesTheSortOrderAndCountsBoth) {
    Sequence seq;
    // Three notes share start 0, pitch 60 and channel 0, so two go and the one of length 9 stays.
    // One of the two cc 1 events at tick 9 goes as well, which makes the single returned count 2 +
    // 1 = 3.
    seq.notes = {make_note(480, 64, 0, 10), make_note(0, 60, 0, 5, 70), make_note(0, 60, 0, 9),
                 make_note(0, 60, 0, 5, 20), make_note(0, 59, 2, 5)};
    seq.ctrls = {{9, 0, CtrlKind::cc(1), 1}, {0, 0, CtrlKind::cc(1), 2}, {9, 0, CtrlKind::cc(1), 3}};
    EXPECT_EQ(seq.remove_duplicates(), 3u);
    // Sorting a copy again must change nothing, which proves the order without spelling out the
    // lists.
    Sequence sorted = seq;
    sorted.sort();
    EXPECT_EQ(seq, sorted);
    EXPECT_EQ(seq.notes.size(), 3u);
    EXPECT_EQ(seq.ctrls.size(), 2u);
}

TEST(CtrlKind, ComparesVariantAndNumber) {
    EXPECT_EQ(CtrlKind::cc(7), CtrlKind::cc(7));
    EXPECT_NE(CtrlKind::cc(7), CtrlKind::cc(10));
    // The same number under another type is a different kind.
    EXPECT_NE(CtrlKind::cc(60), CtrlKind::poly_pressure(60));
    // The number carries no meaning for pitch bend, so equality skips it: a stray 5 still compares
    // equal.
    EXPECT_EQ(CtrlKind::pitch_bend(), (CtrlKind{CtrlKind::Type::PitchBend, 5}));
    EXPECT_NE(CtrlKind::program(), CtrlKind::channel_pressure());
}

// ---- JSON ----------------------------------------------------------------------

template <class T>
json::Result<T> from_text(const std::string& text) {
    // Syntax errors come from this step and type or field errors from read_json; both reach the
    // caller as the same error type, so the tests can compare messages without knowing which step
    // failed.
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error());
    T out{};
    // read_json is called unqualified with a T argument, so the overload is looked up by argument
    // type when the template is instantiated. T must also be default constructible for the line
    // above.
    QV_TRY_VOID(read_json(*value, out));
    return out;
}

TEST(SequenceJson, WritesKeysInDeclarationOrder) {
    Sequence seq;
    seq.notes = {make_note(-5, 60, 1, 480, 100, 64)};
    seq.ctrls = {{0, 2, CtrlKind::cc(7), 90}, {10, 0, CtrlKind::pitch_bend(), -8192}};
    // Members follow the declaration order of the records, not the argument order of make_note. A
    // kind with a number becomes an object such as {"Cc":7}, and one without becomes a bare
    // string.
    EXPECT_EQ(json::to_text_of(seq, json::Style::Compact),
              R"({"notes":[{"pitch":60,"velocity":100,"release_velocity":64,"channel":1,"start":-5,"length":480}],)"
              R"("ctrls":[{"tick":0,"channel":2,"kind":{"Cc":7},"value":90},)"
              R"({"tick":10,"channel":0,"kind":"PitchBend","value":-8192}]})");
}

TEST(SequenceJson, RoundTripsEveryKind) {
    Sequence seq;
    // 255 lies outside MIDI's 7-bit data range and channel 255 doesn't exist, yet both must
    // survive: the JSON layer limits numbers by their integer type only. The int64 and int32
    // extremes would show any detour through a double.
    seq.notes = {make_note(0, 0, 15, 1, 1, 0), make_note(std::numeric_limits<std::int64_t>::min(), 255, 255,
                                                          std::numeric_limits<std::int64_t>::max(), 255, 255)};
    seq.ctrls = {{1, 0, CtrlKind::cc(0), 0},
                 {2, 1, CtrlKind::pitch_bend(), 8191},
                 {3, 2, CtrlKind::channel_pressure(), 5},
                 {4, 3, CtrlKind::poly_pressure(61), 6},
                 {5, 4, CtrlKind::program(), std::numeric_limits<std::int32_t>::min()}};
    for (const auto style : {json::Style::Pretty, json::Style::Compact}) {
        auto back = from_text<Sequence>(json::to_text_of(seq, style));
        // Reading *back while it holds an error is undefined behaviour, so the test must stop here
        // rather than carry on.
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, seq);
    }
    // Through a JSON value (members sorted by key) as well.
    json::Value value;
    // Sorted members put channel ahead of pitch, so reading back works only if fields are found by
    // name, not by position.
    json::to_value_of(seq, value);
    Sequence from_value;
    ASSERT_TRUE(read_json(value, from_value).has_value());
    EXPECT_EQ(from_value, seq);
}

TEST(SequenceJson, ControllerKinds) {
    struct Case {
        std::string text;
        CtrlKind kind;
    };
    // A kind without a number is accepted as a bare string or, as the last row shows for Program,
    // as an object whose value is null.
    const std::vector<Case> good = {
        {R"({"Cc": 7})", CtrlKind::cc(7)},
        {R"("PitchBend")", CtrlKind::pitch_bend()},
        {R"("ChannelPressure")", CtrlKind::channel_pressure()},
        {R"({"PolyPressure": 60})", CtrlKind::poly_pressure(60)},
        {R"("Program")", CtrlKind::program()},
        {R"({"Program": null})", CtrlKind::program()},
    };
    for (const Case& c : good) {
        auto kind = from_text<CtrlKind>(c.text);
        ASSERT_TRUE(kind.has_value()) << c.text << ": " << kind.error().message;
        EXPECT_EQ(*kind, c.kind) << c.text;
        // Equality ignores the number for kinds that have none, so the number is checked
        // separately to catch a leftover value.
        EXPECT_EQ(kind->number, c.kind.number) << c.text;
    }

    struct Bad {
        std::string text;
        std::string message;
    };
    // Names are case-sensitive, so "pitchbend" and "cc" are unknown. A bare "Cc" lacks its number,
    // while Program refuses one. An object must have exactly one key, even if each of its keys
    // would be valid alone.
    const std::vector<Bad> bad = {
        {R"("Cc")", "invalid type: unit variant, expected variant `Cc` with data"},
        {R"("PolyPressure")", "invalid type: unit variant, expected variant `PolyPressure` with data"},
        {R"("pitchbend")",
         "unknown variant `pitchbend`, expected one of `Cc`, `PitchBend`, `ChannelPressure`, `PolyPressure`, `Program`"},
        {R"({"cc": 7})",
         "unknown variant `cc`, expected one of `Cc`, `PitchBend`, `ChannelPressure`, `PolyPressure`, `Program`"},
        {R"({"Cc": 300})", "invalid value: integer `300`, expected u8"},
        {R"({"Cc": 7, "Program": null})", "invalid value: map, expected map with a single key"},
        {R"(7)", "invalid type: integer `7`, expected string or map"},
        {R"({"Program": 3})", "invalid type: integer `3`, expected unit variant"},
    };
    for (const Bad& c : bad) {
        auto kind = from_text<CtrlKind>(c.text);
        ASSERT_FALSE(kind.has_value()) << c.text;
        EXPECT_EQ(kind.error().message, c.message) << c.text;
    }
}

TEST(SequenceJson, RecordsRefuseBadFields) {
    struct Bad {
        const char* name;
        std::string text;
        std::string message;
    };
    // The rows cover a missing field, integers just outside u8 (256 and -1), a fraction where an
    // integer is needed, and arrays of the wrong size. Too few and too many elements give
    // different messages: 5 names the 6 that the struct needs, 7 asks for fewer.
    const std::vector<Bad> notes = {
        {"missing release velocity", R"({"pitch":60,"velocity":100,"channel":0,"start":0,"length":1})",
         "missing field `release_velocity`"},
        {"pitch 256", R"({"pitch":256,"velocity":100,"release_velocity":64,"channel":0,"start":0,"length":1})",
         "invalid value: integer `256`, expected u8"},
        {"negative velocity", R"({"pitch":1,"velocity":-1,"release_velocity":64,"channel":0,"start":0,"length":1})",
         "invalid value: integer `-1`, expected u8"},
        {"fractional start", R"({"pitch":1,"velocity":1,"release_velocity":64,"channel":0,"start":0.5,"length":1})",
         "invalid type: floating point `0.5`, expected i64"},
        {"short array", R"([60,100,64,0,0])", "invalid length 5, expected struct Note with 6 elements"},
        {"long array", R"([60,100,64,0,0,1,2])", "invalid length 7, expected fewer elements in array"},
        {"not a record", R"("note")", "invalid type: string \"note\", expected struct Note"},
    };
    for (const Bad& c : notes) {
        auto n = from_text<Note>(c.text);
        ASSERT_FALSE(n.has_value()) << c.name;
        EXPECT_EQ(n.error().message, c.message) << c.name;
    }
    auto short_event = from_text<CtrlEvent>(R"([0, 0, "Program"])");
    ASSERT_FALSE(short_event.has_value());
    EXPECT_EQ(short_event.error().message, "invalid length 3, expected struct CtrlEvent with 4 elements");
    // 2147483648 is 2^31, one more than the largest i32.
    auto big_value = from_text<CtrlEvent>(R"({"tick":0,"channel":0,"kind":"Program","value":2147483648})");
    ASSERT_FALSE(big_value.has_value());
    EXPECT_EQ(big_value.error().message, "invalid value: integer `2147483648`, expected i32");
    // The outer array holds one element, an empty notes list, so the length is 1 and ctrls is
    // lacking. The object form below names the lacking field instead.
    auto short_seq = from_text<Sequence>(R"([[]])");
    ASSERT_FALSE(short_seq.has_value());
    EXPECT_EQ(short_seq.error().message, "invalid length 1, expected struct Sequence with 2 elements");
    auto no_ctrls = from_text<Sequence>(R"({"notes": []})");
    ASSERT_FALSE(no_ctrls.has_value());
    EXPECT_EQ(no_ctrls.error().message, "missing field `ctrls`");
}

TEST(SequenceJson, ArrayFormAndUnknownKeys) {
    // Arrays list fields by position in declaration order, at each level: [60,100,64,0,0,480] is
    // pitch, velocity, release velocity, channel, start, length. The kind inside a controller
    // keeps its object form.
    auto from_array = from_text<Sequence>(R"([[[60,100,64,0,0,480]], [[0, 1, {"Cc": 1}, 5]]])");
    ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
    EXPECT_EQ(from_array->notes, (std::vector<Note>{make_note(0, 60, 0, 480)}));
    EXPECT_EQ(from_array->ctrls, (std::vector<CtrlEvent>{{0, 1, CtrlKind::cc(1), 5}}));

    // An unknown key is skipped together with its value, here a nested array, and the known fields
    // are read as usual.
    auto extra = from_text<Note>(
        R"({"pitch":60,"velocity":100,"release_velocity":64,"channel":0,"start":0,"length":1,"colour":[1,2]})");
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(*extra, make_note(0, 60, 0, 1));
}

}  // namespace
}  // namespace quorvane::midi
