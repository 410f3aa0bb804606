#pragma once
// The font set of a context: named faces (font file bytes with a face index, or
// ImGui's built-in face) and families, each an ordered list of face names. A
// family's first face draws; the later ones fill in glyphs the first lacks.
// ImGui 1.86 bakes glyphs at fixed sizes, so the context bakes every
// (family, size) that was asked for, at size × zoom pixels.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imx/geometry.h"

namespace quorvane::imx {

struct FontTweak {
    float scale = 1.0f;  // of the face's size
    Vec2 offset;         // points, added to every glyph
    friend bool operator==(const FontTweak&, const FontTweak&) = default;
};

struct FontData {
    // Shared: the atlas reads the bytes in place while it bakes.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // null: ImGui's built-in face
    int index = 0;  // face within a collection file
    FontTweak tweak;
};

struct FontFamily {
    enum class Kind : std::uint8_t { Proportional, Monospace, Name };
    Kind kind = Kind::Proportional;
    std::string name;  // for Kind::Name

    static FontFamily proportional() { return {Kind::Proportional, {}}; }
    static FontFamily monospace() { return {Kind::Monospace, {}}; }
    static FontFamily named(std::string n) { return {Kind::Name, std::move(n)}; }
    friend bool operator==(const FontFamily&, const FontFamily&) = default;
    friend auto operator<=>(const FontFamily&, const FontFamily&) = default;
};

struct FontId {
    float size = 12.5f;  // points
    FontFamily family;
    friend bool operator==(const FontId&, const FontId&) = default;
};

inline constexpr const char* kBuiltinFace = "builtin";

struct FontDefinitions {
    std::map<std::string, FontData> font_data;
    std::map<FontFamily, std::vector<std::string>> families;

    // ImGui's built-in face, alone in the proportional and monospace families.
    static FontDefinitions defaults();
};

// Whether `bytes` hold a TrueType or OpenType face number `index` (a font
// collection may hold several) whose table directory lies inside the bytes and
// which the rasteriser accepts. ImGui aborts on data that is not a font, so
// every face is checked before it is baked; one that fails is left out.
bool font_face_usable(const std::vector<std::uint8_t>& bytes, int index);

// The code points baked for every face: Latin, Latin-1, Latin Extended-A,
// Arabic with its presentation forms (names are drawn shaped), the
// zero-width joiners and marks names are written with (which a face draws as
// nothing) and the few symbols the interface writes (… › − ★ ✔ — · ©).
const std::uint16_t* glyph_ranges();

}  // namespace quorvane::imx
