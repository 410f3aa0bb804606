// Strict JSON text reader. It is iterative (an explicit stack of open containers),
// so nesting depth is bounded by the option, never by the thread's stack.
//
// Positions: the column is the number of bytes of the current line that the reader
// had consumed when it stopped; errors found while looking at a character count
// that character as consumed ("x" fails at column 1, the empty text at column 0).
#include "json/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "json/number_text.h"

namespace quorvane::json {

namespace {

// Which message is used depends on what was open when the text ended. A literal or number that is
// cut short, such as "tru" or "1.", counts as a missing value.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// JSON allows just these four characters as white space; std::isspace would also take vertical tab
// and form feed.
inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes that end a plain run inside a string: quote, backslash, control
// characters and anything outside ASCII (which needs UTF-8 checking).
struct PlainTable {
    // The index is an unsigned byte, so 256 entries cover each possible one. Byte 0x7F counts as
    // plain.
    bool plain[256];
    constexpr PlainTable() : plain{} {
        for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;

// Returns -1 for a character that is not a hex digit, so callers must test the sign before using
// the result.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Parser {
public:
    // Bytes are viewed as unsigned so that those from 0x80 up stay positive and can index the
    // table. The parser copies neither the text nor the options; both must outlive it.
    Parser(std::string_view text, const ParseOptions& options)
        : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), text_(text),
          options_(options) {}

    Result<Value> run();

private:
    // An open container. The pointer leads into the tree being built and stays valid because only
    // the innermost container grows: a parent array can reallocate its elements only after the
    // child's frame has been popped.
    struct Frame {
        Value* node;
        bool object;
    };

    // ---- positions and errors ------------------------------------------------
    Error error_at(const char* message, std::size_t index) const {
        Error e{message};
        std::size_t line_start = 0;
        std::size_t line = 1;
        for (std::size_t k = 0; k < index; ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        e.line = line;
        e.column = index - line_start;
        return e;
    }
    // Position of what was consumed so far.
    std::unexpected<Error> err(const char* message) const { return std::unexpected(error_at(message, i_)); }
    // Position counting the character being looked at as consumed.
    std::unexpected<Error> peek_err(const char* message) const {
        // At the end there is no character to count, so the position stays at the text's length.
        return std::unexpected(error_at(message, i_ < n_ ? i_ + 1 : n_));
    }

    // Skips white space; returns the next byte or -1 at the end.
    int peek_ws() {
        while (i_ < n_ && is_ws(s_[i_])) ++i_;
        // A byte becomes an int from 0 to 255, so -1 cannot be mistaken for input.
        return i_ < n_ ? s_[i_] : -1;
    }
    int peek() const { return i_ < n_ ? s_[i_] : -1; }

    Result<void> parse_ident(const char* rest);
    Result<void> parse_number(Value& slot);
    Result<void> parse_string(std::string& out);
    Result<void> parse_escape(std::string& out);
    Result<std::uint32_t> read_hex4();
    Result<void> check_utf8();

    const unsigned char* s_;
    std::size_t n_;
    // Index of the next unread byte. It only moves forward and never passes n_, which the unsigned
    // subtraction in read_hex4 relies on.
    std::size_t i_ = 0;
    std::string_view text_;
    const ParseOptions& options_;
};

// Matches the rest of null, true or false after the caller has consumed the first letter. The
// wrong character counts as consumed, so "nux" fails at column 3. What follows the word is left to
// run(), which rejects "nullx" as trailing characters.
Result<void> Parser::parse_ident(const char* rest) {
    for (const char* r = rest; *r; ++r) {
        if (i_ >= n_) return err(kEofValue);
        const unsigned char c = s_[i_++];
        if (c != static_cast<unsigned char>(*r)) return err(kExpectedIdent);
    }
    return {};
}

// Called with i_ on the minus sign or first digit, not past it. It first walks the JSON number
// grammar, then converts: whole numbers to a 64-bit integer if they fit, everything else to a
// double.
Result<void> Parser::parse_number(Value& slot) {
    const std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
        negative = true;
        ++i_;
    }
    if (i_ >= n_) return err(kEofValue);
    const std::size_t digits_start = i_;
    const unsigned char first = s_[i_++];
    if (first == '0') {
        // A leading zero must stand alone, so "01" fails at column 2.
        if (i_ < n_ && is_digit(s_[i_])) return peek_err(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
    } else {
        return err(kInvalidNumber);
    }
    const std::size_t digits_end = i_;
    // The spelling decides the type, not the amount: 1.0 and 1e2 become doubles although they are
    // whole.
    bool is_float = false;
    if (i_ < n_ && s_[i_] == '.') {
        is_float = true;
        ++i_;
        const std::size_t frac_start = i_;
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
        // At least one digit must follow the point. "1.x" is an invalid number, while "1." is text
        // that ended too early.
        if (i_ == frac_start) return peek_err(i_ < n_ ? kInvalidNumber : kEofValue);
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
        is_float = true;
        ++i_;
        if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
        // Covers both "1e" and "1e+", and makes the read on the next line stay within the text.
        if (i_ >= n_) return err(kEofValue);
        if (!is_digit(s_[i_++])) return err(kInvalidNumber);
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
    }
    const char* b = text_.data();
    if (!is_float) {
        std::uint64_t magnitude = 0;
        // The digits are read without the sign, so the full unsigned range is available. More than
        // 64 bits gives an error code and falls through to the double conversion.
        auto r = std::from_chars(b + digits_start, b + digits_end, magnitude);
        if (r.ec == std::errc()) {
            if (!negative) {
                // Non-negative integers are stored as unsigned, even small ones; only text with a
                // minus sign gives a signed integer.
                slot = magnitude;
                return {};
            }
            // The limit is 2^63, one more than the largest signed value. So -9223372036854775808
            // stays an integer and -9223372036854775809 becomes a double.
            if (magnitude <= (std::uint64_t{1} << 63)) {
                // Two's complement: -magnitude fits although +magnitude may not.
                slot = static_cast<std::int64_t>(0 - magnitude);
                return {};
            }
        }
        // Beyond the 64-bit ranges: kept as the nearest double.
    }
    auto parsed = parse_decimal_text(std::string_view(b + start, i_ - start));
    // The grammar has already been checked above, so a failure at this point is reported as a
    // matter of range, not of syntax.
    if (!parsed) return err(kNumberOutOfRange);
    slot = *parsed;
    return {};
}

Result<std::uint32_t> Parser::read_hex4() {
    if (n_ - i_ < 4) {
        i_ = n_;
        return err(kEofString);
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(s_[i_ + k]);
        if (h < 0) {
            i_ += 4;
            return err(kInvalidEscape);
        }
        // Each digit shifts the earlier ones up by four bits: "00e9" ends as 14 * 16 + 9 = 233.
        v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    i_ += 4;
    return v;
}

// Called with i_ just past the backslash; appends the decoded character to out as UTF-8.
Result<void> Parser::parse_escape(std::string& out) {
    if (i_ >= n_) return err(kEofString);
    const unsigned char c = s_[i_++];
    switch (c) {
        case '"': out.push_back('"'); return {};
        case '\\': out.push_back('\\'); return {};
        case '/': out.push_back('/'); return {};
        case 'b': out.push_back('\b'); return {};
        case 'f': out.push_back('\f'); return {};
        case 'n': out.push_back('\n'); return {};
        case 'r': out.push_back('\r'); return {};
        case 't': out.push_back('\t'); return {};
        case 'u': break;
        default: return err(kInvalidEscape);
    }
    auto first = read_hex4();
    if (!first) return std::unexpected(first.error());
    const std::uint32_t n1 = *first;
    // A trailing surrogate cannot come first. Half a pair has no valid UTF-8 form, so it is
    // refused rather than stored.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return err(kLoneSurrogate);
    // Outside the surrogate range the four digits are the code point itself.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        base::append_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (i_ >= n_) return err(kEofString);
    if (s_[i_] != '\\') {
        ++i_;
        return err(kEndOfHexEscape);
    }
    ++i_;
    if (i_ >= n_) return err(kEofString);
    if (s_[i_] != 'u') {
        ++i_;
        return err(kEndOfHexEscape);
    }
    ++i_;
    auto second = read_hex4();
    if (!second) return std::unexpected(second.error());
    const std::uint32_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return err(kLoneSurrogate);
    base::append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

// Checks one UTF-8 sequence starting at i_ (a byte >= 0x80) and consumes it.
// On an error the byte that broke the sequence counts as consumed.
Result<void> Parser::check_utf8() {
    // A length of zero means that no well-formed sequence starts here.
    if (const std::size_t len = base::decode_utf8(text_, i_).length) {
        i_ += len;
        return {};
    }
    // The extra one counts the byte that broke the sequence. When the text ends inside a sequence
    // there is no such byte, so the index is held at n_.
    i_ = std::min(n_, i_ + base::utf8_well_formed_prefix(text_, i_) + 1);
    return err(kInvalidCodePoint);
}

// Called with i_ just past the opening quote.
Result<void> Parser::parse_string(std::string& out) {
    // run() passes the same key string for each member, so without this the names would run
    // together.
    out.clear();
    for (;;) {
        const std::size_t run = i_;
        while (i_ < n_ && kPlain.plain[s_[i_]]) ++i_;
        // A whole run of plain bytes is copied in one append, so ordinary text is not added byte
        // by byte.
        out.append(text_.data() + run, i_ - run);
        if (i_ >= n_) return err(kEofString);
        const unsigned char c = s_[i_];
        if (c == '"') {
            ++i_;
            return {};
        }
        if (c == '\\') {
            ++i_;
            if (auto r = parse_escape(out); !r) return r;
        } else if (c < 0x20) {
            ++i_;
            return err(kControlCharacter);
        } else {
            // The start is kept because check_utf8 moves i_ past the sequence; the bytes are then
            // copied unchanged. The table leaves only bytes from 0x80 up for this branch.
            const std::size_t seq = i_;
            if (auto r = check_utf8(); !r) return r;
            out.append(text_.data() + seq, i_ - seq);
        }
    }
}

// Alternates two steps: read one value into *slot, then close finished containers and find the
// next slot. For "[1]" the bracket pushes a frame, the second step adds an empty element, the
// first fills it with 1, and the closing bracket empties the stack so that root is returned.
Result<Value> Parser::run() {
    Value root;
    std::vector<Frame> stack;
    std::string key;
    Value* slot = &root;

    for (;;) {
        // ---- one value into *slot --------------------------------------------
        int c = peek_ws();
        bool opened = false;
        switch (c) {
            // Reached for blank text and when the text ends right after a colon.
            case -1: return peek_err(kEofValue);
            case 'n':
                ++i_;
                if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
                *slot = nullptr;
                break;
            case 't':
                ++i_;
                if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
                *slot = true;
                break;
            case 'f':
                ++i_;
                if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
                *slot = false;
                break;
            case '"': {
                ++i_;
                *slot = Value::string_t();
                // The string is decoded straight into the tree. The slot has to hold a string
                // already, because get_ref throws when the stored type differs.
                if (auto r = parse_string(slot->get_ref<Value::string_t&>()); !r)
                    return std::unexpected(r.error());
                break;
            }
            case '[':
            case '{': {
                // Checked before the container is opened: with a limit of 2, "[[1]]" passes and a
                // third nested bracket fails. A limit of 0 still admits plain values.
                if (stack.size() >= options_.max_depth) return peek_err(kRecursionLimit);
                ++i_;
                const bool object = c == '{';
                *slot = object ? Value::object() : Value::array();
                stack.push_back(Frame{slot, object});
                opened = true;
                break;
            }
            default:
                if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
                    if (auto r = parse_number(*slot); !r) return std::unexpected(r.error());
                    break;
                }
                return peek_err(kExpectedValue);
        }

        // ---- after a value (or just inside a new container) ------------------
        bool first = opened;
        // A continue here means that a container was closed and its parent must now be looked at;
        // a break means that slot points to the place for the next value.
        for (;;) {
            if (stack.empty()) {
                // Once the outermost value is complete, only white space may follow.
                if (peek_ws() != -1) return peek_err(kTrailingCharacters);
                return root;
            }
            Frame& top = stack.back();
            c = peek_ws();
            if (!top.object) {
                if (c == -1) return peek_err(kEofList);
                if (c == ']') {
                    ++i_;
                    stack.pop_back();
                    // The closed container is itself an element of its parent, so the parent now
                    // expects a comma or its own end.
                    first = false;
                    continue;
                }
                if (!first) {
                    if (c != ',') return peek_err(kExpectedListEnd);
                    ++i_;
                    c = peek_ws();
                    // Looking past the comma lets "[1,]" be reported as a trailing comma instead
                    // of a missing value.
                    if (c == ']') return peek_err(kTrailingComma);
                    if (c == -1) return peek_err(kEofValue);
                }
                auto& arr = top.node->get_ref<Value::array_t&>();
                // The element is added before its address is taken, since growing the array may
                // move the earlier ones.
                arr.emplace_back();
                slot = &arr.back();
                break;
            }
            // object
            if (c == -1) return peek_err(kEofObject);
            if (c == '}') {
                ++i_;
                stack.pop_back();
                first = false;
                continue;
            }
            if (first) {
                if (c != '"') return peek_err(kKeyMustBeString);
            } else {
                if (c != ',') return peek_err(kExpectedObjectEnd);
                ++i_;
                c = peek_ws();
                if (c == '}') return peek_err(kTrailingComma);
                if (c == -1) return peek_err(kEofValue);
                if (c != '"') return peek_err(kKeyMustBeString);
            }
            ++i_;
            if (auto r = parse_string(key); !r) return std::unexpected(r.error());
            auto& obj = top.node->get_ref<Value::object_t&>();
            // Adds a null member if the name is new and leaves an existing one untouched, so one
            // lookup serves both the insertion and the duplicate check.
            auto [it, inserted] = obj.try_emplace(key);
            if (!inserted) {
                if (options_.reject_duplicate_keys) {
                    // A duplicate is reported before its colon and value are read, at the position
                    // just after the name. The message is filled in afterwards because it contains
                    // the key.
                    Error e = error_at("", i_ < n_ ? i_ + 1 : n_);
                    e.message = fmt::format("duplicate field `{}`", key);
                    return std::unexpected(std::move(e));
                }
                it->second = nullptr;  // the later member wins
            }
            c = peek_ws();
            if (c == -1) return peek_err(kEofObject);
            if (c != ':') return peek_err(kExpectedColon);
            ++i_;
            slot = &it->second;
            break;
        }
    }
}

}  // namespace

// Exceptions end here and become an error without a position, so callers have one way to handle
// failure. The parser lives only for this call, and the returned tree owns its strings, so the
// text may go away afterwards.
Result<Value> parse(std::string_view text, const ParseOptions& options) {
    try {
        Parser p(text, options);
        return p.run();
    } catch (const std::exception& e) {
        // Only allocation can throw here.
        return fail(fmt::format("cannot read JSON text: {}", e.what()));
    }
}

std::string describe_with_position(const Error& error) {
    return fmt::format("{} at line {} column {}", error.message, error.line, error.column);
}

}  // namespace quorvane::json
