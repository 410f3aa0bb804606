// CABAC streams made by ffmpeg's libx264 at test time (the intra and inter stream sets of the
// CAVLC tests, re-encoded with the arithmetic coder), decoded by our decoder and compared sample
// for sample with ffmpeg's own decode, with and without the loop filter.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "h264_cqm_file.h"
#include "h264_ffmpeg_oracle.h"
#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/h264/bitstream.h"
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
using quorvane::video::test::expect_decodes_like_ffmpeg;
namespace fs = std::filesystem;

// What a stream must show, so that each one really exercises what it was made for.
enum Feature : unsigned {
    // Every feature is one bit of its own, so a table row joins its wishes with | and
    // missing_features can subtract what it saw with one mask. A new feature takes the next free
    // power of two and needs a place in missing_features that sets it, or each stream asking for
    // it fails.
    kPSlices = 1, kBSlices = 2, kMultiRef = 4, kExplicitWeights = 8, kSpatialDirect = 16, kTemporalDirect = 32,
    kSlices = 64, kTransform8x8 = 128, kScaling = 256, kConstrained = 512, kChromaOffset = 1024, kPcmOnly = 2048,
    kIntraKinds = 4096, kNoDeblock = 8192, kCropping = 16384, kMidRowSlices = 32768,
};

// One row of the stream table: make_stream turns it into a file, missing_features checks what the
// file holds, and the decode comparison uses its frame count.
struct CabacStream {
    const char* name;
    const char* source;  // lavfi graph
    int frames;
    bool intra_only;                // adds "-g 1 -bf 0"
    std::vector<std::string> args;  // encoder arguments after "-c:v libx264 -coder 1"
    // OR of Feature bits. With 0 the stream still has to be CABAC, since that is checked for each
    // stream.
    unsigned features = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the stream's name for the
// parameter instead of a dump of its bytes.
void PrintTo(const CabacStream& s, std::ostream* os) { *os << s.name; }

// The table is a function-local static, so it is built on the first call and does not depend on
// the order in which global objects are set up.
const std::vector<CabacStream>& cabac_streams() {
    // The scrolling pattern moves content across the picture edges, so vectors point outside it.
    static const char* kScroll = "testsrc2=size=176x144:rate=25,scroll=horizontal=0.03:vertical=0.02";
    // Names end up in file names and in test names, so they must be unique and hold only letters,
    // digits and underscores. A lower frame count or smaller picture can make a stream lose a
    // feature it is here for; missing_features then reports it.
    static const std::vector<CabacStream> streams = {
        {"intra_no_deblock", "testsrc=size=176x144:rate=25", 4, true,
         {"-profile:v", "main", "-x264-params", "no-deblock=1"}, kNoDeblock | kIntraKinds},
        {"intra_default", "testsrc=size=176x144:rate=25", 4, true, {"-profile:v", "main"}, kIntraKinds},
        {"intra_deblock_offsets", "testsrc=size=176x144:rate=25", 4, true,
         {"-profile:v", "main", "-x264-params", "deblock=-2,-1"}, 0},
        {"intra_four_slices", "testsrc=size=160x128:rate=25", 3, true,
         {"-profile:v", "main", "-x264-params", "slices=4"}, kSlices},
        {"intra_constrained", "testsrc=size=128x96:rate=25", 3, true,
         {"-profile:v", "main", "-x264-params", "constrained-intra=1"}, kConstrained},
        {"intra_chroma_qp_offset", "testsrc=size=128x96:rate=25", 3, true,
         {"-profile:v", "main", "-x264-params", "chroma-qp-offset=4"}, kChromaOffset},
        {"intra_cropped_330x186", "testsrc=size=330x186:rate=25", 3, true, {"-profile:v", "main"}, kCropping},
        {"intra_high_8x8_cqm_jvt", "testsrc=size=160x96:rate=25", 3, true,
         {"-profile:v", "high", "-x264-params", "8x8dct=1:cqm=jvt"}, kTransform8x8 | kScaling},
        {"intra_high_8x8_cqmfile", "testsrc=size=160x96:rate=25", 3, true,
         {"-profile:v", "high", "-x264-params", "8x8dct=1:cqmfile=CQMFILE"}, kTransform8x8 | kScaling},
        {"intra_all_pcm", "nullsrc=size=64x48:rate=25,geq=random(1)*255:128:128", 2, true,
         {"-profile:v", "high", "-qp", "1", "-x264-params", "psy-rd=0,0:subme=10:trellis=0:aq-mode=0"}, kPcmOnly},
        {"intra_dense_residual", "testsrc=size=128x96:rate=25,noise=alls=12:allf=t+u", 3, true,
         {"-profile:v", "high", "-qp", "8", "-x264-params", "8x8dct=1"}, kTransform8x8 | kIntraKinds},
        {"intra_slices_mid_row", "testsrc=size=160x96:rate=25,noise=alls=6:allf=t", 3, true,
         {"-profile:v", "high", "-preset", "veryslow", "-x264-params", "8x8dct=1:slice-max-mbs=7"},
         kTransform8x8 | kMidRowSlices},
        {"intra_dense_residual_4x4", "testsrc=size=128x96:rate=25,noise=alls=12:allf=t+u", 3, true,
         {"-profile:v", "main", "-qp", "4"}, kIntraKinds},
        {"partitions_refs", kScroll, 16, false,
         {"-profile:v", "main", "-bf", "0", "-refs", "4", "-x264-params", "partitions=all"}, kPSlices | kMultiRef},
        {"explicit_weights", "testsrc2=size=128x96:rate=25,fade=in:0:14", 14, false,
         {"-profile:v", "main", "-bf", "0", "-x264-params", "weightp=2"}, kPSlices | kExplicitWeights},
        {"b_pyramid_spatial", kScroll, 20, false,
         {"-profile:v", "main", "-bf", "3", "-x264-params", "b-pyramid=normal:weightb=1:direct=spatial"},
         kBSlices | kSpatialDirect},
        {"b_pyramid_temporal", kScroll, 20, false,
         {"-profile:v", "main", "-bf", "3", "-x264-params", "b-pyramid=normal:weightb=1:direct=temporal"},
         kBSlices | kTemporalDirect},
        {"three_slices_three_refs", "testsrc2=size=160x96:rate=25,scroll=horizontal=-0.02", 12, false,
         {"-profile:v", "main", "-bf", "2", "-x264-params", "slices=3:ref=3"}, kBSlices | kMultiRef | kSlices},
        {"long_gop", "testsrc2=size=48x32:rate=25", 300, false,
         {"-profile:v", "main", "-bf", "2", "-g", "600", "-x264-params", "keyint=600:min-keyint=600:scenecut=0"},
         kPSlices | kBSlices},
        {"constrained_intra_in_p", "testsrc2=size=128x96:rate=25,scroll=horizontal=0.05,noise=alls=20:allf=t", 8,
         false, {"-profile:v", "main", "-bf", "0", "-x264-params", "constrained-intra=1"}, kPSlices | kConstrained},
        {"inter_8x8_cqm_jvt", "testsrc2=size=128x96:rate=25,scroll=vertical=0.03,noise=alls=10:allf=t", 10, false,
         {"-profile:v", "high", "-bf", "2", "-qp", "20", "-x264-params", "8x8dct=1:cqm=jvt"},
         kPSlices | kBSlices | kTransform8x8 | kScaling},
        {"inter_dense_residual_8x8", "testsrc2=size=128x96:rate=25,noise=alls=14:allf=t+u", 10, false,
         {"-profile:v", "high", "-bf", "2", "-qp", "12", "-x264-params", "8x8dct=1:partitions=all:ref=2"},
         kPSlices | kBSlices | kTransform8x8},
    };
    return streams;
}

// Encodes one row of the table into the given directory and returns the file's path. The path
// comes back even when the encoder fails, because the failure is only recorded.
fs::path make_stream(const CabacStream& def, const TempDir& dir) {
    const fs::path out = dir / (std::string(def.name) + ".h264");
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     def.source, "-frames:v", std::to_string(def.frames), "-pix_fmt", "yuv420p",
                                     "-c:v", "libx264", "-threads", "1", "-coder", "1"};
    // A keyframe interval of 1 and no B pictures make every picture intra coded.
    if (def.intra_only)
        for (const char* a : {"-g", "1", "-bf", "0"}) argv.push_back(a);
    // The matrix file is written for each stream, whether or not an argument names it, so the
    // replacement in the loop can rely on it being there.
    const fs::path cqm = dir / "matrix.cfg";
    quorvane::test::write_file(cqm, std::string_view(quorvane::video::test::kCqmFile));
    // Each argument is taken by value because the table is shared and constant; the replacement
    // must change only this copy. The 7 is the length of the word CQMFILE. The path lands inside a
    // colon-separated x264 option list, so it must not contain a colon itself.
    for (std::string a : def.args) {
        if (const auto at = a.find("CQMFILE"); at != std::string::npos) a.replace(at, 7, cqm.string());
        argv.push_back(a);
    }
    // ffmpeg applies options to the output named after them, so the file name has to come last.
    argv.push_back(out.string());
    const fs::path err = dir / "encode.txt";
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // a path cannot do.
    EXPECT_EQ(run_tool_to_files(argv, "", err), 0) << "ffmpeg could not make " << def.name << ": " << read_text(err);
    return out;
}

// Reads the stream's parameter sets and slice headers with our parsers (and its macroblock kinds
// through ffmpeg's type dump) and names the first thing it lacks.
std::string missing_features(const fs::path& stream, unsigned features, const TempDir& dir) {
    const std::vector<std::uint8_t> bytes = read_bytes(stream);
    // Sets are stored under their own ids as the scan meets them, and a repeated id replaces the
    // earlier set. A PPS is parsed against the SPS table and a slice against both, so the scan has
    // to go in stream order.
    SpsTable sps{};
    PpsTable pps{};
    unsigned slices = 0, pictures = 0, seen = 0;
    // Stays true only while every PPS selects the arithmetic coder; a single CAVLC one turns it
    // off for good.
    bool cabac = true;
    for (bitstream::Bytes nal : bitstream::annexb_nals(bytes)) {
        // The first byte is the NAL header: the low five bits are the type and the two bits above
        // them the reference idc. For 0x65 that gives type 5 and idc 3. Reading nal[0] needs a
        // non-empty unit.
        const unsigned type = nal[0] & 0x1F;
        const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
        if (type == 7) {
            auto s = Sps::parse(rbsp);
            if (!s) return "SPS: " + s.error().message();
            // A width or height that is not a multiple of 16 needs cropping: 330 x 186 is coded as
            // 336 x 192, with 6 columns and 6 rows cut off.
            if (s->frame_cropping_flag) seen |= kCropping;
            sps[s->seq_parameter_set_id] = std::make_shared<const Sps>(*s);
        } else if (type == 8) {
            auto q = Pps::parse(rbsp, sps);
            if (!q) return "PPS: " + q.error().message();
            cabac = cabac && q->entropy_coding_mode_flag;
            if (q->transform_8x8_mode_flag) seen |= kTransform8x8;
            if (q->constrained_intra_pred_flag) seen |= kConstrained;
            if (q->chroma_qp_index_offset != 0) seen |= kChromaOffset;
            if (q->scaling_matrices != ScalingMatrices::flat()) seen |= kScaling;
            pps[q->pic_parameter_set_id] = std::make_shared<const Pps>(*q);
        } else if (type == 5 || type == 1) {
            // lookup.sps is used further down for the picture width, so it must not be read before
            // the slice header has been parsed through this lookup.
            ParamLookup lookup{sps, pps};
            auto h = SliceHeader::parse(rbsp, (nal[0] >> 5) & 3, static_cast<std::uint8_t>(type), lookup);
            if (!h) return "slice: " + h.error().message();
            ++slices;
            // A slice starting at macroblock 0 opens a new picture, so this counts pictures
            // without comparing frame numbers.
            if (h->first_mb_in_slice == 0) ++pictures;
            // With 160 samples a row has 10 macroblocks, so a slice starting at macroblock 7
            // leaves 7 % 10 = 7 and counts as mid-row, while one starting at 20 leaves 0 and does
            // not.
            if (h->first_mb_in_slice % lookup.sps->pic_width_in_mbs != 0) seen |= kMidRowSlices;
            if (h->disable_deblocking_filter_idc == 1) seen |= kNoDeblock;
            if (h->slice_type == kSliceP) seen |= kPSlices;
            // B slices count here as well as P slices; three_slices_three_refs asks for this
            // together with B slices.
            if (h->num_ref_idx_l0_active > 1) seen |= kMultiRef;
            if (h->slice_type == kSliceP && h->pred_weight_table) seen |= kExplicitWeights;
            // Each B slice sets exactly one of the two direct bits, so a stream meant for temporal
            // direct is not satisfied by spatial slices, or the other way round.
            if (h->slice_type == kSliceB) seen |= kBSlices | (h->direct_spatial_mv_pred_flag ? kSpatialDirect : kTemporalDirect);
        }
    }
    if (!cabac) return "stream lacks CABAC";
    // This is an average over the stream, not a check of each picture: 3 pictures of 4 slices give
    // 12 >= 9. Without the test for pictures, a stream with no slices would pass as 0 >= 0.
    if (pictures > 0 && slices >= 3 * pictures) seen |= kSlices;
    // Macroblock kinds are not in the headers, so this second ffmpeg run is made only for streams
    // that ask about them.
    if (features & (kPcmOnly | kIntraKinds)) {
        const fs::path log = dir / "mb_types.txt";
        // The exit code is not looked at: if the dump fails, the counts stay zero and the feature
        // is reported as lacking. One thread keeps the rows of different pictures from mixing in
        // the log.
        run_tool_to_files({"ffmpeg", "-hide_banner", "-threads", "1", "-debug", "mb_type", "-i", stream.string(), "-f",
                           "null", "-"},
                          "", log);
        std::size_t pcm = 0, i4 = 0, i16 = 0;
        std::istringstream lines(read_text(log));
        for (std::string line; std::getline(lines, line);) {
            // Log lines carry a bracketed prefix naming the component; the macroblock letters
            // follow it.
            const auto at = line.find("] ");
            if (at == std::string::npos) continue;
            const std::string row = line.substr(at + 2);
            // Only rows made up entirely of P (PCM), i (intra 4x4), I (intra 16x16) and spaces are
            // counted. That drops ordinary log text, but also any row with another macroblock
            // kind, so these two features suit intra-only streams.
            if (row.empty() || row.find_first_not_of("PiI ") != std::string::npos) continue;
            for (char c : row) {
                pcm += c == 'P';
                i4 += c == 'i';
                i16 += c == 'I';
            }
        }
        // PCM-only means that no other counted kind appears, whereas kIntraKinds needs both intra
        // sizes at least once.
        if (pcm > 0 && i4 == 0 && i16 == 0) seen |= kPcmOnly;
        if (i4 > 0 && i16 > 0) seen |= kIntraKinds;
    }
    // Extra features are no failure. Asking for kPSlices | kMultiRef (5) and seeing only kPSlices
    // (1) leaves 4, reported as 0x4.
    const unsigned lacking = features & ~seen;
    return lacking == 0 ? "" : fmt::format("stream lacks features {:#x}", lacking);
}

class H264CabacDecode : public ::testing::TestWithParam<CabacStream> {};

TEST_P(H264CabacDecode, MatchesFfmpegWithAndWithoutLoopFilter) {
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-cabac");
    const fs::path stream = make_stream(GetParam(), dir);
    // EXPECT lets the comparison with ffmpeg run even when the stream lacks a feature, so one run
    // shows both results.
    EXPECT_EQ(missing_features(stream, GetParam().features, dir), "");
    expect_decodes_like_ffmpeg(stream, GetParam().frames, dir.path());
}

// The stream name becomes the test's suffix, which lets a single stream be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Streams, H264CabacDecode, ::testing::ValuesIn(cabac_streams()),
                         [](const auto& info) { return std::string(info.param.name); });

// Streams outside what the decoder supports (libx264 writes them with CABAC) are refused with the
// parameter-set check's text and give no picture.
TEST(H264CabacDecode, UnsupportedStreamsAreRefusedWithTheirText) {
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-refused");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"interlaced", {"-pix_fmt", "yuv420p", "-x264-params", "interlaced=1"},
         "unsupported: interlaced (field / MBAFF) coding"},
        {"yuv422p", {"-pix_fmt", "yuv422p"}, "unsupported: chroma_format_idc 2 (only 4:2:0 is implemented)"},
        {"yuv444p", {"-pix_fmt", "yuv444p"}, "unsupported: chroma_format_idc 3 (only 4:2:0 is implemented)"},
        {"ten_bit", {"-pix_fmt", "yuv420p10le"}, "unsupported: bit depth luma 10 chroma 10 (only 8-bit is implemented)"},
        {"lossless_444", {"-pix_fmt", "yuv444p", "-qp", "0"}, "unsupported: chroma_format_idc 3 (only 4:2:0 is implemented)"},
        {"lossless_420", {"-pix_fmt", "yuv420p", "-qp", "0"}, "unsupported: qpprime_y_zero_transform_bypass (lossless)"},
    };
    // lossless_444 breaks two limits at once and expects the chroma text, which pins the order of
    // the checks: chroma format before lossless.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / (std::string(c.name) + ".h264");
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=64x48:rate=25", "-frames:v", "3", "-c:v", "libx264", "-threads", "1"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(out.string());
        const fs::path err = dir / "encode.txt";
        ASSERT_EQ(run_tool_to_files(argv, "", err), 0) << read_text(err);
        std::string problem;
        const auto pictures = quorvane::video::test::our_decode(out, false, problem);
        // The problem text has a prefix ending in the first ": "; the 2 skips that separator. The
        // cut must be at the first one, because the expected messages contain ": " themselves.
        EXPECT_EQ(problem.substr(problem.find(": ") + 2), c.error) << problem;
        EXPECT_TRUE(pictures.empty());
    }
}

// CABAC pictures allocate per picture, slice and row, never per macroblock: the same content at
// twice the width costs exactly as many allocations.
TEST(H264CabacDecodeAllocation, NoAllocationPerMacroblock) {
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-cabac-alloc");
    std::vector<std::size_t> totals;
    // Both pictures are 4 macroblock rows high, 10 and 20 macroblocks wide, so only the number of
    // macroblocks per row differs.
    for (const char* source : {"testsrc2=size=160x64:rate=25,noise=alls=8:allf=t",
                               "testsrc2=size=320x64:rate=25,noise=alls=8:allf=t"}) {
        // Fixed B placement and no scene cuts keep the picture types independent of the content;
        // otherwise the two widths could differ in their slices and so in their allocations.
        const CabacStream def{"alloc", source, 12, false,
                              {"-profile:v", "high", "-bf", "2", "-x264-params",
                               "b-adapt=0:scenecut=0:8x8dct=1:ref=2:slices=2:weightb=1:direct=spatial"}};
        const auto units = quorvane::video::test::access_units(read_bytes(make_stream(def, dir)));
        ASSERT_EQ(units.size(), 12u);
        // One thread keeps the work, and with it the count, the same from run to run.
        Decoder d = Decoder::with_threads(1);
        std::size_t out = 0;
        // The first three access units are decoded before counting starts, so one-time set-up
        // costs stay out of the totals.
        for (std::size_t i = 0; i < 3; ++i) {
            auto r = d.decode(units[i], i);
            ASSERT_TRUE(r) << r.error().message();
            out += r->size();
        }
        // The counter covers the whole process, so nothing unrelated that allocates may be put
        // between this reading and the one after the loop.
        const std::size_t before = quorvane::test::allocations_in_process();
        for (std::size_t i = 3; i < units.size(); ++i) {
            auto r = d.decode(units[i], i);
            ASSERT_TRUE(r) << r.error().message();
            out += r->size();
        }
        totals.push_back(quorvane::test::allocations_in_process() - before);
        // Pictures held back for output order come out only here. The flush follows the second
        // reading, so its allocations are not counted.
        out += d.flush().size();
        EXPECT_EQ(out, 12u);
    }
    EXPECT_EQ(totals[0], totals[1]);
    // 9 pictures are measured (12 less the 3 decoded first), each with 4 rows and 2 slices: 16
    // allocations per row, 16 per slice and 40 per picture make 136, so the total must stay below
    // 1224.
    EXPECT_LT(totals[0], 9u * (4 * 16 + 2 * 16 + 40));
}

}  // namespace
