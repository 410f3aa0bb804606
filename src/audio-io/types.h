#pragma once
// Shared value types of the audio file library: decoded audio, what a file
// told us about itself, and the error values every reader and writer returns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::audio_io {

// Decoded audio: planar 32-bit float channels (integer sources map to -1..1).
struct AudioBuffer {
    std::vector<std::vector<float>> channels;
    std::uint32_t sample_rate = 0;

    // Length of the shortest channel; 0 for a buffer without channels.
    std::uint64_t frames() const noexcept;

    bool operator==(const AudioBuffer&) const = default;
};

// The highest sample rate a file may declare: the highest a session runs at.
// A file above it holds nothing a session can play, and converting a few of
// its samples down could leave no frame at all.
inline constexpr std::uint32_t kMaxFileRate = 768000;

enum class FileFormat : std::uint8_t { Wav, Aiff, Flac, Mp3, Ogg, Aac, Alac, Caf, Other };

// The variant name ("Wav", "Aiff", ...), also the debug text and the JSON form.
std::string_view file_format_name(FileFormat f) noexcept;
// Reverse of file_format_name: exact names only.
// FileFormat's JSON form is in audio-io/file_format_json.h.
std::optional<FileFormat> file_format_from_name(std::string_view name) noexcept;

enum class SampleKind : std::uint8_t { Int8, Int16, Int24, Int32, Float32, Float64, Compressed };

std::string_view sample_kind_name(SampleKind k) noexcept;

// Integer sample kind for a count of significant bits (1..32).
SampleKind int_kind_for_bits(unsigned bits) noexcept;

// Broadcast-WAV metadata (the text fields of a `bext` chunk and its time reference).
struct BwfInfo {
    std::string description;
    std::string originator;
    std::string originator_reference;
    std::string origination_date;
    std::string origination_time;
    std::uint64_t time_reference = 0;

    bool operator==(const BwfInfo&) const = default;
};

struct AudioInfo {
    std::optional<BwfInfo> bwf;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleKind sample_kind = SampleKind::Compressed;
    FileFormat format = FileFormat::Other;

    bool operator==(const AudioInfo&) const = default;
};

struct AudioError {
    enum class Kind : std::uint8_t { Unsupported, Malformed, TooLarge, Encode };
    Kind kind = Kind::Malformed;
    std::string detail;

    // The detail with its kind's prefix, e.g. "malformed audio: WAV has no fmt chunk".
    std::string message() const;

    static AudioError unsupported(std::string m) { return {Kind::Unsupported, std::move(m)}; }
    static AudioError malformed(std::string m) { return {Kind::Malformed, std::move(m)}; }
    static AudioError too_large(std::string m) { return {Kind::TooLarge, std::move(m)}; }
    static AudioError encode(std::string m) { return {Kind::Encode, std::move(m)}; }

    bool operator==(const AudioError&) const = default;
};

// What an own parser found about the sample data of a file.
struct PcmLayout {
    bool is_float = false;
    bool big_endian = false;
    bool is_unsigned = false;
    std::uint32_t bytes_per_sample = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t data_len = 0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleKind sample_kind = SampleKind::Int16;
};

// Sample formats the writers produce.
enum class PcmFormat : std::uint8_t { Int16, Int24, Int32, Float32 };

constexpr std::uint16_t pcm_bits(PcmFormat f) noexcept {
    switch (f) {
        case PcmFormat::Int16: return 16;
        case PcmFormat::Int24: return 24;
        default: return 32;
    }
}
constexpr std::uint32_t pcm_bytes(PcmFormat f) noexcept { return pcm_bits(f) / 8u; }

// Largest number of samples (over all channels) any decode may produce: 4 GiB of floats.
inline constexpr std::uint64_t kMaxDecodeSamples = 1073741824ULL;

}  // namespace quorvane::audio_io
