#pragma once
// The one error type of the movie demuxer. Errors are plain values; the
// demuxer logs nothing and the movie layer shows `message()` to users.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::video::isobmff {

// A failed read of a byte source: its kind and the text users see.
struct IoError {
    enum class Kind : std::uint8_t { UnexpectedEnd, Os };
    Kind kind = Kind::UnexpectedEnd;
    int code = 0;  // errno for Kind::Os
    std::string text;

    static IoError unexpected_end(std::string text);
    static IoError os(int code);  // the system's message plus " (os error N)"
    bool operator==(const IoError&) const = default;
};

enum class ErrorKind : std::uint8_t {
    Io,           // "I/O error: {}"
    Truncated,    // "truncated data while reading {}"
    Invalid,      // "invalid data: {}"
    Unsupported,  // "unsupported: {}"
    SizeLimit,    // "size limit exceeded: {}"
    NoMoov,       // "no moov box found"
    TrackIndex,   // "track index {} out of range"
    SampleIndex,  // "sample index {} out of range"
};

struct Error {
    ErrorKind kind = ErrorKind::Invalid;
    std::string detail;     // name or text of the variant; the I/O text for Io
    std::uint64_t index = 0;  // TrackIndex / SampleIndex
    IoError io;             // Io only

    static Error from_io(IoError e);
    static Error truncated(std::string_view name);
    static Error invalid(std::string text);
    static Error unsupported(std::string text);
    static Error size_limit(std::string_view name);
    static Error no_moov();
    static Error track_index(std::uint64_t i);
    static Error sample_index(std::uint64_t i);

    std::string message() const;
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace quorvane::video::isobmff
