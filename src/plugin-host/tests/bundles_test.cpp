// The bundle finder every format shares: what the search lists whatever the
// disk does, and which binary a bundle folder gives.
#include <fstream>

#include <gtest/gtest.h>

#include "plugin-host/bundles.h"
#include "support/readdir_fault.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// An entry that cannot be read costs only itself: the rest of its folder is
// still searched, wherever in the listing the failure falls.
TEST(SharedBundles, AnUnreadableEntrySkipsOnlyThatEntry) {
    test::TempDir dir("bundles-fault");
    const fs::path root = dir.path();
    for (const char* name : {"a.fmt", "b.fmt", "c.FMT", "d.fmt"}) std::ofstream(root / name) << "x";
    for (int fail_after = 0; fail_after < 6; ++fail_after) {
        test::readdir_fault::arm(root, fail_after);
        const auto found = plugin_host::find_bundles({root}, "fmt");
        test::readdir_fault::disarm();
        EXPECT_EQ(found.size(), 4u) << "failure after " << fail_after << " reads";
    }
}

TEST(SharedBundles, TheBinaryComesFromTheFirstFolderThatHasOne) {
    test::TempDir dir("bundles-binary");
    const fs::path b = dir.path() / "Plug.fmt";
    touch(b / "Contents" / "one" / "readme.txt");
    touch(b / "Contents" / "two" / "z.SO");
    touch(b / "Contents" / "two" / "a.so");
    touch(b / "Contents" / "three" / "Plug.so");
    touch(dir.path() / "Bare.fmt" / "Contents" / "one" / "Bare");
    const std::string_view three[] = {"one", "two", "three"};
    const std::string_view last[] = {"three", "two"};
    const std::string_view one[] = {"one"};
    const struct {
        fs::path bundle;
        std::span<const std::string_view> folders;
        std::string_view ext;
        std::optional<fs::path> want;
    } cases[] = {
        // "one" has no .so file; "two" has two, the first by name wins.
        {b, three, "so", b / "Contents" / "two" / "a.so"},
        // The file named as the bundle wins over the others.
        {b, last, "so", b / "Contents" / "three" / "Plug.so"},
        // Without an extension any file counts, the bundle's name first.
        {b, one, "", b / "Contents" / "one" / "readme.txt"},
        {dir.path() / "Bare.fmt", one, "", dir.path() / "Bare.fmt" / "Contents" / "one" / "Bare"},
        {dir.path() / "Bare.fmt", one, "so", std::nullopt},
        {dir.path() / "Missing.fmt", one, "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plugin_host::bundle_binary(c.bundle, c.folders, c.ext), c.want) << c.bundle << " " << c.ext;
}

}  // namespace
