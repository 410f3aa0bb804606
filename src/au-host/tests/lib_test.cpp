// Ids and codes, component names, categories and error texts.
#include <gtest/gtest.h>

#include "au-host/lib.h"

using namespace quorvane::au_host;
using quorvane::dsp::Category;

namespace {

// Formats codes to text and parses them back. A field is four characters taken as they stand, so a
// trailing space in "geq " and a colon in "a:bc" survive. Codes with unprintable bytes become "#"
// and eight hexadecimal digits, while "#abc" and "####" stay literal.
TEST(AuId, RoundTrips) {
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::string> cases[] = {
        {fourcc("aufx"), fourcc("dely"), fourcc("appl"), "au:aufx:dely:appl"},
        {fourcc("aufx"), fourcc("geq "), fourcc("appl"), "au:aufx:geq :appl"},
        {fourcc("aumf"), fourcc("a:bc"), fourcc("Manu"), "au:aumf:a:bc:Manu"},
        {fourcc("aumu"), 0x1F, 0x80FF0041, "au:aumu:#0000001F:#80FF0041"},
        {fourcc("aufx"), fourcc("#abc"), fourcc("####"), "au:aufx:#abc:####"},
    };
    for (const auto& [type, sub, maker, text] : cases) {
        EXPECT_EQ(format_id(type, sub, maker), text);
        const auto back = parse_id(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, (ComponentId{type, sub, maker})) << text;
    }
    // Lower-case digits read back to the same value.
    EXPECT_EQ(parse_id("au:aumu:#0000001f:#80ff0041"), (ComponentId{fourcc("aumu"), 0x1F, 0x80FF0041}));
}

// Covers a scheme in capitals, too few fields, text after the last field, a type that is not
// accepted, and a field of the wrong length. The last two ids have subtypes of exactly four bytes,
// so they fail for a control character and for bytes outside ASCII, not for length.
TEST(AuId, Rejected) {
    for (const char* id : {"AU:aufx:dely:appl", "au:aufx:dely", "au:aufx:dely:appl:", "au:aufx:dely:applx",
                           "au:aufy:dely:appl", "au:aufx:#0000001:appl", "au:aufx::dely:appl", "au:", "",
                           "au:aufx:de\x01y:appl", "au:aufx:d\xc3\xa9l:appl"})
        EXPECT_FALSE(parse_id(id)) << id;
}

TEST(AuId, FieldsAndCodeTexts) {
    EXPECT_EQ(fourcc_string(fourcc("aufx")), "aufx");
    EXPECT_EQ(fourcc_string(0x1F), "#0000001F");
    // The first three bytes are printable, but the last one, 0x80, is not, so the whole code is
    // written in hexadecimal.
    EXPECT_EQ(fourcc_string(0x61756680), "#61756680");
    // Seven digits are a literal code beginning with "#".
    const auto seven = parse_field("#abc:rest");
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->first, fourcc("#abc"));
    EXPECT_EQ(seven->second, ":rest");
    const auto hex = parse_field("#DEADBEEF");
    // The hexadecimal form takes nine characters and leaves nothing over here.
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->first, 0xDEADBEEFu);
    EXPECT_EQ(hex->second, "");
    // Fewer than four characters cannot make a field.
    EXPECT_FALSE(parse_field(""));
    EXPECT_FALSE(parse_field("abc"));
}

// The first colon divides maker from name, so "A: B: C" keeps "B: C" as the name, and both parts
// are trimmed. When nothing but spaces follows the colon, the maker stays empty and the trimmed
// text becomes the name, colon included.
TEST(AuNames, SplitComponentName) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"Apple: AUDelay", "Apple", "AUDelay"},
        {"Plain Name", "", "Plain Name"},
        {"A: B: C", "A", "B: C"},
        {"Maker:   ", "", "Maker:"},
        {"", "", ""},
        {"  Spaced : Name  ", "Spaced", "Name"},
    };
    for (const auto& [in, maker, name] : cases) {
        const auto got = split_component_name(in);
        EXPECT_EQ(got.first, maker) << in;
        EXPECT_EQ(got.second, name) << in;
    }
}

// The instrument type outranks everything else, and a known subtype outranks the name: "dist"
// named "Reverb" is Harmonic. Otherwise words in the name decide, in any ASCII case. "Tape Echo
// Room" expects Reverb, so the order in which words are tested matters when a name could fit more
// than one category.
TEST(AuNames, CategoryFor) {
    const auto fx = fourcc("aufx");
    const std::tuple<std::uint32_t, std::uint32_t, std::string, Category> cases[] = {
        {fourcc("aumu"), fourcc("dely"), "Reverb Piano", Category::Instrument},
        {fx, fourcc("dist"), "Reverb", Category::Harmonic},
        {fx, fourcc("geq "), "x", Category::Eq},
        {fx, fourcc("xxxx"), "Frequency Shifter", Category::Eq},
        {fx, fourcc("xxxx"), "Tape Echo Room", Category::Reverb},
        {fx, fourcc("xxxx"), "Phaser", Category::Modulation},
        {fx, fourcc("xxxx"), "AutoTune", Category::PitchShift},
        {fx, fourcc("xxxx"), "Plain", Category::Other},
        {fx, fourcc("xxxx"), "DE-ESSER", Category::Dynamics},
        {fx, fourcc("xxxx"), "\xC3\x89QUALIZER", Category::Other},  // only ASCII letters are lowered
        {fourcc("aumf"), fourcc("xxxx"), "Fuzz Box", Category::Harmonic},
    };
    for (const auto& [type, sub, name, want] : cases) EXPECT_EQ(category_for(type, sub, name), want) << name;
}

// The id is put into the message as given and need not be well formed, as "au:x" shows.
TEST(AuErrors, Texts) {
    EXPECT_EQ(AuError::not_found("au:aufx:a:b").message(), "no Audio Unit `au:aufx:a:b`");
    EXPECT_EQ(AuError::create("au:x", "failed before").message(), "cannot create Audio Unit `au:x`: failed before");
    EXPECT_EQ(AuError{AuError::Process{"x"}}.message(), "Audio Unit processing: x");
    EXPECT_EQ(AuError{AuError::Unsupported{}}.message(), "Audio Units are not supported on this platform");
}

}  // namespace
