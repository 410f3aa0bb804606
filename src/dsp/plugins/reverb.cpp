#include "dsp/plugins/reverb.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/numeric.h"
#include "dsp/catalog.h"
#include "dsp/fast_math.h"
#include "dsp/simd4.h"
#include "dsp/simd_paths.h"

namespace quorvane::dsp::plugins::reverb {

const ReverbVoicing ROOM_VOICING{
    {23.13f, 27.71f, 31.87f, 36.29f, 41.33f, 45.67f, 51.09f, 56.93f}, {4.71f, 3.59f, 12.73f, 9.31f}, 0.25f, 0.7f};
const ReverbVoicing PLATE_VOICING{
    {13.71f, 17.93f, 21.07f, 24.73f, 28.31f, 32.89f, 36.13f, 40.31f}, {3.13f, 4.27f, 7.93f, 11.29f}, 0.4f, 1.1f};

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// A buffer size in samples from a product that may not be finite (then 0).
std::uint64_t whole(double v) noexcept {
    if (!std::isfinite(v) || v < 0.0) return 0;
    return static_cast<std::uint64_t>(base::saturating_floor(v));
}

double finite_nonneg(double v) noexcept { return (std::isfinite(v) && v > 0.0) ? v : 0.0; }

void set_if_finite(Smoother& s, float v) noexcept {
    if (std::isfinite(v)) s.target = v;
}

using simd::V4;
using simd::V4i;
using simd::v_abs;
using simd::v_flush;

V4 load4(const float* p) noexcept {
    V4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, V4 v) noexcept { __builtin_memcpy(p, &v, sizeof v); }

// In place: row j of the result is column j of the input.
void transpose4(V4 (&v)[4]) noexcept {
    const V4 t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
    const V4 t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5), t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    v[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

constexpr std::size_t kChunk = 128;
// Room past a chunk's end for lanes computed and never used (up to eight).
constexpr std::size_t kPad = 8;
// Room past a chunk's end for the reads of those lanes.
constexpr std::size_t kSlack = 16;

// n samples of a line's ring from slot `from` on, across the wrap.
void copy_ring(const util::DelayLine& line, std::size_t from, std::size_t n, float* out) noexcept {
    const std::size_t first = std::min(n, line.length() - from);
    std::copy_n(line.data() + from, first, out);
    std::copy_n(line.data(), n - first, out + first);
}

// n samples of a line's ring from slot `from` on: the ring itself where they
// do not wrap (nearly always), else a copy in `scratch`.
const float* ring_run(const util::DelayLine& line, std::size_t from, std::size_t n, float* scratch) noexcept {
    if (from + n <= line.length()) return line.data() + from;
    copy_ring(line, from, n, scratch);
    return scratch;
}

// The loops below are written once for a vector type F of four floats (the
// default path) or eight (the AVX2 path): the same operations per lane. Their
// helpers are always inlined into the path's own functions, so the 32-byte
// vectors never cross a call (what GCC's ABI note is about: off for this file
// in CMakeLists.txt).
using V8 = float __attribute__((vector_size(32)));
template <class F>
using MaskOf = decltype(F{} < F{});
template <class F>
constexpr std::size_t kWidth = sizeof(F) / sizeof(float);

template <class F>
[[gnu::always_inline]] inline F loadv(const float* p) noexcept {
    F v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class F>
[[gnu::always_inline]] inline void storev(float* p, F v) noexcept {
    __builtin_memcpy(p, &v, sizeof v);
}

template <class F>
[[gnu::always_inline]] inline F absv(F v) noexcept {
    return reinterpret_cast<F>(reinterpret_cast<MaskOf<F>>(v) & 0x7fffffff);
}

// flush_state per lane.
template <class F>
[[gnu::always_inline]] inline F flushv(F v) noexcept {
    const F a = absv(v);
    const MaskOf<F> keep = (a > 1e-25f) & (a <= std::numeric_limits<float>::max());
    return reinterpret_cast<F>(reinterpret_cast<MaskOf<F>>(v) & keep);
}

// finite_or_zero per lane.
template <class F>
[[gnu::always_inline]] inline F finitev(F v) noexcept {
    const MaskOf<F> keep = absv(v) <= std::numeric_limits<float>::max();
    return reinterpret_cast<F>(reinterpret_cast<MaskOf<F>>(v) & keep);
}

template <class F>
[[gnu::always_inline]] inline MaskOf<F> lane_index() noexcept {
    MaskOf<F> lane{};
    for (std::size_t i = 0; i < kWidth<F>; ++i) lane[i] = static_cast<std::int32_t>(i);
    return lane;
}

// A diffuser over a chunk that fits in its buffer: every sample read was
// written before the chunk.
template <class F>
[[gnu::always_inline]] inline void diffuse(Diffuser& d, float* x, std::size_t count, float g) noexcept {
    const std::size_t size = d.buffer.size();
    const F gv = F{} + g;
    std::size_t k = 0;
    while (k < count) {
        const std::size_t run = std::min(count - k, size - d.position);
        float* buf = d.buffer.data() + d.position;
        float* y = x + k;
        std::size_t j = 0;
        for (; j + kWidth<F> <= run; j += kWidth<F>) {
            const F dv = loadv<F>(buf + j);
            const F v = loadv<F>(y + j) + gv * dv;
            storev(buf + j, flushv(v));
            storev(y + j, dv - gv * v);
        }
        for (; j < run; ++j) {
            const float dv = buf[j];
            const float v = y[j] + g * dv;
            buf[j] = flush_state(v);
            y[j] = dv - g * v;
        }
        k += run;
        d.position += run;
        if (d.position == size) d.position = 0;
    }
}

// The LFO's sine and cosine for a chunk of phases, in place of the phases.
template <class F>
[[gnu::always_inline]] inline void sin_cos_run(float* sines, float* cosines, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; k += kWidth<F>) {
        F s, c;
        fast::sin_cos_turns(loadv<F>(sines + k), s, c);
        storev(sines + k, s);
        storev(cosines + k, c);
    }
}

// Linear reads at one fraction f from a run of samples w (count + 9 of
// them): out[k] lies between w[k + 1] (fraction 0) and w[k].
template <class F>
[[gnu::always_inline]] inline void interpolate(const float* w, float f, std::size_t count, float* out) noexcept {
    for (std::size_t k = 0; k < count; k += kWidth<F>) {
        const F s1 = loadv<F>(w + k), s0 = loadv<F>(w + k + 1);
        storev(out + k, s0 + f * (s1 - s0));
    }
}

// A modulated line's reads for a chunk.
struct ModulatedRead {
    const util::DelayLine* line;
    const float* mod;  // the sine or cosine of each frame
    float sign, base, depth;
    std::int32_t* wholes;
    float* fractions;
    float* window;  // kChunk + kSlack samples of scratch
};

// Positions in 32-bit floats: within 1e-4 of a sample of the exact position
// over the longest line.
template <class F>
[[gnu::always_inline]] inline void read_modulated(const ModulatedRead& r, std::size_t count, float* t) noexcept {
    using I = MaskOf<F>;
    const util::DelayLine& line = *r.line;
    const std::size_t mask = line.mask(), p0 = line.pos();
    const float hi = std::max(static_cast<float>(line.length()) - 3.0f, 1.0f);
    const I lane = lane_index<F>();
    I least = I{} + std::numeric_limits<std::int32_t>::max(), most = I{};
    for (std::size_t k = 0; k < count; k += kWidth<F>) {
        F pos = r.base + r.depth * (1.0f + r.sign * loadv<F>(r.mod + k));
        pos = fast::select(pos >= 1.0f, pos, F{} + 1.0f);  // NaN included
        pos = fast::select(pos <= hi, pos, F{} + hi);
        const I whole = __builtin_convertvector(pos, I);
        storev(r.fractions + k, pos - __builtin_convertvector(whole, F));
        __builtin_memcpy(r.wholes + k, &whole, sizeof whole);
        const I used = (static_cast<std::int32_t>(k) + lane) < static_cast<std::int32_t>(count);
        const I below = used & (whole < least), above = used & (whole > most);
        least = (whole & below) | (least & ~below);
        most = (whole & above) | (most & ~above);
    }
    std::int32_t lo = least[0], top = most[0];
    for (std::size_t i = 1; i < kWidth<F>; ++i) lo = std::min(lo, least[i]), top = std::max(top, most[i]);
    if (top - lo <= 1) {
        // The modulation moves a read by far less than a sample per chunk:
        // every read is one of two neighbouring runs of the ring. Run sample
        // j is the sample top + 1 - j behind the chunk's first write.
        const float* w = ring_run(line, (p0 - static_cast<std::size_t>(top) - 1) & mask, count + 10, r.window);
        for (std::size_t k = 0; k < count; k += kWidth<F>) {
            I whole;
            __builtin_memcpy(&whole, r.wholes + k, sizeof whole);
            const I at_top = whole == top;
            const F r0 = loadv<F>(w + k), r1 = loadv<F>(w + k + 1), r2 = loadv<F>(w + k + 2);
            const F s0 = fast::select(at_top, r1, r2), s1 = fast::select(at_top, r0, r1);
            storev(t + k, s0 + loadv<F>(r.fractions + k) * (s1 - s0));
        }
        return;
    }
    const float* ring = line.data();
    for (std::size_t k = 0; k < count; k += kWidth<F>) {
        I whole;
        __builtin_memcpy(&whole, r.wholes + k, sizeof whole);
        const I at = (static_cast<std::int32_t>(p0 + k) + lane - whole) & static_cast<std::int32_t>(mask);
        const I before = (at - 1) & static_cast<std::int32_t>(mask);
        F s0, s1;
        for (std::size_t i = 0; i < kWidth<F>; ++i) s0[i] = ring[at[i]], s1[i] = ring[before[i]];
        storev(t + k, s0 + loadv<F>(r.fractions + k) * (s1 - s0));
    }
}

// The outputs at rest: lanes samples from frame k of the chunk on, which
// starts at frame `start` of the block.
template <class F>
[[gnu::always_inline]] inline void mix_at(const float* wet_l, const float* wet_r, float width, float mix, Buffers buffers,
                                          std::size_t start, std::size_t k, std::size_t lanes) noexcept {
    const std::size_t channels = buffers.size();
    const F wl = loadv<F>(wet_l + k), wr = loadv<F>(wet_r + k);
    const F mid = (wl + wr) * 0.5f;
    const F side = (wl - wr) * 0.5f * width;
    for (std::size_t j = 0; j < channels; ++j) {
        float* out = buffers[j].data() + start + k;
        F dry{};
        if (lanes == kWidth<F>)
            dry = loadv<F>(out);
        else
            __builtin_memcpy(&dry, out, lanes * sizeof(float));
        const F wet = channels == 1 ? mid : (j & 1) ? mid - side : mid + side;
        const F y = mix * wet + (1.0f - mix) * finitev(dry);
        if (lanes == kWidth<F>)
            storev(out, y);
        else
            __builtin_memcpy(out, &y, lanes * sizeof(float));
    }
}

template <class F>
[[gnu::always_inline]] inline void mix_run(const float* wet_l, const float* wet_r, float width, float mix, Buffers buffers,
                                           std::size_t start, std::size_t count) noexcept {
    std::size_t k = 0;
    for (; k + kWidth<F> <= count; k += kWidth<F>) mix_at<F>(wet_l, wet_r, width, mix, buffers, start, k, kWidth<F>);
    for (; k + 4 <= count; k += 4) mix_at<V4>(wet_l, wet_r, width, mix, buffers, start, k, 4);
    if (k < count) mix_at<V4>(wet_l, wet_r, width, mix, buffers, start, k, count - k);
}

// The line network of a chunk: damping, low cut, gains, mixing matrix and
// the line inputs, from every line's reads.
constexpr std::size_t kNetLines = Reverb::kLines;
constexpr float kMix = 0.35355338f;  // 1 / sqrt(8)
struct Network {
    const float (*taps)[kChunk + kPad];
    float (*feeds)[kChunk + kPad];
    const float* in_left;
    const float* in_right;
    float* wet_left;
    float* wet_right;
    const float* gains;
    float damp;
    float* damping;  // the lines' damping states
    Section* cut_left;
    Section* cut_right;
    // The LFO's phases for the next chunk, stepped beside the chains here.
    float* phase;
    float inc;
    float* next_phases;
    std::size_t next_count;
};

// The LFO's phase steps, one frame after another.
[[gnu::always_inline]] inline float step_phase(float phase, float inc) noexcept {
    phase += inc;
    if (phase >= 1.0f) phase -= 1.0f;
    return phase;
}

// The network's filter states are flushed (flush_state) at every step. The
// first pass of a chunk only notes where a flush would change a state (a
// state that tiny or not finite, or -0: near silence), keeping the flush off
// the chains from one sample to the next; a pass ends without storing any
// state, so such a chunk is simply run again flushing as it goes.
template <class F>
[[gnu::always_inline]] inline MaskOf<F> differs(F a, F b) noexcept {
    return reinterpret_cast<MaskOf<F>>(a) != reinterpret_cast<MaskOf<F>>(b);
}
// The low cut's left and right lanes (the others carry zeros).
constexpr V4i kCutLanes = {-1, -1, 0, 0};

// The network's low cut, left and right in two lanes of one vector, with its
// states held in registers through a chunk.
struct CutPair {
    V4 b0, b1, b2, a1, a2, z1, z2;

    [[gnu::always_inline]] static CutPair of(const Network& n) noexcept {
        const Section& l = *n.cut_left;
        const Section& r = *n.cut_right;
        CutPair p;
        p.b0 = V4{l.c.b0, r.c.b0}, p.b1 = V4{l.c.b1, r.c.b1}, p.b2 = V4{l.c.b2, r.c.b2};
        p.a1 = V4{l.c.a1, r.c.a1}, p.a2 = V4{l.c.a2, r.c.a2};
        p.z1 = V4{l.z1, r.z1}, p.z2 = V4{l.z2, r.z2};
        return p;
    }

    // Section::process per lane. The first pass keeps its states unflushed
    // and notes in `changed` where flushing would have changed them.
    template <bool exact>
    [[gnu::always_inline]] V4 step(V4 x, V4i& changed) noexcept {
        const V4 y = b0 * x + z1;
        const V4 n1 = z2 + (b1 * x - a1 * y);
        const V4 n2 = b2 * x - a2 * y;
        const V4i ok = absv(y) <= std::numeric_limits<float>::max();
        const V4 f1 = fast::select(ok, flushv(n1), V4{}), f2 = fast::select(ok, flushv(n2), V4{});
        if constexpr (exact) {
            z1 = f1;
            z2 = f2;
        } else {
            changed |= (differs(f1, n1) | differs(f2, n2)) & kCutLanes;
            z1 = n1;
            z2 = n2;
        }
        return fast::select(ok, y, V4{});
    }

    [[gnu::always_inline]] void store(const Network& n) const noexcept {
        n.cut_left->z1 = z1[0], n.cut_right->z1 = z1[1];
        n.cut_left->z2 = z2[0], n.cut_right->z2 = z2[1];
    }
};

// The lines' feedback gains, the mixing matrix (the same butterflies as
// hadamard8) and the line inputs, for the samples from k0 on.
template <class F>
[[gnu::always_inline]] inline void feed_lines(const Network& n, const float (&gains)[kNetLines], const F (&lines)[kNetLines],
                                              std::size_t k0) noexcept {
    F x[kNetLines];
    for (std::size_t i = 0; i < kNetLines; ++i) x[i] = lines[i] * gains[i];
    for (std::size_t h = 0; h < kNetLines; h += 4) {
        const F y0 = x[h] + x[h + 1], y1 = x[h] - x[h + 1], y2 = x[h + 2] + x[h + 3], y3 = x[h + 2] - x[h + 3];
        x[h] = y0 + y2;
        x[h + 1] = y1 + y3;
        x[h + 2] = y0 - y2;
        x[h + 3] = y1 - y3;
    }
    const F half_l = 0.5f * loadv<F>(n.in_left + k0), half_r = 0.5f * loadv<F>(n.in_right + k0);
    for (std::size_t i = 0; i < 4; ++i) {
        const F a = x[i], b = x[i + 4];
        const F feed = (i & 1) ? half_r : half_l;
        storev(n.feeds[i] + k0, flushv(feed + kMix * (a + b)));
        storev(n.feeds[i + 4] + k0, flushv(feed + kMix * (a - b)));
    }
}

// Four samples at a time: damping one sample after another, four
// lines to a vector, the samples going in and out through 4x4
// transposes; the low cut in the same steps (left and right in two
// lanes of one vector), so its dependency chain runs beside the
// damping's, its wet taps coming from the undamped reads; then the
// feedback gains, the mixing matrix (the same butterflies as
// hadamard8) and the line inputs, which the processor overlaps with
// the next group's chains.
template <bool exact>
bool network_sse_pass(const Network& n, std::size_t count) noexcept {
    // Locals: a store through the chunk's pointers could otherwise be one of these.
    const float damp = n.damp, inc = n.inc;
    float gains[kNetLines];
    std::copy_n(n.gains, kNetLines, gains);
    float phase = *n.phase;
    float* const next = n.next_phases;
    const std::size_t next_count = n.next_count;
    CutPair low_cut = CutPair::of(n);
    V4 state_lo = load4(n.damping), state_hi = load4(n.damping + 4);
    V4i changed{};
    for (std::size_t k0 = 0; k0 < count; k0 += 4) {
        V4 lo[4] = {load4(n.taps[0] + k0), load4(n.taps[1] + k0), load4(n.taps[2] + k0), load4(n.taps[3] + k0)};
        V4 hi[4] = {load4(n.taps[4] + k0), load4(n.taps[5] + k0), load4(n.taps[6] + k0), load4(n.taps[7] + k0)};
        V4 cut[4] = {0.4f * (lo[0] - lo[2] + hi[0] - hi[2]), 0.4f * (lo[1] - lo[3] + hi[1] - hi[3]), V4{}, V4{}};
        transpose4(lo);  // lo[j]: lines 0-3 at sample k0 + j
        transpose4(hi);
        transpose4(cut);  // cut[j]: the low cut's left and right input at sample k0 + j
        const auto step = [&](std::size_t j) {
            if (k0 + j < next_count) next[k0 + j] = phase = step_phase(phase, inc);
            const V4 d_lo = lo[j] + damp * (state_lo - lo[j]), d_hi = hi[j] + damp * (state_hi - hi[j]);
            cut[j] = low_cut.step<exact>(cut[j], changed);
            if constexpr (exact) {
                state_lo = v_flush(d_lo);
                state_hi = v_flush(d_hi);
            } else {
                changed |= differs(v_flush(d_lo), d_lo) | differs(v_flush(d_hi), d_hi);
                state_lo = d_lo;
                state_hi = d_hi;
            }
            lo[j] = state_lo;
            hi[j] = state_hi;
        };
        if (count - k0 >= 4) {
            step(0);
            step(1);
            step(2);
            step(3);
        } else {
            for (std::size_t j = 0; j < count - k0; ++j) step(j);
        }
        transpose4(lo);  // back to one line per vector
        transpose4(hi);
        transpose4(cut);
        store4(n.wet_left + k0, cut[0]);
        store4(n.wet_right + k0, cut[1]);
        const V4 lines[kNetLines] = {lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
        feed_lines(n, gains, lines, k0);
    }
    if (!exact && (changed[0] | changed[1] | changed[2] | changed[3]) != 0) return false;
    store4(n.damping, state_lo);
    store4(n.damping + 4, state_hi);
    *n.phase = phase;
    low_cut.store(n);
    return true;
}

void network_sse(const Network& n, std::size_t count) noexcept {
    if (!network_sse_pass<false>(n, count)) network_sse_pass<true>(n, count);
}

// In place: row j of the result is column j of the input.
[[gnu::always_inline]] inline void transpose8(V8 (&v)[8]) noexcept {
    V8 t[8], u[8];
    for (std::size_t i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (std::size_t i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        v[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// network_sse eight samples at a time, the eight lines' damping in one vector
// and the gains and matrix over eight samples: the same arithmetic per lane.
template <bool exact>
[[gnu::always_inline]] inline bool network_avx2_pass(const Network& n, std::size_t count) noexcept {
    const float damp = n.damp, inc = n.inc;
    float gains[kNetLines];
    std::copy_n(n.gains, kNetLines, gains);
    float phase = *n.phase;
    float* const next = n.next_phases;
    const std::size_t next_count = n.next_count;
    CutPair low_cut = CutPair::of(n);
    V8 state = loadv<V8>(n.damping);
    MaskOf<V8> changed{};
    V4i cut_changed{};
    for (std::size_t k0 = 0; k0 < count; k0 += 8) {
        V8 s[8];
        for (std::size_t i = 0; i < 8; ++i) s[i] = loadv<V8>(n.taps[i] + k0);
        const V8 wl = 0.4f * (s[0] - s[2] + s[4] - s[6]);
        const V8 wr = 0.4f * (s[1] - s[3] + s[5] - s[7]);
        transpose8(s);  // s[j]: every line at sample k0 + j
        V4 cut[8];
        for (std::size_t j = 0; j < 8; ++j) cut[j] = V4{wl[j], wr[j], 0.0f, 0.0f};
        const auto step = [&](std::size_t j) __attribute__((always_inline)) {
            if (k0 + j < next_count) next[k0 + j] = phase = step_phase(phase, inc);
            const V8 d = s[j] + damp * (state - s[j]);
            cut[j] = low_cut.step<exact>(cut[j], cut_changed);
            if constexpr (exact) {
                state = flushv(d);
            } else {
                changed |= differs(flushv(d), d);
                state = d;
            }
            s[j] = state;
        };
        if (count - k0 >= 8) {
            for (std::size_t j = 0; j < 8; ++j) step(j);
        } else {
            for (std::size_t j = 0; j < count - k0; ++j) step(j);
        }
        transpose8(s);  // back to one line per vector
        for (std::size_t j = 0; j < 8; ++j) {
            n.wet_left[k0 + j] = cut[j][0];
            n.wet_right[k0 + j] = cut[j][1];
        }
        feed_lines(n, gains, s, k0);
    }
    if constexpr (!exact) {
        std::int32_t any = cut_changed[0] | cut_changed[1];
        for (std::size_t i = 0; i < 8; ++i) any |= changed[i];
        if (any != 0) return false;
    }
    storev(n.damping, state);
    *n.phase = phase;
    low_cut.store(n);
    return true;
}

[[gnu::target("avx2")]] void network_avx2(const Network& n, std::size_t count) noexcept {
    if (!network_avx2_pass<false>(n, count)) network_avx2_pass<true>(n, count);
}

// One table of these loops per path, chosen once per block.
struct Kernels {
    void (*diffuse)(Diffuser&, float*, std::size_t, float) noexcept;
    void (*sin_cos)(float*, float*, std::size_t) noexcept;
    void (*interpolate)(const float*, float, std::size_t, float*) noexcept;
    void (*read_modulated)(const ModulatedRead&, std::size_t, float*) noexcept;
    void (*mix)(const float*, const float*, float, float, Buffers, std::size_t, std::size_t) noexcept;
    void (*network)(const Network&, std::size_t) noexcept;
};

#define QV_REVERB_KERNELS(F, ATTR, SUFFIX)                                                                          \
    ATTR void diffuse_##SUFFIX(Diffuser& d, float* x, std::size_t n, float g) noexcept { diffuse<F>(d, x, n, g); } \
    ATTR void sin_cos_##SUFFIX(float* s, float* c, std::size_t n) noexcept { sin_cos_run<F>(s, c, n); }            \
    ATTR void interpolate_##SUFFIX(const float* w, float f, std::size_t n, float* out) noexcept {                   \
        interpolate<F>(w, f, n, out);                                                                             \
    }                                                                                                             \
    ATTR void read_modulated_##SUFFIX(const ModulatedRead& r, std::size_t n, float* t) noexcept {                  \
        read_modulated<F>(r, n, t);                                                                               \
    }                                                                                                             \
    ATTR void mix_##SUFFIX(const float* l, const float* r, float w, float m, Buffers b, std::size_t s,             \
                           std::size_t n) noexcept {                                                              \
        mix_run<F>(l, r, w, m, b, s, n);                                                                          \
    }                                                                                                             \
    constexpr Kernels kKernels_##SUFFIX{diffuse_##SUFFIX,        sin_cos_##SUFFIX, interpolate_##SUFFIX,         \
                                        read_modulated_##SUFFIX, mix_##SUFFIX,     network_##SUFFIX};

QV_REVERB_KERNELS(V4, , sse)
// No FMA in this path: products and sums round as on the default one.
QV_REVERB_KERNELS(V8, [[gnu::target("avx2")]], avx2)
#undef QV_REVERB_KERNELS

const Kernels& kernels() noexcept { return simd::wide() ? kKernels_avx2 : kKernels_sse; }

// read_linear at whole position ki and fraction f relative to each of `count`
// writes made in a row, the first write going to slot p0.
void read_behind_writes(const util::DelayLine& line, std::size_t p0, std::size_t ki, float f, std::size_t count,
                        float* out) noexcept {
    // Frame k reads s0 = slot p0 + k + 1 - ki and s1 one before it.
    float window[kChunk + kSlack];
    kernels().interpolate(ring_run(line, (p0 - ki) & line.mask(), count + 9, window), f, count, out);
}

}  // namespace

// The pre-delay with its smoother at rest: one position for the chunk, so the
// writes go first and the reads follow, unless the line is so short that a
// write of the chunk would land on a sample a later frame reads.
void Reverb::pre_delay_chunk(const float* x0, const float* x1, bool stereo, std::size_t count, float* left,
                             float* right) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        left[k] = finite_or_zero(x0[k]);
        right[k] = stereo ? finite_or_zero(x1[k]) : left[k];
    }
    const double p = finite_nonneg(static_cast<double>(pre_delay_.current) * 0.001 * rate_);
    std::size_t ki = 0;
    float f = 0.0f;
    if (p >= 1.0) pre_left_.split(p, ki, f);
    if (p < 1.0 || pre_left_.length() < ki + count + 3) {
        for (std::size_t k = 0; k < count; ++k) {
            pre_left_.write(left[k]);
            pre_right_.write(right[k]);
            if (p >= 1.0) {
                left[k] = pre_left_.read_split(ki, f);
                right[k] = pre_right_.read_split(ki, f);
            }
        }
        return;
    }
    const std::size_t p0 = pre_left_.pos();
    pre_left_.write_block(left, count);
    pre_right_.write_block(right, count);
    read_behind_writes(pre_left_, p0, ki, f, count, left);
    read_behind_writes(pre_right_, p0, ki, f, count, right);
}

void Diffuser::process_block(float* x, std::size_t count, float g) noexcept {
    if (count > buffer.size()) {  // a read would meet a write of this block
        for (std::size_t k = 0; k < count; ++k) x[k] = process(x[k], g);
        return;
    }
    kernels().diffuse(*this, x, count, g);
}

Reverb::Reverb(const PluginInfo& record, const ReverbVoicing& voicing)
    : ParamPlugin(record.params), record_(&record), voicing_(&voicing) {
    update();
    for (Smoother* s : {&mix_, &size_, &pre_delay_, &width_}) s->snap();
    update_gains();
}

void Reverb::do_prepare(float sample_rate, std::size_t, std::size_t) {
    rate_ = sample_rate;
    const double r = rate_;
    pre_left_ = util::DelayLine(whole(0.25 * r) + 4);
    pre_right_ = util::DelayLine(whole(0.25 * r) + 4);
    for (std::size_t k = 0; k < 4; ++k) {
        const double ms = voicing_->diffuser_ms[k];
        diff_left_[k].buffer.assign(std::max<std::uint64_t>(whole(ms * 0.001 * r), 1), 0.0f);
        diff_right_[k].buffer.assign(std::max<std::uint64_t>(whole(ms * 1.071 * 0.001 * r), 1), 0.0f);
    }
    for (std::size_t i = 0; i < kLines; ++i) {
        const double base = finite_nonneg(static_cast<double>(voicing_->line_ms[i]) * kMaxScale * 0.001 * r);
        const double mod = finite_nonneg(static_cast<double>(voicing_->mod_depth_ms) * 0.001 * r);
        lines_[i] = util::DelayLine(whole(base + mod + 4.0));
    }
    mix_.set_time(0.03, r);
    size_.set_time(0.2, r);
    pre_delay_.set_time(0.1, r);
    width_.set_time(0.03, r);
    update();
    reset();
}

void Reverb::reset() {
    pre_left_.clear();
    pre_right_.clear();
    for (auto* side : {&diff_left_, &diff_right_})
        for (Diffuser& d : *side) {
            std::fill(d.buffer.begin(), d.buffer.end(), 0.0f);
            d.position = 0;
        }
    for (auto& l : lines_) l.clear();
    damping_.fill(0.0f);
    low_cut_left_.clear();
    low_cut_right_.clear();
    for (Smoother* s : {&mix_, &size_, &pre_delay_, &width_}) s->snap();
    update_gains();
    phase_ = 0.0f;
}

void Reverb::params_changed(std::size_t) { update(); }

std::uint64_t Reverb::tail_samples() const {
    const double t = (1.3 * params_[2] + params_[1] / 1000.0 + 0.1) * rate_;
    return whole(t);
}

void Reverb::update() noexcept {
    set_if_finite(mix_, params_[0] / 100.0f);
    set_if_finite(pre_delay_, params_[1]);
    set_if_finite(size_, 0.35f + 1.25f * params_[3] / 100.0f);
    set_if_finite(width_, params_[6] / 100.0f);
    const Coeffs lc = Coeffs::design(FilterKind::HighPass, params_[7], 0.70710677f, 0.0f, rate_);
    low_cut_left_.c = lc;
    low_cut_right_.c = lc;
    damping_coefficient_ = std::exp(-kTwoPi * params_[4] / rate_);
    update_gains();
}

void Reverb::update_gains() noexcept {
    const float t = std::max(params_[2], 0.05f);
    const float s = size_.current;
    for (std::size_t i = 0; i < kLines; ++i) {
        const float g = std::pow(10.0f, -3.0f * voicing_->line_ms[i] * s * 0.001f / t);
        gains_[i] = std::min(g, 0.9999f);
    }
}

void Reverb::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    if (channels == 0) return;  // the network reads the first channel

    const float size_before = size_.current;
    size_.advance(static_cast<unsigned>(std::min<std::size_t>(frames, 2147483647u)));
    if (size_.current != size_before) update_gains();

    const double r = rate_;
    std::array<double, kLines> base{};
    for (std::size_t i = 0; i < kLines; ++i)
        base[i] = finite_nonneg(static_cast<double>(voicing_->line_ms[i]) * size_.current * 0.001 * r);
    const double m = finite_nonneg(static_cast<double>(voicing_->mod_depth_ms) * 0.001 * r);
    const float inc = voicing_->mod_rate_hz / rate_;
    const float g = params_[5] / 100.0f * 0.7f;

    // Lines without modulation read at one position for the whole call.
    std::array<std::size_t, kLines> fixed_k{};
    std::array<float, kLines> fixed_f{};
    for (std::size_t i = 0; i < kLines; i += 2) {
        double pos = base[i] + m;  // m * (1 + 0) exactly
        if (!std::isfinite(pos)) pos = 1.0;
        lines_[i].split(pos, fixed_k[i], fixed_f[i]);
    }

    // In chunks: the input stages (pre-delay, diffusers) and the modulator run
    // over a chunk stage by stage; the network reads a whole chunk of every
    // line first, mixes sample by sample, then writes the chunk. That needs
    // every read of a chunk to reach only samples written before it: a chunk
    // is never longer than the shortest read position (the modulation only
    // lengthens the odd lines' positions). Each stage keeps its own state, so
    // the order of the arithmetic per sample is that of a single pass.
    std::size_t chunk = kChunk;
    for (std::size_t i = 0; i < kLines; ++i) {
        std::size_t shortest = fixed_k[i];
        if (i & 1) {
            const float hi = std::max(static_cast<float>(lines_[i].length()) - 3.0f, 1.0f);
            shortest = static_cast<std::size_t>(std::clamp(static_cast<float>(base[i]), 1.0f, hi));
        }
        chunk = std::clamp<std::size_t>(shortest, 1, chunk);
    }
    // Nor longer than a diffuser (at low rates), which then runs by vectors.
    for (const auto* side : {&diff_left_, &diff_right_})
        for (const Diffuser& d : *side) chunk = std::clamp<std::size_t>(d.buffer.size(), 1, chunk);
    // Lanes past a chunk's end are computed and never used.
    alignas(32) float in_left[kChunk + kPad] = {}, in_right[kChunk + kPad] = {};
    // The LFO's phases of this chunk and the next; the sines replace them.
    alignas(32) float phases[2][kChunk + kPad] = {};
    alignas(32) float cosines[kChunk + kPad] = {};
    alignas(32) float taps[kLines][kChunk + kPad] = {};
    alignas(32) float feeds[kLines][kChunk + kPad] = {};
    alignas(32) float wet_left[kChunk + kPad] = {}, wet_right[kChunk + kPad] = {};
    alignas(32) float window[kChunk + kSlack];
    alignas(32) std::int32_t wholes[kChunk + kPad] = {};
    alignas(32) float fractions[kChunk + kPad] = {};
    const Kernels& kernel = kernels();
    std::size_t current = 0;
    // The first chunk's phases here; each chunk's network steps the next one's.
    float phase = phase_;
    for (std::size_t k = 0; k < std::min(chunk, frames); ++k) phases[0][k] = phase = step_phase(phase, inc);
    phase_ = phase;
    for (std::size_t start = 0; start < frames; start += chunk) {
        const std::size_t count = std::min(chunk, frames - start);
        const float* x0 = buffers[0].data() + start;
        const float* x1 = channels > 1 ? buffers[1].data() + start : x0;
        if (!pre_delay_.moving()) {
            pre_delay_chunk(x0, x1, channels > 1, count, in_left, in_right);
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                float left = finite_or_zero(x0[k]);
                float right = channels > 1 ? finite_or_zero(x1[k]) : left;
                const double p = finite_nonneg(static_cast<double>(pre_delay_.step()) * 0.001 * r);
                pre_left_.write(left);
                pre_right_.write(right);
                if (p >= 1.0) {
                    left = pre_left_.read_linear(p);
                    right = pre_right_.read_linear(p);
                }
                in_left[k] = left;
                in_right[k] = right;
            }
        }
        for (Diffuser& d : diff_left_) d.process_block(in_left, count, g);
        for (Diffuser& d : diff_right_) d.process_block(in_right, count, g);
        float* sines = phases[current];
        kernel.sin_cos(sines, cosines, count);

        // Every line's reads for the chunk.
        for (std::size_t i = 0; i < kLines; ++i) {
            const util::DelayLine& line = lines_[i];
            if ((i & 1) == 0) {
                // Run sample j is the sample ki + 1 - j behind the chunk's first write.
                const float* w = ring_run(line, (line.pos() - fixed_k[i] - 1) & line.mask(), count + 9, window);
                kernel.interpolate(w, fixed_f[i], count, taps[i]);
                continue;
            }
            const ModulatedRead read{&line,   (i & 2) ? cosines : sines, (i & 4) != 0 ? -1.0f : 1.0f,
                                     static_cast<float>(base[i]), static_cast<float>(m), wholes, fractions, window};
            kernel.read_modulated(read, count, taps[i]);
        }

        const Network net{taps,      feeds,   in_left, in_right, wet_left, wet_right, gains_.data(), damping_coefficient_,
                          damping_.data(), &low_cut_left_, &low_cut_right_, &phase_, inc, phases[current ^ 1],
                          std::min(chunk, frames - start - count)};
        kernel.network(net, count);
        current ^= 1;
        for (std::size_t i = 0; i < kLines; ++i) lines_[i].write_block(feeds[i], count);

        const float* wet_l = wet_left;
        const float* wet_r = wet_right;
        if (!width_.moving() && !mix_.moving()) {
            kernel.mix(wet_l, wet_r, width_.current, mix_.current, buffers, start, count);
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t n = start + k;
                const float wl = wet_l[k], wr = wet_r[k];
                const float width = width_.step();
                const float mix = mix_.step();
                const float mid = (wl + wr) * 0.5f;
                const float side = (wl - wr) * 0.5f * width;
                for (std::size_t j = 0; j < channels; ++j) {
                    const float dry = finite_or_zero(buffers[j][n]);
                    const float wet = channels == 1 ? mid : (j & 1) ? mid - side : mid + side;
                    buffers[j][n] = mix * wet + (1.0f - mix) * dry;
                }
            }
        }
    }
}

}  // namespace quorvane::dsp::plugins::reverb
