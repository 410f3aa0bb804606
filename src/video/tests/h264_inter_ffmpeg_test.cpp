// P and B streams made by ffmpeg's libx264 at test time (CAVLC), decoded by our decoder and
// compared sample for sample with ffmpeg's own decode, with and without the loop filter.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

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
using quorvane::video::test::compare;
using quorvane::video::test::expect_decodes_like_ffmpeg;
using quorvane::video::test::ffmpeg_decode;
using quorvane::video::test::our_decode;
namespace fs = std::filesystem;

// What a stream must show, so that each one really exercises what it was made for.
enum Feature : unsigned {
    // Each value is its own bit, so a row can OR together what it expects. A failure message
    // prints the bare number: "stream lacks feature 64" means kTemporalDirect.
    kPSlices = 1, kBSlices = 2, kMultiRef = 4, kExplicitWeights = 8, kImplicitWeights = 16, kSpatialDirect = 32,
    kTemporalDirect = 64, kThreeSlices = 128, kFrameNumWrap = 256, kTransform8x8 = 512, kConstrainedIntra = 1024,
    kScaling = 2048,
};

struct InterStream {
    const char* name;
    const char* source;  // lavfi graph
    int frames;
    std::vector<std::string> args;  // encoder arguments after "-c:v libx264"
    // Zero demands no particular feature, though missing_features() still insists on CAVLC.
    unsigned features = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// InterStream. Without it a failing parameter is dumped as raw bytes.
void PrintTo(const InterStream& s, std::ostream* os) { *os << s.name; }

const std::vector<InterStream>& inter_streams() {
    // The scrolling pattern moves content across the picture edges, so vectors point outside it.
    static const char* kScroll = "testsrc2=size=176x144:rate=25,scroll=horizontal=0.03:vertical=0.02";
    // Rows above baseline profile pass "-coder 0" because x264 would otherwise choose CABAC, which
    // missing_features() rejects; baseline has no CABAC to turn off. The 300-frame row sets keyint
    // to 600 so that no second IDR picture resets frame_num before it can wrap.
    static const std::vector<InterStream> streams = {
        {"baseline_partitions_refs", kScroll, 16,
         {"-profile:v", "baseline", "-refs", "4", "-x264-params", "partitions=all"}, kPSlices | kMultiRef},
        {"main_explicit_weights", "testsrc2=size=128x96:rate=25,fade=in:0:14", 14,
         {"-profile:v", "main", "-coder", "0", "-bf", "0", "-x264-params", "weightp=2"}, kPSlices | kExplicitWeights},
        {"b_pyramid_spatial", kScroll, 20,
         {"-profile:v", "main", "-coder", "0", "-bf", "3", "-x264-params", "b-pyramid=normal:weightb=1:direct=spatial"},
         kBSlices | kImplicitWeights | kSpatialDirect},
        {"b_pyramid_temporal", kScroll, 20,
         {"-profile:v", "main", "-coder", "0", "-bf", "3", "-x264-params", "b-pyramid=normal:weightb=1:direct=temporal"},
         kBSlices | kImplicitWeights | kTemporalDirect},
        {"three_slices_three_refs", "testsrc2=size=160x96:rate=25,scroll=horizontal=-0.02", 12,
         {"-profile:v", "main", "-coder", "0", "-bf", "2", "-x264-params", "slices=3:ref=3"},
         kBSlices | kMultiRef | kThreeSlices},
        {"long_gop_frame_num_wrap", "testsrc2=size=48x32:rate=25", 300,
         {"-profile:v", "main", "-coder", "0", "-bf", "2", "-g", "600", "-x264-params", "keyint=600:min-keyint=600:scenecut=0"},
         kPSlices | kBSlices | kFrameNumWrap},
        {"constrained_intra_in_p", "testsrc2=size=128x96:rate=25,scroll=horizontal=0.05,noise=alls=20:allf=t", 8,
         {"-profile:v", "baseline", "-x264-params", "constrained-intra=1"}, kPSlices | kConstrainedIntra},
        {"inter_scaling_matrices", "testsrc2=size=128x96:rate=25,scroll=vertical=0.03,noise=alls=10:allf=t", 10,
         {"-profile:v", "high", "-coder", "0", "-bf", "2", "-qp", "20", "-x264-params", "8x8dct=1:cqm=jvt"},
         kPSlices | kBSlices | kTransform8x8 | kScaling},
        {"dense_residual_8x8", "testsrc2=size=128x96:rate=25,noise=alls=14:allf=t+u", 10,
         {"-profile:v", "high", "-coder", "0", "-bf", "2", "-qp", "12", "-x264-params", "8x8dct=1:partitions=all:ref=2"},
         kPSlices | kBSlices | kTransform8x8},
    };
    return streams;
}

fs::path make_stream(const InterStream& def, const TempDir& dir) {
    const fs::path out = dir / (std::string(def.name) + ".h264");
    // x264's default thread count follows the machine's cores and can change the bitstream, so one
    // thread is fixed here.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     def.source, "-frames:v", std::to_string(def.frames), "-pix_fmt", "yuv420p",
                                     "-c:v", "libx264", "-threads", "1"};
    // ffmpeg applies options to the next file named, so the encoder arguments must go after the
    // input and before the output path.
    argv.insert(argv.end(), def.args.begin(), def.args.end());
    argv.push_back(out.string());
    const fs::path err = dir / "encode.txt";
    // ASSERT_EQ needs a function returning void, so a failed encode is only recorded here and the
    // path is still returned.
    EXPECT_EQ(run_tool_to_files(argv, "", err), 0) << "ffmpeg could not make " << def.name << ": " << read_text(err);
    return out;
}

// Reads the stream's parameter sets and slice headers with our parsers and names the first
// feature it lacks.
std::string missing_features(const fs::path& stream, unsigned features) {
    const std::vector<std::uint8_t> bytes = read_bytes(stream);
    // Both tables are filled as the stream is read, so an SPS must come before the PPS that uses
    // it, and both before their slices.
    SpsTable sps{};
    PpsTable pps{};
    unsigned slices = 0, pictures = 0;
    bool p = false, b = false, multi = false, explicit_w = false, implicit_w = false, spatial = false,
         temporal = false, wrap = false, t8 = false, cavlc = true, constrained = false, scaling = false;
    std::uint32_t last_frame_num = 0;
    for (bitstream::Bytes nal : bitstream::annexb_nals(bytes)) {
        // The low five bits of the first byte are nal_unit_type: 0x67 gives 7 (SPS), 0x68 gives 8
        // (PPS). Types 5 and 1 are IDR and non-IDR slices; other types, such as SEI, are passed
        // over.
        const unsigned type = nal[0] & 0x1F;
        const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
        if (type == 7) {
            auto s = Sps::parse(rbsp);
            if (!s) return "SPS: " + s.error().message();
            sps[s->seq_parameter_set_id] = std::make_shared<const Sps>(*s);
        } else if (type == 8) {
            auto q = Pps::parse(rbsp, sps);
            if (!q) return "PPS: " + q.error().message();
            // This flag starts true and is ANDed, so a single CABAC PPS clears it for good. The
            // other flags start false and are ORed, so one sighting is enough.
            cavlc = cavlc && !q->entropy_coding_mode_flag;
            t8 = t8 || q->transform_8x8_mode_flag;
            constrained = constrained || q->constrained_intra_pred_flag;
            scaling = scaling || q->scaling_matrices != ScalingMatrices::flat();
            pps[q->pic_parameter_set_id] = std::make_shared<const Pps>(*q);
        } else if (type == 5 || type == 1) {
            ParamLookup lookup{sps, pps};
            auto h = SliceHeader::parse(rbsp, (nal[0] >> 5) & 3, static_cast<std::uint8_t>(type), lookup);
            if (!h) return "slice: " + h.error().message();
            ++slices;
            // A slice starting at macroblock 0 opens a new picture. Later slices of that picture
            // add to the slice count only.
            if (h->first_mb_in_slice == 0) {
                ++pictures;
                // A drop in frame_num counts as a wrap, for example 15 followed by 0 with 4-bit
                // numbers. An IDR picture restarts at 0 legitimately and is left out.
                wrap = wrap || (h->frame_num < last_frame_num && !h->idr);
                last_frame_num = h->frame_num;
            }
            p = p || h->slice_type == kSliceP;
            const bool is_b = h->slice_type == kSliceB;
            b = b || is_b;
            multi = multi || h->num_ref_idx_l0_active > 1;
            explicit_w = explicit_w || (h->slice_type == kSliceP && h->pred_weight_table.has_value());
            // Implicit weights are derived from picture order counts and leave no table in the
            // slice header, so they show only as weighted_bipred_idc 2 in the PPS.
            implicit_w = implicit_w || (is_b && lookup.pps->weighted_bipred_idc == 2);
            spatial = spatial || (is_b && h->direct_spatial_mv_pred_flag);
            // Each B slice sets either spatial or temporal. The flag tells which mode the slice
            // selects, not that a macroblock uses direct prediction.
            temporal = temporal || (is_b && !h->direct_spatial_mv_pred_flag);
        }
    }
    // The order here decides which missing feature is reported first. The three-slice test
    // compares totals, so 12 pictures need 36 slices; pictures > 0 keeps a stream without slices
    // from passing as 0 == 3 * 0.
    const std::pair<unsigned, bool> checks[] = {
        {kPSlices, p}, {kBSlices, b}, {kMultiRef, multi}, {kExplicitWeights, explicit_w},
        {kImplicitWeights, implicit_w}, {kSpatialDirect, spatial}, {kTemporalDirect, temporal},
        {kThreeSlices, pictures > 0 && slices == 3 * pictures}, {kFrameNumWrap, wrap}, {kTransform8x8, t8},
        {kConstrainedIntra, constrained}, {kScaling, scaling},
    };
    if (!cavlc) return "stream lacks CAVLC";
    for (const auto& [flag, seen] : checks)
        if ((features & flag) && !seen) return fmt::format("stream lacks feature {}", flag);
    return "";
}

class H264InterDecode : public ::testing::TestWithParam<InterStream> {};

TEST_P(H264InterDecode, MatchesFfmpegWithAndWithoutLoopFilter) {
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-inter");
    const fs::path stream = make_stream(GetParam(), dir);
    // This is an EXPECT, so the decode comparison still runs when a feature is missing.
    EXPECT_EQ(missing_features(stream, GetParam().features), "");
    expect_decodes_like_ffmpeg(stream, GetParam().frames, dir.path());
}

// GoogleTest requires test names to be unique and made of letters, digits and underscores, which
// binds the name field of each stream.
INSTANTIATE_TEST_SUITE_P(Streams, H264InterDecode, ::testing::ValuesIn(inter_streams()),
                         [](const auto& info) { return std::string(info.param.name); });

// P and B pictures allocate per picture, slice and row, never per macroblock: the same content
// at twice the width (twice the macroblocks, the same rows, slices and picture types) costs
// exactly as many allocations.
TEST(H264InterDecodeAllocation, NoAllocationPerMacroblock) {
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-inter-alloc");
    std::vector<std::size_t> totals;
    for (const char* source : {"testsrc2=size=160x64:rate=25,noise=alls=8:allf=t",
                               "testsrc2=size=320x64:rate=25,noise=alls=8:allf=t"}) {
        // b-adapt=0 and scenecut=0 stop the encoder from choosing picture types by content, which
        // could differ between the two widths. The sources are 10 by 4 and 20 by 4 macroblocks.
        const InterStream def{"alloc", source, 12,
                               {"-profile:v", "high", "-coder", "0", "-bf", "2", "-x264-params",
                                "b-adapt=0:scenecut=0:8x8dct=1:ref=2:slices=2:weightb=1:direct=temporal"}};
        const auto units = quorvane::video::test::access_units(read_bytes(make_stream(def, dir)));
        // Stopping here on a wrong count also protects the fixed indexing of the first three units
        // below.
        ASSERT_EQ(units.size(), 12u);
        // A new decoder for each width keeps buffers grown for one from serving the other.
        Decoder d = Decoder::with_threads(1);
        std::size_t out = 0;
        // The first three pictures warm the decoder up outside the count, so one-time allocations
        // don't blur the result. Nine of the twelve pictures are measured.
        for (std::size_t i = 0; i < 3; ++i) {
            auto r = d.decode(units[i], i);
            ASSERT_TRUE(r) << r.error().message();
            out += r->size();
        }
        // The counter covers the whole process, so the result vectors returned by decode() are
        // counted too.
        const std::size_t before = quorvane::test::allocations_in_process();
        for (std::size_t i = 3; i < units.size(); ++i) {
            auto r = d.decode(units[i], i);
            ASSERT_TRUE(r) << r.error().message();
            out += r->size();
        }
        // The difference is taken before flush(), which hands out the pictures still held back and
        // is not part of the measurement.
        totals.push_back(quorvane::test::allocations_in_process() - before);
        out += d.flush().size();
        EXPECT_EQ(out, 12u);
    }
    // One allocation per macroblock would separate the totals by 9 * 40 = 360. Equality can't
    // reveal a cost that grows alike at both widths, so the limit below, 9 * 136 = 1224, caps the
    // amount itself.
    EXPECT_EQ(totals[0], totals[1]);
    // 9 pictures of 4 macroblock rows and 2 slices: a bound that 40 or 80 macroblocks each would break.
    EXPECT_LT(totals[0], 9u * (4 * 16 + 2 * 16 + 40));
}

}  // namespace
