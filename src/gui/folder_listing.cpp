/*
 * Reads one directory level and returns its visible entries, folders first and then by lower-cased
 * name. Names are converted to UTF-8 and filtered before a sort key is built for them, and the
 * keys are dropped once the order is settled. A folder that cannot be opened gives an empty list.
 */
#include "gui/folder_listing.h"

#include <algorithm>
#include <system_error>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quorvane::gui {

// Only the last dot counts: "a.tar.GZ" gives "gz", while "name" and "name." both give an empty
// string.
std::string lower_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return base::ascii_lower(name.substr(dot + 1));
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::span<const std::string_view> extensions,
                                     bool all_files) {
    namespace fs = std::filesystem;
    struct Keyed {
        FolderEntry entry;
        std::string key;
    };
    std::vector<Keyed> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    // A read error part way ends the loop and keeps the entries found so far.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = base::utf8_lossy(it->path().filename().native());
        if (name.empty() || name.front() == '.') continue;
        std::error_code type_ec;
        // Links are not followed, so a link to a folder counts as a file and must pass the
        // extension filter.
        const bool is_folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
        if (type_ec) continue;
        if (!is_folder && !all_files) {
            const std::string ext = lower_extension(name);
            if (ext.empty() || std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
        }
        std::string key = base::unicode_lower(name);
        found.push_back({{std::move(name), is_folder}, std::move(key)});
    }
    // Byte order of the keys already puts a name before a longer one it begins.
    std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.is_folder != b.entry.is_folder) return a.entry.is_folder;
        return a.key < b.key;
    });
    std::vector<FolderEntry> out;
    out.reserve(found.size());
    for (auto& k : found) out.push_back(std::move(k.entry));
    return out;
}

}  // namespace quorvane::gui
