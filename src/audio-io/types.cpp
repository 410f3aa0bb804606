/*
 * Supplies the names of the format and sample kind enums, the usable length of a buffer and the
 * text of an error. Names come from tables indexed by the enum's numeric value, and
 * file_format_from_name searches the same table backwards.
 */
#include "audio-io/types.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace quorvane::audio_io {

namespace {
// Must stay in the order of FileFormat: a name's position is its enum value in both directions.
constexpr std::array<std::string_view, 9> kFormatNames = {"Wav", "Aiff", "Flac", "Mp3", "Ogg",
                                                          "Aac", "Alac", "Caf",  "Other"};
// Same rule, for SampleKind.
constexpr std::array<std::string_view, 7> kKindNames = {"Int8",    "Int16",   "Int24",     "Int32",
                                                        "Float32", "Float64", "Compressed"};
}  // namespace

std::uint64_t AudioBuffer::frames() const noexcept {
    if (channels.empty()) return 0;
    std::uint64_t n = channels.front().size();
    for (const auto& c : channels) n = std::min<std::uint64_t>(n, c.size());
    return n;
}

std::string_view file_format_name(FileFormat f) noexcept {
    const auto i = static_cast<std::size_t>(f);
    // Guards against a value cast from outside the enum.
    return i < kFormatNames.size() ? kFormatNames[i] : "Other";
}

std::optional<FileFormat> file_format_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kFormatNames.size(); ++i)
        if (kFormatNames[i] == name) return static_cast<FileFormat>(i);
    return std::nullopt;
}

std::string_view sample_kind_name(SampleKind k) noexcept {
    const auto i = static_cast<std::size_t>(k);
    return i < kKindNames.size() ? kKindNames[i] : "Compressed";
}

SampleKind int_kind_for_bits(unsigned bits) noexcept {
    // Rounds up to the next stored width: 20 bits give Int24, and 0 gives Int8.
    if (bits <= 8) return SampleKind::Int8;
    if (bits <= 16) return SampleKind::Int16;
    if (bits <= 24) return SampleKind::Int24;
    return SampleKind::Int32;
}

std::string AudioError::message() const {
    switch (kind) {
        case Kind::Unsupported: return fmt::format("unsupported audio: {}", detail);
        case Kind::Malformed: return fmt::format("malformed audio: {}", detail);
        case Kind::TooLarge: return fmt::format("audio too large: {}", detail);
        case Kind::Encode: return fmt::format("audio encode failed: {}", detail);
    }
    // Reached only when kind holds none of the listed values.
    return detail;
}

}  // namespace quorvane::audio_io
