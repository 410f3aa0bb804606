#pragma once
// Opening an ISO base media or QuickTime file: brands, movie header, tracks
// with their complete sample index, and text metadata. Only the "ftyp", "moov"
// and "moof" payloads are read; media data stays in the source.
#include "video/isobmff/error.h"
#include "video/isobmff/records.h"
#include "video/isobmff/source.h"

namespace quorvane::video::isobmff {

Result<Mp4File> open(const ByteSource& source);

}  // namespace quorvane::video::isobmff
