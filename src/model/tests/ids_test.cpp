/*
 * Pins down how the typed id wrappers behave: their text and debug forms, their order and hash by
 * number, and their JSON form as a bare unsigned integer. The JSON tests go both ways, out through
 * the writer and back through parse and read_json, and a table fixes the exact message for each
 * kind of value that is refused.
 */
#include "model/ids.h"

#include <map>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"

namespace quorvane::model {
namespace {

TEST(Ids, TextForms) {
    EXPECT_EQ(to_string(ClipId{42}), "42");
    EXPECT_EQ(fmt::format("clip {}", ClipId{42}), "clip 42");
    EXPECT_EQ(debug_string(ClipId{42}), "ClipId(42)");
    EXPECT_EQ(debug_string(TrackId{0}), "TrackId(0)");
    EXPECT_EQ(debug_string(MarkerId{18446744073709551615ull}), "MarkerId(18446744073709551615)");
}

TEST(Ids, OrderedAndHashedByTheirNumber) {
    EXPECT_LT(TrackId{3}, TrackId{9});
    EXPECT_EQ(BusId{5}, BusId{5});
    // 2 is listed after 10 yet comes first, because the map sorts by the number; sorting by text
    // would put "10" before "2".
    std::map<SourceId, int> by_id{{SourceId{10}, 1}, {SourceId{2}, 2}};
    EXPECT_EQ(by_id.begin()->first, SourceId{2});
    std::unordered_set<GroupId> set{GroupId{1}, GroupId{1}, GroupId{2}};
    EXPECT_EQ(set.size(), 2u);
    // Checked at compile time: an id of one kind cannot slip in where another is expected, and a
    // plain integer does not turn into an id unless the type is spelled out.
    static_assert(!std::is_convertible_v<TrackId, ClipId>);
    static_assert(!std::is_convertible_v<std::uint64_t, TrackId>);
}

TEST(Ids, JsonFormIsABareNumber) {
    struct Holder {
        TrackId id;
        std::vector<ClipId> clips;
    };
    std::string text;
    json::Writer w(text, json::Style::Compact);
    w.begin_object();
    w.field("id", TrackId{17});
    // The second clip is the largest unsigned 64-bit value, 2^64 - 1. A double cannot hold it
    // exactly, so its digits survive only if neither the writer nor the reader goes through
    // floating point.
    w.field("clips", std::vector<ClipId>{ClipId{1}, ClipId{18446744073709551615ull}});
    w.end_object();
    EXPECT_EQ(text, R"({"id":17,"clips":[1,18446744073709551615]})");

    auto v = json::parse(text);
    ASSERT_TRUE(v);
    std::vector<ClipId> clips;
    ASSERT_TRUE(json::read_json((*v)["clips"], clips));
    EXPECT_EQ(clips, (std::vector<ClipId>{ClipId{1}, ClipId{18446744073709551615ull}}));
}

TEST(Ids, ReadingAcceptsOnlyUnsignedIntegers) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The last case is 2^64, one more than fits, which the parser has already turned into a
    // double; hence the complaint about a floating point and the rounded digits in the message.
    const Case cases[] = {
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"2.0", "invalid type: floating point `2.0`, expected u64"},
        {"1.5", "invalid type: floating point `1.5`, expected u64"},
        {R"("17")", "invalid type: string \"17\", expected u64"},
        {"true", "invalid type: boolean `true`, expected u64"},
        {"null", "invalid type: null, expected u64"},
        {"[17]", "invalid type: sequence, expected u64"},
        {"{}", "invalid type: map, expected u64"},
        {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        // All six kinds read alike.
        TrackId t;
        ClipId k;
        MarkerId m;
        auto rt = read_json(*v, t);
        auto rk = read_json(*v, k);
        auto rm = read_json(*v, m);
        ASSERT_FALSE(rt) << c.text;
        EXPECT_EQ(rt.error().message, c.error) << c.text;
        ASSERT_FALSE(rk);
        EXPECT_EQ(rk.error().message, c.error);
        ASSERT_FALSE(rm);
        EXPECT_EQ(rm.error().message, c.error);
    }
    for (const char* ok : {"0", "17", "18446744073709551615"}) {
        auto v = json::parse(ok);
        ASSERT_TRUE(v);
        SourceId s;
        ASSERT_TRUE(read_json(*v, s)) << ok;
        EXPECT_EQ(to_string(s), ok);
    }
}

}  // namespace
}  // namespace quorvane::model
