// Feeds arbitrary bytes to audio file detection and to the WAV and AIFF
// readers. Any crash, hang, leak or undefined behaviour is a finding, and so is
// a decoded buffer that breaks what decode promises (equal channels, the frame
// count it reports, the sample limit, finite samples, and for the own readers
// integer samples within -1..1 and a float WAV of the result reading back to
// the same samples).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio-io/aiff.h"
#include "audio-io/decode.h"
#include "audio-io/detect.h"
#include "audio-io/wav.h"

extern "C" {
#include <libavutil/log.h>
}

namespace aio = quorvane::audio_io;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool is_integer_kind(aio::SampleKind k) {
    return k == aio::SampleKind::Int8 || k == aio::SampleKind::Int16 || k == aio::SampleKind::Int24 ||
           k == aio::SampleKind::Int32;
}

void check_layout(const aio::PcmLayout& l, std::size_t size) {
    check(l.channels > 0 && l.sample_rate > 0 && l.bytes_per_sample >= 1 && l.bytes_per_sample <= 8);
    if (l.data_offset <= size) check(l.data_len <= size - l.data_offset);
}

void check_decoded(const aio::AudioInfo& info, const aio::AudioBuffer& buf, bool own_reader) {
    check(buf.channels.size() == info.channels);
    check(info.frames == buf.frames());
    check(info.frames * buf.channels.size() <= aio::kMaxDecodeSamples);
    for (const auto& ch : buf.channels) {
        check(ch.size() == info.frames);
        for (float v : ch) {
            check(std::isfinite(v));
            if (own_reader && is_integer_kind(info.sample_kind)) check(v >= -1.0f && v <= 1.0f);
        }
    }
}

// Integer samples lie within -1..1, so a float WAV keeps them exactly.
void check_float_round_trip(const aio::AudioInfo& info, const aio::AudioBuffer& buf) {
    if (!is_integer_kind(info.sample_kind) || info.frames * buf.channels.size() > 65536) return;
    if (buf.channels.size() * 4 >= 65536) return;  // more than a WAV frame can hold
    auto bytes = aio::wav::encode(buf, aio::PcmFormat::Float32, false, info.bwf, false, false, 0);
    check(bytes.has_value());
    auto back = aio::decode(*bytes, "wav");
    check(back.has_value());
    check(back->second == buf);
    // The texts may change (invalid UTF-8 became U+FFFD, which may not fit the field).
    check(back->first.bwf.has_value() == info.bwf.has_value());
    if (info.bwf) check(back->first.bwf->time_reference == info.bwf->time_reference);
}

}  // namespace

// The decoder library reports every damaged packet on standard error, which
// would bury the fuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    const auto magic = aio::detect_by_magic(bytes);
    const aio::FileFormat by_name = aio::detect_format(bytes, "wav");
    if (magic) check(by_name == *magic);
    (void)aio::detect_format(bytes, "");

    bool own_reader = false;
    if (auto w = aio::wav::parse(bytes); w && w->layout) {
        check_layout(*w->layout, size);
        own_reader = magic == aio::FileFormat::Wav;
    }
    if (auto a = aio::aiff::parse(bytes); a && *a) {
        check_layout(**a, size);
        own_reader = magic == aio::FileFormat::Aiff;
    }

    // Only WAV and AIFF: other formats would spend the run in the decoder
    // library rather than in our code. Encodings the own readers hand on still
    // go there, through our in-memory source.
    if (magic == aio::FileFormat::Wav || magic == aio::FileFormat::Aiff) {
        if (auto r = aio::decode(bytes, "")) {
            check_decoded(r->first, r->second, own_reader);
            check(r->first.format == *magic);
            if (own_reader) check_float_round_trip(r->first, r->second);
        }
    }
    return 0;
}
