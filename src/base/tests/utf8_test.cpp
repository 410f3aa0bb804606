#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::base {
namespace {

using testing::PrintToString;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// One table drives the checker, the decoder, the prefix length and the lossy
// repair, so they cannot drift apart.
struct Case {
    std::string_view text;
    bool valid;
    std::size_t prefix;      // utf8_well_formed_prefix at 0
    std::string_view lossy;  // utf8_lossy of the whole text
};

const Case kCases[] = {
    {"a", true, 1, "a"},
    {"\x7F", true, 1, "\x7F"},
    {"\xC2\x80", true, 2, "\xC2\x80"},              // U+0080, the first of two bytes
    {"\xDF\xBF", true, 2, "\xDF\xBF"},              // U+07FF
    {"\xE0\xA0\x80", true, 3, "\xE0\xA0\x80"},      // U+0800
    {"\xED\x9F\xBF", true, 3, "\xED\x9F\xBF"},      // U+D7FF, just below the surrogates
    {"\xEE\x80\x80", true, 3, "\xEE\x80\x80"},      // U+E000, just above them
    {"\xEF\xBF\xBF", true, 3, "\xEF\xBF\xBF"},      // U+FFFF
    {"\xF0\x90\x80\x80", true, 4, "\xF0\x90\x80\x80"},  // U+10000
    {"\xF4\x8F\xBF\xBF", true, 4, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
    // Overlong forms.
    {"\xC0\xAF", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xC1\xBF", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xE0\x80\xAF", false, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xF0\x8F\xBF\xBF", false, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    // Surrogates and values past U+10FFFF.
    {"\xED\xA0\x80", false, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xED\xBF\xBF", false, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xF4\x90\x80\x80", false, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xF5\x80\x80\x80", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xFF", false, 0, "\xEF\xBF\xBD"},
    // Lone continuation bytes.
    {"\x80", false, 0, "\xEF\xBF\xBD"},
    {"\xBF\x80", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    // Cut short: the part that fits is one U+FFFD.
    {"\xC3", false, 1, "\xEF\xBF\xBD"},
    {"\xE2\x82", false, 2, "\xEF\xBF\xBD"},
    {"\xF0\x9F\x8E", false, 3, "\xEF\xBF\xBD"},
    {"\xE2\x82x", false, 2, "\xEF\xBF\xBDx"},
    {"\xF0\x9F\x8E\xC3\xA9", false, 3, "\xEF\xBF\xBD\xC3\xA9"},  // a new character where one was due
};

TEST(Utf8, CheckPrefixAndRepairAgree) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(PrintToString(c.text));
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
        EXPECT_EQ(utf8_well_formed_prefix(c.text, 0), c.prefix);
        EXPECT_EQ(decode_utf8(c.text, 0).length, c.valid ? c.text.size() : 0u);
        EXPECT_EQ(utf8_lossy(c.text), c.lossy);
        // The repair is always valid and leaves valid text as it was.
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.text)));
        // Inside a longer text the verdict is the same.
        EXPECT_EQ(is_valid_utf8(std::string("ok ") + std::string(c.text) + " ok"), c.valid);
    }
}

TEST(Utf8, DecodesValuesAndEncodesThemBack) {
    const std::pair<std::string_view, char32_t> cases[] = {
        {"A", 0x41},           {"\xC3\xA9", 0xE9},          {"\xE2\x80\xA6", 0x2026},
        {"\xEF\xBF\xBD", 0xFFFD}, {"\xF0\x9F\x8E\xB5", 0x1F3B5}, {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(decode_utf8(text, 0).value, value) << PrintToString(text);
        std::string out = "x";
        append_utf8(out, value);
        EXPECT_EQ(out, "x" + std::string(text));
    }
    // In the middle of a text, at the place asked for.
    const std::string_view text = "a\xC3\xA9\xE2\x80\xA6";
    EXPECT_EQ(decode_utf8(text, 1).value, 0xE9u);
    EXPECT_EQ(decode_utf8(text, 3).length, 3u);
    EXPECT_EQ(decode_utf8(text, 2).length, 0u);  // a continuation byte
    // What has no UTF-8 form becomes U+FFFD.
    for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        std::string out;
        append_utf8(out, bad);
        EXPECT_EQ(out, kFffd) << static_cast<std::uint32_t>(bad);
    }
}

TEST(Utf8, LossyFromBytes) {
    const std::vector<std::uint8_t> bytes = {'a', 0xFF, 0xC3, 0xA9, 0xE2, 0x82};
    EXPECT_EQ(utf8_lossy(bytes), "a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy(std::span<const std::uint8_t>()), "");
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(utf8_lossy(with_nul), with_nul);
}

TEST(Utf8, TrimsUnicodeSpaceOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\n x y \r\v\f", "x y"},
        {"\u00A0\u3000\u00FC\u2003", "\u00FC"},
        {"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fa", "a"},
        {"a\u200B", "a\u200B"},        // zero width space is not White_Space
        {"   ", ""},
        {"\xE3\x80", "\xE3\x80"},      // a cut-off U+3000 is not white space
        {"\x80\xE3\x80\x80", "\x80"},  // a stray byte before white space stays
        {"x\xF0\x9F\x8E\xB5", "x\xF0\x9F\x8E\xB5"},
        {" \xFF ", "\xFF"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_space(text), trimmed) << PrintToString(text);
    EXPECT_TRUE(is_unicode_space(0x3000));
    EXPECT_FALSE(is_unicode_space(0xFEFF));
}

// Outside text kept on one line and away from the terminal's commands.
TEST(Utf8, PrintableLineEscapesControlsAndBrokenBytes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain name.wav", "plain name.wav"},
        {"a\nb", "a\\nb"},
        {"a\r\nb\t", "a\\r\\nb\\t"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string_view("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "1m \xc2\x85",
         "c1 \\u{9b}1m \\u{85}"},  // CSI and NEL as UTF-8
        {"sep \xe2\x80\xa8 \xe2\x80\xa9", "sep \\u{2028} \\u{2029}"},
        {"bad \xff \x9b \xe2\x82 \xc0\xaf", "bad \\xff \\x9b \\xe2\\x82 \\xc0\\xaf"},
        // Printable text outside ASCII and backslashes stay as they are.
        {"caf\xc3\xa9 \xe2\x80\xa6 \xc2\xa0 C:\\n", "caf\xc3\xa9 \xe2\x80\xa6 \xc2\xa0 C:\\n"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(printable_line(text), expected) << text;
}

// Characters that draw nothing but reorder or hide what a name shows: bidi
// controls, zero-width characters, the BOM and tags. Each is written as an
// escape at its place; what is visible around it stays.
TEST(Utf8, PrintableLineEscapesInvisibleCharacters) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // A right-to-left override that makes "kick\u202egpj.exe" read "kickexe.jpg".
        {"kick\u202egpj.exe", "kick\\u{202e}gpj.exe"},
        {"\u202a\u202b\u202c\u202d", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"\u2066a\u2067b\u2068c\u2069", "\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}"},
        {"\u200e\u200f\u061c", "\\u{200e}\\u{200f}\\u{61c}"},
        {"Kick\u200b", "Kick\\u{200b}"},
        {"a\u200cb\u200dc\u2060d", "a\\u{200c}b\\u{200d}c\\u{2060}d"},
        {"\ufeffSession", "\\u{feff}Session"},
        {"soft\u00adhyphen", "soft\\u{ad}hyphen"},
        // Tag characters spell a hidden "Hi" (four-byte forms).
        {"x\U000E0048\U000E0069", "x\\u{e0048}\\u{e0069}"},
        // Neighbours of the escaped ranges stay: en space, dash, narrow nbsp,
        // a variation selector after a heart, right-to-left letters.
        {"a\u2002b\u2010c\u202fd", "a\u2002b\u2010c\u202fd"},
        {"\u2764\ufe0f", "\u2764\ufe0f"},
        {"\u05e9\u05dc\u05d5\u05dd \u0645", "\u05e9\u05dc\u05d5\u05dd \u0645"},
        {"\ufeef\ufffc\ufffd", "\ufeef\ufffc\ufffd"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(printable_line(text), expected) << PrintToString(text);
}

// On screen the joiners and marks that scripts and emoji sequences are written
// with stay; what breaks the line, hides text or reorders it is escaped as in
// the log.
TEST(Utf8, ScreenLineKeepsJoinersAndEscapesWhatHidesOrReorders) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Kept: a Persian word with its ZWNJ, an emoji ZWJ sequence, the
        // marks, the soft hyphen, the word joiner, zero-width space, BOM,
        // the combining grapheme joiner, variation selectors.
        {"\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645", "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"},
        {"\U0001F469\u200d\U0001F3A4 Vocals", "\U0001F469\u200d\U0001F3A4 Vocals"},
        {"a\u200eb\u200fc\u061cd", "a\u200eb\u200fc\u061cd"},
        {"soft\u00adhyphen", "soft\u00adhyphen"},
        {"a\u2060b\u200bc\ufeffd\u034fe", "a\u2060b\u200bc\ufeffd\u034fe"},
        {"\u2764\ufe0f \u8fba\U000E0100", "\u2764\ufe0f \u8fba\U000E0100"},
        // Escaped: controls, separators, embeddings, overrides, isolates,
        // deprecated format controls, annotations, tags, broken bytes.
        {"Verse\nChorus\r\t", "Verse\\nChorus\\r\\t"},
        {"\x1b[2J del\x7f", "\\x1b[2J del\\x7f"},
        {"c1 \xc2\x9b", "c1 \\u{9b}"},
        {"a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
        {"kick\u202egpj.exe", "kick\\u{202e}gpj.exe"},
        {"\u202a\u202b\u202c\u202d", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"\u2066a\u2067b\u2068c\u2069", "\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}"},
        {"\u206a\u206f", "\\u{206a}\\u{206f}"},
        {"\ufff9a\ufffab\ufffb", "\\u{fff9}a\\u{fffa}b\\u{fffb}"},
        {"x\U000E0001\U000E0048\U000E0069\U000E007F", "x\\u{e0001}\\u{e0048}\\u{e0069}\\u{e007f}"},
        {"bad \xff \xe2\x82", "bad \\xff \\xe2\\x82"},
        // Neighbours of the escaped ranges stay.
        {"\u202f\u2065\u2070\ufff8\ufffc", "\u202f\u2065\u2070\ufff8\ufffc"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(screen_line_logical(text), expected) << PrintToString(text);
        // Drawn, a line with no right-to-left letter comes out as it is.
        if (!text.starts_with("\u0645")) {
            EXPECT_EQ(screen_line(text), expected) << PrintToString(text);
        }
    }
    // The log keeps escaping the joiners and marks.
    EXPECT_EQ(printable_line("\U0001F469\u200d\U0001F3A4 Vocals"), "\U0001F469\\u{200d}\U0001F3A4 Vocals");
    EXPECT_EQ(printable_line("\u0645\u06cc\u200c\u062e"), "\u0645\u06cc\\u{200c}\u062e");
}

// Drawn, a line reads as its scripts need: right-to-left runs reordered by
// the bidi algorithm (paragraph direction from the first strong letter) and
// Arabic letters in the presentation form their neighbours call for. The
// expected forms follow the joining rules: a dual-joining letter takes its
// initial, medial or final form by whether it joins the letter before
// and/or after; alef and waw join only the letter before them; ZWNJ breaks
// a join, ZWJ causes one.
TEST(Utf8, ScreenLineDrawsRightToLeftShapedInVisualOrder) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // "می‌خواهم": meem initial, farsi yeh final | ZWNJ | khah initial,
        // waw final, alef isolated, heh initial, meem final; shown from the
        // right.
        {"\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645",
         "\ufee2\ufeeb\ufe8d\ufeee\ufea7\u200c\ufbfd\ufee3"},
        // Without the ZWNJ yeh joins khah: medial.
        {"\u0645\u06cc\u062e", "\ufea6\ufbff\ufee3"},
        // ZWJ makes beh join the alef before it, which cannot join on.
        {"\u0627\u200d\u0628", "\ufe90\u200d\ufe8d"},
        // Lam before alef is one ligature.
        {"\u0644\u0627", "\ufefb"},
        // Hebrew: letters from the right, the number still left to right.
        {"\u05e9\u05dc\u05d5\u05dd 12", "12 \u05dd\u05d5\u05dc\u05e9"},
        // Brackets mirror in a right-to-left run.
        {"(\u05d0)", "(\u05d0)"},
        // Left-to-right line (first strong letter V): the Persian run and the
        // number after it (Arabic context) read from the right.
        {"Vox \u0645\u06cc 2", "Vox 2 \ufbfd\ufee3"},
        // An escape reads left to right as one piece inside a Hebrew name.
        {"\u05d0\n\u05d1", "\u05d1\\n\u05d0"},
        {"\u05d0\u202e\u05d1", "\u05d1\\u{202e}\u05d0"},
        // Left to right, byte for byte.
        {"Guitar DI (2)", "Guitar DI (2)"},
        {"Caf\u00e9 \u2014 na\u00efve", "Caf\u00e9 \u2014 na\u00efve"},
        {"\U0001F469\u200d\U0001F3A4 Vocals", "\U0001F469\u200d\U0001F3A4 Vocals"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(screen_line(text), expected) << PrintToString(text);
    // Where a caret maps to the characters (a field being edited) or another
    // engine shapes the text (window titles) the order stays logical.
    EXPECT_EQ(screen_line_logical("\u0645\u06cc\u200c\u062e"), "\u0645\u06cc\u200c\u062e");
    // The primitive on its own: the shaped form of an already clean line.
    EXPECT_EQ(visual_line("\u0644\u0627 1"), "1 \ufefb");
    EXPECT_EQ(visual_line("plain"), "plain");
}

}  // namespace
}  // namespace quorvane::base

namespace quorvane::base {
namespace {

TEST(Utf8Classes, LettersAndNumbersOfEveryScript) {
    struct Case {
        char32_t c;
        bool alnum;
    } cases[] = {
        {U'a', true},    {U'Z', true},     {U'7', true},     {U'-', false},    {U' ', false},  {U'_', false},
        {0xE9, true},    // é
        {0x4E2D, true},  // a CJK ideograph
        {0x0663, true},  // Arabic-Indic digit three
        {0xB2, true},    // superscript two: a number the C library's classes miss
        {0xBD, true},    // one half
        {0x2460, true},  // circled digit one
        {0x20AC, false}, // euro sign
        {0x2014, false}, // em dash
        {0x1F600, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_unicode_letter_or_number(c.c), c.alnum) << std::hex << static_cast<std::uint32_t>(c.c);
}

// Expected texts are Python's str.lower() of the same input: full mapping,
// the word-final sigma, the dotted capital I as two characters, titlecase
// digraphs; bytes that are not UTF-8 stay where they were.
TEST(Utf8, LowerCaseAsPython) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"ABC def 123", "abc def 123"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82 \xcf\x83\xce\xb1\xcf\x82"},
        {"\xCE\xA3", "\xcf\x83"},
        {"\xCE\x91\xCE\xA3.", "\xce\xb1\xcf\x82."},
        {"\xC4\xB0stanbul", "i\xcc\x87stanbul"},
        {"STRA\xE1\xBA\x9E" "E", "stra\xc3\x9f" "e"},
        {"\xC3\x80\xC3\x89\xC3\x8E \xC3\x9Cn\xC3\xAF" "code", "\xc3\xa0\xc3\xa9\xc3\xae \xc3\xbcn\xc3\xaf" "code"},
        {"\xC7\x85", "\xc7\x86"},
        {"A\xFF" "B\xC3" "C\xCE\xA3", "a\xff" "b\xc3" "c\xcf\x82"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(unicode_lower(in), want) << PrintToString(std::string(in));
}

}  // namespace
}  // namespace quorvane::base
