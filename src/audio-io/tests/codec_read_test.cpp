// Reading files made by sox, ffmpeg and flac, compared with the tools' own decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "audio-io/decode.h"
#include "signal.h"
#include "tool_runner.h"

namespace quorvane::audio_io {
namespace {

using test::run_tool;
using test::TempDir;

// Which tool writes the file under test. FfmpegThenFlac takes two steps: ffmpeg writes a WAV,
// which the flac command then encodes.
enum class Maker { Sox, Ffmpeg, FfmpegThenFlac };
// Which tool decodes the finished file to give the reference samples. It is chosen per row and
// need not be the tool that made the file.
enum class Oracle { Sox, Ffmpeg };

// One row of the table: how make_file produces a file, what decode must report about it, and how
// its samples are judged.
struct ReadCase {
    const char* name;
    Maker maker;
    std::vector<std::string> out_args;  // format options before the output file
    // The tools also choose the container from this extension, unless out_args names one with -f
    // or -t.
    std::string file;                   // output name (its extension is passed to decode)
    std::uint16_t channels;
    // The rate expected after decoding, not that of the raw input, which is 44100 for all rows.
    // The Opus row resamples on output and so expects 48000.
    std::uint32_t rate;
    FileFormat format;
    SampleKind kind;
    // True asks for samples equal to the oracle's; false compares just the length and the RMS
    // level.
    bool lossless;
    Oracle oracle;
};

// "s16.wav" gives "wav". Without a dot, rfind returns npos, npos + 1 wraps to 0, and the whole
// name comes back.
std::string ext_of(const std::string& file) { return file.substr(file.rfind('.') + 1); }

// Encodes the headerless float file `raw` into c.file inside `dir`. An ASSERT here leaves this
// function alone, so the caller has to check for a fatal failure itself.
void make_file(const TempDir& dir, const ReadCase& c, const std::string& raw) {
    const std::string out = (dir / c.file).string();
    const std::string ch = std::to_string(c.channels);
    // Must match the rate of the signals the test generates, because a raw file can't state its
    // own.
    const std::string in_rate = "44100";
    std::vector<std::string> argv;
    if (c.maker == Maker::Sox) {
        // Raw input has no header, so sample type, width, rate and channel count must all stand
        // before its name. -D turns off dither, which would add noise when floats are reduced to
        // fewer bits.
        argv = {"sox", "-D", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", in_rate, "-c", ch, raw};
    } else {
        argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", in_rate, "-ac", ch, "-i", raw};
    }
    // For FfmpegThenFlac the first command's output is an intermediate WAV; otherwise it is
    // already the file under test.
    const std::string target = c.maker == Maker::FfmpegThenFlac ? (dir / "flac-src.wav").string() : out;
    // Both tools apply format options to the file name that follows them, so these go after the
    // input and before the target.
    argv.insert(argv.end(), c.out_args.begin(), c.out_args.end());
    argv.push_back(target);
    const auto r = run_tool(argv);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    if (c.maker == Maker::FfmpegThenFlac) {
        const auto f = run_tool({"flac", "-s", "-f", "-o", out, target});
        ASSERT_EQ(f.exit_code, 0) << f.err;
    }
}

// Decodes the file with the row's oracle and returns interleaved 32-bit floats, the layout in
// which the test indexes them.
std::vector<float> oracle_decode(const TempDir& dir, const ReadCase& c) {
    const std::string in = (dir / c.file).string();
    const std::string out = (dir / "oracle.raw").string();
    test::RunResult r;
    // Both commands write headerless little-endian floats and ask for no change of rate or channel
    // count, so the results are read the same way.
    if (c.oracle == Oracle::Sox)
        r = run_tool({"sox", "-D", in, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", out});
    else
        r = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-f", "f32le", "-c:a", "pcm_f32le", out});
    // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    return test::read_f32(out);
}

// Root mean square over all samples, summed in double so that long buffers lose little precision.
// {3, 4} gives sqrt(25 / 2), about 3.54. An empty vector gives 0 instead of dividing by zero.
double rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return v.empty() ? 0.0 : std::sqrt(s / static_cast<double>(v.size()));
}

// For each row: write a raw signal, have a tool encode it, decode the result with our decoder and
// with the oracle, then compare. ASSERT failures end the whole test, while EXPECT failures let the
// remaining rows run.
TEST(CodecRead, ToolMadeFilesDecodeLikeTheToolsDecodeThem) {
    ASSERT_TRUE(test::have_tool("sox"));
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    ASSERT_TRUE(test::have_tool("flac"));
    using enum FileFormat;
    using K = SampleKind;
    // Returns its list unchanged, so the options reach make_file exactly as the row gives them.
    auto sox = [&](std::vector<std::string> a) { return a; };
    // The expected format is not simply the container: ALAC is Alac in .m4a but Caf in .caf, FLAC
    // in Matroska is Flac, and Opus in WebM is Other. ADPCM inside WAV or AIFF keeps the
    // container's format, but its sample kind is Compressed.
    const std::vector<ReadCase> cases = {
        {"sox wav u8", Maker::Sox, sox({"-b", "8", "-e", "unsigned-integer"}), "u8.wav", 2, 44100, Wav, K::Int8, true, Oracle::Sox},
        {"sox wav s16", Maker::Sox, sox({"-b", "16", "-e", "signed-integer"}), "s16.wav", 2, 44100, Wav, K::Int16, true, Oracle::Sox},
        {"sox wav s24", Maker::Sox, sox({"-b", "24", "-e", "signed-integer"}), "s24.wav", 2, 44100, Wav, K::Int24, true, Oracle::Sox},
        {"sox wav s32", Maker::Sox, sox({"-b", "32", "-e", "signed-integer"}), "s32.wav", 2, 44100, Wav, K::Int32, true, Oracle::Ffmpeg},
        {"sox wav f32", Maker::Sox, sox({"-b", "32", "-e", "floating-point"}), "f32.wav", 2, 44100, Wav, K::Float32, true, Oracle::Ffmpeg},
        {"sox wav f64", Maker::Sox, sox({"-b", "64", "-e", "floating-point"}), "f64.wav", 2, 44100, Wav, K::Float64, true, Oracle::Ffmpeg},
        {"sox 6-channel extensible s24", Maker::Sox, sox({"-b", "24", "-e", "signed-integer"}), "six.wav", 6, 44100, Wav, K::Int24, true, Oracle::Sox},
        {"sox aiff s16", Maker::Sox, sox({"-b", "16", "-e", "signed-integer"}), "s16.aiff", 2, 44100, Aiff, K::Int16, true, Oracle::Sox},
        {"sox aiff s24", Maker::Sox, sox({"-b", "24", "-e", "signed-integer"}), "s24.aif", 1, 44100, Aiff, K::Int24, true, Oracle::Sox},
        {"sox aifc s16", Maker::Sox, sox({"-t", "aifc", "-b", "16", "-e", "signed-integer"}), "s16.aifc", 2, 44100, Aiff, K::Int16, true, Oracle::Sox},
        {"ffmpeg wav u8", Maker::Ffmpeg, {"-c:a", "pcm_u8"}, "u8.wav", 2, 44100, Wav, K::Int8, true, Oracle::Ffmpeg},
        {"ffmpeg wav s16", Maker::Ffmpeg, {"-c:a", "pcm_s16le"}, "s16.wav", 2, 44100, Wav, K::Int16, true, Oracle::Ffmpeg},
        {"ffmpeg wav s24 5.1", Maker::Ffmpeg, {"-c:a", "pcm_s24le", "-channel_layout", "5.1"}, "s24.wav", 6, 44100, Wav, K::Int24, true, Oracle::Ffmpeg},
        {"ffmpeg wav s32", Maker::Ffmpeg, {"-c:a", "pcm_s32le"}, "s32.wav", 2, 44100, Wav, K::Int32, true, Oracle::Ffmpeg},
        {"ffmpeg wav f32", Maker::Ffmpeg, {"-c:a", "pcm_f32le"}, "f32.wav", 2, 44100, Wav, K::Float32, true, Oracle::Ffmpeg},
        {"ffmpeg wav f64", Maker::Ffmpeg, {"-c:a", "pcm_f64le"}, "f64.wav", 1, 44100, Wav, K::Float64, true, Oracle::Ffmpeg},
        {"ffmpeg rf64 s24", Maker::Ffmpeg, {"-c:a", "pcm_s24le", "-rf64", "always"}, "rf.wav", 2, 44100, Wav, K::Int24, true, Oracle::Ffmpeg},
        {"ffmpeg aiff s16", Maker::Ffmpeg, {"-c:a", "pcm_s16be"}, "s16.aiff", 2, 44100, Aiff, K::Int16, true, Oracle::Ffmpeg},
        {"ffmpeg aifc sowt", Maker::Ffmpeg, {"-c:a", "pcm_s16le", "-f", "aiff"}, "sowt.aifc", 2, 44100, Aiff, K::Int16, true, Oracle::Ffmpeg},
        {"ffmpeg aifc fl32", Maker::Ffmpeg, {"-c:a", "pcm_f32be", "-f", "aiff"}, "fl32.aifc", 2, 44100, Aiff, K::Float32, true, Oracle::Ffmpeg},
        {"ffmpeg aifc fl64", Maker::Ffmpeg, {"-c:a", "pcm_f64be", "-f", "aiff"}, "fl64.aifc", 1, 44100, Aiff, K::Float64, true, Oracle::Ffmpeg},
        {"flac 16-bit", Maker::FfmpegThenFlac, {"-c:a", "pcm_s16le"}, "s16.flac", 2, 44100, Flac, K::Int16, true, Oracle::Ffmpeg},
        {"flac 24-bit", Maker::FfmpegThenFlac, {"-c:a", "pcm_s24le"}, "s24.flac", 2, 44100, Flac, K::Int24, true, Oracle::Ffmpeg},
        {"alac in mp4", Maker::Ffmpeg, {"-c:a", "alac", "-sample_fmt", "s16p"}, "alac.m4a", 2, 44100, Alac, K::Int16, true, Oracle::Ffmpeg},
        {"24-bit alac in caf", Maker::Ffmpeg, {"-c:a", "alac", "-f", "caf"}, "alac.caf", 2, 44100, Caf, K::Int24, true, Oracle::Ffmpeg},
        {"flac in matroska", Maker::Ffmpeg, {"-c:a", "flac", "-sample_fmt", "s16"}, "flac.mka", 2, 44100, Flac, K::Int16, true, Oracle::Ffmpeg},
        {"mp3", Maker::Ffmpeg, {"-c:a", "libmp3lame", "-b:a", "192k"}, "lossy.mp3", 2, 44100, Mp3, K::Compressed, false, Oracle::Ffmpeg},
        {"ogg vorbis", Maker::Ffmpeg, {"-c:a", "libvorbis", "-q:a", "5"}, "lossy.ogg", 2, 44100, Ogg, K::Compressed, false, Oracle::Ffmpeg},
        {"aac in mp4", Maker::Ffmpeg, {"-c:a", "aac", "-b:a", "192k"}, "lossy.m4a", 2, 44100, Aac, K::Compressed, false, Oracle::Ffmpeg},
        {"aac adts", Maker::Ffmpeg, {"-c:a", "aac", "-b:a", "192k", "-f", "adts"}, "lossy.aac", 2, 44100, Aac, K::Compressed, false, Oracle::Ffmpeg},
        {"opus in webm", Maker::Ffmpeg, {"-c:a", "libopus", "-ar", "48000"}, "lossy.webm", 2, 48000, Other, K::Compressed, false, Oracle::Ffmpeg},
        {"ms adpcm wav", Maker::Ffmpeg, {"-c:a", "adpcm_ms"}, "adpcm.wav", 2, 44100, Wav, K::Compressed, false, Oracle::Ffmpeg},
        {"ima4 aifc", Maker::Ffmpeg, {"-c:a", "adpcm_ima_qt", "-f", "aiff"}, "ima4.aifc", 2, 44100, Aiff, K::Compressed, false, Oracle::Ffmpeg},
    };
    // Made once and shared by the rows. The stereo signal is 1.5 s, or 66150 frames, before
    // encoding.
    const AudioBuffer stereo = test::music_like(2, 44100, 1.5);
    const AudioBuffer six = test::music_like(6, 44100, 1.0);
    const AudioBuffer mono = test::music_like(1, 44100, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per row, since rows reuse names such as s16.wav and each oracle run
        // writes oracle.raw.
        TempDir dir;
        // Any count other than 1 or 6 falls through to stereo. A row with, say, 4 channels would
        // need its own signal, or the raw data would not match the declared channel count.
        const AudioBuffer& src = c.channels == 6 ? six : c.channels == 1 ? mono : stereo;
        const std::string raw = (dir / "in.raw").string();
        test::write_file(raw, test::interleave_f32(src));
        // Turns a fatal failure inside make_file into one here; otherwise the test would go on to
        // read a file that may not exist.
        ASSERT_NO_FATAL_FAILURE(make_file(dir, c, raw));

        const auto bytes = test::read_bytes(dir / c.file);
        auto r = decode(bytes, ext_of(c.file));
        ASSERT_TRUE(r) << r.error().message();
        // These names refer into r, so r must stay alive and unchanged while they are used.
        const auto& [info, buf] = *r;
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.sample_kind, c.kind);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sample_rate, c.rate);
        EXPECT_EQ(buf.sample_rate, c.rate);
        // Fatal, because the loops below index buf.channels up to c.channels.
        ASSERT_EQ(buf.channels.size(), c.channels);
        EXPECT_EQ(info.frames, buf.frames());

        const std::vector<float> want = oracle_decode(dir, c);
        // The oracle's data is interleaved: 132300 floats in 2 channels are 66150 frames.
        const std::size_t want_frames = want.size() / c.channels;
        if (c.lossless) {
            // Lengths must agree before the loop, which uses one frame index for both buffers.
            ASSERT_EQ(info.frames, want_frames);
            // Counting gives one failure per row instead of one per sample. The comparison is
            // exact, with no tolerance: in stereo, frame 10 of channel 1 is checked against
            // want[21].
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < want_frames; ++i)
                for (std::size_t ch = 0; ch < c.channels; ++ch)
                    mismatches += buf.channels[ch][i] != want[i * c.channels + ch];
            EXPECT_EQ(mismatches, 0u);
        } else {
            // Priming and padding differ between tools; the length and the level must not.
            const double diff = std::fabs(static_cast<double>(info.frames) - static_cast<double>(want_frames));
            // The limit holds in both directions and is about 48 ms at 44100 Hz.
            EXPECT_LE(diff, 2112.0) << info.frames << " vs " << want_frames;
            std::vector<float> ours;
            for (std::size_t i = 0; i < info.frames; ++i)
                for (std::size_t ch = 0; ch < c.channels; ++ch) ours.push_back(buf.channels[ch][i]);
            // The tolerance is relative: an oracle level of 0.2 accepts 0.19 to 0.21.
            EXPECT_NEAR(rms(ours), rms(want), 0.05 * rms(want));
            // Two silent buffers would pass the check above with a difference of 0, so a minimum
            // level is required as well.
            EXPECT_GT(rms(ours), 0.05);
        }
    }
}

// ADPCM is not plain PCM, yet the broadcast metadata in the WAV's bext chunk must come back along
// with the decoded audio.
TEST(CodecRead, AdpcmWavKeepsItsBextFields) {
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    TempDir dir;
    const std::string raw = (dir / "in.raw").string();
    test::write_file(raw, test::interleave_f32(test::music_like(1, 22050, 0.5)));
    const std::string out = (dir / "bext.wav").string();
    const auto r = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "22050", "-ac", "1",
                             "-i", raw, "-c:a", "adpcm_ms", "-write_bext", "1", "-metadata", "description=Take 7",
                             "-metadata", "originator=Quorvane test", "-metadata", "time_reference=123456789",
                             "-metadata", "origination_date=2024-05-06", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto d = decode(test::read_bytes(out), "wav");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->first.format, FileFormat::Wav);
    EXPECT_EQ(d->first.sample_kind, SampleKind::Compressed);
    // Fatal, because the lines below dereference bwf.
    ASSERT_TRUE(d->first.bwf);
    EXPECT_EQ(d->first.bwf->description, "Take 7");
    EXPECT_EQ(d->first.bwf->originator, "Quorvane test");
    EXPECT_EQ(d->first.bwf->origination_date, "2024-05-06");
    EXPECT_EQ(d->first.bwf->time_reference, 123456789u);
    // Half a second at 22050 Hz is 11025 frames, which leaves some room for codec block sizes.
    EXPECT_GT(d->first.frames, 10000u);
}

// Damaged MP3 data may decode in part or fail, but either outcome has to be well formed. Plain
// text must fail.
TEST(CodecRead, GarbageAndTruncatedStreamsFailCleanly) {
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    TempDir dir;
    const std::string raw = (dir / "in.raw").string();
    test::write_file(raw, test::interleave_f32(test::music_like(2, 44100, 1.0)));
    const std::string mp3 = (dir / "x.mp3").string();
    ASSERT_EQ(run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "44100", "-ac", "2", "-i",
                        raw, "-c:a", "libmp3lame", mp3})
                  .exit_code,
              0);
    const auto full = test::read_bytes(mp3);
    // A truncated stream keeps what was decoded.
    const std::vector<std::uint8_t> half(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
    auto h = decode(half, "mp3");
    ASSERT_TRUE(h) << h.error().message();
    // The source has 44100 frames, so half the stream should give roughly half of them. The lower
    // bound demands real audio; the upper one shows that the cut shortened the result.
    EXPECT_GT(h->first.frames, 10000u);
    EXPECT_LT(h->first.frames, 40000u);

    // Every prefix and a corrupted copy either decode or fail with a message.
    std::vector<std::uint8_t> noisy = full;
    // Leaves the first 200 bytes intact, then alters one byte in every 97. XOR with a nonzero
    // value changes each byte it touches.
    for (std::size_t i = 200; i < noisy.size(); i += 97) noisy[i] ^= 0x5A;
    // What does decode is a whole stereo buffer no longer than the clean one.
    auto plausible = [&](const std::vector<std::uint8_t>& bytes, const std::string& what) {
        auto r = decode(bytes, "mp3");
        if (!r) {
            // A refusal is acceptable as long as it explains itself; the remaining checks need a
            // decoded buffer.
            EXPECT_FALSE(r.error().detail.empty()) << what;
            return;
        }
        // The info and the buffer are returned separately, so their channel and frame counts are
        // checked against each other.
        EXPECT_EQ(r->second.channels.size(), r->first.channels) << what;
        EXPECT_EQ(r->first.frames, r->second.frames()) << what;
        // Allows 46404 frames: the one-second source plus a margin for codec padding.
        EXPECT_LE(r->first.frames, 44100u + 2304u) << what;
        // Rejects NaN and infinity. The ASSERT leaves just this lambda, so the next input is still
        // tried.
        for (const auto& ch : r->second.channels)
            for (float v : ch) ASSERT_TRUE(std::isfinite(v)) << what;
    };
    plausible(noisy, "corrupted copy");
    // A cut of 0 is the empty input. The min keeps the end iterator inside the file should it be
    // shorter than a cut.
    for (std::size_t cut : {0u, 3u, 10u, 100u, 417u, 1000u}) {
        const std::vector<std::uint8_t> p(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min(cut, full.size())));
        plausible(p, "prefix of " + std::to_string(cut));
    }
    // Text with an audio extension.
    const std::string text = "this is not audio at all, just words";
    auto t = decode(std::vector<std::uint8_t>(text.begin(), text.end()), "ogg");
    ASSERT_FALSE(t);
    EXPECT_FALSE(t.error().detail.empty());
}

}  // namespace
}  // namespace quorvane::audio_io

namespace quorvane::audio_io {
namespace {

// Playlists and concatenation lists name other files and URLs; the decoder
// must refuse them rather than open what they point at.
TEST(CodecRead, ContainersThatReferToOtherFilesAreRefused) {
    TempDir dir;
    const std::string raw = (dir / "in.raw").string();
    test::write_file(raw, test::interleave_f32(test::music_like(1, 8000, 0.5)));
    // A real, decodable file, so that a refusal below can't be explained by a missing target.
    const std::string target = (dir / "secret.wav").string();
    ASSERT_EQ(run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "8000", "-ac", "1", "-i",
                        raw, "-c:a", "pcm_s16le", target})
                  .exit_code,
              0);
    // These lists name the target by absolute path, while the sdp entry describes a network stream
    // instead of a file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://" + target + "\n#EXT-X-ENDLIST\n"},
        {"ffconcat", "ffconcat version 1.0\nfile '" + target + "'\n"},
        {"m3u", "#EXTM3U\n" + target + "\n"},
        {"sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"},
    };
    // Relative names resolve against the working folder, where concatenation
    // lists count them as safe; so look from inside the folder too.
    const auto cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process. The checks before it is restored are
    // EXPECTs, so a failed one doesn't skip the restore.
    std::filesystem::current_path(dir.path());
    const std::vector<std::pair<std::string, std::string>> relative = {
        {"ffconcat", "ffconcat version 1.0\nfile 'secret.wav'\n"},
        {"m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsecret.wav\n#EXT-X-ENDLIST\n"},
    };
    for (const auto& list : {cases, relative})
        for (const auto& [ext, text] : list) {
            // decode gets bytes and an extension but no path, so a relative name has just the
            // working folder to resolve against.
            auto r = decode(std::vector<std::uint8_t>(text.begin(), text.end()), ext);
            EXPECT_FALSE(r) << ext << " decoded " << (r ? r->first.frames : 0) << " frames";
        }
    std::filesystem::current_path(cwd);
    // The named file itself is fine.
    EXPECT_TRUE(decode(test::read_bytes(target), "wav"));
}

}  // namespace
}  // namespace quorvane::audio_io

namespace quorvane::audio_io {
namespace {

// An AAC-in-MP4 file of `seconds` whose packet data is overwritten, all of it or
// only its first `corrupt_bytes_limit` bytes; the container itself stays intact.
std::vector<std::uint8_t> damaged_m4a(double seconds, std::size_t corrupt_bytes_limit) {
    // Lives until the return; the caller receives the bytes, not a path.
    TempDir dir;
    const std::string raw = (dir / "in.raw").string();
    test::write_file(raw, test::interleave_f32(test::music_like(2, 44100, seconds)));
    const std::string out = (dir / "x.m4a").string();
    const auto r = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "44100", "-ac", "2",
                             "-i", raw, "-c:a", "aac", "-b:a", "64k", out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto bytes = test::read_bytes(out);
    const std::string mdat = "mdat";
    // Finds the first "mdat", the type field of the MP4 box that holds the packets.
    const auto it = std::search(bytes.begin(), bytes.end(), mdat.begin(), mdat.end());
    EXPECT_NE(it, bytes.end());
    // Without the box, the offsets below would point outside the file, so the bytes go back
    // undamaged after the failed EXPECT.
    if (it == bytes.end()) return bytes;
    // A box starts with its 4-byte size, followed by the type: a match at 40 means the box begins
    // at 36.
    const auto box = static_cast<std::size_t>(it - bytes.begin()) - 4;
    // The size is big-endian and counts the 8 header bytes: 00 01 00 08 is 65544, a body of 65536.
    // Widening to size_t before shifting keeps a high top byte from overflowing int.
    const std::size_t size = (std::size_t{bytes[box]} << 24) | (std::size_t{bytes[box + 1]} << 16) |
                             (std::size_t{bytes[box + 2]} << 8) | bytes[box + 3];
    const std::size_t body = box + 8;
    // Stops at whichever comes first: the end of the box, of the file or of the requested range.
    // Capping the limit at the file size first keeps body + SIZE_MAX from wrapping. With body at
    // 44 and a limit of 600, end is at most 644.
    const std::size_t end = std::min({box + size, bytes.size(), body + std::min(corrupt_bytes_limit, bytes.size())});
    // Overwrites packet contents in place. Sizes and offsets stay as they were, so the container
    // still leads to the same packets.
    for (std::size_t i = box + 8; i < end; ++i) bytes[i] = 0xFF;
    return bytes;
}

// An AAC packet normally holds 1024 frames, so 30 s at 44100 Hz is about 1292 packets and 5 s
// about 215. The two lengths fall on either side of the point where decoding gives up.
TEST(CodecRead, CorruptPacketsAreSkippedCountedAndFinallyRefused) {
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    // More than a thousand packets, all damaged: refused.
    auto all_bad = decode(damaged_m4a(30.0, SIZE_MAX), "m4a");
    ASSERT_FALSE(all_bad);
    EXPECT_EQ(all_bad.error().kind, AudioError::Kind::Malformed);
    // Only the prefix is compared; the text after it is left open.
    EXPECT_TRUE(all_bad.error().detail.starts_with("no decodable packets: ")) << all_bad.error().detail;

    // Fewer than that: the declared channels, no frames.
    auto few_bad = decode(damaged_m4a(5.0, SIZE_MAX), "m4a");
    ASSERT_TRUE(few_bad) << few_bad.error().message();
    // With no packet decoded, the channel count has to come from what the container declares.
    EXPECT_EQ(few_bad->second.channels.size(), 2u);
    EXPECT_EQ(few_bad->first.frames, 0u);

    // Some damaged packets among good ones are skipped.
    auto some_bad = decode(damaged_m4a(5.0, 600), "m4a");
    ASSERT_TRUE(some_bad) << some_bad->first.frames;
    // 600 bytes at a nominal 64 kbit/s are about 75 ms, or 3300 frames. The result must therefore
    // lose something, yet less than one second of the five.
    EXPECT_GT(some_bad->first.frames, 44100u * 4);
    EXPECT_LT(some_bad->first.frames, 44100u * 5);
}

}  // namespace
}  // namespace quorvane::audio_io
