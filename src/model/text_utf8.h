#pragma once
// UTF-8 helpers for the model's texts: texts stay valid UTF-8, so cuts fall on
// character boundaries and characters are counted, not bytes. Decoding,
// encoding and trimming are the shared ones in base/utf8.h.
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/utf8.h"

namespace quorvane::model {

// The one Unicode scalar value that `text` encodes; none when it holds fewer or
// more, or is not valid UTF-8.
std::optional<char32_t> single_scalar(std::string_view text);

// The longest prefix of at most `count` characters (the shared cut).
using base::first_chars;

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary (bytes that are not valid UTF-8 count as characters of one byte).
std::string_view within_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace quorvane::model
