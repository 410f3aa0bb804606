#pragma once
// Where CLAP bundles are looked for and which binary a bundle holds (the
// search itself is plugin-host's bundle finder): plain file-system and text
// functions, no plug-in code.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dsp/plugin.h"

namespace quorvane::clap_host::scan {

// The system's own roots (macOS folders, or HOME/.clap and /usr/lib/clap on
// Linux), then the non-empty pieces of CLAP_PATH.
std::vector<std::filesystem::path> default_search_paths();
std::vector<std::filesystem::path> os_search_paths(const std::optional<std::string>& home);
std::vector<std::filesystem::path> search_paths(const std::optional<std::string>& home,
                                                const std::optional<std::string>& clap_path);

// Sorted, de-duplicated bundle paths below the roots, at most
// plugin_host::kMaxBundles.
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots);

// The binary to load: the bundle itself when it is a file, else one inside
// its Contents/MacOS folder.
std::optional<std::filesystem::path> bundle_executable(const std::filesystem::path& bundle);

dsp::Category category_from_features(const std::vector<std::string>& features);

// Whether a path's final name has the extension "clap" in any ASCII case.
bool has_clap_extension(const std::filesystem::path& path);

}  // namespace quorvane::clap_host::scan
