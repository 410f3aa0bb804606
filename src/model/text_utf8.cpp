/*
 * Decodes character by character to tell whether a text is exactly one character and where a byte
 * limit may cut it.
 */
#include "model/text_utf8.h"

#include "base/utf8.h"

namespace quorvane::model {

std::optional<char32_t> single_scalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const base::Utf8Char d = base::decode_utf8(text, 0);
    if (d.length == 0 || d.length != text.size()) return std::nullopt;
    return d.value;
}

std::string_view within_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = base::decode_utf8(text, i).length;
        // Undecodable bytes advance by one, or the loop would never end.
        const std::size_t step = length == 0 ? 1 : length;
        if (i + step > max_bytes) break;
        i += step;
    }
    return text.substr(0, i);
}

}  // namespace quorvane::model
