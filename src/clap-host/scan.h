#pragma once
// Where CLAP bundles are looked for and which binary a bundle holds: plain
// file-system and text functions, no plug-in code. Unreadable places are
// skipped silently and fixed limits bound the work on any disk.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dsp/plugin.h"

namespace quorvane::clap_host::scan {

inline constexpr int kMaxDepth = 8;
inline constexpr std::size_t kMaxBundles = 4096;
inline constexpr std::size_t kEntryBudget = 100000;
inline constexpr std::size_t kMaxCandidates = 64;
// Failed reads in a row, with no readable entry between them, after which a
// folder's listing is given up (a folder that fails every read).
inline constexpr int kMaxFailedReads = 64;

// The system's own roots (macOS folders, or HOME/.clap and /usr/lib/clap on
// Linux), then the non-empty pieces of CLAP_PATH.
std::vector<std::filesystem::path> default_search_paths();
std::vector<std::filesystem::path> os_search_paths(const std::optional<std::string>& home);
std::vector<std::filesystem::path> search_paths(const std::optional<std::string>& home,
                                                const std::optional<std::string>& clap_path);

// Sorted, de-duplicated bundle paths below the roots, at most kMaxBundles.
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots);

// The binary to load: the bundle itself when it is a file, else one inside
// its Contents/MacOS folder.
std::optional<std::filesystem::path> bundle_executable(const std::filesystem::path& bundle);

dsp::Category category_from_features(const std::vector<std::string>& features);

// Whether a path's final name has the extension "clap" in any ASCII case.
bool has_clap_extension(const std::filesystem::path& path);

}  // namespace quorvane::clap_host::scan
