#include "gui/dialogs/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quorvane::gui {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// A name's extension, as raw bytes, is one of `extensions` in any ASCII case.
// Invalid bytes could only turn into U+FFFD, which no listed extension holds.
bool listed(std::string_view raw, std::span<const std::string_view> extensions) {
    const auto dot = raw.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = raw.substr(dot + 1);
    if (ext.empty()) return false;
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view e) { return base::iequals(e, ext); });
}

}  // namespace

std::string lower_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return base::ascii_lower(name.substr(dot + 1));
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::span<const std::string_view> extensions,
                                     bool all_files) {
    struct Keyed {
        FolderEntry entry;
        std::string key;
    };
    // Read straight from the directory stream: the type it reports needs no
    // status call per entry (thousands of entries are read every frame the
    // browser shows a large folder), and a link is never followed.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return {};
    std::vector<Keyed> found;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view raw(e->d_name);
        // "." and ".." too; the test on raw bytes is the test on the UTF-8 name.
        if (raw.empty() || raw.front() == '.') continue;
        bool is_folder = false;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_folder = S_ISDIR(st.st_mode);
        } else {
            is_folder = e->d_type == DT_DIR;
        }
        if (!is_folder && !all_files && !listed(raw, extensions)) continue;
        std::string name = base::is_valid_utf8(raw) ? std::string(raw) : base::utf8_lossy(raw);
        // ASCII names lower-case the same byte by byte, without the library call.
        const bool ascii =
            std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        std::string key = ascii ? base::ascii_lower(name) : base::unicode_lower(name);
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
