#pragma once
// An opened movie: the demuxed file, the chosen picture track, its display
// order and presentation times, the codec plan and the summary callers show.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "video/error.h"
#include "video/lru.h"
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

// A finished RGBA picture, shared between the caches and callers and never changed after creation.
struct Frame {
    std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom without gaps; alpha 255
    std::uint64_t index = 0;         // display index of the picture shown
    double time = 0;                 // its presentation time in seconds
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
using SharedFrame = std::shared_ptr<const Frame>;

struct H264State;

class Movie {
public:
    Movie(Movie&&);
    Movie& operator=(Movie&&);
    ~Movie();

    // Demuxes the source and summarises it; nothing is decoded.
    static std::expected<Movie, VideoError> open_source(isobmff::SharedSource source);

    MovieInfo info() const;
    double duration() const { return duration_; }
    const CodecPlan& codec_plan() const { return plan_; }
    const isobmff::Mp4File& file() const { return file_; }
    std::size_t track_index() const { return track_; }
    const isobmff::Track& track() const { return file_.tracks[track_]; }
    const isobmff::SharedSource& source() const { return source_; }

    // For each display index the decode index shown there (presented pictures only).
    std::vector<std::uint32_t> display_order() const;
    // Presentation time in seconds of each display index, ascending (presented pictures only).
    std::vector<double> presentation_times() const;
    // Every sample's place in presentation order, counting the pictures an edit list cuts from the start:
    // display index = place - lead_in().
    const std::vector<std::uint32_t>& decode_to_display() const { return inverse_; }
    // Pictures before the start of the edit list's first segment: decoded as references, never shown.
    std::uint64_t lead_in() const { return lead_; }

    // The last display index shown at or before t seconds.
    std::expected<std::uint64_t, VideoError> index_at(double t) const;
    // The bytes of sample `index` (decode order) of the chosen track.
    std::expected<isobmff::ByteVec, VideoError> read(std::uint64_t index) const;

    // The full-size picture at a display index. Requests in rising order decode each sample once.
    std::expected<SharedFrame, VideoError> frame(std::uint64_t index);
    // A picture at most `size` rows high at time t; H.264 movies show the sync picture at or before t.
    std::expected<SharedFrame, VideoError> thumbnail_at(std::uint32_t size, double t);

    // Pictures kept by the two caches.
    static constexpr std::size_t kFrameCacheSize = 12;
    static constexpr std::size_t kThumbnailCacheSize = 256;
    static constexpr std::size_t kMaxPending = 32;
    bool frame_cached(std::uint64_t index) const { return frames_.contains(index); }
    // Decoders made by frame() so far; every restart makes one.
    std::uint64_t decoder_starts() const { return decoder_starts_; }

private:
    Movie();
    static std::expected<Movie, VideoError> open_summarised(isobmff::SharedSource source);

    // `place` counts from the first stored picture (display index + lead_in()).
    std::expected<Frame, VideoError> decode_intra(std::uint64_t index, std::uint64_t place) const;
    std::expected<Frame, VideoError> decode_h264_single(const isobmff::ByteVec& record, std::uint64_t index,
                                                        std::uint64_t place) const;
    std::expected<SharedFrame, VideoError> frame_unguarded(std::uint64_t index);
    std::expected<SharedFrame, VideoError> thumbnail_unguarded(std::uint32_t size, double t);
    std::expected<SharedFrame, VideoError> frame_h264(std::uint64_t index);
    // The decode index from which an H.264 decode gives the picture of sample `d` whole.
    std::uint64_t h264_start_for(std::uint64_t d) const;
    // The picture at `place` decoded by a decoder of its own from sample `start` on.
    std::expected<Frame, VideoError> decode_h264_run(std::uint64_t start, std::uint64_t place) const;
    double time_of(std::uint64_t place) const { return place < times_.size() ? times_[place] : 0.0; }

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
    // All three over every sample, in presentation order; the presented ones are places lead_ .. lead_ + frame_count_.
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> inverse_;
    std::vector<double> times_;
    std::uint64_t lead_ = 0;
    std::unique_ptr<H264State> h264_;
    Lru<std::uint64_t, Frame> frames_{kFrameCacheSize};
    Lru<std::pair<std::uint64_t, std::uint32_t>, Frame> thumbnails_{kThumbnailCacheSize};
    std::uint64_t decoder_starts_ = 0;
};

// Pictures larger than this many pixels are refused.
inline constexpr std::uint64_t kMaxPicturePixels = 67108864;
// Samples larger than this are not read.
inline constexpr std::uint64_t kMaxSampleBytes = 268435456;

}  // namespace quorvane::video
