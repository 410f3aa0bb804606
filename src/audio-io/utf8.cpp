/*
 * Copies well-formed UTF-8 unchanged and puts U+FFFD where a sequence is broken, so any input
 * gives valid UTF-8. An empty input gives an empty string.
 */
#include "audio-io/utf8.h"

namespace quorvane::audio_io::detail {

std::string utf8_lossy(std::span<const std::uint8_t> b) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    const std::size_t n = b.size();
    while (i < n) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        // C0 and C1 could only start overlong forms, so they fall through to the replacement
        // branch.
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // These bounds shut out overlong forms (E0, F0), surrogates (ED) and values above
            // U+10FFFF (F4).
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // The first continuation byte has the narrowed range, later ones 80..BF.
        std::size_t k = 1;
        for (; k <= need && i + k < n; ++k) {
            const std::uint8_t d = b[i + k];
            const std::uint8_t l = k == 1 ? lo : 0x80;
            const std::uint8_t h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) break;
        }
        if (k == need + 1) {
            out.append(reinterpret_cast<const char*>(b.data() + i), need + 1);
            i += need + 1;
        } else {
            out += kReplacement;
            // Skips only the bytes that fitted: E2 82 41 gives one U+FFFD, then "A". k is at least
            // 1, so the loop advances.
            i += k;
        }
    }
    return out;
}

}  // namespace quorvane::audio_io::detail
