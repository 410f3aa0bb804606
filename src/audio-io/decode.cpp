#include "audio-io/alloc_guard.h"
#include "audio-io/decode.h"

#include "audio-io/aiff.h"
#include "audio-io/codec_decoder.h"
#include "audio-io/detect.h"
#include "audio-io/pcm.h"
#include "audio-io/wav.h"
#include "base/bytes.h"
#include "base/numeric.h"

namespace quorvane::audio_io {

using base::is_code;

namespace {

std::span<const std::uint8_t> data_of(std::span<const std::uint8_t> bytes, const PcmLayout& l) {
    if (l.data_offset >= bytes.size()) return {};
    const std::uint64_t end = std::min<std::uint64_t>(base::sat_add_u64(l.data_offset, l.data_len), bytes.size());
    return bytes.subspan(static_cast<std::size_t>(l.data_offset), static_cast<std::size_t>(end - l.data_offset));
}

std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> from_layout(std::span<const std::uint8_t> bytes,
                                                                        const PcmLayout& l, FileFormat format,
                                                                        std::optional<BwfInfo> bwf) {
    auto channels = pcm::deinterleave(data_of(bytes, l), l, l.channels, l.frames);
    if (!channels) return std::unexpected(channels.error());
    AudioBuffer buf{std::move(*channels), l.sample_rate};
    AudioInfo info;
    info.bwf = std::move(bwf);
    info.frames = buf.frames();
    info.sample_rate = l.sample_rate;
    info.channels = l.channels;
    info.sample_kind = l.sample_kind;
    info.format = format;
    return std::pair{std::move(info), std::move(buf)};
}

}  // namespace

static std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> decode_impl(std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension) {
    const FileFormat format = detect_format(bytes, extension);
    const std::uint8_t* p = bytes.data();
    const bool has12 = bytes.size() >= 12;

    if (format == FileFormat::Wav && has12 && (is_code(p, "RIFF") || is_code(p, "RF64") || is_code(p, "BW64")) &&
        is_code(p + 8, "WAVE")) {
        auto parsed = wav::parse(bytes);
        if (!parsed) return std::unexpected(parsed.error());
        if (!parsed->layout) {
            auto r = decode_with_codecs(bytes, "wav", FileFormat::Wav);
            if (r) r->first.bwf = parsed->bwf;
            return r;
        }
        return from_layout(bytes, *parsed->layout, FileFormat::Wav, std::move(parsed->bwf));
    }
    if (format == FileFormat::Aiff && has12 && is_code(p, "FORM") &&
        (is_code(p + 8, "AIFF") || is_code(p + 8, "AIFC"))) {
        auto parsed = aiff::parse(bytes);
        if (!parsed) return std::unexpected(parsed.error());
        if (!*parsed) return decode_with_codecs(bytes, "aiff", FileFormat::Aiff);
        return from_layout(bytes, **parsed, FileFormat::Aiff, std::nullopt);
    }
    return decode_with_codecs(bytes, extension, format);
}

std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> decode(std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension) {
    return detail::guard_alloc("while decoding", [&] { return decode_impl(bytes, extension); });
}

}  // namespace quorvane::audio_io
