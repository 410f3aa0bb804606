/*
 * Makes a uniquely named folder and deletes it with its contents on destruction. Only a folder
 * made here is ever deleted, because owned_ is set after mkdtemp succeeds and the destructor does
 * nothing without it.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace quorvane::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix, const fs::path& parent) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, so `pattern` holds the real name afterwards.
    if (!ec && ::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        owned_ = true;
    } else {
        ADD_FAILURE() << "could not make a temporary folder " << pattern;
        // /dev/null is not a folder, so creating anything below it fails.
        path_ = fs::path("/dev/null") / prefix;
    }
}

TempDir::~TempDir() {
    if (!owned_) return;
    std::error_code ec;
    // Tests make folders read-only; give write access back so removal works.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace quorvane::test
