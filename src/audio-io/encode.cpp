/*
 * Dispatches a buffer to the WAV, AIFF or FLAC writer by the format in the options, and maps
 * file-name extensions to the formats those writers cover. Allocation failures inside a writer are
 * handled by the guard around the whole dispatch.
 */
#include "audio-io/alloc_guard.h"
#include "audio-io/encode.h"

#include <fmt/format.h>

#include "audio-io/aiff.h"
#include "audio-io/detect.h"
#include "audio-io/flac.h"
#include "audio-io/wav.h"

namespace quorvane::audio_io {

static std::expected<std::vector<std::uint8_t>, AudioError> encode_impl(const AudioBuffer& buffer, const EncodeOptions& o) {
    switch (o.format) {
        case FileFormat::Wav: return wav::encode(buffer, o.pcm, o.dither, o.bwf, false, false, 0);
        case FileFormat::Aiff: return aiff::encode(buffer, o.pcm, o.dither);
        case FileFormat::Flac: return flac::encode(buffer, o.pcm, o.dither);
        default: break;
    }
    // Reached by formats that may be known for reading but have no case above.
    return std::unexpected(
        AudioError::unsupported(fmt::format("encoding {} is not supported", file_format_name(o.format))));
}

std::expected<std::vector<std::uint8_t>, AudioError> encode(const AudioBuffer& buffer, const EncodeOptions& o) {
    return detail::guard_alloc("while encoding", [&] { return encode_impl(buffer, o); });
}

std::optional<FileFormat> encode_format_for(std::string_view extension) {
    // Normalizing first lets ".WAV" and "wav" match the same literals.
    const std::string e = normalize_extension(extension);
    if (e == "wav" || e == "bwf" || e == "wave") return FileFormat::Wav;
    if (e == "aif" || e == "aiff") return FileFormat::Aiff;
    if (e == "flac") return FileFormat::Flac;
    return std::nullopt;
}

}  // namespace quorvane::audio_io
