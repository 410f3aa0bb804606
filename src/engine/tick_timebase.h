#pragma once
// Tracks in ticks timebase follow the tempo map: when a command changes the map,
// their clips keep their musical places.
#include <cstddef>

namespace quorvane::time {
struct TempoMap;
}
namespace quorvane::model {
struct Session;
}

namespace quorvane::engine::edit {

// After the session's tempo map changed from `before`, re-places the clips of
// every Audio, MIDI, Instrument and Video track in ticks timebase (every
// playlist): each clip starts at the tick where it started before; a MIDI clip
// also ends at the tick where it ended, so its notes, which are counted in ticks,
// are neither cut off nor followed by silence. Other clips keep their length in
// samples (their audio or pictures play at their own speed); fades are kept
// within the clip. On every other track a MIDI clip keeps its start in samples
// and its notes, still counted in ticks from it, move with the map: its end
// moves with them, keeping the clip as many ticks long as it was. Returns the
// number of clips whose place or length changed.
std::size_t follow_tempo_change(model::Session& session, const time::TempoMap& before);

}  // namespace quorvane::engine::edit
