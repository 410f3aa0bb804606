/*
 * Builds small movie files in memory and checks what opening them reports: the chosen track,
 * picture order and times, codec, size and errors. A test fills in a TrackSpec, make_trak turns it
 * into a track box, movie_file wraps the tracks with a header and a dummy payload, and open_movie
 * hands the bytes to Movie. Nothing is decoded, so the sample bytes carry no meaning and only the
 * tables matter. The ProRes tests take a second path: prores_frame lays out a raw frame header,
 * which FrameHeader::parse accepts or rejects.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "video/movie.h"
#include "video/prores/header.h"
#include "support/alloc_counter.h"
#include "video/tests/isobmff_builder.h"

using namespace quorvane::video;
using namespace quorvane::video::test;
namespace iso = quorvane::video::isobmff;

namespace {

// A minimal H.264 configuration record with profile 77 that declares no parameter sets. The codec
// test expects the plan to return exactly these bytes, so a change here changes that expectation
// too.
const Buf kAvcC = W().u8(1).u8(77).u8(0).u8(31).u8(0xFF).u8(0xE0).u8(0);

Buf avcc(std::uint8_t profile) { return W().u8(1).u8(profile).u8(0).u8(31).u8(0xFF).u8(0xE0).u8(0); }

// The defaults describe an ordinary enabled video track: three samples of 100 ticks at 2400 ticks
// per second, or 24 pictures per second. A test overrides only the fields it is about.
struct TrackSpec {
    std::string handler = "vide";
    Buf entry = visual_entry("avc1", 64, 48, box("avcC", kAvcC));
    std::vector<std::uint32_t> durations = {100, 100, 100};
    std::vector<std::int32_t> ctts;  // per sample, empty for none
    std::uint32_t timescale = 2400;
    bool enabled = true;
    Buf edts;
    bool no_stsd = false;
};

// Each sample gets its own run of length one in the timing tables, so any list of durations can be
// written without grouping equal neighbours. The samples are one byte each and sit in one chunk at
// file offset 0, so reads stay inside the file but return header bytes rather than picture data.
Buf make_trak(const TrackSpec& s, std::uint32_t id) {
    W stts;
    stts.u32(s.durations.size());
    for (std::uint32_t d : s.durations) stts.u32(1).u32(d);
    Buf tables = cat({s.no_stsd ? Buf{} : stsd({s.entry}), fbox("stts", 0, 0, stts), stsc({{{1, 1000, 1}}}),
                      u32_table("stco", {0}), stsz(1, s.durations.size())});
    // Without offsets the ctts box is left out entirely, so presentation times equal decode times.
    // The box is written as version 1, where offsets are signed, and the cast keeps the bit
    // pattern of a negative value.
    if (!s.ctts.empty()) {
        W c;
        c.u32(s.ctts.size());
        for (std::int32_t o : s.ctts) c.u32(1).u32(static_cast<std::uint32_t>(o));
        tables = cat({tables, fbox("ctts", 1, 0, c)});
    }
    // The track header says 320x240 while the default sample entry says 64x48, so a test can tell
    // which of the two a reported size came from.
    return trak(tkhd(id, 0, 320, 240, s.enabled ? 1 : 0), mdhd(s.timescale, 0), hdlr(s.handler), tables, s.edts);
}

// Track ids count from 1 in list order, whereas track_index() in the tests counts from 0. The
// movie time scale is 600, which is the unit of edit segment durations, while media times use the
// track's own time scale.
Buf movie_file(std::initializer_list<TrackSpec> tracks, const std::string& brand = "isom") {
    Buf moov_children = mvhd(600, 0);
    std::uint32_t id = 1;
    for (const TrackSpec& t : tracks) moov_children = cat({moov_children, make_trak(t, id++)});
    return cat({ftyp(brand), box("moov", moov_children), box("mdat", Buf(1024, 0))});
}

std::expected<Movie, VideoError> open_movie(std::initializer_list<TrackSpec> tracks, const std::string& brand = "isom") {
    return Movie::open_source(std::make_shared<iso::MemorySource>(movie_file(tracks, brand)));
}

}  // namespace

TEST(MovieOpen, ChoosesTheTrack) {
    TrackSpec disabled;
    disabled.enabled = false;
    disabled.durations = {10};
    TrackSpec enabled;
    enabled.durations = {20, 20};
    auto m = open_movie({disabled, enabled});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->track_index(), 1u);
    EXPECT_EQ(m->info().frame_count, 2u);

    // An enabled track with no samples loses to a disabled one that has some, so the disabled flag
    // is a preference and an empty track is no candidate. Paired with audio alone, the empty track
    // still gives NoVideoTrack.
    TrackSpec empty;
    empty.durations = {};
    auto d = open_movie({disabled, empty});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->track_index(), 0u);

    TrackSpec audio;
    audio.handler = "soun";
    audio.entry = sound_entry("sowt", 2, 16, 48000);
    auto a = open_movie({audio});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), "the movie has no video track");
    EXPECT_EQ(open_movie({audio, empty}).error().kind, VideoError::Kind::NoVideoTrack);

    auto both = open_movie({enabled, audio}, "qt  ");
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->info().has_audio);
    EXPECT_TRUE(both->info().quicktime);
    EXPECT_FALSE(open_movie({enabled})->info().has_audio);

    // Seven bytes are fewer than the eight of the smallest box header, so no box can be read at
    // all.
    auto bad = Movie::open_source(std::make_shared<iso::MemorySource>(Buf(7, 0)));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "not a readable movie: no moov box found");

    // Out of memory while opening is an error value, never an exception.
    {
        // The source is built before allocations are refused, so that only the opening itself can
        // run out of memory. The placeholder error is there because the result needs a value
        // before the inner scope assigns it, and the checks run after that scope has ended.
        auto source = std::make_shared<iso::MemorySource>(movie_file({enabled, audio}, "qt  "));
        std::expected<Movie, VideoError> starved = std::unexpected(VideoError::no_video_track());
        {
            quorvane::test::RefuseAllocationsFrom refuse(64);
            starved = Movie::open_source(source);
        }
        ASSERT_FALSE(starved);
        EXPECT_EQ(starved.error().message(), "not a readable movie: size limit exceeded: header box");
        // The same source opens normally afterwards, so a failed attempt must leave it usable.
        EXPECT_TRUE(Movie::open_source(source));
    }
}

TEST(MovieOpen, DisplayOrderDurationAndRate) {
    TrackSpec b;
    b.durations = {100, 100, 100, 100};
    // Decode times are 0, 100, 200 and 300, and adding the offsets gives the times noted. Sorted,
    // they put samples 0, 2, 3, 1 on display. decode_to_display is the inverse: sample 1 is shown
    // last, so its entry is 3.
    b.ctts = {100, 300, 0, 0};  // pts 100, 400, 200, 300
    auto m = open_movie({b});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->display_order(), (std::vector<std::uint32_t>{0, 2, 3, 1}));
    EXPECT_EQ(m->decode_to_display(), (std::vector<std::uint32_t>{0, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(m->presentation_times()[1], 200.0 / 2400);
    // start is 0 (the first picture is later), end is 400 + 100
    EXPECT_DOUBLE_EQ(m->duration(), 500.0 / 2400);
    // The rate comes from the sample duration, 2400 / 100 = 24. Dividing four pictures by the
    // 500-tick movie duration would give 19.2 instead.
    EXPECT_DOUBLE_EQ(m->info().frame_rate, 24.0);

    // Durations 1001 and 1002 occur three times each. The expected rate is 30000 / 1001, so 1001
    // must win the tie; 1002 would give about 29.94.
    TrackSpec tie;
    tie.durations = {1001, 1001, 1001, 1002, 1002, 1002};
    tie.timescale = 30000;
    auto t = open_movie({tie});
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->info().frame_rate, 29.97002997, 1e-8);

    TrackSpec equal;
    equal.durations = {100, 100, 100};
    equal.ctts = {200, 0, 0};  // pts 200, 100, 200: samples 0 and 2 tie, decode order kept
    EXPECT_EQ(open_movie({equal})->display_order(), (std::vector<std::uint32_t>{1, 0, 2}));

    // One picture of zero length leaves nothing to divide by, so the rate is reported as 0 rather
    // than infinity or NaN.
    TrackSpec single;
    single.durations = {0};
    auto s = open_movie({single});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info().duration, 0.0);
    EXPECT_EQ(s->info().frame_rate, 0.0);

    // an empty edit delays, a media time advances: a negative first time lengthens
    TrackSpec shifted;
    shifted.durations = {100, 100};
    // One edit of 600 movie ticks, which is one second, starting at media time 200. Both pictures,
    // at 0 and 100, lie before it, so they are kept and move to -200 and -100, and the last one
    // ends at 0.
    shifted.edts = box("edts", {fbox("elst", 0, 0, W().u32(1).u32(600).u32(200).u32(0x10000))});
    auto neg = open_movie({shifted});
    ASSERT_TRUE(neg);
    EXPECT_DOUBLE_EQ(neg->presentation_times()[0], -200.0 / 2400);
    EXPECT_DOUBLE_EQ(neg->duration(), 200.0 / 2400);  // end 0 - start -200 ... = (0 + 200) / 2400
    TrackSpec delayed;
    delayed.durations = {100, 100};
    // The first entry is empty, marked by media time 0xFFFFFFFF, and lasts 60 / 600 = 0.1 seconds.
    // The second plays the media from 0, so the pictures start at 0.1 and the delay counts towards
    // the duration.
    delayed.edts = box("edts", {fbox("elst", 0, 0, W().u32(2).u32(60).u32(0xFFFFFFFF).u32(0x10000).u32(600).u32(0).u32(0x10000))});
    auto pos = open_movie({delayed});
    ASSERT_TRUE(pos);
    EXPECT_DOUBLE_EQ(pos->presentation_times()[0], 0.1);
    EXPECT_DOUBLE_EQ(pos->duration(), 0.1 + 200.0 / 2400);

    // no non-zero durations but a positive duration: count / duration
    TrackSpec zeros;
    zeros.durations = {0, 0};
    // The offsets place the pictures at 0 and 240 ticks, so the movie lasts 240 / 2400 = 0.1
    // seconds and two pictures give a rate of 20.
    zeros.ctts = {0, 240};
    auto z = open_movie({zeros});
    ASSERT_TRUE(z);
    EXPECT_DOUBLE_EQ(z->info().frame_rate, 2 / 0.1);
}

// The first real edit shows media from its media time for its segment length: pictures before it are decoding
// pre-roll and pictures past it are cut, and neither counts in the summary. Movie time scale 600, media 2400;
// pictures at media times 0, 100, 200, 300, each 100 long.
TEST(MovieOpen, EditListShowsOnlyItsSegment) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> elst;  // (segment_duration, media_time) pairs; media_time 0xFFFFFFFF is empty
        // Number of pictures in display order that come before the first shown one.
        std::uint64_t lead;
        std::vector<std::uint32_t> shown;  // decode indices in display order
        double first_time;
        double duration;
    };
    // Segment lengths are multiplied by 2400 / 600 = 4 to reach media ticks. {50, 100} covers 100
    // to 300 and shows pictures 1 and 2; {40, 100} ends at 260, so picture 2 is still shown but
    // the duration is cut to 160. A segment length of 0 runs to the end of the media. In the
    // delayed case 60 movie ticks become 240, and 240 + 200 = 440. Media time 1000 lies past the
    // last picture, so the cut is dropped and only the time shift remains.
    const Case cases[] = {
        {"start and end cut", {50, 100}, 1, {1, 2}, 0, 200.0 / 2400},
        {"segment ends inside a picture", {40, 100}, 1, {1, 2}, 0, 160.0 / 2400},
        {"start cut, whole rest", {0, 100}, 1, {1, 2, 3}, 0, 300.0 / 2400},
        {"end cut", {75, 0}, 0, {0, 1, 2}, 0, 300.0 / 2400},
        {"delayed", {60, 0xFFFFFFFF, 50, 100}, 1, {1, 2}, 0.1, 440.0 / 2400},
        {"every picture cut: all count", {50, 1000}, 0, {0, 1, 2, 3}, -1000.0 / 2400, 400.0 / 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W elst;
        elst.u32(static_cast<std::uint32_t>(c.elst.size() / 2));
        for (std::size_t i = 0; i < c.elst.size(); i += 2) elst.u32(c.elst[i]).u32(c.elst[i + 1]).u32(0x10000);
        TrackSpec t;
        t.durations = {100, 100, 100, 100};
        t.edts = box("edts", {fbox("elst", 0, 0, elst)});
        auto m = open_movie({t});
        ASSERT_TRUE(m);
        EXPECT_EQ(m->lead_in(), c.lead);
        EXPECT_EQ(m->display_order(), c.shown);
        EXPECT_EQ(m->info().frame_count, c.shown.size());
        EXPECT_DOUBLE_EQ(m->presentation_times().front(), c.first_time);
        EXPECT_DOUBLE_EQ(m->duration(), c.duration);
        // times map to shown pictures only
        if (c.first_time >= 0) {
            EXPECT_EQ(*m->index_at(c.first_time), 0u);
        }
        // In the last case the pictures start at negative times and end before zero, yet a time
        // just below the duration still finds the last one: the lookup picks the latest picture
        // that has started.
        EXPECT_EQ(*m->index_at(m->duration() - 1e-6), c.shown.size() - 1);
        EXPECT_FALSE(m->index_at(m->duration()));
        // decode_to_display still counts the hidden pictures, while display_order and index_at
        // start at the first shown one. Code that goes from one to the other has to allow for
        // lead_in().
        EXPECT_EQ(m->decode_to_display()[c.shown.front()], c.lead);
    }
}

TEST(MovieOpen, IndexAtAndRead) {
    TrackSpec s;
    s.durations = {100, 100, 100};
    auto m = open_movie({s});
    ASSERT_TRUE(m);
    const double d = m->duration();
    EXPECT_EQ(m->index_at(d).error().kind, VideoError::Kind::NoFrame);
    EXPECT_EQ(m->index_at(-1).error().message(), "no picture at that time");
    // NaN compares false with everything, so a range check written only as "too small or too
    // large" would let it through.
    EXPECT_FALSE(m->index_at(NAN));
    EXPECT_EQ(*m->index_at(-0.0), 0u);
    // Times just short of a picture's start are rounded up to it: 5e-8 seconds early counts as
    // picture 1, 1e-6 early does not. The tolerance must not reach past the end, so a time 1e-9
    // before the duration still gives the last picture.
    EXPECT_EQ(*m->index_at(100.0 / 2400 - 5e-8), 1u);
    EXPECT_EQ(*m->index_at(100.0 / 2400 - 1e-6), 0u);
    EXPECT_EQ(*m->index_at(d - 1e-9), 2u);
    auto bytes = m->read(0);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 1u);
    // With three samples the valid indices are 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(m->read(3).error().message(), "not a readable movie: sample index 3 out of range");
}

TEST(MovieOpen, CodecNaming) {
    struct Case {
        Buf entry;
        const char* codec;
        const char* detail;
        bool decodable;
        const char* message;
    };
    // Opening succeeds even for codecs that cannot be decoded; the refusal shows up in decodable
    // and in the plan's message. An unlisted H.264 profile such as 99 is named "?" but still
    // allowed, while 110 and 244 are refused. The ProRes entries have no child boxes, so their
    // names come from the four-character code. "mjpb" shares the codec name with "jpeg" but is not
    // decodable.
    const Case cases[] = {
        {visual_entry("avc1", 64, 48, box("avcC", avcc(100))), "h264", "H.264 High", true, ""},
        {visual_entry("avc3", 64, 48, box("avcC", avcc(66))), "h264", "H.264 Baseline", true, ""},
        {visual_entry("avc1", 64, 48, box("avcC", avcc(99))), "h264", "H.264 ?", true, ""},
        {visual_entry("avc1", 64, 48, box("avcC", avcc(110))), "h264", "H.264 High 10", false,
         "H.264 High 10 (only 8-bit 4:2:0 H.264 is supported)"},
        {visual_entry("avc1", 64, 48, box("avcC", avcc(244))), "h264", "H.264 High 4:4:4", false,
         "H.264 High 4:4:4 (only 8-bit 4:2:0 H.264 is supported)"},
        {visual_entry("apch", 64, 48), "prores", "Apple ProRes 422 HQ", true, ""},
        {visual_entry("apco", 64, 48), "prores", "Apple ProRes 422 Proxy", true, ""},
        {visual_entry("ap4x", 64, 48), "prores", "Apple ProRes 4444 XQ", true, ""},
        {visual_entry("jpeg", 64, 48), "mjpeg", "Motion JPEG", true, ""},
        {visual_entry("mjpb", 64, 48), "mjpeg", "MJPEG", false,
         "mjpeg pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
        {visual_entry("hvc1", 64, 48, box("hvcC", Buf(23, 0))), "hevc", "HEVC", false,
         "hevc pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
        {visual_entry("AVdn", 64, 48), "dnxhd", "DNXHD", false,
         "dnxhd pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
        {visual_entry("mp4v", 64, 48), "unknown", "UNKNOWN", false,
         "unknown pictures are not supported yet (H.264, ProRes and Motion JPEG are)"},
    };
    for (const Case& c : cases) {
        TrackSpec s;
        s.entry = c.entry;
        auto m = open_movie({s});
        ASSERT_TRUE(m) << c.detail << ": " << m.error().message();
        const MovieInfo info = m->info();
        EXPECT_EQ(info.codec, c.codec);
        EXPECT_EQ(info.codec_detail, c.detail);
        EXPECT_EQ(info.decodable, c.decodable) << c.detail;
        EXPECT_EQ(m->codec_plan().message, c.message);
    }
    // Without a sample description the track is still chosen and the movie opens. The detail stays
    // lower-case "unknown" here, unlike the upper-case name given to an unrecognised entry.
    TrackSpec none;
    none.no_stsd = true;
    auto n = open_movie({none});
    ASSERT_TRUE(n);
    EXPECT_EQ(n->info().codec, "unknown");
    EXPECT_EQ(n->info().codec_detail, "unknown");
    EXPECT_FALSE(n->info().decodable);
    EXPECT_EQ(n->codec_plan().message, "the video track has no sample description");
    // the H.264 plan carries the record written back
    TrackSpec h;
    auto hm = open_movie({h});
    EXPECT_EQ(hm->codec_plan().kind, CodecPlan::Kind::H264);
    EXPECT_EQ(hm->codec_plan().avcc, kAvcC);
}

TEST(MovieOpen, SizeAndAspect) {
    TrackSpec s;
    s.entry = visual_entry("avc1", 1440, 1080, cat({box("avcC", kAvcC), box("pasp", W().u32(4).u32(3))}));
    auto m = open_movie({s});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->info().width, 1440u);
    EXPECT_EQ(m->info().height, 1080u);
    EXPECT_DOUBLE_EQ(m->info().pixel_aspect, 4.0 / 3.0);
    // zero entry size falls back to the track header
    s.entry = visual_entry("avc1", 0, 1080, cat({box("avcC", kAvcC), box("pasp", W().u32(4).u32(0))}));
    m = open_movie({s});
    EXPECT_EQ(m->info().width, 320u);
    EXPECT_EQ(m->info().height, 240u);
    EXPECT_EQ(m->info().pixel_aspect, 1.0);

    // These two sizes bracket the limit: 8192x8192 opens, and one more column is refused at
    // opening rather than at decoding.
    s.entry = visual_entry("avc1", 8192, 8192, box("avcC", kAvcC));
    EXPECT_TRUE(open_movie({s}));
    s.entry = visual_entry("avc1", 8193, 8192, box("avcC", kAvcC));
    auto big = open_movie({s});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, VideoError::Kind::Unsupported);
    EXPECT_EQ(big.error().message(), "unsupported: 8193x8192 is larger than Quorvane decodes");
}

TEST(MovieInfoJson, SortedKeysAndNumberKinds) {
    // The fields are filled by position, so reordering MovieInfo would shift these values. The
    // whole number 1.0 must keep its ".0" in the text, while counts and sizes are written as plain
    // integers.
    MovieInfo i{1920, 1080, 1.0, 10.5, 29.97002997002997, 315, "h264", "H.264 \"High\"", true, false, true};
    EXPECT_EQ(i.to_json(),
              "{\"codec\":\"h264\",\"codec_detail\":\"H.264 \\\"High\\\"\",\"decodable\":true,\"duration\":10.5,"
              "\"frame_count\":315,\"frame_rate\":29.97002997002997,\"has_audio\":false,\"height\":1080,"
              "\"pixel_aspect\":1.0,\"quicktime\":true,\"width\":1920}");
}

TEST(VideoErrors, DisplayTexts) {
    EXPECT_EQ(VideoError::decode("x").message(), "could not decode the picture: x");
    EXPECT_EQ(VideoError::unsupported("y").message(), "unsupported: y");
}

namespace {

// The fields written here fill exactly 28 bytes: an 8-byte prefix of size and identifier, then a
// 20-byte header. Parameters b20, b25 and b27 are named after their byte offsets. The real length,
// total, is separate from the declared frame_size so that the two can disagree.
Buf prores_frame(std::uint32_t frame_size, std::uint16_t header_size, std::uint8_t b20, std::uint8_t b25, std::uint8_t b27,
                 std::size_t total, std::uint16_t w = 64, std::uint16_t h = 32) {
    W x;
    x.u32(frame_size).str("icpf").u16(header_size).u8(0).u8(0).str("apl0").u16(w).u16(h).u8(b20).u8(0).u8(1).u8(1).u8(1).u8(b25).u8(0).u8(b27);
    x.b.resize(total, 0);
    return x;
}

}  // namespace

TEST(ProResHeader, Checks) {
    using prores::FrameHeader;
    // One byte short of the 28-byte minimum. The bytes also lack the identifier, so the length has
    // to be checked first to give this message.
    EXPECT_EQ(FrameHeader::parse(Buf(27, 0)).error().message(), "truncated ProRes data");
    struct Case {
        Buf data;
        const char* message;
    };
    // The order of checks matters. In the 91-byte row one matrix needs 28 + 64 = 92 bytes, and
    // truncation is reported even though a header size of 20 has no room for a matrix either. In
    // the 200-byte row the data is long enough, but two matrices need 20 + 128 = 148 header bytes
    // and only 84 are declared.
    const Case cases[] = {
        {prores_frame(28, 19, 0x80, 0, 0, 28), "invalid ProRes data: bad frame header size"},
        {prores_frame(40, 20, 0x80, 0, 0, 28), "truncated ProRes data"},
        {prores_frame(20, 20, 0x80, 0, 0, 28), "truncated ProRes data"},
        {prores_frame(100, 20, 0x40, 0, 0, 100), "unsupported ProRes feature: chroma format"},
        {prores_frame(100, 20, 0x8C, 0, 0, 100), "unsupported ProRes feature: interlace mode"},
        {prores_frame(100, 20, 0x80, 3, 0, 100), "unsupported ProRes feature: alpha channel type"},
        {prores_frame(91, 20, 0x80, 0, 2, 91), "truncated ProRes data"},
        {prores_frame(200, 84, 0x80, 0, 3, 200), "invalid ProRes data: quantisation matrices exceed frame header"},
        {prores_frame(100, 20, 0x80, 0, 0, 100, 0, 32), "invalid ProRes data: zero frame dimension"},
    };
    for (const Case& c : cases) {
        auto r = FrameHeader::parse(c.data);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    Buf bad_id = prores_frame(100, 20, 0x80, 0, 0, 100);
    bad_id[4] = 'x';
    EXPECT_EQ(FrameHeader::parse(bad_id).error().message(), "invalid ProRes data: missing 'icpf' frame identifier");

    // luma matrix only: the chroma matrix copies it
    Buf luma = prores_frame(300, 84, 0xC4, 1, 2, 300);
    for (int i = 0; i < 64; ++i) luma[28 + i] = static_cast<std::uint8_t>(i + 1);
    auto l = FrameHeader::parse(luma);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_EQ(l->luma_matrix[63], 64);
    EXPECT_EQ(l->chroma_matrix, l->luma_matrix);
    EXPECT_TRUE(l->chroma_444);
    EXPECT_EQ(l->interlace_mode, 1);
    EXPECT_EQ(l->alpha_type, 1);
    EXPECT_EQ(l->data_offset, 92u);
    EXPECT_EQ(l->width, 64);
    // chroma matrix only: read from offset 28, luma stays all 4s
    Buf chroma = prores_frame(300, 84, 0x80, 0, 1, 300);
    for (int i = 0; i < 64; ++i) chroma[28 + i] = 9;
    auto c = FrameHeader::parse(chroma);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->chroma_matrix[0], 9);
    EXPECT_EQ(c->luma_matrix[0], 4);
    EXPECT_FALSE(c->chroma_444);
    // a zero entry in a loaded matrix
    chroma[40] = 0;
    EXPECT_EQ(FrameHeader::parse(chroma).error().message(), "invalid ProRes data: zero quantisation matrix entry");
    // The arguments are picture, then slice, while the text names the slice first.
    EXPECT_EQ(prores::Error::corrupt_slice(2, 5).message(), "corrupt slice 5 in picture 2");
}
