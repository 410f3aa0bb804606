#pragma once
// The sample table ("stbl") of one track, turned into its sample index.
#include <cstdint>

#include "video/isobmff/bytes.h"
#include "video/isobmff/records.h"

namespace quorvane::video::isobmff {

// Fills sample_entries, samples, sample_dependencies, sample_groups and
// chunk_samples of `track`. `file_len` bounds what constant sizes may claim.
Result<void> parse_stbl(Bytes payload, FourCc handler, bool quicktime, std::uint64_t file_len, Track& track);

}  // namespace quorvane::video::isobmff
