#pragma once
// The one error type of the H.264 decoder: parameter sets, scaling lists, slice headers,
// reference lists, the slice layer and the driver all fail with it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "video/h264/bitstream.h"

namespace quorvane::video::h264 {

class Error {
public:
    enum class Kind : std::uint8_t { Bitstream, Invalid, Unsupported, MissingParameterSet };

    static Error bitstream(bitstream::BitError e) { return Error(Kind::Bitstream, e, {}); }
    static Error invalid(std::string text) { return Error(Kind::Invalid, {}, std::move(text)); }
    static Error unsupported(std::string text) { return Error(Kind::Unsupported, {}, std::move(text)); }
    // `text` is "PPS {}", "SPS {}" or "SPS {} for PPS {}" filled in.
    static Error missing_parameter_set(std::string text) {
        return Error(Kind::MissingParameterSet, {}, std::move(text));
    }

    Kind kind() const noexcept { return kind_; }
    // Meaningful for Kind::Bitstream.
    bitstream::BitError bit_error() const noexcept { return bit_; }
    // The carried text (empty for Kind::Bitstream).
    const std::string& detail() const noexcept { return text_; }

    // "bitstream error: {}", "invalid bitstream: {}", "unsupported: {}", "missing parameter set: {}".
    std::string message() const;

    bool operator==(const Error&) const = default;

private:
    Error(Kind k, bitstream::BitError b, std::string t) : kind_(k), bit_(b), text_(std::move(t)) {}

    Kind kind_;
    bitstream::BitError bit_;
    std::string text_;
};

// Failed results carrying Invalid / Unsupported with a copy of the text.
inline std::unexpected<Error> invalid(std::string_view text) {
    return std::unexpected(Error::invalid(std::string(text)));
}
inline std::unexpected<Error> unsupported(std::string_view text) {
    return std::unexpected(Error::unsupported(std::string(text)));
}
inline std::unexpected<Error> bit_error(bitstream::BitError e) {
    return std::unexpected(Error::bitstream(e));
}

}  // namespace quorvane::video::h264

// Reads one syntax element into `var`; a bit-reader failure returns the decoder's
// Bitstream error from the enclosing function.
#define H264_READ(var, call)                                                  \
    auto var##_res = (call);                                                  \
    if (!var##_res) return ::quorvane::video::h264::bit_error(var##_res.error()); \
    const auto var = *var##_res
