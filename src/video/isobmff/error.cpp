/*
 * Builds the demuxer's error values and turns them into text. The factories store only the
 * variable part, a name, a sentence or an index, and message() adds the fixed wording for the kind
 * when the text is wanted. I/O failures are wrapped by from_io, which keeps the original IoError
 * beside its text.
 */
#include "video/isobmff/error.h"

#include <fmt/format.h>

#include <cstring>

namespace quorvane::video::isobmff {

IoError IoError::unexpected_end(std::string text) {
    return IoError{Kind::UnexpectedEnd, 0, std::move(text)};
}

IoError IoError::os(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(code, buf, sizeof buf);
    // Uses the returned pointer, not buf, which may be untouched. On Linux, code 5 gives
    // "Input/output error (os error 5)".
    return IoError{Kind::Os, code, fmt::format("{} (os error {})", msg, code)};
}

Error Error::from_io(IoError e) {
    // The text is copied before e is moved from; swapping the two steps would leave detail without
    // it.
    Error r{ErrorKind::Io, e.text, 0, {}};
    r.io = std::move(e);
    return r;
}
Error Error::truncated(std::string_view name) { return Error{ErrorKind::Truncated, std::string(name), 0, {}}; }
Error Error::invalid(std::string text) { return Error{ErrorKind::Invalid, std::move(text), 0, {}}; }
Error Error::unsupported(std::string text) { return Error{ErrorKind::Unsupported, std::move(text), 0, {}}; }
Error Error::size_limit(std::string_view name) { return Error{ErrorKind::SizeLimit, std::string(name), 0, {}}; }
Error Error::no_moov() { return Error{ErrorKind::NoMoov, {}, 0, {}}; }
// The index kinds leave detail empty and put the number in the third member.
Error Error::track_index(std::uint64_t i) { return Error{ErrorKind::TrackIndex, {}, i, {}}; }
Error Error::sample_index(std::uint64_t i) { return Error{ErrorKind::SampleIndex, {}, i, {}}; }

std::string Error::message() const {
    switch (kind) {
        case ErrorKind::Io: return fmt::format("I/O error: {}", detail);
        case ErrorKind::Truncated: return fmt::format("truncated data while reading {}", detail);
        case ErrorKind::Invalid: return fmt::format("invalid data: {}", detail);
        case ErrorKind::Unsupported: return fmt::format("unsupported: {}", detail);
        case ErrorKind::SizeLimit: return fmt::format("size limit exceeded: {}", detail);
        case ErrorKind::NoMoov: return "no moov box found";
        case ErrorKind::TrackIndex: return fmt::format("track index {} out of range", index);
        case ErrorKind::SampleIndex: return fmt::format("sample index {} out of range", index);
    }
    // Reached only when kind holds a value outside the enumeration. Having no default label lets
    // compilers that check enum switches point out a kind added without a message.
    return "invalid data: unknown error";
}

}  // namespace quorvane::video::isobmff
