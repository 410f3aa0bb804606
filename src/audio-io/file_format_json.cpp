/*
 * Converts FileFormat to its JSON name and back.
 */
#include "audio-io/file_format_json.h"

#include <array>
#include <string_view>

#include "json/record.h"
#include "json/writer.h"

namespace quorvane::audio_io {

namespace {
// read_json casts the index found here straight to FileFormat, so the order must match the
// enumerator values, and the spellings must match file_format_name for a round trip.
constexpr std::array<std::string_view, 9> kNames = {"Wav", "Aiff", "Flac", "Mp3", "Ogg",
                                                     "Aac", "Alac", "Caf",  "Other"};
}  // namespace

void write_json(json::Writer& w, FileFormat v) { w.string(file_format_name(v)); }

json::Result<void> read_json(const json::Value& v, FileFormat& out) {
    auto index = json::read_unit_variant(v, kNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<FileFormat>(*index);
    return {};
}

}  // namespace quorvane::audio_io
