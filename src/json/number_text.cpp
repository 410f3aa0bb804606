/*
 * Turns number text into doubles, and floating-point values into text, with std::from_chars and
 * std::to_chars, so the locale plays no part. On the way out, shortest_digits splits a value into
 * bare digits and a point position, which write_shortest and plain_decimal then lay out under
 * their own rules. On the way in, the range error of from_chars does not tell overflow from
 * underflow, so the text is scanned a second time to decide. No state is kept between calls.
 */
#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quorvane::json {

namespace {

// The decimal exponent of the first significant digit of a grammar-checked
// number text; only its sign and rough size matter (it tells overflow from underflow).
long long magnitude_exponent(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    long long point = 0;  // digits before the decimal point
    long long first_nonzero = -1;
    long long index = 0;
    bool in_fraction = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '.') {
            in_fraction = true;
            continue;
        }
        if (c == 'e' || c == 'E') break;
        if (!in_fraction) ++point;
        if (c != '0' && first_nonzero < 0) first_nonzero = index;
        ++index;
    }
    long long exp = 0;
    if (i < t.size()) {
        ++i;
        bool neg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
        for (; i < t.size(); ++i) {
            // The cap keeps exp below ten billion, so an exponent with any number of digits cannot
            // overflow long long.
            if (exp < 1'000'000'000) exp = exp * 10 + (t[i] - '0');
        }
        if (neg) exp = -exp;
    }
    if (first_nonzero < 0) return 0;
    // For 0.001e-400 this is 1 - 3 - 400 = -402, for 123e400 it is 3 - 0 + 400 = 403.
    return point - first_nonzero + exp;
}

// Shortest digits of a finite non-zero-or-zero value: digits without sign or
// point, and the decimal point position kk (value = 0.d1d2... x 10^kk).
template <class F>
int shortest_digits(F v, char* digits, int& kk) {
    char buf[64];
    // With no precision given, to_chars emits the fewest digits that read back as the same F:
    // 120.0 becomes 1.2e+02, hence digits 12, n = 2 and kk = 3.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') ++p;
    int n = 0;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    int exp = 0;
    // from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
    kk = exp + 1;
    return n;
}

// A kk above max_fixed, or not above min_small, selects the exponent form. With the double limits
// 16 and -5, 1e15 (kk 16) is written out and 1e16 (kk 17) is not; 0.00001 (kk -4) is written out
// and 1e-6 (kk -5) is not. The longest double takes 24 bytes, so wider limits must be checked
// against kNumberRoom.
template <class F>
char* write_shortest(char* o, F v, int max_fixed, int min_small) {
    if (!std::isfinite(v)) {
        std::memcpy(o, "null", 4);
        return o + 4;
    }
    char digits[32];
    int kk = 0;
    const int n = shortest_digits(v, digits, kk);
    // signbit also catches negative zero, which v < 0 would miss; it comes out as -0.0.
    if (std::signbit(v)) *o++ = '-';
    if (n <= kk && kk <= max_fixed) {
        // A whole number: the digits, zeros up to the point, then ".0".
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
        for (int k = n; k < kk; ++k) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else if (0 < kk && kk <= max_fixed) {
        std::memcpy(o, digits, static_cast<std::size_t>(kk));
        o += kk;
        *o++ = '.';
        std::memcpy(o, digits + kk, static_cast<std::size_t>(n - kk));
        o += n - kk;
    } else if (min_small < kk && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int k = kk; k < 0; ++k) *o++ = '0';
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
            o += n - 1;
        }
        *o++ = 'e';
        o = std::to_chars(o, o + 8, kk - 1).ptr;
    }
    return o;
}

}  // namespace

std::optional<double> parse_decimal_text(std::string_view text) {
    double v = 0.0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc()) return v;
    // 1e-400 scans to -399 and becomes zero; 1e400 scans to 401 and falls through to nullopt.
    if (r.ec == std::errc::result_out_of_range && magnitude_exponent(text) < 0) {
        return (!text.empty() && text[0] == '-') ? -0.0 : 0.0;
    }
    return std::nullopt;
}

char* write_number(char* out, double v) { return write_shortest(out, v, 16, -5); }
char* write_number(char* out, float v) { return write_shortest(out, v, 13, -6); }

void append_number(std::string& out, double v) {
    char buf[kNumberRoom];
    out.append(buf, static_cast<std::size_t>(write_number(buf, v) - buf));
}

void append_number(std::string& out, float v) {
    char buf[kNumberRoom];
    out.append(buf, static_cast<std::size_t>(write_number(buf, v) - buf));
}

// The length grows with the exponent (1e300 gives 301 digits and then .0), so this builds a string
// instead of using a kNumberRoom buffer.
std::string plain_decimal(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char digits[32];
    int kk = 0;
    const int n = shortest_digits(v, digits, kk);
    std::string out;
    if (std::signbit(v)) out.push_back('-');
    if (kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (kk >= n) {
        out.append(digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(kk - n), '0');
        out.append(".0");
    } else {
        out.append(digits, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(digits + kk, static_cast<std::size_t>(n - kk));
    }
    return out;
}

}  // namespace quorvane::json
