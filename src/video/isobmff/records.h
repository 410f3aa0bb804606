#pragma once
// The records an opened movie file is demuxed into. Plain values; once the
// file is opened they do not change.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "video/isobmff/bytes.h"
#include "video/isobmff/codec.h"
#include "video/isobmff/error.h"

namespace quorvane::video::isobmff {

class ByteSource;

struct Sample {
    std::uint64_t offset = 0;
    std::int64_t dts = 0;
    std::int64_t pts = 0;
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
    std::uint32_t description_index = 0;  // 1-based, as stored
    bool is_sync = false;
    bool operator==(const Sample&) const = default;
};

struct SampleGroup {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (sample_count, group_description_index)
    std::vector<ByteVec> descriptions;
    FourCc grouping_type;
    bool operator==(const SampleGroup&) const = default;
};

struct Edit {
    std::uint64_t segment_duration = 0;
    std::int64_t media_time = 0;  // -1: an empty edit
    std::uint32_t media_rate = 0;  // 16.16 as stored
    bool operator==(const Edit&) const = default;
};

enum class MediaKind : std::uint8_t { Video, Audio, Timecode, Text, Other };
MediaKind media_kind_from_handler(FourCc handler);

struct Metadata {
    std::vector<std::pair<std::string, std::string>> items;
    bool operator==(const Metadata&) const = default;
};

struct Trex {
    std::uint32_t default_sample_description_index = 0;
    std::uint32_t default_sample_duration = 0;
    std::uint32_t default_sample_size = 0;
    std::uint32_t default_sample_flags = 0;
};

inline constexpr std::array<std::uint32_t, 9> kIdentityMatrix = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

struct Track {
    std::string handler_name;
    std::string language = "und";
    std::vector<SampleEntry> sample_entries;
    std::vector<Sample> samples;
    std::vector<Edit> edits;
    std::vector<std::pair<FourCc, std::vector<std::uint32_t>>> references;
    ByteVec sample_dependencies;
    std::vector<SampleGroup> sample_groups;
    std::vector<std::uint32_t> sync_samples;
    std::vector<std::uint32_t> presentation_order;
    std::uint64_t media_duration = 0;
    std::uint64_t duration = 0;
    std::int64_t media_offset = 0;
    std::uint32_t track_id = 0;
    FourCc handler;
    std::uint32_t timescale = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<std::uint32_t, 9> matrix = kIdentityMatrix;
    std::uint16_t alternate_group = 0;
    std::uint16_t volume = 0;
    bool enabled = true;
    bool chunk_samples = false;
    MediaKind kind = MediaKind::Other;

    // Rebuilds sync_samples and presentation_order from samples.
    void finish_indexes();
    // The last sync sample at or before sample i; 0 when there is none.
    std::uint32_t sync_sample_before(std::uint64_t i) const;
};

struct Mp4File {
    std::vector<FourCc> brands;
    std::vector<Track> tracks;
    Metadata metadata;
    std::uint64_t duration = 0;
    std::uint64_t moov_offset = 0;
    std::uint64_t fragment_count = 0;
    FourCc major_brand;
    std::uint32_t minor_version = 0;
    std::uint32_t timescale = 0;
    bool quicktime = true;
    bool fragmented = false;

    // The bytes of one sample, read from the source the file was opened from.
    Result<ByteVec> read_sample(const ByteSource& source, std::uint64_t track, std::uint64_t sample) const;
};

// Limits that keep a damaged file from exhausting memory.
inline constexpr std::uint64_t kMaxFtyp = 65536;
inline constexpr std::uint64_t kMaxHeaderBox = 0x40000000;  // "moov" and "moof"
inline constexpr std::uint64_t kMaxSamplesPerTrack = 0x4000000;

}  // namespace quorvane::video::isobmff
