#include "base/utf8.h"

#include <locale.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ushape.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace quorvane::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Scan {
    std::size_t fitting = 0;  // bytes that fit a well-formed character
    std::size_t needed = 0;   // length of the character the lead byte begins (0: none)
    char32_t value = 0;       // meaningful when fitting == needed
};

// Reads as much of one character at `i` as fits. The second byte's range is
// narrowed after E0, ED, F0 and F4, which rules out overlong forms, surrogates
// and values past U+10FFFF.
Scan scan(std::string_view s, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return {1, 1, c};
    Scan r;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        r.needed = 2;
        r.value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        r.needed = 3;
        r.value = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        r.needed = 4;
        r.value = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return r;
    }
    r.fitting = 1;
    while (r.fitting < r.needed && i + r.fitting < s.size()) {
        const unsigned char d = byte(i + r.fitting);
        if (r.fitting == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
        r.value = (r.value << 6) | (d & 0x3F);
        ++r.fitting;
    }
    return r;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t i) noexcept {
    const Scan r = scan(text, i);
    if (r.needed == 0 || r.fitting != r.needed) return {};
    return {r.value, r.needed};
}

std::size_t utf8_well_formed_prefix(std::string_view text, std::size_t i) noexcept { return scan(text, i).fitting; }

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = decode_utf8(text, i).length;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Scan r = scan(bytes, i);
        if (r.needed != 0 && r.fitting == r.needed) {
            out.append(bytes.substr(i, r.needed));
            i += r.needed;
        } else {
            out.append(kReplacement);
            i += r.fitting == 0 ? 1 : r.fitting;
        }
    }
    return out;
}

namespace {

using Range = std::pair<char32_t, char32_t>;

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) noexcept {
    return std::any_of(std::begin(ranges), std::end(ranges), [c](const Range& r) { return c >= r.first && c <= r.second; });
}

// What breaks a line or reaches a terminal as a command, in either variant:
// C0 controls, DEL, C1 controls, the line and paragraph separators.
bool breaks_line(char32_t c) noexcept {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// For the log: also every character that draws nothing yet changes what a
// line shows: the bidi embeddings, overrides, isolates and marks (which can
// make a name read in another order than it is stored), zero-width spaces,
// joiners and the BOM, the soft hyphen, invisible operators, interlinear
// annotations and the tag characters (which can carry a whole hidden text).
// Variation selectors stay: they pick the look of the character before them,
// as in emoji. A log is read in terminals and editors that may not show such
// characters at all, so every one is made visible there.
bool hidden_in_log(char32_t c) noexcept {
    static constexpr Range ranges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x17B4, 0x17B5}, {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF}, {0xE01F0, 0xE0FFF},
    };
    return breaks_line(c) || in_ranges(ranges, c);
}

// For the screen: only what hides text or changes its order. The joiners
// (ZWNJ, ZWJ, the word joiner), the marks (LRM, RLM, ALM), the soft hyphen
// and the other format characters scripts and emoji sequences are written
// with stay: a Persian word needs its ZWNJ, a family emoji its ZWJ.
// Escaped: the bidi embeddings, overrides and isolates (they reorder what
// follows), the deprecated format controls U+206A-206F (they change how
// digits and mirrored characters show), the interlinear annotation
// characters (they hide the annotation), and the tag characters with the
// unassigned rest of their plane (they carry text nobody sees).
bool hidden_on_screen(char32_t c) noexcept {
    static constexpr Range ranges[] = {
        {0x202A, 0x202E}, {0x2066, 0x2069}, {0x206A, 0x206F},
        {0xFFF9, 0xFFFB}, {0xE0000, 0xE00FF}, {0xE01F0, 0xE0FFF},
    };
    return breaks_line(c) || in_ranges(ranges, c);
}

// Byte ranges [first, second) of the escapes in a line.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// `text` with every character `hidden` picks, and each byte of no well-formed
// character, written as an escape: "\n", "\r", "\t", "\x1b", "\u{202e}".
// Where each escape went is added to `escapes` when given.
template <typename Hidden>
std::string escape_line(std::string_view text, Hidden hidden, Spans* escapes = nullptr) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        const std::size_t at = out.size();
        if (c.length == 0 || c.value < 0x80) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (c.length != 0 && !hidden(c.value)) {
                out += static_cast<char>(b);
                ++i;
                continue;
            }
            if (b == '\n') {
                out += "\\n";
            } else if (b == '\r') {
                out += "\\r";
            } else if (b == '\t') {
                out += "\\t";
            } else {
                // A control byte, or a byte of no well-formed character.
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
            if (escapes) escapes->emplace_back(at, out.size());
            ++i;
            continue;
        }
        if (hidden(c.value)) {
            out += "\\u{";
            std::string digits;
            for (char32_t v = c.value; v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
            out += digits;
            out += '}';
            if (escapes) escapes->emplace_back(at, out.size());
        } else {
            out.append(text, i, c.length);
        }
        i += c.length;
    }
    return out;
}

// Whether `c` can make any of a line read right to left.
bool right_to_left(char32_t c) noexcept {
    switch (u_charDirection(static_cast<UChar32>(c))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE: return true;
        default: return false;
    }
}

constexpr UChar kLri = 0x2066;  // left-to-right isolate
constexpr UChar kPdi = 0x2069;  // pop directional isolate

// The visual form of `line` (see visual_line). Each of `escapes` is handed
// to the bidi algorithm inside a left-to-right isolate, so "\n" next to a
// Hebrew letter stays "\n"; the isolates are taken out again, which is
// sound only where the line held none of its own (screen_line escapes them).
std::string visual_form(std::string_view line, const Spans& escapes) {
    bool rtl = false;
    for (std::size_t i = 0; i < line.size() && !rtl;) {
        const Utf8Char c = decode_utf8(line, i);
        if (c.length == 0) {
            ++i;
            continue;
        }
        rtl = right_to_left(c.value);
        i += c.length;
    }
    if (!rtl) return std::string(line);

    std::u16string logical;
    logical.reserve(line.size() + 2 * escapes.size());
    std::size_t next = 0;  // the next escape
    for (std::size_t i = 0; i < line.size();) {
        if (next < escapes.size() && escapes[next].first == i) logical.push_back(kLri);
        const Utf8Char c = decode_utf8(line, i);
        const char32_t v = c.length == 0 ? U'\uFFFD' : c.value;
        if (v > 0xFFFF) {
            logical.push_back(static_cast<UChar>(U16_LEAD(v)));
            logical.push_back(static_cast<UChar>(U16_TRAIL(v)));
        } else {
            logical.push_back(static_cast<UChar>(v));
        }
        i += c.length == 0 ? 1 : c.length;
        if (next < escapes.size() && escapes[next].second == i) {
            logical.push_back(kPdi);
            ++next;
        }
    }

    // Shaping goes first, on the logical order the joining rules are stated
    // in; the presentation forms keep the letters' bidi class.
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<std::int32_t>(logical.size());
    std::u16string shaped(logical.size() + 8, u'\0');
    constexpr std::uint32_t kShape =
        U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LAMALEF_RESIZE;
    std::int32_t shaped_length = u_shapeArabic(logical.data(), length, shaped.data(),
                                               static_cast<std::int32_t>(shaped.size()), kShape, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        shaped.resize(static_cast<std::size_t>(shaped_length));
        shaped_length = u_shapeArabic(logical.data(), length, shaped.data(), shaped_length, kShape, &status);
    }
    if (U_FAILURE(status)) return std::string(line);

    UBiDi* bidi = ubidi_open();
    if (bidi == nullptr) return std::string(line);
    ubidi_setPara(bidi, shaped.data(), shaped_length, UBIDI_DEFAULT_LTR, nullptr, &status);
    std::u16string visual(static_cast<std::size_t>(shaped_length) + 8, u'\0');
    std::int32_t visual_length = 0;
    if (U_SUCCESS(status))
        visual_length = ubidi_writeReordered(bidi, visual.data(), static_cast<std::int32_t>(visual.size()),
                                             UBIDI_DO_MIRRORING, &status);
    ubidi_close(bidi);
    if (U_FAILURE(status)) return std::string(line);
    visual.resize(static_cast<std::size_t>(visual_length));
    if (!escapes.empty()) std::erase_if(visual, [](char16_t u) { return u == kLri || u == kPdi; });

    std::string out(visual.size() * 3, '\0');
    std::int32_t written = 0;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &written, visual.data(),
                static_cast<std::int32_t>(visual.size()), &status);
    if (U_FAILURE(status)) return std::string(line);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

std::string printable_line(std::string_view text) { return escape_line(text, hidden_in_log); }

std::string screen_line_logical(std::string_view text) { return escape_line(text, hidden_on_screen); }

std::string screen_line(std::string_view text) {
    Spans escapes;
    const std::string escaped = escape_line(text, hidden_on_screen, &escapes);
    return visual_form(escaped, escapes);
}

std::string visual_line(std::string_view line) { return visual_form(line, {}); }

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max) noexcept {
    if (text.size() <= max) return text.size();
    std::size_t n = max;
    // text[n] is the first byte left out; if it continues a character, that
    // character must go too.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_unicode_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
    while (!text.empty()) {
        const Utf8Char d = decode_utf8(text, 0);
        if (d.length == 0 || !is_unicode_space(d.value)) break;
        text.remove_prefix(d.length);
    }
    while (!text.empty()) {
        // The last character starts at the last byte that does not continue one
        // (white space is at most three bytes long).
        std::size_t k = text.size() - 1;
        while (k > 0 && text.size() - k < 3 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
        const Utf8Char d = decode_utf8(text, k);
        if (d.length != text.size() - k || !is_unicode_space(d.value)) break;
        text.remove_suffix(d.length);
    }
    return text;
}

namespace {

// Numbers of the category No (superscripts, fractions, circled and
// parenthesised numbers...), which the C library's classes leave out.
bool other_number(char32_t c) noexcept {
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0xB2, 0xB3},     {0xB9, 0xB9},     {0xBC, 0xBE},     {0x9F4, 0x9F9},   {0xBF0, 0xBF2},
        {0xF2A, 0xF33},   {0x1369, 0x137C}, {0x17F0, 0x17F9}, {0x2070, 0x2070}, {0x2074, 0x2079},
        {0x2080, 0x2089}, {0x2150, 0x215F}, {0x2189, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF},
        {0x2776, 0x2793}, {0x2CFD, 0x2CFD}, {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F},
        {0x3251, 0x325F}, {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0x10107, 0x10133},
        {0x1D360, 0x1D378}, {0x1F100, 0x1F10C},
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

}  // namespace

bool is_unicode_letter_or_number(char32_t c) noexcept {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return false;
    return iswalnum_l(static_cast<wint_t>(c), utf8) != 0 || other_number(c);
}

std::string_view first_chars(std::string_view text, std::size_t count) noexcept {
    std::size_t i = 0;
    for (std::size_t chars = 0; chars < count && i < text.size(); ++chars) {
        const std::size_t length = decode_utf8(text, i).length;
        i += length == 0 ? 1 : length;
    }
    return text.substr(0, i);
}

namespace {

// One run of well-formed UTF-8 through ICU's full lower-case mapping in the
// root locale (a final sigma becomes "ς", "İ" two characters, as Python's
// str.lower() does). ASCII runs take the short way.
void lower_run(std::string& out, std::string_view run) {
    if (std::all_of(run.begin(), run.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char c : run) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::u16string wide(run.size(), u'\0');
    std::int32_t wide_length = 0;
    u_strFromUTF8(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_length, run.data(),
                  static_cast<std::int32_t>(run.size()), &status);
    if (U_FAILURE(status)) {
        out.append(run);
        return;
    }
    // Full lower-casing grows a text by at most three times (one UTF-16 unit
    // becomes at most three); ask again with the size ICU reports if not.
    std::u16string lower(static_cast<std::size_t>(wide_length) * 3 + 1, u'\0');
    std::int32_t lower_length =
        u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), wide_length, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        lower.assign(static_cast<std::size_t>(lower_length) + 1, u'\0');
        lower_length =
            u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), wide_length, "", &status);
    }
    if (U_FAILURE(status)) {
        out.append(run);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(lower_length) * 3 + 1);
    std::int32_t written = 0;
    u_strToUTF8(out.data() + at, static_cast<std::int32_t>(out.size() - at), &written, lower.data(), lower_length,
                &status);
    if (U_FAILURE(status)) {
        out.resize(at);
        out.append(run);
        return;
    }
    out.resize(at + static_cast<std::size_t>(written));
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        if (c.length != 0) {
            i += c.length;
            continue;
        }
        lower_run(out, text.substr(run, i - run));
        out.push_back(text[i++]);
        run = i;
    }
    lower_run(out, text.substr(run));
    return out;
}

}  // namespace quorvane::base
