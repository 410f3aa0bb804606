/*
 * Builds the MIDI error values and turns them into text. Each factory fills the fields its kind
 * uses and leaves the others zero or empty, so the defaulted equality compares two errors of one
 * kind by what matters to them. message() reads those same fields back, and the stream operator
 * prints its result.
 */
#include "midi/midi.h"

#include <ostream>
#include <utility>

namespace quorvane::midi {

// The braces fill kind, offset, length, limit and text by position, here and in the factories
// below, so reordering the struct's members would silently mix up the three sizes.
MidiError MidiError::not_smf() { return MidiError{Kind::NotSmf, 0, 0, 0, {}}; }

MidiError MidiError::unexpected_end(std::size_t offset) {
    return MidiError{Kind::UnexpectedEnd, offset, 0, 0, {}};
}

MidiError MidiError::vlq_too_long(std::size_t offset) {
    return MidiError{Kind::VlqTooLong, offset, 0, 0, {}};
}

// The message names the length first: chunk_overrun(14, 500) reads "chunk length 500 at byte 14
// exceeds the remaining data".
MidiError MidiError::chunk_overrun(std::size_t offset, std::size_t length) {
    return MidiError{Kind::ChunkOverrun, offset, length, 0, {}};
}

MidiError MidiError::invalid_data(std::size_t offset, std::string reason) {
    return MidiError{Kind::InvalidData, offset, 0, 0, std::move(reason)};
}

// Carries no position; the zero offset is a filler that message() does not print.
MidiError MidiError::unsupported(std::string reason) {
    return MidiError{Kind::Unsupported, 0, 0, 0, std::move(reason)};
}

MidiError MidiError::too_many_events(std::size_t limit) {
    return MidiError{Kind::TooManyEvents, 0, 0, limit, {}};
}

MidiError MidiError::too_many_tracks(std::size_t limit) {
    return MidiError{Kind::TooManyTracks, 0, 0, limit, {}};
}

MidiError MidiError::cannot_write(std::string text) {
    return MidiError{Kind::CannotWrite, 0, 0, 0, std::move(text)};
}

std::string MidiError::message() const {
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added kind.
    switch (kind) {
        case Kind::NotSmf:
            return "not a Standard MIDI File (missing MThd header)";
        case Kind::UnexpectedEnd:
            return fmt::format("unexpected end of data at byte {}", offset);
        case Kind::VlqTooLong:
            return fmt::format("variable-length quantity longer than 4 bytes at byte {}", offset);
        case Kind::ChunkOverrun:
            return fmt::format("chunk length {} at byte {} exceeds the remaining data", length, offset);
        case Kind::InvalidData:
            return fmt::format("invalid MIDI data at byte {}: {}", offset, text);
        case Kind::Unsupported:
            return fmt::format("unsupported MIDI file: {}", text);
        case Kind::TooManyEvents:
            return fmt::format("too many events (limit {})", limit);
        case Kind::TooManyTracks:
            return fmt::format("too many tracks (limit {})", limit);
        case Kind::CannotWrite:
            return fmt::format("cannot write MIDI file: {}", text);
    }
    // Reached only when kind holds a value outside the enumerators.
    return "unknown MIDI error";
}

std::ostream& operator<<(std::ostream& os, const MidiError& e) { return os << e.message(); }

}  // namespace quorvane::midi
