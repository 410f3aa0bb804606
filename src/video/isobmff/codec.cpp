/*
 * Decodes one sample entry of a track into a SampleEntry, with the codec's setup data as typed
 * values. parse_sample_entry picks the timecode, visual or sound parser from the format code and
 * the handler. Each of these reads its fixed fields through the shared Cur and then walks the
 * child boxes behind them, handing codec boxes to parsers such as AvcConfig::parse or parse_esds.
 * Data kept from the input is copied with to_vec. A config box that its parser rejects fails the
 * entry, while a broken box sequence only ends the walk and keeps what was found.
 */
#include "video/isobmff/codec.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"

namespace quorvane::video::isobmff {

namespace {

// MSB-first bit reader over a byte slice; reads past the end fail.
class Bits {
public:
    explicit Bits(Bytes d) : d_(d) {}
    // A failed read leaves the position where it was. The byte is pos_ / 8 and the shift is 7
    // minus pos_ % 8, so bit 9 is found in byte 1 with a shift of 6.
    std::optional<std::uint64_t> read(unsigned n) {
        if (n > 64 || pos_ + n > d_.size() * 8) return std::nullopt;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((d_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
        return v;
    }

private:
    Bytes d_;
    std::size_t pos_ = 0;
};

// Copies, so that a stored config does not depend on the input bytes staying alive.
ByteVec to_vec(Bytes b) { return ByteVec(b.begin(), b.end()); }

bool is_one_of(FourCc f, std::initializer_list<FourCc> list) {
    return std::find(list.begin(), list.end(), f) != list.end();
}

constexpr FourCc kProResFormats[] = {"apco", "apcs", "apcn", "apch", "ap4h", "ap4x"};

bool is_prores(FourCc f) { return std::find(std::begin(kProResFormats), std::end(kProResFormats), f) != std::end(kProResFormats); }

bool is_visual_format(FourCc f) {
    return is_prores(f) || is_one_of(f, {"avc1", "avc3", "hvc1", "hev1", "av01", "vp08", "vp09", "mp4v", "AVdn", "AVdh",
                                         "jpeg", "mjpa", "mjpb", "raw ", "2vuy", "v210", "encv"});
}

Result<std::uint32_t> read_u32_box(Bytes payload, const char* name) {
    Cur c(payload, name);
    return c.u32();
}

}  // namespace

// ---------------------------------------------------------------- avcC

Result<AvcConfig> AvcConfig::parse(Bytes bytes) {
    // After the fixed bytes come two counted lists, SPS and then PPS, whose entries each start
    // with a 16-bit length.
    Cur c(bytes, "avcC");
    AvcConfig r;
    QV_TRY_VOID(c.u8());  // configurationVersion, not checked
    QV_TRY(profile, c.u8());
    QV_TRY(compat, c.u8());
    QV_TRY(level, c.u8());
    QV_TRY(len_byte, c.u8());
    QV_TRY(nsps, c.u8());
    r.profile_idc = profile;
    r.profile_compatibility = compat;
    r.level_idc = level;
    // The low two bits store the length minus one: 0xFF gives 4.
    r.nal_length_size = static_cast<std::uint8_t>((len_byte & 3) + 1);
    // The count is in the low five bits, so 0xE1 means one set.
    for (unsigned i = 0; i < (nsps & 0x1Fu); ++i) {
        QV_TRY(len, c.u16());
        QV_TRY(data, c.bytes(len));
        r.sps.push_back(to_vec(data));
    }
    QV_TRY(npps, c.u8());
    for (unsigned i = 0; i < npps; ++i) {
        QV_TRY(len, c.u16());
        QV_TRY(data, c.bytes(len));
        r.pps.push_back(to_vec(data));
    }
    // Bytes after the PPS list are kept undecoded so that to_bytes can append them unchanged. The
    // tail is empty when the box ends there.
    r.tail = to_vec(c.rest());
    return r;
}

ByteVec AvcConfig::to_bytes() const {
    // Writes the layout that parse reads. The version is written as 1, because parse does not keep
    // the one it saw.
    ByteVec out{1, profile_idc, profile_compatibility, level_idc};
    // Two bits can only hold lengths 1 to 4, so 0 is written as 1 and anything above 4 as 4. The
    // upper six bits are reserved and set to ones.
    if (nal_length_size == 0) {
        out.push_back(0xFC);
    } else if (nal_length_size <= 4) {
        out.push_back(static_cast<std::uint8_t>(0xFC | (nal_length_size - 1)));
    } else {
        out.push_back(0xFF);
    }
    auto put_set = [&out](const ByteVec& s) {
        // A parameter set longer than a 16-bit length can say is cut to fit.
        const std::size_t len = std::min<std::size_t>(s.size(), 0xFFFF);
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        out.push_back(static_cast<std::uint8_t>(len));
        out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(len));
    };
    // The SPS count has five bits and the PPS count eight, so sets past the 31st and the 255th are
    // left out. Count and loop share the same limit, which keeps the output parseable.
    const std::size_t nsps = std::min<std::size_t>(sps.size(), 31);
    // The three reserved top bits are ones: a single SPS gives 0xE1.
    out.push_back(static_cast<std::uint8_t>(0xE0 | nsps));
    for (std::size_t i = 0; i < nsps; ++i) put_set(sps[i]);
    const std::size_t npps = std::min<std::size_t>(pps.size(), 255);
    out.push_back(static_cast<std::uint8_t>(npps));
    for (std::size_t i = 0; i < npps; ++i) put_set(pps[i]);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// ---------------------------------------------------------------- hvcC

Result<HevcConfig> HevcConfig::parse(Bytes bytes) {
    Cur c(bytes, "hvcC");
    HevcConfig r;
    QV_TRY_VOID(c.u8());  // configurationVersion
    QV_TRY(b1, c.u8());
    // One byte holds the space in two bits, the tier in one and the profile in five: 0x21 gives
    // space 0, tier 1, profile 1.
    r.general_profile_space = static_cast<std::uint8_t>(b1 >> 6);
    r.general_tier_flag = (b1 >> 5) & 1;
    r.general_profile_idc = b1 & 0x1F;
    QV_TRY(compat, c.u32());
    r.general_profile_compatibility_flags = compat;
    // The 48-bit constraint field is read as 16 and then 32 bits, since Cur has no read of that
    // width.
    QV_TRY(cf_hi, c.u16());
    QV_TRY(cf_lo, c.u32());
    r.general_constraint_indicator_flags = (std::uint64_t{cf_hi} << 32) | cf_lo;
    QV_TRY(level, c.u8());
    r.general_level_idc = level;
    QV_TRY(mss, c.u16());
    // The masks here and below drop reserved upper bits that share the bytes with the value.
    r.min_spatial_segmentation_idc = mss & 0x0FFF;
    QV_TRY(par, c.u8());
    r.parallelism_type = par & 3;
    QV_TRY(chroma, c.u8());
    r.chroma_format = chroma & 3;
    QV_TRY(bdl, c.u8());
    // Bit depths are stored as an offset from 8, so 2 means 10 bits.
    r.bit_depth_luma = static_cast<std::uint8_t>(8 + (bdl & 7));
    QV_TRY(bdc, c.u8());
    r.bit_depth_chroma = static_cast<std::uint8_t>(8 + (bdc & 7));
    QV_TRY(afr, c.u16());
    r.avg_frame_rate = afr;
    QV_TRY(misc, c.u8());
    // Four fields share this byte: 0x0F gives constant_frame_rate 0, one temporal layer,
    // temporal_id_nested 1 and a NAL length size of 4.
    r.constant_frame_rate = static_cast<std::uint8_t>(misc >> 6);
    r.num_temporal_layers = (misc >> 3) & 7;
    r.temporal_id_nested = (misc >> 2) & 1;
    r.nal_length_size = static_cast<std::uint8_t>((misc & 3) + 1);
    QV_TRY(narrays, c.u8());
    for (unsigned a = 0; a < narrays; ++a) {
        HevcNalArray arr;
        QV_TRY(t, c.u8());
        arr.array_completeness = (t >> 7) & 1;
        arr.nal_unit_type = t & 0x3F;
        QV_TRY(count, c.u16());
        // Each NAL unit takes at least its two length bytes, so a count that cannot fit is refused
        // before reserve allocates for it. A count of 1000 needs 2000 bytes left.
        if (c.remaining() < 2u * count) return std::unexpected(c.truncated());
        arr.nal_units.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            QV_TRY(len, c.u16());
            QV_TRY(data, c.bytes(len));
            arr.nal_units.push_back(to_vec(data));
        }
        r.arrays.push_back(std::move(arr));
    }
    return r;
}

// ---------------------------------------------------------------- av1C

Result<Av1Config> Av1Config::parse(Bytes bytes) {
    Cur c(bytes, "av1C");
    QV_TRY(b0, c.u8());
    // The top bit has to be one. The lower seven bits, the version, are not checked.
    if (!(b0 & 0x80)) return std::unexpected(Error::invalid("av1C marker bit not set"));
    QV_TRY(b1, c.u8());
    QV_TRY(b2, c.u8());
    QV_TRY(b3, c.u8());
    Av1Config r;
    r.seq_profile = static_cast<std::uint8_t>(b1 >> 5);
    r.seq_level_idx_0 = b1 & 0x1F;
    // This byte packs six flags above a two-bit sample position. 0x0C sets just the two
    // subsampling flags, which is 8-bit 4:2:0.
    r.seq_tier_0 = (b2 >> 7) & 1;
    r.high_bitdepth = (b2 >> 6) & 1;
    r.twelve_bit = (b2 >> 5) & 1;
    r.monochrome = (b2 >> 4) & 1;
    r.chroma_subsampling_x = (b2 >> 3) & 1;
    r.chroma_subsampling_y = (b2 >> 2) & 1;
    r.chroma_sample_position = b2 & 3;
    r.initial_presentation_delay_present = (b3 >> 4) & 1;
    // Without the flag the low four bits carry no delay, so whatever they hold is dropped.
    r.initial_presentation_delay_minus_one = r.initial_presentation_delay_present ? (b3 & 0x0F) : 0;
    r.config_obus = to_vec(c.rest());
    return r;
}

// ---------------------------------------------------------------- vpcC

Result<VpcConfig> VpcConfig::parse(Bytes bytes) {
    Cur c(bytes, "vpcC");
    QV_TRY(fh, c.full_header());
    VpcConfig r;
    QV_TRY(profile, c.u8());
    QV_TRY(level, c.u8());
    r.profile = profile;
    r.level = level;
    // The version picks the layout. Version 0 spreads depth, subsampling and range over two bytes,
    // and the three colour codes keep their defaults; other versions pack them into one byte and
    // add colour codes and setup data.
    if (fh.first != 0) {
        QV_TRY(b, c.u8());
        // 0x82 gives 8 bits, chroma_subsampling 1 and a clear full range flag.
        r.bit_depth = static_cast<std::uint8_t>(b >> 4);
        r.chroma_subsampling = (b >> 1) & 7;
        r.video_full_range_flag = b & 1;
        QV_TRY(cp, c.u8());
        QV_TRY(tc, c.u8());
        QV_TRY(mc, c.u8());
        r.colour_primaries = cp;
        r.transfer_characteristics = tc;
        r.matrix_coefficients = mc;
        QV_TRY(size, c.u16());
        QV_TRY(data, c.bytes(size));
        r.codec_initialization_data = to_vec(data);
    } else {
        QV_TRY(b, c.u8());
        r.bit_depth = static_cast<std::uint8_t>(b >> 4);
        QV_TRY(b2, c.u8());
        // Subsampling is the upper four bits in this layout. Bits 1 to 3 are passed over, and
        // nothing after this byte is read.
        r.chroma_subsampling = static_cast<std::uint8_t>(b2 >> 4);
        r.video_full_range_flag = b2 & 1;
    }
    return r;
}

// ---------------------------------------------------------------- esds

Result<std::pair<std::uint8_t, std::uint32_t>> descriptor(Cur& cur) {
    // Remembered so that a failure among the length bytes puts the cursor back before the tag, as
    // a failed plain read would.
    const std::size_t start = cur.pos();
    QV_TRY(tag, cur.u8());
    std::uint32_t size = 0;
    // The length comes in groups of seven bits, highest first, and a set top bit says that another
    // byte follows: 81 00 gives (1 << 7) | 0 = 128. It stops after four bytes, or 28 bits. The
    // size is not compared with the data here, so callers cut it to what remains.
    for (int i = 0; i < 4; ++i) {
        auto b = cur.u8();
        if (!b) {
            cur.set_pos(start);
            return std::unexpected(std::move(b.error()));
        }
        size = (size << 7) | (*b & 0x7F);
        if (!(*b & 0x80)) break;
    }
    return std::pair<std::uint8_t, std::uint32_t>{tag, size};
}

std::optional<AscInfo> parse_asc(Bytes bytes) {
    static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};
    // Reads the leading fields and stops after the channel configuration. The bytes 12 10 start
    // with the bits 00010 0100 0010: object type 2, rate index 4 for 44100 Hz, channel
    // configuration 2.
    Bits b(bytes);
    AscInfo r;
    auto aot = b.read(5);
    if (!aot) return std::nullopt;
    // 31 is an escape: six more bits count up from 32, so 10 there gives type 42.
    if (*aot == 31) {
        auto ext = b.read(6);
        if (!ext) return std::nullopt;
        r.audio_object_type = static_cast<std::uint8_t>(32 + *ext);
    } else {
        r.audio_object_type = static_cast<std::uint8_t>(*aot);
    }
    auto idx = b.read(4);
    if (!idx) return std::nullopt;
    // Indexes 0 to 12 look up the table and 15 is followed by the rate itself in 24 bits. 13 and
    // 14 have no rate, so the whole parse gives nothing.
    if (*idx <= 12) {
        r.sampling_frequency = kRates[*idx];
    } else if (*idx == 15) {
        auto f = b.read(24);
        if (!f) return std::nullopt;
        r.sampling_frequency = static_cast<std::uint32_t>(*f);
    } else {
        return std::nullopt;
    }
    auto ch = b.read(4);
    if (!ch) return std::nullopt;
    // This is the code from the stream and not a channel count: 7 stands for eight channels.
    r.channel_configuration = static_cast<std::uint8_t>(*ch);
    return r;
}

AacConfig AacConfig::from_asc(Bytes bytes) {
    AacConfig r;
    // The raw bytes are kept even when parse_asc gives nothing; the decoded fields then stay at
    // their defaults. An empty slice takes that path.
    r.decoder_specific_info = to_vec(bytes);
    if (auto a = parse_asc(bytes)) {
        r.audio_object_type = a->audio_object_type;
        r.sampling_frequency = a->sampling_frequency;
        r.channel_configuration = a->channel_configuration;
    }
    return r;
}

Result<CodecConfig> parse_esds(Bytes bytes) {
    Cur c(bytes, "esds");
    // Passes over the version and flags; the descriptors start after them.
    QV_TRY_VOID(c.skip(4));
    QV_TRY(es, descriptor(c));
    if (es.first != 3) return std::unexpected(Error::invalid(fmt::format("esds: expected ES_Descriptor, got tag {}", es.first)));
    // The declared length is cut to the bytes present, so a descriptor claiming more than the box
    // holds is read as far as it goes. Reads through e cannot run into data behind the descriptor.
    Cur e(c.rest().first(std::min<std::size_t>(es.second, c.remaining())), "ES_Descriptor");
    QV_TRY_VOID(e.u16());  // ES_ID
    QV_TRY(flags, e.u8());
    // Each flag announces an optional field. They have to be stepped over in this order to reach
    // the nested descriptors: two bytes, a URL with its length byte, two more bytes.
    if (flags & 0x80) QV_TRY_VOID(e.skip(2));
    if (flags & 0x40) {
        QV_TRY(url_len, e.u8());
        QV_TRY_VOID(e.skip(url_len));
    }
    if (flags & 0x20) QV_TRY_VOID(e.skip(2));
    // Searches for tag 4 and passes over other descriptors. A tag and its length take at least two
    // bytes, so even a descriptor of size 0 moves the loop on.
    for (;;) {
        if (e.remaining() == 0) return std::unexpected(Error::invalid("esds without DecoderConfigDescriptor"));
        QV_TRY(d, descriptor(e));
        const std::size_t size = std::min<std::size_t>(d.second, e.remaining());
        if (d.first != 4) {
            QV_TRY_VOID(e.skip(size));
            continue;
        }
        Cur dc(e.rest().first(size), "DecoderConfigDescriptor");
        QV_TRY(oti, dc.u8());
        QV_TRY_VOID(dc.u8());   // stream type
        QV_TRY_VOID(dc.u24());  // bufferSizeDB
        QV_TRY(max_br, dc.u32());
        QV_TRY(avg_br, dc.u32());
        // These object types are reported as plain Mp3, without the bit rates read above.
        if (oti == 0x69 || oti == 0x6B) return CodecConfig{CodecConfig::Mp3{}};
        Bytes dsi;
        // The first descriptor with tag 5 holds the decoder setup bytes, and the search ends
        // there. If there is none, dsi stays empty and from_asc returns its defaults.
        while (dc.remaining() > 0) {
            QV_TRY(inner, descriptor(dc));
            const std::size_t isize = std::min<std::size_t>(inner.second, dc.remaining());
            QV_TRY(body, dc.bytes(isize));
            if (inner.first == 5) {
                dsi = body;
                break;
            }
        }
        // The remaining object types all end up in an AacConfig, with object_type_indication
        // telling them apart. The bit rates are filled in afterwards because from_asc only sees
        // the setup bytes.
        AacConfig aac = AacConfig::from_asc(dsi);
        aac.max_bitrate = max_br;
        aac.avg_bitrate = avg_br;
        aac.object_type_indication = oti;
        return CodecConfig{std::move(aac)};
    }
}

// ---------------------------------------------------------------- dOps, dfLa, mdcv

Result<OpusConfig> OpusConfig::parse(Bytes bytes) {
    Cur c(bytes, "dOps");
    OpusConfig r;
    QV_TRY_VOID(c.u8());  // Version
    QV_TRY(ch, c.u8());
    QV_TRY(pre_skip, c.u16());
    QV_TRY(rate, c.u32());
    // The gain is signed, in steps of 1/256 dB, so -256 is one decibel down.
    QV_TRY(gain, c.i16());
    QV_TRY(family, c.u8());
    r.output_channel_count = ch;
    r.pre_skip = pre_skip;
    r.input_sample_rate = rate;
    r.output_gain = gain;
    r.channel_mapping_family = family;
    // Whatever follows the family byte is stored undecoded, and is empty when the box ends there.
    r.channel_mapping_table = to_vec(c.rest());
    return r;
}

Result<FlacConfig> FlacConfig::parse(Bytes bytes) {
    if (bytes.size() < 4) return std::unexpected(Error::truncated("dfLa"));
    // Drops the version and flags. Each metadata block then starts with a type byte and a 24-bit
    // length, so at least four more bytes are needed.
    const Bytes blocks = bytes.subspan(4);
    if (blocks.size() < 4) return std::unexpected(Error::truncated("dfLa"));
    FlacConfig r;
    r.metadata_blocks = to_vec(blocks);
    // The top bit only marks the last block. If the first block is not type 0, STREAMINFO, the raw
    // blocks are returned with the stream fields at their defaults.
    const unsigned type = blocks[0] & 0x7F;
    if (type != 0) return r;
    const std::uint32_t len = (std::uint32_t{blocks[1]} << 16) | (std::uint32_t{blocks[2]} << 8) | blocks[3];
    // STREAMINFO is 34 bytes long, so no more than that has to be present, however large the
    // stated length is.
    if (std::min<std::uint32_t>(len, 34) + 4 > blocks.size()) return std::unexpected(Error::truncated("dfLa"));
    // The fields below end 18 bytes into the block: 10 bytes passed over, then 20 + 3 + 5 + 36 =
    // 64 bits. A shorter block leaves them at their defaults.
    if (len < 18) return r;
    // Past the block and frame size fields of STREAMINFO.
    Bits b(blocks.subspan(4 + 10));
    auto rate = b.read(20);
    auto ch = b.read(3);
    auto bps = b.read(5);
    if (!rate || !ch || !bps) return r;
    r.sample_rate = static_cast<std::uint32_t>(*rate);
    // Channels and sample depth are stored minus one: 1 and 15 mean two channels of 16 bits.
    r.channels = static_cast<std::uint8_t>(*ch + 1);
    r.bits_per_sample = static_cast<std::uint8_t>(*bps + 1);
    r.total_samples = b.read(36).value_or(0);
    return r;
}

std::optional<MasteringDisplay> MasteringDisplay::parse(Bytes b) {
    // Short data gives nothing instead of an error, so it does not fail the entry. The pairs of
    // primaries start at bytes 0, 4 and 8, the white point at 12 and the luminances at 16 and 20.
    if (b.size() < 24) return std::nullopt;
    MasteringDisplay m;
    for (int i = 0; i < 3; ++i) m.primaries[i] = {base::be16(&b[4 * i]), base::be16(&b[4 * i + 2])};
    m.white_point = {base::be16(&b[12]), base::be16(&b[14])};
    m.max_luminance = base::be32(&b[16]);
    m.min_luminance = base::be32(&b[20]);
    return m;
}

// ---------------------------------------------------------------- small boxes

Result<BitRate> parse_btrt(Bytes payload) {
    // Bytes past the third value are ignored. The callers treat the error differently:
    // parse_visual passes it on, while parse_sound carries on without a bit rate.
    if (payload.size() < 12) return std::unexpected(Error::truncated("btrt"));
    return BitRate{base::be32(&payload[0]), base::be32(&payload[4]), base::be32(&payload[8])};
}

Result<ColorInfo> parse_colr(Bytes payload) {
    Cur c(payload, "colr");
    QV_TRY(type, c.fourcc());
    ColorInfo ci;
    // Both types hold the same three 16-bit codes; nclx adds a byte for the range.
    if (type == FourCc("nclx") || type == FourCc("nclc")) {
        ci.type = type == FourCc("nclx") ? ColorInfo::Type::Nclx : ColorInfo::Type::Nclc;
        QV_TRY(p, c.u16());
        QV_TRY(t, c.u16());
        QV_TRY(m, c.u16());
        ci.colour_primaries = p;
        ci.transfer_characteristics = t;
        ci.matrix_coefficients = m;
        if (ci.type == ColorInfo::Type::Nclx) {
            // A missing range byte is not an error and leaves full_range false. Only its top bit
            // counts.
            auto r = c.u8();
            ci.full_range = r && (*r & 0x80);
        }
        return ci;
    }
    // Other types keep their code and raw bytes, so an embedded ICC profile, for example, remains
    // available.
    ci.type = ColorInfo::Type::Other;
    ci.colour_type = type;
    ci.data = to_vec(c.rest());
    return ci;
}

// Lets parse_sample_entry send a sound format to parse_sound even when the handler says video.
bool is_audio_fourcc(FourCc f) {
    return is_one_of(f, {".mp3", "NONE", "Opus", "ac-3", "alac", "alaw", "ec-3", "enca", "fLaC", "fl32", "fl64", "fpcm",
                         "in24", "in32", "ipcm", "lpcm", "mp4a", "sowt", "twos", "ulaw"});
}

PcmDescription qt_pcm(FourCc f, const SoundPart& s) {
    PcmDescription p;
    p.sample_rate = s.sample_rate;
    p.channels = s.channel_count;
    // The starting point is signed little-endian integers, and the branches change what differs. A
    // code that matches no branch keeps bits_per_sample at 0.
    p.is_signed = true;
    p.is_float = false;
    p.big_endian = false;
    p.bits_per_sample = 0;
    const std::uint32_t flags = s.format_specific_flags;
    if (f == FourCc("lpcm")) {
        // A zero bits_per_channel falls back to the plain sample size.
        p.bits_per_sample = static_cast<std::uint16_t>(s.bits_per_channel ? s.bits_per_channel : s.sample_size);
        // Bit 0 means float, bit 1 big-endian and bit 2 signed. Float counts as signed even with
        // bit 2 clear, so flags of 1 give signed little-endian float.
        p.is_float = flags & 1;
        p.big_endian = flags & 2;
        p.is_signed = p.is_float || (flags & 4);
    } else if (f == FourCc("raw ") || f == FourCc("NONE")) {
        p.bits_per_sample = s.sample_size ? s.sample_size : 8;
        p.big_endian = true;
        // Sizes 0 and 8 give unsigned 8-bit samples, while 16 gives signed ones.
        p.is_signed = s.sample_size != 0 && s.sample_size != 8;
    } else if (f == FourCc("sowt")) {
        p.bits_per_sample = s.sample_size ? s.sample_size : 16;
    } else if (f == FourCc("twos")) {
        p.bits_per_sample = s.sample_size ? s.sample_size : 16;
        p.big_endian = true;
    } else if (f == FourCc("in24") || f == FourCc("in32") || f == FourCc("fl32") || f == FourCc("fl64")) {
        // The width follows from the format code alone; the entry's sample size is not consulted.
        p.bits_per_sample = f == FourCc("in24") ? 24 : (f == FourCc("fl64") ? 64 : 32);
        p.is_float = f == FourCc("fl32") || f == FourCc("fl64");
        // little_endian is set from an enda child, so parse_sound has to walk the children before
        // it calls this function.
        p.big_endian = !s.little_endian;
    }
    return p;
}

// ---------------------------------------------------------------- sample entries

namespace {

Result<void> parse_timecode(Cur& c, SampleEntry& e) {
    TimecodePart t;
    QV_TRY_VOID(c.skip(4));
    QV_TRY(flags, c.u32());
    QV_TRY(scale, c.u32());
    QV_TRY(dur, c.u32());
    QV_TRY(frames, c.u8());
    QV_TRY_VOID(c.skip(1));
    t.flags = flags;
    t.time_scale = scale;
    t.frame_duration = dur;
    t.frames = frames;
    Boxes boxes(c.rest());
    while (auto item = boxes.next()) {
        // A broken child ends the walk without failing the entry, since the fixed fields are
        // already read and the name is optional.
        if (!*item) break;
        const BoxItem& b = **item;
        if (b.type == FourCc("name") && b.payload.size() >= 4) {
            // The payload is a 16-bit text length, a 16-bit language code and the text. The length
            // is cut to the bytes present: a claim of 20 in a 10-byte payload gives 6.
            const std::size_t len = std::min<std::size_t>(base::be16(b.payload.data()), b.payload.size() - 4);
            t.name = base::utf8_lossy(b.payload.subspan(4, len));
        }
    }
    e.timecode = std::move(t);
    e.codec.value = CodecConfig::Timecode{};
    return {};
}

Result<void> parse_visual(Cur& c, SampleEntry& e, Bytes payload) {
    VisualPart v;
    QV_TRY_VOID(c.u16());  // version
    QV_TRY_VOID(c.u16());  // revision
    QV_TRY(vendor, c.fourcc());
    QV_TRY(tq, c.u32());
    QV_TRY(sq, c.u32());
    QV_TRY(w, c.u16());
    QV_TRY(h, c.u16());
    QV_TRY(hr, c.u32());
    QV_TRY(vr, c.u32());
    QV_TRY_VOID(c.skip(4));
    QV_TRY(fc, c.u16());
    QV_TRY(name, c.bytes(32));
    QV_TRY(depth, c.u16());
    QV_TRY_VOID(c.u16());  // colour table id
    v.vendor = vendor;
    v.temporal_quality = tq;
    v.spatial_quality = sq;
    v.width = w;
    v.height = h;
    v.horiz_resolution = hr;
    v.vert_resolution = vr;
    v.frame_count = fc;
    v.depth = depth;
    // The first of the 32 bytes is the text length. Values above 31 are cut so that the slice
    // stays inside the field.
    v.compressor_name = base::utf8_lossy(name.subspan(1, std::min<std::size_t>(name[0], 31)));

    const FourCc f = e.format;
    bool have_codec = false;
    Boxes boxes(c.rest());
    while (auto item = boxes.next()) {
        if (!*item) break;
        const BoxItem& b = **item;
        const Bytes p = b.payload;
        // A config box counts only under its own format codes, so an avcC inside an hvc1 entry is
        // ignored. When a matching box repeats, the last one wins.
        if (b.type == FourCc("avcC") && (f == FourCc("avc1") || f == FourCc("avc3"))) {
            QV_TRY(cfg, AvcConfig::parse(p));
            e.codec.value = std::move(cfg);
            have_codec = true;
        } else if (b.type == FourCc("hvcC") && (f == FourCc("hvc1") || f == FourCc("hev1"))) {
            QV_TRY(cfg, HevcConfig::parse(p));
            e.codec.value = std::move(cfg);
            have_codec = true;
        } else if (b.type == FourCc("av1C") && f == FourCc("av01")) {
            QV_TRY(cfg, Av1Config::parse(p));
            e.codec.value = std::move(cfg);
            have_codec = true;
        } else if (b.type == FourCc("vpcC") && f == FourCc("vp09")) {
            QV_TRY(cfg, VpcConfig::parse(p));
            e.codec.value = std::move(cfg);
            have_codec = true;
        } else if (b.type == FourCc("colr")) {
            auto ci = parse_colr(p);
            // A colr box that fails to parse does not fail the entry, but it clears a colour set
            // by an earlier one.
            v.color = ci ? std::optional<ColorInfo>(std::move(*ci)) : std::nullopt;
        } else if (b.type == FourCc("pasp")) {
            if (p.size() < 8) return std::unexpected(Error::truncated("pasp"));
            v.pixel_aspect = std::pair{base::be32(&p[0]), base::be32(&p[4])};
        } else if (b.type == FourCc("clap")) {
            if (p.size() < 32) return std::unexpected(Error::truncated("clap"));
            std::array<std::uint32_t, 8> ca{};
            for (int i = 0; i < 8; ++i) ca[i] = base::be32(&p[4 * i]);
            v.clean_aperture = ca;
        } else if (b.type == FourCc("gama")) {
            QV_TRY(g, read_u32_box(p, "gama"));
            v.gamma = g;
        } else if (b.type == FourCc("fiel")) {
            if (p.size() < 2) return std::unexpected(Error::truncated("fiel"));
            v.field_info = std::pair{p[0], p[1]};
        } else if (b.type == FourCc("clli")) {
            // A short clli box is ignored, whereas a short pasp, clap or fiel box fails the entry.
            if (p.size() >= 4) v.content_light_level = std::pair{base::be16(&p[0]), base::be16(&p[2])};
        } else if (b.type == FourCc("mdcv")) {
            v.mastering_display = MasteringDisplay::parse(p);
        } else if (b.type == FourCc("btrt")) {
            QV_TRY(br, parse_btrt(p));
            v.bit_rate = br;
        }
    }
    // For the ProRes, DNxHD and JPEG codes the format code alone identifies the codec. Anything
    // else without a usable config box, such as avc1 lacking avcC, keeps the whole payload, fixed
    // fields included.
    if (!have_codec) {
        if (is_prores(f)) {
            e.codec.value = CodecConfig::ProRes{f};
        } else if (f == FourCc("AVdn") || f == FourCc("AVdh")) {
            e.codec.value = CodecConfig::Dnxhd{f};
        } else if (f == FourCc("jpeg") || f == FourCc("mjpa") || f == FourCc("mjpb")) {
            e.codec.value = CodecConfig::Mjpeg{f};
        } else {
            e.codec.value = CodecConfig::Unrecognised{f, to_vec(payload)};
        }
    }
    e.visual = std::move(v);
    return {};
}

// Sound entry children in order, the children of "wave" standing in for it.
void collect_sound_children(Bytes payload, std::vector<BoxItem>& out, int depth) {
    Boxes boxes(payload);
    while (auto item = boxes.next()) {
        if (!*item) break;
        // Nested wave boxes are opened four levels deep; one beyond that is stored as an ordinary
        // item, which bounds the recursion.
        if ((*item)->type == FourCc("wave") && depth < 4) {
            collect_sound_children((*item)->payload, out, depth + 1);
        } else {
            out.push_back(std::move(**item));
        }
    }
}

Result<void> parse_sound(Cur& c, SampleEntry& e, bool quicktime, Bytes payload) {
    SoundPart s;
    QV_TRY(version, c.u16());
    QV_TRY_VOID(c.u16());  // revision
    QV_TRY_VOID(c.u32());  // vendor
    QV_TRY(ch, c.u16());
    QV_TRY(ss, c.u16());
    QV_TRY(cid, c.i16());
    QV_TRY_VOID(c.u16());  // packet size
    QV_TRY(rate, c.u32());
    s.version = version;
    s.channel_count = ch;
    s.sample_size = ss;
    s.compression_id = cid;
    // The rate is 16.16 fixed point: 0xBB800000 / 65536 gives 48000. The integer part cannot
    // exceed 65535.
    s.sample_rate = static_cast<double>(rate) / 65536.0;
    // The extra fields of versions 1 and 2 are read for QuickTime only. Otherwise the child boxes
    // are taken to start right after the rate, and reading more here would eat into the first
    // child.
    if (quicktime && version == 1) {
        QV_TRY(spp, c.u32());
        QV_TRY(bpp, c.u32());
        QV_TRY(bpf, c.u32());
        QV_TRY(bps, c.u32());
        s.samples_per_packet = spp;
        s.bytes_per_packet = bpp;
        s.bytes_per_frame = bpf;
        s.bytes_per_sample = bps;
    } else if (quicktime && version == 2) {
        QV_TRY_VOID(c.u32());
        QV_TRY(r64, c.f64());
        QV_TRY(ch32, c.u32());
        QV_TRY_VOID(c.u32());
        QV_TRY(bpc, c.u32());
        QV_TRY(fsf, c.u32());
        QV_TRY(bpp, c.u32());
        QV_TRY(fpp, c.u32());
        // The version 2 rate and channel count replace the narrower values read above.
        s.sample_rate = r64;
        s.channel_count = ch32;
        s.bits_per_channel = bpc;
        s.format_specific_flags = fsf;
        s.v2_bytes_per_packet = bpp;
        s.frames_per_packet = fpp;
    }
    std::vector<BoxItem> children;
    collect_sound_children(c.rest(), children, 0);
    bool have_btrt = false;
    // These point into children, so the vector must not change while they are in use. The branches
    // below use fixed positions, so the order has to match kNames.
    const BoxItem* first[6] = {};  // esds, dOps, dfLa, alac, dac3, dec3
    const BoxItem* pcmc = nullptr;
    static constexpr FourCc kNames[6] = {"esds", "dOps", "dfLa", "alac", "dac3", "dec3"};
    for (const BoxItem& b : children) {
        if (b.type == FourCc("enda")) {
            // A nonzero value means little-endian, as two bytes or as a single one. An empty box
            // changes nothing, and the last enda with data wins.
            if (b.payload.size() >= 2) {
                s.little_endian = base::be16(b.payload.data()) != 0;
            } else if (b.payload.size() == 1) {
                s.little_endian = b.payload[0] != 0;
            }
        } else if (b.type == FourCc("btrt") && !have_btrt) {
            // Set before parsing, so a first btrt that turns out too short still keeps later ones
            // from being used.
            have_btrt = true;
            if (auto br = parse_btrt(b.payload)) s.bit_rate = *br;
        } else if (b.type == FourCc("pcmC") && !pcmc) {
            pcmc = &b;
        }
        for (int i = 0; i < 6; ++i)
            if (b.type == kNames[i] && !first[i]) first[i] = &b;
    }

    const FourCc f = e.format;
    auto unrecognised = [&] { e.codec.value = CodecConfig::Unrecognised{f, to_vec(payload)}; };
    if (f == FourCc("mp4a")) {
        if (!first[0]) {
            unrecognised();
        } else {
            QV_TRY(cfg, parse_esds(first[0]->payload));
            // parse_esds returns a whole CodecConfig because the object type decides between Mp3
            // and AacConfig. The other branches know the kind already and set only the value.
            e.codec = std::move(cfg);
        }
    } else if (f == FourCc(".mp3")) {
        e.codec.value = CodecConfig::Mp3{};
    } else if (f == FourCc("Opus")) {
        if (!first[1]) {
            unrecognised();
        } else {
            QV_TRY(cfg, OpusConfig::parse(first[1]->payload));
            e.codec.value = std::move(cfg);
        }
    } else if (f == FourCc("fLaC")) {
        if (!first[2]) {
            unrecognised();
        } else {
            QV_TRY(cfg, FlacConfig::parse(first[2]->payload));
            e.codec.value = std::move(cfg);
        }
    } else if (f == FourCc("alac")) {
        if (!first[3]) {
            unrecognised();
        } else {
            const Bytes p = first[3]->payload;
            // Drops the version and flags in front of the decoder config. A box of four bytes or
            // fewer gives an empty config instead of an error.
            e.codec.value = CodecConfig::Alac{p.size() > 4 ? to_vec(p.subspan(4)) : ByteVec{}};
        }
    } else if (f == FourCc("ac-3")) {
        // A missing dac3 box is accepted and gives empty bytes; ec-3 below treats dec3 the same
        // way.
        e.codec.value = CodecConfig::Ac3{first[4] ? to_vec(first[4]->payload) : ByteVec{}};
    } else if (f == FourCc("ec-3")) {
        e.codec.value = CodecConfig::Eac3{first[5] ? to_vec(first[5]->payload) : ByteVec{}};
    } else if (f == FourCc("ipcm") || f == FourCc("fpcm")) {
        PcmDescription p;
        p.sample_rate = s.sample_rate;
        p.channels = s.channel_count;
        p.is_signed = true;
        p.is_float = f == FourCc("fpcm");
        // Big-endian order and the entry's own sample size apply when there is no pcmC box; the
        // box overrides both.
        p.big_endian = true;
        p.bits_per_sample = s.sample_size;
        if (pcmc) {
            Cur pc(pcmc->payload, "pcmC");
            QV_TRY_VOID(pc.skip(4));
            QV_TRY(fmt_flags, pc.u8());
            QV_TRY(size, pc.u8());
            // Bit 0 set means little-endian: flags of 1 with a size of 24 give 24-bit
            // little-endian samples.
            p.big_endian = !(fmt_flags & 1);
            p.bits_per_sample = size;
        }
        e.codec.value = p;
    } else if (is_one_of(f, {"lpcm", "sowt", "twos", "in24", "in32", "fl32", "fl64", "raw ", "NONE"})) {
        e.codec.value = qt_pcm(f, s);
    } else {
        unrecognised();
    }
    // Moved last, because the PCM branches above still read from s.
    e.sound = std::move(s);
    return {};
}

}  // namespace

Result<SampleEntry> parse_sample_entry(FourCc format, Bytes payload, FourCc handler, bool quicktime) {
    Cur c(payload, "sample entry");
    SampleEntry e;
    e.format = format;
    if (payload.size() < 8) return std::unexpected(c.truncated());
    // Six reserved bytes and the reference index make up the eight checked above. The chosen
    // parser continues with the same cursor right behind them.
    QV_TRY_VOID(c.skip(6));
    QV_TRY(dri, c.u16());
    e.data_reference_index = dri;

    if (format == FourCc("tmcd")) {
        QV_TRY_VOID(parse_timecode(c, e));
    } else if (is_visual_format(format)) {
        QV_TRY_VOID(parse_visual(c, e, payload));
    } else if (handler == FourCc("tmcd")) {
        // Reached when the format code is neither tmcd nor a listed visual format; the handler
        // then marks the entry as timecode.
        QV_TRY_VOID(parse_timecode(c, e));
    } else if (handler == FourCc("vide") && !is_audio_fourcc(format)) {
        // An unfamiliar format in a video track still goes through the visual parser, so its
        // dimensions are read even though the codec ends up Unrecognised.
        QV_TRY_VOID(parse_visual(c, e, payload));
    } else if (handler == FourCc("vide") || handler == FourCc("soun") || is_audio_fourcc(format)) {
        QV_TRY_VOID(parse_sound(c, e, quicktime, payload));
    } else {
        // With no parser to choose, the payload is kept whole, including the eight bytes already
        // read, and no timecode, visual or sound part is filled in.
        e.codec.value = CodecConfig::Unrecognised{format, to_vec(payload)};
    }
    return e;
}

}  // namespace quorvane::video::isobmff
