/*
 * Decides which audio format a byte buffer holds, looking at its leading signature first and at
 * the file extension only when no signature matches. The signature check calls itself once more to
 * look behind a leading ID3 tag. The functions keep no state and answer a format rather than an
 * error, with Other for whatever stays unrecognised.
 */
#include "audio-io/detect.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/bytes.h"

namespace quorvane::audio_io {

using base::is_code;

// Each wider read sits behind its own length check, so a short buffer falls through to later
// tests. `after_tag` marks the nested call and limits the recursion to one level.
std::optional<FileFormat> detect_by_magic(std::span<const std::uint8_t> b, bool after_tag) {
    const std::size_t n = b.size();
    if (n < 4) return std::nullopt;
    const std::uint8_t* p = b.data();

    if ((is_code(p, "RIFF") || is_code(p, "RF64") || is_code(p, "BW64")) && n >= 12 &&
        is_code(p + 8, "WAVE"))
        return FileFormat::Wav;

    bool skip_containers = false;
    if (is_code(p, "FORM") && n >= 12) {
        if (is_code(p + 8, "AIFF") || is_code(p + 8, "AIFC")) return FileFormat::Aiff;
        skip_containers = true;
    }
    if (!skip_containers) {
        // Other is a definite answer here, unlike nullopt, so the extension is not consulted.
        if (p[0] == 0x1A && p[1] == 0x45 && p[2] == 0xDF && p[3] == 0xA3) return FileFormat::Other;
        if (is_code(p, "OggS")) return FileFormat::Ogg;
        if (is_code(p, "caff")) return FileFormat::Caf;
        if (is_code(p, "fLaC")) return FileFormat::Flac;
    }

    if (n >= 8) {
        if (is_code(p + 4, "ftyp")) {
            static constexpr std::string_view kStsd = "stsd";
            const auto it = std::search(b.begin(), b.end(), kStsd.begin(), kStsd.end(),
                                        [](std::uint8_t a, char c) { return a == static_cast<std::uint8_t>(c); });
            if (it != b.end()) {
                const std::size_t pos = static_cast<std::size_t>(it - b.begin());
                // From the start of "stsd", 4 bytes each of type, version with flags, entry count
                // and entry size precede the first entry's codec code, hence 16. The bound covers
                // that code's 4 bytes.
                if (pos + 20 <= n && is_code(p + pos + 16, "alac")) return FileFormat::Alac;
            }
            return FileFormat::Aac;
        }
        if (n >= 10 && p[0] == 'I' && p[1] == 'D' && p[2] == '3') {
            if (after_tag) return FileFormat::Mp3;
            // The tag size holds 7 bits per byte: 00 00 02 01 gives 2 * 128 + 1 = 257. The 10-byte
            // header, and a footer if flagged, come on top.
            const std::uint64_t size = (static_cast<std::uint64_t>(p[6] & 0x7F) << 21) |
                                       (static_cast<std::uint64_t>(p[7] & 0x7F) << 14) |
                                       (static_cast<std::uint64_t>(p[8] & 0x7F) << 7) |
                                       static_cast<std::uint64_t>(p[9] & 0x7F);
            const std::uint64_t tag_len = ((p[5] & 0x10) ? 20 : 10) + size;
            if (n >= tag_len) {
                if (auto inner = detect_by_magic(b.subspan(static_cast<std::size_t>(tag_len)), true))
                    return inner;
            }
            return FileFormat::Mp3;
        }
    }

    if (p[0] == 0xFF && p[1] >= 0xE0) {
        // Non-zero layer bits mean MPEG audio (FF FB); zero bits with a 12-bit sync mean ADTS (FF
        // F1).
        if ((p[1] & 0x06) != 0) return FileFormat::Mp3;
        if (p[1] >= 0xF0) return FileFormat::Aac;
    }
    return std::nullopt;
}

std::string normalize_extension(std::string_view extension) {
    while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    return base::ascii_lower(extension);
}

FileFormat detect_format(std::span<const std::uint8_t> bytes, std::string_view extension) {
    if (auto f = detect_by_magic(bytes, false)) return *f;
    const std::string e = normalize_extension(extension);
    if (e.empty()) return FileFormat::Other;
    if (e == "wav" || e == "bwf" || e == "wave" || e == "rf64") return FileFormat::Wav;
    if (e == "aif" || e == "aiff" || e == "aifc") return FileFormat::Aiff;
    if (e == "flac") return FileFormat::Flac;
    if (e == "mp3" || e == "mp2" || e == "mp1") return FileFormat::Mp3;
    if (e == "ogg" || e == "oga") return FileFormat::Ogg;
    if (e == "aac" || e == "m4a" || e == "mp4" || e == "adts") return FileFormat::Aac;
    if (e == "caf") return FileFormat::Caf;
    return FileFormat::Other;
}

}  // namespace quorvane::audio_io
