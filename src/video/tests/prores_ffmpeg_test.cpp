// ProRes frames made by ffmpeg's two encoders at test time, decoded by us and compared with ffmpeg's own
// decode of the same file: every profile, slice size and quantisation matrix, alpha of both precisions,
// interlacing in both field orders, and sizes that end in partial macroblocks and bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/prores/decode.h"
#include "video/prores/header.h"

namespace {

using namespace quorvane::video::prores;
using quorvane::test::have_tool;
using quorvane::test::read_bytes;
using quorvane::test::read_text;
using quorvane::test::run_tool_to_files;
using quorvane::test::TempDir;

// One row of the test table. It drives both sides: the strings build ffmpeg's command lines, while
// alpha and interlace state what our decoder must report for the result.
struct Clip {
    const char* name;
    const char* size;
    // Inserted as a whole right after "-c:v", so the first element has to be the encoder's name
    // and the rest its options.
    std::vector<std::string> codec;  // encoder and its options
    const char* pix_fmt;             // input format handed to the encoder
    bool alpha = false;
    unsigned interlace = 0;          // expected interlace mode; kAnyField: either field order
    // Appended directly to the pixel format in the filter graph, so a non-empty value must bring
    // its own leading comma.
    const char* extra_filter = "";
};

// Debian's second encoder writes top field first whatever the input's order; its bottom-first input still
// makes a different picture worth decoding.
constexpr unsigned kAnyField = 3;

// GoogleTest finds this by argument-dependent lookup and prints the clip's name in reports instead
// of the raw bytes of the struct.
void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

// The table is a function-local static, so it is built on first use. The suite instantiation below
// runs during static initialisation and can therefore rely on it being ready.
const std::vector<Clip>& clips() {
    static const std::vector<Clip> all = {
        {"ks_proxy_mbs8", "320x240", {"prores_ks", "-profile:v", "0", "-mbs_per_slice", "8"}, "yuv422p10le"},
        {"ks_lt_mbs4_quant_proxy", "320x240",
         {"prores_ks", "-profile:v", "1", "-mbs_per_slice", "4", "-quant_mat", "proxy"}, "yuv422p10le"},
        {"ks_standard_mbs2_quant_lt", "256x144",
         {"prores_ks", "-profile:v", "2", "-mbs_per_slice", "2", "-quant_mat", "lt"}, "yuv422p10le"},
        {"ks_hq_mbs1_quant_default", "208x128",
         {"prores_ks", "-profile:v", "3", "-mbs_per_slice", "1", "-quant_mat", "default"}, "yuv422p10le"},
        {"ks_hq_quant_standard", "320x240", {"prores_ks", "-profile:v", "3", "-quant_mat", "standard"}, "yuv422p10le"},
        {"ks_4444", "320x240", {"prores_ks", "-profile:v", "4", "-quant_mat", "hq"}, "yuv444p10le"},
        {"ks_4444xq_mbs2", "240x176", {"prores_ks", "-profile:v", "5", "-mbs_per_slice", "2"}, "yuv444p10le"},
        {"ks_4444_alpha8", "320x240", {"prores_ks", "-profile:v", "4", "-alpha_bits", "8"}, "yuva444p10le", true},
        {"ks_4444xq_alpha16", "200x120", {"prores_ks", "-profile:v", "5", "-alpha_bits", "16"}, "yuva444p10le", true},
        {"ks_hq_tff", "320x240", {"prores_ks", "-profile:v", "3", "-flags", "+ildct", "-top", "1"}, "yuv422p10le", false, 1,
         ",setfield=tff"},
        {"ks_hq_bff", "320x240", {"prores_ks", "-profile:v", "3", "-flags", "+ildct", "-top", "0"}, "yuv422p10le",
         false, 2, ",setfield=bff"},
        {"ks_4444_alpha_bff", "320x240",
         {"prores_ks", "-profile:v", "4", "-alpha_bits", "16", "-flags", "+ildct", "-top", "0"}, "yuva444p10le", true, 2,
         ",setfield=bff"},
        {"ks_hq_1916x1080", "1916x1080", {"prores_ks", "-profile:v", "3"}, "yuv422p10le"},
        {"aw_hq", "320x240", {"prores_aw", "-profile:v", "3"}, "yuv422p10le"},
        {"aw_proxy", "200x100", {"prores_aw", "-profile:v", "0"}, "yuv422p10le"},
        {"aw_4444_alpha", "320x240", {"prores_aw", "-profile:v", "4"}, "yuva444p10le", true},
        {"aw_4444xq", "176x144", {"prores_aw", "-profile:v", "5"}, "yuv444p10le"},
        {"aw_hq_tff_720x576", "720x576", {"prores_aw", "-profile:v", "3", "-flags", "+ildct"}, "yuv422p10le", false, 1,
         ",setfield=tff"},
        {"aw_hq_bff_720x576", "720x576", {"prores_aw", "-profile:v", "3", "-flags", "+ildct"}, "yuv422p10le", false, kAnyField,
         ",setfield=bff"},
    };
    return all;
}

// Used both as the number of frames to encode and as the number expected back. With two, the
// second decode runs into a Frame that already holds a picture.
constexpr int kFrames = 2;

// Runs ffmpeg and reports success by exit code. *why is written only on failure. "-y" lets a run
// overwrite its output without waiting for an answer.
bool ffmpeg(const std::vector<std::string>& args, const TempDir& dir, std::string* why) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto err = dir / "ffmpeg.err";
    const int rc = run_tool_to_files(argv, {}, err);
    if (rc != 0) *why = read_text(err);
    return rc == 0;
}

// The coded frames of a movie laid end to end, each starting with its own size.
std::vector<std::vector<std::uint8_t>> split_frames(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t p = 0;
    // The size is a big-endian 32-bit number that counts its own four bytes: 00 00 12 34 means
    // that the next frame starts 4660 bytes further on.
    while (p + 8 <= bytes.size()) {
        const std::size_t n = (std::size_t{bytes[p]} << 24) | (std::size_t{bytes[p + 1]} << 16) |
                              (std::size_t{bytes[p + 2]} << 8) | bytes[p + 3];
        // A size below 8 could stall the loop or step into the middle of a header, and one past
        // the end means a cut-off frame. Either ends the walk with the frames found so far, and
        // the caller's frame count check notices the loss.
        if (n < 8 || p + n > bytes.size()) break;
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                            bytes.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
    }
    return frames;
}

struct Made {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint16_t> reference;  // ffmpeg's decode, all frames, planar little-endian
    unsigned ref_bits = 10;
};

// Three ffmpeg runs: encode a movie, copy its packets out, decode it to raw samples. A failed run
// is recorded and a partly filled Made returned. If the last run fails, the frames are present but
// the reference is empty, which the test's size check catches before any comparison.
Made make(const Clip& c, const TempDir& dir) {
    Made m;
    std::string why;
    const auto mov = (dir / "clip.mov").string();
    // The moving test pattern gets noise on top, so that blocks carry detail at high frequencies
    // too. "-c:v" comes last because the encoder name is appended next.
    std::vector<std::string> enc = {"-f", "lavfi", "-i",
                                    std::string("testsrc2=size=") + c.size + ":rate=25,noise=alls=12:allf=t+u,format=" +
                                        c.pix_fmt + c.extra_filter,
                                    "-frames:v", std::to_string(kFrames), "-pix_fmt", c.pix_fmt, "-c:v"};
    enc.insert(enc.end(), c.codec.begin(), c.codec.end());
    enc.push_back(mov);
    if (!ffmpeg(enc, dir, &why)) {
        ADD_FAILURE() << "ffmpeg could not make " << c.name << ": " << why;
        return m;
    }
    const auto bin = dir / "frames.bin";
    // Stream copy into the "data" format writes the packets back to back without the container,
    // which is the layout split_frames walks.
    if (!ffmpeg({"-i", mov, "-map", "0:v", "-c", "copy", "-f", "data", bin.string()}, dir, &why)) {
        ADD_FAILURE() << "ffmpeg could not copy the frames of " << c.name << ": " << why;
        return m;
    }
    m.frames = split_frames(read_bytes(bin));
    // Matches both "yuv444p10le" and "yuva444p10le".
    const bool c444 = std::string(c.pix_fmt).find("444") != std::string::npos;
    // 4:4:4 clips are compared at 12 bits although their input has 10. The test also requires our
    // decoder to report this depth.
    m.ref_bits = c444 ? 12 : 10;
    const char* ref_fmt = c444 ? (c.alpha ? "yuva444p12le" : "yuv444p12le") : "yuv422p10le";
    const auto raw = dir / "ref.raw";
    if (!ffmpeg({"-i", mov, "-f", "rawvideo", "-pix_fmt", ref_fmt, raw.string()}, dir, &why)) {
        ADD_FAILURE() << "ffmpeg could not decode " << c.name << ": " << why;
        return m;
    }
    const auto bytes = read_bytes(raw);
    m.reference.resize(bytes.size() / 2);
    // Low byte first: 34 12 becomes 0x1234. An odd byte at the end would be dropped by the
    // division above.
    for (std::size_t i = 0; i < m.reference.size(); ++i)
        m.reference[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return m;
}

// The two measures complement each other: max_abs exposes a single bad sample, psnr a small error
// spread over the plane.
struct PlaneDiff {
    int max_abs = 0;
    double psnr = 0;
};

// Compares the first n samples, and the caller must make sure both sides hold that many. ref_shift
// brings a deeper reference down to our depth by truncation: 515 at 10 bits, shifted by 2, is 128.
PlaneDiff compare(const std::vector<std::uint16_t>& ours, const std::uint16_t* ref, std::size_t n, unsigned bits,
                  unsigned ref_shift = 0) {
    PlaneDiff d;
    double se = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int e = int(ours[i]) - int(ref[i] >> ref_shift);
        d.max_abs = std::max(d.max_abs, std::abs(e));
        se += double(e) * e;
    }
    const double peak = double((1u << bits) - 1);
    // Identical planes would divide by zero, so they get a fixed high value. At 10 bits a mean
    // squared error of 1 gives about 60.2 dB.
    d.psnr = se == 0 ? 999.0 : 10.0 * std::log10(peak * peak * double(n) / se);
    return d;
}

class ProResOracle : public ::testing::TestWithParam<Clip> {};

TEST_P(ProResOracle, DecodesLikeFfmpeg) {
    // A machine without ffmpeg fails the test rather than skipping it.
    ASSERT_TRUE(have_tool("ffmpeg"));
    const Clip& c = GetParam();
    TempDir dir("quorvane-prores");
    const Made m = make(c, dir);
    ASSERT_EQ(m.frames.size(), std::size_t{kFrames});

    Frame frame;  // reused across frames, as the movie does
    // Position in the reference, counted in samples. It runs on through planes and frames and is
    // never reset.
    std::size_t at = 0;
    for (int f = 0; f < kFrames; ++f) {
        auto r = decode_frame_into(m.frames[f], {}, frame);
        ASSERT_TRUE(r) << c.name << " frame " << f << ": " << r.error().message();
        EXPECT_EQ(frame.bit_depth, m.ref_bits);
        // kAnyField is not a mode the decoder returns, so here the frame only has to be
        // interlaced.
        if (c.interlace == kAnyField)
            EXPECT_NE(frame.interlace_mode, 0);
        else
            EXPECT_EQ(frame.interlace_mode, c.interlace);
        EXPECT_EQ(frame.alpha.has_value(), c.alpha);
        const std::size_t ln = std::size_t{frame.width} * frame.height;
        // Chroma has the full height in both 4:2:2 and 4:4:4; only its width differs. A 320x240
        // 4:2:2 frame has 76800 luma samples and 38400 in each chroma plane.
        const std::size_t cn = std::size_t{frame.chroma_width()} * frame.height;
        ASSERT_EQ(frame.luma.size(), ln);
        ASSERT_EQ(frame.cb.size(), cn);
        // compare does no bounds checks, so the whole frame, alpha included, must fit in what is
        // left of the reference.
        ASSERT_LE(at + ln + 2 * cn + (c.alpha ? ln : 0), m.reference.size());
        const std::vector<std::uint16_t>* planes[3] = {&frame.luma, &frame.cb, &frame.cr};
        const std::size_t sizes[3] = {ln, cn, cn};
        if (f == 0) {
            // The 8-bit output the movie asks for: within 2 of the reference shifted down.
            auto narrow = decode_frame_with(m.frames[0], DecodeOptions{8});
            ASSERT_TRUE(narrow) << narrow.error().message();
            EXPECT_EQ(narrow->bit_depth, 8);
            const std::vector<std::uint16_t>* eight[3] = {&narrow->luma, &narrow->cb, &narrow->cr};
            // A separate cursor, because the full-depth comparison below must still start at this
            // frame's first sample.
            std::size_t o = at;
            for (int p = 0; p < 3; ++p) {
                // The shift is 2 for a 10-bit reference and 4 for a 12-bit one.
                const PlaneDiff d = compare(*eight[p], m.reference.data() + o, sizes[p], 8, m.ref_bits - 8);
                EXPECT_LE(d.max_abs, 2) << c.name << " 8-bit plane " << p;
                // Codes 0 and 255 are reserved for timing in 8-bit digital video, so no sample may
                // take them.
                const auto [lo, hi] = std::minmax_element(eight[p]->begin(), eight[p]->end());
                EXPECT_GE(*lo, 1);
                EXPECT_LE(*hi, 254);
                o += sizes[p];
            }
        }
        for (int p = 0; p < 3; ++p) {
            const PlaneDiff d = compare(*planes[p], m.reference.data() + at, sizes[p], m.ref_bits);
            EXPECT_LE(d.max_abs, 2) << c.name << " frame " << f << " plane " << p;
            // This is the tighter limit at 10 bits, where 60 dB allows a mean squared error of
            // about 1.05. At 12 bits a plane within 2 everywhere reaches at least 66 dB anyway.
            EXPECT_GE(d.psnr, 60.0) << c.name << " frame " << f << " plane " << p;
            at += sizes[p];
        }
        if (c.alpha) {
            // Alpha follows Cr in the reference. It is coded without loss, so no tolerance is
            // given.
            const PlaneDiff d = compare(*frame.alpha, m.reference.data() + at, ln, m.ref_bits);
            EXPECT_EQ(d.max_abs, 0) << c.name << " frame " << f << " alpha";
            at += ln;
        }
    }
}

// The clip's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clips, ProResOracle, ::testing::ValuesIn(clips()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
