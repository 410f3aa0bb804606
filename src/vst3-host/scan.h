#pragma once
// Where VST3 bundles are looked for and what is inside one (the search itself
// is plugin-host's bundle finder): plain file-system and text functions, no
// plug-in code.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/plugin.h"

namespace quorvane::vst3_host::scan {

enum class Os { MacOs, Windows, Linux };

inline constexpr std::size_t kMaxSubCategories = 32;

// The system this program runs on.
Os this_os() noexcept;

// This system's roots, then the non-empty pieces of VST3_PATH.
std::vector<std::filesystem::path> default_search_paths();
std::vector<std::filesystem::path> os_search_paths(Os os, const std::optional<std::string>& home,
                                                   const std::optional<std::string>& common_program_files,
                                                   const std::optional<std::string>& local_app_data);

// Sorted, de-duplicated bundle paths below the roots, at most
// plugin_host::kMaxBundles.
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots);
void walk(const std::filesystem::path& dir, int depth, std::vector<std::filesystem::path>& out,
          std::size_t& budget);

// The loadable binary inside a bundle (or the bundle itself when it is a file).
std::optional<std::filesystem::path> bundle_binary_for(Os os, const std::filesystem::path& bundle);

std::vector<std::string> split_sub_categories(std::string_view text);
dsp::Category category_from_sub_categories(const std::vector<std::string>& words);

// Whether a path's final name has the extension "vst3" in any ASCII case.
bool has_vst3_extension(const std::filesystem::path& path);

}  // namespace quorvane::vst3_host::scan
