#pragma once
// The shell's font set: the system's own sans-serif face in front of the
// toolkit's built-in one, and a "bold" family. QUORVANE_NO_SYSTEM_FONTS (any
// value, also empty) keeps the built-in faces and reads no file.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imx/fonts.h"

namespace quorvane::gui::fonts {

struct Candidate {
    std::string_view path;
    int index = 0;  // face within a collection file
};

inline constexpr std::array<Candidate, 8> kRegular{{
    {"/System/Library/Fonts/HelveticaNeue.ttc", 0},
    {"/System/Library/Fonts/Helvetica.ttc", 0},
    {"C:\\Windows\\Fonts\\segoeui.ttf", 0},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
    {"/usr/share/fonts/TTF/DejaVuSans.ttf", 0},
    {"/usr/share/fonts/dejavu/DejaVuSans.ttf", 0},
    {"/usr/local/share/fonts/dejavu/DejaVuSans.ttf", 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0},
}};

inline constexpr std::array<Candidate, 8> kBold{{
    {"/System/Library/Fonts/HelveticaNeue.ttc", 1},
    {"/System/Library/Fonts/Helvetica.ttc", 1},
    {"C:\\Windows\\Fonts\\segoeuib.ttf", 0},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0},
    {"/usr/share/fonts/TTF/DejaVuSans-Bold.ttf", 0},
    {"/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf", 0},
    {"/usr/local/share/fonts/dejavu/DejaVuSans-Bold.ttf", 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf", 0},
}};

// The sloped face of the italic family; the regular face stands in without it.
inline constexpr std::array<Candidate, 5> kItalic{{
    {"C:\\Windows\\Fonts\\segoeuii.ttf", 0},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 0},
    {"/usr/share/fonts/TTF/DejaVuSans-Oblique.ttf", 0},
    {"/usr/share/fonts/dejavu/DejaVuSans-Oblique.ttf", 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf", 0},
}};

inline constexpr const char* kBoldFamily = "bold";
inline constexpr const char* kItalicFamily = "italic";
inline constexpr const char* kSystemRegular = "system-regular";
inline constexpr const char* kSystemBold = "system-bold";
inline constexpr const char* kSystemItalic = "system-italic";

// Reads a whole file; nothing when it cannot be read.
using Reader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& path)>;
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path);

// The first readable candidate, with its face index and no adjustments;
// nothing when the variable is set or no candidate can be read.
std::optional<imx::FontData> load(std::span<const Candidate> candidates, const Reader& read = read_file);

// The toolkit's default set with "system-regular" first in the proportional
// family, a "bold" family and an "italic" family.
imx::FontDefinitions definitions(const Reader& read = read_file);

}  // namespace quorvane::gui::fonts
