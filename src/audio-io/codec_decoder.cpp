#include "audio-io/codec_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "audio-io/detect.h"
#include "audio-io/ffmpeg_log.h"
#include "base/numeric.h"
#include "log/log.h"

namespace quorvane::audio_io {

namespace {

constexpr std::string_view kTarget = "quorvane_audio_io::codec_decoder";
constexpr std::string_view kWhitelist = "wav,aiff,flac,mp3,ogg,mov,caf,matroska,aac";
constexpr int kIoBufferSize = 64 * 1024;
constexpr std::uint64_t kMaxCorruptPackets = 1000;
// Probing reads at most this much and this long (in AV_TIME_BASE units) to
// find the tracks' parameters.
constexpr std::string_view kProbeBytes = "1048576";
constexpr std::string_view kAnalyzeMicroseconds = "5000000";

// The audio decoders of the codecs the whitelisted containers carry; nothing
// else (no video, subtitle or data decoder) ever runs on a file's bytes.
bool allowed_decoder(const AVCodec& c) {
    if (c.type != AVMEDIA_TYPE_AUDIO) return false;
    const std::string_view name = c.name;
    if (name.starts_with("pcm_") || name.starts_with("adpcm_")) return true;
    // Movies bring AC-3, DTS and AMR sound along with the common audio codecs.
    for (const std::string_view n :
         {"flac", "alac", "mp1", "mp1float", "mp2", "mp2float", "mp3", "mp3float", "vorbis", "opus", "aac",
          "aac_fixed", "aac_latm", "ac3", "ac3_fixed", "eac3", "dca", "amrnb", "amrwb", "gsm", "gsm_ms", "mace3",
          "mace6", "qdm2", "speex"})
        if (name == n) return true;
    return false;
}

const std::string& decoder_whitelist() {
    static const std::string list = [] {
        std::string out;
        void* it = nullptr;
        while (const AVCodec* c = av_codec_iterate(&it)) {
            if (!av_codec_is_decoder(c) || !allowed_decoder(*c)) continue;
            if (!out.empty()) out += ',';
            out += c->name;
        }
        return out;
    }();
    return list;
}

// RIFF (little-endian sizes) and IFF (big-endian) files whose chunks declare
// more than the file holds: the container reader allocates the declared size
// of a metadata chunk before reading it, so a small file could ask for
// gigabytes. Gives where the first such chunk (other than the audio data)
// begins: the file is read up to there, as the own readers end their walk at
// it. Nothing when no chunk needs it.
std::optional<std::size_t> oversized_chunk_at(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12) return std::nullopt;
    const auto tag = [&](std::size_t at) { return std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, 4); };
    const std::string_view outer = tag(0), kind = tag(8);
    bool little = false;
    std::string_view data_id;
    if ((outer == "RIFF" || outer == "RF64" || outer == "BW64") && kind == "WAVE") {
        little = true;
        data_id = "data";
    } else if (outer == "FORM" && (kind == "AIFF" || kind == "AIFC")) {
        data_id = "SSND";
    } else {
        return std::nullopt;
    }
    std::size_t pos = 12;
    for (int n = 0; n < 100000 && bytes.size() - pos >= 8; ++n) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t b = bytes[pos + 4 + static_cast<std::size_t>(little ? 3 - i : i)];
            size = (size << 8) | b;
        }
        if (size > bytes.size() - pos - 8) {
            if (tag(pos) == data_id) return std::nullopt;  // a truncated recording is read as far as it goes
            return pos;
        }
        pos += 8 + size + (size & 1u);
        if (pos > bytes.size()) break;
    }
    return std::nullopt;
}

struct MemSource {
    const std::uint8_t* data;
    std::int64_t size;
    std::int64_t pos = 0;
};

int mem_read(void* opaque, std::uint8_t* buf, int size) {
    auto* m = static_cast<MemSource*>(opaque);
    const std::int64_t left = m->size - m->pos;
    if (left <= 0) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buf, m->data + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

std::int64_t mem_seek(void* opaque, std::int64_t offset, int whence) {
    auto* m = static_cast<MemSource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return m->size;
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = m->pos;
    else if (whence == SEEK_END) base = m->size;
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > m->size) return AVERROR(EINVAL);
    m->pos = target;
    return target;
}

// Demuxers may ask to open further files (playlists, references); we never let them.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, buf, sizeof buf) < 0) return fmt::format("error {}", err);
    return buf;
}

// Decoders report damaged input under many codes, not only AVERROR_INVALIDDATA;
// everything but resource and capability errors counts as a corrupt packet.
bool is_corrupt_packet_error(int err) {
    return err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF && err != AVERROR(ENOMEM) &&
           err != AVERROR(EIO) && err != AVERROR_PATCHWELCOME && err != AVERROR(ENOSYS) &&
           err != AVERROR_DECODER_NOT_FOUND;
}

AudioError map_error(int err) {
    if (err == AVERROR_PATCHWELCOME || err == AVERROR(ENOSYS) || err == AVERROR_DECODER_NOT_FOUND ||
        err == AVERROR_DEMUXER_NOT_FOUND)
        return AudioError::unsupported(av_text(err));
    if (err == AVERROR(ENOMEM)) return AudioError::too_large(av_text(err));
    return AudioError::malformed(av_text(err));
}

struct IoDeleter {
    void operator()(AVIOContext* io) const {
        if (!io) return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct DictDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

FileFormat format_from_codec(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_VORBIS: return FileFormat::Ogg;
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3: return FileFormat::Mp3;
        case AV_CODEC_ID_AAC: return FileFormat::Aac;
        case AV_CODEC_ID_FLAC: return FileFormat::Flac;
        case AV_CODEC_ID_ALAC: return FileFormat::Alac;
        default: return FileFormat::Other;
    }
}

SampleKind kind_from_codec(const AVCodecParameters& p) {
    switch (p.codec_id) {
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE: return SampleKind::Float32;
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE: return SampleKind::Float64;
        case AV_CODEC_ID_PCM_ALAW:
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_OPUS: return SampleKind::Compressed;
        default: break;
    }
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(p.codec_id);
        d && std::string_view(d->name).starts_with("adpcm_"))
        return SampleKind::Compressed;
    const int bits = p.bits_per_raw_sample > 0 ? p.bits_per_raw_sample : p.bits_per_coded_sample;
    if (bits >= 1 && bits <= 32) return int_kind_for_bits(static_cast<unsigned>(bits));
    return SampleKind::Compressed;
}

inline float clean(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// Appends the frame's first `nch` channels, whatever FFmpeg's sample format.
bool append_frame(const AVFrame& f, std::vector<std::vector<float>>& out, std::size_t nch) {
    const auto fmt = static_cast<AVSampleFormat>(f.format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int frame_ch = f.ch_layout.nb_channels;
    const std::size_t n = static_cast<std::size_t>(std::max(f.nb_samples, 0));
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    for (std::size_t c = 0; c < nch; ++c) {
        auto& dst = out[c];
        const std::size_t base = dst.size();
        dst.resize(base + n);
        float* o = dst.data() + base;
        const std::uint8_t* src = planar ? f.extended_data[c] : f.extended_data[0];
        const std::size_t step = planar ? 1 : static_cast<std::size_t>(frame_ch);
        const std::size_t off = planar ? 0 : c;
        switch (packed) {
            case AV_SAMPLE_FMT_U8: {
                const auto* s = src;
                for (std::size_t i = 0; i < n; ++i)
                    o[i] = static_cast<float>(static_cast<int>(s[i * step + off]) - 128) * (1.0f / 128.0f);
                break;
            }
            case AV_SAMPLE_FMT_S16: {
                const auto* s = reinterpret_cast<const std::int16_t*>(src);
                for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<float>(s[i * step + off]) * (1.0f / 32768.0f);
                break;
            }
            case AV_SAMPLE_FMT_S32: {
                const auto* s = reinterpret_cast<const std::int32_t*>(src);
                for (std::size_t i = 0; i < n; ++i)
                    o[i] = static_cast<float>(s[i * step + off]) * (1.0f / 2147483648.0f);
                break;
            }
            case AV_SAMPLE_FMT_S64: {
                const auto* s = reinterpret_cast<const std::int64_t*>(src);
                for (std::size_t i = 0; i < n; ++i)
                    o[i] = static_cast<float>(static_cast<double>(s[i * step + off]) * 0x1.0p-63);
                break;
            }
            case AV_SAMPLE_FMT_FLT: {
                const auto* s = reinterpret_cast<const float*>(src);
                for (std::size_t i = 0; i < n; ++i) o[i] = clean(s[i * step + off]);
                break;
            }
            case AV_SAMPLE_FMT_DBL: {
                const auto* s = reinterpret_cast<const double*>(src);
                for (std::size_t i = 0; i < n; ++i) o[i] = clean(static_cast<float>(s[i * step + off]));
                break;
            }
            default: return false;
        }
    }
    return true;
}

// The container reader over the bytes in memory. The reader holds `src` by
// address, and the container must go before the reader: members are destroyed
// last to first.
struct Container {
    MemSource src;
    std::unique_ptr<AVIOContext, IoDeleter> io;
    std::unique_ptr<AVFormatContext, FormatDeleter> fmtc;
};

// Opens the container with only the whitelisted demuxers and decoders; reads
// of other files are refused.
std::expected<void, AudioError> open_container(Container& in, std::span<const std::uint8_t> bytes,
                                               std::string_view hint) {
    in.src = MemSource{bytes.data(), static_cast<std::int64_t>(bytes.size())};
    auto* io_buf = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!io_buf) return std::unexpected(AudioError::too_large("cannot allocate the decoder's read buffer"));
    in.io.reset(avio_alloc_context(io_buf, kIoBufferSize, 0, &in.src, &mem_read, nullptr, &mem_seek));
    if (!in.io) {
        av_free(io_buf);
        return std::unexpected(AudioError::too_large("cannot allocate the decoder's reader"));
    }

    route_ffmpeg_log();
    AVFormatContext* raw_fmt = avformat_alloc_context();
    if (!raw_fmt) return std::unexpected(AudioError::too_large("cannot allocate the container reader"));
    raw_fmt->pb = in.io.get();
    raw_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw_fmt->io_open = &refuse_open;

    AVDictionary* raw_opts = nullptr;
    av_dict_set(&raw_opts, "format_whitelist", std::string(kWhitelist).c_str(), 0);
    av_dict_set(&raw_opts, "codec_whitelist", decoder_whitelist().c_str(), 0);
    av_dict_set(&raw_opts, "probesize", std::string(kProbeBytes).c_str(), 0);
    av_dict_set(&raw_opts, "analyzeduration", std::string(kAnalyzeMicroseconds).c_str(), 0);
    std::unique_ptr<AVDictionary, DictDeleter> opts_guard(raw_opts);

    // The name only carries the extension for probing; nothing is opened by it.
    std::string ext = normalize_extension(hint);
    if (!std::all_of(ext.begin(), ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
        ext.clear();
    const std::string name = ext.empty() ? std::string("input") : "input." + ext;

    AVDictionary* opts = opts_guard.release();
    const int open_ret = avformat_open_input(&raw_fmt, name.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (open_ret < 0) return std::unexpected(map_error(open_ret));  // raw_fmt was freed by FFmpeg
    in.fmtc.reset(raw_fmt);
    return {};
}

// The first audio track with a known codec, after probing audio tracks only:
// other tracks are neither demuxed nor probed (without a codec, probing runs
// no parser or decoder on their packets).
std::expected<int, AudioError> first_audio_track(AVFormatContext& fmtc) {
    for (unsigned i = 0; i < fmtc.nb_streams; ++i) {
        AVStream* st = fmtc.streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) continue;
        st->discard = AVDISCARD_ALL;
        st->codecpar->codec_id = AV_CODEC_ID_NONE;
    }
    // Some containers only know their parameters after a look at the packets.
    (void)avformat_find_stream_info(&fmtc, nullptr);

    for (unsigned i = 0; i < fmtc.nb_streams; ++i) {
        const AVCodecParameters* p = fmtc.streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE) return static_cast<int>(i);
    }
    return std::unexpected(AudioError::unsupported("no decodable audio track"));
}

// Refuses a track whose declared length is over the decode limit before any
// of it is decoded.
std::expected<void, AudioError> check_declared_length(const AVStream& st, std::size_t channels) {
    const AVCodecParameters* par = st.codecpar;
    if (st.duration == AV_NOPTS_VALUE || st.duration <= 0 || st.time_base.num <= 0 || st.time_base.den <= 0) return {};
    const std::int64_t declared = av_rescale_q(st.duration, st.time_base, AVRational{1, par->sample_rate});
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(std::max<std::int64_t>(declared, 0)),
                               std::max<std::uint64_t>(channels, 1), &total))
        total = UINT64_MAX;
    if (total > kMaxDecodeSamples)
        return std::unexpected(AudioError::too_large(fmt::format("{} samples exceeds the decode limit", total)));
    return {};
}

std::expected<std::unique_ptr<AVCodecContext, CodecDeleter>, AudioError> open_decoder(const AVStream& st) {
    const AVCodecParameters* par = st.codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return std::unexpected(map_error(AVERROR_DECODER_NOT_FOUND));
    if (!allowed_decoder(*codec))
        return std::unexpected(AudioError::unsupported(fmt::format("no decoder for {} audio", codec->name)));
    std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
    if (!dec) return std::unexpected(AudioError::too_large("cannot allocate the decoder"));
    if (int r = avcodec_parameters_to_context(dec.get(), par); r < 0) return std::unexpected(map_error(r));
    dec->pkt_timebase = st.time_base;
    AVDictionary* codec_opts = nullptr;
    av_dict_set(&codec_opts, "codec_whitelist", decoder_whitelist().c_str(), 0);
    const int opened = avcodec_open2(dec.get(), codec, &codec_opts);
    av_dict_free(&codec_opts);
    if (opened < 0) return std::unexpected(map_error(opened));
    return dec;
}

// What the decode has gathered so far: the channel lists (sized by the first
// frame that has channels) and the corrupt packets skipped on the way.
struct Decoded {
    std::vector<std::vector<float>> lists;
    std::size_t channels = 0;
    bool started = false;
    std::uint64_t total = 0;
    std::uint64_t corrupt = 0;
    std::string last_corrupt;

    // A corrupt packet is skipped, unless nothing has decoded after too many.
    std::expected<void, AudioError> skip_corrupt(int err) {
        last_corrupt = av_text(err);
        log::debug(kTarget, "skipping corrupt packet: {}", last_corrupt);
        if (++corrupt > kMaxCorruptPackets && total == 0)
            return std::unexpected(AudioError::malformed(fmt::format("no decodable packets: {}", last_corrupt)));
        return {};
    }

    // Appends one decoded frame; frames without channels are passed over.
    std::expected<void, AudioError> take(const AVFrame& frame) {
        const std::size_t fch = static_cast<std::size_t>(std::max(frame.ch_layout.nb_channels, 0));
        if (fch == 0) return {};
        if (!started) {
            started = true;
            lists.assign(fch, {});
            channels = fch;
        }
        total = base::sat_add_u64(total, static_cast<std::uint64_t>(std::max(frame.nb_samples, 0)));
        std::uint64_t samples = 0;
        if (__builtin_mul_overflow(total, static_cast<std::uint64_t>(lists.size()), &samples) ||
            samples > kMaxDecodeSamples)
            return std::unexpected(AudioError::too_large("decoded audio exceeds the 4 GiB limit"));
        if (!append_frame(frame, lists, std::min(fch, lists.size())))
            return std::unexpected(AudioError::unsupported("decoder produced an unknown sample format"));
        return {};
    }
};

// Takes every frame the decoder has ready; false when the decoder reports a
// read error (the decode ends with what it has), an error value ends it.
std::expected<bool, AudioError> drain(AVCodecContext& dec, AVFrame& frame, Decoded& out) {
    for (;;) {
        const int r = avcodec_receive_frame(&dec, &frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (is_corrupt_packet_error(r)) {
            if (auto skipped = out.skip_corrupt(r); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        if (r == AVERROR(EIO)) return false;
        if (r < 0) return std::unexpected(map_error(r));
        auto taken = out.take(frame);
        av_frame_unref(&frame);
        if (!taken) return std::unexpected(taken.error());
    }
}

// Reads every packet of the track into the decoder and drains it; a demux
// error after some audio ends the decode with what it has, and so does a
// read error.
std::expected<void, AudioError> decode_packets(AVFormatContext& fmtc, int index, AVCodecContext& dec, Decoded& out,
                                               const std::atomic<bool>* cancel) {
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!pkt || !frame) return std::unexpected(AudioError::too_large("cannot allocate decoder buffers"));
    for (;;) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return std::unexpected(AudioError::malformed("decoding cancelled"));
        const int r = av_read_frame(&fmtc, pkt.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            if (out.total > 0) {
                log::warn(kTarget, "stopping decode after demux error: {}", av_text(r));
                break;
            }
            return std::unexpected(map_error(r));
        }
        if (pkt->stream_index != index) {
            av_packet_unref(pkt.get());
            continue;
        }
        const int s = avcodec_send_packet(&dec, pkt.get());
        av_packet_unref(pkt.get());
        if (is_corrupt_packet_error(s)) {
            if (auto skipped = out.skip_corrupt(s); !skipped) return std::unexpected(skipped.error());
        } else if (s == AVERROR(EIO)) {
            break;
        } else if (s < 0 && s != AVERROR(EAGAIN)) {
            return std::unexpected(map_error(s));
        }
        auto d = drain(dec, *frame, out);
        if (!d) return std::unexpected(d.error());
        if (!*d) break;
    }
    // Flush what the decoder still holds (delayed frames of lossy codecs).
    if (avcodec_send_packet(&dec, nullptr) >= 0) {
        auto d = drain(dec, *frame, out);
        if (!d) return std::unexpected(d.error());
    }
    return {};
}

std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> run(std::span<const std::uint8_t> bytes,
                                                                 std::string_view hint, FileFormat format,
                                                                 const std::atomic<bool>* cancel) {
    if (const auto end = oversized_chunk_at(bytes)) bytes = bytes.first(*end);
    Container container;
    if (auto opened = open_container(container, bytes, hint); !opened) return std::unexpected(opened.error());
    AVFormatContext& fmtc = *container.fmtc;

    const auto index = first_audio_track(fmtc);
    if (!index) return std::unexpected(index.error());
    const AVStream* st = fmtc.streams[*index];
    const AVCodecParameters* par = st->codecpar;
    if (par->sample_rate <= 0) return std::unexpected(AudioError::malformed("unknown sample rate"));
    const auto rate = static_cast<std::uint32_t>(par->sample_rate);
    Decoded out;
    out.channels = static_cast<std::size_t>(std::max(par->ch_layout.nb_channels, 0));

    AudioInfo info;
    info.format = format == FileFormat::Other ? format_from_codec(par->codec_id) : format;
    info.sample_kind = kind_from_codec(*par);
    info.sample_rate = rate;
    if (auto fits = check_declared_length(*st, out.channels); !fits) return std::unexpected(fits.error());

    auto dec = open_decoder(*st);
    if (!dec) return std::unexpected(dec.error());
    if (auto decoded = decode_packets(fmtc, *index, **dec, out, cancel); !decoded) return std::unexpected(decoded.error());

    if (!out.started) {
        if (out.channels == 0) return std::unexpected(AudioError::malformed("stream contains no audio"));
        out.lists.assign(out.channels, {});
    }
    AudioBuffer buf{std::move(out.lists), rate};
    // A frame with fewer channels than the first leaves some lists short; keep them equal.
    const auto shortest = static_cast<std::size_t>(buf.frames());
    for (auto& c : buf.channels) c.resize(shortest);
    info.frames = buf.frames();
    info.channels = static_cast<std::uint16_t>(std::min<std::size_t>(out.channels, 65535));
    return std::pair{std::move(info), std::move(buf)};
}

}  // namespace

std::string_view codec_demuxer_whitelist() noexcept { return kWhitelist; }

std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> decode_with_codecs(
    std::span<const std::uint8_t> bytes, std::string_view hint, FileFormat format, const std::atomic<bool>* cancel) {
    try {
        return run(bytes, hint, format, cancel);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioError::too_large("out of memory while decoding"));
    } catch (const std::length_error&) {
        return std::unexpected(AudioError::too_large("out of memory while decoding"));
    }
}

}  // namespace quorvane::audio_io
