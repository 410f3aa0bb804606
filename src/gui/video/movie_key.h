#pragma once
// The identity of a movie in the picture caches: the session's video source id
// and a hash of its path, so a movie moved to another path is another movie.
#include <compare>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::gui::video_track {

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

struct MovieKey {
    std::uint64_t source = 0;
    std::uint64_t path_hash = 0;

    // The hash covers the path's UTF-8 bytes and one 0xFF byte after them.
    static MovieKey make(std::uint64_t source_id, std::string_view path);
    friend auto operator<=>(const MovieKey&, const MovieKey&) = default;
};

}  // namespace quorvane::gui::video_track
