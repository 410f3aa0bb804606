/*
 * Works out where bundles are searched for, which file inside a bundle to load, and what its
 * sub-category text means. The search paths and binary folders depend on an Os value, while
 * directory walking and file lookup are handed to plugin_host with "vst3" as the extension.
 * Sub-categories go through two steps: split_sub_categories cuts the text into words, and
 * category_from_sub_categories maps those words to one category. No state is kept between calls.
 */
#include "vst3-host/scan.h"

#include <initializer_list>

#include "base/ascii.h"
#include "base/utf8.h"
#include "plugin-host/bundles.h"

namespace quorvane::vst3_host::scan {

namespace fs = std::filesystem;

namespace {

// Chosen when the program is built, so it names the architecture of this host and not that of a
// bundle.
const char* machine_folder() noexcept {
#if defined(__aarch64__)
    return "aarch64-linux";
#elif defined(__x86_64__)
    return "x86_64-linux";
#elif defined(__i386__)
    return "i386-linux";
#else
    return "aarch64-linux";
#endif
}

}  // namespace

Os this_os() noexcept {
#if defined(__APPLE__)
    return Os::MacOs;
#elif defined(_WIN32)
    return Os::Windows;
#else
    return Os::Linux;
#endif
}

bool has_vst3_extension(const fs::path& path) { return plugin_host::has_extension(path, "vst3"); }

// The environment values are passed in, so the paths of another system can be worked out on this
// one. A missing value drops just the root that needs it.
std::vector<fs::path> os_search_paths(Os os, const std::optional<std::string>& home,
                                      const std::optional<std::string>& common_program_files,
                                      const std::optional<std::string>& local_app_data) {
    std::vector<fs::path> roots;
    switch (os) {
        case Os::MacOs:
            if (home) roots.push_back(fs::path(*home) / "Library/Audio/Plug-Ins/VST3");
            roots.emplace_back("/Library/Audio/Plug-Ins/VST3");
            break;
        case Os::Windows:
            if (common_program_files) roots.push_back(fs::path(*common_program_files) / "VST3");
            if (local_app_data) roots.push_back(fs::path(*local_app_data) / "Programs" / "Common" / "VST3");
            break;
        case Os::Linux:
            if (home) roots.push_back(fs::path(*home) / ".vst3");
            roots.emplace_back("/usr/lib/vst3");
            roots.emplace_back("/usr/local/lib/vst3");
            break;
    }
    return roots;
}

std::vector<fs::path> default_search_paths() {
    auto roots = os_search_paths(this_os(), plugin_host::env("HOME"), plugin_host::env("COMMONPROGRAMFILES"),
                                 plugin_host::env("LOCALAPPDATA"));
    // Added last, so the system's own roots keep their place at the front of the list.
    plugin_host::add_path_list(roots, plugin_host::env("VST3_PATH"));
    return roots;
}

void walk(const fs::path& dir, int depth, std::vector<fs::path>& out, std::size_t& budget) {
    plugin_host::walk(dir, depth, "vst3", out, budget);
}

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots) { return plugin_host::find_bundles(roots, "vst3"); }

std::optional<fs::path> bundle_binary_for(Os os, const fs::path& bundle) {
    // A path that ends in a separator, such as "/a/b.vst3/", has an empty filename and gives no
    // binary.
    if (bundle.filename().empty()) return std::nullopt;
    switch (os) {
        case Os::MacOs: {
            static constexpr std::string_view kFolders[] = {"MacOS"};
            return plugin_host::bundle_binary(bundle, kFolders, "");
        }
        case Os::Windows: {
            static constexpr std::string_view kFolders[] = {"arm64-win", "arm64ec-win", "arm64x-win"};
            return plugin_host::bundle_binary(bundle, kFolders, "vst3");
        }
        case Os::Linux: break;
    }
    // Linux is handled after the switch because its single folder name comes from machine_folder()
    // and not from a constant list.
    const std::string_view folders[] = {machine_folder()};
    return plugin_host::bundle_binary(bundle, folders, "so");
}

// Cuts at each bar, trims the pieces and drops empty ones: "Fx| |Reverb" gives "Fx" and "Reverb".
// Dropped pieces do not count towards kMaxSubCategories; words past that limit are ignored.
std::vector<std::string> split_sub_categories(std::string_view text) {
    std::vector<std::string> words;
    while (words.size() < kMaxSubCategories) {
        const auto bar = text.find('|');
        // Without a further bar, `bar` is npos and substr takes the rest of the text, so the last
        // word needs no special case.
        const auto piece = base::trim_unicode_space(text.substr(0, bar));
        if (!piece.empty()) words.emplace_back(piece);
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return words;
}

dsp::Category category_from_sub_categories(const std::vector<std::string>& words) {
    using dsp::Category;
    if (words.empty()) return Category::Other;
    // Looks at the first word alone, and before the effect tests, so "Instrument|Filter" is an
    // instrument and not an equaliser.
    if (base::iequals(words.front(), "instrument")) return Category::Instrument;
    auto any = [&](std::initializer_list<std::string_view> names) {
        for (const auto& w : words)
            for (auto n : names)
                if (base::iequals(w, n)) return true;
        return false;
    };
    // The order of these tests decides, not the order of the words: "Fx|Reverb|EQ" gives Eq. Whole
    // words are compared without regard to ASCII case.
    if (any({"filter", "eq"})) return Category::Eq;
    if (any({"dynamics"})) return Category::Dynamics;
    if (any({"reverb"})) return Category::Reverb;
    if (any({"delay"})) return Category::Delay;
    if (any({"modulation"})) return Category::Modulation;
    if (any({"distortion"})) return Category::Harmonic;
    if (any({"pitch shift"})) return Category::PitchShift;
    return Category::Other;
}

}  // namespace quorvane::vst3_host::scan
