#include "vst3-host/scan.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quorvane::vst3_host::scan {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The text after the last dot of the final name, unless the name is ".." or
// its only dot is the first character; none when it is not UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!base::is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

std::string stem_of(const fs::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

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

bool has_vst3_extension(const fs::path& path) {
    const auto ext = extension_of(path);
    return ext && base::iequals(*ext, "vst3");
}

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
    auto roots = os_search_paths(this_os(), env("HOME"), env("COMMONPROGRAMFILES"), env("LOCALAPPDATA"));
    if (auto extra = env("VST3_PATH")) {
        std::string_view rest = *extra;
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

void walk(const fs::path& dir, int depth, std::vector<fs::path>& out, std::size_t& budget) {
    if (depth > kMaxDepth || out.size() >= kMaxBundles) return;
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
        if (has_vst3_extension(path)) {
            out.push_back(path);
        } else if (fs::is_directory(status)) {
            walk(path, depth + 1, out, budget);
        }
    }
}

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots) {
    std::vector<fs::path> out;
    std::size_t budget = kEntryBudget;
    for (const auto& root : roots) {
        std::error_code ec;
        if (has_vst3_extension(root) && fs::exists(root, ec)) {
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

std::optional<fs::path> bundle_binary_for(Os os, const fs::path& bundle) {
    std::error_code ec;
    const auto status = fs::status(bundle, ec);
    if (!ec && fs::is_regular_file(status)) return bundle;
    if (ec || !fs::is_directory(status)) return std::nullopt;
    if (bundle.filename().empty()) return std::nullopt;
    const std::string stem = stem_of(bundle);

    std::vector<std::string> folders;
    std::string ext;
    switch (os) {
        case Os::MacOs: folders = {"MacOS"}; break;
        case Os::Windows:
            folders = {"arm64-win", "arm64ec-win", "arm64x-win"};
            ext = "vst3";
            break;
        case Os::Linux:
            folders = {machine_folder()};
            ext = "so";
            break;
    }
    for (const auto& folder : folders) {
        const fs::path dir = bundle / "Contents" / folder;
        fs::path candidate = dir / stem;
        if (!ext.empty()) candidate.replace_extension(ext);
        if (is_regular(candidate)) return candidate;
        std::vector<fs::path> kept;
        std::error_code lec;
        fs::directory_iterator it(dir, lec);
        if (lec) continue;
        for (; it != fs::directory_iterator() && kept.size() < kMaxCandidates; it.increment(lec)) {
            if (lec) break;
            const fs::path p = it->path();
            if (!is_regular(p)) continue;
            if (!ext.empty()) {
                const auto e = extension_of(p);
                if (!e || !base::iequals(*e, ext)) continue;
            }
            kept.push_back(p);
        }
        if (kept.empty()) continue;
        std::sort(kept.begin(), kept.end());
        return kept.front();
    }
    return std::nullopt;
}

std::vector<std::string> split_sub_categories(std::string_view text) {
    std::vector<std::string> words;
    while (words.size() < kMaxSubCategories) {
        const auto bar = text.find('|');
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
    if (base::iequals(words.front(), "instrument")) return Category::Instrument;
    auto any = [&](std::initializer_list<std::string_view> names) {
        for (const auto& w : words)
            for (auto n : names)
                if (base::iequals(w, n)) return true;
        return false;
    };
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
