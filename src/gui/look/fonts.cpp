/*
 * Builds the toolkit's font set by trying lists of system font paths through a caller-supplied
 * reader and putting the first hit of each list in front of the built-in faces. `definitions` runs
 * `load` once per style and stores each result in `font_data` under the key that its family list
 * then names. The regular face has to be settled first, because bold and italic fall back to it.
 */
#include "gui/look/fonts.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace quorvane::gui::fonts {

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<imx::FontData> load(std::span<const Candidate> candidates, const Reader& read) {
    if (std::getenv("QUORVANE_NO_SYSTEM_FONTS") != nullptr) return std::nullopt;
    for (const Candidate& c : candidates) {
        auto bytes = read(std::string(c.path));
        if (!bytes) continue;
        imx::FontData data;
        data.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        data.index = c.index;
        return data;
    }
    return std::nullopt;
}

imx::FontDefinitions definitions(const Reader& read) {
    imx::FontDefinitions defs = imx::FontDefinitions::defaults();
    auto& proportional = defs.families[imx::FontFamily::proportional()];
    // Copied before the system regular face goes in front, so that each style list gets at most
    // one system face.
    std::vector<std::string> bold = proportional;
    std::vector<std::string> italic = proportional;
    if (auto regular = load(kRegular, read)) {
        defs.font_data[kSystemRegular] = std::move(*regular);
        proportional.insert(proportional.begin(), kSystemRegular);
    }
    if (auto b = load(kBold, read)) {
        defs.font_data[kSystemBold] = std::move(*b);
        bold.insert(bold.begin(), kSystemBold);
    } else if (defs.font_data.contains(kSystemRegular)) {
        bold.insert(bold.begin(), kSystemRegular);
    }
    // Registered even when nothing was loaded; the list is then the built-in proportional one.
    defs.families[imx::FontFamily::named(kBoldFamily)] = std::move(bold);
    if (auto i = load(kItalic, read)) {
        defs.font_data[kSystemItalic] = std::move(*i);
        italic.insert(italic.begin(), kSystemItalic);
    } else if (defs.font_data.contains(kSystemRegular)) {
        italic.insert(italic.begin(), kSystemRegular);
    }
    defs.families[imx::FontFamily::named(kItalicFamily)] = std::move(italic);
    return defs;
}

}  // namespace quorvane::gui::fonts
