/*
 * Feeds small MP4 and QuickTime byte buffers, assembled in memory box by box, to the demuxer and
 * checks the tracks, samples, times, metadata and errors that come out. Whole files go through
 * open, while single layers are driven directly through parse_trak, parse_stbl, parse_moof,
 * parse_meta and parse_udta, so a failure points at one level of the box tree. Samples come from
 * sample tables in moov or are appended by successive parse_moof calls, which share a track list
 * and a parallel list of next decode times. Many failures are pinned by their full message, so
 * rewording an error breaks tests here.
 */
#include <gtest/gtest.h>

#include "video/isobmff/demux.h"
#include "video/isobmff/fragments.h"
#include "video/isobmff/metadata.h"
#include "video/isobmff/sample_table.h"
#include "video/isobmff/track.h"
#include "support/alloc_counter.h"
#include "video/tests/isobmff_builder.h"

using namespace quorvane::video::isobmff;
using namespace quorvane::video::test;

namespace {

// The source is a temporary that is gone when this returns, so tests that fetch media afterwards
// hand read_sample a source of their own.
Result<Mp4File> open_bytes(const Buf& b) { return open(MemorySource(b)); }

const Buf kAvcC = W().u8(1).u8(100).u8(0).u8(31).u8(0xFF).u8(0xE0).u8(0);

// The sample description goes in front of the caller's tables, so each test has to spell out just
// the timing, chunk and size boxes it is about.
Buf video_stbl(const Buf& tables) {
    return cat({stsd({visual_entry("avc1", 64, 48, box("avcC", kAvcC))}), tables});
}

// A movie with one video track whose sample table is `tables`, padded with
// `mdat_bytes` of media so constant sizes have room.
Buf movie(const Buf& tables, std::size_t mdat_bytes = 4096, const Buf& moov_extra = {}) {
    // The mdat comes last, so its size can change without moving moov. Chunk offsets inside
    // `tables` count from the start of the file, not from the start of mdat.
    return cat({ftyp("isom", {"isom", "mp41"}),
                box("moov", {mvhd(600, 0), trak(tkhd(1, 0, 64, 48), mdhd(24000, 0), hdlr("vide", "Video"), video_stbl(tables)),
                             moov_extra}),
                box("mdat", Buf(mdat_bytes, 0))});
}

// Runs the sample table parser alone, without the boxes around it. `handler` must point at four or
// more characters, since a FourCc is read straight from it. finish_indexes comes after a
// successful parse because it works on the finished sample list; tests that check
// presentation_order or sync_samples go through here for that reason.
Result<Track> stbl_track(const Buf& stbl_payload, std::uint64_t file_len = 1 << 20, const char* handler = "vide") {
    Track t;
    auto r = parse_stbl(stbl_payload, FourCc::from_bytes(reinterpret_cast<const std::uint8_t*>(handler)), false, file_len, t);
    if (!r) return std::unexpected(r.error());
    t.finish_indexes();
    return t;
}

}  // namespace

TEST(IsobmffOpen, TopLevelWalk) {
    // Seven bytes are less than one 8-byte box header. The walk just ends there, so the error is
    // the missing moov and not truncated data.
    EXPECT_EQ(open_bytes(Buf(7, 0)).error().message(), "no moov box found");
    EXPECT_EQ(open_bytes(cat({ftyp("isom"), box("mdat", Buf(10, 1))})).error().message(), "no moov box found");

    // moov after mdat is found; the second moov is ignored
    const Buf moov1 = box("moov", {mvhd(1000, 5)});
    const Buf moov2 = box("moov", {mvhd(2000, 7)});
    auto f = open_bytes(cat({box("mdat", Buf(20, 0)), moov1, moov2}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->timescale, 1000u);
    // The mdat in front takes 8 header bytes plus 20 payload bytes, so moov starts at 28.
    EXPECT_EQ(f->moov_offset, 28u);
    EXPECT_TRUE(f->quicktime);  // no ftyp
    EXPECT_TRUE(f->brands.empty());

    // a box with size 0 ends the walk
    auto z = open_bytes(cat({W().u32(0).str("mdat").u32(0), moov1}));
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error().message(), "no moov box found");

    auto small = open_bytes(cat({W().u32(4).str("free"), moov1}));
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message(), "invalid data: box 'free' size 4 smaller than its header");

    // a moov that claims to run past the end is read up to the end
    Buf lying = cat({ftyp("isom"), moov1});
    // Box sizes are big-endian, so index 3 from the start of moov is the low byte of its size.
    // Counting back from the end by moov1.size() finds that start whatever length ftyp has.
    lying[lying.size() - moov1.size() + 3] = 0xF0;
    auto l = open_bytes(lying);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->timescale, 1000u);
    // ... and its children are checked against that shorter payload
    Buf lying2 = cat({ftyp("isom"), box("moov", {W().u32(500).str("trak")})});
    // This moov is 16 bytes long: its own header and a bare 8-byte trak header. The edit raises
    // its size from 16 to 240, which is cut back to the end of the file, while the child's claim
    // of 500 bytes still has to fail.
    lying2[lying2.size() - 16 + 3] = 0xF0;
    auto l2 = open_bytes(lying2);
    ASSERT_FALSE(l2);
    EXPECT_EQ(l2.error().kind, ErrorKind::Invalid);
}

TEST(IsobmffOpen, RunningOutOfMemoryIsAnErrorValue) {
    // A large header box on a machine without the memory for it: open answers
    // with an error instead of letting the allocation failure escape.
    const Buf file = cat({ftyp("isom"), box("moov", {mvhd(600, 0), box("free", Buf(1 << 16, 0))})});
    // The source and the result are set up before allocations are refused, so what the refusal
    // hits is the work done by open itself.
    MemorySource source(file);
    Result<Mp4File> r = Mp4File{};
    {
        // The threshold of 32768 bytes lets small allocations pass but not the buffer for a moov
        // holding a 65536-byte box. The inner scope lifts the refusal before the assertions, which
        // may allocate too.
        quorvane::test::RefuseAllocationsFrom refuse(1 << 15);
        r = open(source);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "size limit exceeded: header box");
    // The same source opens once memory is available, which shows that the bytes were valid and
    // that the failed attempt left nothing behind.
    EXPECT_TRUE(open(source));
}

TEST(IsobmffOpen, FtypAndBrands) {
    // Four bytes hold just the major brand. That is accepted, with minor version 0 and no
    // compatible brands; two bytes, further down, are too few and fail.
    auto four = open_bytes(cat({box("ftyp", W().str("qt  ")), box("moov", {mvhd(1, 1)})}));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->minor_version, 0u);
    EXPECT_TRUE(four->brands.empty());
    EXPECT_TRUE(four->quicktime);

    // The major brand alone decides the quicktime flag: "qt  " appears here among the compatible
    // brands and the flag stays false.
    auto iso = open_bytes(cat({box("ftyp", W().str("isom").u32(512).str("isomqt  ab")), box("moov", {mvhd(1, 1)})}));
    ASSERT_TRUE(iso);
    EXPECT_FALSE(iso->quicktime);
    EXPECT_EQ(iso->major_brand, FourCc("isom"));
    EXPECT_EQ(iso->minor_version, 512u);
    ASSERT_EQ(iso->brands.size(), 2u);  // the 2-byte remainder is ignored
    EXPECT_EQ(iso->brands[1], FourCc("qt  "));

    // A box over the size limit gives the same message as a refused allocation, so the text alone
    // doesn't tell the two apart.
    auto big = open_bytes(cat({box("ftyp", Buf(70000, 0x61)), box("moov", {mvhd(1, 1)})}));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "size limit exceeded: header box");
    EXPECT_EQ(open_bytes(cat({box("ftyp", W().str("qt")), box("moov", {mvhd(1, 1)})})).error().message(),
              "truncated data while reading ftyp");
}

TEST(IsobmffOpen, MoovChildren) {
    // The cmov follows a complete trak, so it must fail the whole open even though a usable track
    // stands before it.
    auto cmov = open_bytes(movie({}, 16, box("cmov", Buf{})));
    ASSERT_FALSE(cmov);
    EXPECT_EQ(cmov.error().message(), "unsupported: compressed movie header (cmov)");

    // Version 1 widens the two dates and the duration to 64 bits but keeps a 32-bit time scale.
    // The duration needs more than 32 bits, so reading it with the version 0 layout would show at
    // once. The box ends after the duration, so the fields that normally follow are not required.
    auto mvhd1 = open_bytes(box("moov", {fbox("mvhd", 1, 0, W().u64(0).u64(0).u32(90000).u64(0x123456789)), W()}));
    ASSERT_TRUE(mvhd1);
    EXPECT_EQ(mvhd1->timescale, 90000u);
    EXPECT_EQ(mvhd1->duration, 0x123456789u);
    EXPECT_EQ(open_bytes(box("moov", {fbox("mvhd", 0, 0, W().u32(0))})).error().message(),
              "truncated data while reading mvhd");

    auto short_trex = open_bytes(box("moov", {mvhd(1, 1), box("mvex", {fbox("trex", 0, 0, W().u32(1))})}));
    EXPECT_EQ(short_trex.error().message(), "truncated data while reading trex");

    // an mvhd placed after the trak still supplies the time scale for edit lists
    const Buf edts = box("edts", {fbox("elst", 0, 0, W().u32(1).u32(600).u32(0xFFFFFFFF).u32(0x10000))}) ;
    const Buf edit2 = box("edts", {fbox("elst", 0, 0, W().u32(1).u32(600).u32(0).u32(0x10000))});
    auto late = open_bytes(box("moov", {trak(tkhd(1, 0, 8, 8), mdhd(90000, 0), hdlr("vide"), Buf{}, cat({edts, edit2})),
                                        mvhd(600, 0)}));
    ASSERT_TRUE(late);
    // The one-second delay becomes 90000 ticks at the media scale, less the media time 0 of the
    // second edit. Converting edits while reading the trak would fail here, as the movie scale is
    // not known until the later mvhd.
    EXPECT_EQ(late->tracks[0].media_offset, 90000);
    // The two entries come from two separate edts boxes, so a second box adds to the list and
    // doesn't replace it.
    EXPECT_EQ(late->tracks[0].edits.size(), 2u);
}

TEST(IsobmffTrack, HeaderBoxes) {
    // defaults without tkhd, mdhd and hdlr
    auto bare = parse_trak(box("mdia", Buf{}), 600, false, 100);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->track_id, 0u);
    EXPECT_TRUE(bare->enabled);
    EXPECT_EQ(bare->matrix, kIdentityMatrix);
    EXPECT_EQ(bare->language, "und");
    EXPECT_EQ(bare->kind, MediaKind::Other);
    EXPECT_EQ(bare->timescale, 0u);

    EXPECT_EQ(parse_trak(Buf{}, 600, false, 100).error().message(), "invalid data: trak without mdia");

    // Dropping the last byte and lowering the size byte to match keeps the box well formed. The
    // error then has to come from reading the tkhd fields, not from a box that overruns its
    // parent.
    Buf short_tkhd = tkhd(1, 0, 480, 270);
    short_tkhd.pop_back();
    short_tkhd[3] -= 1;
    EXPECT_EQ(parse_trak(cat({short_tkhd, box("mdia", Buf{})}), 600, false, 100).error().message(),
              "truncated data while reading tkhd");

    // The last tkhd argument is the flags value; with 0 the enabled bit is clear, so this track is
    // off, while a track without tkhd counts as enabled.
    auto t = parse_trak(cat({tkhd(7, 1234, 480, 270, 0), box("mdia", {mdhd(24000, 48000, 0x15C7), hdlr("soun", "Sound")})}),
                        600, false, 100);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->track_id, 7u);
    EXPECT_EQ(t->duration, 1234u);
    EXPECT_FALSE(t->enabled);
    EXPECT_EQ(t->width, 480u);
    EXPECT_EQ(t->height, 270u);
    EXPECT_EQ(t->language, "eng");
    EXPECT_EQ(t->timescale, 24000u);
    EXPECT_EQ(t->media_duration, 48000u);
    EXPECT_EQ(t->kind, MediaKind::Audio);
    EXPECT_EQ(t->handler_name, "Sound");

    struct Lang {
        std::uint16_t code;
        const char* text;
    };
    // A packed code holds three 5-bit letters, each stored minus 0x60: 0x15C7 splits into 5, 14,
    // 7, which is "eng", and 0x55C4 into 21, 14, 4, a literal "und". Small values are old
    // Macintosh language numbers, where 0 is English; 5 is not mapped and gives "und". 0x7FFF
    // unpacks to characters that are not letters and also falls back to "und".
    for (Lang l : {Lang{0x15C7, "eng"}, Lang{0, "eng"}, Lang{5, "und"}, Lang{0x7FFF, "und"}, Lang{0x55C4, "und"}})
        EXPECT_EQ(language_from_code(l.code), l.text) << l.code;

    // hdlr name forms: counted, C string, empty
    auto name = [](const Buf& tail) {
        Buf h = W().u32(0).u32(0).str("vide").zeros(12).raw(tail);
        return parse_trak(box("mdia", {box("hdlr", h)}), 600, false, 100)->handler_name;
    };
    EXPECT_EQ(name(W().u8(5).str("Video")), "Video");
    EXPECT_EQ(name(W().str("Video").u8(0).u8(0)), "Video");
    EXPECT_EQ(name({}), "");
    // The handler type ends at byte 12 of the payload, so 11 bytes are one too few.
    EXPECT_EQ(parse_trak(box("mdia", {box("hdlr", Buf(11, 0))}), 600, false, 100).error().message(),
              "truncated data while reading hdlr");

    // tref: a 10-byte child gives two ids
    auto tr = parse_trak(cat({box("tref", {box("tmcd", W().u32(2).u32(3).u16(9))}), box("mdia", Buf{})}), 600, false, 100);
    ASSERT_TRUE(tr);
    ASSERT_EQ(tr->references.size(), 1u);
    EXPECT_EQ(tr->references[0].second, (std::vector<std::uint32_t>{2, 3}));

    // minf without stbl: no samples, no error
    auto nostbl = parse_trak(box("mdia", {box("minf", {box("vmhd", Buf(8, 0))})}), 600, false, 100);
    ASSERT_TRUE(nostbl);
    EXPECT_TRUE(nostbl->samples.empty());
}

TEST(IsobmffTrack, EditListOffsets) {
    struct Case {
        std::vector<std::pair<std::uint32_t, std::int32_t>> edits;
        std::uint32_t movie_scale, media_scale;
        std::int64_t offset;
    };
    // The offset is the length of the leading empty edits, converted to the media scale, minus the
    // first real media time. The second case gives 600 * 90000 / 600 - 0 = 90000. A list of
    // nothing but empty edits gives 0, and with a movie scale of 0 the empty edit can't be
    // converted and adds nothing, which leaves -500.
    const Case cases[] = {
        {{{1000, 2000}}, 600, 24000, -2000},
        {{{600, -1}, {1000, 0}}, 600, 90000, 90000},
        {{{600, -1}, {300, -1}}, 600, 90000, 0},
        {{{600, -1}, {1000, 500}}, 0, 90000, -500},
    };
    for (const Case& c : cases) {
        W el;
        el.u32(c.edits.size());
        // The cast stores -1 as 0xFFFFFFFF, so the version 0 reader has to sign-extend it to 64
        // bits for the edit to count as empty.
        for (auto [d, m] : c.edits) el.u32(d).u32(static_cast<std::uint32_t>(m)).u32(0x10000);
        auto t = parse_trak(cat({box("edts", {fbox("elst", 0, 0, el)}), box("mdia", {mdhd(c.media_scale, 0)})}),
                            c.movie_scale, false, 100);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->media_offset, c.offset);
        EXPECT_EQ(t->edits.size(), c.edits.size());
    }
    // version 1 entries
    auto v1 = parse_trak(cat({box("edts", {fbox("elst", 1, 0, W().u32(1).u64(10).u64(static_cast<std::uint64_t>(-1)).u32(0))}),
                              box("mdia", Buf{})}),
                         600, false, 100);
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->edits[0].media_time, -1);
    // The count promises two entries but the bytes hold one, so the box fails instead of yielding
    // a shortened list.
    EXPECT_EQ(parse_trak(cat({box("edts", {fbox("elst", 0, 0, W().u32(2).u32(1).u32(1).u32(1))}), box("mdia", Buf{})}),
                         600, false, 100)
                  .error()
                  .message(),
              "truncated data while reading elst");
}

TEST(IsobmffSampleTable, SizesAndChunks) {
    // a constant size is clamped by the file length
    {
        // A constant size needs no bytes per sample, so the box length can't bound the count. The
        // file length does: 2000000 / 1000 leaves 2000 of the 10000 claimed samples.
        auto t = stbl_track(cat({run_table("stts", {{10000, 1}}), stsc({{{1, 10000, 1}}}), u32_table("stco", {0}),
                                 stsz(1000, 10000)}),
                            2000000);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->samples.size(), 2000u);
    }
    // stz2 with 4-bit fields, high nibble first
    {
        // 0x3A and 0x50 unpack to sizes 3, 10, 5 and 0. There is no stts here, and the samples are
        // still built.
        auto t = stbl_track(cat({stsc({{{1, 4, 1}}}), u32_table("stco", {100}),
                                 fbox("stz2", 0, 0, W().u24(0).u8(4).u32(4).u8(0x3A).u8(0x50))}));
        ASSERT_TRUE(t);
        ASSERT_EQ(t->samples.size(), 4u);
        EXPECT_EQ(t->samples[0].size, 3u);
        EXPECT_EQ(t->samples[1].size, 10u);
        EXPECT_EQ(t->samples[2].size, 5u);
        EXPECT_EQ(t->samples[3].size, 0u);
        EXPECT_EQ(t->samples[1].offset, 103u);
        // Offsets add up the sizes before them in the chunk: 100 + 3 + 10 + 5 = 118. The empty
        // sample keeps its place in the list.
        EXPECT_EQ(t->samples[3].offset, 118u);
    }
    EXPECT_EQ(stbl_track(fbox("stz2", 0, 0, W().u24(0).u8(12).u32(1).u16(0))).error().message(),
              "invalid data: stz2 field size 12");
    // Three 16-bit sizes need 6 bytes and 2 are present.
    EXPECT_EQ(stbl_track(fbox("stz2", 0, 0, W().u24(0).u8(16).u32(3).u16(0))).error().message(),
              "truncated data while reading stz2");
    // stsc (1,2,1),(3,1,1) over four chunks and five samples: 2, 2, 1, 0
    {
        auto t = stbl_track(cat({stsc({{{1, 2, 1}}, {{3, 1, 1}}}), u32_table("stco", {100, 200, 300, 400}),
                                 stsz(10, 5)}));
        ASSERT_TRUE(t);
        ASSERT_EQ(t->samples.size(), 5u);
        // Offsets restart at each chunk: two 10-byte samples from 100, two from 200, then the one
        // left over at 300. The fourth chunk gets nothing.
        const std::uint64_t offsets[] = {100, 110, 200, 210, 300};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(t->samples[i].offset, offsets[i]);
    }
    // first_chunk 2 also covers chunk 1; repeated first_chunk values fail
    {
        auto t = stbl_track(cat({stsc({{{2, 1, 1}}}), u32_table("stco", {100, 200}), stsz(10, 2)}));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->samples.size(), 2u);
        EXPECT_EQ(stbl_track(cat({stsc({{{1, 1, 1}}, {{1, 1, 1}}}), u32_table("stco", {100}), stsz(10, 1)})).error().message(),
                  "invalid data: stsc first_chunk values are not increasing from 1");
    }
    // co64 offsets, fewer chunks than samples drops the rest
    {
        // The offset needs 33 bits and lies far beyond the 1 MiB file length passed by default,
        // yet parsing accepts it. Whether a sample's bytes exist is settled when it is read.
        auto t = stbl_track(cat({stsc({{{1, 1, 1}}}), fbox("co64", 0, 0, W().u32(1).u64(0x100000000)), stsz(0, 3, {1, 2, 3})}));
        ASSERT_TRUE(t);
        ASSERT_EQ(t->samples.size(), 1u);
        EXPECT_EQ(t->samples[0].offset, 0x100000000u);
    }
    // entry counts larger than the box fail
    EXPECT_EQ(stbl_track(fbox("stco", 0, 0, W().u32(3).u32(1))).error().message(), "truncated data while reading stbl child");
    EXPECT_EQ(stbl_track(stsz(0, 3, {1, 2})).error().message(), "truncated data while reading stbl child");
    EXPECT_EQ(stbl_track(fbox("stsd", 0, 0, W().u32(2).u32(0))).error().message(), "truncated data while reading stbl child");
    EXPECT_EQ(stbl_track(box("stts", Buf{0, 0})).error().message(), "truncated data while reading stbl child");
    // missing tables leave the track without samples
    EXPECT_TRUE(stbl_track(cat({stsz(10, 5), u32_table("stco", {0})}))->samples.empty());
}

TEST(IsobmffSampleTable, TimesAndSync) {
    // Each pts is dts plus the composition offset, with 0xFFFFFF9C read as -100: 0 + 200, 100 -
    // 100 and 200 + 0.
    auto t = stbl_track(cat({run_table("stts", {{3, 100}}), run_table("ctts", {{1, 200}, {1, 0xFFFFFF9C}, {1, 0}}),
                             stsc({{{1, 3, 1}}}), u32_table("stco", {0}), stsz(1, 3)}));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->samples.size(), 3u);
    const std::int64_t dts[] = {0, 100, 200}, pts[] = {200, 0, 200};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t->samples[i].dts, dts[i]);
        EXPECT_EQ(t->samples[i].pts, pts[i]);
        EXPECT_EQ(t->samples[i].duration, 100u);
    }
    // equal pts keep decode order
    EXPECT_EQ(t->presentation_order, (std::vector<std::uint32_t>{1, 0, 2}));

    // short stts runs give zero durations; stss picks sync samples
    auto s = stbl_track(cat({run_table("stts", {{0, 50}, {2, 10}}), u32_table("stss", {4, 1}), stsc({{{1, 6, 1}}}),
                             u32_table("stco", {0}), stsz(1, 6)}));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->samples.size(), 6u);
    EXPECT_EQ(s->samples[1].duration, 10u);
    EXPECT_EQ(s->samples[2].duration, 0u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s->samples[i].is_sync, i == 0 || i == 3) << i;
    EXPECT_EQ(s->sync_samples, (std::vector<std::uint32_t>{0, 3}));
    EXPECT_EQ(s->sync_sample_before(5), 3u);
    EXPECT_EQ(s->sync_sample_before(2), 0u);
    EXPECT_EQ(s->sync_sample_before(0), 0u);

    // An stss that is present but empty means that no sample is a sync sample. Leaving the box
    // out, as in the last block of this test, means that every sample is one, so the parser must
    // keep the two cases apart.
    auto none = stbl_track(cat({fbox("stss", 0, 0, W().u32(0)), stsc({{{1, 2, 1}}}), u32_table("stco", {0}), stsz(1, 2)}));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->samples[0].is_sync);
    EXPECT_TRUE(none->sync_samples.empty());
    // With no sync samples the lookup still answers 0, so a caller can't take the result as proof
    // that sample 0 is a sync sample.
    EXPECT_EQ(none->sync_sample_before(1), 0u);

    auto all = stbl_track(cat({stsc({{{1, 2, 1}}}), u32_table("stco", {0}), stsz(1, 2)}));
    EXPECT_TRUE(all->samples[0].is_sync && all->samples[1].is_sync);
}

TEST(IsobmffSampleTable, UncompressedAudioChunks) {
    const Buf sowt = sound_entry("sowt", 2, 16, 48000);
    // For raw PCM each chunk becomes one sample, and the size of 1 given in stsz is not used. Two
    // 16-bit channels make 4 bytes per frame, so a full chunk of 1024 frames has 4096 bytes.
    auto t = stbl_track(cat({stsd({sowt}), run_table("stts", {{3000, 1}}), stsc({{{1, 1024, 1}}}),
                             u32_table("stco", {1000, 10000, 20000}), stsz(1, 3000)}),
                        1 << 20, "soun");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->chunk_samples);
    ASSERT_EQ(t->samples.size(), 3u);
    EXPECT_EQ(t->samples[0].size, 4096u);
    EXPECT_EQ(t->samples[0].duration, 1024u);
    EXPECT_EQ(t->samples[1].dts, 1024);
    // The last chunk holds what remains of the 3000 frames: 3000 - 2048 = 952 frames, or 3808
    // bytes.
    EXPECT_EQ(t->samples[2].size, (3000u - 2048u) * 4u);
    EXPECT_TRUE(t->samples[2].is_sync);

    // QuickTime version-1 fields: 1 sample per packet, 6 bytes per frame
    Track q;
    const Buf v1 = W().u32(1).u32(3).u32(6).u32(2);
    const Buf twos = sound_entry("twos", 3, 16, 48000, {}, 1, v1);
    // Called directly because stbl_track passes false where this case needs true, the setting
    // under which the version 1 sound fields are read. finish_indexes is not run, so nothing but
    // the sample list is checked: 1000 frames of 6 bytes give 6000.
    ASSERT_TRUE(parse_stbl(cat({stsd({twos}), run_table("stts", {{1000, 1}}), stsc({{{1, 1000, 1}}}), u32_table("stco", {0}),
                                stsz(1, 1000)}),
                           FourCc("soun"), true, 1 << 20, q));
    ASSERT_EQ(q.samples.size(), 1u);
    EXPECT_EQ(q.samples[0].size, 6000u);
}

TEST(IsobmffSampleTable, GroupsAndDependencies) {
    // The payload after the count is two 16-bit values, but version 0 carries no entry lengths.
    // The parser can't tell where one ends, so it keeps the four bytes together.
    const Buf sgpd0 = fbox("sgpd", 0, 0, W().str("roll").u32(2).u16(1).u16(2));
    // A default length of 0 in version 1 means that each description is preceded by its own
    // length: 1 byte, then 2 bytes.
    const Buf sgpd1 = fbox("sgpd", 1, 0, W().str("sync").u32(0).u32(2).u32(1).u8(7).u32(2).u8(8).u8(9));
    const Buf sbgp1 = fbox("sbgp", 0, 0, W().str("roll").u32(1).u32(5).u32(1));
    // Version 1 has an extra 32-bit parameter between the type and the entry count. Reading it as
    // the count would lose the entry of 3 samples in group 2.
    const Buf sbgp2 = fbox("sbgp", 1, 0, W().str("sync").u32(0).u32(1).u32(3).u32(2));
    const Buf sbgp3 = fbox("sbgp", 0, 0, W().str("roll").u32(0));
    auto t = stbl_track(cat({sgpd0, sgpd1, sbgp1, sbgp2, sbgp3, fbox("sdtp", 0, 0, Buf{0x20, 0x10})}));
    ASSERT_TRUE(t);
    // Groups come out one per sbgp, in file order, even when the entry list is empty.
    ASSERT_EQ(t->sample_groups.size(), 3u);
    EXPECT_EQ(t->sample_groups[0].grouping_type, FourCc("roll"));
    ASSERT_EQ(t->sample_groups[0].descriptions.size(), 1u);  // version 0: one description of all bytes
    EXPECT_EQ(t->sample_groups[0].descriptions[0], (Buf{0, 1, 0, 2}));
    EXPECT_EQ(t->sample_groups[0].entries[0], (std::pair<std::uint32_t, std::uint32_t>{5, 1}));
    EXPECT_EQ(t->sample_groups[1].descriptions, (std::vector<Buf>{{7}, {8, 9}}));
    EXPECT_TRUE(t->sample_groups[2].descriptions.empty());  // taken by the first roll grouping
    EXPECT_EQ(t->sample_dependencies, (Buf{0x20, 0x10}));
    // The default length promises 4 bytes for the single description and 2 are there.
    EXPECT_EQ(stbl_track(fbox("sgpd", 1, 0, W().str("x   ").u32(4).u32(1).u16(0))).error().message(),
              "truncated data while reading stbl child");
}

namespace {

// `rest` is everything after the sample count and must match `flags`: the optional data offset,
// then the first-sample flags, then the per-sample fields in their fixed order. Nothing here
// checks that they agree, which the error cases make use of.
Buf trun(std::uint8_t version, std::uint32_t flags, std::uint32_t count, const Buf& rest) {
    return fbox("trun", version, flags, W().u32(count).raw(rest));
}

Buf tfhd(std::uint32_t flags, std::uint32_t track, const Buf& rest = {}) {
    return fbox("tfhd", 0, flags, W().u32(track).raw(rest));
}

// Fragments refer to tracks by id, so the id is all a track needs before parse_moof can append
// samples to it.
std::vector<Track> one_track(std::uint32_t id = 1) {
    std::vector<Track> v(1);
    v[0].track_id = id;
    return v;
}

}  // namespace

TEST(IsobmffFragments, RunsAndDefaults) {
    // three moofs of ten samples; dts continues without tfdt
    {
        auto tracks = one_track();
        // Holds the next decode time per track, parallel to `tracks`, and is updated by
        // parse_moof. Using the same vector for all three fragments is what lets the times run on
        // to 29 * 100 = 2900.
        std::vector<std::int64_t> next{0};
        TrexMap trex{{1, Trex{1, 100, 50, 0}}};
        for (int m = 0; m < 3; ++m) {
            const Buf moof = cat({tfhd(0x020000, 1), trun(0, 0x000001, 10, W().u32(16))});
            ASSERT_TRUE(parse_moof(1000 * m, box("traf", moof), tracks, trex, next, 1 << 20));
        }
        ASSERT_EQ(tracks[0].samples.size(), 30u);
        EXPECT_EQ(tracks[0].samples[29].dts, 2900);
        // The second moof is at 1000 and its data offset is 16, so its first sample is at 1016.
        // The next lies 50 bytes on, by the default size from the trex map.
        EXPECT_EQ(tracks[0].samples[10].offset, 1016u);
        EXPECT_EQ(tracks[0].samples[11].offset, 1066u);
        EXPECT_EQ(tracks[0].samples[0].description_index, 1u);
    }
    // tfdt version 1 beyond the signed range clamps
    {
        auto tracks = one_track();
        std::vector<std::int64_t> next{0};
        // The start time is above INT64_MAX, so a plain cast to signed would make it negative. The
        // trex map is empty, which is allowed.
        const Buf traf = box("traf", {tfhd(0, 1), fbox("tfdt", 1, 0, W().u64(0x8000000000000005)),
                                      trun(0, 0x100, 1, W().u32(1))});
        ASSERT_TRUE(parse_moof(0, traf, tracks, {}, next, 1 << 20));
        EXPECT_EQ(tracks[0].samples[0].dts, INT64_MAX);
    }
    // a second traf without offsets continues after the first one's data;
    // default-base-is-moof with data_offset 0x68
    {
        auto tracks = one_track();
        tracks.push_back(Track{});
        tracks[1].track_id = 2;
        std::vector<std::int64_t> next{0, 0};
        const Buf t1 = box("traf", {tfhd(0x020000, 1), trun(0, 0x000201, 2, W().u32(0x68).u32(10).u32(20))});
        // Gives neither a base nor a data offset, so it depends on the traf before it. The first
        // run starts at 5000 + 0x68 = 5104 and holds 10 + 20 bytes, which puts this sample at
        // 5134.
        const Buf t2 = box("traf", {tfhd(0, 2), trun(0, 0x000200, 1, W().u32(5))});
        ASSERT_TRUE(parse_moof(5000, cat({t1, t2}), tracks, {}, next, 1 << 20));
        EXPECT_EQ(tracks[0].samples[0].offset, 5000u + 0x68);
        EXPECT_EQ(tracks[0].samples[1].offset, 5000u + 0x68 + 10);
        EXPECT_EQ(tracks[1].samples[0].offset, 5000u + 0x68 + 30);
    }
    // first-sample flags and version-dependent composition offsets
    {
        auto tracks = one_track();
        std::vector<std::int64_t> next{0};
        // The default flags have the non-sync bit 0x00010000 set. The run overrides them for its
        // first sample with 0x02000000, where that bit is clear, so the first sample is a sync
        // sample and the second is not.
        TrexMap trex{{1, Trex{1, 1000, 10, 0x01010000}}};
        const Buf v1 = box("traf", {tfhd(0, 1), trun(1, 0x000804, 3, W().u32(0x02000000).u32(0xFFFFFC18).u32(0).u32(0))});
        ASSERT_TRUE(parse_moof(0, v1, tracks, trex, next, 1 << 20));
        EXPECT_TRUE(tracks[0].samples[0].is_sync);
        EXPECT_FALSE(tracks[0].samples[1].is_sync);
        EXPECT_EQ(tracks[0].samples[0].pts, tracks[0].samples[0].dts - 1000);
        // The same bits, 0xFFFFFC18, mean -1000 in a version 1 run but 4294966296 in version 0,
        // where the offset is unsigned. The samples are appended to the three already there, hence
        // index 3 below.
        const Buf v0 = box("traf", {tfhd(0, 1), trun(0, 0x000800, 1, W().u32(0xFFFFFC18))});
        ASSERT_TRUE(parse_moof(0, v0, tracks, trex, next, 1 << 20));
        EXPECT_EQ(tracks[0].samples[3].pts, tracks[0].samples[3].dts + 4294966296);
    }
    // unknown track ids are skipped; the other trafs still apply
    {
        auto tracks = one_track();
        std::vector<std::int64_t> next{0};
        // The unknown id 7 comes first on purpose: skipping it must not end the loop before the
        // known track is reached.
        const Buf moof = cat({box("traf", {tfhd(0, 7), trun(0, 0x100, 1, W().u32(1))}),
                              box("traf", {tfhd(0, 1), trun(0, 0x100, 2, W().u32(1).u32(1))})});
        ASSERT_TRUE(parse_moof(0, moof, tracks, {}, next, 1 << 20));
        EXPECT_EQ(tracks[0].samples.size(), 2u);
    }
}

TEST(IsobmffFragments, IndexGrowthStopsAtTheSampleLimit) {
    // Geometric growth keeps many small runs from copying the index each time,
    // but a track close to the limit must not reserve room for twice as many.
    struct Case {
        std::size_t capacity, needed, expected;
    };
    // The new capacity is the larger of twice the old one and the needed count, then cut to the
    // limit. Growing from 10 to 11 gives 20, but 50 is taken as it is; just over half the limit,
    // doubling would overshoot and the limit is used. No case asks for more than the limit.
    const Case cases[] = {
        {0, 10, 10},
        {10, 11, 20},
        {10, 50, 50},
        {kMaxSamplesPerTrack / 2 + 1, kMaxSamplesPerTrack / 2 + 2, kMaxSamplesPerTrack},
        {kMaxSamplesPerTrack - 10, kMaxSamplesPerTrack - 9, kMaxSamplesPerTrack},
        {kMaxSamplesPerTrack - 1, kMaxSamplesPerTrack, kMaxSamplesPerTrack},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grown_sample_capacity(c.capacity, c.needed), c.expected) << c.capacity << " -> " << c.needed;
}

TEST(IsobmffFragments, Errors) {
    auto tracks = one_track();
    std::vector<std::int64_t> next{0};
    struct Case {
        Buf traf;
        const char* message;
    };
    // The trun claiming 4000000000 samples carries no per-sample fields, so its length can't
    // expose the false count and a separate limit has to. In the last case flags 0x300 ask for 8
    // bytes per sample, so two samples need 16 bytes and 12 are present.
    const Case cases[] = {
        {box("traf", {trun(0, 0, 1, {})}), "invalid data: traf without tfhd"},
        {box("traf", {box("tfhd", Buf(7, 0))}), "truncated data while reading tfhd"},
        {box("traf", {tfhd(0x000001, 1, W().u32(0))}), "truncated data while reading tfhd"},
        {box("traf", {tfhd(0, 1), fbox("tfdt", 1, 0, W().u32(0))}), "truncated data while reading tfdt"},
        {box("traf", {tfhd(0, 1), box("trun", Buf(7, 0))}), "truncated data while reading trun"},
        {box("traf", {tfhd(0x10, 1, W().u32(1)), trun(0, 0, 4000000000u, {})}), "size limit exceeded: trun sample count"},
        {box("traf", {tfhd(0, 1), trun(0, 0x300, 2, W().u32(1).u32(1).u32(1))}), "truncated data while reading trun"},
    };
    for (const Case& c : cases) {
        auto r = parse_moof(0, c.traf, tracks, {}, next, 1 << 20);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    // Fills the track exactly to the limit, so a run of one more sample has to be refused. It
    // comes after the loop because the cases share this track.
    tracks[0].samples.resize(kMaxSamplesPerTrack);
    auto full = parse_moof(0, box("traf", {tfhd(0, 1), trun(0, 0x100, 1, W().u32(1))}), tracks, {}, next, 1 << 20);
    EXPECT_EQ(full.error().message(), "size limit exceeded: sample count");
}

TEST(IsobmffOpen, FragmentedFiles) {
    // empty sample tables in moov, samples in the moofs; durations raised
    const Buf tables = cat({run_table("stts", {}), stsc({}), fbox("stco", 0, 0, W().u32(0)), stsz(0, 0)});
    // Both trex boxes name track 1 with different defaults. Had the first one won, samples would
    // last 1 tick and hold 1 byte instead of 1001 ticks and 8 bytes.
    const Buf mvex = box("mvex", {fbox("trex", 0, 0, W().u32(1).u32(1).u32(1).u32(1).u32(0)),
                                  fbox("trex", 0, 0, W().u32(1).u32(1).u32(1001).u32(8).u32(0x10000))});
    Buf head = cat({ftyp("iso5"), box("moov", {mvhd(600, 0), trak(tkhd(1, 0, 64, 48), mdhd(24000, 0), hdlr("vide"),
                                                                  video_stbl(tables)),
                                               mvex})});
    Buf file = head;
    for (int i = 0; i < 3; ++i) {
        const Buf moof = box("moof", {fbox("mfhd", 0, 0, W().u32(i + 1)),
                                      box("traf", {tfhd(0x020000, 1), trun(0, 0x000005, 10, W().u32(0).u32(0x02000000))})});
        // fix the data offset to point past the moof header and into its mdat
        Buf m = moof;
        // The run ends with two 32-bit fields, the data offset and the first-sample flags, so the
        // offset starts 8 bytes before the end of the moof.
        const std::size_t off_pos = m.size() - 8;
        // The offset counts from the start of the moof: its whole size plus the 8-byte mdat
        // header. It can't be written in the first place because it depends on the finished size,
        // which patching in place leaves unchanged.
        const std::uint32_t data_offset = static_cast<std::uint32_t>(m.size() + 8);
        m[off_pos] = data_offset >> 24;
        m[off_pos + 1] = data_offset >> 16;
        m[off_pos + 2] = data_offset >> 8;
        m[off_pos + 3] = data_offset;
        // Ten samples of 8 bytes fill the 80-byte mdat exactly, so an offset that is wrong by a
        // few bytes reaches outside it.
        file = cat({file, m, box("mdat", Buf(80, 0))});
    }
    auto f = open_bytes(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_TRUE(f->fragmented);
    EXPECT_EQ(f->fragment_count, 3u);
    const Track& t = f->tracks[0];
    ASSERT_EQ(t.samples.size(), 30u);
    EXPECT_EQ(t.samples[10].dts, 10 * 1001);
    EXPECT_EQ(t.samples[0].size, 8u);  // the second trex wins
    EXPECT_TRUE(t.samples[0].is_sync);
    EXPECT_FALSE(t.samples[1].is_sync);
    EXPECT_EQ(t.sync_samples, (std::vector<std::uint32_t>{0, 10, 20}));
    EXPECT_EQ(t.media_duration, 30u * 1001);
    // The 30030 media ticks become 30030 * 600 / 24000 = 750.75 movie ticks, rounded down to 750.
    // Both headers said 0, so the value comes from the fragments.
    EXPECT_EQ(f->duration, 30u * 1001 * 600 / 24000);
    // every sample's bytes lie inside the file
    for (std::size_t i = 0; i < t.samples.size(); ++i) EXPECT_TRUE(f->read_sample(MemorySource(file), 0, i)) << i;

    // mvex without any moof keeps the header durations
    auto nomoof = open_bytes(head);
    ASSERT_TRUE(nomoof);
    EXPECT_TRUE(nomoof->fragmented);
    EXPECT_EQ(nomoof->duration, 0u);
}

TEST(IsobmffOpen, ReadSampleAndTimecode) {
    // The second sample claims 100000 bytes, far more than the file has. Sizes listed one by one
    // are not cut to the file length, so open succeeds and the error waits until that sample is
    // read.
    const Buf tables = cat({run_table("stts", {{2, 512}}), stsc({{{1, 2, 1}}}), u32_table("stco", {0}), stsz(0, 2, {100, 100000})});
    Buf file = movie(tables, 16);
    auto f = open_bytes(file);
    ASSERT_TRUE(f);
    MemorySource src(file);
    auto s0 = f->read_sample(src, 0, 0);
    ASSERT_TRUE(s0);
    EXPECT_EQ(s0->size(), 100u);
    EXPECT_EQ(f->read_sample(src, 0, 1).error().message(), "truncated data while reading sample data");
    EXPECT_EQ(f->read_sample(src, 1, 0).error().message(), "track index 1 out of range");
    EXPECT_EQ(f->read_sample(src, 0, 2).error().message(), "sample index 2 out of range");

    // a timecode track's first sample gives the start frame
    W tc;
    tc.zeros(6).u16(1).u32(0).u32(0).u32(30000).u32(1001).u8(30).u8(0);
    const Buf tmcd_stbl = cat({stsd({box("tmcd", tc)}), run_table("stts", {{1, 1001}}), stsc({{{1, 1, 1}}}),
                               u32_table("stco", {0}), stsz(4, 1)});
    Buf head = box("moov", {mvhd(600, 0), trak(tkhd(2, 0, 0, 0), mdhd(30000, 1001), hdlr("tmcd"), tmcd_stbl)});
    // the chunk offset 0 points at the moov header itself; place the value there instead
    Buf tfile = cat({W().u32(12).str("free").u32(300), head});
    // rewrite the stco entry to 8 (the value inside "free")
    const std::size_t stco_at = tfile.size() - 20 - 4;
    ASSERT_EQ(std::string(tfile.begin() + stco_at - 12, tfile.begin() + stco_at - 8), "stco");
    tfile[stco_at + 3] = 8;
    auto tf = open_bytes(tfile);
    ASSERT_TRUE(tf) << tf.error().message();
    ASSERT_TRUE(tf->tracks[0].sample_entries[0].timecode);
    // The number is read from the media bytes during open, not from the tmcd entry, which is why
    // the chunk offset had to be valid.
    EXPECT_EQ(tf->tracks[0].sample_entries[0].timecode->start_frame, 300u);
    EXPECT_EQ(tf->tracks[0].kind, MediaKind::Timecode);
}

TEST(IsobmffMetadata, MetaAndUdta) {
    // Each key's size includes its own 8 bytes of size and namespace: 8 + 5 for "title" and 8 + 4
    // for "make".
    const Buf keys = fbox("keys", 0, 0, W().u32(2).u32(13).str("mdta").str("title").u32(12).str("mdtamake"));
    auto data = [](std::uint32_t type, const std::string& text) { return box("data", W().u32(type).u32(0).str(text)); };
    const Buf ilst = box("ilst", {box(std::string("\0\0\0\1", 4), {data(1, "Intro")}),
                                  box(std::string("\0\0\0\2", 4), {box("name", Buf{}), data(1, "Cam")}),
                                  box(std::string("\0\0\0\3", 4), {data(1, "x")}),
                                  box("\xA9too", {data(21, "skip")}), box("\xA9" "ART", {box("data", Buf{0, 0})})});
    Metadata md;
    // QuickTime form: hdlr at offset 0
    parse_meta(cat({hdlr("mdta"), keys, ilst}), md);
    using Items = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(md.items, (Items{{"title", "Intro"}, {"make", "Cam"}, {"????", "x"}}));
    // ISO form: version and flags first
    Metadata iso;
    parse_meta(cat({Buf{0, 0, 0, 0}, hdlr("mdir"), box("ilst", {box("\xA9nam", {data(1, "A\xFF")})})}), iso);
    // Output is UTF-8: the byte 0xA9 in the box type becomes C2 A9, and the invalid byte 0xFF in
    // the text becomes the replacement character EF BF BD.
    EXPECT_EQ(iso.items, (Items{{"\xC2\xA9nam", "A\xEF\xBF\xBD"}}));

    Metadata ud;
    // These entries store a 16-bit text length and a language code before the text. The second
    // claims 50 bytes but has 4, so it is dropped, and the entries after it are still read. The
    // nested meta has no hdlr, and its text of type 0 is accepted.
    parse_udta(cat({box("\xA9nam", W().u16(5).u16(0x15C7).str("Intro")), box("\xA9" "day", W().u16(50).u16(0).str("2020")),
                    box("\xA9" "cmt", W().u16(2).u16(0).str("ok")), box("meta", {Buf{0, 0, 0, 0}, box("ilst", {box("desc", {data(0, "d")})})})}),
               ud);
    EXPECT_EQ(ud.items, (Items{{"\xC2\xA9nam", "Intro"}, {"\xC2\xA9" "cmt", "ok"}, {"desc", "d"}}));

    // metadata inside moov never fails the file
    auto f = open_bytes(box("moov", {mvhd(1, 1), box("udta", Buf{1, 2, 3}), box("meta", Buf{0, 0, 0, 0, 9})}));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->metadata.items.empty());
}
