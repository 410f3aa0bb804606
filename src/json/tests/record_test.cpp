/*
 * Checks how JSON values are read into C++ types and written back, comparing error messages word
 * for word. A sample record, Clip, and an enumeration, Mode, supply their own read_json and
 * write_json overloads, found by argument-dependent lookup. A test parses text into a Value, reads
 * that into a typed object, and in places writes the object again through a Writer. Parsing comes
 * first and has its own errors, so value_of keeps it apart from the reading step, and read_error
 * reduces a read to its message.
 */
#include "json/record.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/text.h"
#include "json/writer.h"

namespace quorvane::json::test_records {

// The enumerator values index kModeNames, so both lists need the same order: Grid is 1 and
// kModeNames[1] is "Grid".
enum class Mode { Slip, Grid, Shuffle };
constexpr std::array<std::string_view, 3> kModeNames = {"Slip", "Grid", "Shuffle"};

// Turns the variant's name into its position in kModeNames and casts that to Mode. On failure the
// error is passed on and out keeps its old value.
Result<void> read_json(const Value& v, Mode& out) {
    auto index = read_unit_variant(v, kModeNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<Mode>(*index);
    return {};
}
// m must be one of the named enumerators, since its value is the index into kModeNames.
void write_json(Writer& w, Mode m) { w.string(kModeNames[static_cast<std::size_t>(m)]); }

// A record shaped like the model's: required, defaulted and optional fields.
struct Clip {
    // For gain_db, mode, marks and muted the initial value is what a fresh Clip keeps when the key
    // is missing; id, name, start and rate are required by kClipFields whatever they start with.
    std::uint64_t id = 0;
    std::string name;
    std::int64_t start = 0;
    double gain_db = 0.0;
    float rate = 1.0f;
    Mode mode = Mode::Slip;
    std::optional<std::uint32_t> colour;
    std::vector<std::int64_t> marks;
    bool muted = false;

    friend bool operator==(const Clip&, const Clip&) = default;
};

// Table order sets the positions in the array form and the order in which missing keys are
// reported, so moving a row changes both. A row without a Presence is required, as the "missing
// field" tests show for id and name.
constexpr FieldSpec kClipFields[] = {
    field<&Clip::id>("id"),
    field<&Clip::name>("name"),
    field<&Clip::start>("start"),
    field<&Clip::gain_db>("gain_db", Presence::Defaulted),
    field<&Clip::rate>("rate"),
    field<&Clip::mode>("mode", Presence::Defaulted),
    field<&Clip::colour>("colour", Presence::Optional),
    field<&Clip::marks>("marks", Presence::Defaulted),
    field<&Clip::muted>("muted", Presence::Defaulted),
};

// "Clip" is the name that appears in messages such as "expected struct Clip with 9 elements"; the
// 9 is the number of rows in kClipFields.
Result<void> read_json(const Value& v, Clip& out) { return read_record(v, out, "Clip", kClipFields); }

// Defaulted values are written too, and an empty colour becomes null. Call order is the order in
// the text, and a key that differs from kClipFields would be ignored as unknown when read back.
void write_json(Writer& w, const Clip& c) {
    w.begin_object();
    w.field("id", c.id);
    w.field("name", c.name);
    w.field("start", c.start);
    w.field("gain_db", c.gain_db);
    w.field("rate", c.rate);
    w.field("mode", c.mode);
    w.field("colour", c.colour);
    w.field("marks", c.marks);
    w.field("muted", c.muted);
    w.end_object();
}

}  // namespace quorvane::json::test_records

namespace quorvane::json {
namespace {

using test_records::Clip;
using test_records::Mode;

// A parse failure is recorded with EXPECT_TRUE because ASSERT_TRUE needs a function that returns
// void. The null Value returned then lets the calling test go on.
Value value_of(const char* text) {
    auto v = parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// T cannot be deduced, so callers name it. A successful read gives "(read)", which matches no
// expected message, so a value accepted by mistake shows up as a failed comparison.
template <class T>
std::string read_error(const char* text) {
    T out{};
    auto r = read_json(value_of(text), out);
    return r ? std::string("(read)") : r.error().message;
}

TEST(Describe, NamesTheValueFound) {
    struct Case {
        const char* text;
        std::string described;
    };
    // Floats are described without an exponent and with a fraction, which keeps them apart from
    // integers: 1.5e300 is 15 followed by 299 zeros, then .0.
    const Case cases[] = {
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"2.0", "floating point `2.0`"},
        {"-0.0", "floating point `-0.0`"},
        {"1e20", "floating point `100000000000000000000.0`"},
        {"1.5e300", "floating point `15" + std::string(299, '0') + ".0`"},
        {"1e-7", "floating point `0.0000001`"},
        {R"("abc")", "string \"abc\""},
        {R"("a\"b\\c\n")", "string \"a\\\"b\\\\c\\n\""},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"null", "null"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(value_of(c.text)), c.described) << c.text;
}

TEST(StandardTypes, IntegersAcceptOnlyIntegersThatFit) {
    struct Case {
        std::string error;
        std::string expected;
    };
    // For numbers, "invalid value" means an integer outside the target's range and "invalid type"
    // another kind of value. 18446744073709551616 is 2^64, one more than u64 holds, so the parser
    // has already made it a float and it is refused by type.
    const Case cases[] = {
        {read_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64"},
        {read_error<std::uint64_t>("1.5"), "invalid type: floating point `1.5`, expected u64"},
        {read_error<std::uint64_t>("2.0"), "invalid type: floating point `2.0`, expected u64"},
        {read_error<std::uint64_t>("18446744073709551616"),
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {read_error<std::uint64_t>(R"("17")"), "invalid type: string \"17\", expected u64"},
        {read_error<std::uint32_t>("1.5"), "invalid type: floating point `1.5`, expected u32"},
        {read_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8"},
        {read_error<std::uint16_t>("65536"), "invalid value: integer `65536`, expected u16"},
        {read_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {read_error<std::int8_t>("128"), "invalid value: integer `128`, expected i8"},
        {read_error<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8"},
        {read_error<std::int16_t>("-32769"), "invalid value: integer `-32769`, expected i16"},
        {read_error<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32"},
        {read_error<std::int64_t>("9223372036854775808"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {read_error<std::int64_t>("null"), "invalid type: null, expected i64"},
        {read_error<std::int32_t>("true"), "invalid type: boolean `true`, expected i32"},
        {read_error<std::int32_t>("[]"), "invalid type: sequence, expected i32"},
        {read_error<std::int32_t>("{}"), "invalid type: map, expected i32"},
        {read_error<bool>("1"), "invalid type: integer `1`, expected a boolean"},
        {read_error<std::string>("1"), "invalid type: integer `1`, expected a string"},
        {read_error<double>("null"), "invalid type: null, expected f64"},
        {read_error<float>(R"("1")"), "invalid type: string \"1\", expected f32"},
        {read_error<std::vector<int>>("{}"), "invalid type: map, expected a sequence"},
        {(read_error<std::map<std::string, int>>("[]")), "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);

    std::uint8_t u8 = 0;
    ASSERT_TRUE(read_json(value_of("255"), u8));
    EXPECT_EQ(u8, 255);
    std::int8_t i8 = 0;
    ASSERT_TRUE(read_json(value_of("-128"), i8));
    EXPECT_EQ(i8, -128);
    std::int64_t i64 = 0;
    ASSERT_TRUE(read_json(value_of("-9223372036854775808"), i64));
    EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(read_json(value_of("9223372036854775807"), i64));
    EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::max());
    std::uint64_t u64 = 0;
    ASSERT_TRUE(read_json(value_of("18446744073709551615"), u64));
    EXPECT_EQ(u64, std::numeric_limits<std::uint64_t>::max());
    // Values built in code hold non-negative integers as signed.
    ASSERT_TRUE(read_json(Value(std::int64_t{7}), u8));
    EXPECT_EQ(u8, 7);
}

TEST(StandardTypes, FloatsAcceptAnyNumber) {
    double d = 0;
    ASSERT_TRUE(read_json(value_of("120"), d));
    EXPECT_EQ(d, 120.0);
    ASSERT_TRUE(read_json(value_of("-3"), d));
    EXPECT_EQ(d, -3.0);
    float f = 0;
    ASSERT_TRUE(read_json(value_of("0.1"), f));
    EXPECT_EQ(f, 0.1f);
    // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway between 16777216 and
    // 16777218 and rounds to the one with the even significand.
    ASSERT_TRUE(read_json(value_of("16777217"), f));  // nearest float
    EXPECT_EQ(f, 16777216.0f);
    // A finite double beyond the float range reads as infinity of its sign and is not an error,
    // unlike an integer that does not fit.
    ASSERT_TRUE(read_json(value_of("1e300"), f));
    EXPECT_TRUE(std::isinf(f));
    ASSERT_TRUE(read_json(value_of("-1e39"), f));
    EXPECT_TRUE(std::isinf(f) && f < 0);
    ASSERT_TRUE(read_json(value_of("3.4028235e38"), f));
    EXPECT_EQ(f, std::numeric_limits<float>::max());
}

TEST(StandardTypes, PairsAndIntegerKeyedMaps) {
    std::pair<std::int64_t, std::string> p;
    ASSERT_TRUE(read_json(value_of(R"([5, "x"])"), p));
    EXPECT_EQ(p, std::make_pair(std::int64_t{5}, std::string("x")));
    using P = std::pair<std::int64_t, std::string>;
    EXPECT_EQ(read_error<P>("[5]"), "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(read_error<P>(R"([5, "x", 1])"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read_error<P>("5"), "invalid type: integer `5`, expected a tuple of size 2");

    using M = std::map<std::uint64_t, int>;
    M m;
    // As text the keys sort "10", "18446744073709551615", "2"; the map must come out in numeric
    // order, and the largest u64 must survive the conversion from key text.
    ASSERT_TRUE(read_json(value_of(R"({"10": 1, "2": 2, "18446744073709551615": 3})"), m));
    EXPECT_EQ(m, (M{{2, 2}, {10, 1}, {18446744073709551615ull, 3}}));
    // The whole key has to be a number: a letter or blank on either side, or an empty key, gives
    // this message. A well-formed number of the wrong range or kind gets the message a plain value
    // would, as "-1" and "1.5" show.
    const char* numeric = "invalid value: expected key to be a number in quotes";
    EXPECT_EQ(read_error<M>(R"({"x7": 1})"), numeric);
    EXPECT_EQ(read_error<M>(R"({"7x": 1})"), numeric);
    EXPECT_EQ(read_error<M>(R"({" 7": 1})"), numeric);
    EXPECT_EQ(read_error<M>(R"({"7 ": 1})"), numeric);
    EXPECT_EQ(read_error<M>(R"({"": 1})"), numeric);
    EXPECT_EQ(read_error<M>(R"({"-1": 1})"), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read_error<M>(R"({"1.5": 1})"), "invalid type: floating point `1.5`, expected u64");
    using SM = std::map<std::int32_t, int>;
    SM sm;
    ASSERT_TRUE(read_json(value_of(R"({"-4": 1})"), sm));
    EXPECT_EQ(sm.at(-4), 1);
    EXPECT_EQ(read_error<SM>(R"({"2147483648": 1})"), "invalid value: integer `2147483648`, expected i32");

    // Written back in numeric key order.
    EXPECT_EQ(to_text_of(m, Style::Compact), R"({"2":2,"10":1,"18446744073709551615":3})");
}

TEST(Records, ObjectFormReadsInAnyOrderAndIgnoresUnknownKeys) {
    // c is fresh, so gain_db, marks and muted, which the text leaves out, must equal the defaults
    // in expected.
    Clip c;
    ASSERT_TRUE(read_json(value_of(R"({"rate": 0.5, "name": "Kick", "extra": {"any": [1]}, "id": 3,
                                       "start": -10, "colour": 255, "mode": "Grid"})"),
                          c));
    Clip expected;
    expected.id = 3;
    expected.name = "Kick";
    expected.start = -10;
    expected.rate = 0.5f;
    expected.mode = Mode::Grid;
    expected.colour = 255;
    EXPECT_EQ(c, expected);
    // The unknown key is gone once the record is written again.
    const std::string text = to_text_of(c, Style::Compact);
    EXPECT_EQ(text, R"({"id":3,"name":"Kick","start":-10,"gain_db":0.0,"rate":0.5,"mode":"Grid","colour":255,)"
                    R"("marks":[],"muted":false})");
}

TEST(Records, MissingAndOptionalFields) {
    EXPECT_EQ(read_error<Clip>(R"({"name": "a", "start": 0, "rate": 1})"), "missing field `id`");
    // Missing required keys are reported in declaration order after all members were read.
    EXPECT_EQ(read_error<Clip>(R"({"rate": 1})"), "missing field `id`");
    EXPECT_EQ(read_error<Clip>(R"({"id": 1, "rate": 1})"), "missing field `name`");
    // Present members are checked first, in sorted key order.
    EXPECT_EQ(read_error<Clip>(R"({"start": "x", "id": -1})"), "invalid value: integer `-1`, expected u64");
    // "name" sorts before "start", so its error wins, although start comes first in the text.
    EXPECT_EQ(read_error<Clip>(R"({"start": "x", "name": 5})"), "invalid type: integer `5`, expected a string");

    Clip c;
    c.colour = 9;  // a missing optional key is absent, whatever was there before
    c.gain_db = -6.0;  // a missing defaulted key keeps the default on entry
    ASSERT_TRUE(read_json(value_of(R"({"id": 1, "name": "", "start": 0, "rate": 1})"), c));
    EXPECT_FALSE(c.colour);
    EXPECT_EQ(c.gain_db, -6.0);
    ASSERT_TRUE(read_json(value_of(R"({"id": 1, "name": "", "start": 0, "rate": 1, "colour": null})"), c));
    EXPECT_FALSE(c.colour);
    // Null stands for absence with optional fields; for the required rate it is a value of the
    // wrong type.
    EXPECT_EQ(read_error<Clip>(R"({"id": 1, "name": "", "start": 0, "rate": null})"),
              "invalid type: null, expected f32");
    EXPECT_EQ(read_error<Clip>("7"), "invalid type: integer `7`, expected struct Clip");
}

TEST(Records, ArrayFormReadsLikeTheObjectForm) {
    Clip from_object;
    ASSERT_TRUE(read_json(value_of(R"({"id": 4, "name": "Snare", "start": 96000, "gain_db": -1.5, "rate": 2,
                                        "mode": "Shuffle", "colour": null, "marks": [1, 2], "muted": true})"),
                          from_object));
    Clip from_array;
    // Values stand in kClipFields order, so colour is the seventh and needs null as a placeholder
    // to let marks and muted follow.
    ASSERT_TRUE(read_json(value_of(R"([4, "Snare", 96000, -1.5, 2, "Shuffle", null, [1, 2], true])"), from_array));
    EXPECT_EQ(from_array, from_object);

    struct Case {
        const char* text;
        const char* error;
    };
    // With too few values, the length reported is the index of the first value that cannot be left
    // out. For [4, "Snare"] that is start at index 2; with start given, gain_db at 3 is skipped as
    // defaulted and rate at 4 is reported.
    const Case cases[] = {
        {R"([4, "Snare", 96000, -1.5, 2, "Shuffle", null, [1, 2], true, 0])",
         "invalid length 10, expected fewer elements in array"},
        {R"([4, "Snare"])", "invalid length 2, expected struct Clip with 9 elements"},
        // A defaulted value left off before a required one: the required one's position.
        {R"([4, "Snare", 0])", "invalid length 4, expected struct Clip with 9 elements"},
        // Optional values are not defaulted: they must be given (null is absent).
        {R"([4, "Snare", 0, 0.0, 1, "Grid"])", "invalid length 6, expected struct Clip with 9 elements"},
        {"[]", "invalid length 0, expected struct Clip with 9 elements"},
        // Value errors come before the count check.
        {R"([-4, "Snare", 0, 0.0, 1, "Grid", null, [], false, 1])", "invalid value: integer `-4`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<Clip>(c.text), c.error) << c.text;

    // Defaulted values may be left off at the end.
    Clip tail;
    // The seven values end at colour; marks and muted are both defaulted, so the record is
    // complete.
    ASSERT_TRUE(read_json(value_of(R"([4, "Snare", 0, 0.0, 1, "Grid", 7])"), tail));
    EXPECT_EQ(tail.colour, 7u);
    EXPECT_TRUE(tail.marks.empty());
}

TEST(Enumerations, VariantForms) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads as Grid
    };
    const Case cases[] = {
        {R"("Grid")", nullptr},
        {R"({"Grid": null})", nullptr},
        {R"({"Slip": null, "Grid": null})", "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"3", "invalid type: integer `3`, expected string or map"},
        {"[\"Grid\"]", "invalid type: sequence, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {R"("grid")", "unknown variant `grid`, expected one of `Slip`, `Grid`, `Shuffle`"},
        {R"({"Spot": null})", "unknown variant `Spot`, expected one of `Slip`, `Grid`, `Shuffle`"},
        {R"({"Grid": 5})", "invalid type: integer `5`, expected unit variant"},
    };
    for (const auto& c : cases) {
        // m starts as Slip, so a read that succeeds without writing would fail the comparison with
        // Grid.
        Mode m = Mode::Slip;
        auto r = read_json(value_of(c.text), m);
        if (c.error == nullptr) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().message;
            EXPECT_EQ(m, Mode::Grid);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.error) << c.text;
        }
    }
    Mode slip = Mode::Grid;
    ASSERT_TRUE(read_json(value_of(R"({"Slip": null})"), slip));
    EXPECT_EQ(slip, Mode::Slip);
}

TEST(Enumerations, DataVariants) {
    // Named rather than passed as a temporary, so it outlives bus and data. The two stars in
    // **data unwrap first the result and then the handle to the value under the key, which here is
    // 3.
    const Value bus_value = value_of(R"({"Bus": 3})");
    auto bus = read_variant(bus_value);
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->name, "Bus");
    auto data = variant_data(*bus);
    ASSERT_TRUE(data);
    std::uint64_t id = 0;
    ASSERT_TRUE(read_json(**data, id));
    EXPECT_EQ(id, 3u);

    const Value bare_value = value_of(R"("Bus")");
    auto bare = read_variant(bare_value);
    ASSERT_TRUE(bare);
    // A bare string names the variant but carries no data, so read_variant accepts it and the
    // error comes from variant_data.
    auto missing = variant_data(*bare);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "invalid type: unit variant, expected variant `Bus` with data");

    constexpr std::string_view depth_names[] = {"Int16", "Int24", "Float32"};
    auto unknown = find_variant("Int20", depth_names);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown variant `Int20`, expected one of `Int16`, `Int24`, `Float32`");
}

TEST(Records, SixtyFourBitFloatsWriteWithAFractionAndNaNDoesNotReadBack) {
    Clip c;
    c.gain_db = 120.0;
    const std::string text = to_text_of(c, Style::Compact);
    EXPECT_NE(text.find(R"("gain_db":120.0)"), std::string::npos) << text;

    // JSON has no NaN, so null is written. gain_db is defaulted, but a default covers a missing
    // key and not a null one, so reading back fails. colour, also null here and sorted earlier,
    // passes as optional.
    c.gain_db = std::numeric_limits<double>::quiet_NaN();
    const std::string nan_text = to_text_of(c, Style::Compact);
    EXPECT_NE(nan_text.find(R"("gain_db":null)"), std::string::npos) << nan_text;
    auto v = parse(nan_text);
    ASSERT_TRUE(v);
    Clip back;
    auto r = read_json(*v, back);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: null, expected f64");
}

TEST(Records, ValueFormSortsKeysAndTextFormKeepsDeclarationOrder) {
    Clip c;
    c.id = 1;
    c.name = "a";
    Value v;
    // The Value keeps object members sorted by key, so declaration order is lost on this path,
    // while to_text_of keeps the order of the write_json calls. Reading goes by key, so back still
    // equals c.
    to_value_of(c, v);
    EXPECT_EQ(to_text(v, Style::Compact),
              R"({"colour":null,"gain_db":0.0,"id":1,"marks":[],"mode":"Slip","muted":false,"name":"a","rate":1.0,)"
              R"("start":0})");
    EXPECT_EQ(to_text_of(c, Style::Compact),
              R"({"id":1,"name":"a","start":0,"gain_db":0.0,"rate":1.0,"mode":"Slip","colour":null,"marks":[],)"
              R"("muted":false})");
    Clip back;
    ASSERT_TRUE(read_json(v, back));
    EXPECT_EQ(back, c);
}

}  // namespace
}  // namespace quorvane::json
