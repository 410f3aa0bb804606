#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::test {

class TempDir {
public:
    // The folder's name starts with `prefix`, so a leftover shows whose it is;
    // it is made in `parent`, or in the system's temporary folder when that is
    // empty. When it cannot be made, the current test fails and path() names a
    // place under which nothing can be created.
    explicit TempDir(std::string_view prefix = "quorvane-test", const std::filesystem::path& parent = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // False when the folder could not be made.
    bool ok() const { return owned_; }

private:
    std::filesystem::path path_;
    bool owned_ = false;
};

}  // namespace quorvane::test
