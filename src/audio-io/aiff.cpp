/*
 * Reads the sample layout of AIFF and AIFF-C bytes held in memory, and writes an audio buffer out
 * as one or the other. Reading walks the chunks once, remembering the format fields and where the
 * audio lies, and only afterwards checks them and builds a layout; no samples are converted here.
 * Writing goes the other way: it builds the COMM body first, since its length feeds the file size,
 * checks every 32-bit size field, then emits the chunks in order.
 */
#include "audio-io/aiff.h"
#include "audio-io/alloc_guard.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <stdexcept>
#include <string>

#include "audio-io/pcm.h"
#include "base/bytes.h"
#include "base/numeric.h"
#include "base/try.h"

namespace quorvane::audio_io::aiff {

using base::be16;
using base::be32;
using base::be64;
using base::is_code;

namespace {

// Bounds the walk over files packed with tiny chunks. Reaching it is not an error: parsing goes on
// with whatever was found by then.
constexpr std::size_t kMaxChunks = 100000;

struct Comm {
    std::int16_t channels = 0;
    std::uint32_t frames = 0;
    std::uint16_t sample_size = 0;
    double rate = 0.0;
    // Plain AIFF has no compression field, so this default sends it down the big-endian integer
    // path.
    std::uint8_t compression[4] = {'N', 'O', 'N', 'E'};
};

void put16(std::vector<std::uint8_t>& o, std::uint16_t v) {
    o.push_back(static_cast<std::uint8_t>(v >> 8));
    o.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_code(std::vector<std::uint8_t>& o, const char* c) { o.insert(o.end(), c, c + 4); }

// The shortest digits that read back as `v`, never in exponent form ("1e+17"
// would be "100000000000000000").
std::string decimal_text(double v) {
    // Fixed notation of a double near 1e308 takes 309 digits, hence the generous size.
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc{}) return fmt::format("{}", v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::expected<std::optional<PcmLayout>, AudioError> parse(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint64_t n = bytes.size();
    if (n < 12 || !is_code(p, "FORM") || !(is_code(p + 8, "AIFF") || is_code(p + 8, "AIFC")))
        return std::unexpected(AudioError::malformed("not an AIFF/AIFF-C file"));
    const bool aifc = is_code(p + 8, "AIFC");

    std::optional<Comm> comm;
    bool have_ssnd = false;
    std::uint64_t data_offset = 0;
    std::uint64_t data_len = 0;

    std::uint64_t pos = 12;
    for (std::size_t count = 0; count < kMaxChunks; ++count) {
        // `pos` never exceeds `n` here, because the loop breaks below once it does, so the
        // subtraction cannot wrap.
        if (n - pos < 8) break;
        const std::uint8_t* h = p + pos;
        const std::uint32_t size = be32(h + 4);
        const std::uint64_t body = pos + 8;
        const std::uint64_t avail = n - body;
        // A chunk that declares more than the file holds is cut to the bytes present, so a
        // truncated recording still yields its audio; the walk then ends after it.
        const std::uint64_t len = std::min<std::uint64_t>(size, avail);
        const std::uint8_t* b = p + body;

        if (is_code(h, "COMM")) {
            if (len < 18) return std::unexpected(AudioError::malformed("COMM chunk too short"));
            Comm c;
            c.channels = static_cast<std::int16_t>(be16(b));
            c.frames = be32(b + 2);
            c.sample_size = be16(b + 6);
            const std::uint16_t se = be16(b + 8);
            const std::uint64_t mant = be64(b + 10);
            const int exponent = se & 0x7FFF;
            if (mant == 0) {
                c.rate = 0.0;
            } else {
                if (exponent == 0x7FFF) return std::unexpected(AudioError::malformed("invalid sample rate"));
                // The 80-bit float has a 64-bit integer mantissa and an exponent biased by 16383,
                // so the scale is exponent - 16383 - 63. For 44100 Hz the exponent is 16398 and
                // the mantissa 44100 * 2^48, giving 2^-48 as the scale and 44100 again.
                c.rate = std::ldexp(static_cast<double>(mant), exponent - 16446);
                if (se & 0x8000) c.rate = -c.rate;
            }
            if (aifc) {
                if (len < 22) return std::unexpected(AudioError::malformed("COMM chunk too short"));
                std::memcpy(c.compression, b + 18, 4);
            }
            comm = c;
        } else if (is_code(h, "SSND") && !have_ssnd) {
            have_ssnd = true;
            const std::uint64_t offset = len >= 4 ? be32(b) : 0;
            // Samples start after two 4-byte words plus the declared offset. An offset beyond the
            // chunk can point past the end of the file, but `data_len` is then 0.
            data_offset = base::sat_add_u64(body + 8, offset);
            data_len = len >= 8 + offset ? len - 8 - offset : 0;
        }
        if (size > avail) break;
        // Chunks are padded to even length and the pad byte is not in `size`: a body of 5 bytes
        // moves on by 6.
        pos = body + size + (size & 1u);
        if (pos > n) break;
    }

    if (!comm) return std::unexpected(AudioError::malformed("AIFF has no COMM chunk"));
    const Comm& c = *comm;
    // The count is read as signed, so 0x8000 and above come out negative and are refused here too.
    if (c.channels < 1) return std::unexpected(AudioError::malformed("AIFF declares zero or negative channels"));
    // Negative rates and those that overflowed to infinity in ldexp fail this as well.
    if (!(c.rate >= 1.0 && c.rate <= static_cast<double>(kMaxFileRate)))
        return std::unexpected(
            AudioError::malformed(fmt::format("AIFF sample rate {} out of range", decimal_text(c.rate))));

    PcmLayout l;
    const auto cmp = [&](const char* code) { return std::memcmp(c.compression, code, 4) == 0; };
    if (cmp("NONE") || cmp("twos") || cmp("sowt")) {
        if (c.sample_size < 1 || c.sample_size > 32)
            return std::unexpected(AudioError::unsupported(fmt::format("AIFF sample size {}", c.sample_size)));
        l.big_endian = !cmp("sowt");
        // Rounds up to whole bytes: 12 bits take 2 bytes, 20 bits take 3.
        l.bytes_per_sample = (c.sample_size + 7u) / 8u;
        l.sample_kind = int_kind_for_bits(c.sample_size);
    } else if (cmp("fl32") || cmp("FL32")) {
        l.is_float = true;
        l.big_endian = true;
        l.bytes_per_sample = 4;
        l.sample_kind = SampleKind::Float32;
    } else if (cmp("fl64") || cmp("FL64")) {
        l.is_float = true;
        l.big_endian = true;
        l.bytes_per_sample = 8;
        l.sample_kind = SampleKind::Float64;
    } else {
        return std::optional<PcmLayout>{};
    }
    const auto channels = static_cast<std::uint16_t>(c.channels);
    if (!have_ssnd) data_len = 0;
    const std::uint64_t frame_size = std::max<std::uint64_t>(1, std::uint64_t{l.bytes_per_sample} * channels);
    // Trusts neither count alone: 16-bit stereo with 1002 data bytes holds 250 whole frames, even
    // if COMM declares 300.
    l.frames = std::min<std::uint64_t>(c.frames, data_len / frame_size);
    l.data_offset = data_offset;
    l.data_len = data_len;
    l.channels = channels;
    l.sample_rate = static_cast<std::uint32_t>(base::saturating_round(c.rate));
    return std::optional<PcmLayout>{l};
}

static std::expected<std::vector<std::uint8_t>, AudioError> encode_impl(const AudioBuffer& buffer, PcmFormat pcm, bool dither) {
    QV_TRY_VOID(pcm::validate_buffer(buffer));
    // The channel field is a signed 16-bit number, so 32767 is the most it can hold.
    if (buffer.channels.size() >= 32768) return std::unexpected(AudioError::encode("too many channels for AIFF"));
    const std::uint64_t frames = buffer.frames();
    if (frames > 0xFFFFFFFFu) return std::unexpected(AudioError::too_large("too many frames for AIFF"));
    const auto channels = static_cast<std::uint16_t>(buffer.channels.size());
    const bool is_float = pcm == PcmFormat::Float32;
    const std::uint16_t bits = pcm_bits(pcm);
    const std::uint64_t bps = pcm_bytes(pcm);

    std::vector<std::uint8_t> comm;
    put16(comm, channels);
    put32(comm, static_cast<std::uint32_t>(frames));
    put16(comm, bits);
    const std::uint32_t rate = buffer.sample_rate;
    const int z = std::countl_zero(rate);
    // Inverse of the rate decoding in parse: shifting out the leading zeros sets the mantissa's
    // top bit, as the format wants. 44100 has 16 leading zeros, so the exponent is 16398 and the
    // shift 48.
    put16(comm, static_cast<std::uint16_t>(16414 - z));
    const std::uint64_t mant = static_cast<std::uint64_t>(rate) << (z + 32);
    put32(comm, static_cast<std::uint32_t>(mant >> 32));
    put32(comm, static_cast<std::uint32_t>(mant));
    if (is_float) {
        put_code(comm, "fl32");
        static constexpr char kName[] = "32-bit float";
        // A counted string: length byte plus 12 characters makes 13, and the zero byte evens it to
        // 14. COMM therefore stays even (36 bytes) and needs no chunk padding.
        comm.push_back(12);
        comm.insert(comm.end(), kName, kName + 12);
        comm.push_back(0);
    }

    const std::uint64_t data_bytes = static_cast<std::uint64_t>(channels) * frames * bps;
    // The SSND size field also counts its 8 bytes of offset and block size, so the data must leave
    // room for them in 32 bits.
    if (data_bytes > 0xFFFFFFF7u) return std::unexpected(AudioError::too_large("AIFF data exceeds 4 GiB"));
    // FORM header, optional FVER chunk, COMM header and body, then SSND header with its two words:
    // 54 bytes for integer output, 84 for float. Keep this in step with the writes below.
    const std::uint64_t header_len = 12 + (is_float ? 12 : 0) + 8 + comm.size() + 16;
    const std::uint64_t file_len = header_len + data_bytes + (data_bytes & 1u);
    if (file_len - 8 >= (std::uint64_t{1} << 32))
        return std::unexpected(AudioError::too_large("AIFF file exceeds 4 GiB"));

    std::vector<std::uint8_t> out;
    try {
        // Reserving the full length up front means the appends below do not reallocate, and a
        // failure can report the size asked for.
        out.reserve(static_cast<std::size_t>(file_len));
    } catch (const std::exception&) {
        return std::unexpected(
            AudioError::too_large(fmt::format("cannot allocate {} bytes for AIFF output", file_len)));
    }
    put_code(out, "FORM");
    put32(out, static_cast<std::uint32_t>(file_len - 8));
    put_code(out, is_float ? "AIFC" : "AIFF");
    if (is_float) {
        put_code(out, "FVER");
        put32(out, 4);
        put32(out, 0xA2805140u);
    }
    put_code(out, "COMM");
    put32(out, static_cast<std::uint32_t>(comm.size()));
    out.insert(out.end(), comm.begin(), comm.end());
    put_code(out, "SSND");
    put32(out, static_cast<std::uint32_t>(data_bytes + 8));
    put32(out, 0);
    put32(out, 0);

    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(data_bytes));
    pcm::interleave(buffer, pcm, dither, true, out.data() + start);
    // The pad byte counts towards the FORM size but not the SSND size.
    if (data_bytes & 1u) out.push_back(0);
    return out;
}

std::expected<std::vector<std::uint8_t>, AudioError> encode(const AudioBuffer& buffer, PcmFormat pcm, bool dither) {
    return detail::guard_alloc("for AIFF output", [&] { return encode_impl(buffer, pcm, dither); });
}

}  // namespace quorvane::audio_io::aiff
