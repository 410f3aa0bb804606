#pragma once
// An opened movie: the demuxed file, the chosen picture track, its display
// order and presentation times, the codec plan and the summary callers show.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "video/error.h"
#include "video/isobmff/records.h"
#include "video/isobmff/source.h"

namespace quorvane::video {

struct MovieInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double pixel_aspect = 1.0;
    double duration = 0;
    double frame_rate = 0;
    std::uint64_t frame_count = 0;
    std::string codec;
    std::string codec_detail;
    bool decodable = false;
    bool has_audio = false;
    bool quicktime = false;

    // The JSON object text, keys in sorted order.
    std::string to_json() const;
    bool operator==(const MovieInfo&) const = default;
};

// How the chosen track's pictures are decoded.
struct CodecPlan {
    enum class Kind : std::uint8_t { H264, ProRes, Mjpeg, Unsupported };
    Kind kind = Kind::Unsupported;
    isobmff::ByteVec avcc;  // H264: the configuration record as written back
    std::string message;    // Unsupported: why
};

class Movie {
public:
    // Demuxes the source and summarises it; nothing is decoded.
    static std::expected<Movie, VideoError> open_source(isobmff::SharedSource source);

    MovieInfo info() const;
    double duration() const { return duration_; }
    const CodecPlan& codec_plan() const { return plan_; }
    const isobmff::Mp4File& file() const { return file_; }
    std::size_t track_index() const { return track_; }
    const isobmff::Track& track() const { return file_.tracks[track_]; }
    const isobmff::SharedSource& source() const { return source_; }

    // For each display index the decode index shown there, and the inverse.
    const std::vector<std::uint32_t>& display_order() const { return order_; }
    const std::vector<std::uint32_t>& decode_to_display() const { return inverse_; }
    // Presentation time in seconds of each display index, ascending.
    const std::vector<double>& presentation_times() const { return times_; }

    // The last display index shown at or before t seconds.
    std::expected<std::uint64_t, VideoError> index_at(double t) const;
    // The bytes of sample `index` (decode order) of the chosen track.
    std::expected<isobmff::ByteVec, VideoError> read(std::uint64_t index) const;

private:
    Movie() = default;
    static std::expected<Movie, VideoError> open_summarised(isobmff::SharedSource source);

    CodecPlan plan_;
    isobmff::Mp4File file_;
    std::size_t track_ = 0;
    isobmff::SharedSource source_;
    std::string codec_;
    std::string codec_detail_;
    double pixel_aspect_ = 1.0;
    double duration_ = 0;
    double frame_rate_ = 0;
    std::uint64_t frame_count_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool decodable_ = false;
    bool has_audio_ = false;
    bool quicktime_ = false;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> inverse_;
    std::vector<double> times_;
};

// Pictures larger than this many pixels are refused.
inline constexpr std::uint64_t kMaxPicturePixels = 67108864;
// Samples larger than this are not read.
inline constexpr std::uint64_t kMaxSampleBytes = 268435456;

}  // namespace quorvane::video
