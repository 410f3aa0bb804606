#pragma once
// Base64 text of byte strings (RFC 4648 standard alphabet, "=" padding), used for
// the saved states of processors kept inside sessions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::model::b64 {

// 4 * ceil(n / 3) characters, padded, no line breaks.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// The bytes of a base64 text, or nullopt when it is not acceptable. Blanks (space,
// tab, line feed, form feed, carriage return) are ignored wherever they stand;
// unpadded text is accepted; the left-over bits of a short last group are not
// checked. At most 89478487 data characters (about 64 MiB of bytes).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace quorvane::model::b64
