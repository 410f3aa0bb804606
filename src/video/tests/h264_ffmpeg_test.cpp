// Streams made by ffmpeg's libx264 at test time, read by our header layers and compared with
// ffmpeg's own reading: every SPS, PPS and slice header field against `-bsf:v trace_headers`, the
// output order of the decoded picture buffer against `ffprobe -show_frames`, the cropped size and
// sample aspect ratio against ffprobe, and custom scaling matrices against the matrix file given
// to the encoder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>
#include <fstream>
#include <map>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "h264_header_pipeline.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/h264/bitstream.h"
#include "video/h264/params.h"
#include "video/h264/slice.h"

namespace {

using namespace quorvane::video;
using namespace quorvane::video::h264;
using quorvane::video::test::HeaderPipeline;
using quorvane::test::read_bytes;
using quorvane::test::read_text;
using quorvane::test::run_tool_to_files;
using quorvane::test::TempDir;
namespace fs = std::filesystem;

// What a stream must show, so that each one really exercises the syntax it was made for.
enum Feature : unsigned {
    // One bit per feature. A spec lists the bits it needs, the test collects the bits it finds in
    // `seen`, and bits beyond the needed ones are no failure.
    kBSlices = 1, kListMods = 2, kMmcos = 4, kWeights = 8, kSlices = 16, kFrameNumWrap = 32,
    kCropping = 64, kHrd = 128, kScaling = 256, kTransform8x8 = 512, kPocType2 = 1024, kCavlc = 2048,
    kNonIdrIntra = 4096, kSeveralIdr = 8192,
};

// One row of the test table. The name also becomes a file name and the suffix of the googletest
// case, so it must be unique and hold just letters, digits and underscores.
struct StreamSpec {
    const char* name;
    const char* source;   // lavfi source
    int frames;
    // Each option and each value is an element of its own, appended unchanged to the ffmpeg
    // command line.
    std::vector<std::string> codec_args;
    unsigned features = 0;
};

// googletest finds this by argument-dependent lookup and prints the stream's name in reports
// instead of the raw bytes of the struct.
void PrintTo(const StreamSpec& s, std::ostream* os) { *os << s.name; }

// Each stream exercises different header syntax or buffer behaviour.
const std::vector<StreamSpec>& streams() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // Sizes and options are chosen to force the listed features. For example, 100x60 is no
    // multiple of 16 and must be coded as 112x64 with cropping, and 300 frames under a keyint of
    // 600 leave frame_num time to wrap.
    static const std::vector<StreamSpec> specs = {
        {"baseline_cavlc", "testsrc=size=176x144:rate=25", 20, {"-profile:v", "baseline"}, kPocType2 | kCavlc},
        {"main_cabac_bframes", "testsrc=size=96x64:rate=25", 30, {"-profile:v", "main", "-bf", "2"}, kBSlices | kWeights},
        {"main_cavlc_bframes", "testsrc=size=96x64:rate=25", 30,
         {"-profile:v", "main", "-bf", "3", "-x264-params", "cabac=0:b-pyramid=none"}, kBSlices | kCavlc},
        {"high_8x8_transform", "testsrc=size=128x96:rate=25", 20, {"-profile:v", "high", "-x264-params", "8x8dct=1"},
         kTransform8x8},
        {"high_cqm_jvt", "testsrc=size=96x64:rate=25", 15, {"-profile:v", "high", "-x264-params", "cqm=jvt"},
         kScaling | kTransform8x8},
        {"slices_per_picture", "testsrc=size=128x128:rate=25", 20, {"-profile:v", "high", "-x264-params", "slices=4"},
         kSlices | kBSlices},
        {"b_pyramid_normal", "testsrc=size=96x64:rate=25", 40,
         {"-profile:v", "high", "-bf", "3", "-x264-params", "b-pyramid=normal:ref=4"}, kBSlices | kListMods | kMmcos},
        {"b_pyramid_strict", "testsrc=size=96x64:rate=25", 40,
         {"-profile:v", "high", "-bf", "4", "-x264-params", "b-pyramid=strict:b-adapt=2:ref=3"},
         kBSlices | kListMods | kMmcos},
        {"long_gop_frame_num_wrap", "testsrc=size=48x32:rate=25", 300,
         {"-profile:v", "main", "-bf", "0", "-g", "600", "-x264-params", "keyint=600:min-keyint=600:scenecut=0:ref=2"},
         kFrameNumWrap | kPocType2 | kListMods},
        {"cropping", "testsrc=size=100x60:rate=25", 20, {"-profile:v", "high", "-bf", "2"}, kCropping},
        {"weighted_prediction_fade", "testsrc=size=96x64:rate=25,fade=in:0:25", 30,
         {"-profile:v", "high", "-bf", "2", "-x264-params", "weightp=2:weightb=1:ref=3"}, kWeights | kBSlices},
        {"vui_hrd_colour", "testsrc=size=64x48:rate=30000/1001,setsar=16/11", 20,
         {"-profile:v", "high", "-b:v", "300k", "-maxrate", "300k", "-bufsize", "600k", "-x264-params",
          "nal-hrd=vbr:colorprim=bt709:transfer=bt709:colormatrix=bt709:fullrange=on:chromaloc=1:overscan=show"},
         kHrd},
        {"short_gops_open", "testsrc=size=64x48:rate=25", 45,
         {"-profile:v", "high", "-bf", "3", "-g", "12", "-x264-params", "open-gop=1:scenecut=0"},
         kNonIdrIntra | kBSlices | kFrameNumWrap},
        {"short_gops_closed", "testsrc=size=64x48:rate=25", 45,
         {"-profile:v", "main", "-bf", "2", "-g", "8", "-x264-params", "scenecut=0:ref=5"}, kSeveralIdr | kBSlices},
        {"intra_only", "testsrc=size=64x48:rate=25", 10, {"-profile:v", "high", "-g", "1"}, kSeveralIdr},
        {"sar_extended", "testsrc=size=80x48:rate=25,setsar=7/5", 10, {"-profile:v", "main", "-bf", "0"}, kPocType2},
    };
    return specs;
}

// Encodes `spec` into `dir`/name.h264; fails the test when ffmpeg is missing or refuses.
fs::path make_stream(const StreamSpec& spec, const fs::path& dir, const std::vector<std::string>& extra = {}) {
    // A spec's name decides its files, so two calls with the same spec and directory overwrite
    // each other.
    const fs::path out = dir / (std::string(spec.name) + ".h264");
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                     "-i", spec.source, "-frames:v", std::to_string(spec.frames),
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-threads", "1"};
    argv.insert(argv.end(), spec.codec_args.begin(), spec.codec_args.end());
    // The extra options come after the spec's own and before the output path, because ffmpeg
    // applies output options to the file that follows them.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out.string());
    const fs::path err = dir / (std::string(spec.name) + ".encode.txt");
    const int rc = run_tool_to_files(argv, "", err.string());
    // The ASSERT macros need a void function, so this records the failure and the path is returned
    // anyway. Callers must check the data they read from it.
    EXPECT_EQ(rc, 0) << "ffmpeg could not make " << spec.name << ": " << read_text(err);
    return out;
}

// --- ffmpeg's header trace --------------------------------------------------------------------

struct TraceField {
    // One syntax element as ffmpeg printed it. `pos` counts bits from the start of the NAL unit,
    // header byte included, and `bits` is the length of the coded bit string; trace_header_end
    // needs both.
    std::string name;
    std::int64_t value;
    std::uint64_t pos;
    std::uint64_t bits;
};

// The fields of one NAL unit in coded order. The title is the heading line ffmpeg printed before
// them and serves failure messages alone.
struct TraceNal {
    std::string title;
    std::vector<TraceField> fields;
};

// Turns ffmpeg's log into one TraceNal per NAL unit, in stream order, so that entry i can be
// paired with the i-th unit our own splitter finds.
std::vector<TraceNal> read_trace(const fs::path& stream, const fs::path& dir) {
    const fs::path err = dir / "trace.txt";
    // Stream copy leaves the coded data as it is while the filter logs it. The trace goes to
    // standard error at the normal log level, so no -loglevel error is given here, unlike in
    // make_stream.
    const int rc = run_tool_to_files({"ffmpeg", "-hide_banner", "-i", stream.string(), "-c:v", "copy", "-bsf:v",
                             "trace_headers", "-f", "null", "-"},
                            "", err.string());
    EXPECT_EQ(rc, 0) << read_text(err);
    std::istringstream in(read_text(err));
    std::vector<TraceNal> nals;
    std::string line;
    std::string title;
    bool in_packets = false;
    const std::string marker = "[trace_headers @ ";
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test; other log lines are skipped.
        if (line.rfind(marker, 0) != 0) continue;
        const std::size_t close = line.find("] ");
        if (close == std::string::npos) continue;
        // Drops the logger's prefix with the pointer value in it, which differs from run to run.
        const std::string rest = line.substr(close + 2);
        // A field line: "<bit position> <name> <bits> = <value>".
        std::istringstream words(rest);
        std::string pos, name, bits, eq, value;
        // The tests together tell fields from headings. "8 profile_idc 01100100 = 100" passes and
        // gives position 8, 8 bits and value 100. A heading fails on its first character, on the
        // equals sign or on the third word, which must consist of zeros and ones. The && chain
        // reads the words before it looks at them.
        const bool is_field = !rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0])) &&
                              static_cast<bool>(words >> pos >> name >> bits >> eq >> value) && eq == "=" &&
                              bits.find_first_not_of("01") == std::string::npos;
        if (is_field) {
            if (!in_packets) continue;  // the extradata copy of the first parameter sets
            // This is the first bit of a NAL unit header, so it starts a new record under the
            // latest heading.
            if (name == "forbidden_zero_bit") nals.push_back(TraceNal{title, {}});
            // back() below needs a record, so fields before the first NAL unit start are dropped.
            if (nals.empty()) continue;
            nals.back().fields.push_back(TraceField{name, std::stoll(value), std::stoull(pos), bits.size()});
        } else {
            // Once set, the flag stays set for the rest of the log. The line itself becomes the
            // title too, until the next heading replaces it.
            if (rest.rfind("Packet:", 0) == 0) in_packets = true;
            title = rest;
        }
    }
    return nals;
}

// Our reading of one NAL unit as (ffmpeg field name, value) pairs. Optional names are compared
// when ffmpeg prints them and otherwise must hold their defaults.
struct Ours {
    // A queue per name, because one NAL unit can repeat a name, as with several
    // memory_management_control_operation values. Values of the same name must be added in coded
    // order; the order between different names does not matter.
    std::map<std::string, std::deque<std::int64_t>> fields;
    std::map<std::string, std::int64_t> optional;  // name -> value when absent from the trace
    // For elements that must be in the trace whenever we add them: a leftover value is reported by
    // compare.
    void add(const std::string& name, std::int64_t v) { fields[name].push_back(v); }
    // For elements ffmpeg may leave out. If the trace has the name, the values must match; if not,
    // ours must equal `absent`, the value the standard infers.
    void opt(const std::string& name, std::int64_t v, std::int64_t absent) {
        fields[name].push_back(v);
        optional[name] = absent;
    }
};

// May run twice for one SPS, for the NAL and then the VCL parameters. The names are the same both
// times, so the calls must follow the coded order for the queues to line up.
void add_hrd(Ours& o, const HrdParameters& h) {
    // Our structs hold the real counts and lengths, while the trace shows the coded numbers; the
    // minus one undoes what the parser added. The same holds for the other minus terms in the
    // describe functions.
    o.add("cpb_cnt_minus1", h.cpb_cnt - 1);
    o.add("bit_rate_scale", h.bit_rate_scale);
    o.add("cpb_size_scale", h.cpb_size_scale);
    for (std::size_t i = 0; i < h.cpb_cnt; ++i) {
        o.add(fmt::format("bit_rate_value_minus1[{}]", i), h.bit_rate_value_minus1[i]);
        o.add(fmt::format("cpb_size_value_minus1[{}]", i), h.cpb_size_value_minus1[i]);
        o.add(fmt::format("cbr_flag[{}]", i), h.cbr_flag[i]);
    }
    o.add("initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length - 1);
    o.add("cpb_removal_delay_length_minus1", h.cpb_removal_delay_length - 1);
    o.add("dpb_output_delay_length_minus1", h.dpb_output_delay_length - 1);
    o.add("time_offset_length", h.time_offset_length);
}

// Rebuilds the coded syntax from our decoded SPS. The conditions follow the syntax tables of the
// standard: an element added where the stream has none would be reported as a difference, and so
// would one left out.
Ours describe(const Sps& s) {
    Ours o;
    o.add("profile_idc", s.profile_idc);
    // Flag 0 is the top bit of the byte and the two lowest bits are reserved. With 0x40, i = 1
    // gives (0x40 >> 6) & 1 = 1 and the other flags give 0.
    for (int i = 0; i < 6; ++i)
        o.add(fmt::format("constraint_set{}_flag", i), (s.constraint_flags >> (7 - i)) & 1);
    o.add("reserved_zero_2bits", s.constraint_flags & 3);
    o.add("level_idc", s.level_idc);
    o.add("seq_parameter_set_id", s.seq_parameter_set_id);
    // These five are coded for the High family of profiles alone. For Baseline and Main the
    // inferred values are 4:2:0, 8 bits and no scaling matrix.
    o.opt("chroma_format_idc", s.chroma_format_idc, 1);
    o.opt("bit_depth_luma_minus8", s.bit_depth_luma - 8, 0);
    o.opt("bit_depth_chroma_minus8", s.bit_depth_chroma - 8, 0);
    o.opt("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag, 0);
    o.opt("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag, 0);
    o.add("log2_max_frame_num_minus4", s.log2_max_frame_num - 4);
    o.add("pic_order_cnt_type", s.pic_order_cnt_type);
    // Types 0 and 1 carry further elements; type 2 derives output order from frame_num and has
    // none.
    if (s.pic_order_cnt_type == 0) o.add("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb - 4);
    if (s.pic_order_cnt_type == 1) {
        o.add("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
        o.add("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
        o.add("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
        o.add("num_ref_frames_in_pic_order_cnt_cycle", static_cast<std::int64_t>(s.offset_for_ref_frame.size()));
        for (std::size_t i = 0; i < s.offset_for_ref_frame.size(); ++i)
            o.add(fmt::format("offset_for_ref_frame[{}]", i), s.offset_for_ref_frame[i]);
    }
    o.add("max_num_ref_frames", s.max_num_ref_frames);
    // ffmpeg's name for this element is shorter than the field's, and the trace name is what
    // counts here.
    o.add("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
    o.add("pic_width_in_mbs_minus1", s.pic_width_in_mbs - 1);
    o.add("pic_height_in_map_units_minus1", s.pic_height_in_map_units - 1);
    o.add("frame_mbs_only_flag", s.frame_mbs_only_flag);
    if (!s.frame_mbs_only_flag) o.add("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
    o.add("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
    o.add("frame_cropping_flag", s.frame_cropping_flag);
    if (s.frame_cropping_flag) {
        o.add("frame_crop_left_offset", s.frame_crop_left_offset);
        o.add("frame_crop_right_offset", s.frame_crop_right_offset);
        o.add("frame_crop_top_offset", s.frame_crop_top_offset);
        o.add("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
    }
    o.add("vui_parameters_present_flag", s.vui.has_value());
    // Without a VUI nothing more is coded, so no VUI name may be added.
    if (!s.vui) return o;
    const Vui& v = *s.vui;
    // The flag is not stored but derived from the idc. If the stream codes the flag as 0, ffmpeg
    // prints no idc and ours must be the default 0.
    o.opt("aspect_ratio_info_present_flag", v.aspect_ratio_idc != 0, 0);
    o.opt("aspect_ratio_idc", v.aspect_ratio_idc, 0);
    // 255 is Extended_SAR, where the ratio is written out. For other values it comes from a table,
    // so width and height are not in the stream and must not be added.
    if (v.aspect_ratio_idc == 255) {
        o.add("sar_width", v.sar_width);
        o.add("sar_height", v.sar_height);
    }
    o.add("overscan_info_present_flag", v.overscan_appropriate_flag.has_value());
    if (v.overscan_appropriate_flag) o.add("overscan_appropriate_flag", *v.overscan_appropriate_flag);
    // Whether the signal type and colour description were coded is not kept; the values are.
    o.optional["video_signal_type_present_flag"] = 0;
    // A default without a value: compare then accepts whatever the trace shows for this name.
    o.optional["colour_description_present_flag"] = 0;
    // When not coded, the format is 5 and the three colour values are 2, all meaning unspecified.
    o.opt("video_format", v.video_format, 5);
    o.opt("video_full_range_flag", v.video_full_range_flag, 0);
    o.opt("colour_primaries", v.colour_primaries, 2);
    o.opt("transfer_characteristics", v.transfer_characteristics, 2);
    o.opt("matrix_coefficients", v.matrix_coefficients, 2);
    o.add("chroma_loc_info_present_flag", v.chroma_sample_loc.has_value());
    if (v.chroma_sample_loc) {
        o.add("chroma_sample_loc_type_top_field", v.chroma_sample_loc->chroma_sample_loc_type_top_field);
        o.add("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc->chroma_sample_loc_type_bottom_field);
    }
    o.add("timing_info_present_flag", v.timing.has_value());
    if (v.timing) {
        o.add("num_units_in_tick", v.timing->num_units_in_tick);
        o.add("time_scale", v.timing->time_scale);
        o.add("fixed_frame_rate_flag", v.timing->fixed_frame_rate_flag);
    }
    o.add("nal_hrd_parameters_present_flag", v.nal_hrd_parameters.has_value());
    // Must stay ahead of the VCL call below, since both fill the same queues.
    if (v.nal_hrd_parameters) add_hrd(o, *v.nal_hrd_parameters);
    o.add("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters.has_value());
    if (v.vcl_hrd_parameters) add_hrd(o, *v.vcl_hrd_parameters);
    // Coded once, after both parameter sets, and if at least one of them is present.
    if (v.nal_hrd_parameters || v.vcl_hrd_parameters) o.add("low_delay_hrd_flag", v.low_delay_hrd_flag);
    o.add("pic_struct_present_flag", v.pic_struct_present_flag);
    o.add("bitstream_restriction_flag", v.bitstream_restriction.has_value());
    if (v.bitstream_restriction) {
        const BitstreamRestriction& b = *v.bitstream_restriction;
        o.add("motion_vectors_over_pic_boundaries_flag", b.motion_vectors_over_pic_boundaries_flag);
        o.add("max_bytes_per_pic_denom", b.max_bytes_per_pic_denom);
        o.add("max_bits_per_mb_denom", b.max_bits_per_mb_denom);
        o.add("log2_max_mv_length_horizontal", b.log2_max_mv_length_horizontal);
        o.add("log2_max_mv_length_vertical", b.log2_max_mv_length_vertical);
        o.add("max_num_reorder_frames", b.max_num_reorder_frames);
        o.add("max_dec_frame_buffering", b.max_dec_frame_buffering);
    }
    return o;
}

// Same scheme as for the SPS. The last three elements sit in an optional tail of the PPS, so they
// are added with opt.
Ours describe(const Pps& p) {
    Ours o;
    o.add("pic_parameter_set_id", p.pic_parameter_set_id);
    o.add("seq_parameter_set_id", p.seq_parameter_set_id);
    o.add("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
    o.add("bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
    o.add("num_slice_groups_minus1", p.num_slice_groups - 1);
    o.add("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active - 1);
    o.add("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active - 1);
    o.add("weighted_pred_flag", p.weighted_pred_flag);
    o.add("weighted_bipred_idc", p.weighted_bipred_idc);
    o.add("pic_init_qp_minus26", p.pic_init_qp - 26);
    o.add("pic_init_qs_minus26", p.pic_init_qs - 26);
    o.add("chroma_qp_index_offset", p.chroma_qp_index_offset);
    o.add("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
    o.add("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
    o.add("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
    o.opt("transform_8x8_mode_flag", p.transform_8x8_mode_flag, 0);
    o.opt("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag, 0);
    // If absent, the second offset equals the first, not zero. With chroma_qp_index_offset -2 and
    // no tail, our value must be -2 as well.
    o.opt("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset, p.chroma_qp_index_offset);
    return o;
}

// Needs the parameter sets this slice refers to, because they decide which elements a slice header
// contains.
Ours describe(const SliceHeader& h, const Sps& sps, const Pps& pps) {
    Ours o;
    o.add("nal_ref_idc", h.nal_ref_idc);
    o.add("nal_unit_type", h.nal_unit_type);
    o.add("first_mb_in_slice", h.first_mb_in_slice);
    // The trace shows the number as coded, so the coded value is compared; the conditions below
    // use slice_type.
    o.add("slice_type", h.slice_type_coded);
    o.add("pic_parameter_set_id", h.pic_parameter_set_id);
    if (sps.separate_colour_plane_flag) o.add("colour_plane_id", h.colour_plane_id);
    o.add("frame_num", h.frame_num);
    if (!sps.frame_mbs_only_flag) o.add("field_pic_flag", h.field_pic_flag);
    if (h.field_pic_flag) o.add("bottom_field_flag", h.bottom_field_flag);
    if (h.idr) o.add("idr_pic_id", h.idr_pic_id);
    if (sps.pic_order_cnt_type == 0) {
        o.add("pic_order_cnt_lsb", h.pic_order_cnt_lsb);
        // A bottom offset exists just for frames, not for single fields.
        if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
            o.add("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
    }
    if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        o.add("delta_pic_order_cnt[0]", h.delta_pic_order_cnt[0]);
        if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
            o.add("delta_pic_order_cnt[1]", h.delta_pic_order_cnt[1]);
    }
    if (pps.redundant_pic_cnt_present_flag) o.add("redundant_pic_cnt", h.redundant_pic_cnt);
    const bool b = h.slice_type == kSliceB;
    const bool intra = h.slice_type == kSliceI || h.slice_type == kSliceSI;
    if (b) o.add("direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag);
    if (!intra) {
        // The override flag is not kept; the counts are, and ffmpeg prints them only when overridden.
        o.optional["num_ref_idx_active_override_flag"] = 0;
        // If the header does not override the count, the PPS default applies. A default of 3 with
        // no override means both sides of the comparison are 2.
        o.opt("num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active - 1, pps.num_ref_idx_l0_default_active - 1);
        if (b)
            o.opt("num_ref_idx_l1_active_minus1", h.num_ref_idx_l1_active - 1, pps.num_ref_idx_l1_default_active - 1);
        // P slices have one list, B slices two.
        for (int list = 0; list < (b ? 2 : 1); ++list) {
            const auto& mods = h.ref_pic_list_mods[list];
            o.add(fmt::format("ref_pic_list_modification_flag_l{}", list), !mods.empty());
            for (const RefPicListMod& m : mods) {
                o.add("modification_of_pic_nums_idc", m.modification_of_pic_nums_idc);
                // Operation 2 names a long-term picture; the others carry a picture number
                // difference. The idc goes in first because the stream alternates idc and operand.
                o.add(m.modification_of_pic_nums_idc == 2 ? "long_term_pic_num" : "abs_diff_pic_num_minus1", m.value);
            }
            // The loop in the stream ends with idc 3, which our list does not keep. One entry {0,
            // 1} thus becomes flag 1, idc 0, difference 1, idc 3. With no entries the flag is 0
            // and no end mark follows.
            if (!mods.empty()) o.add("modification_of_pic_nums_idc", 3);
        }
    }
    if (h.pred_weight_table) {
        const PredWeightTable& t = *h.pred_weight_table;
        o.add("luma_log2_weight_denom", t.luma_log2_weight_denom);
        o.add("chroma_log2_weight_denom", t.chroma_log2_weight_denom);
        // A list without entries adds nothing, so no test for B slices is needed here.
        for (int list = 0; list < 2; ++list) {
            const int l = list;
            for (std::size_t i = 0; i < t.entries[list].size(); ++i) {
                const WeightEntry& e = t.entries[list][i];
                o.add(fmt::format("luma_weight_l{}_flag[{}]", l, i), e.luma_weight_flag);
                // Weights and offsets are coded only behind their flag. Without it our entry may
                // hold inferred values, which must not be added.
                if (e.luma_weight_flag) {
                    o.add(fmt::format("luma_weight_l{}[{}]", l, i), e.luma_weight);
                    o.add(fmt::format("luma_offset_l{}[{}]", l, i), e.luma_offset);
                }
                o.add(fmt::format("chroma_weight_l{}_flag[{}]", l, i), e.chroma_weight_flag);
                if (e.chroma_weight_flag) {
                    // The last index is the chroma plane: 0 for Cb, 1 for Cr.
                    o.add(fmt::format("chroma_weight_l{}[{}][0]", l, i), e.cb_weight);
                    o.add(fmt::format("chroma_offset_l{}[{}][0]", l, i), e.cb_offset);
                    o.add(fmt::format("chroma_weight_l{}[{}][1]", l, i), e.cr_weight);
                    o.add(fmt::format("chroma_offset_l{}[{}][1]", l, i), e.cr_offset);
                }
            }
        }
    }
    // Pictures not used for reference carry no marking syntax. IDR pictures have two flags, other
    // reference pictures an optional list of operations.
    if (h.nal_ref_idc != 0) {
        if (h.idr) {
            o.add("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag);
            o.add("long_term_reference_flag", h.long_term_reference_flag);
        } else {
            o.add("adaptive_ref_pic_marking_mode_flag", h.adaptive_ref_pic_marking_mode_flag);
            for (const Mmco& m : h.mmcos) {
                const std::uint32_t op = m.memory_management_control_operation;
                o.add("memory_management_control_operation", op);
                // Which operands follow depends on the operation. Operation 3 has two, the picture
                // number difference and then the long-term index; operation 5 has none.
                if (op == 1 || op == 3) o.add("difference_of_pic_nums_minus1", m.difference_of_pic_nums_minus1);
                if (op == 2) o.add("long_term_pic_num", m.long_term_pic_num);
                if (op == 3 || op == 6) o.add("long_term_frame_idx", m.long_term_frame_idx);
                if (op == 4) o.add("max_long_term_frame_idx_plus1", m.max_long_term_frame_idx_plus1);
            }
            // The list ends with operation 0, which is not kept in mmcos. It is coded even for an
            // empty list, as long as the mode flag is set.
            if (h.adaptive_ref_pic_marking_mode_flag) o.add("memory_management_control_operation", 0);
        }
    }
    // Intra slices use fixed CABAC start tables and so carry no init index.
    if (pps.entropy_coding_mode_flag && !intra) o.add("cabac_init_idc", h.cabac_init_idc);
    o.add("slice_qp_delta", h.slice_qp_delta);
    if (h.slice_type == kSliceSP) o.add("sp_for_switch_flag", h.sp_for_switch_flag);
    if (h.slice_type == kSliceSP || h.slice_type == kSliceSI) o.add("slice_qs_delta", h.slice_qs_delta);
    if (pps.deblocking_filter_control_present_flag) {
        o.add("disable_deblocking_filter_idc", h.disable_deblocking_filter_idc);
        // 1 switches the filter off for the slice, and the two offsets are then not coded.
        if (h.disable_deblocking_filter_idc != 1) {
            o.add("slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2);
            o.add("slice_beta_offset_div2", h.slice_beta_offset_div2);
        }
    }
    return o;
}

// Names that take no part in the comparison. Alignment and stop bits hold no header value.
bool ignored(const std::string& name) {
    static const char* kNames[] = {"forbidden_zero_bit", "rbsp_stop_one_bit", "rbsp_alignment_zero_bit",
                                   "cabac_alignment_one_bit"};
    for (const char* n : kNames)
        if (name == n) return true;
    // Scaling lists are checked as whole matrices against the encoder's matrix file.
    return name.find("scaling_list_present_flag") != std::string::npos || name.rfind("delta_scale", 0) == 0;
}

// Compares one NAL unit; returns the first difference ("" when none).
std::string compare(const TraceNal& t, Ours ours, const std::string& where) {
    // First pass, driven by the trace: each field takes the next value from our queue of the same
    // name. `ours` is a copy because the queues are used up on the way.
    for (const TraceField& f : t.fields) {
        // The SPS and PPS descriptions leave out the NAL unit header, the slice description has
        // it. These two names are therefore compared if we supplied them.
        if (ignored(f.name) || (f.name == "nal_ref_idc" && !ours.fields.count(f.name)) ||
            (f.name == "nal_unit_type" && !ours.fields.count(f.name)))
            continue;
        auto it = ours.fields.find(f.name);
        if (it == ours.fields.end() || it->second.empty()) {
            // Reached with no value of ours left. That is fine for a name with a default, and a
            // difference for any other.
            auto opt = ours.optional.find(f.name);
            if (opt != ours.optional.end()) continue;  // a flag we do not keep
            return where + ": ffmpeg has " + f.name + " = " + std::to_string(f.value) + ", we have nothing";
        }
        const std::int64_t mine = it->second.front();
        it->second.pop_front();
        if (mine != f.value)
            return where + ": " + f.name + " is " + std::to_string(f.value) + " for ffmpeg, " + std::to_string(mine) +
                   " for us";
    }
    // Second pass: what is left in the queues was missing from the trace. An opt value must equal
    // its default, so a leftover transform_8x8_mode_flag of 0 passes and 1 is reported. An add
    // value has no default and is a difference in any case.
    for (auto& [name, values] : ours.fields) {
        if (values.empty()) continue;
        auto opt = ours.optional.find(name);
        if (opt == ours.optional.end())
            return where + ": we have " + name + " = " + std::to_string(values.front()) + ", ffmpeg has nothing";
        if (values.front() != opt->second)
            return where + ": " + name + " absent for ffmpeg but " + std::to_string(values.front()) + " for us";
    }
    return "";
}

// Bit position where ffmpeg's slice header ends (after the NAL unit header byte).
std::uint64_t trace_header_end(const TraceNal& t) {
    // Positions count from the NAL unit header, while header_bits counts from the byte after it,
    // hence the 8 taken off.
    std::uint64_t end = 0;
    for (const TraceField& f : t.fields) {
        // CABAC slice data starts on a byte boundary, and the padding before it is not part of the
        // header. The first padding bit marks the end.
        if (f.name == "cabac_alignment_one_bit") return f.pos - 8;
        // With no padding the last field decides: one at position 40 with 3 bits ends at 43, which
        // gives 35.
        end = f.pos + f.bits;
    }
    return end - 8;
}

// No shared set-up; the class exists to carry the parameter type.
class H264Ffmpeg : public ::testing::TestWithParam<StreamSpec> {};

// The three parts build on each other: the first fills the parameter set tables that the third
// reads, and all three use the same encoded stream.
TEST_P(H264Ffmpeg, HeadersAndOutputOrderMatch) {
    const StreamSpec& spec = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const fs::path stream = make_stream(spec, dir.path());
    const std::vector<std::uint8_t> data = read_bytes(stream);
    // Stops here if make_stream failed, as that function cannot end the test itself.
    ASSERT_FALSE(data.empty());

    // 1. Every parameter set and slice header, field by field.
    const std::vector<TraceNal> trace = read_trace(stream, dir.path());
    const std::vector<bitstream::Bytes> nals = bitstream::annexb_nals(data);
    // Fatal, because the loop pairs trace[i] with nals[i] and would run past the end of the
    // shorter one.
    ASSERT_EQ(trace.size(), nals.size()) << "NAL unit count differs from ffmpeg's";
    // Filled while walking the stream, so each PPS and slice is parsed against the sets that came
    // before it, as in a decoder.
    SpsTable sps{};
    PpsTable pps{};
    std::size_t slices = 0;
    unsigned seen = 0;
    std::uint32_t prev_frame_num = 0;
    int idrs = 0;
    for (std::size_t i = 0; i < nals.size(); ++i) {
        // The low five bits of the header byte are the type and the two bits above them
        // nal_ref_idc. 0x67 gives type 7, an SPS, with nal_ref_idc 3.
        const std::uint8_t type = nals[i][0] & 0x1F;
        // The header byte is cut off first, so parsers count bits from the byte after it.
        // Emulation prevention bytes must go before parsing, or the bit positions would shift.
        const std::vector<std::uint8_t> rbsp = bitstream::unescape_rbsp(nals[i].subspan(1));
        const std::string where = std::string(spec.name) + " NAL " + std::to_string(i) + " (" + trace[i].title + ")";
        std::string diff;
        // 7 is an SPS, 8 a PPS, 1 and 5 are slices of non-IDR and IDR pictures. Other types, such
        // as SEI, leave `diff` empty and pass.
        if (type == 7) {
            auto s = Sps::parse(rbsp);
            ASSERT_TRUE(s.has_value()) << where << ": " << s.error().message();
            ASSERT_TRUE(s->check_supported().has_value()) << where;
            diff = compare(trace[i], describe(*s), where);
            // Stored under its own id, where a later set with the same id replaces it.
            sps[s->seq_parameter_set_id] = std::make_shared<const Sps>(*s);
        } else if (type == 8) {
            auto p = Pps::parse(rbsp, sps);
            ASSERT_TRUE(p.has_value()) << where << ": " << p.error().message();
            diff = compare(trace[i], describe(*p), where);
            pps[p->pic_parameter_set_id] = std::make_shared<const Pps>(*p);
        } else if (type == 1 || type == 5) {
            // The parser resolves the slice's parameter sets through this object, so its sps and
            // pps pointers are read after the success check.
            ParamLookup lookup{sps, pps};
            auto h = SliceHeader::parse(rbsp, (nals[i][0] >> 5) & 3, type, lookup);
            ASSERT_TRUE(h.has_value()) << where << ": " << h.error().message();
            diff = compare(trace[i], describe(*h, *lookup.sps, *lookup.pps), where);
            // Matching fields are not enough: slice data begins at this bit, so a header length
            // off by one would ruin everything after it.
            EXPECT_EQ(h->header_bits, trace_header_end(trace[i])) << where;
            ++slices;
            const Sps& s = *lookup.sps;
            const Pps& p = *lookup.pps;
            if (h->slice_type == kSliceB) seen |= kBSlices;
            if (!h->ref_pic_list_mods[0].empty() || !h->ref_pic_list_mods[1].empty()) seen |= kListMods;
            if (!h->mmcos.empty()) seen |= kMmcos;
            if (h->pred_weight_table) seen |= kWeights;
            if (h->first_mb_in_slice != 0) seen |= kSlices;
            // A drop from one slice to the next, such as 15 to 0, counts as a wrap. IDR pictures
            // are left out because they restart frame_num at 0 anyway.
            if (!h->idr && h->frame_num < prev_frame_num) seen |= kFrameNumWrap;
            if (s.frame_cropping_flag) seen |= kCropping;
            if (s.vui && s.vui->nal_hrd_parameters) seen |= kHrd;
            // Tests the matrices in effect after parsing, not a flag, so it holds whether they
            // came from the SPS or the PPS.
            if (p.scaling_matrices != ScalingMatrices::flat()) seen |= kScaling;
            if (p.transform_8x8_mode_flag) seen |= kTransform8x8;
            if (s.pic_order_cnt_type == 2) seen |= kPocType2;
            if (!p.entropy_coding_mode_flag) seen |= kCavlc;
            if (!h->idr && h->slice_type == kSliceI) seen |= kNonIdrIntra;
            // The short circuit counts an IDR picture at its first slice alone, so four slices
            // count once. The bit is set from the second picture on.
            if (h->idr && h->first_mb_in_slice == 0 && ++idrs > 1) seen |= kSeveralIdr;
            prev_frame_num = h->frame_num;
        }
        // Fatal at the first difference, since later units may depend on the one that was misread.
        ASSERT_EQ(diff, "");
    }
    // Each picture has at least one slice, and more with slices=4.
    EXPECT_GE(slices, static_cast<std::size_t>(spec.frames));
    // Guards against an encoder that silently stops using a feature, which would leave the test
    // passing without covering it.
    EXPECT_EQ(seen & spec.features, spec.features) << "the stream lacks some of the syntax it was made for";

    // 2. Output order of the decoded picture buffer against ffprobe's frame order.
    const fs::path frames_txt = dir.path() / "frames.txt";
    // ffprobe lists frames in output order, each with its place in decoding order. nw=1 drops the
    // section lines, leaving one key=value per line.
    ASSERT_EQ(run_tool_to_files({"ffprobe", "-v", "error", "-threads", "1", "-show_entries",
                        "frame=coded_picture_number", "-of", "default=nw=1", stream.string()},
                       frames_txt.string()),
              0);
    std::vector<std::uint64_t> expected;
    std::istringstream in(read_text(frames_txt));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("coded_picture_number=", 0) == 0) expected.push_back(std::stoull(line.substr(21)));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(spec.frames));
    // Starts again from the raw bytes and keeps its own state, apart from the tables above.
    // output_tags must list pictures by decoding number, counted as ffprobe counts them.
    HeaderPipeline pipeline;
    ASSERT_TRUE(pipeline.feed_stream(data)) << pipeline.first_problem;
    EXPECT_EQ(pipeline.pictures, static_cast<std::uint64_t>(spec.frames));
    EXPECT_EQ(pipeline.output_tags, expected);

    // 3. Cropped size and sample aspect ratio against ffprobe's stream description.
    const fs::path stream_txt = dir.path() / "stream.txt";
    ASSERT_EQ(run_tool_to_files({"ffprobe", "-v", "error", "-show_entries", "stream=width,height,sample_aspect_ratio", "-of",
                        "default=nw=1", stream.string()},
                       stream_txt.string()),
              0);
    // Relies on the encoder using id 0 for its SPS.
    const Sps& s = *sps[0];
    // Crop offsets count in steps of two samples each way for 4:2:0 frames. The 100x60 stream has
    // 7x4 macroblocks and offsets adding up to 6 and 2: 112 - 12 = 100 and 64 - 4 = 60.
    const std::uint32_t unit_x = 2;
    const std::uint32_t unit_y = 2;
    const std::uint32_t width = 16 * s.pic_width_in_mbs - unit_x * (s.frame_crop_left_offset + s.frame_crop_right_offset);
    const std::uint32_t height =
        16 * s.pic_height_in_map_units - unit_y * (s.frame_crop_top_offset + s.frame_crop_bottom_offset);
    // Stands for an unknown ratio, in which case the check below is skipped.
    std::string sar = "0:1";
    if (s.vui && s.vui->sar_width != 0 && s.vui->sar_height != 0)
        sar = std::to_string(s.vui->sar_width) + ":" + std::to_string(s.vui->sar_height);
    const std::string text = read_text(stream_txt);
    // The newline is part of the search, so that a width of 10 would not be found in "width=100".
    EXPECT_NE(text.find("width=" + std::to_string(width) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("height=" + std::to_string(height) + "\n"), std::string::npos) << text;
    if (sar != "0:1") {
        EXPECT_NE(text.find("sample_aspect_ratio=" + sar), std::string::npos) << text;
    }
}

// The generator takes the stream's name as the case name, so a single stream can be picked with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Streams, H264Ffmpeg, ::testing::ValuesIn(streams()),
                         [](const ::testing::TestParamInfo<StreamSpec>& info) { return std::string(info.param.name); });

// Custom scaling matrices: the matrix file given to the encoder (raster order) is what we read.
TEST(H264FfmpegScaling, MatrixFileRoundTrip) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Listed in the order of the l4 index: luma, Cb and Cr for intra, then the same for inter.
    const char* names4[] = {"INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV",
                            "INTER4X4_LUMA", "INTER4X4_CHROMAU", "INTER4X4_CHROMAV"};
    ScalingMatrices expected{};
    std::ostringstream file;
    for (int k = 0; k < 6; ++k) {
        file << names4[k] << " =\n";
        // The encoder keeps one chroma matrix per prediction kind, so Cr repeats Cb.
        const int source = (k == 2 || k == 5) ? k - 1 : k;
        // The values stay between 6 and 51, so they fit a byte and none is zero. For k = 0, i = 1
        // gives 6 + 14 = 20 and its mirror i = 4 gives 6 + 24 + 1 = 31, so the two cannot be
        // swapped unnoticed.
        for (int i = 0; i < 16; ++i) {
            // Not symmetric, so a transposed or zig-zag reading would show.
            const int v = 6 + 3 * source + ((i * 7 + source) % 16) * 2 + i / 4;
            expected.l4[k][i] = static_cast<std::uint8_t>(v);
            // Commas between values and a line end after the last, for one line per matrix.
            file << v << (i < 15 ? "," : "\n");
        }
    }
    const char* names8[] = {"INTRA8X8_LUMA", "INTER8X8_LUMA"};
    for (int k = 0; k < 2; ++k) {
        file << names8[k] << " =\n";
        // Same idea for 8x8, with values from 10 up to at most 85. For k = 0, i = 1 gives 21 and
        // its mirror i = 8 gives 10 + 24 + 1 = 35.
        for (int i = 0; i < 64; ++i) {
            const int v = 10 + 5 * k + ((i * 11 + 3 * k) % 64) + i / 8;
            expected.l8[k][i] = static_cast<std::uint8_t>(v);
            file << v << (i < 63 ? "," : "\n");
        }
    }
    // 4:2:0 with eight lists: the chroma 8x8 lists follow luma.
    expected.l8[2] = expected.l8[4] = expected.l8[0];
    // Even indexes are intra lists and odd ones inter lists.
    expected.l8[3] = expected.l8[5] = expected.l8[1];
    const fs::path cqm = dir.path() / "matrices.cfg";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the encoder opens it.
    std::ofstream(cqm) << file.str();

    const StreamSpec spec{"cqmfile", "testsrc=size=64x48:rate=25", 3, {"-profile:v", "high"}};
    // x264-params separates its entries with colons, so the path must not contain one.
    const fs::path stream = make_stream(spec, dir.path(), {"-x264-params", "cqmfile=" + cqm.string()});
    const auto data = read_bytes(stream);
    SpsTable sps{};
    std::optional<Pps> pps;
    for (bitstream::Bytes nal : bitstream::annexb_nals(data)) {
        const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
        // value() throws if parsing fails, which googletest reports as a failure. The SPS must
        // precede the PPS, whose parser looks it up in this table.
        if ((nal[0] & 0x1F) == 7) sps[0] = std::make_shared<const Sps>(Sps::parse(rbsp).value());
        // The first PPS is kept and later ones are passed over.
        if ((nal[0] & 0x1F) == 8 && !pps) {
            auto p = Pps::parse(rbsp, sps);
            ASSERT_TRUE(p.has_value()) << p.error().message();
            pps = *p;
        }
    }
    ASSERT_TRUE(pps.has_value());
    // The encoder may put the lists into either parameter set. Without this check a stream that
    // carries none would show up merely as wrong matrices.
    EXPECT_TRUE(pps->pic_scaling_matrix_present_flag || sps[0]->seq_scaling_matrix_present_flag);
    // Compares all lists at once in raster order, whichever set they came from. This covers what
    // `ignored` leaves out of the field comparison.
    EXPECT_EQ(pps->scaling_matrices, expected);
}

}  // namespace
