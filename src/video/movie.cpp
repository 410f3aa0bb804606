/*
 * Opens a movie, picks one video track and hands out its pictures as RGBA frames and thumbnails.
 * Opening sorts the samples by time, applies the edit list and settles a CodecPlan, which later
 * decides how each request is decoded. Three numberings meet here: a sample number is the decoding
 * order, a place is the position among all pictures sorted by time, and a frame index is a place
 * minus lead_. order_ leads from place to sample and inverse_ back. Sequential H.264 requests
 * share one running decoder in h264_, while thumbnails use decoders of their own.
 */
#include "video/movie.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "base/numeric.h"
#include "video/colour.h"
#include "video/h264/bitstream.h"
#include "video/h264/decoder.h"
#include "video/h264/params.h"
#include "video/isobmff/codec.h"
#include "video/isobmff/demux.h"
#include "video/jpeg.h"
#include "video/prores/decode.h"
#include "video/prores/header.h"

namespace quorvane::video {

namespace iso = isobmff;

// The running H.264 decode of frame(): pictures come out in display order and wait here until asked for.
struct H264State {
    h264::Decoder decoder;
    // Holds pictures that came out ahead of the one asked for. Places below the wanted one are
    // erased on each pass of frame_h264.
    std::map<std::uint64_t, h264::Picture> pending;  // by place in presentation order
    // The sample to feed next, in decoding order, so it is not comparable with the places in
    // last_output.
    std::uint64_t next_sample = 0;
    // Place of the latest picture the decoder gave, even if it was dropped. It means something
    // only once output_any is set, since 0 is also a valid place.
    std::uint64_t last_output = 0;
    bool output_any = false;
    // Set when the decoder has been flushed after the last sample. Such a decoder can serve only
    // what is still pending.
    bool exhausted = false;
};

namespace {

// What the record's sequence parameter sets say about decoding: none when no set can be read (the
// profile then decides), else the first refusal or success.
std::optional<std::expected<void, h264::Error>> sps_support(const iso::ByteVec& avcc) {
    if (avcc.size() < 7) return std::nullopt;
    const unsigned count = avcc[5] & 0x1Fu;
    // The sets start at byte 6 of the record, each behind a two-byte big-endian length: 00 19
    // announces 25 bytes. A length that runs past the record ends the walk, and the sets before it
    // still count.
    std::size_t at = 6;
    bool any = false;
    for (unsigned i = 0; i < count; ++i) {
        if (at + 2 > avcc.size()) break;
        const std::size_t len = (std::size_t{avcc[at]} << 8) | avcc[at + 1];
        at += 2;
        if (at + len > avcc.size()) break;
        const std::span<const std::uint8_t> unit(avcc.data() + at, len);
        at += len;
        // The low five bits of the first byte are the NAL unit type, and 7 is a sequence parameter
        // set.
        if (unit.empty() || (unit[0] & 0x1Fu) != 7) continue;
        auto sps = h264::Sps::parse(bitstream::unescape_rbsp(unit.subspan(1)));
        // One set that cannot be parsed leaves the whole question open, even after others were
        // accepted, and name_codec falls back on the profile.
        if (!sps) return std::nullopt;
        if (auto ok = sps->check_supported(); !ok) return ok;
        any = true;
    }
    if (!any) return std::nullopt;
    return std::expected<void, h264::Error>{};
}

// A refusal of the stream stays a refusal; anything else is a failed picture.
// What an H.264 sample says about starting a decode at it.
struct StartKind {
    bool idr = false;                         // an IDR picture: everything from it comes out whole
    std::optional<std::uint32_t> recovery;    // a recovery point: whole once this many reference pictures are decoded
    bool reference = false;                   // a reference picture (its slices have nal_ref_idc set)
};

// The recovery_frame_cnt of the first recovery point message of an SEI unit.
std::optional<std::uint32_t> recovery_in_sei(bitstream::Bytes unit) {
    // The first byte is the NAL header, so the unit must not be empty; start_kind skips empty ones
    // before calling. Escape bytes have to go first, or the message sizes below would not match
    // the data.
    const std::vector<std::uint8_t> rbsp = bitstream::unescape_rbsp(unit.subspan(1));
    std::size_t at = 0;
    // Message types and sizes are written as a run of 0xFF bytes, each worth 255, plus one closing
    // byte: FF FF 0A is 520. Running out of data before the closing byte gives nothing.
    const auto byte_sum = [&]() -> std::optional<std::uint32_t> {
        std::uint32_t v = 0;
        while (at < rbsp.size() && rbsp[at] == 0xFF) {
            v += 255;
            ++at;
        }
        if (at >= rbsp.size()) return std::nullopt;
        return v + rbsp[at++];
    };
    // Messages until the trailing bits (a lone 0x80 byte).
    while (at + 1 < rbsp.size()) {
        const auto type = byte_sum();
        const auto size = byte_sum();
        // The size is compared with what is left rather than added to the position, so a false
        // size can neither wrap around nor reach past the data.
        if (!type || !size || *size > rbsp.size() - at) return std::nullopt;
        // Type 6 is the recovery point message, and its first field is the Exp-Golomb coded count
        // wanted here. Other messages are stepped over by their size.
        if (*type == 6) {
            bitstream::BitReader r(bitstream::Bytes(rbsp).subspan(at, *size));
            auto count = r.read_ue();
            if (!count) return std::nullopt;
            return *count;
        }
        at += *size;
    }
    return std::nullopt;
}

// The sample's NAL units as the avcC record's length size splits them; nullopt when they cannot be read.
std::optional<StartKind> start_kind(const iso::ByteVec& avcc, const iso::ByteVec& sample) {
    if (avcc.size() < 5) return std::nullopt;
    // The low two bits of byte 4 hold the length size minus one: a value of 3 means four-byte
    // lengths.
    auto units = bitstream::length_prefixed_nals(sample, (avcc[4] & 3u) + 1);
    if (!units) return std::nullopt;
    StartKind kind;
    for (const bitstream::Bytes unit : *units) {
        if (unit.empty()) continue;
        const unsigned type = unit[0] & 0x1Fu;
        if (type == 5) kind.idr = true;
        // Types 1 and 5 are coded slices, and the mask picks out nal_ref_idc. Any slice with it
        // set makes the whole sample count as one reference picture in h264_start_for.
        if ((type == 1 || type == 5) && (unit[0] & 0x60u) != 0) kind.reference = true;
        if (type == 6 && !kind.recovery) kind.recovery = recovery_in_sei(unit);
    }
    return kind;
}

// Earlier sync samples tried before a decode starts at the first sample.
constexpr int kMostSyncSteps = 64;

// A decoder for one run of a movie's samples. Runs start at sync samples, and those may be
// recovery points rather than IDR pictures.
std::expected<h264::Decoder, h264::Error> run_decoder(const iso::ByteVec& avcc) {
    auto dec = h264::Decoder::from_avcc(avcc);
    // Set for each run, since a start chosen by h264_start_for may be a recovery point rather than
    // an IDR picture.
    if (dec) dec->set_random_access(true);
    return dec;
}

VideoError from_h264(const h264::Error& e) {
    if (e.kind() == h264::Error::Kind::Unsupported) return VideoError::unsupported(e.detail());
    return VideoError::decode(e.message());
}

std::vector<std::uint8_t> picture_rgba(const h264::Picture& p) {
    const Matrix m = Matrix::for_code(p.matrix_coefficients, p.height, p.video_full_range_flag != 0);
    // The two 2s are the chroma subsampling across and down: 4:2:0 has half the width and half the
    // height. The strides are passed on because rows may be longer than the picture is wide.
    return planar_to_rgba(p.width, p.height, p.y, p.luma_stride, p.cb, p.cr, p.chroma_stride, 2, 2, m);
}

const char* h264_profile_name(std::uint8_t idc) {
    switch (idc) {
        case 66: return "Baseline";
        case 77: return "Main";
        case 88: return "Extended";
        case 100: return "High";
        case 110: return "High 10";
        case 122: return "High 4:2:2";
        case 244: return "High 4:4:4";
        default: return "?";
    }
}

const char* prores_profile_name(iso::FourCc f) {
    if (f == iso::FourCc("apco")) return "422 Proxy";
    if (f == iso::FourCc("apcs")) return "422 LT";
    if (f == iso::FourCc("apcn")) return "422";
    if (f == iso::FourCc("apch")) return "422 HQ";
    if (f == iso::FourCc("ap4h")) return "4444";
    if (f == iso::FourCc("ap4x")) return "4444 XQ";
    return "";
}

const char* kind_name(iso::CodecKind k) {
    switch (k) {
        case iso::CodecKind::Avc: return "h264";
        case iso::CodecKind::Hevc: return "hevc";
        case iso::CodecKind::Av1: return "av1";
        case iso::CodecKind::Vp9: return "vp9";
        case iso::CodecKind::ProRes: return "prores";
        case iso::CodecKind::Mjpeg: return "mjpeg";
        case iso::CodecKind::Dnxhd: return "dnxhd";
        case iso::CodecKind::Aac: return "aac";
        case iso::CodecKind::Mp3: return "mp3";
        case iso::CodecKind::Pcm: return "pcm";
        case iso::CodecKind::Alac: return "alac";
        case iso::CodecKind::Opus: return "opus";
        case iso::CodecKind::Flac: return "flac";
        case iso::CodecKind::Ac3: return "ac3";
        case iso::CodecKind::Eac3: return "eac3";
        case iso::CodecKind::Timecode: return "timecode";
        case iso::CodecKind::Unrecognised: return "unknown";
    }
    return "unknown";
}

std::string ascii_upper(std::string s) {
    // Changes only ASCII letters and so does not depend on the locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string unsupported_kind(const std::string& name) {
    return fmt::format("{} pictures are not supported yet (H.264, ProRes and Motion JPEG are)", name);
}

struct Naming {
    std::string codec, detail;
    CodecPlan plan;
};

Naming name_codec(const iso::Track& track) {
    Naming n;
    // An empty list has to be handled before front() is called below. The movie still opens, but
    // every request for a picture gets this message.
    if (track.sample_entries.empty()) {
        n.codec = n.detail = "unknown";
        n.plan = {CodecPlan::Kind::Unsupported, {}, "the video track has no sample description"};
        return n;
    }
    // Only the first sample description decides the codec, and the plan made from it serves all
    // samples.
    const iso::CodecConfig& cfg = track.sample_entries.front().codec;
    const iso::CodecKind kind = cfg.kind();
    n.codec = kind_name(kind);
    if (const iso::AvcConfig* avc = cfg.avc()) {
        n.detail = fmt::format("H.264 {}", h264_profile_name(avc->profile_idc));
        iso::ByteVec record = avc->to_bytes();
        // The parameter sets decide where they can be read: profiles are labels, and an 8-bit 4:2:0 stream
        // may carry a high-bit-depth one while an interlaced stream carries a plain one.
        const auto support = sps_support(record);
        // The outer test asks whether the parameter sets gave a verdict, the inner one whether it
        // was a refusal. An accepted stream goes on to the H264 plan even with a profile number
        // from the list below.
        if (support && !*support) {
            n.plan = {CodecPlan::Kind::Unsupported, {}, support->error().detail()};
        } else if (!support && (avc->profile_idc == 110 || avc->profile_idc == 122 || avc->profile_idc == 244)) {
            n.plan = {CodecPlan::Kind::Unsupported, {}, fmt::format("{} (only 8-bit 4:2:0 H.264 is supported)", n.detail)};
        } else {
            // The record travels inside the plan because each new decoder is built from it, and
            // start_kind reads the NAL length size from it.
            n.plan = {CodecPlan::Kind::H264, std::move(record), {}};
        }
    } else if (const auto* pr = std::get_if<iso::CodecConfig::ProRes>(&cfg.value)) {
        n.detail = fmt::format("Apple ProRes {}", prores_profile_name(pr->format));
        n.plan = {CodecPlan::Kind::ProRes, {}, {}};
    } else if (const auto* mj = std::get_if<iso::CodecConfig::Mjpeg>(&cfg.value)) {
        if (mj->format == iso::FourCc("mjpb")) {
            n.detail = ascii_upper(n.codec);
            n.plan = {CodecPlan::Kind::Unsupported, {}, unsupported_kind(n.codec)};
        } else {
            n.detail = "Motion JPEG";
            n.plan = {CodecPlan::Kind::Mjpeg, {}, {}};
        }
    } else {
        n.detail = ascii_upper(n.codec);
        n.plan = {CodecPlan::Kind::Unsupported, {}, unsupported_kind(n.codec)};
    }
    return n;
}

// Shortest text that reads back as the same double, always with a fraction
// or an exponent so it stays a floating-point number.
std::string json_float(double v) {
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(v)) return "null";
    std::string s = fmt::format("{}", v);
    // A whole number such as 25 is formatted without a point and becomes 25.0, while 1e+20 already
    // has its exponent.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Taken as unsigned so that bytes of 0x80 and above, which make up UTF-8 text, do not turn
    // negative and pass for control characters below 0x20.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

std::string MovieInfo::to_json() const {
    // The arguments are matched to the keys by position alone, so a new key, kept in alphabetical
    // order, needs its value at the same place in the list. Doubled braces print as single ones.
    return fmt::format(
        "{{\"codec\":{},\"codec_detail\":{},\"decodable\":{},\"duration\":{},\"frame_count\":{},\"frame_rate\":{},"
        "\"has_audio\":{},\"height\":{},\"pixel_aspect\":{},\"quicktime\":{},\"width\":{}}}",
        json_string(codec), json_string(codec_detail), decodable, json_float(duration), frame_count,
        json_float(frame_rate), has_audio, height, json_float(pixel_aspect), quicktime, width);
}

std::expected<Movie, VideoError> Movie::open_source(iso::SharedSource source) {
    // Header boxes with absurd counts can make a container ask for more than it can get. Both
    // exceptions become an ordinary "unreadable" result, so they do not reach the caller.
    try {
        return open_summarised(std::move(source));
    } catch (const std::bad_alloc&) {
        return std::unexpected(VideoError::unreadable(iso::Error::size_limit("header box").message()));
    } catch (const std::length_error&) {
        return std::unexpected(VideoError::unreadable(iso::Error::size_limit("header box").message()));
    }
}

std::expected<Movie, VideoError> Movie::open_summarised(iso::SharedSource source) {
    if (!source) return std::unexpected(VideoError::unreadable(iso::Error::no_moov().message()));
    auto demuxed = iso::open(*source);
    if (!demuxed) return std::unexpected(VideoError::unreadable(demuxed.error().message()));
    iso::Mp4File& file = *demuxed;

    std::optional<std::size_t> chosen;
    // Enabled video tracks with samples come first. The second loop runs only if there is none and
    // then accepts a disabled one. Either way the chosen track has at least one sample, which
    // times[lead] below relies on.
    for (std::size_t i = 0; i < file.tracks.size() && !chosen; ++i) {
        const iso::Track& t = file.tracks[i];
        if (t.kind == iso::MediaKind::Video && t.enabled && !t.samples.empty()) chosen = i;
    }
    for (std::size_t i = 0; i < file.tracks.size() && !chosen; ++i) {
        const iso::Track& t = file.tracks[i];
        if (t.kind == iso::MediaKind::Video && !t.samples.empty()) chosen = i;
    }
    if (!chosen) return std::unexpected(VideoError::no_video_track());

    const iso::Track& track = file.tracks[*chosen];
    const bool has_audio = std::any_of(file.tracks.begin(), file.tracks.end(), [](const iso::Track& t) {
        return t.kind == iso::MediaKind::Audio && !t.samples.empty();
    });
    // A time scale of 0 would divide by zero, so ticks are then taken as seconds.
    const double timescale = track.timescale == 0 ? 1.0 : static_cast<double>(track.timescale);
    const std::size_t n = track.samples.size();

    std::vector<std::int64_t> ticks(n);
    // Saturating, because both the sample time and the offset come from the file and their sum may
    // leave the 64-bit range.
    for (std::size_t i = 0; i < n; ++i) ticks[i] = base::sat_add(track.samples[i].pts, track.media_offset);

    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Stable, so samples with equal times stay in decoding order and the result is the same on
    // each run.
    std::stable_sort(order.begin(), order.end(), [&ticks](std::uint32_t a, std::uint32_t b) { return ticks[a] < ticks[b]; });
    std::vector<std::uint32_t> inverse(n);
    std::vector<double> times(n);
    for (std::size_t d = 0; d < n; ++d) {
        // For samples shown at ticks 0, 3, 1, 2, order is 0, 2, 3, 1 and inverse is 0, 3, 1, 2:
        // sample 1 is shown last, at place 3.
        inverse[order[d]] = static_cast<std::uint32_t>(d);
        times[d] = static_cast<double>(ticks[order[d]]) / timescale;
    }

    // The edit list's first segment says which pictures are shown: those before its media time are decoding
    // pre-roll, those past its length are cut. Duration and count are of the shown pictures; when the edit
    // would leave none, every picture counts.
    std::int64_t shown_from = base::kI64Min, shown_to = base::kI64Max;
    {
        unsigned __int128 empty = 0;
        for (const iso::Edit& e : track.edits) {
            if (e.media_time == -1) {
                empty += e.segment_duration;
                continue;
            }
            // Multiplies before dividing, in 128 bits, to keep precision: 1200 movie ticks at 600
            // per second are 1200 * 30000 / 600 = 60000 ticks of a 30000 track. It divides by the
            // movie's time scale, so both callers first make sure that is not 0.
            auto to_media = [&](unsigned __int128 movie_ticks) {
                const unsigned __int128 q = movie_ticks * track.timescale / file.timescale;
                return q > static_cast<unsigned __int128>(base::kI64Max) ? base::kI64Max : static_cast<std::int64_t>(q);
            };
            // The ticks already include media_offset, so the picture at the edit's media time sits
            // just after the empty edits, not at the media time itself. With no empty edit,
            // pre-roll pictures have negative ticks.
            shown_from = file.timescale == 0 ? 0 : to_media(empty);
            // A segment length of 0 sets no end, and the pictures then run to the last one.
            if (e.segment_duration != 0 && file.timescale != 0)
                shown_to = base::sat_add(shown_from, to_media(e.segment_duration));
            // Only the first edit that is not empty is used; later segments do not change what is
            // shown.
            break;
        }
    }
    std::size_t lead = 0, count = n;
    {
        // The ticks rise along order, so the shown pictures form one unbroken range of places,
        // from shown_from inclusive to shown_to exclusive.
        std::size_t first = 0;
        while (first < n && ticks[order[first]] < shown_from) ++first;
        std::size_t last = first;
        while (last < n && ticks[order[last]] < shown_to) ++last;
        if (last > first) {
            lead = first;
            count = last - first;
        } else {
            // The limits are opened again along with the range, otherwise the old shown_to would
            // still cut the duration below.
            shown_from = base::kI64Min;
            shown_to = base::kI64Max;
        }
    }

    // Counts from time 0 when the first shown picture comes later, so a delay from empty edits is
    // part of the duration. Only a negative first time moves the start.
    const double start = std::min(times[lead], 0.0);
    // The picture shown last need not be the one that ends last, so the end is the maximum over
    // all shown pictures, cut where the edit ends.
    std::int64_t end = base::kI64Min;
    for (std::size_t d = lead; d < lead + count; ++d)
        end = std::max(end, base::sat_add(ticks[order[d]], track.samples[order[d]].duration));
    end = std::min(end, shown_to);
    double duration = static_cast<double>(end) / timescale - start;
    if (!(duration > 0)) duration = 0;

    std::vector<std::uint32_t> durations;
    durations.reserve(n);
    // Durations of 0 are left out because the rate is a division by the commonest one. All samples
    // are counted here, also those the edit list cuts.
    for (const iso::Sample& s : track.samples)
        if (s.duration != 0) durations.push_back(s.duration);
    double frame_rate = 0;
    if (!durations.empty()) {
        std::sort(durations.begin(), durations.end());
        std::uint32_t best = durations.front();
        std::size_t best_count = 0;
        // Sorting has put equal durations side by side, and each turn measures one run of them.
        // For 1000, 1001, 1001, 1001 at a time scale of 30000 the commonest is 1001 and the rate
        // about 29.97.
        for (std::size_t i = 0; i < durations.size();) {
            std::size_t j = i;
            while (j < durations.size() && durations[j] == durations[i]) ++j;
            if (j - i > best_count) {  // ascending scan: ties keep the smaller value
                best_count = j - i;
                best = durations[i];
            }
            i = j;
        }
        frame_rate = timescale / static_cast<double>(best);
    } else if (duration > 0) {
        // Without a single usable sample duration, the rate is the average over the shown
        // pictures.
        frame_rate = static_cast<double>(count) / duration;
    }

    std::uint32_t width = track.width, height = track.height;
    double pixel_aspect = 1.0;
    if (!track.sample_entries.empty() && track.sample_entries.front().visual) {
        const iso::VisualPart& v = *track.sample_entries.front().visual;
        // The sample description's size replaces the track header's only if both sides are set, so
        // the two sources are never mixed.
        if (v.width != 0 && v.height != 0) {
            width = v.width;
            height = v.height;
        }
        if (v.pixel_aspect && v.pixel_aspect->first != 0 && v.pixel_aspect->second != 0)
            pixel_aspect = static_cast<double>(v.pixel_aspect->first) / static_cast<double>(v.pixel_aspect->second);
    }

    Naming naming = name_codec(track);

    // Multiplied in 64 bits, as two 32-bit sides could wrap around and slip under the limit. The
    // pictures themselves may differ from this declared size, which is why decode_intra checks
    // again.
    if (std::uint64_t{width} * height > kMaxPicturePixels)
        return std::unexpected(VideoError::unsupported(fmt::format("{}x{} is larger than Quorvane decodes", width, height)));

    Movie m;
    m.codec_ = std::move(naming.codec);
    m.codec_detail_ = std::move(naming.detail);
    m.plan_ = std::move(naming.plan);
    m.decodable_ = m.plan_.kind != CodecPlan::Kind::Unsupported;
    m.has_audio_ = has_audio;
    m.quicktime_ = file.quicktime;
    m.pixel_aspect_ = pixel_aspect;
    m.duration_ = duration;
    m.frame_rate_ = frame_rate;
    m.frame_count_ = count;
    m.lead_ = lead;
    m.width_ = width;
    m.height_ = height;
    m.order_ = std::move(order);
    m.inverse_ = std::move(inverse);
    m.times_ = std::move(times);
    m.track_ = *chosen;
    // Moved only after the last use of `track`, which refers into file.tracks.
    m.file_ = std::move(file);
    m.source_ = std::move(source);
    return m;
}

// These members are defined here because destroying what h264_ holds needs the complete H264State,
// which only this source file defines.
Movie::Movie() = default;
Movie::Movie(Movie&&) = default;
Movie& Movie::operator=(Movie&&) = default;
Movie::~Movie() = default;

std::vector<std::uint32_t> Movie::display_order() const {
    return {order_.begin() + static_cast<std::ptrdiff_t>(lead_),
            order_.begin() + static_cast<std::ptrdiff_t>(lead_ + frame_count_)};
}

std::vector<double> Movie::presentation_times() const {
    return {times_.begin() + static_cast<std::ptrdiff_t>(lead_),
            times_.begin() + static_cast<std::ptrdiff_t>(lead_ + frame_count_)};
}

MovieInfo Movie::info() const {
    return MovieInfo{width_,        height_,      pixel_aspect_, duration_, frame_rate_, frame_count_,
                     codec_,        codec_detail_, decodable_,   has_audio_, quicktime_};
}

std::expected<std::uint64_t, VideoError> Movie::index_at(double t) const {
    // The end is exclusive, so a movie with a duration of 0 has no picture at any time. The finite
    // test also turns away NaN.
    if (!std::isfinite(t) || t < 0 || t >= duration_) return std::unexpected(VideoError::no_frame());
    // The small allowance absorbs rounding in the caller's time: with pictures at 0, 0.04 and
    // 0.08, asking for 0.07999995 gives index 2 rather than 1.
    const double limit = t + 1e-7;
    const auto first = times_.begin() + static_cast<std::ptrdiff_t>(lead_);
    const auto it = std::upper_bound(first, first + static_cast<std::ptrdiff_t>(frame_count_), limit);
    // A time before the first shown picture, as in a delayed track, gets that first picture.
    if (it == first) return 0;
    return static_cast<std::uint64_t>(it - first - 1);
}

std::expected<iso::ByteVec, VideoError> Movie::read(std::uint64_t index) const {
    if (track_ >= file_.tracks.size()) return std::unexpected(VideoError::no_video_track());
    const auto& samples = file_.tracks[track_].samples;
    // The size comes from the file's sample table and is tested before the read, so a false entry
    // costs no memory.
    if (index < samples.size() && samples[index].size > kMaxSampleBytes)
        return std::unexpected(VideoError::decode("sample larger than 256 MiB"));
    auto bytes = file_.read_sample(*source_, track_, index);
    if (!bytes) return std::unexpected(VideoError::unreadable(bytes.error().message()));
    return std::move(*bytes);
}

namespace {

// Pictures are large: running out of memory for one is a failed request, never an exception for the caller.
template <class F>
std::expected<SharedFrame, VideoError> guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return std::unexpected(VideoError::decode("not enough memory for the picture"));
    } catch (const std::length_error&) {
        return std::unexpected(VideoError::decode("not enough memory for the picture"));
    }
}

}  // namespace

std::expected<SharedFrame, VideoError> Movie::frame(std::uint64_t index) {
    return guarded([&] { return frame_unguarded(index); });
}

std::expected<SharedFrame, VideoError> Movie::thumbnail_at(std::uint32_t size, double t) {
    return guarded([&] { return thumbnail_unguarded(size, t); });
}

std::expected<SharedFrame, VideoError> Movie::frame_unguarded(std::uint64_t index) {
    if (index >= frame_count_) return std::unexpected(VideoError::no_frame());
    // The cache is keyed by frame index, not by place, and a hit leaves the running H.264 decode
    // untouched.
    if (SharedFrame hit = frames_.get(index)) return hit;
    switch (plan_.kind) {
        case CodecPlan::Kind::Unsupported: return std::unexpected(VideoError::unsupported(plan_.message));
        case CodecPlan::Kind::ProRes:
        case CodecPlan::Kind::Mjpeg: {
            // The first argument is the sample to read and the second its place, from which the
            // time is taken. decode_intra does not set an index, so it is filled in below.
            auto f = decode_intra(order_[lead_ + index], lead_ + index);
            if (!f) return std::unexpected(std::move(f.error()));
            f->index = index;
            auto shared = std::make_shared<const Frame>(std::move(*f));
            frames_.put(index, shared);
            return shared;
        }
        case CodecPlan::Kind::H264: break;
    }
    return frame_h264(index);
}

std::expected<SharedFrame, VideoError> Movie::frame_h264(std::uint64_t index) {
    const std::uint64_t want = lead_ + index;  // tags are places, so pre-roll pictures sort before the first
    const std::uint64_t samples = order_.size();
    const std::uint32_t d = order_[want];
    // The nearest sync sample is a cheap first guess. h264_start_for has to read samples to find
    // the true start, so it is called only when the guess leaves the question open.
    const std::uint64_t sync = track_ < file_.tracks.size() ? file_.tracks[track_].sync_sample_before(d) : 0;

    H264State* st = h264_.get();
    const bool pending = st && st->pending.contains(want);
    // A running decode goes on unless it has passed the picture or lies behind
    // the place a new one would start from. A decode that has just reached the
    // sync sample goes on through it: a sync sample that is not an IDR picture
    // (a recovery point, as intra refresh writes them) needs the reference
    // pictures decoded before it.
    bool restart = !st || (!pending && (st->exhausted || (st->output_any && want <= st->last_output)));
    std::uint64_t start = sync;
    // The running decode has not reached the sync sample yet, so jumping ahead may save work. With
    // next_sample at 40 and a start of 120, the decoder is replaced and 80 samples are skipped; if
    // the start turns out to be 30, decoding goes on from 40.
    if (!restart && !pending && st->next_sample < sync) {
        start = h264_start_for(d);
        restart = st->next_sample < start;
    } else if (restart) {
        start = h264_start_for(d);
    }
    if (restart) {
        // Dropped before the new decoder is made, so if that fails no stale state is left and the
        // next request starts afresh.
        h264_.reset();
        auto dec = run_decoder(plan_.avcc);
        if (!dec) return std::unexpected(from_h264(dec.error()));
        h264_ = std::make_unique<H264State>(H264State{std::move(*dec), {}, start, 0, false, false});
        ++decoder_starts_;
        st = h264_.get();
    }

    std::optional<VideoError> last_error;
    // Each pass feeds one sample or flushes. From sample 0 that takes at most one pass per sample,
    // one for the flush and one more to pick up the picture, hence the 2. The bound also ends the
    // loop if the picture never comes.
    for (std::uint64_t pass = 0; pass < samples + 2; ++pass) {
        // Frees pictures shown before the wanted one. Going back to one of them later is served
        // from frames_ or needs a restart.
        st->pending.erase(st->pending.begin(), st->pending.lower_bound(want));
        if (auto it = st->pending.find(want); it != st->pending.end()) {
            Frame f;
            f.rgba = picture_rgba(it->second);
            f.width = it->second.width;
            f.height = it->second.height;
            f.index = index;
            f.time = time_of(want);
            st->pending.erase(it);
            auto shared = std::make_shared<const Frame>(std::move(f));
            frames_.put(index, shared);
            return shared;
        }
        std::vector<h264::Picture> pictures;
        if (st->next_sample < samples) {
            // Advanced before the read, so a sample that fails is passed over and not tried again
            // by the next request.
            const std::uint64_t s = st->next_sample++;
            auto bytes = read(s);
            if (!bytes) {
                // Within a running decode an unreadable sample is a picture that could not be decoded.
                last_error = VideoError::decode(std::move(bytes.error().text));
                continue;
            }
            // The sample's place goes in as the tag and comes back on its picture, however the
            // decoder reorders its output.
            auto out = st->decoder.decode(*bytes, inverse_[s]);
            if (out) {
                pictures = std::move(*out);
            } else {
                // The error is only remembered and the decode goes on, since the wanted picture
                // may still come out of later samples.
                last_error = from_h264(out.error());
            }
        } else {
            // Nothing more can come once the flushed decoder has given its last pictures.
            if (st->exhausted && st->pending.empty()) break;
            st->exhausted = true;
            pictures = st->decoder.flush();
        }
        for (h264::Picture& p : pictures) {
            st->output_any = true;
            // Recorded before the test below, so dropped pictures count too. The next request uses
            // it to tell whether the decoder has already passed its place.
            st->last_output = p.tag;
            if (p.tag < want) continue;
            st->pending.insert_or_assign(p.tag, std::move(p));
        }
        while (st->pending.size() > kMaxPending) st->pending.erase(st->pending.begin());
    }
    // Reached only when the picture did not come out. The latest error seen on the way is given as
    // the reason, though it may belong to another sample.
    if (last_error) return std::unexpected(std::move(*last_error));
    return std::unexpected(VideoError::decode(fmt::format("frame {} was not produced", index)));
}

std::expected<SharedFrame, VideoError> Movie::thumbnail_unguarded(std::uint32_t size, double t) {
    auto at = index_at(t);
    if (!at) return std::unexpected(std::move(at.error()));
    std::uint64_t place = lead_ + *at;
    // An H.264 thumbnail shows a sync picture at or before the requested time instead of the exact
    // one, which usually spares decoding a long run. ProRes and Motion JPEG pictures stand alone,
    // so there the exact picture is used.
    if (plan_.kind == CodecPlan::Kind::H264) {
        if (*at >= frame_count_) return std::unexpected(VideoError::no_frame());
        std::uint32_t sync = 0;
        if (track_ < file_.tracks.size()) {
            const iso::Track& track = file_.tracks[track_];
            // If sync sample 12 is shown at place 14 and the request is for place 13, the loop
            // below goes back to the sync sample before 12. It ends at sample 0 at the latest.
            sync = track.sync_sample_before(order_[place]);
            // A B picture shown before the sync picture it is decoded after belongs to the sync picture before.
            while (sync > 0 && inverse_[sync] > place) sync = track.sync_sample_before(sync - 1);
        }
        place = inverse_[sync];
    }
    // A sync picture cut by the edit list still stands for the start of the movie.
    const std::uint64_t g = place >= lead_ ? place - lead_ : 0;
    // Clamped before the key is built, so requests for sizes 1 and 4 share one cache entry.
    size = std::clamp<std::uint32_t>(size, 4, 1080);
    const std::pair<std::uint64_t, std::uint32_t> key{g, size};
    if (SharedFrame hit = thumbnails_.get(key)) return hit;

    // A sync picture ahead of lead_ was given g = 0 without being frame 0, so the frame cache must
    // not be asked for it.
    SharedFrame full = place >= lead_ ? frames_.get(g) : nullptr;
    if (!full) {
        std::expected<Frame, VideoError> decoded = std::unexpected(VideoError::no_frame());
        switch (plan_.kind) {
            case CodecPlan::Kind::Unsupported: return std::unexpected(VideoError::unsupported(plan_.message));
            case CodecPlan::Kind::ProRes:
            case CodecPlan::Kind::Mjpeg:
                if (g >= frame_count_) return std::unexpected(VideoError::no_frame());
                decoded = decode_intra(order_[place], place);
                break;
            case CodecPlan::Kind::H264: {
                if (g >= frame_count_) return std::unexpected(VideoError::no_frame());
                // A sync picture that is not whole on its own (a recovery point)
                // is decoded from where its pictures come out whole.
                const std::uint64_t start = h264_start_for(order_[place]);
                decoded = start == order_[place] ? decode_h264_single(plan_.avcc, order_[place], place)
                                                 : decode_h264_run(start, place);
                break;
            }
        }
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        // The full picture is kept only until the thumbnail is made. It is not put into frames_,
        // so thumbnails do not push out frames that playback uses.
        decoded->index = g;
        full = std::make_shared<const Frame>(std::move(*decoded));
    }

    // The box is `size` high and as wide as the displayed shape asks: for 1920x1080 with square
    // pixels and size 90 it is 160x90.
    const double aspect = height_ == 0 ? 16.0 / 9.0 : pixel_aspect_ * width_ / height_;
    const double box_w = std::clamp(std::round(aspect * size), 1.0, 4096.0);
    Frame thumb;
    if (full->width == 0 || full->height == 0) {
        thumb.width = thumb.height = 1;
    } else {
        // One factor serves both axes, so the picture fits the box without being stretched, and
        // the cap of 1.0 keeps small pictures from being enlarged. For 1920x1080 in 160x90 it is
        // 1/12.
        const double f = std::min({box_w / full->width, static_cast<double>(size) / full->height, 1.0});
        thumb.width = static_cast<std::uint32_t>(std::max(std::round(f * full->width), 1.0));
        thumb.height = static_cast<std::uint32_t>(std::max(std::round(f * full->height), 1.0));
    }
    if (thumb.width == full->width && thumb.height == full->height) {
        thumb.rgba = full->rgba;
    } else {
        thumb.rgba = scale_rgba(full->rgba, full->width, full->height, thumb.width, thumb.height);
    }
    // Index and time are those of the picture shown, which for H.264 may lie before the requested
    // time.
    thumb.index = full->index;
    thumb.time = full->time;
    auto shared = std::make_shared<const Frame>(std::move(thumb));
    thumbnails_.put(key, shared);
    return shared;
}

std::expected<Frame, VideoError> Movie::decode_h264_single(const iso::ByteVec& record, std::uint64_t index,
                                                           std::uint64_t place) const {
    auto dec = run_decoder(record);
    if (!dec) return std::unexpected(from_h264(dec.error()));
    auto bytes = read(index);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto out = dec->decode(*bytes, place);
    if (!out) return std::unexpected(from_h264(out.error()));
    std::vector<h264::Picture> pictures = std::move(*out);
    // The decoder may hold a picture back while it waits for others that could be shown earlier.
    // With only one sample fed, the flush is what brings it out.
    for (h264::Picture& p : dec->flush()) pictures.push_back(std::move(p));
    if (pictures.empty()) return std::unexpected(VideoError::decode("no picture decoded"));
    // The picture tagged with the wanted place is preferred, and the first one serves if no tag
    // matches. The list was found not to be empty just above.
    const h264::Picture* pick = &pictures.front();
    for (const h264::Picture& p : pictures)
        if (p.tag == place) pick = &p;
    Frame f;
    f.rgba = picture_rgba(*pick);
    f.width = pick->width;
    f.height = pick->height;
    f.time = time_of(place);
    return f;
}

// Finds the sample from which a decode must start for sample d to come out whole. It goes back
// from one sync sample to the one before until it meets an IDR picture, a recovery point far
// enough ahead of d, or the beginning.
std::uint64_t Movie::h264_start_for(std::uint64_t d) const {
    if (track_ >= file_.tracks.size()) return 0;
    const iso::Track& track = file_.tracks[track_];
    std::uint64_t s = track.sync_sample_before(d);
    for (int step = 0; step < kMostSyncSteps; ++step) {
        auto bytes = read(s);
        const std::optional<StartKind> kind = bytes ? start_kind(plan_.avcc, *bytes) : std::nullopt;
        // Unreadable, an IDR picture, or an intra picture without a recovery
        // point: start there as always.
        if (!kind || kind->idr || !kind->recovery) return s;
        // A recovery point: pictures come out whole once `recovery` reference
        // pictures have been decoded from it (their frame_num has reached the
        // recovery point's); one more keeps pictures shown before that one,
        // decoded after it, whole too.
        std::uint64_t references = 0;
        // Stops reading as soon as the count is enough. With a recovery count of 2, three
        // reference samples are needed before d: starting at 30, d = 40 passes once 30, 31 and 32
        // are counted, but d = 32 can reach only two and goes back a sync sample. Unreadable
        // samples do not count.
        for (std::uint64_t k = s; k < d && references <= *kind->recovery; ++k) {
            auto sample = read(k);
            const std::optional<StartKind> other = sample ? start_kind(plan_.avcc, *sample) : std::nullopt;
            if (other && other->reference) ++references;
        }
        if (references > *kind->recovery) return s;
        // Tested before the subtraction below, which would wrap around at 0.
        if (s == 0) return 0;
        s = track.sync_sample_before(s - 1);
    }
    // After kMostSyncSteps tries the search gives up and starts at the first sample, which limits
    // how many sync samples are examined.
    return 0;
}

// Uses a decoder of its own, so a thumbnail does not move the running decode that frame_h264
// keeps. It stops at the first sample after which the wanted picture is out.
std::expected<Frame, VideoError> Movie::decode_h264_run(std::uint64_t start, std::uint64_t place) const {
    auto dec = run_decoder(plan_.avcc);
    if (!dec) return std::unexpected(from_h264(dec.error()));
    std::optional<h264::Picture> found;
    std::optional<VideoError> last_error;
    const auto keep = [&](std::vector<h264::Picture>& pictures) {
        for (h264::Picture& p : pictures)
            if (p.tag == place) found = std::move(p);
    };
    for (std::uint64_t k = start; k < order_.size() && !found; ++k) {
        auto bytes = read(k);
        // A failed read ends the run at once, while frame_h264 carries on past one. A decoding
        // error is only remembered here and matters if the picture never appears.
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto out = dec->decode(*bytes, inverse_[k]);
        if (!out) {
            last_error = from_h264(out.error());
            continue;
        }
        keep(*out);
    }
    if (!found) {
        // The last pictures may still be held in the decoder once all samples have been fed.
        std::vector<h264::Picture> rest = dec->flush();
        keep(rest);
    }
    if (!found) return std::unexpected(last_error ? std::move(*last_error) : VideoError::decode("no picture decoded"));
    Frame f;
    f.rgba = picture_rgba(*found);
    f.width = found->width;
    f.height = found->height;
    f.time = time_of(place);
    return f;
}

std::expected<Frame, VideoError> Movie::decode_intra(std::uint64_t index, std::uint64_t place) const {
    auto bytes = read(index);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The index stays unset, because only the caller knows whether the place falls among the shown
    // pictures.
    Frame f;
    f.time = time_of(place);
    if (plan_.kind == CodecPlan::Kind::ProRes) {
        // The header names the size: refuse before the planes are allocated.
        auto header = prores::FrameHeader::parse(*bytes);
        if (!header) return std::unexpected(VideoError::decode(header.error().message()));
        if (std::uint64_t{header->width} * header->height > kMaxPicturePixels)
            return std::unexpected(VideoError::decode("picture too large"));
        prores::DecodeOptions options;
        options.bit_depth = 8;
        auto pic = prores::decode_frame_with(*bytes, options);
        if (!pic) return std::unexpected(VideoError::decode(pic.error().message()));
        // The decoded size is tested as well as the header's, before the RGBA picture is made from
        // the planes.
        if (std::uint64_t{pic->width} * pic->height > kMaxPicturePixels)
            return std::unexpected(VideoError::decode("picture too large"));
        // The decoder gives 16-bit planes even at a depth of 8. Values are capped at 255 first, as
        // a plain cast would turn 256 into 0.
        auto narrow = [](const std::vector<std::uint16_t>& plane) {
            std::vector<std::uint8_t> out(plane.size());
            for (std::size_t i = 0; i < plane.size(); ++i) out[i] = static_cast<std::uint8_t>(std::min<std::uint16_t>(plane[i], 255));
            return out;
        };
        const std::vector<std::uint8_t> y = narrow(pic->luma), cb = narrow(pic->cb), cr = narrow(pic->cr);
        // Half the width rounded up: 1919 gives 1919 - 959 = 960. With 4:4:4 the chroma planes are
        // as wide as luma.
        const std::uint32_t cw = pic->chroma_444 ? pic->width : pic->width - pic->width / 2;
        const Matrix m = Matrix::for_code(header->matrix_coefficients, pic->height, false);
        // The vertical factor is 1 in both cases, since 4:2:2 halves chroma only across, unlike
        // the 4:2:0 pictures in picture_rgba.
        f.rgba = planar_to_rgba(pic->width, pic->height, y, pic->width, cb, cr, cw, pic->chroma_444 ? 1 : 2, 1, m);
        f.width = pic->width;
        f.height = pic->height;
        return f;
    }
    if (plan_.kind == CodecPlan::Kind::Mjpeg) {
        auto img = decode_jpeg_rgba(*bytes, kMaxPicturePixels);
        if (!img) {
            // This kind of error carries no text of its own, so the message is supplied here.
            if (img.error().kind == JpegError::Kind::TooLarge) return std::unexpected(VideoError::decode("picture too large"));
            return std::unexpected(VideoError::decode(img.error().text));
        }
        f.rgba = std::move(img->rgba);
        f.width = img->width;
        f.height = img->height;
        return f;
    }
    // Both callers come here only with a ProRes or Motion JPEG plan; this answers any other.
    return std::unexpected(VideoError::unsupported("not an intra-frame codec"));
}

}  // namespace quorvane::video
