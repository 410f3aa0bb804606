#pragma once
// Finding plug-in bundles on disk and the binary inside one: plain file-system
// and text functions, no plug-in code. Every format's host looks for its own
// extension with these. Unreadable places are skipped silently and fixed limits
// bound the work on any disk.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::plugin_host {

inline constexpr int kMaxDepth = 8;
inline constexpr std::size_t kMaxBundles = 4096;
inline constexpr std::size_t kEntryBudget = 100000;
inline constexpr std::size_t kMaxCandidates = 64;
// Failed reads in a row, with no readable entry between them, after which a
// folder's listing is given up (a folder that fails every read).
inline constexpr int kMaxFailedReads = 64;

// An environment variable's value; none when it is not set.
std::optional<std::string> env(const char* name);

// Appends the non-empty pieces of a colon-separated list of folders.
void add_path_list(std::vector<std::filesystem::path>& roots, const std::optional<std::string>& list);

// The text after the last dot of the final name, unless the name is ".." or
// its only dot is the first character; none when it is not UTF-8.
std::optional<std::string> extension_of(const std::filesystem::path& path);

// Whether a path's final name has the extension `ext` in any ASCII case.
bool has_extension(const std::filesystem::path& path, std::string_view ext);

// Sorted, de-duplicated paths with the extension `ext` below the roots (a root
// with that extension is itself one), at most kMaxBundles. A bundle folder is
// never entered.
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots, std::string_view ext);
// One folder's part of that search, `depth` levels below a root, spending
// one unit of `budget` per entry looked at.
void walk(const std::filesystem::path& dir, int depth, std::string_view ext, std::vector<std::filesystem::path>& out,
          std::size_t& budget);

// The binary to load: the bundle itself when it is a file, else one inside the
// first of its Contents/<folder> folders that has one: the file named as the
// bundle (with `ext` in place of the bundle's extension when `ext` is not
// empty), else the first by name of the files there with that extension.
std::optional<std::filesystem::path> bundle_binary(const std::filesystem::path& bundle,
                                                   std::span<const std::string_view> folders, std::string_view ext);

}  // namespace quorvane::plugin_host
