#pragma once
// The error of every Movie operation; its texts are the messages users see.
#include <cstdint>
#include <string>

namespace quorvane::video {

struct VideoError {
    enum class Kind : std::uint8_t {
        Unreadable,    // "not a readable movie: {}"
        NoVideoTrack,  // "the movie has no video track"
        Unsupported,   // "unsupported: {}"
        Decode,        // "could not decode the picture: {}"
        NoFrame,       // "no picture at that time"
    };
    Kind kind = Kind::Unreadable;
    std::string text;

    static VideoError unreadable(std::string t) { return {Kind::Unreadable, std::move(t)}; }
    static VideoError no_video_track() { return {Kind::NoVideoTrack, {}}; }
    static VideoError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
    static VideoError decode(std::string t) { return {Kind::Decode, std::move(t)}; }
    static VideoError no_frame() { return {Kind::NoFrame, {}}; }

    std::string message() const;
    bool operator==(const VideoError&) const = default;
};

}  // namespace quorvane::video
