/*
 * Turns an error value into its display text and compares two errors field by field; of the
 * messages, only the corrupt-slice one carries the two positions.
 */
#include "video/prores/error.h"

#include <fmt/format.h>

#include <string_view>

namespace quorvane::video::prores {

std::string Error::message() const {
    switch (kind) {
        case Kind::Truncated: return "truncated ProRes data";
        case Kind::Invalid: return fmt::format("invalid ProRes data: {}", text);
        case Kind::Unsupported: return fmt::format("unsupported ProRes feature: {}", text);
        case Kind::CorruptSlice: return fmt::format("corrupt slice {} in picture {}", slice, picture);
    }
    return "invalid ProRes data";
}

bool Error::operator==(const Error& o) const {
    // Texts are compared by content, because equal literals may still have different addresses.
    return kind == o.kind && std::string_view(text) == std::string_view(o.text) && picture == o.picture &&
           slice == o.slice;
}

}  // namespace quorvane::video::prores
