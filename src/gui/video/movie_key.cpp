/*
 * Builds the key under which a movie is looked up, from its source id and a 64-bit hash of its
 * path. The hash feeds the path through a four-word state in 8-byte blocks, then folds that state
 * into one number.
 */
#include "gui/video/movie_key.h"

#include <bit>
#include <vector>

namespace quorvane::gui::video_track {

namespace {

struct Sip {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void eat(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Takes at most 8 bytes, as a larger shift would be undefined; with none it returns 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    Sip s;  // keys zero: the constants stand as they are
    const std::size_t n = bytes.size();
    const std::size_t whole = n / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.eat(load_le(bytes.data() + i, 8));
    // Holds the 0 to 7 leftover bytes with the length in the top byte. For 11 bytes, 8 go through
    // the loop and 3 land here beside the value 11.
    const std::uint64_t last = (static_cast<std::uint64_t>(n & 0xFF) << 56) | load_le(bytes.data() + whole, n - whole);
    s.eat(last);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

MovieKey MovieKey::make(std::uint64_t source_id, std::string_view path) {
    std::vector<std::uint8_t> bytes(path.begin(), path.end());
    // This end byte is hashed too, so the length counted is the path's plus one.
    bytes.push_back(0xFF);
    return {source_id, siphash13(bytes)};
}

}  // namespace quorvane::gui::video_track
