// Decoding straight from a file: long PCM files have their sample data read
// in blocks on several threads, everything else is read whole. Either way the
// answer must be what `decode` gives for the file's bytes, bit for bit,
// metadata included.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <variant>

#include "audio-io/aiff.h"
#include "audio-io/decode.h"
#include "audio-io/flac.h"
#include "audio-io/pcm.h"
#include "audio-io/wav.h"
#include "base/file.h"
#include "byte_builder.h"
#include "signal.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quorvane::audio_io {
namespace {

namespace fs = std::filesystem;
using test::ByteBuilder;
using test::fmt_body;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 40;

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

std::vector<std::uint8_t> bext_body(const std::string& description, std::uint64_t time_reference) {
    ByteBuilder b;
    std::string d = description;
    d.resize(256, '\0');
    b.code(d).zeros(32 + 32 + 10 + 8).le64(time_reference).zeros(602 - 346);
    return b.b;
}

std::vector<std::uint8_t> list_body() { return ByteBuilder{}.code("INFO").code("INAM").le32(4).code("take").b; }

void expect_same(const std::pair<AudioInfo, AudioBuffer>& a, const std::pair<AudioInfo, AudioBuffer>& b) {
    EXPECT_EQ(a.first.frames, b.first.frames);
    EXPECT_EQ(a.first.sample_rate, b.first.sample_rate);
    EXPECT_EQ(a.first.channels, b.first.channels);
    EXPECT_EQ(a.first.sample_kind, b.first.sample_kind);
    EXPECT_EQ(a.first.format, b.first.format);
    EXPECT_EQ(a.first.bwf, b.first.bwf);
    ASSERT_EQ(a.second.channels.size(), b.second.channels.size());
    for (std::size_t c = 0; c < a.second.channels.size(); ++c) {
        const auto& x = a.second.channels[c];
        const auto& y = b.second.channels[c];
        ASSERT_EQ(x.size(), y.size()) << "channel " << c;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            differ += std::bit_cast<std::uint32_t>(x[i]) != std::bit_cast<std::uint32_t>(y[i]);
        EXPECT_EQ(differ, 0u) << "channel " << c;
    }
}

TEST(DecodeFile, EqualsDecodingTheWholeFilesBytes) {
    quorvane::test::TempDir dir;
    const auto data = [](std::size_t bytes, std::uint32_t seed) { return noise(bytes, seed); };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::optional<std::uint64_t> time_reference;  // a bext chunk is in the file
    };
    std::vector<Case> cases;
    // Metadata on both sides of the samples: the chunk after them is read too.
    cases.push_back({"24-bit stereo, LIST and bext after the samples",
                     test::riff("RIFF", ByteBuilder{}
                                            .chunk("fmt ", fmt_body(1, 2, 48000, 24))
                                            .chunk("data", data(34 * kMiB + 6 * 4097, 1))
                                            .chunk("LIST", list_body())
                                            .chunk("bext", bext_body("after the samples", 123456789))
                                            .b),
                     123456789});
    cases.push_back({"16-bit mono, bext before",
                     test::riff("RIFF", ByteBuilder{}
                                            .chunk("fmt ", fmt_body(1, 1, 44100, 16))
                                            .chunk("bext", bext_body("before", 77))
                                            .chunk("data", data(33 * kMiB + 2, 2))
                                            .b),
                     77});
    // Chunks before the samples longer than what is read first: read whole.
    cases.push_back({"16-bit stereo behind 2 MiB of JUNK",
                     test::riff("RIFF", ByteBuilder{}
                                            .chunk("fmt ", fmt_body(1, 2, 48000, 16))
                                            .chunk("JUNK", std::vector<std::uint8_t>(2 * kMiB, 0))
                                            .chunk("data", data(33 * kMiB, 3))
                                            .b),
                     std::nullopt});
    {
        // RF64: the sample data's size in ds64, the chunk's own size all ones;
        // floats with a partial frame at the end.
        const std::size_t bytes = 33 * kMiB + 4 * 6 * 1000 + 5;
        auto samples = data(bytes, 4);
        ByteBuilder b;
        b.code("RF64").le32(0xFFFFFFFFu).code("WAVE");
        b.code("ds64").le32(28).le64(0).le64(bytes).le64(0).le32(0);
        b.chunk("fmt ", fmt_body(3, 6, 48000, 32));
        b.code("data").le32(0xFFFFFFFFu).raw(samples);
        cases.push_back({"float 5.1 RF64", b.b, std::nullopt});
    }
    {
        // A recording cut off: the data chunk declares more than the file has.
        ByteBuilder b = ByteBuilder{}.code("RIFF").le32(0).code("WAVE").chunk("fmt ", fmt_body(1, 2, 48000, 24));
        b.code("data").le32(0x7FFFFFF0u).raw(data(33 * kMiB + 1, 5));
        cases.push_back({"24-bit stereo, data cut short", b.b, std::nullopt});
    }
    {
        auto aiff = aiff::encode(test::music_like(2, 48000, 95.0), PcmFormat::Int16, false);
        ASSERT_TRUE(aiff);
        cases.push_back({"16-bit stereo AIFF (big-endian, read whole)", *aiff, std::nullopt});
    }
    cases.push_back({"short 24-bit stereo", test::riff("RIFF", ByteBuilder{}
                                                                   .chunk("fmt ", fmt_body(1, 2, 48000, 24))
                                                                   .chunk("data", data(6 * 1000, 6))
                                                                   .b),
                     std::nullopt});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "f.wav";
        quorvane::test::write_file(path, c.file);
        auto whole = decode(c.file, "wav");
        ASSERT_TRUE(whole) << whole.error().message();
        auto read = decode_file(path, "wav", kNoLimit);
        ASSERT_TRUE(read);
        expect_same(*read, *whole);
        EXPECT_GT(read->first.frames, 0u);
        EXPECT_EQ(read->first.bwf.has_value(), c.time_reference.has_value());
        if (c.time_reference && read->first.bwf) {
            EXPECT_EQ(read->first.bwf->time_reference, *c.time_reference);
        }
    }
}

TEST(DecodeFile, ReadFailuresAndRefusalsKeepTheirKinds) {
    quorvane::test::TempDir dir;
    fs::create_directory(dir / "folder");
    const auto file_error = [](const auto& r) -> std::optional<base::FileError> {
        if (r || !std::holds_alternative<base::FileError>(r.error())) return std::nullopt;
        return std::get<base::FileError>(r.error());
    };
    auto missing = decode_file(dir / "missing.wav", "wav", kNoLimit);
    ASSERT_TRUE(file_error(missing));
    EXPECT_EQ(file_error(missing)->code, ENOENT);
    auto folder = decode_file(dir / "folder", "wav", kNoLimit);
    ASSERT_TRUE(file_error(folder));
    EXPECT_EQ(file_error(folder)->kind, base::FileError::Kind::NotRegularFile);

    // A long file without a fmt chunk is refused as its bytes would be.
    const auto no_fmt = test::riff("RIFF", ByteBuilder{}.chunk("data", noise(33 * kMiB, 9)).b);
    quorvane::test::write_file(dir / "no_fmt.wav", no_fmt);
    auto too_large = decode_file(dir / "no_fmt.wav", "wav", no_fmt.size() - 1);
    ASSERT_TRUE(file_error(too_large));
    EXPECT_EQ(file_error(too_large)->kind, base::FileError::Kind::TooLarge);
    auto refused = decode_file(dir / "no_fmt.wav", "wav", kNoLimit);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(std::holds_alternative<AudioError>(refused.error()));
    EXPECT_EQ(std::get<AudioError>(refused.error()), decode(no_fmt, "wav").error());
}

// Samples the header promises but the file no longer holds when they are
// read (cut short by another program meanwhile) give an error, never a
// buffer with silence in place of the missing part.
TEST(DecodeFile, AFileCutShortWhileBeingReadIsAnError) {
    quorvane::test::TempDir dir;
    const auto bytes = test::riff(
        "RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 2, 48000, 24)).chunk("data", noise(34 * kMiB, 11)).b);
    const fs::path path = dir / "growing.wav";
    quorvane::test::write_file(path, bytes);
    auto parsed = wav::parse(bytes);
    ASSERT_TRUE(parsed && parsed->layout);
    const PcmLayout& l = *parsed->layout;
    ASSERT_TRUE(pcm::reads_in_blocks(l, l.channels, l.frames));

    auto file = base::ReadableFile::open(path, kNoLimit);
    ASSERT_TRUE(file);
    fs::resize_file(path, bytes.size() / 2);
    int read_error = -1;
    auto r = pcm::deinterleave_file(*file, l.data_offset, l.data_len, l, l.channels, l.frames, read_error);
    ASSERT_FALSE(r);
    EXPECT_EQ(read_error, 0);
    EXPECT_EQ(r.error(), AudioError::malformed("the file changed while it was read"));
}

// A read dropped by its caller stops inside the file, whichever reader has it:
// the long PCM file read in blocks, PCM read whole (on several threads, on
// one, and through the general converter) and a file through the codecs.
TEST(DecodeFile, ACancelStopsTheDecodingOfEveryReader) {
    quorvane::test::TempDir dir;
    const auto pcm = [](std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::size_t bytes) {
        return test::riff("RIFF", ByteBuilder{}
                                      .chunk("fmt ", fmt_body(tag, channels, 48000, bits))
                                      .chunk("data", noise(bytes, channels + bits))
                                      .b);
    };
    auto flac = flac::encode(test::music_like(2, 48000, 3.0), PcmFormat::Int16, false);
    ASSERT_TRUE(flac) << flac.error().message();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* extension;
    };
    const std::vector<Case> cases = {
        {"long 16-bit stereo, read in blocks", pcm(1, 2, 16, 33 * kMiB), "wav"},
        {"16-bit stereo, converted on several threads", pcm(1, 2, 16, 6 * kMiB), "wav"},
        {"24-bit stereo, converted on one thread", pcm(1, 2, 24, 6 * 1000), "wav"},
        {"64-bit float stereo, the general converter", pcm(3, 2, 64, 16 * 1000), "wav"},
        {"FLAC through the codecs", *flac, "flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string("f.") + c.extension);
        quorvane::test::write_file(path, c.file);
        std::atomic<bool> cancel{false};
        auto read = decode_file(path, c.extension, kNoLimit, &cancel);
        ASSERT_TRUE(read);
        EXPECT_GT(read->first.frames, 0u);
        cancel.store(true);
        auto stopped = decode_file(path, c.extension, kNoLimit, &cancel);
        EXPECT_FALSE(stopped);
        if (!stopped) {
            ASSERT_TRUE(std::holds_alternative<AudioError>(stopped.error()));
            EXPECT_EQ(std::get<AudioError>(stopped.error()), AudioError::malformed("decoding cancelled"));
        }
    }
}

}  // namespace
}  // namespace quorvane::audio_io
