/*
 * Checks the lowest layer of the demuxer: the bounds-checked cursor, box header parsing, iteration
 * over sibling boxes, error texts and the two byte sources. Inputs are built with W and box, then
 * cut short or given wrong sizes to reach the failure paths. Many checks compare whole messages,
 * so rewording an error in the library breaks them. The file source tests use real descriptors and
 * a temporary file, and depend on the order in which the file is written, read, extended and
 * shortened.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "video/isobmff/bytes.h"
#include "video/isobmff/error.h"
#include "video/isobmff/source.h"
#include "video/tests/isobmff_builder.h"

using namespace quorvane::video::isobmff;
using quorvane::video::test::Buf;
using quorvane::video::test::W;

namespace {

// Collects successes and errors alike until next() returns nothing. It ends on malformed input
// only because the iterator stops after an error.
std::vector<Result<BoxItem>> all_items(const Buf& payload) {
    std::vector<Result<BoxItem>> out;
    Boxes boxes(payload);
    while (auto item = boxes.next()) out.push_back(std::move(*item));
    return out;
}

}  // namespace

TEST(IsobmffCursor, ReadsBigEndianAndFailsWithoutMoving) {
    const Buf data = W().u8(0x81).u16(0xFFFE).u24(0x010203).u32(0xDEADBEEF).u64(0x0102030405060708).str("avc1");
    Cur c(data, "tkhd");
    EXPECT_EQ(*c.u8(), 0x81);
    EXPECT_EQ(*c.i16(), -2);
    EXPECT_EQ(*c.u24(), 0x010203u);
    EXPECT_EQ(*c.i32(), static_cast<std::int32_t>(0xDEADBEEF));
    EXPECT_EQ(*c.u64(), 0x0102030405060708u);
    EXPECT_EQ(*c.fourcc(), FourCc("avc1"));
    EXPECT_EQ(c.remaining(), 0u);
    // All 22 bytes are consumed here. The failed read below must leave this position unchanged.
    const std::size_t pos = c.pos();
    auto r = c.u8();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "truncated data while reading tkhd");
    EXPECT_EQ(c.pos(), pos);

    Cur d(data, "x");
    // Skips 0x81 and 0xFFFE, so the full header starts inside the u24 value: version 0x01, then
    // flags from 02 03 and the first byte of 0xDEADBEEF.
    ASSERT_TRUE(d.skip(3));
    auto fh = d.full_header();
    ASSERT_TRUE(fh);
    EXPECT_EQ(fh->first, 0x01);
    EXPECT_EQ(fh->second, 0x0203DEu);
    // Counts that would overflow the position fail instead of wrapping.
    EXPECT_FALSE(d.skip(UINT64_MAX));
    // With the position at 7, adding this count in 64 bits would wrap to 4, which looks like a
    // valid offset in the 22 bytes.
    EXPECT_FALSE(d.bytes(UINT64_MAX - 2));
    EXPECT_EQ(d.pos(), 7u);
    auto f = Cur(W().u64(0x3FF8000000000000), "f").f64();
    EXPECT_EQ(*f, 1.5);
}

TEST(IsobmffBoxHeader, SizesAndErrors) {
    // size 8: empty payload
    auto h = parse_box_header(W().u32(8).str("free"));
    ASSERT_TRUE(h);
    EXPECT_EQ(*h->size, 8u);
    EXPECT_EQ(h->header_len, 8u);
    // size 7 is smaller than the header
    auto bad = parse_box_header(W().u32(7).str("free"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid data: box 'free' size 7 smaller than its header");
    // 64-bit size needs 16 bytes
    auto trunc = parse_box_header(W().u32(1).str("mdat").u32(0));
    ASSERT_FALSE(trunc);
    EXPECT_EQ(trunc.error().message(), "truncated data while reading box header");
    // The parser sees just the header, so a 4 GiB box needs no payload here. The value is the
    // first one that does not fit in 32 bits.
    auto large = parse_box_header(W().u32(1).str("mdat").u64(0x100000000));
    ASSERT_TRUE(large);
    EXPECT_EQ(*large->size, 0x100000000u);
    EXPECT_EQ(large->header_len, 16u);
    // size 0: to the end
    auto open_end = parse_box_header(W().u32(0).str("mdat"));
    ASSERT_TRUE(open_end);
    // An absent size, not 0, tells the caller that the box runs to the end of its container.
    EXPECT_FALSE(open_end->size);
    // uuid adds 16 bytes of extended type
    Buf u = W().u32(40).str("uuid");
    for (int i = 0; i < 16; ++i) u.push_back(static_cast<std::uint8_t>(i));
    auto uu = parse_box_header(u);
    ASSERT_TRUE(uu);
    EXPECT_EQ(uu->header_len, 24u);
    ASSERT_TRUE(uu->uuid);
    EXPECT_EQ((*uu->uuid)[15], 15);
    // The buffer holds 12 bytes where a uuid header needs 24, although the box size itself would
    // be read without trouble.
    EXPECT_FALSE(parse_box_header(W().u32(20).str("uuid").u32(0)));
    EXPECT_FALSE(parse_box_header(W().u32(8).str("fre")));
}

TEST(IsobmffBoxes, IteratesAndStopsAfterErrors) {
    using quorvane::video::test::box;
    // trailing zero padding is accepted
    auto items = all_items(quorvane::video::test::cat({box("free", Buf{1, 2}), Buf{0, 0, 0, 0}}));
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0]);
    EXPECT_EQ(items[0]->payload.size(), 2u);
    // trailing non-zero bytes yield one truncated error
    items = all_items(quorvane::video::test::cat({box("free", Buf{}), Buf{0, 0, 1, 0}}));
    // Four bytes are too few for a header. The single non-zero byte is what separates this case
    // from the padding accepted above.
    ASSERT_EQ(items.size(), 2u);
    ASSERT_FALSE(items[1]);
    EXPECT_EQ(items[1].error().message(), "truncated data while reading box header");
    // size 0 takes the rest
    items = all_items(quorvane::video::test::cat({box("a   ", Buf{}), W().u32(0).str("mdat").u32(7)}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->payload.size(), 4u);
    // a child larger than its container, then nothing more
    items = all_items(quorvane::video::test::cat({W().u32(100).str("moov").u32(0), box("free", Buf{})}));
    // The container has 12 bytes of moov and 8 of free, hence the 20 in the message. Since the end
    // of moov is unknown, the free box behind it is not reported.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].error().message(), "invalid data: box 'moov' size 100 exceeds its container (20 bytes left)");
}

TEST(IsobmffFourCc, LossyText) {
    EXPECT_EQ(FourCc::from_u32(0xA96E616D).to_string_lossy(), "\xC2\xA9nam");
    EXPECT_EQ(FourCc::from_u32(0x00000003).to_string_lossy(), "????");
    EXPECT_EQ(FourCc("qt  ").to_string_lossy(), "qt  ");
}

TEST(IsobmffErrors, DisplayTexts) {
    EXPECT_EQ(Error::no_moov().message(), "no moov box found");
    EXPECT_EQ(Error::track_index(3).message(), "track index 3 out of range");
    EXPECT_EQ(Error::sample_index(9).message(), "sample index 9 out of range");
    EXPECT_EQ(Error::size_limit("header box").message(), "size limit exceeded: header box");
    EXPECT_EQ(Error::unsupported("x").message(), "unsupported: x");
    EXPECT_EQ(Error::from_io(IoError::unexpected_end("read past end of byte source")).message(),
              "I/O error: read past end of byte source");
    EXPECT_EQ(IoError::os(EBADF).text, std::string(strerror(EBADF)) + " (os error 9)");
}

TEST(IsobmffSource, MemoryBounds) {
    MemorySource src(Buf(100, 7));
    std::uint8_t buf[4];
    // 96 + 4 ends exactly at the length 100, the last offset at which a 4-byte read fits.
    EXPECT_TRUE(src.read_at(96, buf));
    auto r = src.read_at(97, buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "read past end of byte source");
    EXPECT_EQ(r.error().kind, IoError::Kind::UnexpectedEnd);
    // An empty read is allowed at the end itself but not one byte past it, so the offset is
    // checked even when nothing is copied.
    EXPECT_TRUE(src.read_at(100, std::span<std::uint8_t>()));
    EXPECT_FALSE(src.read_at(101, std::span<std::uint8_t>()));
    // Offset plus length wraps to 0 here, so a plain sum compared with the size would let it
    // through.
    EXPECT_FALSE(src.read_at(UINT64_MAX, std::span<std::uint8_t>(buf, 1)));
    EXPECT_FALSE(MemorySource(Buf{}).len());
    EXPECT_TRUE(MemorySource(Buf{}).is_empty());
}

TEST(IsobmffSource, FileReadsFollowTheFile) {
    // The process ID keeps test runs in parallel from sharing the file.
    const auto path = std::filesystem::temp_directory_path() / ("qv_source_" + std::to_string(::getpid()));
    {
        // The scope closes the stream, which flushes the digits to disk before the source opens
        // the file.
        std::ofstream f(path, std::ios::binary);
        f << "0123456789";
    }
    auto src = FileSource::open(path.string());
    ASSERT_TRUE(src);
    EXPECT_EQ((*src)->len(), 10u);
    std::uint8_t buf[10];
    ASSERT_TRUE((*src)->read_at(2, std::span<std::uint8_t>(buf, 4)));
    EXPECT_EQ(std::string(buf, buf + 4), "2345");
    // Asks for 10 bytes at offset 4 with just 6 left. Such a short read has a different text from
    // the memory source.
    auto r = (*src)->read_at(4, buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "failed to fill whole buffer");
    // Unlike MemorySource, a file accepts an empty read far beyond its end.
    EXPECT_TRUE((*src)->read_at(std::uint64_t{1} << 40, std::span<std::uint8_t>()));
    {
        std::ofstream f(path, std::ios::binary | std::ios::app);
        f << "abc";
    }
    // The length follows the append and the later resize, so it can't be a value remembered from
    // open().
    EXPECT_EQ((*src)->len(), 13u);
    std::filesystem::resize_file(path, 3);
    EXPECT_EQ((*src)->len(), 3u);
    std::filesystem::remove(path);

    auto missing = FileSource::open("/nonexistent/qv/movie.mov");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoError::Kind::Os);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(IsobmffSource, InvalidDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The number is kept after both ends are closed, so it refers to no open file as long as
    // nothing else in the process opens one meanwhile.
    const int fd = fds[0];
    ::close(fds[0]);
    ::close(fds[1]);
    FileSource src(fd, FileSource::Ownership::Borrowed);
    // A length query has no way to report the failure and gives 0. The read below is what surfaces
    // EBADF.
    EXPECT_EQ(src.len(), 0u);
    EXPECT_TRUE(src.is_empty());
    std::uint8_t b[1];
    auto r = src.read_at(0, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoError::Kind::Os);
    EXPECT_EQ(r.error().code, EBADF);
    EXPECT_EQ(r.error().text, std::string(strerror(EBADF)) + " (os error 9)");
}
