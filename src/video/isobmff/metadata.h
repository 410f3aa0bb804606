#pragma once
// Text metadata from "meta" (keys + ilst) and "udta" (0xA9 text atoms) boxes.
// Never fails: whatever cannot be read is skipped.
#include "video/isobmff/bytes.h"
#include "video/isobmff/records.h"

namespace quorvane::video::isobmff {

void parse_meta(Bytes payload, Metadata& metadata);
void parse_udta(Bytes payload, Metadata& metadata);

}  // namespace quorvane::video::isobmff
