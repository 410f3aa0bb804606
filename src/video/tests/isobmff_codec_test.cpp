/*
 * Checks how codec configuration records and sample entries are decoded, from single records such
 * as avcC, esds and av1C up to whole stsd entries. The local helpers make valid avcC and esds
 * payloads, which the tests parse directly, damage, or nest as child boxes in entries from the
 * shared builder. Entry tests go through entry(), which strips the box header and passes on the
 * track handler and the QuickTime flag, because both can affect how a body is read. Expected
 * numbers follow from the bit layout of the bytes, so the two must be changed together.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"

#include "video/isobmff/codec.h"
#include "video/tests/isobmff_builder.h"

using namespace quorvane::video::isobmff;
using namespace quorvane::video::test;

namespace {

// b is a whole box as the builder returns it: bytes 4 to 7 are the format and the body starts at
// 8. handler must have at least four characters, since they are read as raw bytes.
Result<SampleEntry> entry(const Buf& b, const char* handler, bool qt = false) {
    return parse_sample_entry(FourCc::from_bytes(b.data() + 4), Buf(b.begin() + 8, b.end()), FourCc::from_bytes(
        reinterpret_cast<const std::uint8_t*>(handler)), qt);
}

// The three bytes after the NAL header, 66, 0xC0 and 30, match the profile, constraint and level
// that avcc() writes by default.
const Buf kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA};
const Buf kPps = {0x68, 0xCE, 0x3C, 0x80};

// The low two bits of len_byte hold the NAL length size minus 1, and the upper six are reserved
// ones. 0xE1 is three reserved bits plus an SPS count of 1, while the PPS count after it uses the
// whole byte.
Buf avcc(std::uint8_t len_byte, std::uint8_t profile = 66) {
    return W().u8(1).u8(profile).u8(0xC0).u8(30).u8(len_byte).u8(0xE1).u16(kSps.size()).raw(kSps).u8(1).u16(kPps.size()).raw(kPps);
}

// Nests the descriptors by tag: 3 (ES) holds 4 (decoder config), which holds 5 (decoder-specific
// info) if dsi is not empty, followed by 6 (SL config). Inner lengths take one byte, so each body
// must stay below 128 bytes.
Buf esds(std::uint8_t oti, const Buf& dsi) {
    W dcd;
    dcd.u8(oti).u8(0x15).u24(0).u32(128000).u32(96000);
    if (!dsi.empty()) dcd.u8(5).u8(dsi.size()).raw(dsi);
    W es;
    es.u16(1).u8(0).u8(4).u8(dcd.b.size()).raw(dcd).u8(6).u8(1).u8(2);
    // The outer length is spread over three bytes: 0x80 0x80 are continuation bytes that add zero,
    // and the last holds the value. This makes the parser handle the multi-byte form.
    return W().u32(0).u8(3).u8(0x80).u8(0x80).u8(es.b.size()).raw(es);
}

}  // namespace

TEST(IsobmffAvcConfig, ParsesAndWritesBack) {
    auto c = AvcConfig::parse(avcc(0xFF));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->nal_length_size, 4);
    EXPECT_EQ(c->profile_idc, 66);
    ASSERT_EQ(c->sps.size(), 1u);
    EXPECT_EQ(c->sps[0], kSps);
    EXPECT_EQ(c->pps[0], kPps);
    EXPECT_TRUE(c->tail.empty());
    // reserved bits all ones: written back byte for byte
    EXPECT_EQ(c->to_bytes(), avcc(0xFF));

    auto one = AvcConfig::parse(avcc(0xFC));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->nal_length_size, 1);
    // The length byte is rebuilt from nal_length_size: (1 - 1) with the six reserved bits set
    // gives 0xFC.
    EXPECT_EQ(one->to_bytes()[4], 0xFC);

    AvcConfig odd;
    // Sizes outside 1 to 4 are clamped when writing: 0 is written as 1 (0xFC) and 9 as 4 (0xFF),
    // so the two-bit field can't spill into the reserved bits.
    odd.nal_length_size = 0;
    EXPECT_EQ(odd.to_bytes()[4], 0xFC);
    odd.nal_length_size = 9;
    EXPECT_EQ(odd.to_bytes()[4], 0xFF);

    // a tail after the picture parameter sets is kept raw and written back
    Buf with_tail = avcc(0xFF, 100);
    // For profile 100 these bytes are the optional high-profile fields: chroma format 1, luma and
    // chroma bit depth 8, and no SPS extensions.
    with_tail.insert(with_tail.end(), {0xFD, 0xF8, 0xF8, 0x00});
    auto t = AvcConfig::parse(with_tail);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tail, (Buf{0xFD, 0xF8, 0xF8, 0x00}));
    EXPECT_EQ(t->to_bytes(), with_tail);

    Buf cut = avcc(0xFF);
    // Removes the last two bytes of the PPS while its length field still says 4.
    cut.resize(cut.size() - 2);
    auto bad = AvcConfig::parse(cut);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "truncated data while reading avcC");
}

TEST(IsobmffEsds, AacAndMp3) {
    // 0x12 0x10 in bits is 00010 0100 0010 000: object type 2, frequency index 4 (44100 Hz), 2
    // channels.
    auto aac = parse_esds(esds(0x40, {0x12, 0x10}));
    ASSERT_TRUE(aac);
    ASSERT_EQ(aac->kind(), CodecKind::Aac);
    const auto& a = std::get<AacConfig>(aac->value);
    EXPECT_EQ(a.audio_object_type, 2);
    EXPECT_EQ(a.sampling_frequency, 44100u);
    EXPECT_EQ(a.channel_configuration, 2);
    EXPECT_EQ(a.max_bitrate, 128000u);
    EXPECT_EQ(a.avg_bitrate, 96000u);
    EXPECT_EQ(a.object_type_indication, 0x40);
    EXPECT_EQ(a.decoder_specific_info, (Buf{0x12, 0x10}));

    // Object type indication 0x6B alone selects MP3, and no decoder-specific info is required.
    auto mp3 = parse_esds(esds(0x6B, {}));
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->kind(), CodecKind::Mp3);

    auto wrong = parse_esds(W().u32(0).u8(4).u8(0));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "invalid data: esds: expected ES_Descriptor, got tag 4");
    // The ES length 6 covers the ID (2), the flags (1) and an SL config descriptor (3), so the
    // structure is well formed and lacks nothing but tag 4.
    auto no_dcd = parse_esds(W().u32(0).u8(3).u8(6).u16(1).u8(0).u8(6).u8(1).u8(2));
    ASSERT_FALSE(no_dcd);
    EXPECT_EQ(no_dcd.error().message(), "invalid data: esds without DecoderConfigDescriptor");
}

TEST(IsobmffAsc, ObjectTypesAndFrequencies) {
    struct Case {
        Buf bytes;
        bool ok;
        int aot;
        std::uint32_t freq;
        int ch;
    };
    // A config is 5 bits of object type, 4 of frequency index and 4 of channels. Index 15 is
    // followed by a 24-bit frequency: 0x17 0x80 0x5D 0xC0 0x08 holds 0x00BB80 = 48000, then
    // channel value 1. Object type 31 adds 6 more bits to 32: 0xF8 0x06 0x20 gives 32 + 0, index
    // 3, 1 channel. A single byte ends inside the frequency index and fails.
    const Case cases[] = {
        {{0x12, 0x10}, true, 2, 44100, 2},
        {{0x11, 0x90}, true, 2, 48000, 2},
        {{0x16, 0x88}, false, 0, 0, 0},                     // index 13
        {{0x17, 0x80, 0x5D, 0xC0, 0x08}, true, 2, 48000, 1},  // explicit frequency (index 15)
        {{0xF8, 0x06, 0x20}, true, 32, 48000, 1},            // escaped object type 31 -> 32 + 0
        {{0x12}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = parse_asc(c.bytes);
        ASSERT_EQ(r.has_value(), c.ok) << testing::PrintToString(c.bytes);
        if (!c.ok) {
            // from_asc has no error to return, so the same bytes that make parse_asc fail must
            // leave these fields zero.
            const AacConfig z = AacConfig::from_asc(c.bytes);
            EXPECT_EQ(z.audio_object_type, 0);
            EXPECT_EQ(z.sampling_frequency, 0u);
            EXPECT_EQ(z.channel_configuration, 0);
            continue;
        }
        EXPECT_EQ(r->audio_object_type, c.aot);
        EXPECT_EQ(r->sampling_frequency, c.freq);
        EXPECT_EQ(r->channel_configuration, c.ch);
    }
}

TEST(IsobmffCodecRecords, Av1VpcFlacOpusHevcMdcv) {
    // The first byte is a marker bit above a 7-bit version. 0x01 has the right version but no
    // marker.
    auto av1bad = Av1Config::parse(Buf{0x01, 0, 0, 0});
    ASSERT_FALSE(av1bad);
    EXPECT_EQ(av1bad.error().message(), "invalid data: av1C marker bit not set");
    // 0x28 is 001 01000: profile 1, level index 8. 0x4C sets high bit depth and both subsampling
    // bits, and 0x10 is the presentation delay flag. What follows the four fixed bytes is kept as
    // config_obus.
    auto av1 = Av1Config::parse(Buf{0x81, 0x28, 0x4C, 0x10, 0x0A, 0x0B});
    ASSERT_TRUE(av1);
    EXPECT_EQ(av1->seq_profile, 1);
    EXPECT_EQ(av1->seq_level_idx_0, 8);
    EXPECT_TRUE(av1->high_bitdepth);
    EXPECT_TRUE(av1->chroma_subsampling_x);
    EXPECT_TRUE(av1->chroma_subsampling_y);
    EXPECT_TRUE(av1->initial_presentation_delay_present);
    EXPECT_EQ(av1->config_obus, (Buf{0x0A, 0x0B}));

    // In version 0, 0xA0 has bit depth 10 in its high nibble, and 0x31 has subsampling 3 in the
    // high nibble and full range in the lowest bit. This form has no colour primaries byte, so
    // that field stays 0.
    auto vp0 = VpcConfig::parse(W().full(0, 0).u8(2).u8(31).u8(0xA0).u8(0x31));
    ASSERT_TRUE(vp0);
    EXPECT_EQ(vp0->bit_depth, 10);
    EXPECT_EQ(vp0->chroma_subsampling, 3);
    EXPECT_TRUE(vp0->video_full_range_flag);
    EXPECT_EQ(vp0->colour_primaries, 0);
    // Version 1 packs three fields into 0x83: 1000 001 1 is depth 8, subsampling 1, full range.
    // The u16 is the length of the initialization data behind it.
    auto vp1 = VpcConfig::parse(W().full(1, 0).u8(0).u8(10).u8(0x83).u8(1).u8(2).u8(3).u16(2).u8(9).u8(8));
    ASSERT_TRUE(vp1);
    EXPECT_EQ(vp1->bit_depth, 8);
    EXPECT_EQ(vp1->chroma_subsampling, 1);
    EXPECT_TRUE(vp1->video_full_range_flag);
    EXPECT_EQ(vp1->matrix_coefficients, 3);
    EXPECT_EQ(vp1->codec_initialization_data, (Buf{9, 8}));

    // dfLa: a first block that is not STREAMINFO keeps the blocks, zero fields
    auto other = FlacConfig::parse(W().u32(0).u8(0x84).u24(4).u32(0));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->sample_rate, 0u);
    EXPECT_EQ(other->metadata_blocks.size(), 8u);
    // STREAMINFO: 44100 Hz, 2 channels, 16 bits, 1000 samples
    W si;
    si.u16(4096).u16(4096).u24(0).u24(0);
    // From the top: 20 bits of sample rate, 3 of channels minus 1, 5 of bits per sample minus 1,
    // 36 of total samples. So 2 channels are stored as 1 and 16 bits as 15. With the 10 bytes
    // before it and the 16-byte digest after it, the block is 34 bytes long.
    const std::uint64_t packed = (std::uint64_t{44100} << 44) | (std::uint64_t{1} << 41) | (std::uint64_t{15} << 36) | 1000;
    si.u64(packed).zeros(16);
    auto flac = FlacConfig::parse(W().u32(0).u8(0x80).u24(34).raw(si));
    ASSERT_TRUE(flac);
    EXPECT_EQ(flac->sample_rate, 44100u);
    EXPECT_EQ(flac->channels, 2);
    EXPECT_EQ(flac->bits_per_sample, 16);
    EXPECT_EQ(flac->total_samples, 1000u);
    // The block header promises 34 bytes but 20 follow.
    auto short_si = FlacConfig::parse(W().u32(0).u8(0x80).u24(34).zeros(20));
    ASSERT_FALSE(short_si);
    EXPECT_EQ(short_si.error().message(), "truncated data while reading dfLa");
    EXPECT_FALSE(FlacConfig::parse(Buf{0, 0, 0}));

    // The output gain is signed, so 0xFFFE reads as -2.
    auto opus = OpusConfig::parse(W().u8(0).u8(2).u16(312).u32(48000).u16(0xFFFE).u8(0));
    ASSERT_TRUE(opus);
    EXPECT_EQ(opus->output_channel_count, 2);
    EXPECT_EQ(opus->pre_skip, 312);
    EXPECT_EQ(opus->output_gain, -2);

    W hv;
    // The 22 fixed bytes before the array count. 0x21 is tier flag 1 with profile 1, 0xFD ends in
    // chroma format 1, 0xFA stores bit depth minus 8 (2, so 10 bits), and the low two bits of 0x0F
    // store the NAL length size minus 1 (3, so 4).
    hv.u8(1).u8(0x21).u32(0x60000000).u16(0x9000).u32(0).u8(93).u16(0xF000).u8(0xFC).u8(0xFD).u8(0xFA).u8(0xFA).u16(0).u8(0x0F);
    // One array: 0xA0 is the completeness bit plus NAL type 32, then one unit of 3 bytes.
    hv.u8(1).u8(0xA0).u16(1).u16(3).u8(0x40).u8(1).u8(0x0C);
    auto hevc = HevcConfig::parse(hv);
    ASSERT_TRUE(hevc);
    EXPECT_EQ(hevc->general_profile_idc, 1);
    EXPECT_TRUE(hevc->general_tier_flag);
    EXPECT_EQ(hevc->general_level_idc, 93);
    EXPECT_EQ(hevc->chroma_format, 1);
    EXPECT_EQ(hevc->bit_depth_luma, 10);
    EXPECT_EQ(hevc->nal_length_size, 4);
    ASSERT_EQ(hevc->arrays.size(), 1u);
    EXPECT_EQ(hevc->arrays[0].nal_unit_type, 32);
    EXPECT_EQ(hevc->arrays[0].nal_units[0], (Buf{0x40, 0x01, 0x0C}));
    // an array claiming more units than bytes remain fails before reading them
    W hv2;
    // 100 units would need at least 200 bytes for their length fields alone, and two bytes follow.
    hv2.raw(Buf(hv.b.begin(), hv.b.begin() + 22)).u8(1).u8(0xA0).u16(100).u16(0);
    auto hbad = HevcConfig::parse(hv2);
    ASSERT_FALSE(hbad);
    EXPECT_EQ(hbad.error().message(), "truncated data while reading hvcC");

    // The record is ten fields totalling 24 bytes (8 * 2 + 2 * 4), so 23 is the longest input that
    // must fail.
    EXPECT_FALSE(MasteringDisplay::parse(Buf(23, 1)));
    auto md = MasteringDisplay::parse(W().u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).u16(8).u32(10000000).u32(50));
    ASSERT_TRUE(md);
    EXPECT_EQ(md->primaries[2].second, 6);
    EXPECT_EQ(md->white_point.first, 7);
    EXPECT_EQ(md->max_luminance, 10000000u);
}

TEST(IsobmffSampleEntry, VisualEntries) {
    // an avc1 entry without avcC is unrecognised; avcC inside hvc1 is ignored
    auto bare = entry(visual_entry("avc1", 640, 360), "vide");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->codec.kind(), CodecKind::Unrecognised);
    auto hv = entry(visual_entry("hvc1", 640, 360, box("avcC", avcc(0xFF))), "vide");
    ASSERT_TRUE(hv);
    EXPECT_EQ(hv->codec.kind(), CodecKind::Unrecognised);

    // One box of each kind the visual part reads, with distinct numbers to expose swapped fields.
    // In btrt the order is buffer size, maximum, average, so avg_bitrate is 3.
    const Buf children = cat({box("avcC", avcc(0xFF)), box("pasp", W().u32(4).u32(3)),
                              box("colr", W().str("nclx").u16(1).u16(1).u16(1).u8(0x80)),
                              box("colr", W().str("nclc").u16(9).u16(16).u16(9)), box("btrt", W().u32(1).u32(2).u32(3)),
                              box("fiel", Buf{2, 9}), box("clli", W().u16(1000).u16(400)), box("gama", W().u32(0x23333))});
    auto e = entry(visual_entry("avc1", 1920, 1080, children, std::string(40, 'x')), "vide");
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->visual);
    const VisualPart& v = *e->visual;
    EXPECT_EQ(e->codec.kind(), CodecKind::Avc);
    EXPECT_EQ(v.width, 1920);
    EXPECT_EQ(v.height, 1080);
    EXPECT_EQ(v.depth, 24);
    EXPECT_EQ(e->data_reference_index, 1);
    EXPECT_EQ(v.pixel_aspect, (std::pair<std::uint32_t, std::uint32_t>{4, 3}));
    ASSERT_TRUE(v.color);
    EXPECT_EQ(v.color->type, ColorInfo::Type::Nclc);  // the last colr wins
    EXPECT_EQ(v.color->colour_primaries, 9);
    EXPECT_EQ(v.bit_rate->avg_bitrate, 3u);
    EXPECT_EQ(v.field_info->first, 2);
    EXPECT_EQ(v.content_light_level->first, 1000);
    EXPECT_EQ(*v.gamma, 0x23333u);
    // the builder writes 40 as the length byte and then 31 characters
    EXPECT_EQ(v.compressor_name, std::string(31, 'x'));

    // a cut-short second colr clears the colour information
    auto cleared = entry(visual_entry("avc1", 8, 8,
                                      cat({box("avcC", avcc(0xFF)), box("colr", W().str("nclx").u16(1).u16(1).u16(1)),
                                           box("colr", W().str("nclx").u16(1))})),
                         "vide");
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->visual->color);

    // a short pasp fails the entry; a broken avcC too
    auto pasp = entry(visual_entry("avc1", 8, 8, box("pasp", W().u32(1))), "vide");
    ASSERT_FALSE(pasp);
    EXPECT_EQ(pasp.error().message(), "truncated data while reading pasp");
    auto bad_avcc = entry(visual_entry("avc1", 8, 8, box("avcC", Buf{1, 2})), "vide");
    ASSERT_FALSE(bad_avcc);

    struct Kinds {
        const char* format;
        CodecKind kind;
    };
    // These entries have no configuration box, so the format code alone decides the kind.
    for (Kinds k : {Kinds{"apch", CodecKind::ProRes}, Kinds{"ap4x", CodecKind::ProRes}, Kinds{"jpeg", CodecKind::Mjpeg},
                    Kinds{"mjpb", CodecKind::Mjpeg}, Kinds{"AVdh", CodecKind::Dnxhd}, Kinds{"mp4v", CodecKind::Unrecognised}}) {
        auto r = entry(visual_entry(k.format, 8, 8), "vide");
        ASSERT_TRUE(r) << k.format;
        EXPECT_EQ(r->codec.kind(), k.kind) << k.format;
    }

    // 20 bytes get past the 8 common bytes of an entry but end inside the fixed visual fields. The
    // 7-byte body below fails already in the common part.
    auto cut = entry(box("avc1", Buf(20, 0)), "vide");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "truncated data while reading sample entry");
    EXPECT_EQ(entry(box("avc1", Buf(7, 0)), "vide").error().message(), "truncated data while reading sample entry");
}

TEST(IsobmffSampleEntry, SoundEntries) {
    // A sample size of 0 falls back to 16 bits for this format, whose code also fixes
    // little-endian signed samples.
    auto sowt = entry(sound_entry("sowt", 2, 0, 48000), "soun");
    ASSERT_TRUE(sowt);
    auto p = std::get<PcmDescription>(sowt->codec.value);
    EXPECT_EQ(p.bits_per_sample, 16);
    EXPECT_FALSE(p.big_endian);
    EXPECT_TRUE(p.is_signed);
    EXPECT_EQ(p.sample_rate, 48000.0);
    EXPECT_EQ(p.channels, 2u);

    // "raw " is a visual format by classification; its PCM reading comes from qt_pcm
    SoundPart raw_sound;
    raw_sound.sample_size = 8;
    p = qt_pcm(FourCc("raw "), raw_sound);
    EXPECT_EQ(p.bits_per_sample, 8);
    EXPECT_TRUE(p.big_endian);
    EXPECT_FALSE(p.is_signed);
    // A zero size falls back to 8 bits here, not to the 16 that sowt gets.
    raw_sound.sample_size = 0;
    EXPECT_EQ(qt_pcm(FourCc("raw "), raw_sound).bits_per_sample, 8);
    raw_sound.sample_size = 16;
    // "NONE" at 16 bits is signed, while "raw " at 8 bits above is unsigned.
    EXPECT_TRUE(qt_pcm(FourCc("NONE"), raw_sound).is_signed);

    // a sound format on a video track is still a sound entry
    auto twos = entry(sound_entry("twos", 2, 16, 44100), "vide");
    ASSERT_TRUE(twos);
    EXPECT_TRUE(twos->sound);
    EXPECT_FALSE(twos->visual);
    EXPECT_TRUE(std::get<PcmDescription>(twos->codec.value).big_endian);

    // in24 little-endian through "enda" inside "wave"
    auto in24 = entry(sound_entry("in24", 2, 24, 48000, box("wave", {box("enda", W().u16(1))})), "soun", true);
    ASSERT_TRUE(in24);
    EXPECT_FALSE(std::get<PcmDescription>(in24->codec.value).big_endian);
    EXPECT_EQ(std::get<PcmDescription>(in24->codec.value).bits_per_sample, 24);

    // esds inside wave in a QuickTime version-1 description
    const Buf v1 = W().u32(1024).u32(0).u32(4).u32(2);
    auto qt = entry(sound_entry("mp4a", 2, 16, 44100, box("wave", {box("frma", W().str("mp4a")), box("esds", esds(0x40, {0x12, 0x10}))}), 1, v1),
                    "soun", true);
    ASSERT_TRUE(qt);
    EXPECT_EQ(qt->codec.kind(), CodecKind::Aac);
    EXPECT_EQ(qt->sound->samples_per_packet, 1024u);
    EXPECT_EQ(qt->sound->bytes_per_frame, 4u);

    // a version-1 description outside QuickTime reads no version-1 fields: the
    // children start right after the sample rate
    auto iso = entry(sound_entry("mp4a", 2, 16, 44100, box("esds", esds(0x40, {0x12, 0x10})), 1), "soun", false);
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->codec.kind(), CodecKind::Aac);
    EXPECT_EQ(iso->sound->samples_per_packet, 0u);

    // mp4a without esds is unrecognised; ac-3 without dac3 is still AC-3
    EXPECT_EQ(entry(sound_entry("mp4a", 2, 16, 44100), "soun")->codec.kind(), CodecKind::Unrecognised);
    EXPECT_EQ(entry(sound_entry("ac-3", 2, 16, 48000), "soun")->codec.kind(), CodecKind::Ac3);

    // ipcm with pcmC: little-endian 24 bits
    auto ipcm = entry(sound_entry("ipcm", 2, 16, 48000, box("pcmC", W().u32(0).u8(1).u8(24))), "soun");
    ASSERT_TRUE(ipcm);
    // The 24 from pcmC replaces the 16 in the entry's own sample size field, and bit 0 of the
    // flags byte before it means little-endian.
    EXPECT_EQ(std::get<PcmDescription>(ipcm->codec.value).bits_per_sample, 24);
    EXPECT_FALSE(std::get<PcmDescription>(ipcm->codec.value).big_endian);

    // version-2 QuickTime description: 64-bit rate and 32-bit channels
    W v2;
    // 0x40E7700000000000 is the double 48000.0. Then come 6 channels, a constant marker, 32 bits,
    // format flags, 24 bytes per packet (6 * 4) and 1 frame per packet. Flags 1 means float with
    // the big-endian bit clear.
    v2.u32(72).u64(0x40E7700000000000).u32(6).u32(0x7F000000).u32(32).u32(1).u32(24).u32(1);
    // The old fields say 3 channels, 16 bits and rate 1. None of these may show up in the result,
    // since version 2 takes its values from the added fields.
    auto lpcm = entry(sound_entry("lpcm", 3, 16, 1, {}, 2, v2), "soun", true);
    ASSERT_TRUE(lpcm);
    p = std::get<PcmDescription>(lpcm->codec.value);
    EXPECT_EQ(p.sample_rate, 48000.0);
    EXPECT_EQ(p.channels, 6u);
    EXPECT_EQ(p.bits_per_sample, 32);
    EXPECT_TRUE(p.is_float);
    // Float samples count as signed even though the signed-integer flag is not set in the input.
    EXPECT_TRUE(p.is_signed);
    EXPECT_FALSE(p.big_endian);
}

TEST(IsobmffSampleEntry, TimecodeAndOther) {
    W tc;
    // After the 8 common bytes come a reserved word, flags, the time scale and frame duration
    // (30000 / 1001, about 29.97 per second), the nominal 30 frames and a pad byte. The name box
    // has a 16-bit text length and a language code before its text.
    tc.zeros(6).u16(1).u32(0).u32(0).u32(30000).u32(1001).u8(30).u8(0).raw(box("name", W().u16(4).u16(0).str("Reel")));
    // Called directly because tc is already an entry body with no box header to strip.
    auto e = parse_sample_entry(FourCc("tmcd"), tc, FourCc("tmcd"), true);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->timecode);
    EXPECT_EQ(e->timecode->time_scale, 30000u);
    EXPECT_EQ(e->timecode->frame_duration, 1001u);
    EXPECT_EQ(e->timecode->frames, 30);
    EXPECT_EQ(e->timecode->name, "Reel");
    EXPECT_EQ(e->codec.kind(), CodecKind::Timecode);

    auto other = parse_sample_entry(FourCc("tx3g"), Buf(16, 0), FourCc("text"), false);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->visual);
    EXPECT_FALSE(other->sound);
    EXPECT_EQ(other->codec.kind(), CodecKind::Unrecognised);
    // An unknown format keeps its complete body, including the 8 common bytes.
    EXPECT_EQ(std::get<CodecConfig::Unrecognised>(other->codec.value).payload.size(), 16u);
}

TEST(IsobmffText, Utf8Lossy) {
    EXPECT_EQ(quorvane::base::utf8_lossy(Buf{'a', 0xC3, 0xA9}), "a\xC3\xA9");
    // The literal is split before b because a hex escape would otherwise take the b as another
    // digit.
    EXPECT_EQ(quorvane::base::utf8_lossy(Buf{'a', 0xFF, 'b'}), "a\xEF\xBF\xBD" "b");
    // 0xE2 0x82 is a valid start of a three-byte sequence, so the cut-off pair becomes one
    // replacement character and x survives.
    EXPECT_EQ(quorvane::base::utf8_lossy(Buf{0xE2, 0x82, 'x'}), "\xEF\xBF\xBDx");
    // These bytes would encode a surrogate, which UTF-8 forbids. 0xA0 can't follow 0xED, so no
    // valid prefix forms and each byte is replaced on its own.
    EXPECT_EQ(quorvane::base::utf8_lossy(Buf{0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}
