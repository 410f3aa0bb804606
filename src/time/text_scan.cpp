#include "time/text_scan.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/ascii.h"
#include "base/numeric.h"
#include "base/utf8.h"

namespace quorvane::time {

namespace {

// Compares with ASCII digits directly, so neither the locale nor bytes of multi-byte characters
// can count as digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The parsers below don't skip spaces themselves: " 5" is refused unless the caller trims it
// first.
std::string_view trim_space(std::string_view text) { return base::trim_unicode_space(text); }

// Takes one optional sign and then digits up to the end. Empty text, a lone sign, a second sign,
// any other character or a value beyond 64 bits gives nullopt.
std::optional<std::int64_t> parse_int(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate the magnitude in 128 bits; 2^63 itself is allowed for "-".
    const base::i128 limit = static_cast<base::i128>(base::kI64Max) + (negative ? 1 : 0);
    base::i128 value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking after every digit keeps the value close to 2^63, so even a very long digit
        // string can't overflow the 128-bit accumulator.
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int64_t>(negative ? -value : value);
}

// Strips the sign, handles the named values, checks the grammar by hand, and only then lets
// from_chars convert. The sign has to go first because from_chars doesn't accept a leading plus.
std::optional<double> parse_real(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (base::iequals(text, "inf") || base::iequals(text, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (base::iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Grammar check: digits [. digits] | . digits, then [e|E [sign] digits].
    std::size_t i = 0;
    const std::size_t int_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    const std::size_t int_len = i - int_start;
    std::size_t frac_len = 0;
    std::size_t frac_start = i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        frac_start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        frac_len = i - frac_start;
    }
    // One side of the point may be empty, as in "5." or ".5", but not both, so "." and "e5" are
    // refused.
    if (int_len == 0 && frac_len == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        const std::size_t exp_start = i;
        while (i < text.size() && is_digit(text[i])) {
            // Saturate far beyond any double exponent; only the direction matters then.
            if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars reports overflow and underflow with the same code and leaves value unchanged, so
    // the direction has to be worked out here.
    if (r.ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal exponent of the
        // first significant digit.
        const std::string_view int_digits = text.substr(int_start, int_len);
        const std::string_view frac_digits = text.substr(frac_start, frac_len);
        std::int64_t lead = 0;
        bool found = false;
        for (std::size_t k = 0; k < int_digits.size() && !found; ++k) {
            if (int_digits[k] != '0') {
                // Power of ten of the first non-zero digit: 3 for "1234", and -3 for "0.001"
                // through the fraction loop.
                lead = static_cast<std::int64_t>(int_digits.size() - 1 - k);
                found = true;
            }
        }
        for (std::size_t k = 0; k < frac_digits.size() && !found; ++k) {
            if (frac_digits[k] != '0') {
                lead = -static_cast<std::int64_t>(k + 1);
                found = true;
            }
        }
        if (!found) return sign * 0.0;
        // "1e400" gives 0 + 400, so infinity; "0.001e-400" gives -3 - 400, so zero. Comparing with
        // 0 is enough because only magnitudes far from 1 are out of range.
        value = (lead + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    // Multiplying by the sign, rather than subtracting from zero, keeps "-0" as negative zero.
    return sign * value;
}

}  // namespace quorvane::time
