#include "video/movie.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "base/numeric.h"
#include "video/isobmff/codec.h"
#include "video/isobmff/demux.h"

namespace quorvane::video {

namespace iso = isobmff;

namespace {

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
    if (track.sample_entries.empty()) {
        n.codec = n.detail = "unknown";
        n.plan = {CodecPlan::Kind::Unsupported, {}, "the video track has no sample description"};
        return n;
    }
    const iso::CodecConfig& cfg = track.sample_entries.front().codec;
    const iso::CodecKind kind = cfg.kind();
    n.codec = kind_name(kind);
    if (const iso::AvcConfig* avc = cfg.avc()) {
        n.detail = fmt::format("H.264 {}", h264_profile_name(avc->profile_idc));
        if (avc->profile_idc == 110 || avc->profile_idc == 122 || avc->profile_idc == 244) {
            n.plan = {CodecPlan::Kind::Unsupported, {}, fmt::format("{} (only 8-bit 4:2:0 H.264 is supported)", n.detail)};
        } else {
            n.plan = {CodecPlan::Kind::H264, avc->to_bytes(), {}};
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
    if (!std::isfinite(v)) return "null";
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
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
    return fmt::format(
        "{{\"codec\":{},\"codec_detail\":{},\"decodable\":{},\"duration\":{},\"frame_count\":{},\"frame_rate\":{},"
        "\"has_audio\":{},\"height\":{},\"pixel_aspect\":{},\"quicktime\":{},\"width\":{}}}",
        json_string(codec), json_string(codec_detail), decodable, json_float(duration), frame_count,
        json_float(frame_rate), has_audio, height, json_float(pixel_aspect), quicktime, width);
}

std::expected<Movie, VideoError> Movie::open_source(iso::SharedSource source) {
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
    const double timescale = track.timescale == 0 ? 1.0 : static_cast<double>(track.timescale);
    const std::size_t n = track.samples.size();

    std::vector<std::int64_t> ticks(n);
    for (std::size_t i = 0; i < n; ++i) ticks[i] = base::sat_add(track.samples[i].pts, track.media_offset);

    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&ticks](std::uint32_t a, std::uint32_t b) { return ticks[a] < ticks[b]; });
    std::vector<std::uint32_t> inverse(n);
    std::vector<double> times(n);
    for (std::size_t d = 0; d < n; ++d) {
        inverse[order[d]] = static_cast<std::uint32_t>(d);
        times[d] = static_cast<double>(ticks[order[d]]) / timescale;
    }

    const double start = std::min(times.front(), 0.0);
    std::int64_t end = base::kI64Min;
    for (std::size_t i = 0; i < n; ++i) end = std::max(end, base::sat_add(ticks[i], track.samples[i].duration));
    double duration = static_cast<double>(end) / timescale - start;
    if (!(duration > 0)) duration = 0;

    std::vector<std::uint32_t> durations;
    durations.reserve(n);
    for (const iso::Sample& s : track.samples)
        if (s.duration != 0) durations.push_back(s.duration);
    double frame_rate = 0;
    if (!durations.empty()) {
        std::sort(durations.begin(), durations.end());
        std::uint32_t best = durations.front();
        std::size_t best_count = 0;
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
        frame_rate = static_cast<double>(n) / duration;
    }

    std::uint32_t width = track.width, height = track.height;
    double pixel_aspect = 1.0;
    if (!track.sample_entries.empty() && track.sample_entries.front().visual) {
        const iso::VisualPart& v = *track.sample_entries.front().visual;
        if (v.width != 0 && v.height != 0) {
            width = v.width;
            height = v.height;
        }
        if (v.pixel_aspect && v.pixel_aspect->first != 0 && v.pixel_aspect->second != 0)
            pixel_aspect = static_cast<double>(v.pixel_aspect->first) / static_cast<double>(v.pixel_aspect->second);
    }

    Naming naming = name_codec(track);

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
    m.frame_count_ = n;
    m.width_ = width;
    m.height_ = height;
    m.order_ = std::move(order);
    m.inverse_ = std::move(inverse);
    m.times_ = std::move(times);
    m.track_ = *chosen;
    m.file_ = std::move(file);
    m.source_ = std::move(source);
    return m;
}

MovieInfo Movie::info() const {
    return MovieInfo{width_,        height_,      pixel_aspect_, duration_, frame_rate_, frame_count_,
                     codec_,        codec_detail_, decodable_,   has_audio_, quicktime_};
}

std::expected<std::uint64_t, VideoError> Movie::index_at(double t) const {
    if (!std::isfinite(t) || t < 0 || t >= duration_) return std::unexpected(VideoError::no_frame());
    const double limit = t + 1e-7;
    const auto it = std::upper_bound(times_.begin(), times_.end(), limit);
    if (it == times_.begin()) return 0;
    return static_cast<std::uint64_t>(it - times_.begin() - 1);
}

std::expected<iso::ByteVec, VideoError> Movie::read(std::uint64_t index) const {
    if (track_ >= file_.tracks.size()) return std::unexpected(VideoError::no_video_track());
    const auto& samples = file_.tracks[track_].samples;
    if (index < samples.size() && samples[index].size > kMaxSampleBytes)
        return std::unexpected(VideoError::decode("sample larger than 256 MiB"));
    auto bytes = file_.read_sample(*source_, track_, index);
    if (!bytes) return std::unexpected(VideoError::unreadable(bytes.error().message()));
    return std::move(*bytes);
}

}  // namespace quorvane::video
