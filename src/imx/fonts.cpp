#include "imx/fonts.h"

namespace quorvane::imx {

FontDefinitions FontDefinitions::defaults() {
    FontDefinitions d;
    d.font_data[kBuiltinFace] = FontData{};
    d.families[FontFamily::proportional()] = {kBuiltinFace};
    d.families[FontFamily::monospace()] = {kBuiltinFace};
    return d;
}

const std::uint16_t* glyph_ranges() {
    static const std::uint16_t ranges[] = {
        0x0020, 0x017F,  // Basic Latin, Latin-1 Supplement (· ©), Latin Extended-A
        0x2010, 0x203A,  // dashes, quotes, … and ›
        0x2212, 0x2212,  // minus sign
        0x2714, 0x2714,  // heavy check mark
        0,
    };
    return ranges;
}

}  // namespace quorvane::imx
