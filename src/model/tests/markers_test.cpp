/*
 * Tests the JSON forms of memory locations and track groups, and the UTF-8 helpers that cut and
 * trim their texts. Records are read with from_text and written with compact; error_of gives the
 * message of a failed read. The group letter ties the two halves together, since it must be
 * exactly one Unicode character on reading and has to come out as valid UTF-8 again.
 */
#include "model/markers.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "model/text_utf8.h"
#include "test_records.h"

namespace quorvane::model {
namespace {

using testing::compact;
using testing::error_of;
using testing::from_text;

TEST(MemoryLocation, OptionalKeysDefaultAndAllTenAreWritten) {
    // Comments, color, ruler and track are left out. The ruler falls back to 1, not 0, and on
    // writing all four appear, with null for the empty color and track.
    auto m = from_text<MemoryLocation>(
        R"({"id": 5, "number": 2, "name": "Chorus", "kind": "Selection", "start": 100, "end": 900})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->comments, "");
    EXPECT_FALSE(m->color);
    EXPECT_EQ(m->ruler, 1);
    EXPECT_FALSE(m->track);
    EXPECT_EQ(compact(*m), R"({"id":5,"number":2,"name":"Chorus","kind":"Selection","start":100,"end":900,)"
                           R"("comments":"","color":null,"ruler":1,"track":null})");

    // The array may stop after the required values; here seven of ten are given, so color, ruler
    // and track take their defaults. Positions may be negative.
    auto arr = from_text<MemoryLocation>(R"([5, 2, "Chorus", "None", -4, 3, "c"])");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(arr->kind, MarkerKind::None);
    EXPECT_EQ(arr->comments, "c");
    EXPECT_EQ(arr->ruler, 1);

    // 4294967295 is the largest number a u32 holds; one more is refused in the error cases below.
    MemoryLocation full{MarkerId{7}, 4294967295u, "x", MarkerKind::Marker, -1, -1, "note", Rgb{9, 8, 7}, 0,
                        TrackId{3}};
    auto back = from_text<MemoryLocation>(compact(full));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);  // ruler 0 is kept as stored
}

TEST(MemoryLocation, ReadingErrors) {
    // Left without its closing brace: each object case adds its own keys and then closes it.
    const std::string head = R"({"id": 5, "name": "A", "start": 0, "end": 0)";
    const std::pair<std::string, std::string> cases[] = {
        {head + R"(, "number": 1, "kind": "marker"})",
         "unknown variant `marker`, expected one of `Marker`, `Selection`, `None`"},
        {head + R"(, "kind": "Marker"})", "missing field `number`"},
        {head + R"(, "number": 4294967296, "kind": "Marker"})", "invalid value: integer `4294967296`, expected u32"},
        {head + R"(, "number": -1, "kind": "Marker"})", "invalid value: integer `-1`, expected u32"},
        {head + R"(, "number": 1, "kind": "Marker", "ruler": 256})", "invalid value: integer `256`, expected u8"},
        {head + R"(, "number": 1, "kind": "Marker", "color": [0, 0]})",
         "invalid length 2, expected an array of length 3"},
        {head + R"(, "number": 1, "kind": "Marker", "track": -3})", "invalid value: integer `-3`, expected u64"},
        {R"([5, 2, "A", "Marker", 0])", "invalid length 5, expected struct MemoryLocation with 10 elements"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of<MemoryLocation>(text), message) << text;
    // A kind may also be given as an object with a null, like any variant without data.
    EXPECT_EQ(from_text<MemoryLocation>(head + R"(, "number": 1, "kind": {"None": null}})")->kind, MarkerKind::None);
}

TEST(Group, AttributesMayBeMissingColourMayNot) {
    // Bare keys without braces, so that each check below can add a color, or none, and close the
    // object itself.
    const std::string base = R"("id": 3, "name": "Drums", "letter": "a", "members": [1, 2], "edit": true,
                                "mix": false, "active": true)";
    auto g = from_text<Group>("{" + base + R"(, "color": [10, 20, 30]})");
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_TRUE(g->attributes.empty());
    EXPECT_EQ(g->members, (std::vector<TrackId>{TrackId{1}, TrackId{2}}));
    EXPECT_EQ(compact(*g), R"({"id":3,"name":"Drums","letter":"a","members":[1,2],"edit":true,"mix":false,)"
                           R"("active":true,"color":[10,20,30],"attributes":[]})");
    // A missing color and a null one both fail, but with different messages: the first is noticed
    // as an absent key, the second while reading the array.
    EXPECT_EQ(error_of<Group>("{" + base + "}"), "missing field `color`");
    EXPECT_EQ(error_of<Group>("{" + base + R"(, "color": null})"), "invalid type: null, expected an array of length 3");
    // Seven values stop just before the color, the eighth, which is required. With eight, the next
    // read succeeds and the attributes stay at their default.
    EXPECT_EQ(error_of<Group>(R"([3, "D", "a", [], true, true, true])"),
              "invalid length 7, expected struct Group with 9 elements");
    auto arr = from_text<Group>(R"([3, "D", "b", [], true, true, false, [1, 2, 3]])");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(arr->letter, U'b');
}

TEST(Group, LetterIsExactlyOneCharacter) {
    // The letter is pasted in as raw JSON, quotes included, so that a case can also pass an
    // escape, a number or null.
    const auto group_with = [](std::string letter) {
        return R"({"id": 3, "name": "G", "letter": )" + letter +
               R"(, "members": [], "edit": true, "mix": true, "active": true, "color": [1, 2, 3]})";
    };
    // The same character is given directly and as a JSON escape. The emoji lies beyond U+FFFF, so
    // its escape is a pair of surrogates that must join into one char32_t.
    const std::pair<std::string, char32_t> good[] = {{R"("A")", U'A'}, {R"("é")", U'é'}, {R"("\u00e9")", U'é'},
                                                     {R"("😀")", U'😀'}, {R"("\ud83d\ude00")", U'😀'}};
    for (const auto& [text, want] : good) {
        auto g = from_text<Group>(group_with(text));
        ASSERT_TRUE(g) << text << ": " << g.error().message;
        EXPECT_EQ(g->letter, want);
        auto back = from_text<Group>(compact(*g));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->letter, want);
    }
    // The count is in characters, not bytes: a single é takes two bytes and is accepted above,
    // while "é!" is two characters and fails.
    const std::pair<std::string, std::string> bad[] = {
        {R"("")", "invalid value: string \"\", expected a character"},
        {R"("ab")", "invalid value: string \"ab\", expected a character"},
        {R"("é!")", "invalid value: string \"é!\", expected a character"},
        {"7", "invalid type: integer `7`, expected a character"},
        {"null", "invalid type: null, expected a character"},
    };
    for (const auto& [text, message] : bad) EXPECT_EQ(error_of<Group>(group_with(text)), message) << text;

    Group g;
    g.letter = 0xD800;  // not a scalar value: written as the replacement character
    EXPECT_EQ(g.letter_text(), "\xEF\xBF\xBD");
}

TEST(TextUtf8, CutsAndTrimsAtCharacterBoundaries) {
    // The limit counts characters, so two of them take three bytes here and eight in the emoji
    // line below.
    EXPECT_EQ(first_chars("héllo", 2), "hé");
    EXPECT_EQ(first_chars("😀😀😀", 2), "😀😀");
    EXPECT_EQ(first_chars("ab", 5), "ab");
    // A byte that cannot start a character counts as one. The literal is split because \xFFb would
    // be read as a single, longer hex escape.
    EXPECT_EQ(first_chars("a\xFF" "b", 2), "a\xFF");
    EXPECT_EQ(base::trim_unicode_space(" \t\n x y \r"), "x y");
    // Trimming covers the Unicode spaces too: a no-break space and an ideographic space in front,
    // an em space behind.
    EXPECT_EQ(base::trim_unicode_space("\u00A0\u3000ü\u2003"), "ü");
    EXPECT_EQ(base::trim_unicode_space("   "), "");
    EXPECT_EQ(base::trim_unicode_space("\xE3\x80"), "\xE3\x80");  // a cut-off character is not white space
    // C3 announces a two-byte character, but the second byte is not there.
    EXPECT_EQ(single_scalar("\xC3"), std::nullopt);
    EXPECT_EQ(single_scalar("\xED\xA0\x80"), std::nullopt);  // encoded surrogate
    EXPECT_EQ(single_scalar("\xC0\x80"), std::nullopt);      // overlong
    Group euro;
    euro.letter = U'€';
    EXPECT_EQ(euro.letter_text(), "€");
    // The three characters take one, two and three bytes. A limit of 3 just fits "aé"; 5 would end
    // inside the €, so the cut falls back to 3; only 6 takes it all.
    EXPECT_EQ(within_bytes("aé€", 3), "aé");
    EXPECT_EQ(within_bytes("aé€", 5), "aé");
    EXPECT_EQ(within_bytes("aé€", 6), "aé€");
    EXPECT_EQ(within_bytes("aé€", 2), "a");
}

// Setting texts are trimmed and then cut; broken or overlong bytes next to
// white space stay, and the cut never splits a character.
TEST(TextUtf8, TrimThenCutKeepsBrokenBytesAndWholeCharacters) {
    struct Case {
        std::string_view text;
        std::size_t chars;
        std::string_view expected;
    };
    const Case cases[] = {
        {"\xC0\xA0x ", 5, "\xC0\xA0x"},                      // an overlong space is not white space
        {" \xED\xA0\x80 ", 5, "\xED\xA0\x80"},               // nor is an encoded surrogate
        {"\xE2\x80 \u3000", 5, "\xE2\x80"},                   // a cut-off character before white space
        {"\U0001F600\u3000", 5, "\U0001F600"},                 // four-byte character, three-byte space
        {"\u2028\u2029a\u205F\u202F\u0085", 5, "a"},         // line and paragraph separators, NEL
        {"\u200B a", 5, "\u200B a"},                            // a zero-width space is not White_Space
        {"\tab\xFF" "cd ", 3, "ab\xFF"},                     // an invalid byte counts as one character
        {"  \U0001F600\U0001F600", 1, "\U0001F600"},
        {"", 3, ""},
    };
    // The order matters: for "\tab\xFFcd " with a limit of 3, trimming first gives ab and the FF
    // byte, whereas cutting first would spend one character on the tab and lose that byte.
    for (const auto& c : cases)
        EXPECT_EQ(first_chars(base::trim_unicode_space(c.text), c.chars), c.expected) << c.text;
}

}  // namespace
}  // namespace quorvane::model
