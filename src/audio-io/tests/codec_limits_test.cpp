// What a crafted file can make the FFmpeg path do: chunks that declare more
// than the file holds allocate no more than the file, and only audio decoders
// ever see a file's bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "audio-io/decode.h"
#include "signal.h"
#include "tool_runner.h"

namespace quorvane::audio_io {
namespace {

using test::run_tool;
using test::TempDir;

// Encodes one second of a mono signal with ffmpeg into `file`, with `args` before it.
std::vector<std::uint8_t> make_with_ffmpeg(const TempDir& dir, const std::string& file,
                                           const std::vector<std::string>& args) {
    const std::string raw = (dir / "in.raw").string();
    test::write_file(raw, test::interleave_f32(test::music_like(1, 22050, 1.0)));
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "22050",
                                     "-ac", "1", "-i", raw};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back((dir / file).string());
    const auto r = run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return test::read_bytes((dir / file).string());
}

// Caps any single FFmpeg allocation while it lives.
struct AllocationCap {
    explicit AllocationCap(std::size_t bytes) { av_max_alloc(bytes); }
    ~AllocationCap() { av_max_alloc(INT_MAX); }
};

TEST(CodecLimits, MetadataChunksDeclaringMoreThanTheFileAllocateNoMore) {
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    TempDir dir;
    struct Case {
        std::string file, ext;
        std::vector<std::string> args;
        bool little;  // chunk sizes little-endian (RIFF) or big-endian (IFF)
        std::string chunk;
    };
    const Case cases[] = {
        {"a.wav", "wav", {"-c:a", "adpcm_ms"}, true, "bext"},
        {"b.wav", "wav", {"-c:a", "adpcm_ima_wav"}, true, "LIST"},
        {"c.aifc", "aifc", {"-c:a", "adpcm_ima_qt", "-f", "aiff"}, false, "ANNO"},
    };
    for (const auto& c : cases) {
        const auto clean = make_with_ffmpeg(dir, c.file, c.args);
        ASSERT_GT(clean.size(), 1000u);
        auto expected = decode(clean, c.ext);
        ASSERT_TRUE(expected) << c.file << ": " << expected.error().message();

        // The same file with a last chunk that claims 1.9 GB and holds 16 bytes:
        // read as if it ended before that chunk.
        std::vector<std::uint8_t> crafted = clean;
        crafted.insert(crafted.end(), c.chunk.begin(), c.chunk.end());
        const std::uint32_t claimed = 0x73000000;
        for (int i = 0; i < 4; ++i)
            crafted.push_back(static_cast<std::uint8_t>(claimed >> (8 * (c.little ? i : 3 - i))));
        crafted.insert(crafted.end(), 16, 'x');

        AllocationCap cap(64u << 20);
        auto got = decode(crafted, c.ext);
        ASSERT_TRUE(got) << c.file << ": " << got.error().message();
        EXPECT_EQ(got->first.frames, expected->first.frames) << c.file;
        EXPECT_EQ(got->second.channels, expected->second.channels) << c.file;
    }
}

std::atomic<int> video_decoder_records{0};

// Counts records of video codec contexts: a decoder or parser at work on the picture.
void watch_log(void* context, int, const char*, va_list) {
    if (context == nullptr) return;
    const AVClass* cls = *static_cast<const AVClass**>(context);
    if (cls != avcodec_get_class()) return;
    if (static_cast<const AVCodecContext*>(context)->codec_type == AVMEDIA_TYPE_VIDEO) ++video_decoder_records;
}

TEST(CodecLimits, VideoTracksOfAContainerAreNeverDecoded) {
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    TempDir dir;
    const std::string raw = (dir / "in.raw").string();
    test::write_file(raw, test::interleave_f32(test::music_like(2, 48000, 1.0)));
    const std::string movie = (dir / "m.mkv").string();
    const auto r = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=64x48:rate=10:duration=1", "-f", "f32le", "-ar", "48000", "-ac", "2",
                             "-i", raw, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "flac", movie});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    video_decoder_records = 0;
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(&watch_log);
    auto d = decode(test::read_bytes(movie), "mkv");
    av_log_set_callback(&av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->second.channels.size(), 2u);
    EXPECT_EQ(d->first.frames, 48000u);
    EXPECT_EQ(video_decoder_records.load(), 0);
}

}  // namespace
}  // namespace quorvane::audio_io
