#include "imx/fonts.h"

#include <stb_truetype.h>

namespace quorvane::imx {

FontDefinitions FontDefinitions::defaults() {
    FontDefinitions d;
    d.font_data[kBuiltinFace] = FontData{};
    d.families[FontFamily::proportional()] = {kBuiltinFace};
    d.families[FontFamily::monospace()] = {kBuiltinFace};
    return d;
}

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The offset table of one face at `at`: a known version tag and table
// records that lie inside the bytes.
bool face_directory_ok(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (at > b.size() || b.size() - at < 12) return false;
    const std::uint32_t tag = be32(b, at);
    if (tag != 0x00010000u && tag != 0x74727565u /* true */ && tag != 0x4f54544fu /* OTTO */ &&
        tag != 0x74797031u /* typ1 */)
        return false;
    const std::size_t tables = be16(b, at + 4);
    if (tables == 0 || (b.size() - at - 12) / 16 < tables) return false;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t rec = at + 12 + 16 * i;
        const std::uint64_t offset = be32(b, rec + 8), length = be32(b, rec + 12);
        if (offset + length > b.size()) return false;
    }
    return true;
}

}  // namespace

bool font_face_usable(const std::vector<std::uint8_t>& b, int index) {
    if (index < 0 || b.size() < 12 || b.size() > 0x7fffffffu) return false;
    std::size_t at = 0;
    if (be32(b, 0) == 0x74746366u /* ttcf */) {
        const std::uint32_t version = be32(b, 4);
        if (version != 0x00010000u && version != 0x00020000u) return false;
        const std::uint32_t faces = be32(b, 8);
        if (static_cast<std::uint32_t>(index) >= faces || (b.size() - 12) / 4 < faces) return false;
        at = be32(b, 12 + 4 * static_cast<std::size_t>(index));
    } else if (index != 0) {
        return false;
    }
    if (!face_directory_ok(b, at)) return false;
    const int offset = stbtt_GetFontOffsetForIndex(b.data(), index);
    if (offset < 0 || static_cast<std::size_t>(offset) != at) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, b.data(), offset) != 0;
}

const std::uint16_t* glyph_ranges() {
    static const std::uint16_t ranges[] = {
        0x0020, 0x017F,  // Basic Latin, Latin-1 Supplement (· ©), Latin Extended-A
        0x0600, 0x06FF,  // Arabic, with the Persian letters
        0x200B, 0x200F,  // zero-width space, ZWNJ, ZWJ, LRM, RLM: drawn as nothing, not as "?"
        0x2010, 0x203A,  // dashes, quotes, … and ›
        0x2060, 0x2060,  // word joiner
        0x2212, 0x2212,  // minus sign
        0x221E, 0x221E,  // infinity (send level buttons)
        0x25BE, 0x25BE,  // small down triangle (menu buttons)
        0x2605, 0x2605,  // black star (clip ratings)
        0x2669, 0x2669,  // quarter note (the transport's tempo)
        0x266F, 0x266F,  // music sharp sign (score view)
        0x2714, 0x2714,  // heavy check mark
        0x2715, 0x2715,  // multiplication x (delete buttons)
        // Arabic presentation forms: names are drawn shaped (base::visual_line),
        // one glyph per joined form. Only the forms a face has are baked.
        0xFB50, 0xFDFF,
        0xFE70, 0xFEFF,
        0,
    };
    return ranges;
}

}  // namespace quorvane::imx
