/*
 * Checks the base64 encoder and decoder against fixed texts, against each other and against the
 * coreutils base64 tool run through the shell. The outside tool matters because an encoder and a
 * decoder sharing one mistake would still round-trip. The random bytes come from fixed seeds, so a
 * failing length fails again on the next run.
 */
#include "model/b64.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::model {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"ab", "YWI="},   {"a", "YQ=="},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(b64::encode(std::string_view(in)), out) << in;
        auto back = b64::decode(out);
        ASSERT_TRUE(back) << out;
        EXPECT_EQ(*back, bytes_of(in)) << out;
    }
    // The first three bytes split into the six-bit values 62, 63, 62, 63, which reach the last two
    // characters of the alphabet. The lone zero byte needs two padding signs.
    const std::vector<std::uint8_t> high = {0xFB, 0xFF, 0xBF, 0x00};
    EXPECT_EQ(b64::encode(high), "+/+/AA==");
}

TEST(Base64, DecodingIsLenientOnlyWhereAllowed) {
    // No value means that the text must be refused; an empty string means success with no bytes.
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // Padding may be left off altogether, but when present it must fill the last group to exactly
    // four characters. A single left-over character carries only six bits, less than a byte, and
    // is refused.
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YWI", "ab"},
        {"YQ==", "a"},
        {"YQ", "a"},
        {"YW Jj", "abc"},
        {"YWJj\n", "abc"},
        {" \t\r\n\fY W\nI = ", "ab"},
        {"YR==", "a"},  // left-over bits of the last group are not checked
        {"", ""},
        {" \n\t", ""},
        {"YW\vJj", std::nullopt},  // a vertical tab is not a blank
        {"Y", std::nullopt},
        {"YWJjY", std::nullopt},
        {"YQ=", std::nullopt},
        {"YWI==", std::nullopt},
        {"YQ===", std::nullopt},
        {"Y=Q=", std::nullopt},
        {"=", std::nullopt},
        {"==", std::nullopt},
        {"====", std::nullopt},
        {"YW=Jj", std::nullopt},
        {"YWJj=", std::nullopt},
        {"-_8=", std::nullopt},  // the URL-safe alphabet
        {"YW-j", std::nullopt},
        {"YW_j", std::nullopt},
        {"YWJ\xC3\xA9", std::nullopt},
        {std::string("YW\0j", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = b64::decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(r) << "[" << c.text << "]";
            EXPECT_EQ(*r, bytes_of(*c.bytes)) << "[" << c.text << "]";
        } else {
            EXPECT_FALSE(r) << "[" << c.text << "]";
        }
    }
}

TEST(Base64, DataLengthIsLimited) {
    // 89478487 data characters are the most accepted; the limit applies after blanks go.
    std::string at_limit(89478487, 'A');
    auto ok = b64::decode(at_limit);
    ASSERT_TRUE(ok);
    // The length is 4 * 22369621 + 3, and the three left-over characters give two more bytes.
    EXPECT_EQ(ok->size(), 89478487u / 4 * 3 + 2);
    std::string over(89478488, 'A');
    EXPECT_FALSE(b64::decode(over));
}

TEST(Base64, EveryLengthRoundTrips) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n <= 1000; ++n) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const std::string text = b64::encode(bytes);
        // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        auto back = b64::decode(text);
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, bytes) << n;
    }
}

// coreutils base64 is the independent oracle: it encodes random blobs of every
// length 0..1000 and decodes our text back to the same bytes.
TEST(Base64, AgreesWithCoreutils) {
    // The process id keeps test runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quorvane-b64-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::mt19937 rng(2024);
    std::vector<std::vector<std::uint8_t>> blobs;
    for (int n = 0; n <= 1000; ++n) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the shell reads it.
        std::ofstream(dir / (std::to_string(n) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(dir / (std::to_string(n) + ".ours")) << b64::encode(bytes);
        blobs.push_back(std::move(bytes));
    }
    // -w0 turns off line wrapping, so the tool's text can be compared whole with ours. The loop
    // stops with status 1 at the first length that fails.
    const std::string script =
        "cd '" + dir.string() +
        "' && for i in $(seq 0 1000); do base64 -w0 $i.bin > $i.theirs && base64 -d $i.ours > $i.back || exit 1; done";
    // system returns a wait status, not the exit code, so it is unpacked before the check.
    const int status = std::system(script.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "coreutils base64 is needed for this test";

    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Compares both directions for each length: our text with the tool's, our decoding of its
    // text, and its decoding of ours.
    for (int n = 0; n <= 1000; ++n) {
        const std::string theirs = slurp(dir / (std::to_string(n) + ".theirs"));
        EXPECT_EQ(b64::encode(blobs[static_cast<std::size_t>(n)]), theirs) << n;
        auto ours = b64::decode(theirs);
        ASSERT_TRUE(ours) << n;
        EXPECT_EQ(*ours, blobs[static_cast<std::size_t>(n)]) << n;
        const std::string back = slurp(dir / (std::to_string(n) + ".back"));
        EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), blobs[static_cast<std::size_t>(n)]) << n;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::model
