// Random records go to text (both styles, straight and through a JSON value), are
// read back and must come out bit for bit the same.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"

namespace quorvane::json::roundtrip {

// The values index kShapeNames, and the generator makes a Shape from rng_() % 3, so a new
// enumerator needs a change in both places.
enum class Shape { Linear, EqualPower, SCurve };
constexpr std::array<std::string_view, 3> kShapeNames = {"Linear", "EqualPower", "SCurve"};

// Finds the name's index in kShapeNames and casts it; a name that is not there comes back as an
// error, with out unchanged.
Result<void> read_json(const Value& v, Shape& out) {
    auto i = read_unit_variant(v, kShapeNames);
    if (!i) return std::unexpected(i.error());
    out = static_cast<Shape>(*i);
    return {};
}
void write_json(Writer& w, Shape s) { w.string(kShapeNames[static_cast<std::size_t>(s)]); }

struct Point {
    std::int64_t at = 0;
    float value = 0.0f;
    friend bool operator==(const Point&, const Point&) = default;
};
// Both rows are required, so a Point written without one of its keys fails to read and does not
// fall back on the initialisers.
constexpr FieldSpec kPointFields[] = {field<&Point::at>("at"), field<&Point::value>("value")};
Result<void> read_json(const Value& v, Point& out) { return read_record(v, out, "Point", kPointFields); }
void write_json(Writer& w, const Point& p) {
    w.begin_object();
    w.field("at", p.at);
    w.field("value", p.value);
    w.end_object();
}

// Mixes integer widths, both float types, an enumeration, an optional and containers, so one
// record exercises their overloads together. It has no operator==; expect_same compares it
// instead, since == would call 0.0 and -0.0 equal.
struct Sample {
    std::uint64_t id = 0;
    std::int64_t start = 0;
    std::uint8_t small = 0;
    std::int32_t offset = 0;
    float gain = 0.0f;
    double ratio = 0.0;
    std::string name;
    bool muted = false;
    Shape shape = Shape::Linear;
    std::optional<double> pan;
    std::vector<Point> points;
    std::map<std::uint64_t, std::string> labels;
    std::pair<std::int64_t, std::string> key;
};

// pan is the one optional row. The others are required, so a key dropped by the writer turns into
// a read error, not a silent default.
constexpr FieldSpec kSampleFields[] = {
    field<&Sample::id>("id"),         field<&Sample::start>("start"),
    field<&Sample::small>("small"),   field<&Sample::offset>("offset"),
    field<&Sample::gain>("gain"),     field<&Sample::ratio>("ratio"),
    field<&Sample::name>("name"),     field<&Sample::muted>("muted"),
    field<&Sample::shape>("shape"),   field<&Sample::pan>("pan", Presence::Optional),
    field<&Sample::points>("points"), field<&Sample::labels>("labels"),
    field<&Sample::key>("key"),
};
Result<void> read_json(const Value& v, Sample& out) { return read_record(v, out, "Sample", kSampleFields); }
// The keys have to match kSampleFields, and their order is part of the text that
// ExtremesOfEveryWidth compares.
void write_json(Writer& w, const Sample& s) {
    w.begin_object();
    w.field("id", s.id);
    w.field("start", s.start);
    w.field("small", s.small);
    w.field("offset", s.offset);
    w.field("gain", s.gain);
    w.field("ratio", s.ratio);
    w.field("name", s.name);
    w.field("muted", s.muted);
    w.field("shape", s.shape);
    w.field("pan", s.pan);
    w.field("points", s.points);
    w.field("labels", s.labels);
    w.field("key", s.key);
    w.end_object();
}

}  // namespace quorvane::json::roundtrip

namespace quorvane::json {
namespace {

using roundtrip::Point;
using roundtrip::Sample;
using roundtrip::Shape;

// memcpy reads the representation without breaking the aliasing rules. Bits must be as wide as F,
// since sizeof Bits bytes are copied from a and from b. Unlike ==, this tells -0.0 from 0.0.
template <class F, class Bits>
bool same_bits(F a, F b) {
    Bits x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}
bool same(float a, float b) { return same_bits<float, std::uint32_t>(a, b); }
bool same(double a, double b) { return same_bits<double, std::uint64_t>(a, b); }

// Compares field by field and prints the text on a mismatch. A failed ASSERT leaves just this
// function, so the caller has to check for failures itself.
void expect_same(const Sample& a, const Sample& b, const std::string& text) {
    EXPECT_EQ(a.id, b.id) << text;
    EXPECT_EQ(a.start, b.start) << text;
    EXPECT_EQ(a.small, b.small) << text;
    EXPECT_EQ(a.offset, b.offset) << text;
    EXPECT_TRUE(same(a.gain, b.gain)) << a.gain << " vs " << b.gain << "\n" << text;
    EXPECT_TRUE(same(a.ratio, b.ratio)) << a.ratio << " vs " << b.ratio << "\n" << text;
    EXPECT_EQ(a.name, b.name) << text;
    EXPECT_EQ(a.muted, b.muted) << text;
    EXPECT_EQ(a.shape, b.shape) << text;
    // Stops here on a mismatch, since *b.pan below needs both to hold a value; the size check on
    // points guards b.points[i] in the same way.
    ASSERT_EQ(a.pan.has_value(), b.pan.has_value()) << text;
    if (a.pan) {
        EXPECT_TRUE(same(*a.pan, *b.pan)) << text;
    }
    ASSERT_EQ(a.points.size(), b.points.size()) << text;
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        EXPECT_EQ(a.points[i].at, b.points[i].at) << text;
        EXPECT_TRUE(same(a.points[i].value, b.points[i].value)) << text;
    }
    EXPECT_EQ(a.labels, b.labels) << text;
    EXPECT_EQ(a.key, b.key) << text;
}

// Draws the whole record from one engine, so a given seed repeats the same run, and adding or
// moving a draw changes what follows it.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    Sample sample() {
        Sample s;
        s.id = pick<std::uint64_t>({0, 1, std::numeric_limits<std::uint64_t>::max()});
        s.start = pick<std::int64_t>({0, -1, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()});
        s.small = static_cast<std::uint8_t>(rng_());
        s.offset = pick<std::int32_t>({std::numeric_limits<std::int32_t>::min(), -1, 0});
        s.gain = finite_float();
        s.ratio = finite_double();
        s.name = text();
        s.muted = (rng_() & 1) != 0;
        s.shape = static_cast<Shape>(rng_() % 3);
        if (rng_() & 1) s.pan = finite_double();
        const std::size_t n = rng_() % 4;
        for (std::size_t i = 0; i < n; ++i) s.points.push_back(Point{static_cast<std::int64_t>(rng_()), finite_float()});
        const std::size_t m = rng_() % 3;
        // The right side of = is evaluated first, so the text is drawn before the key. A repeated
        // key would overwrite the earlier label, so m is an upper limit on the map's size.
        for (std::size_t i = 0; i < m; ++i) s.labels[rng_()] = text();
        s.key = {static_cast<std::int64_t>(rng_()), text()};
        return s;
    }

private:
    // Half the time an edge value, else a random one of the type's full range.
    template <class T>
    T pick(std::initializer_list<T> edges) {
        if (rng_() & 1) return *(edges.begin() + rng_() % edges.size());
        return static_cast<T>(rng_());
    }

    // rng_() % 4 gives a quarter edge values, a quarter a moderate range, and half random bit
    // patterns, which reach tiny and huge exponents that a uniform range would hardly hit.
    double finite_double() {
        switch (rng_() % 4) {
            case 0: {
                const double edges[] = {0.0, -0.0, 0.1, 120.0, 1e-7, 5e-324, std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::min(), -1e16, 1e15};
                return edges[rng_() % std::size(edges)];
            }
            case 1: return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng_);
            default: {
                // An exponent of all ones is an infinity or NaN, which JSON cannot hold. That is 1
                // pattern in 2048, so the loop seldom repeats.
                for (;;) {
                    const std::uint64_t bits = rng_();
                    double d;
                    std::memcpy(&d, &bits, sizeof d);
                    if (std::isfinite(d)) return d;
                }
            }
        }
    }

    // Same split as finite_double, with the low 32 bits of a draw as the pattern; 1 in 256 is not
    // finite and is drawn again.
    float finite_float() {
        switch (rng_() % 4) {
            case 0: {
                const float edges[] = {0.0f, -0.0f, 0.1f, 1e-7f, std::numeric_limits<float>::denorm_min(),
                                       std::numeric_limits<float>::max(), 1e13f, 1e12f, 0.000001f};
                return edges[rng_() % std::size(edges)];
            }
            case 1: return std::uniform_real_distribution<float>(-96.0f, 24.0f)(rng_);
            default: {
                for (;;) {
                    const auto bits = static_cast<std::uint32_t>(rng_());
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    if (std::isfinite(f)) return f;
                }
            }
        }
    }

    // Valid UTF-8 with quotes, backslashes, control characters and multi-byte characters.
    std::string text() {
        // Each multi-byte character is one piece, so joining pieces at random cannot cut one.
        static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                       "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB9", "{", "]", ","};
        std::string s;
        const std::size_t n = rng_() % 12;
        for (std::size_t i = 0; i < n; ++i) s += pieces[rng_() % std::size(pieces)];
        // A NUL cannot come from pieces, since += on a C string stops at it, so it is appended as
        // a char, at the end of the text.
        if (rng_() % 8 == 0) s.push_back('\0');
        return s;
    }

    std::mt19937_64 rng_;
};

TEST(RoundTrip, RandomRecordsComeBackBitExact) {
    Generator gen(20240611);
    for (int i = 0; i < 2000; ++i) {
        const Sample original = gen.sample();
        for (Style style : {Style::Pretty, Style::Compact}) {
            // record -> text -> value -> record
            const std::string text = to_text_of(original, style);
            auto value = parse(text);
            ASSERT_TRUE(value) << describe_with_position(value.error()) << "\n" << text;
            Sample back;
            auto r = read_json(*value, back);
            ASSERT_TRUE(r) << r.error().message << "\n" << text;
            expect_same(original, back, text);

            // record -> value -> text -> value -> record
            Value direct;
            to_value_of(original, direct);
            const std::string from_value = to_text(direct, style);
            auto reread = parse(from_value);
            ASSERT_TRUE(reread) << from_value;
            // Equality on Values treats -0.0 and 0.0 as the same, so expect_same still has to
            // check the bits after this.
            EXPECT_EQ(*reread, direct) << from_value;
            Sample back2;
            ASSERT_TRUE(read_json(*reread, back2));
            expect_same(original, back2, from_value);
        }
        // Ends after the first bad record, including failures recorded inside expect_same, so one
        // fault does not print thousands of records.
        if (HasFatalFailure() || HasFailure()) return;
    }
}

TEST(RoundTrip, ExtremesOfEveryWidth) {
    Sample s;
    s.id = std::numeric_limits<std::uint64_t>::max();
    s.start = std::numeric_limits<std::int64_t>::min();
    s.small = 255;
    s.offset = std::numeric_limits<std::int32_t>::min();
    // The text uses the fewest digits that read back to the same float: the smallest one is about
    // 1.4e-45, but 1e-45 is enough.
    s.gain = std::numeric_limits<float>::denorm_min();
    s.ratio = -std::numeric_limits<double>::denorm_min();
    s.pan = std::numeric_limits<double>::lowest();
    s.points = {Point{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<float>::lowest()}};
    // Listed with the largest key first, but the map sorts numerically, so "0" leads in the text.
    s.labels = {{std::numeric_limits<std::uint64_t>::max(), "top"}, {0, ""}};
    const std::string text = to_text_of(s, Style::Compact);
    EXPECT_EQ(text,
              R"({"id":18446744073709551615,"start":-9223372036854775808,"small":255,"offset":-2147483648,)"
              R"("gain":1e-45,"ratio":-5e-324,"name":"","muted":false,"shape":"Linear",)"
              R"("pan":-1.7976931348623157e308,"points":[{"at":9223372036854775807,"value":-3.4028235e38}],)"
              R"("labels":{"0":"","18446744073709551615":"top"},"key":[0,""]})");
    auto v = parse(text);
    ASSERT_TRUE(v);
    Sample back;
    ASSERT_TRUE(read_json(*v, back));
    expect_same(s, back, text);
}

}  // namespace
}  // namespace quorvane::json
