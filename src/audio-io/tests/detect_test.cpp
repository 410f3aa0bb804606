/*
 * Checks how input is matched to an audio format and what follows from that choice. Hand-built
 * byte strings go to detect_by_magic first, which answers from content alone or gives no value;
 * detect_format then shows the file extension being used when the bytes decide nothing, and
 * ignored when they do. The decode tests run the whole path from bytes to samples or an error. The
 * last tests pin down the error texts and format names that callers may see or store.
 */
#include <gtest/gtest.h>

#include "audio-io/decode.h"
#include "audio-io/detect.h"
#include "byte_builder.h"

namespace quorvane::audio_io {
namespace {

using test::ByteBuilder;
using Bytes = std::vector<std::uint8_t>;

Bytes with_tail(Bytes b, std::size_t n) {
    b.insert(b.end(), n, 0);
    return b;
}

// An ID3v2 header announcing `size` bytes of tag (synchsafe), optionally with a footer.
Bytes id3(std::uint32_t size, bool footer = false) {
    // The size is spread over four bytes of seven bits each, so the top bit of a size byte stays
    // clear. For 1000 the bytes are 0, 0, 7, 104, since 7 * 128 + 104 = 1000. The size leaves out
    // the 10-byte header and the 10-byte footer announced by flag 0x10; callers append the body
    // and footer themselves.
    return ByteBuilder{}
        .code("ID3")
        .bytes({4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)})
        .bytes({static_cast<std::uint8_t>((size >> 21) & 0x7F), static_cast<std::uint8_t>((size >> 14) & 0x7F),
                static_cast<std::uint8_t>((size >> 7) & 0x7F), static_cast<std::uint8_t>(size & 0x7F)})
        .b;
}

struct MagicCase {
    const char* name;
    Bytes bytes;
    std::optional<FileFormat> expected;
};

TEST(DetectByMagic, RecognisesLeadingBytes) {
    // The sample entry's code sits 16 bytes after the start of "stsd": here "stsd" is at offset 20
    // and "alac" at 36. The "last 19 bytes" case below ends one byte short of a full code, so it
    // must fall back to Aac without reading past the end.
    Bytes mp4_alac = ByteBuilder{}.zeros(4).code("ftyp").code("M4A ").zeros(8).code("stsd").zeros(12).code("alac").b;
    Bytes id3_then_flac = id3(4);
    // The four body bytes announced by id3(4) put "fLaC" at offset 10 + 4 = 14, where detection
    // has to look after skipping the tag.
    id3_then_flac.insert(id3_then_flac.end(), 4, 0);
    for (char c : std::string_view("fLaC")) id3_then_flac.push_back(static_cast<std::uint8_t>(c));
    Bytes id3_footer = id3(0, true);  // 20-byte tag with footer, then an Ogg page
    id3_footer.insert(id3_footer.end(), 10, 0);
    for (char c : std::string_view("OggS")) id3_footer.push_back(static_cast<std::uint8_t>(c));
    // After the first empty tag the next bytes are "ID3" again, not a known signature. The
    // expected answer is Mp3, which shows that a single tag is skipped and the "fLaC" at offset 20
    // is not reached.
    Bytes two_tags = id3(0);
    const Bytes second = id3(0);
    two_tags.insert(two_tags.end(), second.begin(), second.end());
    for (char c : std::string_view("fLaC")) two_tags.push_back(static_cast<std::uint8_t>(c));

    const std::vector<MagicCase> cases = {
        {"three bytes", {'R', 'I', 'F'}, std::nullopt},
        {"riff wave", with_tail(ByteBuilder{}.code("RIFF").zeros(4).code("WAVE").b, 0), FileFormat::Wav},
        {"rf64", ByteBuilder{}.code("RF64").zeros(4).code("WAVE").b, FileFormat::Wav},
        {"bw64", ByteBuilder{}.code("BW64").zeros(4).code("WAVE").b, FileFormat::Wav},
        {"riff avi", ByteBuilder{}.code("RIFF").zeros(4).code("AVI ").b, std::nullopt},
        {"aiff", ByteBuilder{}.code("FORM").zeros(4).code("AIFF").b, FileFormat::Aiff},
        {"aifc", ByteBuilder{}.code("FORM").zeros(4).code("AIFC").b, FileFormat::Aiff},
        {"form of another type", ByteBuilder{}.code("FORM").zeros(4).code("8SVX").b, std::nullopt},
        {"ebml", {0x1A, 0x45, 0xDF, 0xA3, 0, 0}, FileFormat::Other},
        {"ogg", ByteBuilder{}.code("OggS").zeros(8).b, FileFormat::Ogg},
        {"caf", ByteBuilder{}.code("caff").zeros(8).b, FileFormat::Caf},
        {"flac", ByteBuilder{}.code("fLaC").b, FileFormat::Flac},
        {"mp4 with alac", mp4_alac, FileFormat::Alac},
        {"mp4 stsd in the last 19 bytes", ByteBuilder{}.zeros(4).code("ftyp").zeros(4).code("stsd").zeros(12).code("ala").b,
         FileFormat::Aac},
        {"mp4 without stsd", ByteBuilder{}.zeros(4).code("ftyp").code("isom").b, FileFormat::Aac},
        {"id3 reaching past the end", with_tail(id3(1000), 20), FileFormat::Mp3},
        {"id3 then flac", id3_then_flac, FileFormat::Flac},
        {"id3 with footer then ogg", id3_footer, FileFormat::Ogg},
        {"two id3 tags", two_tags, FileFormat::Mp3},
        {"adts", {0xFF, 0xF1, 0x50, 0x80}, FileFormat::Aac},
        {"mpeg layer 3 sync", {0xFF, 0xFB, 0x90, 0x00}, FileFormat::Mp3},
        {"sync without layer below F0", {0xFF, 0xE0, 0x00, 0x00}, std::nullopt},
        {"text", {'h', 'e', 'l', 'l', 'o'}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_by_magic(c.bytes), c.expected) << c.name;
}

TEST(DetectFormat, FallsBackToTheExtension) {
    // The magic table above expects no value for these same bytes, so the extension alone decides
    // the results below.
    const Bytes unknown = {0xFF, 0xE0, 0x00, 0x00};
    // Letter case and leading dots must not matter, as "WAV", ".bwf" and "..RF64" show. The
    // extension "alac" gives Other, although Alac can be found from content.
    const std::vector<std::pair<const char*, FileFormat>> cases = {
        {"", FileFormat::Other},      {"WAV", FileFormat::Wav},    {".bwf", FileFormat::Wav},
        {"..RF64", FileFormat::Wav},  {"wave", FileFormat::Wav},   {"aif", FileFormat::Aiff},
        {"AIFC", FileFormat::Aiff},   {"flac", FileFormat::Flac},  {"mp2", FileFormat::Mp3},
        {"mp1", FileFormat::Mp3},     {"oga", FileFormat::Ogg},    {"m4a", FileFormat::Aac},
        {"mp4", FileFormat::Aac},     {"adts", FileFormat::Aac},   {"caf", FileFormat::Caf},
        {"alac", FileFormat::Other},  {"xyz", FileFormat::Other},
    };
    for (const auto& [ext, f] : cases) EXPECT_EQ(detect_format(unknown, ext), f) << ext;
    // Bytes win over the name.
    EXPECT_EQ(detect_format(ByteBuilder{}.code("fLaC").b, "wav"), FileFormat::Flac);
}

TEST(Decode, WavBytesNamedMp3AreReadByTheWavReader) {
    Bytes file = test::riff("RIFF", ByteBuilder{}
                                        .chunk("fmt ", test::fmt_body(1, 1, 8000, 16))
                                        .chunk("data", ByteBuilder{}.le16(0x4000).le16(0xC000).b)
                                        .b);
    auto r = decode(file, "mp3");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first.format, FileFormat::Wav);
    EXPECT_EQ(r->first.sample_kind, SampleKind::Int16);
    // As signed 16-bit values the two samples are 16384 and -16384; divided by 32768 they give
    // exactly 0.5 and -0.5, so an exact float comparison is sound.
    EXPECT_EQ(r->second.channels.at(0), (std::vector<float>{0.5f, -0.5f}));
}

TEST(Decode, TinyFileWithoutExtensionFailsInTheDecoder) {
    // Three bytes are too few for a signature and there is no extension to fall back on, yet the
    // caller must still get an ordinary error value.
    auto r = decode(Bytes{1, 2, 3}, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AudioError::Kind::Malformed);
}

TEST(AudioErrorText, PutsTheKindBeforeTheMessage) {
    EXPECT_EQ(AudioError::unsupported("x").message(), "unsupported audio: x");
    EXPECT_EQ(AudioError::malformed("x").message(), "malformed audio: x");
    EXPECT_EQ(AudioError::too_large("x").message(), "audio too large: x");
    EXPECT_EQ(AudioError::encode("x").message(), "audio encode failed: x");
}

TEST(FileFormatNames, RoundTripExactlyTheNineNames) {
    // The loop relies on the enumerators running from 0 without gaps and on Other being the last.
    // A format added after Other would not be visited.
    for (int i = 0; i <= static_cast<int>(FileFormat::Other); ++i) {
        const auto f = static_cast<FileFormat>(i);
        EXPECT_EQ(file_format_from_name(file_format_name(f)), f);
    }
    EXPECT_EQ(file_format_name(FileFormat::Mp3), "Mp3");
    // Lookup is case-sensitive: "Mp3" is the stored name, so neither an extension-like "wav" nor
    // "MP3" may match.
    EXPECT_FALSE(file_format_from_name("wav"));
    EXPECT_FALSE(file_format_from_name("MP3"));
}

}  // namespace
}  // namespace quorvane::audio_io
