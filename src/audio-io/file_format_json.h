#pragma once
// JSON form of FileFormat: the variant name as a string ("Wav", "Aiff", ...),
// read back from exactly these names by the common enumeration rules.
#include "audio-io/types.h"
#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::audio_io {

void write_json(json::Writer& w, FileFormat v);
// Any other name fails with the unknown-variant message listing the nine names.
json::Result<void> read_json(const json::Value& v, FileFormat& out);

}  // namespace quorvane::audio_io
