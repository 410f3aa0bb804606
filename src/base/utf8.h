#pragma once
// UTF-8 helpers shared by every library: checking, decoding, repairing text
// from outside and cutting at character boundaries. Well-formed means the
// shortest form of a scalar value: no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::base {

// A character decoded at some place of a text: its value and its length in
// bytes, or length 0 when the bytes there do not start a well-formed character.
struct Utf8Char {
    char32_t value = 0;
    std::size_t length = 0;
};

// The character at byte `i` of `text` (i < text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t i) noexcept;

// How many bytes from `i` on form the longest start of a well-formed
// character: its whole length when one is there, fewer when the text breaks
// off or a byte does not fit, 0 when text[i] cannot begin a character.
std::size_t utf8_well_formed_prefix(std::string_view text, std::size_t i) noexcept;

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// The bytes as UTF-8, each maximal ill-formed part (the longest start of a
// character that breaks off, or a single byte) replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// Largest length <= max that does not split a UTF-8 character of `text`.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max) noexcept;

// `text` fit for one line of a log or the status line, where outside text
// (file names, error texts of other programs) must neither start a new line
// nor reach a terminal as a command: C0 controls and DEL ("\n", "\r", "\t",
// "\x1b", "\x7f"), C1 controls ("\u{9b}"), the line and paragraph separators
// ("\u{2028}"), every character that draws nothing but changes what the line
// shows (bidi controls and marks "\u{202e}" "\u{200f}", zero-width
// characters and joiners "\u{200b}" "\u{200d}", the BOM "\u{feff}", the soft
// hyphen "\u{ad}", tags "\u{e0041}") and each byte that is not part of
// well-formed UTF-8 ("\xff") are written as escapes. Everything else,
// backslashes and variation selectors included, stays. The log variant: a
// log is read in terminals and editors that may show none of these.
std::string printable_line(std::string_view text);

// `text` as one line on screen shows a name (session, track, clip, file...):
// in headers, lists, menus and labels. Escaped as printable_line escapes
// them: what breaks a line (C0 and C1 controls, DEL, the line and paragraph
// separators), what changes the order of what follows (the bidi embeddings,
// overrides and isolates U+202A-202E, U+2066-2069), what hides text (the
// interlinear annotations U+FFF9-FFFB, the tag characters U+E0000-E007F and
// the unassigned rest of their plane), the deprecated format controls
// U+206A-206F, and bytes of no well-formed character. Kept, because scripts
// and emoji need them: the joiners ZWNJ, ZWJ and the word joiner, the marks
// LRM, RLM and ALM, the soft hyphen, zero-width spaces, variation selectors.
// Then in the form the toolkit draws, glyph by glyph from the left
// (visual_line); each escape reads left to right as one piece.
std::string screen_line(std::string_view text);

// As screen_line, in stored (logical) order and unshaped: for text another
// engine shapes (window titles) and for a one-line field, whose caret maps
// to the characters (while it is edited a right-to-left name shows its
// letters unjoined, left to right).
std::string screen_line_logical(std::string_view text);

// `line` (one line, well-formed UTF-8) in visual order with its Arabic
// letters shaped, for a renderer that draws one glyph per character from the
// left and knows neither: the bidi algorithm reorders it (paragraph
// direction from the first strong character, left to right when there is
// none; mirrored brackets mirrored) and the letters take the presentation
// forms (U+FB50-FDFF, U+FE70-FEFF) their neighbours call for, ZWNJ breaking
// a join and ZWJ causing one, lam-alef as its ligature. The joiners and marks
// stay. A line with no right-to-left character comes back as it is.
std::string visual_line(std::string_view line);

// Appends the UTF-8 form of `c`; surrogates and values above U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Unicode letters and numbers (the general categories L and N). The C.UTF-8
// locale's classes carry the tables for letters and decimal digits; the other
// numbers (superscripts, fractions, circled numbers...) are listed here. Where
// that locale is missing only ASCII counts.
bool is_unicode_letter_or_number(char32_t c) noexcept;

// Unicode's White_Space characters.
bool is_unicode_space(char32_t c) noexcept;

// `text` without Unicode white space at either end; bytes that are not
// well-formed UTF-8 are never white space.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// The longest prefix of at most `count` characters. Bytes that are not valid
// UTF-8 count as one character each, so a cut never splits a valid character.
std::string_view first_chars(std::string_view text, std::size_t count) noexcept;

// `text` in Unicode lower case by the full mapping of the root locale (as
// Python's str.lower(): "İ" gives "i̇", a word-final "Σ" gives "ς"); bytes that
// are not well-formed UTF-8 are kept as they are. The one lower-casing of
// names for sorts and filters.
std::string unicode_lower(std::string_view text);

}  // namespace quorvane::base
