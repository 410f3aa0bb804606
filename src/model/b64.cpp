/*
 * Converts bytes to base64 text and back. Both directions handle whole groups first, three bytes
 * against four characters, and then treat a short last group on its own. The decoding table is
 * built at compile time from the encoder's alphabet, so the two cannot disagree. Nothing is kept
 * between calls, and bad input to the decoder gives nullopt rather than an exception.
 */
#include "model/b64.h"

namespace quorvane::model::b64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Counted without blanks and padding: 22369621 whole groups and 3 more characters, which decode to
// 67108865 bytes.
constexpr std::size_t kMaxDataChars = 89478487;

// 6-bit value of each byte; 64 for anything outside the alphabet.
struct DecodeTable {
    // Valid values fit in six bits, so 64 sets a bit that none of them has and one test can check
    // several characters at once.
    std::uint8_t value[256];
    constexpr DecodeTable() : value{} {
        for (auto& v : value) v = 64;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    std::string out;
    // The exact final size, which the writes through o rely on: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.resize((n + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    } else if (n - i == 1) {
        // One byte fills two characters, the low four bits of the second being zero: 0x4D gives 19
        // and 16, so "TQ==".
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    }
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    // Blanks may stand anywhere; only a text that has some needs a copy.
    std::string compact;
    std::string_view s = text;
    for (const char c : text) {
        if (is_blank(c)) {
            compact.reserve(text.size());
            // Filtering restarts from the beginning, so one pass removes every blank and the outer
            // loop can stop.
            for (const char d : text) {
                if (!is_blank(d)) compact.push_back(d);
            }
            s = compact;
            break;
        }
    }
    const std::size_t n = s.size();
    std::size_t padding = 0;
    if (n >= 2 && s[n - 1] == '=' && s[n - 2] == '=') {
        padding = 2;
    } else if (n >= 1 && s[n - 1] == '=') {
        padding = 1;
    }
    const std::size_t data_len = n - padding;
    // A lone last character carries six bits, too few for a byte.
    if (data_len % 4 == 1) return std::nullopt;
    // Padding must complete the group: "TQ" and "TQ==" pass, "TQ=" does not.
    if (padding > 0 && n % 4 != 0) return std::nullopt;
    if (data_len > kMaxDataChars) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    for (; i + 4 <= data_len; i += 4) {
        const std::uint32_t a = kDecode.value[p[i]], b = kDecode.value[p[i + 1]];
        const std::uint32_t c = kDecode.value[p[i + 2]], d = kDecode.value[p[i + 3]];
        if ((a | b | c | d) & 64) return std::nullopt;  // also catches an "=" inside the data
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    // Only 0, 2 or 3 can be left, since 1 was refused above.
    const std::size_t rest = data_len - i;
    if (rest >= 2) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < rest; ++k) {
            const std::uint32_t x = kDecode.value[p[i + k]];
            if (x & 64) return std::nullopt;
            v |= x << (18 - 6 * k);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (rest == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

}  // namespace quorvane::model::b64
