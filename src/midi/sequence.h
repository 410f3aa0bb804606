#pragma once
// The musical content of a MIDI clip: notes and controller events at 960 ticks
// per quarter note, with the canonical order and duplicate removal.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::midi {

// Ticks per quarter note of every sequence.
inline constexpr std::int64_t kTicksPerQuarter = 960;

struct Note {
    std::uint8_t pitch = 60;
    std::uint8_t velocity = 100;
    std::uint8_t release_velocity = 64;
    std::uint8_t channel = 0;
    std::int64_t start = 0;
    std::int64_t length = 1;

    friend bool operator==(const Note&, const Note&) = default;
};

// Which controller an event drives. `number` is the controller number of `Cc`
// and the note number of `PolyPressure`; the other variants carry no number and
// compare equal whatever it holds.
struct CtrlKind {
    enum class Type : std::uint8_t { Cc, PitchBend, ChannelPressure, PolyPressure, Program };

    Type type = Type::Cc;
    std::uint8_t number = 0;

    static constexpr CtrlKind cc(std::uint8_t controller) { return {Type::Cc, controller}; }
    static constexpr CtrlKind pitch_bend() { return {Type::PitchBend, 0}; }
    static constexpr CtrlKind channel_pressure() { return {Type::ChannelPressure, 0}; }
    static constexpr CtrlKind poly_pressure(std::uint8_t note) { return {Type::PolyPressure, note}; }
    static constexpr CtrlKind program() { return {Type::Program, 0}; }

    constexpr bool has_number() const { return type == Type::Cc || type == Type::PolyPressure; }

    friend constexpr bool operator==(const CtrlKind& a, const CtrlKind& b) {
        return a.type == b.type && (!a.has_number() || a.number == b.number);
    }
};

struct CtrlEvent {
    std::int64_t tick = 0;
    std::uint8_t channel = 0;
    CtrlKind kind{};
    std::int32_t value = 0;

    friend bool operator==(const CtrlEvent&, const CtrlEvent&) = default;
};

struct Sequence {
    std::vector<Note> notes;
    std::vector<CtrlEvent> ctrls;

    // Canonical order: notes by (start, pitch, channel, length, velocity), events by
    // tick; both sorts stable.
    void sort();

    // Keeps the longest of notes sharing start, pitch and channel, and the last
    // value of events sharing tick, channel and kind; leaves the canonical order.
    // Returns how many notes and events were removed.
    std::size_t remove_duplicates();

    friend bool operator==(const Sequence&, const Sequence&) = default;
};

// JSON forms: records as objects in declaration order (also read from arrays of
// their values); a controller kind as "PitchBend" or {"Cc": 7}.
void write_json(json::Writer& w, const Note& v);
void write_json(json::Writer& w, const CtrlKind& v);
void write_json(json::Writer& w, const CtrlEvent& v);
void write_json(json::Writer& w, const Sequence& v);
json::Result<void> read_json(const json::Value& v, Note& out);
json::Result<void> read_json(const json::Value& v, CtrlKind& out);
json::Result<void> read_json(const json::Value& v, CtrlEvent& out);
json::Result<void> read_json(const json::Value& v, Sequence& out);

}  // namespace quorvane::midi
