#pragma once
// One folder's entries as the in-program browsers show them: sub-folders
// first, then the files they offer, each group in case-blind name order.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::gui {

struct FolderEntry {
    std::string name;  // UTF-8, invalid bytes replaced
    bool is_folder = false;

    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// Every file the program can take in: audio, Standard MIDI Files, sessions.
inline constexpr std::string_view kListableExtensions[] = {"wav", "aif",  "aiff", "mp3",  "ogg",   "m4a",
                                                           "caf", "flac", "mid",  "midi", "swexel"};

// The extension of a file name (after its last "."), ASCII lower-cased;
// empty without one.
std::string lower_extension(std::string_view name);

// The entries of `folder`, read anew on every call. Names beginning with "."
// are skipped; a folder is an entry whose own type is a directory (links are
// not followed, so a link to a folder lists as a file). Files are kept when
// their lower-cased extension is one of `extensions`, or all of them when
// `all_files`. Folders come first; each group is sorted stably by its
// Unicode-lower-cased names, byte by byte. A folder that cannot be read gives
// an empty list; entries that cannot be read are skipped.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::span<const std::string_view> extensions,
                                     bool all_files = false);

}  // namespace quorvane::gui
