/*
 * Compares the compact JSON text of parameter descriptions and their enumerations with literal
 * strings, so key order, number formatting and spelling are all pinned for whatever reads that
 * text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "dsp/catalog.h"
#include "dsp/param_json.h"
#include "json/writer.h"

namespace quorvane::dsp {
namespace {

// The floats are widened to double before printing, so 0.1f appears as 0.10000000149011612 and
// whole values keep a ".0". Parameters without labels still write an empty "choices" list. "type"
// runs from 0 to 6, matching its seven labels by index.
TEST(ParamInfoJson, KeysInOrderAndWidenedNumbers) {
    // EQ 1-Band's "q": min 0.1 is stored as a 32-bit float.
    EXPECT_EQ(json::to_text_of(EQ1_PARAMS[3], json::Style::Compact),
              R"({"id":"q","name":"Q","min":0.10000000149011612,"max":10.0,"default":1.0,"unit":"None",)"
              R"("taper":"Log","choices":[]})");
    EXPECT_EQ(json::to_text_of(EQ1_PARAMS[0], json::Style::Compact),
              R"({"id":"type","name":"Type","min":0.0,"max":6.0,"default":0.0,"unit":"Choice","taper":"Linear",)"
              R"("choices":["Peak","Low Shelf","High Shelf","High Pass","Low Pass","Notch","Band Pass"]})");
    EXPECT_EQ(json::to_text_of(MAX_PARAMS[1], json::Style::Compact),
              R"({"id":"ceiling","name":"Ceiling","min":-30.0,"max":0.0,"default":-0.30000001192092896,)"
              R"("unit":"Db","taper":"Linear","choices":[]})");
}

TEST(ParamInfoJson, NonFiniteNumbersAreNull) {
    // JSON has no spelling for infinity or NaN, so each must become null for the text to stay
    // parseable.
    const ParamInfo odd{"x", "X", -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN(), Unit::Hz, Taper::Log, {}};
    EXPECT_EQ(json::to_text_of(odd, json::Style::Compact),
              R"({"id":"x","name":"X","min":null,"max":null,"default":null,"unit":"Hz","taper":"Log","choices":[]})");
}

TEST(EnumerationJson, VariantNames) {
    EXPECT_EQ(json::to_text_of(Unit::Db, json::Style::Compact), "\"Db\"");
    EXPECT_EQ(json::to_text_of(Taper::Log, json::Style::Compact), "\"Log\"");
    EXPECT_EQ(json::to_text_of(Category::Eq, json::Style::Compact), "\"Eq\"");
    EXPECT_EQ(json::to_text_of(Category::PitchShift, json::Style::Compact), "\"PitchShift\"");
    // A whole parameter list, as the catalogue queries write it.
    const std::vector<ParamInfo> pitch(PITCH_PARAMS.begin(), PITCH_PARAMS.end());
    // Checks just the opening bracket and one fragment, so other parameters in the list can change
    // without touching this test.
    const std::string text = json::to_text_of(pitch, json::Style::Compact);
    EXPECT_EQ(text.front(), '[');
    EXPECT_NE(text.find(R"("id":"cents","name":"Fine","min":-100.0)"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::dsp
