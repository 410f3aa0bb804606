#pragma once
// Offline renders for bounces, stems and committing a track: each call builds
// its own engines on the calling thread and never touches the live one.
//
// One result holds at most 2^29 samples in all; an empty or inverted range
// gives empty channels. Processing latency is taken out: sample 0 of a result
// is what sounds at `start`.
#include <cstddef>
#include <cstdint>

#include "mix/clips.h"
#include "model/ids.h"
#include "model/session.h"

namespace quorvane::mix {

// The most samples one offline result holds, over all its channels.
inline constexpr std::uint64_t kMaxResultSamples = std::uint64_t{1} << 29;

// The main mix over [start, end), rendered in blocks of `block` frames and
// compensated for the mix's total latency.
Channels render_range(const model::Session& session, std::int64_t start, std::int64_t end, std::size_t block);

// What arrives at one bus over [start, end), compensated for the source
// strips' latency; empty when the session has no such bus.
Channels render_bus(const model::Session& session, model::BusId bus, std::int64_t start, std::int64_t end,
                    std::size_t block);

// One track up to its fader: a copy of the session in which every other track
// is inactive and the track plays at 0 dB, centred, unmuted, without sends,
// level lanes or VCA, into an output of its own format. A mono track comes
// back as one channel, its centred left channel × √2.
Channels render_track_pre_fader(const model::Session& session, model::TrackId track, std::int64_t start,
                                std::int64_t end);

}  // namespace quorvane::mix
