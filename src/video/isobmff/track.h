#pragma once
// One "trak" box: track header, edit list, references, media header, handler
// and, through parse_stbl, the sample index.
#include <cstdint>

#include "video/isobmff/bytes.h"
#include "video/isobmff/records.h"

namespace quorvane::video::isobmff {

Result<Track> parse_trak(Bytes payload, std::uint32_t movie_timescale, bool quicktime, std::uint64_t file_len);

// "mdhd" language code to three lower-case letters ("und" when unknown).
std::string language_from_code(std::uint16_t code);

}  // namespace quorvane::video::isobmff
