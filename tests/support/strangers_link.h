#pragma once
// A link a stranger left in a shared sticky folder: `dir`/shared (1777, as
// /tmp) holds `name`, a link owned by another user that leads to
// `dir`/private, a folder of this user's alone (0700). A program running as
// root must not follow it, which the kernel checks for sticky folders only
// when asked. Making a link of another user needs root.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quorvane::test {

inline constexpr uid_t kStranger = 65534;

struct StrangersLink {
    std::filesystem::path shared;  // the sticky folder
    std::filesystem::path target;  // the private folder the link leads to
    std::filesystem::path link;    // shared / name
};

inline ::testing::AssertionResult plant_strangers_link(const std::filesystem::path& dir, const std::string& name,
                                                       StrangersLink& out) {
    namespace fs = std::filesystem;
    out = {dir / "shared", dir / "private", dir / "shared" / name};
    std::error_code ec;
    fs::create_directories(out.shared, ec);
    fs::create_directories(out.target, ec);
    if (::chmod(out.shared.c_str(), 01777) != 0 || ::chmod(out.target.c_str(), 0700) != 0)
        return ::testing::AssertionFailure() << "cannot set the folders' modes";
    fs::create_directory_symlink(out.target, out.link, ec);
    if (ec) return ::testing::AssertionFailure() << out.link << ": " << ec.message();
    if (::lchown(out.link.c_str(), kStranger, kStranger) != 0)
        return ::testing::AssertionFailure() << out.link << ": cannot give the link away";
    return ::testing::AssertionSuccess();
}

}  // namespace quorvane::test
