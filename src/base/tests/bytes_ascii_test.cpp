/*
 * Checks the byte-order helpers and the ASCII case folding against fixed literals. The multi-byte
 * readers are proved first, because the 16-bit writers are then checked by reading their output
 * back, while the 32-bit writers are compared byte by byte.
 */
#include <array>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/bytes.h"

namespace quorvane::base {
namespace {

TEST(Bytes, BothByteOrdersReadAndWriteTheSameBytes) {
    // Each byte differs from the others, so a swapped or skipped byte changes the value read.
    constexpr std::array<std::uint8_t, 8> b{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(be16(b.data()), 0x0123u);
    EXPECT_EQ(le16(b.data()), 0x2301u);
    EXPECT_EQ(be24(b.data()), 0x012345u);
    EXPECT_EQ(be32(b.data()), 0x01234567u);
    EXPECT_EQ(le32(b.data()), 0x67452301u);
    EXPECT_EQ(be64(b.data()), 0x0123456789ABCDEFull);
    EXPECT_EQ(le64(b.data()), 0xEFCDAB8967452301ull);
    // High bits set in every byte: a sign-extending assembly would show here.
    constexpr std::array<std::uint8_t, 4> high{0xFF, 0x80, 0xFE, 0x90};
    EXPECT_EQ(be32(high.data()), 0xFF80FE90u);
    EXPECT_EQ(le32(high.data()), 0x90FE80FFu);

    std::array<std::uint8_t, 4> out{};
    put_be32(out.data(), 0xDEADBEEF);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));
    put_le32(out.data(), 0xDEADBEEF);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0xEF, 0xBE, 0xAD, 0xDE}));
    put_be16(out.data(), 0xA1B2);
    EXPECT_EQ(be16(out.data()), 0xA1B2u);
    put_le16(out.data(), 0xA1B2);
    EXPECT_EQ(le16(out.data()), 0xA1B2u);

    const std::uint8_t riff[] = {'R', 'I', 'F', 'F'};
    EXPECT_TRUE(is_code(riff, "RIFF"));
    EXPECT_FALSE(is_code(riff, "RIFX"));
    // The three given characters all match, so only the length difference can make this false.
    EXPECT_FALSE(is_code(riff, "RIF"));
}

// The non-letter pairs differ by 0x20 just as letter cases do ('[' is 0x5B, '{' is 0x7B), so
// folding by that bit alone, without a range check, would wrongly make them equal.
TEST(Ascii, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Hello", "hELLO", true},     {"", "", true},          {"abc", "abcd", false},
        {"[", "{", false},            {"@", "`", false},       // neighbours of the letter ranges
        {"\xC3\x89", "\xC3\xA9", false},                       // É and é: not ASCII, not folded
        {"Z-9_", "z-9_", true},
    };
    for (const Case& c : cases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_lower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
    EXPECT_TRUE(istarts_with("Track.Name", "track."));
    // Here and in the last check the text is shorter than the affix, which must answer false.
    EXPECT_FALSE(istarts_with("Tr", "track"));
    EXPECT_TRUE(iends_with("clip.WAV", ".wav"));
    EXPECT_FALSE(iends_with("wav", ".wav"));
}

}  // namespace
}  // namespace quorvane::base
