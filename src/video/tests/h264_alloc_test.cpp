// Parsing parameter sets and slice headers allocates nothing once the first picture is through:
// the global allocation functions of this test program count every allocation, and a scope reads
// how many it saw.
#include <gtest/gtest.h>

#include "h264_syntax_writer.h"
#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/h264/bitstream.h"
#include "video/h264/params.h"
#include "video/h264/picture.h"
#include "video/h264/slice.h"

namespace {

using namespace quorvane::video;
using namespace quorvane::video::h264;
using quorvane::test::read_bytes;
using quorvane::test::run_tool_to_files;
using quorvane::test::TempDir;

// Counts allocations made while it lives.
class Counting {
public:
    std::size_t count() const { return quorvane::test::allocations_in_process() - start_; }
    std::size_t bytes() const { return quorvane::test::bytes_allocated_in_process() - start_bytes_; }

private:
    std::size_t start_ = quorvane::test::allocations_in_process();
    std::size_t start_bytes_ = quorvane::test::bytes_allocated_in_process();
};

TEST(H264Allocation, CountingWorks) {
    std::size_t n = 0;
    {
        Counting c;
        auto* p = new int(3);
        n = c.count();
        delete p;
    }
    EXPECT_EQ(n, 1u);
}

// The largest picture the parameter sets allow (1024 x 1024 macroblocks, 16384 x 16384 samples)
// costs nothing to parse and little to start: a frame holds empty row cells until rows arrive.
TEST(H264Allocation, LargestPictureIsCheapUntilDecoded) {
    quorvane::video::test::SpsFields f;
    f.width_minus1 = 1023;
    f.height_minus1 = 1023;
    const auto rbsp = quorvane::video::test::write_sps(f);
    std::size_t parse_allocations = 0;
    std::size_t frame_bytes = 0;
    std::shared_ptr<Frame> frame;
    {
        Counting c;
        auto s = Sps::parse(rbsp);
        parse_allocations = c.count();
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->pic_width_in_mbs, 1024u);
        EXPECT_EQ(s->max_dpb_frames(), 4u);  // level 4.0 buffer, at least max_num_ref_frames
    }
    {
        Counting c;
        frame = Frame::create(1024, 1024, 1, 0);
        frame_bytes = c.bytes();
    }
    EXPECT_EQ(parse_allocations, 0u);
    EXPECT_LT(frame_bytes, 64u * 1024u);  // row cells only; the picture's 400 MB come with decoding
    EXPECT_EQ(frame->luma_width(), 16384u);
    f.width_minus1 = 1024;
    EXPECT_EQ(Sps::parse(quorvane::video::test::write_sps(f)).error().message(),
              "invalid bitstream: picture too large");
}

TEST(H264Allocation, HeaderParsingAllocatesNothingAfterTheFirstPicture) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const auto stream = dir.path() / "alloc.h264";
    // Repeated parameter sets (one per IDR), several slices, B pyramids with list modifications and
    // marking operations, weighted prediction and custom matrices.
    ASSERT_EQ(run_tool_to_files({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=128x96:rate=25,fade=in:0:20", "-frames:v", "60", "-pix_fmt", "yuv420p", "-c:v",
                        "libx264", "-threads", "1", "-profile:v", "high", "-bf", "3", "-g", "20", "-x264-params",
                        "b-pyramid=normal:ref=4:slices=2:weightp=2:cqm=jvt:scenecut=0", stream.string()}),
              0);
    const std::vector<std::uint8_t> data = read_bytes(stream);
    const std::vector<bitstream::Bytes> nals = bitstream::annexb_nals(data);
    ASSERT_GT(nals.size(), 120u);

    // The first NAL unit after the first picture's slices: everything from there on is measured.
    std::size_t boundary = nals.size();
    {
        bool in_first = false;
        for (std::size_t i = 0; i < nals.size() && boundary == nals.size(); ++i) {
            const std::uint8_t type = nals[i][0] & 0x1F;
            const bool slice = type == 1 || type == 5;
            const std::vector<std::uint8_t> payload = bitstream::unescape_rbsp(nals[i].subspan(1));
            bitstream::BitReader r(payload);
            const bool starts_picture = slice && r.read_ue().value_or(1) == 0;
            if (in_first && (!slice || starts_picture)) boundary = i;
            if (starts_picture) in_first = true;
        }
    }
    ASSERT_LT(boundary, nals.size() / 2);

    SpsTable sps{};
    PpsTable pps{};
    std::vector<std::uint8_t> rbsp;
    SliceHeader header;
    std::size_t measured = 0;
    std::size_t parse_allocations = 0;
    std::size_t unescape_allocations = 0;
    std::size_t buffer_growths = 0;
    for (std::size_t i = 0; i < nals.size(); ++i) {
        const bitstream::Bytes nal = nals[i];
        const std::uint8_t type = nal[0] & 0x1F;
        const std::uint8_t ref_idc = (nal[0] >> 5) & 3;
        const bool measure = i >= boundary;
        {
            const std::size_t capacity = rbsp.capacity();
            Counting c;
            bitstream::unescape_rbsp(nal.subspan(1), rbsp);
            if (measure) {
                unescape_allocations += c.count();
                if (rbsp.capacity() != capacity) ++buffer_growths;
            }
        }
        std::size_t n = 0;
        if (type == 7) {
            std::expected<Sps, Error> s = Sps::parse({});
            {
                Counting c;
                s = Sps::parse(rbsp);
                n = c.count();
            }
            ASSERT_TRUE(s.has_value());
            if (!sps[s->seq_parameter_set_id]) sps[s->seq_parameter_set_id] = std::make_shared<const Sps>(*s);
        } else if (type == 8) {
            std::expected<Pps, Error> p = Pps::parse({}, sps);
            {
                Counting c;
                p = Pps::parse(rbsp, sps);
                n = c.count();
            }
            ASSERT_TRUE(p.has_value());
            if (!pps[p->pic_parameter_set_id]) pps[p->pic_parameter_set_id] = std::make_shared<const Pps>(*p);
        } else if (type == 1 || type == 5) {
            ParamLookup lookup{sps, pps};
            bool ok = false;
            {
                Counting c;
                ok = SliceHeader::parse_into(header, rbsp, ref_idc, type, lookup).has_value();
                n = c.count();
            }
            ASSERT_TRUE(ok);
        } else {
            continue;
        }
        if (measure) {
            parse_allocations += n;
            ++measured;
        }
    }
    EXPECT_GT(measured, 100u);
    EXPECT_EQ(parse_allocations, 0u);
    // Unescaping reuses its buffer: it allocates only to grow past the largest unit so far.
    EXPECT_EQ(unescape_allocations, buffer_growths);
    EXPECT_LT(buffer_growths, 5u);
}

}  // namespace
