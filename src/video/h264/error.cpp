/*
 * Builds the readable text of an error: its kind selects the prefix, and the detail comes from the
 * bitstream code or the stored text.
 */
#include "video/h264/error.h"

#include <fmt/format.h>

namespace quorvane::video::h264 {

std::string Error::message() const {
    switch (kind_) {
        case Kind::Bitstream: return fmt::format("bitstream error: {}", bitstream::to_string(bit_));
        case Kind::Invalid: return fmt::format("invalid bitstream: {}", text_);
        case Kind::Unsupported: return fmt::format("unsupported: {}", text_);
        case Kind::MissingParameterSet: return fmt::format("missing parameter set: {}", text_);
    }
    // Covers a kind_ value outside the listed cases.
    return fmt::format("invalid bitstream: {}", text_);
}

}  // namespace quorvane::video::h264
