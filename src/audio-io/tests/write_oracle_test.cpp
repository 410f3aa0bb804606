// What we write, read back by sox, ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <string>

#include "audio-io/aiff.h"
#include "audio-io/pcm.h"
#include "audio-io/wav.h"
#include "base/bytes.h"
#include "signal.h"
#include "tool_runner.h"

namespace quorvane::audio_io {
namespace {

using test::run_tool;
using test::TempDir;

// One "key=value" line of ffprobe's default output.
std::string probe_value(const std::string& out, const std::string& key) {
    // The "=" is part of the needle, so asking for "duration" cannot match a "duration_ts=" line.
    const std::string needle = key + "=";
    // Compares only at the start of each line, and the first matching line wins.
    for (std::size_t pos = 0; pos < out.size();) {
        // A last line without a newline gives npos, which min turns into the text's size; pos then
        // lands past the end and the loop stops.
        const std::size_t end = std::min(out.find('\n', pos), out.size());
        if (out.compare(pos, needle.size(), needle) == 0) return out.substr(pos + needle.size(), end - pos - needle.size());
        pos = end + 1;
    }
    // A marker rather than an empty string, so a failed comparison names the absent key and
    // differs from a key whose value is empty.
    return "<missing " + key + ">";
}

std::string ffprobe(const std::string& path) {
    // Errors go to r.err and reach the log only through the check below; it is an EXPECT because
    // gtest's ASSERT macros need a function returning void.
    const auto r = run_tool({"ffprobe", "-v", "error", "-show_streams", "-show_format", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// The samples as ffmpeg decodes them (interleaved float).
std::vector<float> ffmpeg_decode(const TempDir& dir, const std::string& path) {
    const std::string out = (dir / "decoded.raw").string();
    // Raw 32-bit floats without a header, so the output file is nothing but samples. With -nostdin
    // the child does not wait on the terminal, and -y replaces a decoded.raw left by an earlier
    // call in the same directory.
    const auto r = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "f32le", "-c:a", "pcm_f32le", out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return test::read_f32(out);
}

// What our quantiser makes of the buffer, as floats, interleaved.
std::vector<float> expected_samples(const AudioBuffer& b, PcmFormat pcm) {
    // Dither is off, as in the encode calls compared against, so the codes are reproducible. There
    // is one quantiser per channel, which for Float32 goes unused.
    auto q = audio_io::pcm::Quantizer::per_channel(pcm_bits(pcm), false, b.channels.size());
    std::vector<float> out;
    // Full scale for the integer codes: 32768 at 16 bits, 8388608 at 24. A 16-bit code of 16384
    // becomes 0.5.
    const double scale = std::ldexp(1.0, pcm_bits(pcm) - 1);
    // Frame outside, channel inside gives the interleaved order ffmpeg writes.
    for (std::size_t i = 0; i < b.frames(); ++i)
        for (std::size_t c = 0; c < b.channels.size(); ++c)
            out.push_back(pcm == PcmFormat::Float32 ? b.channels[c][i]
                                                    : static_cast<float>(q[c].quantize(b.channels[c][i]) / scale));
    return out;
}

// Encodes each case, writes it to disk and asks three independent readers: ffprobe for the stream
// fields, sox for its own view of the header, ffmpeg for the samples.
TEST(WriteOracle, ToolsReadOurWavAndAiff) {
    // A missing tool fails the test instead of skipping it.
    ASSERT_TRUE(test::have_tool("ffprobe"));
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    ASSERT_TRUE(test::have_tool("sox"));
    struct Case {
        const char* name;
        bool aiff;
        std::size_t channels;
        PcmFormat pcm;
        bool has_mask;
        // Read only when has_mask is true; the AIFF cases pass neither field on.
        std::uint32_t mask;
        std::string codec;
        // An empty layout means the layout is not compared.
        std::string layout;
        std::string sox_encoding;
    };
    // The two 24-bit 5.1 cases differ only in the mask: 0x60F uses the side pair (0x200, 0x400),
    // while the default 0x3F uses the back pair (0x10, 0x20). In the same way 0x30 turns two
    // channels into back left and right.
    const std::vector<Case> cases = {
        {"wav s16 stereo", false, 2, PcmFormat::Int16, false, 0, "pcm_s16le", "", "Signed Integer PCM"},
        {"wav s24 mono", false, 1, PcmFormat::Int24, false, 0, "pcm_s24le", "mono", "Signed Integer PCM"},
        {"wav s32 quad", false, 4, PcmFormat::Int32, false, 0, "pcm_s32le", "quad", "Signed Integer PCM"},
        {"wav f32 stereo", false, 2, PcmFormat::Float32, false, 0, "pcm_f32le", "stereo", "Floating Point PCM"},
        {"wav 5.1 side mask", false, 6, PcmFormat::Int24, true, 0x60F, "pcm_s24le", "5.1(side)", "Signed Integer PCM"},
        {"wav 5.1 default mask", false, 6, PcmFormat::Int24, false, 0, "pcm_s24le", "5.1", "Signed Integer PCM"},
        {"wav 7.1", false, 8, PcmFormat::Int16, false, 0, "pcm_s16le", "7.1", "Signed Integer PCM"},
        {"wav stereo as back pair", false, 2, PcmFormat::Int16, true, 0x30, "pcm_s16le", "2 channels (BL+BR)", "Signed Integer PCM"},
        {"aiff s16", true, 2, PcmFormat::Int16, false, 0, "pcm_s16be", "", "Signed Integer PCM"},
        {"aiff s24", true, 1, PcmFormat::Int24, false, 0, "pcm_s24be", "", "Signed Integer PCM"},
        {"aiff s32", true, 2, PcmFormat::Int32, false, 0, "pcm_s32be", "", "Signed Integer PCM"},
        {"aifc fl32", true, 2, PcmFormat::Float32, false, 0, "pcm_f32be", "", "Floating Point PCM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Half a second at 48000 Hz is 24000 frames, the count sox must report below.
        const AudioBuffer b = test::music_like(c.channels, 48000, 0.5);
        auto bytes = c.aiff ? aiff::encode(b, c.pcm, false)
                            : wav::encode(b, c.pcm, false, std::nullopt, false, c.has_mask, c.mask);
        // Must stop here on failure, since *bytes is read next.
        ASSERT_TRUE(bytes) << bytes.error().display();
        const std::string path = (dir / (c.aiff ? "ours.aif" : "ours.wav")).string();
        test::write_file(path, *bytes);

        const std::string p = ffprobe(path);
        EXPECT_EQ(probe_value(p, "codec_name"), c.codec);
        EXPECT_EQ(probe_value(p, "channels"), std::to_string(c.channels));
        EXPECT_EQ(probe_value(p, "sample_rate"), "48000");
        if (!c.layout.empty()) {
            EXPECT_EQ(probe_value(p, "channel_layout"), c.layout);
        }

        const auto info = run_tool({"sox", "--i", path});
        ASSERT_EQ(info.exit_code, 0) << info.err;
        // The blanks before the colon belong to sox's aligned labels and must match exactly.
        EXPECT_NE(info.out.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sample Rate    : 48000"), std::string::npos) << info.out;
        // For float files sox gives a precision of 25 bits, not the 32 of the stored sample.
        EXPECT_NE(info.out.find("Precision      : " + std::string(c.pcm == PcmFormat::Float32 ? "25" : std::to_string(pcm_bits(c.pcm))) + "-bit"),
                  std::string::npos) << info.out;
        EXPECT_NE(info.out.find("24000 samples"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.sox_encoding), std::string::npos) << info.out;

        const auto decoded = ffmpeg_decode(dir, path);
        // An exact comparison without tolerance, covering every sample of every channel and so
        // channel order too.
        EXPECT_EQ(decoded, expected_samples(b, c.pcm));
    }
}

TEST(WriteOracle, FfprobeSeesOurBextFields) {
    ASSERT_TRUE(test::have_tool("ffprobe"));
    TempDir dir;
    // Date and time fill their fields of 10 and 8 bytes completely, leaving no zero terminator.
    // The time reference is 1728000000, which still fits the lower 32-bit word.
    BwfInfo info{"Scene 12 take 3", "Quorvane", "QVN-0001", "2025-02-03", "04:05:06", 172800000ull * 10};
    auto bytes = wav::encode(test::music_like(2, 48000, 0.2), PcmFormat::Int24, false, info, false, false, 0);
    ASSERT_TRUE(bytes);
    const std::string path = (dir / "bwf.wav").string();
    test::write_file(path, *bytes);
    const std::string p = ffprobe(path);
    // ffmpeg shows the bext fields under its own tag names.
    EXPECT_EQ(probe_value(p, "TAG:comment"), info.description);
    EXPECT_EQ(probe_value(p, "TAG:encoded_by"), info.originator);
    EXPECT_EQ(probe_value(p, "TAG:originator_reference"), info.originator_reference);
    EXPECT_EQ(probe_value(p, "TAG:date"), info.origination_date);
    EXPECT_EQ(probe_value(p, "TAG:creation_time"), info.origination_time);
    EXPECT_EQ(probe_value(p, "TAG:time_reference"), std::to_string(info.time_reference));
}

// Forces the RF64 form on a small file, so the 64-bit size fields can be tested without writing
// gigabytes.
TEST(WriteOracle, Rf64SizesAreReadByFfmpeg) {
    ASSERT_TRUE(test::have_tool("ffprobe"));
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    TempDir dir;
    const AudioBuffer b = test::music_like(2, 44100, 0.5);
    auto bytes = wav::encode(b, PcmFormat::Int24, false, std::nullopt, true, false, 0);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RF64");
    // ds64: riff size, data size, frames.
    EXPECT_EQ(base::le64(bytes->data() + 20), bytes->size() - 8);
    // Two channels of 3 bytes make 6 bytes a frame: 22050 frames give 132300 bytes, an even count
    // that needs no pad.
    EXPECT_EQ(base::le64(bytes->data() + 28), b.frames() * 6);
    EXPECT_EQ(base::le64(bytes->data() + 36), b.frames());
    const std::string path = (dir / "big.wav").string();
    test::write_file(path, *bytes);
    const std::string p = ffprobe(path);
    EXPECT_EQ(probe_value(p, "format_name"), "wav");
    EXPECT_EQ(probe_value(p, "codec_name"), "pcm_s24le");
    // Counted in samples, so half a second at 44100 Hz reads 22050.
    EXPECT_EQ(probe_value(p, "duration_ts"), std::to_string(b.frames()));
    EXPECT_EQ(ffmpeg_decode(dir, path), expected_samples(b, PcmFormat::Int24));
}

}  // namespace
}  // namespace quorvane::audio_io
