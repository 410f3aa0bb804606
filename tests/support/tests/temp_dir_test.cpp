/*
 * Checks that a temporary folder exists while its object lives and is gone afterwards, that files
 * read back as written, and that failures are reported. The tests work on the real file system,
 * and the last one changes TMPDIR for the whole process and puts it back.
 */
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, MadeFreshAndRemovedWithReadOnlyContents) {
    fs::path kept;
    {
        // b sits inside a and, declared later, is destroyed first, while its parent still exists.
        TempDir a("quorvane-tempdir-test"), b("quorvane-tempdir-test", a.path());
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(b.path().parent_path(), a.path());
        EXPECT_TRUE(fs::is_directory(a.path()));
        EXPECT_TRUE(a.path().filename().string().starts_with("quorvane-tempdir-test-"));
        fs::create_directory(a / "locked");
        write_file(a / "locked" / "f", std::string_view("data"));
        // Without owner write on "locked", an ordinary user cannot unlink "f", so plain recursive
        // removal would fail.
        fs::permissions(a / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        kept = a.path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(Files, RoundTripAndFailures) {
    TempDir dir("quorvane-tempdir-test");
    const std::vector<std::uint8_t> bytes = {0, 0xFF, 'a', '\n'};
    write_file(dir / "b", bytes);
    EXPECT_EQ(read_bytes(dir / "b"), bytes);
    write_file(dir / "b", std::string_view("text"));  // replaces
    EXPECT_EQ(read_text(dir / "b"), "text");
    EXPECT_THROW((void)read_text(dir / "missing"), std::runtime_error);
    EXPECT_THROW(write_file(dir / "missing" / "f", std::string_view("x")), std::runtime_error);
}

TEST(TempDir, AFolderThatCannotBeMadeFailsTheTest) {
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards `saved` is
    // only compared with null.
    const std::string restore = saved == nullptr ? "" : saved;
    ::setenv("TMPDIR", "/dev/null", 1);
    // Passes only on exactly one non-fatal failure containing this text, so a failing inner
    // EXPECT_FALSE would also break it.
    EXPECT_NONFATAL_FAILURE(
        {
            TempDir dir("quorvane-tempdir-test");
            EXPECT_FALSE(dir.ok());
            std::error_code ec;
            EXPECT_FALSE(fs::create_directory(dir / "x", ec));
        },
        "could not make a temporary folder");
    if (saved == nullptr) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", restore.c_str(), 1);
}

}  // namespace
}  // namespace quorvane::test
