#include "clap-host/scan.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "base/ascii.h"

namespace quorvane::clap_host::scan {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string stem_of(const fs::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

void walk(const fs::path& dir, int level, std::vector<fs::path>& out, std::size_t& budget) {
    if (level > kMaxDepth || out.size() >= kMaxBundles) return;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    const struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{listing};
    // An entry the system cannot read (an I/O error, a damaged file system)
    // is skipped and the listing goes on with the next one; only a run of
    // failures with nothing readable between them ends the folder.
    int failures_in_a_row = 0;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno == 0 || ++failures_in_a_row > kMaxFailedReads) return;
            continue;
        }
        failures_in_a_row = 0;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (budget == 0 || out.size() >= kMaxBundles) return;
        --budget;
        const fs::path path = dir / name;
        std::error_code sec;
        const auto status = fs::status(path, sec);  // links followed
        if (sec || !fs::exists(status)) continue;
        if (has_clap_extension(path)) {
            out.push_back(path);
        } else if (fs::is_directory(status)) {
            walk(path, level + 1, out, budget);
        }
    }
}

}  // namespace

bool has_clap_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return base::iequals(std::string_view(name).substr(dot + 1), "clap");
}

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
    if (clap_path) {
        std::string_view rest = *clap_path;
        while (true) {
            const auto colon = rest.find(':');
            const auto piece = rest.substr(0, colon);
            if (!piece.empty()) roots.emplace_back(std::string(piece));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return roots;
}

std::vector<fs::path> default_search_paths() { return search_paths(env("HOME"), env("CLAP_PATH")); }

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots) {
    std::vector<fs::path> out;
    std::size_t budget = kEntryBudget;
    for (const auto& root : roots) {
        std::error_code ec;
        if (has_clap_extension(root) && fs::exists(root, ec)) {
            out.push_back(root);
            continue;
        }
        walk(root, 0, out, budget);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > kMaxBundles) out.resize(kMaxBundles);
    return out;
}

std::optional<fs::path> bundle_executable(const fs::path& bundle) {
    std::error_code ec;
    const auto status = fs::status(bundle, ec);
    if (ec) return std::nullopt;
    if (fs::is_regular_file(status)) return bundle;
    if (!fs::is_directory(status)) return std::nullopt;
    const fs::path macos = bundle / "Contents" / "MacOS";
    if (const fs::path named = macos / stem_of(bundle); is_regular(named)) return named;
    std::vector<fs::path> kept;
    fs::directory_iterator it(macos, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator() && kept.size() < kMaxCandidates; it.increment(ec)) {
        if (ec) break;
        if (is_regular(it->path())) kept.push_back(it->path());
    }
    if (kept.empty()) return std::nullopt;
    std::sort(kept.begin(), kept.end());
    return kept.front();
}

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
