#pragma once
// Scores: the session's MIDI and instrument tracks engraved as one staff per
// track, notes and rests from a whole note down to a sixteenth, bars from the
// meter map; the setup kept in the session's settings store; and the two
// writers, an SVG page for printing and a MusicXML partwise document.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ids.h"

namespace quorvane::model {
struct Session;
}

namespace quorvane::engine::score {

struct ScoreSetup {
    std::string title;
    std::string composer;
    std::uint32_t bars_per_system = 4;  // 1 ... 16
    bool show_track_names = true;

    // The stored setup, or the defaults (the session's name as title).
    static ScoreSetup from_session(const model::Session& session);
    // Writes the setup into the session's settings store; control characters
    // are dropped and the texts cut to 200 characters.
    void store(model::Session& session) const;

    friend bool operator==(const ScoreSetup&, const ScoreSetup&) = default;
};

// How a pitch is written: sharps only, never flats.
struct Spelling {
    int step = 0;        // index of the letter in "CDEFGAB"
    bool sharp = false;  // the letter below, raised
    friend bool operator==(const Spelling&, const Spelling&) = default;
};
// The spelling of a pitch class 0..11 (any integer is taken modulo 12).
Spelling spell(int pitch_class);

// A note, a chord or a rest (no pitches); always one of the standard values.
struct Item {
    std::vector<std::uint8_t> pitches;  // ascending, no repeats
    std::uint32_t sixteenths = 4;       // 1, 2, 3, 4, 6, 8, 12 or 16
    bool tie_start = false;             // tied to the next item
    bool tie_stop = false;              // tied from the previous item

    friend bool operator==(const Item&, const Item&) = default;
};

struct Measure {
    std::vector<Item> items;  // in time order, filling the bar exactly
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;

    friend bool operator==(const Measure&, const Measure&) = default;
};

struct Part {
    std::string name;
    std::vector<Measure> measures;
    bool bass_clef = false;

    friend bool operator==(const Part&, const Part&) = default;
};

// The layout's units: sixteenth notes from the session's origin.
struct QuantisedNote {
    std::int64_t start = 0;
    std::int64_t end = 1;
    std::uint8_t pitch = 60;
};

struct Bar {
    std::int64_t start = 0;
    std::int64_t length = 16;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
};

// A score never has more bars than this.
inline constexpr std::size_t kMaxBars = 2000;

// One part per MIDI or instrument track in session order; `tracks` selects
// among them, empty meaning all. Empty when no track qualifies.
std::vector<Part> layout(const model::Session& session, std::span<const model::TrackId> tracks);
// One part's notes set in measures along the bar list.
std::vector<Measure> fill(std::span<const Bar> bars, std::span<const QuantisedNote> notes);

// One SVG page (794 wide) of the whole score.
std::string svg(std::span<const Part> parts, const ScoreSetup& setup);
// A MusicXML 4.0 partwise document.
std::string musicxml(std::span<const Part> parts, const ScoreSetup& setup);
// "&", "<", ">" and the double quote as entities; apostrophes stay.
std::string xml_escape(std::string_view text);

}  // namespace quorvane::engine::score
