#pragma once
// Movie fragments: the samples of one top-level "moof" appended to the tracks.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "video/isobmff/bytes.h"
#include "video/isobmff/records.h"

namespace quorvane::video::isobmff {

using TrexMap = std::unordered_map<std::uint32_t, Trex>;

// `moof_pos` is the file position of the box header; `next_dts` holds the
// running next decode time of each track and carries over between calls.
Result<void> parse_moof(std::uint64_t moof_pos, Bytes payload, std::vector<Track>& tracks, const TrexMap& trex,
                        std::vector<std::int64_t>& next_dts, std::uint64_t file_len);

// The capacity to reserve when a track's sample index of `capacity` records
// must hold `needed`: grows geometrically, so many small runs do not copy the
// index each time, but never past the per-track sample limit.
std::size_t grown_sample_capacity(std::size_t capacity, std::size_t needed);

}  // namespace quorvane::video::isobmff
