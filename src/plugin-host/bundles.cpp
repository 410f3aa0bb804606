/*
 * Searches plugin folders for entries with a given extension and picks the binary to load from a
 * bundle. Search roots can be built from a colon-separated list, then scanned recursively into one
 * sorted list without duplicates. One entry budget and one output vector are shared by the whole
 * scan, so a large early root leaves less for later ones. Filesystem errors lead to skipped
 * entries or empty results.
 */
#include "plugin-host/bundles.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quorvane::plugin_host {

namespace fs = std::filesystem;

namespace {

// A leading dot does not count as a separator, so ".foo" stays whole, while "a.b.c" gives "a.b".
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

}  // namespace

// Keeps unset (nullopt) apart from set but empty, and copies the text because a later change to
// the environment may invalidate the pointer.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

void add_path_list(std::vector<fs::path>& roots, const std::optional<std::string>& list) {
    if (!list) return;
    std::string_view rest = *list;
    while (true) {
        const auto colon = rest.find(':');
        const auto piece = rest.substr(0, colon);
        // Empty pieces are dropped, so "/a::/b:" adds just "/a" and "/b".
        if (!piece.empty()) roots.emplace_back(std::string(piece));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
}

// Returns the text after the last dot, without the dot: "x.tar.gz" gives "gz", "x." gives an empty
// string, and ".x" gives nullopt.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!base::is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

bool has_extension(const fs::path& path, std::string_view ext) {
    const auto found = extension_of(path);
    return found && base::iequals(*found, ext);
}

// Depth, output size and budget bound the recursion, which also ends cycles made by links, since
// links are followed.
void walk(const fs::path& dir, int depth, std::string_view ext, std::vector<fs::path>& out, std::size_t& budget) {
    if (depth > kMaxDepth || out.size() >= kMaxBundles) return;
    // The owner closes the handle on every return path; a parent's handle stays open while its
    // subfolders are walked.
    const std::unique_ptr<DIR, int (*)(DIR*)> owned(::opendir(dir.c_str()), &::closedir);
    if (owned == nullptr) return;
    DIR* const listing = owned.get();
    // An entry the system cannot read (an I/O error, a damaged file system)
    // is skipped and the listing goes on with the next one; only a run of
    // failures with nothing readable between them ends the folder.
    int failures_in_a_row = 0;
    while (true) {
        // readdir returns null both at the end and on error, and leaves errno alone at the end, so
        // it must be cleared before each call.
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
        // A match is not descended into, so bundles nested inside another bundle are not listed.
        if (has_extension(path, ext)) {
            out.push_back(path);
        } else if (fs::is_directory(status)) {
            walk(path, depth + 1, ext, out, budget);
        }
    }
}

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots, std::string_view ext) {
    std::vector<fs::path> out;
    std::size_t budget = kEntryBudget;
    for (const auto& root : roots) {
        std::error_code ec;
        // A root may itself be a bundle; it is taken directly and costs no budget.
        if (has_extension(root, ext) && fs::exists(root, ec)) {
            out.push_back(root);
            continue;
        }
        walk(root, 0, ext, out, budget);
    }
    // Sorting puts equal paths side by side for unique; overlapping roots can yield the same path
    // twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // Roots added directly bypass the cap checked in walk, so it is applied again here.
    if (out.size() > kMaxBundles) out.resize(kMaxBundles);
    return out;
}

// A regular file is its own binary. For a directory, folders are tried in the given order, and the
// first one with a usable file wins.
std::optional<fs::path> bundle_binary(const fs::path& bundle, std::span<const std::string_view> folders,
                                      std::string_view ext) {
    std::error_code ec;
    const auto status = fs::status(bundle, ec);
    if (ec) return std::nullopt;
    if (fs::is_regular_file(status)) return bundle;
    if (!fs::is_directory(status)) return std::nullopt;
    const std::string stem = stem_of(bundle);
    for (const auto folder : folders) {
        const fs::path dir = bundle / "Contents" / folder;
        fs::path named = dir / stem;
        if (!ext.empty()) named.replace_extension(ext);
        if (is_regular(named)) return named;
        std::vector<fs::path> kept;
        std::error_code lec;
        fs::directory_iterator it(dir, lec);
        if (lec) continue;
        for (; it != fs::directory_iterator() && kept.size() < kMaxCandidates; it.increment(lec)) {
            if (lec) break;
            const fs::path p = it->path();
            if (!is_regular(p)) continue;
            if (!ext.empty() && !has_extension(p, ext)) continue;
            kept.push_back(p);
        }
        if (kept.empty()) continue;
        // Directory order is unspecified, so sorting makes the choice among the collected files
        // repeatable.
        std::sort(kept.begin(), kept.end());
        return kept.front();
    }
    return std::nullopt;
}

}  // namespace quorvane::plugin_host
