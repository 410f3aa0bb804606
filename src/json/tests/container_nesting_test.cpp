// Containers of containers read and write through the same overloads: a vector of
// pairs, an optional pair, a map of vectors of pairs.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"

namespace json = quorvane::json;

TEST(ContainerNesting, VectorOfPairsRoundTrips) {
    const std::vector<std::pair<std::int64_t, std::string>> in{{0, "C"}, {-960, "Am"}};
    // The text is compared before it is parsed again, so a writer and a reader that agree on a
    // wrong form still fail here.
    const std::string text = json::to_text_of(in, json::Style::Compact);
    EXPECT_EQ(text, R"([[0,"C"],[-960,"Am"]])");
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    std::vector<std::pair<std::int64_t, std::string>> out;
    ASSERT_TRUE(json::read_json(*v, out));
    EXPECT_EQ(out, in);
}

TEST(ContainerNesting, OptionalPairAndMapOfPairs) {
    std::optional<std::pair<std::uint32_t, double>> opt;
    auto one = json::parse("[3, 0.5]");
    ASSERT_TRUE(one);
    ASSERT_TRUE(json::read_json(*one, opt));
    ASSERT_TRUE(opt.has_value());
    EXPECT_EQ(opt->first, 3u);
    EXPECT_EQ(opt->second, 0.5);

    auto null = json::parse("null");
    ASSERT_TRUE(null);
    // opt still holds {3, 0.5} from the read above, so this shows that null clears an optional
    // that has a value.
    ASSERT_TRUE(json::read_json(*null, opt));
    EXPECT_FALSE(opt.has_value());

    std::map<std::uint64_t, std::vector<std::pair<std::int32_t, std::int32_t>>> m;
    auto doc = json::parse(R"({"10": [[1, 2]], "2": []})");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(json::read_json(*doc, m));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at(10).at(0), (std::pair<std::int32_t, std::int32_t>{1, 2}));
    // Keys compare as numbers in this map, so 2 comes before 10, although "10" sorts before "2" as
    // text.
    EXPECT_EQ(json::to_text_of(m, json::Style::Compact), R"({"2":[],"10":[[1,2]]})");

    // The three-element array sits inside a vector inside a map, and the pair's own message comes
    // out unchanged, with no path added.
    auto bad = json::parse(R"({"1": [[1, 2, 3]]})");
    ASSERT_TRUE(bad);
    auto r = json::read_json(*bad, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid length 3, expected fewer elements in array");
}
