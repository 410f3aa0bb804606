/*
 * Describes one sample entry as plain values that compare member by member. SampleEntry joins the
 * entry's box type with optional picture, sound and timecode parts and a CodecConfig, whose
 * variant holds one codec record. The functions turn raw payload bytes into these values, and most
 * report bad input through Result instead of throwing a type of their own. The order of CodecKind
 * and the order of the variant alternatives form one shared contract, since the kind is nothing
 * more than the variant's index.
 */
#pragma once
// Sample entries ("stsd" children) and the codec configuration records found
// inside them. Only AvcConfig feeds decoding; the others describe the stream.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "video/isobmff/bytes.h"
#include "video/isobmff/error.h"

namespace quorvane::video::isobmff {

using ByteVec = std::vector<std::uint8_t>;

// AVCDecoderConfigurationRecord ("avcC").
struct AvcConfig {
    std::vector<ByteVec> sps;
    std::vector<ByteVec> pps;
    ByteVec tail;  // bytes after the picture parameter sets, raw
    std::uint8_t profile_idc = 0;
    std::uint8_t profile_compatibility = 0;
    std::uint8_t level_idc = 0;
    // The record codes this in two bits as one less than the size, so a coded 3 means 4 length
    // bytes before each NAL unit. The default 0 is a size no record can express.
    std::uint8_t nal_length_size = 0;  // lengthSizeMinusOne + 1

    static Result<AvcConfig> parse(Bytes bytes);
    // No other record here can be turned back into bytes. The tail member holds what the named
    // fields do not cover.
    ByteVec to_bytes() const;
    bool operator==(const AvcConfig&) const = default;
};

// NAL units of one type, for example 32 for video, 33 for sequence and 34 for picture parameter
// sets. When array_completeness is set, the stream itself carries no further units of that type.
struct HevcNalArray {
    bool array_completeness = false;
    std::uint8_t nal_unit_type = 0;
    std::vector<ByteVec> nal_units;
    bool operator==(const HevcNalArray&) const = default;
};

// HEVCDecoderConfigurationRecord ("hvcC").
struct HevcConfig {
    std::vector<HevcNalArray> arrays;
    std::uint64_t general_constraint_indicator_flags = 0;  // 48 bits
    std::uint32_t general_profile_compatibility_flags = 0;
    std::uint16_t min_spatial_segmentation_idc = 0;  // 12 bits
    // Counted in frames per 256 seconds, so 25 frames per second is 6400; 0 means unspecified.
    std::uint16_t avg_frame_rate = 0;
    bool general_tier_flag = false;
    bool temporal_id_nested = false;
    std::uint8_t general_profile_space = 0;
    std::uint8_t general_profile_idc = 0;
    // Thirty times the level number: 120 is level 4.0 and 93 is level 3.1.
    std::uint8_t general_level_idc = 0;
    std::uint8_t parallelism_type = 0;
    std::uint8_t chroma_format = 0;
    // The record codes depth as an offset from 8, so a coded 0 matches this default and a coded 2
    // means 10 bits.
    std::uint8_t bit_depth_luma = 8;
    std::uint8_t bit_depth_chroma = 8;
    std::uint8_t constant_frame_rate = 0;
    std::uint8_t num_temporal_layers = 0;
    std::uint8_t nal_length_size = 0;

    static Result<HevcConfig> parse(Bytes bytes);
    bool operator==(const HevcConfig&) const = default;
};

// AV1CodecConfigurationRecord ("av1C").
struct Av1Config {
    ByteVec config_obus;
    bool initial_presentation_delay_present = false;
    // Has a meaning only when the flag above is set, and is one less than the delay: 3 stands for
    // 4 frames.
    std::uint8_t initial_presentation_delay_minus_one = 0;
    bool seq_tier_0 = false;
    // Bit depth comes from two flags together: 8 when this one is false, 10 when it alone is true,
    // and 12 when twelve_bit is true as well.
    bool high_bitdepth = false;
    bool twelve_bit = false;
    bool monochrome = false;
    // Read the pair together: both true is 4:2:0, only x is 4:2:2, and neither is 4:4:4.
    bool chroma_subsampling_x = false;
    bool chroma_subsampling_y = false;
    std::uint8_t chroma_sample_position = 0;
    std::uint8_t seq_profile = 0;
    std::uint8_t seq_level_idx_0 = 0;

    static Result<Av1Config> parse(Bytes bytes);
    bool operator==(const Av1Config&) const = default;
};

// VP codec configuration ("vpcC").
struct VpcConfig {
    ByteVec codec_initialization_data;
    bool video_full_range_flag = false;
    std::uint8_t profile = 0;
    // Ten times the level number, so 31 is level 3.1.
    std::uint8_t level = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t chroma_subsampling = 0;
    std::uint8_t colour_primaries = 0;
    std::uint8_t transfer_characteristics = 0;
    std::uint8_t matrix_coefficients = 0;

    static Result<VpcConfig> parse(Bytes bytes);
    bool operator==(const VpcConfig&) const = default;
};

// ES_Descriptor with its AudioSpecificConfig ("esds").
struct AacConfig {
    ByteVec decoder_specific_info;
    std::uint32_t sampling_frequency = 0;
    std::uint32_t max_bitrate = 0;
    std::uint32_t avg_bitrate = 0;
    std::uint8_t object_type_indication = 0;
    std::uint8_t audio_object_type = 0;
    std::uint8_t channel_configuration = 0;

    // Returns a plain value, so unlike the parse functions of the other records it has no way to
    // hand back an Error.
    static AacConfig from_asc(Bytes bytes);
    bool operator==(const AacConfig&) const = default;
};

// Opus specific box ("dOps").
struct OpusConfig {
    // The box carries a table only when channel_mapping_family is not 0.
    ByteVec channel_mapping_table;
    // The rate of the audio before encoding, for information; Opus timing runs at 48 kHz whatever
    // this says.
    std::uint32_t input_sample_rate = 0;
    // Counted in 48 kHz samples to drop at the start: 312 is 6.5 ms.
    std::uint16_t pre_skip = 0;
    // Signed fixed point with 8 fraction bits, in decibels: 256 is +1 dB and -128 is -0.5 dB.
    std::int16_t output_gain = 0;
    std::uint8_t output_channel_count = 0;
    std::uint8_t channel_mapping_family = 0;

    static Result<OpusConfig> parse(Bytes bytes);
    bool operator==(const OpusConfig&) const = default;
};

// FLAC specific box ("dfLa").
struct FlacConfig {
    ByteVec metadata_blocks;
    // STREAMINFO codes this in 36 bits, more than a 32-bit field can hold, and uses 0 for an
    // unknown length.
    std::uint64_t total_samples = 0;
    std::uint32_t sample_rate = 0;
    std::uint8_t channels = 0;
    std::uint8_t bits_per_sample = 0;

    static Result<FlacConfig> parse(Bytes bytes);
    bool operator==(const FlacConfig&) const = default;
};

// Mastering display colour volume ("mdcv").
struct MasteringDisplay {
    // The box codes chromaticity in steps of 0.00002, so 15635 is 0.3127. Luminance below is coded
    // in steps of 0.0001 cd/m2, so 10000000 is 1000 cd/m2.
    std::array<std::pair<std::uint16_t, std::uint16_t>, 3> primaries{};
    std::pair<std::uint16_t, std::uint16_t> white_point{};
    std::uint32_t max_luminance = 0;
    std::uint32_t min_luminance = 0;

    // An optional instead of a Result: when there is no value, the caller gets no Error to pass
    // on.
    static std::optional<MasteringDisplay> parse(Bytes bytes);
    bool operator==(const MasteringDisplay&) const = default;
};

struct PcmDescription {
    double sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint16_t bits_per_sample = 0;
    bool is_float = false;
    bool big_endian = false;
    bool is_signed = true;
    bool operator==(const PcmDescription&) const = default;
};

// Codec configuration kinds; their order is the index of CodecConfig::kind().
enum class CodecKind : std::uint8_t {
    // Insert a new kind at the same place here and in the variant. OpusConfig, for example, is
    // alternative 11 and Opus is enumerator 11; shifting one list alone would make kind() mislabel
    // each later codec. Two pairs differ in name: Vp9 goes with VpcConfig and Pcm with
    // PcmDescription.
    Avc, Hevc, Av1, Vp9, ProRes, Mjpeg, Dnxhd, Aac, Mp3, Pcm, Alac, Opus, Flac, Ac3, Eac3, Timecode, Unrecognised
};

struct CodecConfig {
    struct ProRes { FourCc format; bool operator==(const ProRes&) const = default; };
    struct Mjpeg { FourCc format; bool operator==(const Mjpeg&) const = default; };
    struct Dnxhd { FourCc format; bool operator==(const Dnxhd&) const = default; };
    struct Mp3 { bool operator==(const Mp3&) const = default; };
    // Alac, Ac3 and Eac3 keep bytes without decoded fields, so a consumer has to interpret them
    // itself.
    struct Alac { ByteVec bytes; bool operator==(const Alac&) const = default; };
    struct Ac3 { ByteVec bytes; bool operator==(const Ac3&) const = default; };
    struct Eac3 { ByteVec bytes; bool operator==(const Eac3&) const = default; };
    struct Timecode { bool operator==(const Timecode&) const = default; };
    struct Unrecognised { FourCc format; ByteVec payload; bool operator==(const Unrecognised&) const = default; };

    // Alternatives in CodecKind order.
    std::variant<AvcConfig, HevcConfig, Av1Config, VpcConfig, ProRes, Mjpeg, Dnxhd, AacConfig, Mp3, PcmDescription,
                 Alac, OpusConfig, FlacConfig, Ac3, Eac3, Timecode, Unrecognised>
        value{Unrecognised{}};

    // Nothing checks this cast; it is right only as long as both lists agree.
    CodecKind kind() const { return static_cast<CodecKind>(value.index()); }
    // Null for each other codec. The pointer refers into this object, so it must not outlive it or
    // be kept across an assignment to value.
    const AvcConfig* avc() const { return std::get_if<AvcConfig>(&value); }
    bool operator==(const CodecConfig&) const = default;
};

// Parses the kind out of an "esds" box: AAC (with its record) or MP3.
Result<CodecConfig> parse_esds(Bytes bytes);
// Tag and size of the next ISO/IEC 14496-1 descriptor.
Result<std::pair<std::uint8_t, std::uint32_t>> descriptor(Cur& cur);
struct AscInfo {
    std::uint8_t audio_object_type = 0;
    std::uint32_t sampling_frequency = 0;
    std::uint8_t channel_configuration = 0;
};
std::optional<AscInfo> parse_asc(Bytes bytes);

struct BitRate {
    std::uint32_t buffer_size = 0;
    std::uint32_t max_bitrate = 0;
    std::uint32_t avg_bitrate = 0;
    bool operator==(const BitRate&) const = default;
};

struct ColorInfo {
    enum class Type : std::uint8_t { Nclx, Nclc, Other };
    Type type = Type::Nclx;
    std::uint16_t colour_primaries = 0;
    std::uint16_t transfer_characteristics = 0;
    std::uint16_t matrix_coefficients = 0;
    // The nclx form carries a range flag; the nclc form has none.
    bool full_range = false;
    FourCc colour_type;  // Other only
    ByteVec data;        // Other only: the bytes after the type (an ICC profile, say)
    bool operator==(const ColorInfo&) const = default;
};

struct VisualPart {
    std::string compressor_name;
    std::optional<ColorInfo> color;
    std::optional<MasteringDisplay> mastering_display;
    // A ratio, not a size: 4 and 3 stretch a 1440 pixel wide picture to 1920.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_aspect;  // h and v spacing
    // Four fractions as numerator and denominator pairs: width, height, horizontal offset,
    // vertical offset.
    std::optional<std::array<std::uint32_t, 8>> clean_aperture;
    std::optional<std::uint32_t> gamma;
    FourCc vendor;
    std::uint32_t temporal_quality = 0;
    std::uint32_t spatial_quality = 0;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> content_light_level;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // Fixed point with 16 fraction bits: 0x00480000 is 72 pixels per inch.
    std::uint32_t horiz_resolution = 0;
    std::uint32_t vert_resolution = 0;
    std::uint16_t frame_count = 0;
    std::uint16_t depth = 0;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> field_info;
    std::optional<BitRate> bit_rate;
    bool operator==(const VisualPart&) const = default;
};

struct SoundPart {
    // A double fits both codings of the rate: 16.16 fixed point in the older layouts and a 64-bit
    // float in QuickTime version 2.
    double sample_rate = 0;
    std::uint32_t channel_count = 0;
    // This and the next three fields belong to the QuickTime version 1 layout, while
    // bits_per_channel to frames_per_packet belong to version 2. Check version before relying on
    // either group.
    std::uint32_t samples_per_packet = 0;
    std::uint32_t bytes_per_packet = 0;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t bytes_per_sample = 0;
    std::uint32_t bits_per_channel = 0;
    std::uint32_t format_specific_flags = 0;
    std::uint32_t v2_bytes_per_packet = 0;
    std::uint32_t frames_per_packet = 0;
    std::uint16_t version = 0;
    std::uint16_t sample_size = 0;
    std::int16_t compression_id = 0;
    bool little_endian = false;
    std::optional<BitRate> bit_rate;
    bool operator==(const SoundPart&) const = default;
};

struct TimecodePart {
    std::uint32_t flags = 0;
    std::uint32_t time_scale = 0;
    std::uint32_t frame_duration = 0;
    // A whole number of frames per counted second. For 29.97 it is 30, while time_scale 30000 and
    // frame_duration 1001 give the exact rate.
    std::uint8_t frames = 0;
    std::optional<std::string> name;
    std::optional<std::uint32_t> start_frame;  // filled when the file is opened
    bool operator==(const TimecodePart&) const = default;
};

struct SampleEntry {
    FourCc format;
    // Counts from 1 in the file format, so subtract 1 before using it as an array index.
    std::uint16_t data_reference_index = 0;
    std::optional<VisualPart> visual;
    std::optional<SoundPart> sound;
    std::optional<TimecodePart> timecode;
    CodecConfig codec;
    bool operator==(const SampleEntry&) const = default;
};

// One "stsd" child: its box type and payload, the track's handler type and
// whether the file is a QuickTime movie.
Result<SampleEntry> parse_sample_entry(FourCc format, Bytes payload, FourCc handler, bool quicktime);
bool is_audio_fourcc(FourCc format);
// Takes both arguments because some types fix the layout by themselves ("sowt" is little-endian,
// "twos" big-endian), while "lpcm" leaves it to the flags in the sound description.
PcmDescription qt_pcm(FourCc format, const SoundPart& sound);
Result<BitRate> parse_btrt(Bytes payload);
Result<ColorInfo> parse_colr(Bytes payload);

}  // namespace quorvane::video::isobmff
