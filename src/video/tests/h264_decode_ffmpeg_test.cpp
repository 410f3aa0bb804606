// Intra streams made by ffmpeg's libx264 at test time, decoded by our decoder and compared
// sample for sample with ffmpeg's own decode of the same file, with and without the loop filter.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "h264_cqm_file.h"
#include "h264_ffmpeg_oracle.h"
#include "h264_stream_units.h"
#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/h264/decoder.h"
#include "video/h264/params.h"
#include "video/h264/slice.h"

namespace {

using namespace quorvane::video;
using namespace quorvane::video::h264;
using quorvane::test::read_bytes;
using quorvane::test::read_text;
using quorvane::test::run_tool_to_files;
using quorvane::test::TempDir;
using quorvane::video::test::compare;
using quorvane::video::test::kCqmFile;
using quorvane::video::test::expect_decodes_like_ffmpeg;
using quorvane::video::test::ffmpeg_decode;
using quorvane::video::test::our_decode;
namespace fs = std::filesystem;

// What a stream must show, so that each one really exercises what it was made for.
enum Feature : unsigned {
    // Only kPcmOnly and kIntraKinds make missing_features run ffmpeg for a macroblock type dump;
    // the other bits are settled from parameter sets and slice headers.
    kNoDeblock = 1, kDeblockOffsets = 2, kFourSlices = 4, kConstrained = 8, kChromaOffset = 16, kCropping = 32,
    kTransform8x8 = 64, kScaling = 128, kPcmOnly = 256, kIntraKinds = 512, kMidRowSlices = 1024,
};

struct IntraStream {
    // Becomes both the gtest parameter name and the stem of the .h264 file, so it must be unique
    // in the list and hold only letters, digits and underscores.
    const char* name;
    const char* source;  // lavfi graph
    int frames;
    std::vector<std::string> args;  // encoder arguments after "-c:v libx264 -g 1 -bf 0"
    // Zero asks missing_features for nothing beyond CAVLC.
    unsigned features = 0;
};

// gtest finds this overload by argument-dependent lookup and prints the name on failure instead of
// the raw bytes of the struct.
void PrintTo(const IntraStream& s, std::ostream* os) { *os << s.name; }

// The list is a function-local static: it is built on the first call, so test registration depends
// on no initialisation order, and the reference stays valid afterwards.
const std::vector<IntraStream>& intra_streams() {
    static const std::vector<IntraStream> specs = {
        {"baseline_no_deblock", "testsrc=size=176x144:rate=25", 4,
         {"-profile:v", "baseline", "-x264-params", "no-deblock=1"}, kNoDeblock | kIntraKinds},
        {"baseline_default", "testsrc=size=176x144:rate=25", 4, {"-profile:v", "baseline"}, kIntraKinds},
        {"baseline_deblock_offsets", "testsrc=size=176x144:rate=25", 4,
         {"-profile:v", "baseline", "-x264-params", "deblock=-2,-1"}, kDeblockOffsets},
        {"four_slices", "testsrc=size=160x128:rate=25", 3, {"-profile:v", "baseline", "-x264-params", "slices=4"},
         kFourSlices},
        {"constrained_intra", "testsrc=size=128x96:rate=25", 3,
         {"-profile:v", "baseline", "-x264-params", "constrained-intra=1"}, kConstrained},
        {"chroma_qp_offset", "testsrc=size=128x96:rate=25", 3,
         {"-profile:v", "baseline", "-x264-params", "chroma-qp-offset=4"}, kChromaOffset},
        {"cropped_330x186", "testsrc=size=330x186:rate=25", 3, {"-profile:v", "baseline"}, kCropping},
        {"high_8x8_cqm_jvt", "testsrc=size=160x96:rate=25", 3,
         {"-profile:v", "high", "-coder", "0", "-x264-params", "8x8dct=1:cqm=jvt"}, kTransform8x8 | kScaling},
        {"high_8x8_cqmfile", "testsrc=size=160x96:rate=25", 3,
         {"-profile:v", "high", "-coder", "0", "-x264-params", "8x8dct=1:cqmfile=CQMFILE"}, kTransform8x8 | kScaling},
        {"all_pcm", "nullsrc=size=64x48:rate=25,geq=random(1)*255:128:128", 2,
         {"-profile:v", "high", "-coder", "0", "-qp", "1", "-x264-params", "psy-rd=0,0:subme=10:trellis=0:aq-mode=0"},
         kPcmOnly},
        {"dense_residual", "testsrc=size=128x96:rate=25,noise=alls=12:allf=t+u", 3,
         {"-profile:v", "high", "-coder", "0", "-qp", "8", "-x264-params", "8x8dct=1"}, kTransform8x8 | kIntraKinds},
        {"slices_mid_row", "testsrc=size=160x96:rate=25,noise=alls=6:allf=t", 3,
         {"-profile:v", "high", "-coder", "0", "-preset", "veryslow", "-x264-params", "8x8dct=1:slice-max-mbs=7"},
         kTransform8x8 | kIntraKinds | kMidRowSlices},
        {"dense_residual_4x4", "testsrc=size=128x96:rate=25,noise=alls=12:allf=t+u", 3,
         {"-profile:v", "baseline", "-qp", "4"}, kIntraKinds},
    };
    return specs;
}

// Encodes one spec into <name>.h264 inside `dir`. A failed encode is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, so the path comes back even when
// ffmpeg wrote nothing.
fs::path make_stream(const IntraStream& spec, const TempDir& dir) {
    const fs::path out = dir / (std::string(spec.name) + ".h264");
    const fs::path cqm = dir / "matrix.cfg";
    quorvane::test::write_file(cqm, std::string_view(kCqmFile));
    // `-g 1` makes every picture a keyframe, which keeps the streams intra only. The spec's own
    // arguments follow these, and the output path has to come last.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     spec.source, "-frames:v", std::to_string(spec.frames), "-pix_fmt", "yuv420p",
                                     "-c:v", "libx264", "-threads", "1", "-g", "1", "-bf", "0"};
    for (std::string a : spec.args) {
        // The placeholder is 7 characters long. The loop works on a copy of each argument because
        // the spec is const and shared between tests.
        if (const auto at = a.find("CQMFILE"); at != std::string::npos) a.replace(at, 7, cqm.string());
        argv.push_back(a);
    }
    argv.push_back(out.string());
    const fs::path err = dir / "encode.txt";
    EXPECT_EQ(run_tool_to_files(argv, "", err), 0) << "ffmpeg could not make " << spec.name << ": " << read_text(err);
    return out;
}

// Checks that `stream` is CAVLC and shows the features it was made for: parameter sets and
// slice headers through our parsers, macroblock kinds through ffmpeg's macroblock type dump
// ('P' I_PCM, 'i' Intra 4x4 / 8x8, 'I' Intra 16x16).
std::string missing_features(const fs::path& stream, unsigned features, const TempDir& dir) {
    const std::vector<std::uint8_t> bytes = read_bytes(stream);
    // Both tables fill up in stream order: a PPS is parsed against the SPS table and a slice
    // against both, so a set has to precede whatever refers to it.
    SpsTable sps{};
    PpsTable pps{};
    std::string problem;
    // Keeps the first unmet need only; later ones are dropped, so the result names a single
    // feature.
    auto need = [&](bool ok, const char* what) {
        if (!ok && problem.empty()) problem = what;
    };
    unsigned slices = 0, pictures = 0;
    bool saw_no_deblock = false, saw_offsets = false, saw_mid_row = false;
    for (bitstream::Bytes nal : bitstream::annexb_nals(bytes)) {
        // The low five bits of the header byte are the unit type and bits 5 and 6 are nal_ref_idc:
        // 0x65 gives type 5 and nal_ref_idc 3.
        const unsigned type = nal[0] & 0x1F;
        // The header byte is cut off and the emulation prevention bytes are removed first, because
        // the parsers read plain RBSP bits.
        const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
        if (type == 7) {
            auto p = Sps::parse(rbsp);
            if (!p) return "SPS: " + p.error().message();
            sps[p->seq_parameter_set_id] = std::make_shared<const Sps>(*p);
        } else if (type == 8) {
            auto p = Pps::parse(rbsp, sps);
            if (!p) return "PPS: " + p.error().message();
            // Checked whatever the features are: libx264 picks CABAC for High profile unless told
            // otherwise, which is why the High specs carry `-coder 0`.
            need(!p->entropy_coding_mode_flag, "CAVLC");
            // These needs apply to each PPS in the stream, so a single one without the feature is
            // enough to fail.
            if (features & kConstrained) need(p->constrained_intra_pred_flag, "constrained intra prediction");
            if (features & kChromaOffset) need(p->chroma_qp_index_offset != 0, "a chroma QP offset");
            if (features & kTransform8x8) need(p->transform_8x8_mode_flag, "the 8x8 transform");
            if (features & kScaling) need(p->scaling_matrices != ScalingMatrices::flat(), "scaling matrices");
            pps[p->pic_parameter_set_id] = std::make_shared<const Pps>(*p);
        } else if (type == 5 || type == 1) {
            // The lookup also hands back the slice's SPS: lookup.sps is read below only after
            // parse has succeeded.
            ParamLookup lookup{sps, pps};
            auto h = SliceHeader::parse(rbsp, (nal[0] >> 5) & 3, static_cast<std::uint8_t>(type), lookup);
            if (!h) return "slice: " + h.error().message();
            ++slices;
            // A slice at macroblock 0 opens a picture, so three pictures of four slices count as 3
            // and 12.
            if (h->first_mb_in_slice == 0) ++pictures;
            // At 160 samples a row holds 10 macroblocks. With slice-max-mbs=7 the second slice
            // starts at macroblock 7, and 7 % 10 is not 0.
            saw_mid_row = saw_mid_row || h->first_mb_in_slice % lookup.sps->pic_width_in_mbs != 0;
            // One slice is enough to set these flags, so they are judged after the loop, once all
            // slices have been seen.
            saw_no_deblock = saw_no_deblock || h->disable_deblocking_filter_idc == 1;
            saw_offsets = saw_offsets || h->slice_alpha_c0_offset_div2 != 0 || h->slice_beta_offset_div2 != 0;
            // 330x186 is no multiple of 16: it is coded as 336x192 and cropped, so the SPS used by
            // every slice must carry the cropping flag.
            if (features & kCropping) need(lookup.sps->frame_cropping_flag, "cropping");
        }
    }
    // Without the test for pictures, a stream with no slices would pass as 0 == 4 * 0.
    if (features & kFourSlices) need(pictures > 0 && slices == 4 * pictures, "four slices per picture");
    if (features & kNoDeblock) need(saw_no_deblock, "the loop filter off");
    if (features & kMidRowSlices) need(saw_mid_row, "slices starting inside a row");
    if (features & kDeblockOffsets) need(saw_offsets, "loop filter offsets");
    // Macroblock kinds lie in the slice data, which the header parsers above do not reach, hence
    // the extra ffmpeg run.
    if (features & (kPcmOnly | kIntraKinds)) {
        const fs::path log = dir / "mb_types.txt";
        // The exit code is not looked at: a run that prints no rows leaves all three counts at 0,
        // and both checks below then report the feature as lacking.
        run_tool_to_files({"ffmpeg", "-hide_banner", "-threads", "1", "-debug", "mb_type", "-i", stream.string(), "-f",
                           "null", "-"},
                          "", log);
        std::size_t pcm = 0, i4 = 0, i16 = 0;
        std::istringstream lines(read_text(log));
        for (std::string line; std::getline(lines, line);) {
            // Log lines start with a bracketed prefix, and the row of type letters begins after
            // its closing "] ".
            const auto at = line.find("] ");
            if (at == std::string::npos) continue;
            const std::string row = line.substr(at + 2);
            if (row.empty() || row.find_first_not_of("PiI ") != std::string::npos) continue;
            for (char c : row) {
                pcm += c == 'P';
                i4 += c == 'i';
                i16 += c == 'I';
            }
        }
        if (features & kPcmOnly) need(pcm > 0 && i4 == 0 && i16 == 0, "I_PCM macroblocks only");
        if (features & kIntraKinds) need(i4 > 0 && i16 > 0, "Intra 4x4 and Intra 16x16 macroblocks");
    }
    // The empty string means that nothing is missing, so a caller's comparison with "" prints the
    // phrase when it fails.
    return problem.empty() ? "" : "stream lacks " + problem;
}

class H264IntraDecode : public ::testing::TestWithParam<IntraStream> {};

TEST_P(H264IntraDecode, MatchesFfmpegWithAndWithoutLoopFilter) {
    // A machine without ffmpeg fails this test instead of skipping it.
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-intra");
    const fs::path stream = make_stream(GetParam(), dir);
    // EXPECT rather than ASSERT: the decode comparison below still runs when the stream lacks its
    // feature.
    EXPECT_EQ(missing_features(stream, GetParam().features, dir), "");
    expect_decodes_like_ffmpeg(stream, GetParam().frames, dir.path());
}

// The generator replaces gtest's running index, so a test ends in /all_pcm, for example, and can
// be filtered by that name.
INSTANTIATE_TEST_SUITE_P(Streams, H264IntraDecode, ::testing::ValuesIn(intra_streams()),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream whose pictures change size midway (a new SPS, then pictures of the other size) decodes
// as each part does alone.
TEST(H264IntraDecodeSizeChange, EachPartMatchesFfmpeg) {
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-resize");
    // The two names must differ, because both files are written to the same directory.
    const IntraStream a{"part_a", "testsrc=size=160x96:rate=25", 3, {"-profile:v", "baseline"}};
    const IntraStream b{"part_b", "testsrc=size=96x64:rate=25", 3, {"-profile:v", "high", "-coder", "0"}};
    const fs::path pa = make_stream(a, dir);
    const fs::path pb = make_stream(b, dir);
    std::vector<std::uint8_t> joined = read_bytes(pa);
    const std::vector<std::uint8_t> second = read_bytes(pb);
    // Plain concatenation gives a valid stream because Annex B units are delimited by start codes,
    // and the second part brings its own parameter sets.
    joined.insert(joined.end(), second.begin(), second.end());
    const fs::path both = dir / "both.h264";
    quorvane::test::write_file(both, joined);
    std::string problem;
    std::vector<Picture> ours = our_decode(both, false, problem);
    EXPECT_EQ(problem, "");
    // Must stop the test on a mismatch: the iterators below step over 3 pictures and assume 3 more
    // after them.
    ASSERT_EQ(ours.size(), 6u);
    std::vector<Picture> first(ours.begin(), ours.begin() + 3);
    std::vector<Picture> rest(ours.begin() + 3, ours.end());
    EXPECT_EQ(compare(first, ffmpeg_decode(pa, dir.path(), false)), "");
    EXPECT_EQ(compare(rest, ffmpeg_decode(pb, dir.path(), false)), "");
    // Checks the new size without relying on ffmpeg: 96 is the width of the second part, against
    // 160 in the first.
    EXPECT_EQ(rest[0].width, 96u);
}

// After the first picture, decoding allocates per picture, slice and row, never per macroblock:
// the same content at twice the width (twice the macroblocks, the same rows and slices) costs
// exactly as many allocations.
TEST(H264IntraDecodeAllocation, NoAllocationPerMacroblock) {
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-alloc");
    std::vector<std::size_t> per_width;
    // 160x64 is 10 by 4 macroblocks, 40 in all, and 320x64 is 20 by 4, 80 in all.
    for (const char* source : {"testsrc=size=160x64:rate=25,noise=alls=8:allf=t", "testsrc=size=320x64:rate=25,noise=alls=8:allf=t"}) {
        const IntraStream spec{"alloc", source, 6, {"-profile:v", "high", "-coder", "0", "-x264-params", "8x8dct=1:slices=2"}};
        const auto units = quorvane::video::test::access_units(read_bytes(make_stream(spec, dir)));
        ASSERT_EQ(units.size(), 6u);
        Decoder d = Decoder::with_threads(1);
        // Two pictures are decoded before the counter is read, so what the decoder allocates while
        // starting up stays out of the result.
        ASSERT_TRUE(d.decode(units[0], 0));
        ASSERT_TRUE(d.decode(units[1], 1));
        const std::size_t before = quorvane::test::allocations_in_process();
        for (std::size_t i = 2; i < units.size(); ++i) {
            auto r = d.decode(units[i], i);
            ASSERT_TRUE(r) << r.error().message();
            // Each unit must hand back its own picture at once; otherwise the average below would
            // not be a cost per decoded picture.
            ASSERT_EQ(r->size(), 1u);
        }
        // An average over the 4 counted pictures, in integer division.
        per_width.push_back((quorvane::test::allocations_in_process() - before) / (units.size() - 2));
    }
    // The real proof: a single allocation per macroblock would add 40 per picture at the double
    // width.
    EXPECT_EQ(per_width[0], per_width[1]);
    // 4 macroblock rows, 2 slices: a generous bound per picture that 40 or 80 macroblocks would break.
    EXPECT_LT(per_width[0], 4u * 16 + 2 * 16 + 40);
}

}  // namespace
