/*
 * Finds where CLAP bundles may lie, which binary a bundle holds and which category its feature
 * words give. default_search_paths reads the environment and hands the values to search_paths,
 * which starts from the system roots and appends the path list, so the lower functions can be
 * called with any values.
 */
#include "clap-host/scan.h"

#include <initializer_list>
#include <string_view>

#include "base/ascii.h"
#include "plugin-host/bundles.h"

namespace quorvane::clap_host::scan {

namespace fs = std::filesystem;

bool has_clap_extension(const fs::path& path) { return plugin_host::has_extension(path, "clap"); }

// Without a home only the system-wide root is returned. With /home/u, a non-Apple build gives
// /home/u/.clap and then /usr/lib/clap.
std::vector<fs::path> os_search_paths(const std::optional<std::string>& home) {
    std::vector<fs::path> roots;
#if defined(__APPLE__)
    if (home) roots.push_back(fs::path(*home) / "Library/Audio/Plug-Ins/CLAP");
    roots.emplace_back("/Library/Audio/Plug-Ins/CLAP");
#else
    if (home) roots.push_back(fs::path(*home) / ".clap");
    roots.emplace_back("/usr/lib/clap");
#endif
    return roots;
}

std::vector<fs::path> search_paths(const std::optional<std::string>& home, const std::optional<std::string>& clap_path) {
    auto roots = os_search_paths(home);
    plugin_host::add_path_list(roots, clap_path);
    return roots;
}

std::vector<fs::path> default_search_paths() {
    return search_paths(plugin_host::env("HOME"), plugin_host::env("CLAP_PATH"));
}

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots) { return plugin_host::find_bundles(roots, "clap"); }

std::optional<fs::path> bundle_executable(const fs::path& bundle) {
    static constexpr std::string_view kFolders[] = {"MacOS"};
    return plugin_host::bundle_binary(bundle, kFolders, "");
}

// The first matching group wins, whatever the order of the plug-in's own words: {"delay",
// "filter"} gives Eq, because filters are tested before delays. Moving a line changes the category
// of plug-ins with several words. An empty list gives Other.
dsp::Category category_from_features(const std::vector<std::string>& features) {
    using dsp::Category;
    auto any = [&](std::initializer_list<std::string_view> words) {
        for (const auto& f : features)
            for (auto w : words)
                if (base::iequals(f, w)) return true;
        return false;
    };
    if (any({"instrument", "synthesizer", "sampler", "drum", "drum-machine"})) return Category::Instrument;
    if (any({"equalizer", "filter"})) return Category::Eq;
    if (any({"compressor", "limiter", "expander", "gate", "de-esser", "transient-shaper"})) return Category::Dynamics;
    if (any({"reverb"})) return Category::Reverb;
    if (any({"delay"})) return Category::Delay;
    if (any({"chorus", "flanger", "phaser", "tremolo"})) return Category::Modulation;
    if (any({"distortion"})) return Category::Harmonic;
    if (any({"pitch-shifter", "pitch-correction"})) return Category::PitchShift;
    return Category::Other;
}

}  // namespace quorvane::clap_host::scan
