// The decoder driver and the CAVLC macroblock layer on hand-made streams: avcC reading, slice
// admission and refusals, I_PCM, syntax range errors, concealment, memory exhaustion and
// frame_num gaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264_intra_stream.h"
#include "support/alloc_counter.h"
#include "video/h264/decoder.h"

namespace {

using namespace quorvane::video;
using namespace quorvane::video::h264;
using namespace quorvane::video::test;

// Success maps to the empty string, so one EXPECT_EQ covers both the error cases and the good
// ones.
std::string error_of(const std::expected<std::vector<Picture>, Error>& r) { return r ? "" : r.error().message(); }

// Pictures of one decode call followed by those of the final flush (without reordering limits
// in the SPS, pictures wait in the buffer until the flush).
std::vector<Picture> with_flush(Decoder& d, std::expected<std::vector<Picture>, Error> r) {
    std::vector<Picture> all;
    // After an error only the flushed pictures are returned; otherwise those of the call come
    // first, which keeps output order.
    if (r) all = std::move(*r);
    for (Picture& p : d.flush()) all.push_back(std::move(p));
    return all;
}

TEST(H264DecoderAvcc, ReadsParameterSetsAndRefusesBrokenRecords) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const std::vector<std::uint8_t> sps = write_sps(small_sps(1, 1));
    // The length in front of the SPS counts the 0x67 header byte as well, hence the + 1. Its high
    // byte is fixed at 0, so the set must stay below 255 bytes.
    std::vector<std::uint8_t> good = {1, 100, 0, 40, 0xFF, 0xE1, 0, static_cast<std::uint8_t>(sps.size() + 1), 0x67};
    good.insert(good.end(), sps.begin(), sps.end());
    const std::vector<std::uint8_t> pps = write_pps(PpsFields{});
    good.insert(good.end(), {1, 0, static_cast<std::uint8_t>(pps.size() + 1), 0x68});
    good.insert(good.end(), pps.begin(), pps.end());
    // The 9 bytes written before the SPS payload plus the payload itself: the record ends exactly
    // where the PPS count should follow.
    std::vector<std::uint8_t> no_pps_count(good.begin(), good.begin() + 9 + static_cast<std::ptrdiff_t>(sps.size()));
    // Each record breaks at a later point: six bytes are too few, seven reach the version check,
    // then the SPS length is cut in half, then a length of 9 is followed by one byte.
    const std::vector<Case> cases = {
        {{1, 100, 0, 40, 0xFF, 0xE0}, "invalid bitstream: avcC too short"},
        {{2, 100, 0, 40, 0xFF, 0xE0, 0}, "invalid bitstream: unsupported avcC version 2"},
        {{1, 100, 0, 40, 0xFF, 0xE1, 0}, "invalid bitstream: avcC truncated"},
        {{1, 100, 0, 40, 0xFF, 0xE1, 0, 9, 0x67}, "invalid bitstream: avcC truncated"},
        {no_pps_count, "invalid bitstream: avcC truncated"},
        {good, ""},
    };
    for (const Case& c : cases) {
        auto d = Decoder::from_avcc(c.bytes);
        // The record size tells the cases apart in a failure message.
        EXPECT_EQ(d ? std::string() : d.error().message(), c.error) << c.bytes.size() << " bytes";
    }
    // The configured decoder reads 4-byte length prefixes and decodes with the stored sets.
    auto d = Decoder::from_avcc(good);
    ASSERT_TRUE(d);
    IntraSlice s;
    // One macroblock of 384 samples that start at 16, which is the value expected of y[0] below.
    s.data = pcm_data(1, 384, 16);
    const auto slice = write_intra_slice(s);
    const std::size_t len = slice.size() + 1;
    // A big-endian length that includes the 0x65 header takes the place of a start code. A unit of
    // 390 bytes would be written as 0, 0, 1, 134.
    std::vector<std::uint8_t> sample = {0, 0, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), 0x65};
    sample.insert(sample.end(), slice.begin(), slice.end());
    auto r = d->decode(sample, 42);
    ASSERT_TRUE(r) << r.error().message();
    const auto pics = with_flush(*d, std::move(r));
    ASSERT_EQ(pics.size(), 1u);
    // The tag given to decode comes back on the picture, even when only the flush releases it.
    EXPECT_EQ(pics[0].tag, 42u);
    EXPECT_EQ(pics[0].y[0], 16);
    EXPECT_EQ(pics[0].keyframe, 1);
}

TEST(H264DecoderAdmission, RefusesWhatItCannotDecode) {
    struct Case {
        const char* what;
        SpsFields sps;
        IntraSlice slice;
        std::string error;
    };
    // 1024 by 1024 macroblocks are 16384 by 16384 luma samples, or 268,435,456, four times the
    // limit.
    SpsFields huge = small_sps(1024, 1024);
    huge.level_idc = 52;
    IntraSlice late;
    // Macroblock 5 lies inside the 4 by 2 picture, so the address itself is valid and only the
    // missing start of the picture is at fault.
    late.first_mb = 5;
    late.data = pcm_data(1, 384, 16);
    std::vector<Case> cases = {
        {"more than 67,108,864 samples", huge, IntraSlice{}, "unsupported: picture too large"},
        {"first slice not at macroblock 0", small_sps(4, 2), late,
         "invalid bitstream: stream does not start with the first slice of a picture"},
    };
    for (const Case& c : cases) {
        Decoder d = Decoder::with_threads(1);
        EXPECT_EQ(error_of(d.decode(intra_stream(c.sps, PpsFields{}, {c.slice}), 0)), c.error) << c.what;
        // A refused slice must not leave a picture behind, unlike the slice data errors further
        // down, which still output one.
        EXPECT_TRUE(d.flush().empty()) << c.what;
    }
}

TEST(H264DecoderAdmission, SamplesWithoutSlicesGiveNothing) {
    Decoder d = Decoder::with_threads(1);
    const std::vector<std::uint8_t> sei_and_aud = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80, 0, 0, 0, 1, 0x09, 0xF0};
    auto r = d.decode(sei_and_aud, 0);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->empty());
    // 0x85 has the top bit set and unit type 5; the error comes although this decoder has seen no
    // parameter sets.
    const std::vector<std::uint8_t> forbidden = {0, 0, 0, 1, 0x85, 0x00};
    EXPECT_EQ(error_of(d.decode(forbidden, 0)), "invalid bitstream: forbidden_zero_bit set");
}

TEST(H264DecoderAdmission, ALateFirstSliceStartsAPictureAfterAnEarlierOne) {
    Decoder d = Decoder::with_threads(1);
    IntraSlice first;
    // Eight macroblocks fill the whole 4 by 2 picture, so every sample has a known value before
    // the second one starts.
    first.data = pcm_data(8, 384, 16);
    ASSERT_TRUE(d.decode(intra_stream(small_sps(4, 2), PpsFields{}, {first}), 0));
    IntraSlice late;
    late.first_mb = 5;
    late.idr = false;
    late.frame_num = 1;
    late.poc_lsb = 2;
    // Three macroblocks from address 5 cover 5, 6 and 7, the end of the picture.
    late.data = pcm_data(3, 384, 200);
    auto r = d.decode(intra_stream(small_sps(4, 2), PpsFields{}, {late}), 1);
    ASSERT_TRUE(r) << r.error().message();
    std::vector<Picture> all = *r;
    for (Picture& p : d.flush()) all.push_back(std::move(p));
    ASSERT_EQ(all.size(), 2u);
    // Macroblocks 0 to 4 were never sent: they keep what the pooled state held (the first picture).
    EXPECT_EQ(all[1].y[0], 16);
    // The luma stride is 64 samples, 4 macroblocks of 16, so the index is row 16, column 16.
    EXPECT_EQ(all[1].y[16 * 64 + 16], 200);  // macroblock 5 = (1, 1)
}

TEST(H264DecoderAdmission, PicturesAreGroupedByFirstMacroblockAndHeaders) {
    // Two identical headers both starting at macroblock 0 make two pictures; a redundant slice
    // (redundant_pic_cnt 1) adds nothing.
    PpsFields pps;
    // The PPS flag has to be on for slice headers to carry redundant_pic_cnt at all.
    pps.redundant_pic_cnt = true;
    IntraSlice s;
    s.redundant_pic_cnt = 0;
    s.data = pcm_data(2, 384, 16);
    IntraSlice redundant = s;
    redundant.redundant_pic_cnt = 1;
    // Other sample values than the primary slice: if the redundant one were decoded, y[0] would be
    // 99 instead of 16.
    redundant.data = pcm_data(2, 384, 99);
    Decoder d = Decoder::with_threads(1);
    auto r = d.decode(intra_stream(small_sps(2, 1), pps, {s, redundant, s}), 0);
    ASSERT_TRUE(r) << r.error().message();
    const auto all = with_flush(d, std::move(r));
    ASSERT_EQ(all.size(), 2u);
    for (const Picture& p : all) EXPECT_EQ(p.y[0], 16);
}

TEST(H264DecoderAdmission, AUnitErrorWinsOverASliceErrorOfTheSameSample) {
    IntraSlice broken;
    // mb_type 26 is the first value out of range, so this slice fails at its first macroblock.
    broken.data = [](BitWriter& w) { w.ue(26); };
    IntraSlice next;
    next.data = pcm_data(1, 384, 16);
    std::vector<std::uint8_t> sample = intra_stream(small_sps(1, 1), PpsFields{}, {broken, next});
    // The bad unit goes last, so the broken slice comes earlier in the sample and yet its error is
    // not the one reported.
    for (std::uint8_t b : {0, 0, 0, 1, 0x85, 0x00}) sample.push_back(b);  // forbidden_zero_bit set
    Decoder d = Decoder::with_threads(1);
    EXPECT_EQ(error_of(d.decode(sample, 0)), "invalid bitstream: forbidden_zero_bit set");
    // The slice error was dropped with it; both pictures were finished.
    auto r = d.decode(intra_stream(small_sps(1, 1), PpsFields{}, {next}), 1);
    ASSERT_TRUE(r) << r.error().message();
    // Two pictures from the failed call and one from this call.
    EXPECT_EQ(with_flush(d, std::move(r)).size(), 3u);
}

TEST(H264MacroblockLayer, IPcmNeedsAll384Bytes) {
    // 383 samples would not do as the short case: with the trailing byte they leave 384 bytes, and
    // a count of bytes could not see the gap.
    for (const auto& [count, ok] : std::vector<std::pair<std::size_t, bool>>{{384, true}, {382, false}}) {
        // The rbsp trailing byte follows the samples: 382 samples leave 383 bytes.
        Decoder d = Decoder::with_threads(1);
        IntraSlice s;
        s.data = pcm_data(1, count, 16);
        auto r = d.decode(intra_stream(small_sps(1, 1), PpsFields{}, {s}), 0);
        if (ok) {
            ASSERT_TRUE(r) << r.error().message();
            const auto all = with_flush(d, std::move(r));
            ASSERT_EQ(all.size(), 1u);
            const Picture& p = all[0];
            // The ramp runs on through the planes without starting again, so Cb begins at 16 + 256
            // % 7 = 20 and Cr at 16 + 320 % 7 = 21. The picture is one macroblock, so a plain
            // index walks each plane.
            for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(p.y[i], 16 + i % 7) << i;
            for (std::size_t i = 0; i < 64; ++i) {
                ASSERT_EQ(p.cb[i], 16 + (256 + i) % 7) << i;
                ASSERT_EQ(p.cr[i], 16 + (320 + i) % 7) << i;
            }
        } else {
            EXPECT_EQ(error_of(r), "invalid bitstream: truncated I_PCM macroblock");
            // The picture is still finished and output, concealed.
            EXPECT_EQ(d.flush().size(), 1u);
        }
    }
}

TEST(H264MacroblockLayer, RangeErrorsEndTheSlice) {
    struct Case {
        const char* what;
        std::function<void(BitWriter&)> data;
        // Used as the picture width in macroblocks, with a height of one.
        std::uint64_t mbs;
        std::string error;
    };
    // Each range case is valid up to one value just past its limit, so the message shows which
    // check stopped the slice. The last case writes two macroblocks into a picture of one: the
    // first decodes and the second asks for address 1.
    const std::vector<Case> cases = {
        {"mb_type 26", [](BitWriter& w) { w.ue(26); }, 1, "invalid bitstream: mb_type 26 out of range"},
        {"chroma mode 4", [](BitWriter& w) { w.ue(1).ue(4); }, 1, "invalid bitstream: intra_chroma_pred_mode out of range"},
        {"cbp 48", [](BitWriter& w) { w.ue(0); for (int i = 0; i < 16; ++i) w.bit(true); w.ue(0).ue(48); }, 1,
         "invalid bitstream: coded_block_pattern out of range"},
        {"cbp 47 accepted, then mb_qp_delta 26", [](BitWriter& w) {
             // Code 47 is the highest allowed. That it passed shows in the error, which comes from
             // the next element, mb_qp_delta.
             w.ue(0); for (int i = 0; i < 16; ++i) w.bit(true); w.ue(0).ue(47).se(26); }, 1,
         "invalid bitstream: mb_qp_delta 26 out of range"},
        {"mb_qp_delta -27", [](BitWriter& w) { w.ue(1).ue(0).se(-27); }, 1, "invalid bitstream: mb_qp_delta -27 out of range"},
        {"data after the last macroblock", pcm_data(2, 384, 16), 1, "invalid bitstream: macroblock address 1 out of range"},
    };
    for (const Case& c : cases) {
        Decoder d = Decoder::with_threads(1);
        IntraSlice s;
        s.data = c.data;
        EXPECT_EQ(error_of(d.decode(intra_stream(small_sps(c.mbs, 1), PpsFields{}, {s}), 0)), c.error) << c.what;
        // The slice ends at the error, but its picture is still finished and output.
        EXPECT_EQ(d.flush().size(), 1u) << c.what;
    }
}

TEST(H264MacroblockLayer, QpDeltaWrapsAtTheEndsOfItsRange) {
    // Intra 16x16 (mb_type 1: vertical, no coded AC or chroma) always reads mb_qp_delta and the DC block.
    for (int delta : {-26, 25}) {
        Decoder d = Decoder::with_threads(1);
        IntraSlice s;
        // mb_type 3, chroma mode 0, the delta, then a single 1 bit for a block without
        // coefficients.
        s.data = [delta](BitWriter& w) { w.ue(3).ue(0).se(delta).bit(true); };  // DC mode, empty DC block
        auto r = d.decode(intra_stream(small_sps(1, 1), PpsFields{}, {s}), 0);
        ASSERT_TRUE(r) << delta << ": " << r.error().message();
        const auto all = with_flush(d, std::move(r));
        ASSERT_EQ(all.size(), 1u);
        // With no residual the QP scales nothing, so both deltas must give the same flat
        // prediction.
        EXPECT_EQ(all[0].y[0], 128) << delta;  // DC without neighbours
    }
}

TEST(H264DecoderMemory, ExhaustionIsReportedAndTheDecoderGoesOn) {
    Decoder d = Decoder::with_threads(1);
    IntraSlice s;
    s.data = pcm_data(64, 384, 16);
    const auto stream = intra_stream(small_sps(8, 8), PpsFields{}, {s});
    {
        // The inner block ends the life of `refuse` before the second decode, which needs its
        // allocations to succeed.
        quorvane::test::RefuseAllocationsFrom refuse(8192);
        // Running out of memory comes back as an error value; no exception may leave decode.
        EXPECT_EQ(error_of(d.decode(stream, 0)), "invalid bitstream: internal error while decoding a picture");
    }
    auto r = d.decode(stream, 1);
    ASSERT_TRUE(r) << r.error().message();
    std::vector<Picture> all = *r;
    for (Picture& p : d.flush()) all.push_back(std::move(p));
    ASSERT_FALSE(all.empty());
    // Only the last picture is pinned down: the test leaves open whether the failed call adds one
    // before it.
    EXPECT_EQ(all.back().tag, 1u);
    EXPECT_EQ(all.back().y[0], 16);
}

TEST(H264DecoderGaps, ALongFrameNumGapBuildsOnlyTheFramesItKeeps) {
    SpsFields sps = small_sps(2, 2);
    sps.log2_max_frame_num_minus4 = 12;  // MaxFrameNum 65536
    // With a single reference frame, each gap frame pushes out the one before it, so almost none
    // of the missing frames has to exist.
    sps.max_num_ref_frames = 1;
    sps.gaps = true;
    Decoder d = Decoder::with_threads(1);
    IntraSlice first;
    // Must equal log2_max_frame_num_minus4 + 4, here 12 + 4, or the header fields after frame_num
    // would be read from the wrong bits. The later slice inherits it by copying this one.
    first.frame_num_bits = 16;
    first.data = pcm_data(4, 384, 40);
    ASSERT_TRUE(d.decode(intra_stream(sps, PpsFields{}, {first}), 0));
    IntraSlice far = first;
    far.idr = false;
    // From frame_num 0 to 65000, numbers 1 to 64,999 are missing; 65000 stays below MaxFrameNum,
    // so nothing wraps.
    far.frame_num = 65000;
    far.poc_lsb = 4;
    far.data = pcm_data(4, 384, 90);
    // The difference also includes building the second stream, which happens in the argument of
    // decode.
    const std::size_t before = quorvane::test::allocations_in_process();
    auto r = d.decode(intra_stream(sps, PpsFields{}, {far}), 1);
    const std::size_t used = quorvane::test::allocations_in_process() - before;
    ASSERT_TRUE(r) << r.error().message();
    // One copied frame per missing number would be 64,999 frames.
    EXPECT_LT(used, 2000u);
    std::vector<Picture> all = *r;
    for (Picture& p : d.flush()) all.push_back(std::move(p));
    ASSERT_EQ(all.size(), 2u);  // gap frames are never output
    // The first picture keeps its own samples across the gap, and the second shows its own 90.
    EXPECT_EQ(all[0].y[0], 40);
    EXPECT_EQ(all[1].y[0], 90);
}

}  // namespace
