// P and B pictures written by hand, for what libx264 never emits: P_8x8ref0, explicit weights in
// B slices, direct prediction without direct_8x8_inference, long-term references (by memory
// management and by long_term_reference_flag) and frame_num gaps. The pictures are I_PCM
// macroblocks and inter macroblocks without residual; ffmpeg decodes the same bytes as the
// oracle, except for gaps, which ffmpeg conceals its own way.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "h264_ffmpeg_oracle.h"
#include "h264_inter_stream.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/h264/decoder.h"

namespace {

using namespace quorvane::video;
using namespace quorvane::video::h264;
using namespace quorvane::video::test;
using quorvane::test::TempDir;
namespace fs = std::filesystem;

constexpr unsigned kMbW = 5, kMbH = 4;

SpsFields sps_fields(bool direct8x8 = true, bool gaps = false) {
    SpsFields f = small_sps(kMbW, kMbH);
    f.direct8x8 = direct8x8;
    f.gaps = gaps;
    return f;
}

// Random motion: mostly small with fractions, sometimes far beyond the picture in any direction.
struct Motion {
    std::mt19937 rng;
    int component() {
        const unsigned k = rng() % 10;
        if (k < 6) return static_cast<int>(rng() % 33) - 16;
        if (k < 9) return static_cast<int>(rng() % 161) - 80;
        // Far outside; now and then a difference whose sum wraps at 16 bits.
        if (rng() % 8 == 0) return (rng() % 2 ? 1 : -1) * 32767;
        return (rng() % 2 ? 1 : -1) * static_cast<int>(300 + rng() % 400);
    }
    void mvd(BitWriter& w) { w.se(component()).se(component()); }
    // te(v) of a reference index for `count` active entries.
    void ref(BitWriter& w, unsigned count) {
        if (count == 2) w.bit(rng() % 2 != 0);
        else if (count > 2) w.ue(rng() % count);
    }
};

constexpr unsigned kSubParts[4] = {1, 2, 2, 4};

// A P picture of random macroblocks: skips, every partition type, P_8x8 and P_8x8ref0 with every
// sub-partition, and now and then I_PCM.
std::function<void(BitWriter&)> p_picture(unsigned seed, unsigned refs) {
    return [=](BitWriter& w) {
        Motion m{std::mt19937(seed)};
        MbWriter mb(w, kP);
        for (unsigned n = 0; n < kMbW * kMbH; ++n) {
            const unsigned k = m.rng() % 9;
            if (k == 0) {
                mb.skip();
                continue;
            }
            if (k == 8) {
                mb.pcm([&](unsigned i) { return static_cast<std::uint8_t>((i * 37 + seed) % 251); });
                continue;
            }
            const unsigned type = (k - 1) % 5;
            BitWriter& b = mb.begin(type);
            if (type < 3) {
                const unsigned parts = type == 0 ? 1 : 2;
                for (unsigned p = 0; p < parts; ++p) m.ref(b, refs);
                for (unsigned p = 0; p < parts; ++p) m.mvd(b);
            } else {
                unsigned sub[4];
                for (unsigned& s : sub) b.ue(s = m.rng() % 4);
                if (type == 3)
                    for (unsigned q = 0; q < 4; ++q) m.ref(b, refs);
                for (unsigned q = 0; q < 4; ++q)
                    for (unsigned i = 0; i < kSubParts[sub[q]]; ++i) m.mvd(b);
            }
            mb.no_residual();
        }
    };
}

// Prediction flags of B mb_types 1..21 (partition 0, partition 1) and of sub_mb_types 0..12.
constexpr unsigned kBPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
unsigned b_sub_pred(unsigned v) { return v == 0 ? 0 : v <= 3 ? v : v <= 9 ? (v - 4) / 2 + 1 : v - 9; }
unsigned b_sub_parts(unsigned v) { return v <= 3 ? 1 : v <= 9 ? 2 : 4; }

// A B picture of random macroblocks: B_Skip, B_Direct_16x16, every two-partition type and B_8x8
// with every sub_mb_type (direct quadrants among coded ones), and now and then I_PCM.
std::function<void(BitWriter&)> b_picture(unsigned seed, unsigned refs0, unsigned refs1) {
    return [=](BitWriter& w) {
        Motion m{std::mt19937(seed)};
        MbWriter mb(w, kB);
        for (unsigned n = 0; n < kMbW * kMbH; ++n) {
            const unsigned k = m.rng() % 12;
            if (k == 0) {
                mb.skip();
                continue;
            }
            if (k == 11) {
                mb.pcm([&](unsigned i) { return static_cast<std::uint8_t>((i * 53 + seed) % 241); });
                continue;
            }
            if (k == 1) {
                mb.begin(0);
                mb.no_residual();
                continue;
            }
            if (k <= 6) {
                const unsigned type = 1 + m.rng() % 21;
                BitWriter& b = mb.begin(type);
                unsigned pred[2];
                unsigned parts = 1;
                if (type <= 3) {
                    pred[0] = pred[1] = type;
                } else {
                    parts = 2;
                    pred[0] = kBPairs[(type - 4) / 2][0];
                    pred[1] = kBPairs[(type - 4) / 2][1];
                }
                for (unsigned l = 0; l < 2; ++l)
                    for (unsigned p = 0; p < parts; ++p)
                        if (pred[p] & (1u << l)) m.ref(b, l == 0 ? refs0 : refs1);
                for (unsigned l = 0; l < 2; ++l)
                    for (unsigned p = 0; p < parts; ++p)
                        if (pred[p] & (1u << l)) m.mvd(b);
                mb.no_residual();
                continue;
            }
            BitWriter& b = mb.begin(22);
            unsigned sub[4];
            for (unsigned& s : sub) b.ue(s = m.rng() % 3 == 0 ? 0 : m.rng() % 13);
            for (unsigned l = 0; l < 2; ++l)
                for (unsigned q = 0; q < 4; ++q)
                    if (b_sub_pred(sub[q]) & (1u << l)) m.ref(b, l == 0 ? refs0 : refs1);
            for (unsigned l = 0; l < 2; ++l)
                for (unsigned q = 0; q < 4; ++q)
                    if (b_sub_pred(sub[q]) & (1u << l))
                        for (unsigned i = 0; i < b_sub_parts(sub[q]); ++i) m.mvd(b);
            mb.no_residual();
        }
    };
}

// pred_weight_table() of random weights; some entries keep the defaults. Weights stay within
// -64..63, so that any two of them sum to what a conforming stream may use for bi-prediction.
std::function<void(BitWriter&)> weight_table(unsigned seed, unsigned refs0, unsigned refs1) {
    return [=](BitWriter& w) {
        std::mt19937 rng(seed);
        const unsigned luma_denom = rng() % 8, chroma_denom = rng() % 8;
        w.ue(luma_denom).ue(chroma_denom);
        for (unsigned count : {refs0, refs1})
            for (unsigned i = 0; i < count; ++i) {
                const bool luma = rng() % 4 != 0;
                w.flag(luma);
                if (luma) w.se(static_cast<int>(rng() % 128) - 64).se(static_cast<int>(rng() % 61) - 30);
                const bool chroma = rng() % 4 != 0;
                w.flag(chroma);
                if (chroma)
                    for (int k = 0; k < 2; ++k) w.se(static_cast<int>(rng() % 128) - 64).se(static_cast<int>(rng() % 61) - 30);
            }
    };
}

PicSlice idr_pcm(unsigned seed) {
    PicSlice s;
    s.type = kI;
    s.idr = true;
    s.ref_idc = 3;
    s.data = pcm_picture(kMbW, kMbH, kI, seed);
    return s;
}

PicSlice pic(std::uint64_t type, std::uint64_t frame_num, std::uint64_t poc_lsb, std::function<void(BitWriter&)> data,
             std::uint8_t ref_idc = 2) {
    PicSlice s;
    s.type = type;
    s.frame_num = frame_num;
    s.poc_lsb = poc_lsb;
    s.ref_idc = ref_idc;
    s.data = std::move(data);
    return s;
}

struct WriterStream {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    std::size_t pictures;
};

void PrintTo(const WriterStream& s, std::ostream* os) { *os << s.name; }

std::vector<WriterStream> writer_streams() {
    std::vector<WriterStream> out;
    // P_8x8ref0 beside every other P type, two and three active references.
    out.push_back({"p_types_and_8x8ref0", [] {
        std::vector<PicSlice> s = {idr_pcm(1), pic(kP, 1, 2, pcm_picture(kMbW, kMbH, kP, 2))};
        for (unsigned i = 0; i < 4; ++i) {
            PicSlice p = pic(kP, 2 + i, 4 + 2 * i, p_picture(10 + i, i % 2 ? 3 : 2));
            p.l0_active = i % 2 ? 3 : 2;
            s.push_back(p);
        }
        return pic_stream(sps_fields(), PpsFields{}, s);
    }, 6});
    // Explicit weights in B slices (weighted_bipred_idc 1), two entries in each list; the list 1
    // picture is intra, so direct macroblocks see an intra colocated macroblock.
    out.push_back({"b_explicit_weights", [] {
        PpsFields pps;
        pps.weighted_bipred = 1;
        std::vector<PicSlice> s = {idr_pcm(3), pic(kP, 1, 16, pcm_picture(kMbW, kMbH, kP, 4))};
        for (unsigned i = 0; i < 3; ++i) {
            PicSlice b = pic(kB, 2, 4 + 4 * i, b_picture(20 + i, 2, 2), 0);
            b.l0_active = 2;
            b.l1_active = 2;
            b.direct_spatial = i != 1;
            b.weights = weight_table(30 + i, 2, 2);
            s.push_back(b);
        }
        return pic_stream(sps_fields(), pps, s);
    }, 5});
    // Direct prediction from an inter colocated picture (with 4x4 motion), spatial and temporal,
    // without and with direct_8x8_inference.
    for (bool inference : {false, true}) {
        out.push_back({inference ? "b_direct_inference" : "b_direct_no_inference", [inference] {
            std::vector<PicSlice> s = {idr_pcm(5), pic(kP, 1, 16, p_picture(40, 1)),
                                       pic(kP, 2, 32, p_picture(41, 2))};
            s.back().l0_active = 2;
            for (unsigned i = 0; i < 4; ++i) {
                PicSlice b = pic(kB, 3, 20 + 2 * i, b_picture(50 + i, 2, 1), 0);
                b.l0_active = 2;
                b.l1_active = 1;
                b.direct_spatial = i % 2 == 0;
                s.push_back(b);
            }
            return pic_stream(sps_fields(inference), PpsFields{}, s);
        }, 7});
    }
    // A long-term reference made by memory management (operations 4 and 3), referenced by P
    // pictures and, in list 0 of temporal direct B pictures, with implicit weights.
    out.push_back({"long_term_by_mmco", [] {
        PpsFields pps;
        pps.weighted_bipred = 2;
        PicSlice p1 = pic(kP, 1, 8, p_picture(60, 1));
        p1.mmcos = {{4, 2, 0}, {3, 0, 1}};
        PicSlice p2 = pic(kP, 2, 16, p_picture(61, 2));
        p2.l0_active = 2;
        std::vector<PicSlice> s = {idr_pcm(6), p1, p2};
        for (unsigned i = 0; i < 3; ++i) {
            PicSlice b = pic(kB, 3, 10 + 2 * i, b_picture(62 + i, 3, 2), 0);
            b.l0_active = 3;
            b.l1_active = 2;
            b.direct_spatial = i == 2;
            s.push_back(b);
        }
        return pic_stream(sps_fields(false), pps, s);
    }, 6});
    // The IDR picture stored long-term by long_term_reference_flag.
    out.push_back({"long_term_by_flag", [] {
        PicSlice idr = idr_pcm(7);
        idr.long_term_reference = true;
        PicSlice p2 = pic(kP, 2, 16, p_picture(71, 2));
        p2.l0_active = 2;
        std::vector<PicSlice> s = {idr, pic(kP, 1, 8, p_picture(70, 1)), p2};
        PicSlice b = pic(kB, 3, 12, b_picture(72, 3, 3), 0);
        b.l0_active = 3;
        b.l1_active = 3;
        b.direct_spatial = false;
        s.push_back(b);
        return pic_stream(sps_fields(), PpsFields{}, s);
    }, 4});
    return out;
}

class H264WriterDecode : public ::testing::TestWithParam<WriterStream> {};

TEST_P(H264WriterDecode, MatchesFfmpegWithAndWithoutLoopFilter) {
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    TempDir dir("h264-writer");
    const std::vector<std::uint8_t> bytes = GetParam().make();
    const fs::path file = dir / (std::string(GetParam().name) + ".h264");
    quorvane::test::write_file(file, bytes);
    // The fuzz seeds under fuzz/seeds/h264dec are these streams, written on request.
    if (const char* seeds = std::getenv("QUORVANE_H264_SEED_DIR"))
        quorvane::test::write_file(fs::path(seeds) / (std::string("writer_") + GetParam().name + ".h264"), bytes);
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "loop filter skipped" : "loop filter on");
        std::string problem;
        const std::vector<Picture> ours = our_decode(bytes, skip, problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(ours.size(), GetParam().pictures);
        EXPECT_EQ(compare(ours, ffmpeg_decode(file, dir.path(), skip)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, H264WriterDecode, ::testing::ValuesIn(writer_streams()),
                         [](const auto& info) { return std::string(info.param.name); });

// A P picture after a frame_num gap refers to the made-up frames, which copy the last decoded
// picture and are never output (ffmpeg conceals gaps its own way, so this is checked directly).
TEST(H264WriterGap, GapFramesCopyTheLastPictureAndAreNotOutput) {
    auto all_skips = [](BitWriter& w) { w.ue(kMbW * kMbH); };
    const std::vector<std::uint8_t> bytes = pic_stream(
        sps_fields(true, true), PpsFields{},
        {idr_pcm(8), pic(kP, 1, 2, pcm_picture(kMbW, kMbH, kP, 9)), pic(kP, 4, 8, all_skips)});
    std::string problem;
    const std::vector<Picture> ours = our_decode(bytes, false, problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(ours.size(), 3u);
    EXPECT_NE(ours[0].y, ours[1].y);
    EXPECT_EQ(ours[2].y, ours[1].y);
    EXPECT_EQ(ours[2].cb, ours[1].cb);
    EXPECT_EQ(ours[2].cr, ours[1].cr);
}

// An inter slice with nothing to predict from is refused as a whole, before any
// of its macroblocks; its picture is still finished (concealed) and output, and
// the decoder goes on. List 1 is checked after list 0.
TEST(H264WriterErrors, InterSlicesWithoutReferencesAreRefused) {
    const auto skip_all = [](BitWriter& w) { w.ue(kMbW * kMbH); };
    struct Case {
        const char* what;
        std::vector<PicSlice> pictures;
        std::size_t out;
    };
    const std::vector<Case> cases = {
        {"lone P", {pic(kP, 0, 0, skip_all)}, 1},
        {"lone B", {pic(kB, 0, 0, skip_all, 0)}, 1},
        {"P, then an IDR", {pic(kP, 0, 0, skip_all), idr_pcm(2)}, 2},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto pics = our_decode(pic_stream(sps_fields(), PpsFields{}, c.pictures), false, problem);
        EXPECT_NE(problem.find("no reference pictures available for inter slice"), std::string::npos)
            << c.what << ": " << problem;
        EXPECT_EQ(pics.size(), c.out) << c.what;
    }

    const std::shared_ptr<const Frame> frame = Frame::create(1, 1, 0, 0);
    const RefLists none{};
    const RefLists only_list0{std::vector<RefPic>{{frame, false}}, {}};
    const RefLists both{std::vector<RefPic>{{frame, false}}, std::vector<RefPic>{{frame, false}}};
    struct ListCase {
        std::uint8_t type;
        const RefLists* lists;
        const char* message;  // empty: accepted
    };
    const ListCase list_cases[] = {
        {kSliceI, &none, ""},
        {kSliceP, &none, "no reference pictures available for inter slice"},
        {kSliceP, &only_list0, ""},
        {kSliceB, &none, "no reference pictures available for inter slice"},
        {kSliceB, &only_list0, "empty RefPicList1 in B slice"},
        {kSliceB, &both, ""},
    };
    for (const ListCase& c : list_cases) {
        const auto r = check_inter_lists(c.type, *c.lists);
        if (*c.message == '\0') {
            EXPECT_TRUE(r.has_value()) << int{c.type};
        } else {
            ASSERT_FALSE(r.has_value()) << int{c.type};
            EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
            EXPECT_EQ(r.error().detail(), c.message);
        }
    }
}

// A stream entered at a recovery point: the first picture is a P picture, here of intra macroblocks
// (the refresh's first column). With random access on it is decoded whatever its frame_num (0 and 1
// leave no gap to fill, 5 and 15 do): its intra macroblocks come out as an IDR picture of the same
// macroblocks, skipped ones show the grey stand-ins, and the next picture predicts from the real
// picture, not from a stand-in. Without random access a frame_num without a gap is refused as before.
TEST(H264WriterRandomAccess, APictureEnteredAtARecoveryPointKeepsItsIntraMacroblocks) {
    const auto skip_all = [](BitWriter& w) { w.ue(kMbW * kMbH); };
    std::string problem;
    PicSlice idr = idr_pcm(7);
    const auto as_idr = our_decode(pic_stream(sps_fields(), PpsFields{}, {idr}), false, problem);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(as_idr.size(), 1u);

    struct Case {
        std::uint64_t frame_num;
        bool random_access;
        bool whole;
    };
    const Case cases[] = {{0, true, true}, {1, true, true}, {5, true, true}, {15, true, true},
                          {0, false, false}, {1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("frame_num {}, random access {}", c.frame_num, c.random_access));
        const std::uint64_t next = (c.frame_num + 1) % 16;
        const auto bytes = pic_stream(sps_fields(), PpsFields{},
                                      {pic(kP, c.frame_num, 2, pcm_picture(kMbW, kMbH, kP, 7)), pic(kP, next, 4, skip_all)});
        Decoder d = Decoder::with_threads(1);
        d.set_random_access(c.random_access);
        std::vector<Picture> out;
        std::string error;
        for (const auto& unit : access_units(bytes)) {
            auto pics = d.decode(unit, out.size());
            if (!pics && error.empty()) error = pics.error().message();
            if (pics)
                for (Picture& p : *pics) out.push_back(std::move(p));
        }
        for (Picture& p : d.flush()) out.push_back(std::move(p));
        ASSERT_EQ(out.size(), 2u);
        if (c.whole) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(out[0].y, as_idr[0].y);
            EXPECT_EQ(out[0].cb, as_idr[0].cb);
            EXPECT_EQ(out[0].cr, as_idr[0].cr);
            EXPECT_EQ(out[1].y, out[0].y) << "the skipped picture copies the real picture";
        } else {
            EXPECT_NE(error.find("no reference pictures available for inter slice"), std::string::npos) << error;
            EXPECT_NE(out[0].y, as_idr[0].y);
        }
    }

    // Inter macroblocks of the entry picture predict from the stand-ins: grey.
    Decoder d = Decoder::with_threads(1);
    d.set_random_access(true);
    const auto bytes = pic_stream(sps_fields(), PpsFields{}, {pic(kP, 0, 2, skip_all)});
    std::vector<Picture> out;
    for (const auto& unit : access_units(bytes)) {
        auto pics = d.decode(unit, 0);
        ASSERT_TRUE(pics) << pics.error().message();
        for (Picture& p : *pics) out.push_back(std::move(p));
    }
    for (Picture& p : d.flush()) out.push_back(std::move(p));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].y, std::vector<std::uint8_t>(out[0].y.size(), 128));
    EXPECT_EQ(out[0].cb, std::vector<std::uint8_t>(out[0].cb.size(), 128));
}

// Bad inter syntax ends the slice with its own message.
TEST(H264WriterErrors, BadInterSyntaxIsRefusedWithItsMessage) {
    auto one_mb = [](std::uint64_t type, std::function<void(BitWriter&)> rest) {
        return [=](BitWriter& w) {
            w.ue(0).ue(type);
            rest(w);
        };
    };
    auto p16 = [&](std::uint64_t ref) {
        return one_mb(0, [=](BitWriter& w) { w.ue(ref).se(0).se(0).ue(0); });
    };
    struct Case {
        const char* what;
        std::vector<PicSlice> pictures;
        std::string message;
    };
    auto p_after_idr = [](std::function<void(BitWriter&)> data, std::uint64_t type = kP) {
        PicSlice p = pic(type, 1, 4, std::move(data));
        p.l0_active = 3;
        return std::vector<PicSlice>{idr_pcm(1), p};
    };
    PicSlice lone_p = pic(kP, 0, 0, [](BitWriter& w) { w.ue(kMbW * kMbH); });
    const std::vector<Case> cases = {
        {"ref_idx equal to the list length", p_after_idr(p16(3)), "ref_idx 3 out of range (list 0, size 3)"},
        {"ref_idx beyond 8 bits", p_after_idr(p16(300)), "ref_idx 300 out of range (list 0, size 3)"},
        {"ref_idx at full width", p_after_idr(p16(4294967294u)), "ref_idx 4294967294 out of range (list 0, size 3)"},
        {"P slice before any reference", {lone_p}, "no reference pictures available for inter slice"},
        {"skip run past the picture", p_after_idr([](BitWriter& w) { w.ue(kMbW * kMbH + 1); }), "mb_skip_run out of range"},
        {"P sub_mb_type 4", p_after_idr(one_mb(3, [](BitWriter& w) { w.ue(4); })), "sub_mb_type 4 out of range"},
        {"B sub_mb_type 13", p_after_idr(one_mb(22, [](BitWriter& w) { w.ue(13); }), kB), "sub_mb_type 13 out of range"},
        {"P mb_type 31", p_after_idr(one_mb(31, [](BitWriter&) {})), "mb_type 31 out of range"},
        {"B mb_type 49", p_after_idr(one_mb(49, [](BitWriter&) {}), kB), "mb_type 49 out of range"},
        {"inter coded_block_pattern 48", p_after_idr(one_mb(0, [](BitWriter& w) { w.ue(0).se(0).se(0).ue(48); })),
         "coded_block_pattern out of range"},
    };
    for (const Case& c : cases) {
        std::string problem;
        (void)our_decode(pic_stream(sps_fields(), PpsFields{}, c.pictures), false, problem);
        EXPECT_NE(problem.find(c.message), std::string::npos) << c.what << ": " << problem;
    }
    // A skip run that ends exactly at the last macroblock is a whole picture.
    std::string problem;
    const auto pics = our_decode(pic_stream(sps_fields(), PpsFields{}, p_after_idr([](BitWriter& w) { w.ue(kMbW * kMbH); })),
                                 false, problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[1].y, pics[0].y);
}

}  // namespace
