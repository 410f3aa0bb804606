/*
 * Reads the chunk structure of RIFF, RF64 and BW64 files and writes WAV headers or whole files.
 * parse walks the chunks once, noting what it needs, and judges the format only after the walk, so
 * fmt may stand before or behind the data; ds64 has to come before the data chunk whose size it
 * supplies. For writing, encode checks the buffer, gets everything up to the first sample from
 * header, then appends the interleaved samples and a pad byte if needed. The two public writers
 * wrap their _impl functions in guard_alloc.
 */
#include "audio-io/alloc_guard.h"
#include "audio-io/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <stdexcept>

#include "audio-io/pcm.h"
#include "base/bytes.h"
#include "base/numeric.h"
#include "base/try.h"
#include "base/utf8.h"
#include "log/log.h"

namespace quorvane::audio_io::wav {

using base::is_code;
using base::le16;
using base::le32;
using base::le64;

namespace {

// Bounds the walk over a file packed with empty 8-byte chunks. When it is reached, parse goes on
// with what it has found so far.
constexpr std::size_t kMaxChunks = 100000;

// The fmt fields after parse has resolved the extensible form: tag is then the real format code,
// and valid_bits may be smaller than the stored width in bits.
struct Fmt {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
    std::uint16_t valid_bits = 0;
};

// Needs 346 readable bytes, the end of the time reference (338 + 8), which parse checks first. The
// offsets mirror the order in which header_impl writes the fields.
BwfInfo read_bext(const std::uint8_t* b) {
    BwfInfo i;
    i.description = fixed_str({b, 256});
    i.originator = fixed_str({b + 256, 32});
    i.originator_reference = fixed_str({b + 288, 32});
    i.origination_date = fixed_str({b + 320, 10});
    i.origination_time = fixed_str({b + 330, 8});
    i.time_reference = le64(b + 338);
    return i;
}

// The put functions append little-endian bytes by shifting, so the result does not depend on the
// host's byte order. put32 turns 602 (0x25A) into 5A 02 00 00.
void put16(std::vector<std::uint8_t>& o, std::uint16_t v) {
    o.push_back(static_cast<std::uint8_t>(v));
    o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& o, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so shorter codes need their blank, as in "fmt
// ".
void put_code(std::vector<std::uint8_t>& o, const char* c) { o.insert(o.end(), c, c + 4); }
// Always appends width bytes, which keeps the later fields at their offsets. The width counts
// bytes, not characters, and a text that fills it has no zero behind it.
void put_text(std::vector<std::uint8_t>& o, const std::string& s, std::size_t width) {
    const std::size_t n = std::min(s.size(), width);
    o.insert(o.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    o.insert(o.end(), width - n, 0);
}

}  // namespace

// Takes the text up to the first zero, or the whole field if there is none, then drops trailing
// white space; leading blanks stay. "REF" followed by 29 zeros reads as "REF".
std::string fixed_str(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    std::string s = base::utf8_lossy(field.subspan(0, static_cast<std::size_t>(end - field.begin())));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.pop_back();
    return s;
}

// Fails for files that are not WAVE or are broken, but a format code other than 1 or 3 is no
// error: the result then has no layout and still carries the bext data.
std::expected<Parsed, AudioError> parse(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint64_t n = bytes.size();
    // The length test has to come first, because the codes are read from the first 12 bytes.
    if (n < 12 || !(is_code(p, "RIFF") || is_code(p, "RF64") || is_code(p, "BW64")) || !is_code(p + 8, "WAVE"))
        return std::unexpected(AudioError::malformed("not a RIFF/RF64 WAVE file"));
    const bool is_64 = !is_code(p, "RIFF");

    // For fmt, bext and ds64 a later chunk replaces an earlier one; for data the first one counts.
    std::optional<Fmt> fmt_chunk;
    std::optional<BwfInfo> bwf;
    std::optional<std::uint64_t> ds64_data;
    bool have_data = false;
    std::uint64_t data_offset = 0;
    std::uint64_t data_len = 0;

    std::uint64_t pos = 12;
    for (std::size_t count = 0; count < kMaxChunks; ++count) {
        // Cannot wrap below zero: pos starts at 12, which is at most n, and the loop ends as soon
        // as pos passes n.
        if (n - pos < 8) break;
        const std::uint8_t* h = p + pos;
        const std::uint32_t size = le32(h + 4);
        const std::uint64_t body = pos + 8;
        const std::uint64_t avail = n - body;
        const std::uint8_t* b = p + body;

        if (is_code(h, "data")) {
            // Two size values are not taken literally. 0xFFFFFFFF in a 64-bit file means the size
            // from ds64, or the rest of the file if there was none; 0 in a plain RIFF file means
            // the rest of the file, so with 1000 bytes left the data is 1000 bytes long.
            std::uint64_t declared = size;
            if (is_64 && size == 0xFFFFFFFFu) declared = ds64_data.value_or(avail);
            else if (!is_64 && size == 0) declared = avail;
            if (!have_data) {
                have_data = true;
                data_offset = body;
                // A file cut short still yields the samples it has.
                data_len = std::min(declared, avail);
            }
            // The data claims to run past the end, so no chunk can follow it.
            if (declared > avail) break;
            // Walk on behind the data (skipping by the real length, not a lying size).
            std::uint64_t next = 0;
            if (__builtin_add_overflow(body, declared + (declared & 1), &next)) break;
            pos = next;
            // Happens when an odd-sized last chunk lacks its pad byte: pos is then n + 1, and n -
            // pos would wrap.
            if (pos > n) break;
            continue;
        }
        // A chunk cut off by the end of the file stops the walk without an error; what was read
        // before it stays valid.
        if (size > avail) break;

        if (is_code(h, "ds64")) {
            // The data size is the second 64-bit value, behind the RIFF size, so 16 bytes are
            // needed.
            if (size >= 16) ds64_data = le64(b + 8);
            else ds64_data.reset();
        } else if (is_code(h, "fmt ")) {
            if (size < 14) return std::unexpected(AudioError::malformed("fmt chunk too short"));
            Fmt f;
            f.tag = le16(b);
            f.channels = le16(b + 2);
            f.rate = le32(b + 4);
            f.block_align = le16(b + 12);
            // A 14-byte fmt chunk ends before this field. The 0 is then refused below for both
            // integer and float samples.
            f.bits = size >= 16 ? le16(b + 14) : 0;
            f.valid_bits = f.bits;
            // The extensible form keeps the real code at offset 24, in the first two bytes of its
            // sub-format id, hence the 26 bytes required. The rest of the id is not examined.
            if (f.tag == 0xFFFE) {
                if (size < 26)
                    return std::unexpected(AudioError::malformed("WAVE_FORMAT_EXTENSIBLE fmt chunk too short"));
                const std::uint16_t valid = le16(b + 18);
                // 0 means not stated, so the stored width is used.
                f.valid_bits = valid == 0 ? f.bits : valid;
                f.tag = le16(b + 24);
            }
            fmt_chunk = f;
        } else if (is_code(h, "bext")) {
            if (size >= 346) bwf = read_bext(b);
            else bwf.reset();
        }
        // body is 64 bits wide, so adding a 32-bit size near its maximum does not wrap.
        const std::uint64_t next = body + size + (size & 1u);
        pos = next;
        if (pos > n) break;
    }

    // The format is judged before the missing data chunk is reported, so a file with an unknown
    // format code and no data still returns its metadata.
    if (!fmt_chunk) return std::unexpected(AudioError::malformed("WAV has no fmt chunk"));
    const Fmt& f = *fmt_chunk;
    if (f.channels == 0) return std::unexpected(AudioError::malformed("WAV declares zero channels"));
    if (f.rate == 0) return std::unexpected(AudioError::malformed("WAV declares a zero sample rate"));
    if (f.rate > kMaxFileRate)
        return std::unexpected(AudioError::malformed(fmt::format("WAV sample rate {} out of range", f.rate)));

    PcmLayout l;
    if (f.tag == 1) {
        if (f.bits < 1 || f.bits > 32)
            return std::unexpected(
                AudioError::unsupported(fmt::format("WAV format {} with {} bits per sample", f.tag, f.bits)));
        // Rounds up to whole bytes: 12 bits occupy 2 bytes, 20 bits occupy 3.
        l.bytes_per_sample = (f.bits + 7u) / 8u;
        // The kind follows the significant bits, the stride the stored ones: 24 valid bits in a
        // 32-bit container give Int24 with 4 bytes per sample.
        l.sample_kind = int_kind_for_bits(std::min(f.bits, f.valid_bits));
        // WAV stores samples of one byte unsigned and wider ones signed.
        l.is_unsigned = l.bytes_per_sample == 1;
    } else if (f.tag == 3) {
        if (f.bits == 32) {
            l.bytes_per_sample = 4;
            l.sample_kind = SampleKind::Float32;
        } else if (f.bits == 64) {
            l.bytes_per_sample = 8;
            l.sample_kind = SampleKind::Float64;
        } else {
            return std::unexpected(
                AudioError::unsupported(fmt::format("WAV format {} with {} bits per sample", f.tag, f.bits)));
        }
        l.is_float = true;
    } else {
        return Parsed{std::nullopt, bwf};
    }

    // At least 1, since channels and bytes_per_sample are both nonzero here, so the division for
    // frames below is defined. A disagreeing block_align is only logged.
    const std::uint32_t computed = l.bytes_per_sample * f.channels;
    if (computed != f.block_align)
        log::debug("quorvane_audio_io::wav", "WAV block_align {} disagrees with computed {}; using computed",
                   f.block_align, computed);
    if (!have_data) return std::unexpected(AudioError::malformed("WAV has no data chunk"));

    l.data_offset = data_offset;
    l.data_len = data_len;
    // Drops an incomplete last frame: 10 bytes at 4 a frame give 2 frames, while data_len stays
    // 10.
    l.frames = data_len / computed;
    l.sample_rate = f.rate;
    l.channels = f.channels;
    return Parsed{l, bwf};
}

// The speaker bits for a channel count given without a mask; each value has as many bits set as
// there are channels.
std::uint32_t default_channel_mask(std::uint32_t channels) noexcept {
    switch (channels) {
        case 1: return 0x4;
        case 2: return 0x3;
        case 3: return 0x7;
        case 4: return 0x33;
        case 5: return 0x37;
        case 6: return 0x3F;
        case 7: return 0x13F;
        case 8: return 0x63F;
        case 12: return 0x2D63F;
        default: break;
    }
    // Counts without an entry of their own take the lowest bits, 10 channels giving 0x3FF. WAV
    // names 18 speaker positions, so beyond that the mask is 0, no assignment.
    if (channels >= 1 && channels <= 18) return (1u << channels) - 1u;
    return 0;
}

static std::expected<std::vector<std::uint8_t>, AudioError> header_impl(std::uint16_t channels, std::uint32_t sample_rate,
                                                            std::uint16_t bits, bool is_float,
                                                            const std::optional<BwfInfo>& bwf, bool has_mask,
                                                            std::uint32_t mask, std::uint64_t frames,
                                                            bool force_rf64) {
    // A header without channels or a rate describes a file no reader accepts.
    if (channels == 0 || sample_rate == 0)
        return std::unexpected(AudioError::encode("a WAV needs channels and a sample rate"));
    // Computed in 64 bits so a large channel count reaches the limit check unwrapped; the field it
    // is written to has only 16.
    const std::uint64_t block_align = static_cast<std::uint64_t>(bits / 8u) * channels;
    if (block_align > kMaxBlockAlign) return std::unexpected(AudioError::encode("too many channels for WAV"));
    std::uint64_t data_bytes = 0;
    if (__builtin_mul_overflow(block_align, frames, &data_bytes))
        return std::unexpected(AudioError::too_large("data size overflow"));

    // The plain fmt chunk has no room for a mask, so it is used only for one or two channels of up
    // to 16 bits whose mask is absent or the default.
    bool extensible = bits > 16 || channels > 2;
    if (!extensible && has_mask && mask != default_channel_mask(channels)) extensible = true;

    // Built ahead of the RIFF header, because that header needs their total length.
    std::vector<std::uint8_t> chunks;
    chunks.reserve(720);
    if (bwf) {
        put_code(chunks, "bext");
        // The fixed body: 338 bytes of text, 8 of time reference, 2 of version and 254 zeros.
        // Changing a field's width means changing this number too.
        put32(chunks, 602);
        put_text(chunks, bwf->description, 256);
        put_text(chunks, bwf->originator, 32);
        put_text(chunks, bwf->originator_reference, 32);
        put_text(chunks, bwf->origination_date, 10);
        put_text(chunks, bwf->origination_time, 8);
        put32(chunks, static_cast<std::uint32_t>(bwf->time_reference));
        put32(chunks, static_cast<std::uint32_t>(bwf->time_reference >> 32));
        put16(chunks, 1);
        chunks.insert(chunks.end(), 254, 0);
    }
    const std::uint16_t code = is_float ? 3 : 1;
    put_code(chunks, "fmt ");
    put32(chunks, extensible ? 40 : 16);
    put16(chunks, extensible ? 0xFFFE : code);
    put16(chunks, channels);
    put32(chunks, sample_rate);
    const std::uint64_t byte_rate = static_cast<std::uint64_t>(sample_rate) * block_align;
    // Held at the 32-bit maximum instead of wrapping to a small, misleading rate.
    put32(chunks, byte_rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(byte_rate));
    put16(chunks, static_cast<std::uint16_t>(block_align));
    put16(chunks, bits);
    if (extensible) {
        // Bytes that follow in the extension: 2 of valid bits, 4 of mask and 16 of sub-format id,
        // whose first two are the format code.
        put16(chunks, 22);
        put16(chunks, bits);
        put32(chunks, has_mask ? mask : default_channel_mask(channels));
        put16(chunks, code);
        static constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        chunks.insert(chunks.end(), std::begin(kGuidTail), std::end(kGuidTail));
    }
    if (is_float) {
        put_code(chunks, "fact");
        put32(chunks, 4);
        // Too small for long files, so the count is capped here; an RF64 file has the full one in
        // ds64.
        put32(chunks, frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(frames));
    }

    // 48 is what lies outside chunks and samples once the 8 bytes of id and size are left out: 4
    // for "WAVE", 36 for ds64 or JUNK and 8 for the data header. The additions saturate, since a
    // wrapped sum could look small enough for plain RIFF.
    const std::uint64_t riff_size =
        base::sat_add_u64(base::sat_add_u64(chunks.size() + 48, data_bytes), data_bytes & 1u);
    const bool rf64 = force_rf64 || riff_size > 0xFFFFFFFFu;

    std::vector<std::uint8_t> out;
    out.reserve(12 + 36 + chunks.size() + 8);
    if (rf64) {
        put_code(out, "RF64");
        put32(out, 0xFFFFFFFFu);
        put_code(out, "WAVE");
        put_code(out, "ds64");
        put32(out, 28);
        put64(out, riff_size);
        put64(out, data_bytes);
        put64(out, frames);
        put32(out, 0);
    } else {
        // JUNK takes the same 36 bytes as ds64, so the header's length does not depend on the
        // frame count and both forms place the samples at the same offset.
        put_code(out, "RIFF");
        put32(out, static_cast<std::uint32_t>(riff_size));
        put_code(out, "WAVE");
        put_code(out, "JUNK");
        put32(out, 28);
        out.insert(out.end(), 28, 0);
    }
    out.insert(out.end(), chunks.begin(), chunks.end());
    put_code(out, "data");
    put32(out, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data_bytes));
    return out;
}

std::expected<std::vector<std::uint8_t>, AudioError> header(std::uint16_t channels, std::uint32_t sample_rate,
                                                            std::uint16_t bits, bool is_float,
                                                            const std::optional<BwfInfo>& bwf, bool has_mask,
                                                            std::uint32_t mask, std::uint64_t frames,
                                                            bool force_rf64) {
    return detail::guard_alloc("for the WAV header", [&] {
        return header_impl(channels, sample_rate, bits, is_float, bwf, has_mask, mask, frames, force_rf64);
    });
}

static std::expected<std::vector<std::uint8_t>, AudioError> encode_impl(const AudioBuffer& buffer, PcmFormat pcm, bool dither,
                                                            const std::optional<BwfInfo>& bwf, bool force_rf64,
                                                            bool has_mask, std::uint32_t mask) {
    // Comes before header, so an empty buffer or a zero rate is reported as a fault of the buffer.
    QV_TRY_VOID(pcm::validate_buffer(buffer));
    // The shortest channel sets the length; longer channels lose their tail.
    const std::uint64_t frames = buffer.frames();
    const auto channels = static_cast<std::uint16_t>(buffer.channels.size());
    const bool is_float = pcm == PcmFormat::Float32;
    const std::uint16_t bits = pcm_bits(pcm);
    auto head = header(channels, buffer.sample_rate, bits, is_float, bwf, has_mask, mask, frames, force_rf64);
    if (!head) return std::unexpected(head.error());

    const std::uint64_t bps = pcm_bytes(pcm);
    std::uint64_t data_bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(channels) * bps, frames, &data_bytes))
        return std::unexpected(AudioError::too_large("data size overflow"));
    // The extra byte is room for the pad, whether it is needed or not.
    const std::uint64_t total = base::sat_add_u64(base::sat_add_u64(head->size(), data_bytes), 1);

    std::vector<std::uint8_t> out;
    // Reserving the full size first turns a failed allocation into an error that names the byte
    // count, and the appends below stay within this capacity.
    try {
        if (total > out.max_size()) throw std::length_error("size");
        out.reserve(static_cast<std::size_t>(total));
    } catch (const std::exception&) {
        return std::unexpected(
            AudioError::too_large(fmt::format("cannot allocate {} bytes for WAV output", data_bytes)));
    }
    out.insert(out.end(), head->begin(), head->end());
    const std::size_t start = out.size();
    // interleave writes through a raw pointer, so the bytes must exist before the call.
    out.resize(start + static_cast<std::size_t>(data_bytes));
    pcm::interleave(buffer, pcm, dither, false, out.data() + start);
    // header has already counted this byte in the RIFF size but not in the data size: 9 bytes of
    // samples are stored as 10 and declared as 9.
    if (data_bytes & 1u) out.push_back(0);
    return out;
}

std::expected<std::vector<std::uint8_t>, AudioError> encode(const AudioBuffer& buffer, PcmFormat pcm, bool dither,
                                                            const std::optional<BwfInfo>& bwf, bool force_rf64,
                                                            bool has_mask, std::uint32_t mask) {
    return detail::guard_alloc("for WAV output",
                               [&] { return encode_impl(buffer, pcm, dither, bwf, force_rf64, has_mask, mask); });
}

}  // namespace quorvane::audio_io::wav
