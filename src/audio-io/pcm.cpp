#include "audio-io/pcm.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <iterator>
#include <sys/mman.h>

#include "base/file.h"
#include "base/numeric.h"
#include "base/parallel.h"

namespace quorvane::audio_io::pcm {

namespace {

constexpr float kInv31 = 1.0f / 2147483648.0f;

inline float finite_or_zero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// One little-endian sample of B bytes at p as float: the sample at the top of a
// 32-bit word times 2^-31. That is exact up to 24 bits, and for 32 bits the one
// rounding of the int-to-float step equals rounding x / 2^31.
template <int B, bool U>
inline float le_int_sample(const std::uint8_t* p) noexcept {
    std::uint32_t w;
    if constexpr (B == 1) {
        w = static_cast<std::uint32_t>(p[0]) << 24;
    } else if constexpr (B == 2) {
        w = (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 24);
    } else if constexpr (B == 3) {
        w = (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
            (static_cast<std::uint32_t>(p[2]) << 24);
    } else {
        std::memcpy(&w, p, 4);
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    }
    if constexpr (U) w ^= 0x80000000u;
    return static_cast<float>(static_cast<std::int32_t>(w)) * kInv31;
}

// A 3-byte sample read with one 4-byte load; the byte after it must be readable.
inline float le24_sample_wide(const std::uint8_t* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return static_cast<float>(static_cast<std::int32_t>(w << 8)) * kInv31;
}

// The same with the load starting one byte before the sample (which must be readable).
inline float le24_sample_behind(const std::uint8_t* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p - 1, 4);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return static_cast<float>(static_cast<std::int32_t>(w & 0xFFFFFF00u)) * kInv31;
}

inline float le_float_sample(const std::uint8_t* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return finite_or_zero(std::bit_cast<float>(w));
}

// Walks one channel of interleaved data, yielding converted samples, so a
// channel's vector is built in one pass without first being zero-filled.
template <float (*Convert)(const std::uint8_t*)>
struct StridedIter {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = float;
    using difference_type = std::ptrdiff_t;
    using pointer = const float*;
    using reference = float;

    const std::uint8_t* p = nullptr;
    std::ptrdiff_t stride = 1;

    float operator*() const noexcept { return Convert(p); }
    float operator[](difference_type n) const noexcept { return Convert(p + n * stride); }
    StridedIter& operator++() noexcept { p += stride; return *this; }
    StridedIter operator++(int) noexcept { auto t = *this; p += stride; return t; }
    StridedIter& operator--() noexcept { p -= stride; return *this; }
    StridedIter operator--(int) noexcept { auto t = *this; p -= stride; return t; }
    StridedIter& operator+=(difference_type n) noexcept { p += n * stride; return *this; }
    StridedIter& operator-=(difference_type n) noexcept { p -= n * stride; return *this; }
    friend StridedIter operator+(StridedIter a, difference_type n) noexcept { return a += n; }
    friend StridedIter operator+(difference_type n, StridedIter a) noexcept { return a += n; }
    friend StridedIter operator-(StridedIter a, difference_type n) noexcept { return a -= n; }
    friend difference_type operator-(const StridedIter& a, const StridedIter& b) noexcept { return (a.p - b.p) / a.stride; }
    friend bool operator==(const StridedIter& a, const StridedIter& b) noexcept { return a.p == b.p; }
    friend auto operator<=>(const StridedIter& a, const StridedIter& b) noexcept { return a.p <=> b.p; }
};

using ChannelBuilder = void (*)(const std::uint8_t* first, std::size_t n, std::size_t stride, std::vector<float>& out);

template <float (*Convert)(const std::uint8_t*)>
void build_channel(const std::uint8_t* first, std::size_t n, std::size_t stride, std::vector<float>& out) {
    using It = StridedIter<Convert>;
    const auto s = static_cast<std::ptrdiff_t>(stride);
    // Into the storage reserved beforehand: no zero-filling pass.
    out.assign(It{first, s}, It{first + static_cast<std::ptrdiff_t>(n) * s, s});
}

// The same conversion into storage that already has its size, for one run of
// frames: long files are converted in slices of frames on several threads.
using RunConverter = void (*)(const std::uint8_t* first, std::size_t n, std::size_t stride, float* out);

template <float (*Convert)(const std::uint8_t*)>
void convert_run(const std::uint8_t* first, std::size_t n, std::size_t stride, float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Convert(first + i * stride);
}

RunConverter fast_run_converter(const PcmLayout& l) {
    if (l.big_endian) return nullptr;
    if (l.is_float) return l.bytes_per_sample == 4 ? &convert_run<le_float_sample> : nullptr;
    switch (l.bytes_per_sample) {
        case 1: return l.is_unsigned ? &convert_run<le_int_sample<1, true>> : &convert_run<le_int_sample<1, false>>;
        case 2: return l.is_unsigned ? nullptr : &convert_run<le_int_sample<2, false>>;
        case 3: return l.is_unsigned ? nullptr : &convert_run<le_int_sample<3, false>>;
        case 4: return l.is_unsigned ? nullptr : &convert_run<le_int_sample<4, false>>;
        default: return nullptr;
    }
}

ChannelBuilder fast_builder(const PcmLayout& l) {
    if (l.big_endian) return nullptr;
    if (l.is_float) return l.bytes_per_sample == 4 ? &build_channel<le_float_sample> : nullptr;
    switch (l.bytes_per_sample) {
        case 1: return l.is_unsigned ? &build_channel<le_int_sample<1, true>> : &build_channel<le_int_sample<1, false>>;
        case 2: return l.is_unsigned ? nullptr : &build_channel<le_int_sample<2, false>>;
        case 3: return l.is_unsigned ? nullptr : &build_channel<le_int_sample<3, false>>;
        case 4: return l.is_unsigned ? nullptr : &build_channel<le_int_sample<4, false>>;
        default: return nullptr;
    }
}

// Fresh memory is zeroed by the kernel page by page on first touch, which for
// a long file costs more than converting the samples; so does mapping in the
// pages of a file the input was mapped from. Faulting the reserved channel
// storage (`regions`) and the input (`input`) in on several threads at once
// spreads that cost; a kernel without the requests simply leaves the work to
// the first touch.
void prefault(const std::vector<std::pair<float*, std::size_t>>& regions, std::span<const std::uint8_t> input,
              std::size_t workers) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE) && defined(MADV_POPULATE_READ)
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kPiece = std::uintptr_t{32} << 20;
    struct Piece {
        std::uintptr_t begin, end;
        int advice;
    };
    std::vector<Piece> pieces;
    const auto split = [&](std::uintptr_t from, std::uintptr_t to, int advice) {
        const auto begin = (from + kPage - 1) & ~(kPage - 1);
        const auto end = to & ~(kPage - 1);
        for (std::uintptr_t a = begin; a < end; a += kPiece) pieces.push_back({a, std::min(end, a + kPiece), advice});
    };
    const auto in = reinterpret_cast<std::uintptr_t>(input.data());
    split(in, in + input.size(), MADV_POPULATE_READ);
    for (const auto& [p, count] : regions) {
        split(reinterpret_cast<std::uintptr_t>(p), reinterpret_cast<std::uintptr_t>(p + count), MADV_POPULATE_WRITE);
    }
    std::atomic<std::size_t> next{0};
    base::run_parallel(workers, [&](std::size_t) {
        for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();)
            (void)madvise(reinterpret_cast<void*>(pieces[i].begin), pieces[i].end - pieces[i].begin, pieces[i].advice);
    });
#else
    (void)regions;
    (void)input;
    (void)workers;
#endif
}

// Long files convert their channels on several threads; below this many
// samples the threads cost more than they save.
constexpr std::uint64_t kParallelSamples = 1u << 20;

// The general path: any byte order, 1..4 byte integers or 4/8 byte floats.
float convert_one(const std::uint8_t* p, const PcmLayout& l) noexcept {
    const std::uint32_t b = l.bytes_per_sample;
    if (l.is_float) {
        if (b == 4) {
            std::uint32_t w = l.big_endian ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                              std::uint32_t(p[2]) << 8 | p[3])
                                           : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                                              std::uint32_t(p[1]) << 8 | p[0]);
            return finite_or_zero(std::bit_cast<float>(w));
        }
        if (b == 8) {
            std::uint64_t w = 0;
            for (int i = 0; i < 8; ++i) w = (w << 8) | p[l.big_endian ? i : 7 - i];
            return finite_or_zero(static_cast<float>(std::bit_cast<double>(w)));
        }
        return 0.0f;
    }
    if (b < 1 || b > 4) return 0.0f;
    std::uint32_t w = 0;
    for (std::uint32_t i = 0; i < b; ++i) w = (w << 8) | p[l.big_endian ? i : b - 1 - i];
    if (l.is_unsigned) w ^= 1u << (8 * b - 1);
    w <<= 32 - 8 * b;
    return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(w)) * (1.0 / 2147483648.0));
}

// Channel storage for a long file, ready to be overwritten: reserved, asked
// for in huge pages, faulted in together with the input on several threads,
// then sized (the pages are in and zeroed, so that is one pass of stores
// each, on as many threads as there are channels).
void prepare_channels(std::vector<std::vector<float>>& out, std::size_t nn, std::span<const std::uint8_t> input,
                      std::size_t workers) {
    std::vector<std::pair<float*, std::size_t>> regions;
    for (auto& ch : out) {
        ch.reserve(nn);
        regions.emplace_back(ch.data(), nn);
    }
    for (const auto& [p, count] : regions) base::ask_for_huge_pages(p, count * sizeof(float));
    prefault(regions, input, workers);
    const std::size_t sizers = std::min<std::size_t>(out.size(), workers);
    base::run_parallel(sizers, [&](std::size_t first) {
        for (std::size_t c = first; c < out.size(); c += sizers) out[c].resize(nn);
    });
}

// Frames converted at a time: their input stays in cache while each channel
// is taken out of it.
constexpr std::size_t kBlock = 4096;

bool stopped(const std::atomic<bool>* cancel) noexcept {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// What a cancelled conversion answers; its caller dropped the work.
AudioError cancelled_error() { return AudioError::malformed("decoding cancelled"); }

// Frames wider than this (thousands of channels) are not read in blocks.
constexpr std::size_t kMaxBlockFrameBytes = std::size_t{64} << 10;

// `count` frames starting at `frame0` into every channel at frame `at`. 24-bit
// samples take one 4-byte load each: channels after the first load from the
// byte before (inside the frame), the first from the byte after when
// `wide_ok` says that byte is readable.
void convert_frames(RunConverter run, bool wide_ok, const std::uint8_t* frame0, std::size_t count,
                    const PcmLayout& layout, std::vector<std::vector<float>>& out, std::size_t at) {
    const std::size_t b = layout.bytes_per_sample;
    const std::size_t frame_size = b * out.size();
    const bool is24 = b == 3 && !layout.is_float && !layout.is_unsigned;
    for (std::size_t c = 0; c < out.size(); ++c) {
        RunConverter use = run;
        if (is24 && c > 0) use = &convert_run<le24_sample_behind>;
        else if (is24 && wide_ok) use = &convert_run<le24_sample_wide>;
        use(frame0 + c * b, count, frame_size, out[c].data() + at);
    }
}

// The whole frames to convert from `bytes` of sample data, at most `frames`,
// within the decode limit.
std::expected<std::uint64_t, AudioError> count_frames(std::uint64_t bytes, const PcmLayout& layout,
                                                      std::uint16_t channels, std::uint64_t frames) {
    const std::uint64_t frame_size = static_cast<std::uint64_t>(layout.bytes_per_sample) * channels;
    if (frame_size == 0) return std::unexpected(AudioError::malformed("zero-sized sample frame"));
    const std::uint64_t n = std::min<std::uint64_t>(bytes / frame_size, frames);
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(channels), &total))
        return std::unexpected(AudioError::too_large("sample count overflows"));
    if (total > kMaxDecodeSamples)
        return std::unexpected(AudioError::too_large(
            fmt::format("{} samples exceeds the {}-sample decode limit", total, kMaxDecodeSamples)));
    return n;
}

}  // namespace

std::expected<std::vector<std::vector<float>>, AudioError> deinterleave(std::span<const std::uint8_t> data,
                                                                        const PcmLayout& layout,
                                                                        std::uint16_t channels,
                                                                        std::uint64_t frames,
                                                                        const std::atomic<bool>* cancel) {
    const std::uint64_t frame_size = static_cast<std::uint64_t>(layout.bytes_per_sample) * channels;
    auto counted = count_frames(data.size(), layout, channels, frames);
    if (!counted) return std::unexpected(counted.error());
    const std::uint64_t n = *counted;
    const std::uint64_t total = n * channels;

    try {
        std::vector<std::vector<float>> out(channels);
        // No whole frame: empty channels. `data` may then be empty with no
        // storage at all, and offsets from its null pointer are undefined.
        if (n == 0) return out;
        const std::uint8_t* src = data.data();
        const std::size_t nn = static_cast<std::size_t>(n);
        const std::size_t b = layout.bytes_per_sample;
        const bool is24 = b == 3 && !layout.is_float && !layout.is_unsigned;
        // 24-bit samples take one 4-byte load each: channels after the first
        // load from the byte before (inside the frame), the first from the byte
        // after, when that still lies inside the data.
        const auto wide_fits = [&](std::size_t first_frame, std::size_t count) {
            return count > 0 && (first_frame + count - 1) * static_cast<std::size_t>(frame_size) + 4 <= data.size();
        };
        const RunConverter run = fast_run_converter(layout);
        if (run && total >= kParallelSamples) {
            const std::size_t workers = base::memory_workers();
            prepare_channels(out, nn, data.first(std::min<std::size_t>(data.size(), nn * frame_size)), workers);
            // Blocks small enough that a block's input stays in cache while
            // each of its channels is taken out of it.
            const std::size_t blocks = (nn + kBlock - 1) / kBlock;
            std::atomic<std::size_t> next{0};
            base::run_parallel(workers, [&](std::size_t) {
                constexpr std::size_t kClaim = 64;  // blocks taken at a time
                for (std::size_t from; (from = next.fetch_add(kClaim)) < blocks;) {
                    if (stopped(cancel)) return;
                    const std::size_t to = std::min(blocks, from + kClaim);
                    for (std::size_t blk = from; blk < to; ++blk) {
                        const std::size_t f0 = blk * kBlock;
                        const std::size_t count = std::min(kBlock, nn - f0);
                        convert_frames(run, is24 && wide_fits(f0, count), src + f0 * frame_size, count, layout, out, f0);
                    }
                }
            });
        } else if (const ChannelBuilder build = fast_builder(layout)) {
            for (auto& ch : out) ch.reserve(nn);
            for (std::size_t c = 0; c < channels; ++c) {
                if (stopped(cancel)) break;
                ChannelBuilder use = build;
                if (is24 && c > 0) use = &build_channel<le24_sample_behind>;
                else if (is24 && wide_fits(0, nn)) use = &build_channel<le24_sample_wide>;
                use(src + c * b, nn, static_cast<std::size_t>(frame_size), out[c]);
            }
        } else {
            for (auto& ch : out) ch.resize(nn);
            for (std::size_t i = 0; i < nn; ++i) {
                if (i % kBlock == 0 && stopped(cancel)) break;
                const std::uint8_t* f = src + i * frame_size;
                for (std::size_t c = 0; c < channels; ++c) out[c][i] = convert_one(f + c * b, layout);
            }
        }
        if (stopped(cancel)) return std::unexpected(cancelled_error());
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioError::too_large(fmt::format("cannot allocate {} decoded samples", total)));
    }
}

bool reads_in_blocks(const PcmLayout& layout, std::uint16_t channels, std::uint64_t frames) {
    return fast_run_converter(layout) != nullptr && channels > 0 &&
           static_cast<std::uint64_t>(layout.bytes_per_sample) * channels <= kMaxBlockFrameBytes &&
           frames * channels >= kParallelSamples;
}

std::expected<std::vector<std::vector<float>>, AudioError> deinterleave_file(const base::ReadableFile& file,
                                                                             std::uint64_t offset, std::uint64_t len,
                                                                             const PcmLayout& layout,
                                                                             std::uint16_t channels,
                                                                             std::uint64_t frames, int& read_error,
                                                                             const std::atomic<bool>* cancel) {
    read_error = 0;
    if (!reads_in_blocks(layout, channels, frames))
        return std::unexpected(AudioError::unsupported("this sample layout is not read in blocks"));
    auto counted = count_frames(len, layout, channels, frames);
    if (!counted) return std::unexpected(counted.error());
    const std::size_t nn = static_cast<std::size_t>(*counted);
    const std::size_t frame_size = static_cast<std::size_t>(layout.bytes_per_sample) * channels;
    const RunConverter run = fast_run_converter(layout);
    try {
        std::vector<std::vector<float>> out(channels);
        if (nn == 0) return out;
        const std::size_t workers = base::memory_workers();
        prepare_channels(out, nn, {}, workers);
        // About a mebibyte per read: few calls, and the bytes are still in
        // cache when they are converted. The scratch has four bytes to spare
        // so the first channel's 24-bit samples always take the wide load.
        const std::size_t chunk_frames =
            std::max<std::size_t>(kBlock, (std::size_t{1} << 20) / frame_size / kBlock * kBlock);
        const std::size_t chunks = (nn + chunk_frames - 1) / chunk_frames;
        std::atomic<std::size_t> next{0};
        std::atomic<int> failed{0};
        std::atomic<bool> shrank{false};
        base::run_parallel(workers, [&](std::size_t) {
            std::vector<std::uint8_t> scratch(chunk_frames * frame_size + 4);
            for (std::size_t k; (k = next.fetch_add(1)) < chunks;) {
                if (failed.load(std::memory_order_relaxed) != 0 || shrank.load(std::memory_order_relaxed) ||
                    stopped(cancel))
                    return;
                const std::size_t f0 = k * chunk_frames;
                const std::size_t count = std::min(chunk_frames, nn - f0);
                std::size_t got = 0;
                if (const int e = file.read_at(scratch.data(), count * frame_size, offset + f0 * frame_size, got)) {
                    failed.store(e);
                    return;
                }
                if (got < count * frame_size) {
                    shrank.store(true);
                    return;
                }
                for (std::size_t sub = 0; sub < count; sub += kBlock)
                    convert_frames(run, true, scratch.data() + sub * frame_size, std::min(kBlock, count - sub), layout,
                                   out, f0 + sub);
            }
        });
        if (const int e = failed.load()) {
            read_error = e;
            return std::unexpected(AudioError::malformed("the file could not be read"));
        }
        // Frames promised by the file's header are missing: it was cut short
        // while being read. Nothing half-read is handed on.
        if (shrank.load()) return std::unexpected(AudioError::malformed("the file changed while it was read"));
        if (stopped(cancel)) return std::unexpected(cancelled_error());
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioError::too_large(fmt::format("cannot allocate {} decoded samples", nn * channels)));
    }
}

std::expected<void, AudioError> validate_buffer(const AudioBuffer& buffer) {
    if (buffer.channels.empty()) return std::unexpected(AudioError::encode("buffer has no channels"));
    if (buffer.channels.size() >= 65536) return std::unexpected(AudioError::encode("too many channels"));
    if (buffer.sample_rate == 0) return std::unexpected(AudioError::encode("sample rate is 0"));
    return {};
}

void interleave(const AudioBuffer& buffer, PcmFormat format, bool dither, bool big_endian, std::uint8_t* dst) {
    const std::size_t frames = static_cast<std::size_t>(buffer.frames());
    const std::size_t channels = buffer.channels.size();
    const int nb = static_cast<int>(pcm_bytes(format));
    const auto put = [&](std::uint32_t w) {
        for (int k = 0; k < nb; ++k) *dst++ = static_cast<std::uint8_t>(w >> (8 * (big_endian ? nb - 1 - k : k)));
    };
    if (format == PcmFormat::Float32) {
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < channels; ++c) {
                const float v = buffer.channels[c][i];
                put(std::bit_cast<std::uint32_t>(std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f)));
            }
        return;
    }
    auto q = Quantizer::per_channel(pcm_bits(format), dither, channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c) put(static_cast<std::uint32_t>(q[c].quantize(buffer.channels[c][i])));
}

std::vector<Quantizer> Quantizer::per_channel(std::uint32_t bits, bool dither, std::size_t channels) {
    std::vector<Quantizer> q(channels);
    const std::uint32_t b = std::clamp<std::uint32_t>(bits, 2, 32);
    for (std::size_t k = 0; k < channels; ++k) {
        std::uint64_t s = (static_cast<std::uint64_t>(k) + 1) * 0xD1B54A32D192ED03ULL;
        s ^= 0x9E3779B97F4A7C15ULL;
        q[k] = Quantizer{s == 0 ? 1 : s, b, dither};
    }
    return q;
}

}  // namespace quorvane::audio_io::pcm
