#pragma once
// Where a MIDI clip sits and how many of its notes sound there, for the tests
// of clips placed and moved where the tempo differs.
#include <cstdint>
#include <ostream>
#include <vector>

#include "base/numeric.h"
#include "model/session.h"

namespace quorvane::engine::test {

// How many of a MIDI clip's notes sound: start before its end, where the
// mixer puts them (ticks from the clip start's tick, under the session's map
// as it is now).
inline int sounding(const model::Session& s, const model::Clip& c) {
    const auto rate = s.sample_rate.hz;
    const auto from = s.tempo.samples_to_ticks(c.start, rate);
    int n = 0;
    for (const auto& note : c.content.midi()->sequence->notes)
        if (base::saturating_round(s.tempo.ticks_to_samples(from + note.start, rate)) < c.end()) ++n;
    return n;
}

// A MIDI clip's place and how many of its notes sound.
struct Placed {
    std::int64_t start = 0;
    std::int64_t length = 0;
    int sounding = 0;
    friend bool operator==(const Placed&, const Placed&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Placed& p) {
    return os << "[" << p.start << "+" << p.length << " " << p.sounding << " notes]";
}

inline std::vector<Placed> placed(const model::Session& s, const std::vector<model::Clip>& clips) {
    std::vector<Placed> out;
    for (const auto& c : clips) out.push_back({c.start, c.length, sounding(s, c)});
    return out;
}

}  // namespace quorvane::engine::test
