#pragma once
// The MIDI library's error: every failure of Standard MIDI File reading and
// writing is one of these values, shown by its message.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include <fmt/format.h>

namespace quorvane::midi {

struct MidiError {
    enum class Kind : std::uint8_t {
        NotSmf,
        UnexpectedEnd,
        VlqTooLong,
        ChunkOverrun,
        InvalidData,
        Unsupported,
        TooManyEvents,
        TooManyTracks,
        CannotWrite,
    };

    Kind kind = Kind::NotSmf;
    // Byte offset from the start of the buffer (UnexpectedEnd, VlqTooLong,
    // ChunkOverrun, InvalidData).
    std::size_t offset = 0;
    // Declared chunk length (ChunkOverrun).
    std::size_t length = 0;
    // The limit that was reached (TooManyEvents, TooManyTracks).
    std::size_t limit = 0;
    // Fixed reason (InvalidData, Unsupported) or the writer's text (CannotWrite).
    std::string text;

    static MidiError not_smf();
    static MidiError unexpected_end(std::size_t offset);
    static MidiError vlq_too_long(std::size_t offset);
    static MidiError chunk_overrun(std::size_t offset, std::size_t length);
    static MidiError invalid_data(std::size_t offset, std::string reason);
    static MidiError unsupported(std::string reason);
    static MidiError too_many_events(std::size_t limit);
    static MidiError too_many_tracks(std::size_t limit);
    static MidiError cannot_write(std::string text);

    std::string message() const;

    friend bool operator==(const MidiError&, const MidiError&) = default;
};

std::ostream& operator<<(std::ostream& os, const MidiError& e);

}  // namespace quorvane::midi

template <>
struct fmt::formatter<quorvane::midi::MidiError> : fmt::formatter<std::string> {
    template <class Ctx>
    auto format(const quorvane::midi::MidiError& e, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(e.message(), ctx);
    }
};
