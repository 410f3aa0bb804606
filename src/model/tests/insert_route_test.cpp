/*
 * Tests the JSON forms and value behaviour of a plugin slot (Insert) and a signal destination
 * (Route). JSON text goes through the helpers read_text, read_error, compact and
 * expect_round_trips, so each check covers parsing and record reading together, and error messages
 * are compared word for word. The Insert tests also cover the shared, copy-on-write parameter map
 * and state, which are changed through mut() and set_state_bytes.
 */
#include <cfloat>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "model/b64.h"
#include "model/insert.h"
#include "model/route.h"
#include "model/tests/json_helpers.h"

namespace quorvane::model {
namespace {

// ---- Insert -----------------------------------------------------------------------

TEST(Insert, MakeGivesAFreshActiveInsert) {
    const Insert i = Insert::make("eq");
    EXPECT_EQ(i.plugin, "eq");
    EXPECT_TRUE(i.params->empty());
    EXPECT_FALSE(i.bypass);
    EXPECT_TRUE(i.active);
    EXPECT_EQ(i.preset, "<factory default>");
    EXPECT_FALSE(i.state);
    EXPECT_FALSE(i.sample);
    // An absent state and sample leave no key at all, not a null, so a fresh insert has five keys.
    EXPECT_EQ(test::compact(i),
              R"({"plugin":"eq","params":{},"bypass":false,"active":true,"preset":"<factory default>"})");
}

TEST(Insert, ReadingFillsDefaultsForMissingKeys) {
    // Unknown keys are skipped whatever they hold, here a nested array, so text with extra keys
    // still reads.
    auto i = test::read_text<Insert>(R"({"plugin": "vst3:abc", "unknown": [1, {"x": null}]})");
    ASSERT_TRUE(i) << i.error().message;
    EXPECT_EQ(i->plugin, "vst3:abc");
    EXPECT_TRUE(i->params->empty());
    EXPECT_FALSE(i->bypass);
    EXPECT_TRUE(i->active);
    EXPECT_EQ(i->preset, "");  // not the factory default of a new insert
    EXPECT_FALSE(i->state);
    EXPECT_FALSE(i->sample);

    // The keys come in the reverse of the order the writer uses, which shows that the object form
    // is read by name and not by position.
    auto full = test::read_text<Insert>(
        R"({"sample": 12, "state": "AAE=", "preset": "Warm", "active": false, "bypass": true,
            "params": {"gain": 2}, "plugin": "sampler"})");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->plugin, "sampler");
    EXPECT_EQ(*full->params, (ParamMap{{"gain", 2.0f}}));
    EXPECT_TRUE(full->bypass);
    EXPECT_FALSE(full->active);
    EXPECT_EQ(full->preset, "Warm");
    ASSERT_TRUE(full->state);
    // The first star opens the optional, the second the shared handle inside it, giving the base64
    // text.
    EXPECT_EQ(**full->state, "AAE=");
    EXPECT_EQ(full->sample, SourceId{12});

    // An explicit null means the same as a missing key for these two fields.
    auto nulls = test::read_text<Insert>(R"({"plugin": "x", "state": null, "sample": null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->state);
    EXPECT_FALSE(nulls->sample);
}

TEST(Insert, ParametersKeepOnlyFiniteFloats) {
    struct Case {
        const char* params;
        ParamMap expected;
    };
    // A value is dropped when it is null or does not fit a float: 1e39 is beyond FLT_MAX (about
    // 3.4e38) and would become infinity. 1e-50 is too small for a float and rounds to 0, which is
    // finite, so that entry stays.
    const Case cases[] = {
        {R"({"a": 1, "b": null, "c": 0.5})", {{"a", 1.0f}, {"c", 0.5f}}},
        {R"({"big": 1e39, "max": 3.4028235e38, "neg": -1e39})", {{"max", FLT_MAX}}},
        {R"({"tiny": 1e-50, "int": -7})", {{"int", -7.0f}, {"tiny", 0.0f}}},
        {R"({"third": 0.1})", {{"third", 0.1f}}},  // nearest float
        {R"({})", {}},
    };
    for (const auto& c : cases) {
        // The doubled braces are literal ones for fmt; the single pair in the middle takes the
        // case's params.
        auto i = test::read_text<Insert>(fmt::format(R"({{"plugin": "p", "params": {}}})", c.params));
        ASSERT_TRUE(i) << c.params << ": " << i.error().message;
        EXPECT_EQ(*i->params, c.expected) << c.params;
    }

    // Kept sorted by byte order of the ids.
    auto sorted = test::read_text<Insert>(R"({"plugin": "p", "params": {"b": 1, "B": 2, "\u00e9": 3, "a": 4}})");
    ASSERT_TRUE(sorted);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *sorted->params) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
}

TEST(Insert, ReadErrors) {
    // Null is accepted for a single parameter but not for the whole params map. Parameter values
    // are read as f64 and narrowed afterwards, hence "expected f64" in their messages. In the
    // array form, no values at all fails because the plugin is required, and an eighth value is
    // refused rather than ignored.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"params": {}})", "missing field `plugin`"},
        {R"({"plugin": "p", "params": {"a": "1"}})", "invalid type: string \"1\", expected f64"},
        {R"({"plugin": "p", "params": {"a": true}})", "invalid type: boolean `true`, expected f64"},
        {R"({"plugin": "p", "params": {"a": [1]}})", "invalid type: sequence, expected f64"},
        {R"({"plugin": "p", "params": [1, 2]})", "invalid type: sequence, expected a map"},
        {R"({"plugin": "p", "params": null})", "invalid type: null, expected a map"},
        {R"({"plugin": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"plugin": "p", "bypass": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"plugin": "p", "state": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"plugin": "p", "sample": -1})", "invalid value: integer `-1`, expected u64"},
        {R"("eq")", "invalid type: string \"eq\", expected struct Insert"},
        {"[]", "invalid length 0, expected struct Insert with 7 elements"},
        {R"(["p", {}, false, true, "", null, null, 1])", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(test::read_error<Insert>(text), message) << text;
}

TEST(Insert, ArrayFormTakesDefaultsForLeftOffValues) {
    auto one = test::read_text<Insert>(R"(["eq"])");
    ASSERT_TRUE(one);
    // Compared with a default-built Insert and not with Insert::make, whose preset would be the
    // factory default text.
    Insert expected;
    expected.plugin = "eq";
    EXPECT_EQ(*one, expected);

    // Seven values fill the fields in the order in which they are written. The null parameter x is
    // dropped here just as in the object form.
    auto seven = test::read_text<Insert>(R"(["eq", {"q": 2, "x": null}, true, false, "P", "AAE=", 4])");
    ASSERT_TRUE(seven) << seven.error().message;
    EXPECT_EQ(*seven->params, (ParamMap{{"q", 2.0f}}));
    EXPECT_TRUE(seven->bypass);
    EXPECT_FALSE(seven->active);
    EXPECT_EQ(**seven->state, "AAE=");
    EXPECT_EQ(seven->sample, SourceId{4});
}

TEST(Insert, WritesStateAndSampleOnlyWhenPresent) {
    Insert i = Insert::make("sampler");
    // b goes in before a, but the map is sorted, so the text below has a first.
    i.params.mut()["b"] = 0.25f;
    i.params.mut()["a"] = 1.0f;
    EXPECT_EQ(test::compact(i),
              R"({"plugin":"sampler","params":{"a":1.0,"b":0.25},"bypass":false,"active":true,)"
              R"("preset":"<factory default>"})");
    test::expect_round_trips(i);

    // In base64 the first three bytes give "AAEC"; the lone FF left over gives "/w" and two
    // padding signs.
    const std::uint8_t bytes[] = {0, 1, 2, 0xFF};
    i.set_state_bytes(bytes);
    i.sample = SourceId{9};
    EXPECT_EQ(test::compact(i),
              R"({"plugin":"sampler","params":{"a":1.0,"b":0.25},"bypass":false,"active":true,)"
              R"("preset":"<factory default>","state":"AAEC/w==","sample":9})");
    test::expect_round_trips(i);
    EXPECT_EQ(b64::decode(**i.state), (std::vector<std::uint8_t>{0, 1, 2, 0xFF}));

    // Setting no bytes clears the state altogether instead of keeping an empty string, so the key
    // disappears from the text again.
    i.set_state_bytes({});
    EXPECT_FALSE(i.state);
    EXPECT_EQ(test::compact(i).find("state"), std::string::npos);
}

TEST(Insert, NonFiniteParameterIsWrittenAsNullAndDroppedOnReading) {
    Insert i = Insert::make("eq");
    i.params.mut() = {{"a", std::numeric_limits<float>::infinity()},
                      {"b", 0.5f},
                      {"c", std::numeric_limits<float>::quiet_NaN()}};
    // Without a style argument the text is the indented form, which puts a space after the colon;
    // the search below depends on that.
    const std::string text = json::to_text_of(i);
    EXPECT_NE(text.find("\"a\": null"), std::string::npos) << text;
    auto back = test::read_text<Insert>(text);
    ASSERT_TRUE(back);
    // The trip is lossy on purpose: infinity and NaN go out as null, and the reader drops null
    // parameters, so b alone comes back.
    EXPECT_EQ(*back->params, (ParamMap{{"b", 0.5f}}));
}

TEST(Insert, Equality) {
    Insert a = Insert::make("eq");
    a.params.mut()["gain"] = 1.0f;
    Insert b = a;
    EXPECT_EQ(a, b);

    Insert c = a;
    c.params.mut()["gain"] = 1.5f;
    EXPECT_NE(a, c);

    // Equal contents in separate maps still compare equal.
    Insert d = Insert::make("eq");
    d.params.mut()["gain"] = 1.0f;
    EXPECT_EQ(a, d);

    Insert e = a;
    const std::uint8_t one[] = {1};
    e.set_state_bytes(one);
    EXPECT_NE(a, e);
    // e and f each encode the byte on their own, so their equality rests on the state's contents
    // and not on a shared handle.
    Insert f = a;
    f.set_state_bytes(one);
    EXPECT_EQ(e, f);

    Insert g = a;
    g.sample = SourceId{1};
    EXPECT_NE(a, g);
}

TEST(Insert, CopiesShareParametersAndStateUntilChanged) {
    Insert a = Insert::make("eq");
    a.params.mut()["gain"] = 1.0f;
    const std::uint8_t bytes[] = {1, 2, 3};
    a.set_state_bytes(bytes);

    // Copying an insert copies handles, not the map or the state text.
    Insert b = a;
    EXPECT_TRUE(a.params.shares_with(b.params));
    EXPECT_TRUE(a.state->shares_with(*b.state));

    // mut() gives b its own map before the write, so a keeps 1.0. The state is a separate handle
    // that nobody wrote to, and it stays shared.
    b.params.mut()["gain"] = 2.0f;
    EXPECT_EQ(a.params->at("gain"), 1.0f);
    EXPECT_TRUE(a.state->shares_with(*b.state));
}

// ---- Route ------------------------------------------------------------------------

TEST(Route, JsonForms) {
    // A variant without data is written as a bare string, one with data as an object whose single
    // key is the variant's name.
    const std::pair<Route, const char*> cases[] = {
        {Route::None{}, R"("None")"},
        {Route::Main{}, R"("Main")"},
        {Route::Bus{BusId{7}}, R"({"Bus":7})"},
        {Route::Hardware{"Out 1-2"}, R"({"Hardware":"Out 1-2"})"},
    };
    for (const auto& [route, text] : cases) {
        EXPECT_EQ(test::compact(route), text);
        test::expect_round_trips(route);
    }
    EXPECT_EQ(json::to_text_of(Route(Route::Bus{BusId{3}})), "{\n  \"Bus\": 3\n}");
    // A default-built route leads nowhere; it is None and not Main.
    EXPECT_EQ(Route().kind(), Route::Kind::None);
}

TEST(Route, Reading) {
    // Variants without data are also accepted as an object holding null, though they are written
    // as a string. An empty hardware name is a valid one.
    const std::pair<const char*, Route> ok[] = {
        {R"("None")", Route::None{}},
        {R"({"None": null})", Route::None{}},
        {R"("Main")", Route::Main{}},
        {R"({"Main": null})", Route::Main{}},
        {R"({"Bus": 3})", Route::Bus{BusId{3}}},
        {R"({"Bus": 18446744073709551615})", Route::Bus{BusId{18446744073709551615ull}}},
        {R"({"Hardware": ""})", Route::Hardware{""}},
    };
    for (const auto& [text, route] : ok) {
        auto r = test::read_text<Route>(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
        EXPECT_EQ(*r, route) << text;
    }

    // Variant names are case sensitive. A bare "Bus" or "Hardware" fails because its data is
    // missing, and "Main" fails when it is given any. An object must have exactly one key, so both
    // the empty one and the one with two keys get the same message.
    const std::pair<const char*, const char*> errors[] = {
        {R"("Bus")", "invalid type: unit variant, expected newtype variant"},
        {R"("Hardware")", "invalid type: unit variant, expected newtype variant"},
        {R"({"Bus": 3, "Main": null})", "invalid value: map, expected map with a single key"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"Bus": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"Bus": 1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"Bus": "3"})", "invalid type: string \"3\", expected u64"},
        {R"({"Hardware": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"Main": 1})", "invalid type: integer `1`, expected unit variant"},
        {R"({"bus": 3})", "unknown variant `bus`, expected one of `None`, `Main`, `Bus`, `Hardware`"},
        {R"("main")", "unknown variant `main`, expected one of `None`, `Main`, `Bus`, `Hardware`"},
        {"5", "invalid type: integer `5`, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {"[]", "invalid type: sequence, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
    };
    for (const auto& [text, message] : errors) EXPECT_EQ(test::read_error<Route>(text), message) << text;
}

TEST(Route, EqualityLooksAtTheVariantAndItsData) {
    EXPECT_EQ(Route(Route::Bus{BusId{1}}), Route(Route::Bus{BusId{1}}));
    EXPECT_NE(Route(Route::Bus{BusId{1}}), Route(Route::Bus{BusId{2}}));
    EXPECT_NE(Route(Route::Hardware{"A"}), Route(Route::Hardware{"a"}));
    EXPECT_NE(Route(Route::None{}), Route(Route::Main{}));
    // bus() points into the route it is called on. The temporary route lives until the end of the
    // full expression, so the pointer may be used here but must not be kept for a later line.
    ASSERT_NE(Route(Route::Bus{BusId{4}}).bus(), nullptr);
    EXPECT_EQ(Route(Route::Bus{BusId{4}}).bus()->id, BusId{4});
    // Asking for the data of a variant the route does not hold gives null.
    EXPECT_EQ(Route(Route::Main{}).hardware(), nullptr);
}

}  // namespace
}  // namespace quorvane::model
