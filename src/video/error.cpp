/*
 * Words a VideoError for display, adding the detail text where the kind carries one.
 */
#include "video/error.h"

#include <fmt/format.h>

namespace quorvane::video {

std::string VideoError::message() const {
    switch (kind) {
        case Kind::Unreadable: return fmt::format("not a readable movie: {}", text);
        case Kind::NoVideoTrack: return "the movie has no video track";
        case Kind::Unsupported: return fmt::format("unsupported: {}", text);
        case Kind::Decode: return fmt::format("could not decode the picture: {}", text);
        case Kind::NoFrame: return "no picture at that time";
    }
    // Reached only if kind holds a value outside the enum; the text is then left out.
    return "not a readable movie";
}

}  // namespace quorvane::video
