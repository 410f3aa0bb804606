/*
 * Builds and applies the gain matrices that carry audio from one channel layout to another.
 * build_matrix limits the channel counts, then picks a builder by destination: stereo, ambisonic
 * or separate speakers, with mono derived from the stereo matrix. apply_matrix adds the weighted
 * sources to what the destination already holds, so several sources can be summed by successive
 * calls. fold_down_stereo works on whole channels without a matrix, but shares the fold table with
 * the stereo builder. Nothing here keeps state between calls.
 */
#include "mix/routing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/pan.h"
#include "mix/lanes.h"

namespace quorvane::mix {
namespace {

using model::ChannelFormat;
using model::Speaker;
namespace pan = dsp::pan;

constexpr std::size_t kN = kMatrixChannels;
constexpr double kDeg = std::numbers::pi / 180.0;

// The linear gains with which one speaker channel enters the left and right of a stereo pair.
struct Fold {
    float left = 0.0f;
    float right = 0.0f;
};

// The stereo fold table, shared by the stereo down-mix matrix and
// fold_down_stereo so both fold a surround mix identically.
Fold fold_of(Speaker s) noexcept {
    switch (s) {
        case Speaker::L: case Speaker::Lc: case Speaker::Lw:
            return {1.0f, 0.0f};
        case Speaker::R: case Speaker::Rc: case Speaker::Rw:
            return {0.0f, 1.0f};
        case Speaker::C:
            return {kFoldMinus3Db, kFoldMinus3Db};
        // Half to each side is about -6 dB, so Cs ends up 3 dB below C in the fold.
        case Speaker::Cs:
            return {0.5f, 0.5f};
        case Speaker::Ls: case Speaker::Lss: case Speaker::Lrs: case Speaker::Ltf: case Speaker::Ltm:
        case Speaker::Ltr:
            return {kFoldMinus3Db, 0.0f};
        case Speaker::Rs: case Speaker::Rss: case Speaker::Rrs: case Speaker::Rtf: case Speaker::Rtm:
        case Speaker::Rtr:
            return {0.0f, kFoldMinus3Db};
        // The low-frequency channel is left out of a stereo fold altogether.
        case Speaker::Lfe:
            return {0.0f, 0.0f};
    }
    return {0.0f, 0.0f};
}

// The speaker crosses into dsp::pan as its bare enumerator number, so reordering Speaker would
// change the position that comes back.
pan::SpeakerPos position_of(Speaker s) noexcept { return pan::speaker_position(static_cast<std::uint8_t>(s)); }

// A pan value as the rules read it: NaN is centre, the rest clamped to -1..1.
float pan_value(float p) noexcept { return std::isnan(p) ? 0.0f : std::clamp(p, -1.0f, 1.0f); }

// The channels of a stereo source use the Balance law, whatever `law` the caller of build_matrix
// passed.
pan::StereoGains balance(float p) noexcept { return pan::gains(pan::Balance, pan_value(p)); }

ChannelMatrix identity_for(std::size_t n) noexcept { return identity_matrix(n); }

// First-order encoding of a source at (az, el) degrees into row `in`.
void encode(ChannelMatrix& m, std::size_t in, std::size_t n_out, double az, double el, float divergence) noexcept {
    // A NaN or infinite angle would turn the sines below into NaN and spread it through the mix,
    // so it is read as straight ahead.
    if (!std::isfinite(az)) az = 0.0;
    if (!std::isfinite(el)) el = 0.0;
    const double d = std::isfinite(divergence) ? static_cast<double>(divergence) : 0.0;
    // Divergence shrinks the three directional terms but not the first: 0 keeps them whole, 0.25
    // leaves 0.75 of them, and 1 or more leaves a source without direction.
    const double s = std::clamp(1.0 - d, 0.0, 1.0);
    const double a = az * kDeg, e = el * kDeg;
    // The order is omni, left-right, up-down, front-back, and positive azimuth is to the right,
    // hence the minus sign. A source at azimuth 30, elevation 0 and no divergence gives 1, -0.5,
    // 0, 0.866.
    const double coefs[4] = {1.0, -std::sin(a) * std::cos(e) * s, std::sin(e) * s, std::cos(a) * std::cos(e) * s};
    for (std::size_t o = 0; o < std::min<std::size_t>(n_out, 4); ++o) m(in, o) += static_cast<float>(coefs[o]);
}

// The surround x of input i: the stereo pair sits one unit either side.
float spread_x(float x, std::size_t n_in, std::size_t i) noexcept {
    // At x = 0.5 the left input goes to -0.5 and the right to 1.5, which is clamped to 1. A pair
    // pushed to one side therefore gets narrower instead of leaving the range.
    const float offset = n_in == 2 ? (i == 0 ? -1.0f : 1.0f) : 0.0f;
    return std::clamp(x + offset, -1.0f, 1.0f);
}

// The kind of source decides the method: pan law for mono, balance for stereo, decoder for
// ambisonics, fold table for a known speaker layout. args.surround plays no part with a stereo
// destination.
ChannelMatrix to_stereo(ChannelFormat src, std::size_t n_in, const PanArgs& args, std::uint8_t law) noexcept {
    ChannelMatrix m;
    if (n_in == 1) {
        const pan::StereoGains g = pan::gains(law, pan_value(args.pan[0]));
        m(0, 0) = g.left;
        m(0, 1) = g.right;
        return m;
    }
    if (n_in == 2) {
        for (std::size_t i = 0; i < 2; ++i) {
            const pan::StereoGains g = balance(args.pan[i]);
            m(i, 0) = g.left;
            m(i, 1) = g.right;
        }
        return m;
    }
    if (src.is_ambisonic() && n_in >= 4) {
        // The basic decoder for two speakers at -30 and +30 degrees.
        m(0, 0) = 0.5f, m(0, 1) = 0.5f;
        // These are the to_speakers decoder terms for n = 2: 3/2 · sin 30° = 0.75 and 3/2 · cos
        // 30° = 1.299. Row 2, the height, stays zero because both speakers have elevation 0.
        m(1, 0) = 0.75f, m(1, 1) = -0.75f;
        m(3, 0) = 1.2990381f, m(3, 1) = 1.2990381f;
        return m;
    }
    const auto speakers = src.speakers();
    if (speakers.size() == n_in) {
        for (std::size_t i = 0; i < n_in; ++i) {
            const Fold f = fold_of(speakers[i]);
            m(i, 0) = f.left;
            m(i, 1) = f.right;
        }
        return m;
    }
    // The channel count does not fit the layout, so the speakers are unknown: the first two
    // channels are taken as left and right, and the others go to both sides at -3 dB.
    m(0, 0) = 1.0f;
    m(1, 1) = 1.0f;
    for (std::size_t i = 2; i < n_in; ++i) m(i, 0) = m(i, 1) = kFoldMinus3Db;
    return m;
}

ChannelMatrix to_ambisonics(ChannelFormat src, std::size_t n_in, std::size_t n_out, const PanArgs& args) noexcept {
    ChannelMatrix m;
    // Ambisonic channels keep their places. A smaller destination drops the higher ones, and a
    // larger one gets nothing in its extra channels.
    if (src.is_ambisonic() && n_in >= 3) return identity_for(std::min(n_in, n_out));
    if (n_in <= 2 && args.surround) {
        const model::SurroundPan& s = *args.surround;
        for (std::size_t i = 0; i < n_in; ++i) {
            const float az = pan::puck_azimuth({}, spread_x(s.x, n_in, i), s.y);
            // z is a fraction of a quarter turn: 0.5 raises the source to 45 degrees.
            encode(m, i, n_out, az, 90.0 * static_cast<double>(s.z), s.divergence);
        }
        return m;
    }
    if (n_in == 1) {
        // Full pan reaches the ±30 degrees of a stereo pair, so a pan of -0.5 encodes at -15
        // degrees.
        encode(m, 0, n_out, 30.0 * static_cast<double>(pan_value(args.pan[0])), 0.0, 0.0f);
        return m;
    }
    if (n_in == 2) {
        // Without a surround position a stereo pair is encoded at fixed angles; args.pan is not
        // read.
        encode(m, 0, n_out, -30.0, 0.0, 0.0f);
        encode(m, 1, n_out, 30.0, 0.0, 0.0f);
        return m;
    }
    const auto speakers = src.speakers();
    // Channels beyond the layout's speaker list have no known direction and stay silent.
    for (std::size_t i = 0; i < std::min(n_in, speakers.size()); ++i) {
        const pan::SpeakerPos p = position_of(speakers[i]);
        if (p.lfe) continue;
        encode(m, i, n_out, p.azimuth, p.elevation, 0.0f);
    }
    return m;
}

ChannelMatrix to_speakers(ChannelFormat src, std::size_t n_in, ChannelFormat dst, std::size_t n_out,
                          const PanArgs& args, std::uint8_t law) noexcept {
    ChannelMatrix m;
    const auto dst_speakers = dst.speakers();
    // Positions can't be matched to channels when the counts differ, so channels are copied by
    // number.
    if (dst_speakers.size() != n_out) return identity_for(std::min(n_in, n_out));

    std::array<pan::SpeakerPos, kN> positions{};
    // kN stands for "not found"; real indexes are below it because build_matrix limits n_out to
    // kN.
    std::size_t left = kN, right = kN, lfe = kN;
    for (std::size_t o = 0; o < n_out; ++o) {
        positions[o] = position_of(dst_speakers[o]);
        if (left == kN && dst_speakers[o] == Speaker::L) left = o;
        if (right == kN && dst_speakers[o] == Speaker::R) right = o;
        if (lfe == kN && dst_speakers[o] == Speaker::Lfe) lfe = o;
    }
    const std::span<const pan::SpeakerPos> dst_pos(positions.data(), n_out);

    if (n_in <= 2 && args.surround) {
        const model::SurroundPan& s = *args.surround;
        for (std::size_t i = 0; i < n_in; ++i) {
            const pan::SurroundPan p{spread_x(s.x, n_in, i), s.y, s.z, s.divergence, s.center / 100.0f, s.lfe_db};
            std::array<float, kN> g{};
            pan::surround_gains(dst_pos, p, std::span<float>(g.data(), n_out));
            for (std::size_t o = 0; o < n_out; ++o) m(i, o) += g[o];
            // Levels at or under -143.9 dB, and NaN, send nothing to the LFE. The level is capped
            // at 12 dB and shared among the inputs: at 0 dB each side of a stereo pair gives 0.5,
            // so the LFE hears their average.
            if (lfe != kN && s.lfe_db > -143.9f) {
                const double level = std::pow(10.0, static_cast<double>(std::min(s.lfe_db, 12.0f)) / 20.0);
                m(i, lfe) += static_cast<float>(level / static_cast<double>(n_in));
            }
        }
        return m;
    }
    if (n_in >= 4 && src.is_ambisonic()) {
        std::size_t speakers = 0;
        for (std::size_t o = 0; o < n_out; ++o) speakers += positions[o].lfe ? 0 : 1;
        // The LFE has no direction and is not counted. The minimum of 1 keeps a layout of nothing
        // but LFE from dividing by zero.
        const double n = static_cast<double>(std::max<std::size_t>(speakers, 1));
        for (std::size_t o = 0; o < n_out; ++o) {
            if (positions[o].lfe) continue;
            const double a = positions[o].azimuth * kDeg, e = positions[o].elevation * kDeg;
            // Each speaker listens towards its own direction. With n = 5, a speaker straight ahead
            // gets 0.2 of the omni channel and 0.6 of front-back, so a source encoded straight
            // ahead reaches it at 0.8. Inputs past the fourth are not decoded.
            m(0, o) = static_cast<float>(1.0 / n);
            m(1, o) = static_cast<float>(-(3.0 / n) * std::sin(a) * std::cos(e));
            m(2, o) = static_cast<float>((3.0 / n) * std::sin(e));
            m(3, o) = static_cast<float>((3.0 / n) * std::cos(a) * std::cos(e));
        }
        return m;
    }
    if (n_in >= 3) {
        const auto src_speakers = src.speakers();
        if (src_speakers.size() != n_in) return identity_for(std::min(n_in, n_out));
        for (std::size_t i = 0; i < n_in; ++i) {
            const auto same = std::find(dst_speakers.begin(), dst_speakers.end(), src_speakers[i]);
            if (same != dst_speakers.end()) {
                // Speakers present in both layouts pass at unity, the LFE included, since this
                // match comes before the LFE test.
                m(i, static_cast<std::size_t>(same - dst_speakers.begin())) += 1.0f;
                continue;
            }
            const pan::SpeakerPos p = position_of(src_speakers[i]);
            // An LFE without a counterpart in the destination is dropped, not spread over the main
            // speakers.
            if (p.lfe) continue;
            std::array<float, kN> g{};
            pan::direction_gains(dst_pos, std::span<float>(g.data(), n_out), p.azimuth, p.elevation);
            for (std::size_t o = 0; o < n_out; ++o) m(i, o) += g[o];
        }
        return m;
    }
    // A mono or stereo source without a surround position needs both L and R; in a layout lacking
    // either, the matrix stays zero and the source is silent.
    if (left == kN || right == kN) return m;
    if (n_in == 1) {
        const pan::StereoGains g = pan::gains(law, pan_value(args.pan[0]));
        m(0, left) += g.left;
        m(0, right) += g.right;
        return m;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const pan::StereoGains g = balance(args.pan[i]);
        m(i, left) += g.left;
        m(i, right) += g.right;
    }
    return m;
}

}  // namespace

std::uint64_t format_channels(ChannelFormat format) noexcept {
    if (!format.is_ambisonic()) return format.speakers().size();
    // Order 3 gives 4 · 4 = 16 channels. Order 5 would give 36 and is cut to 16 as well.
    const std::uint64_t side = std::clamp<std::uint64_t>(format.order(), 1, 7) + 1;
    return std::min<std::uint64_t>(side * side, kN);
}

ChannelMatrix identity_matrix(std::uint64_t n) noexcept {
    ChannelMatrix m;
    for (std::size_t k = 0; k < std::min<std::uint64_t>(n, kN); ++k) m(k, k) = 1.0f;
    return m;
}

ChannelMatrix build_matrix(ChannelFormat src, std::uint64_t src_channels, ChannelFormat dst,
                           std::uint64_t dst_channels, const PanArgs& pan, std::uint8_t law) noexcept {
    // The limit is applied in 64 bits before narrowing, so a huge count can't wrap to a small one.
    const auto n_in = static_cast<std::size_t>(std::min<std::uint64_t>(src_channels, kN));
    const auto n_out = static_cast<std::size_t>(std::min<std::uint64_t>(dst_channels, kN));
    if (n_in == 0 || n_out == 0) return {};
    if (n_out == 1) {
        // A mono destination hears the average of the stereo pan.
        const ChannelMatrix stereo = build_matrix(src, src_channels, ChannelFormat::Stereo, 2, pan, law);
        ChannelMatrix m;
        // A source channel folded to L alone (1 and 0) arrives at 0.5, one folded like C (0.707 on
        // both sides) at 0.707. The recursion is one level deep, as the inner call asks for two
        // channels.
        for (std::size_t i = 0; i < n_in; ++i) m(i, 0) = 0.5f * (stereo(i, 0) + stereo(i, 1));
        return m;
    }
    if (n_out == 2 && !dst.is_ambisonic()) return to_stereo(src, n_in, pan, law);
    // This stands after the stereo case, so a stereo destination is still panned or folded. Wider
    // sources already in the destination's layout pass unchanged and ignore the pan.
    if (src == dst && n_in >= 3 && n_in == n_out) return identity_for(n_in);
    if (dst.is_ambisonic()) return to_ambisonics(src, n_in, n_out, pan);
    return to_speakers(src, n_in, dst, n_out, pan, law);
}

// Source and destination must not share memory: one output channel is finished before the next one
// reads the sources.
void detail::apply_matrix(const SourceViews& src, std::size_t src_count, std::uint64_t frames, const DestViews& dst,
                          std::size_t dst_count, const ChannelMatrix& matrix, float gain) noexcept {
    src_count = std::min(src_count, kN);
    dst_count = std::min(dst_count, kN);
    for (std::size_t o = 0; o < dst_count; ++o) {
        // Left uninitialised on purpose of cost; just the first `count` entries, the inputs with a
        // gain other than zero, are read.
        std::array<std::size_t, kN> inputs;
        std::size_t count = 0;
        for (std::size_t i = 0; i < src_count; ++i)
            if (matrix(i, o) != 0.0f) inputs[count++] = i;
        if (count == 0) continue;
        const std::span<float> out = dst[o];
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, out.size()));
        // Samples every active source covers go without a bounds check; only a
        // source shorter than the block takes the slow path.
        std::size_t covered = n;
        // With a block of 512 and active sources of 512 and 300 samples, covered is 300, and the
        // other 212 samples take the checked loop.
        for (std::size_t k = 0; k < count; ++k) covered = std::min(covered, src[inputs[k]].size());
        std::size_t j = 0;
        // One or two sources (a pan, a stereo pair): four samples at a time,
        // summed in the order of the general loop below.
        if (count == 1) {
            const float* a = src[inputs[0]].data();
            // Starting from zero and multiplying by the gain first repeats the operations of the
            // scalar loop in the same order.
            const lanes::F4 m = lanes::splat(matrix(inputs[0], o)), g = lanes::splat(gain), zero = lanes::splat(0.0f);
            for (; j + 4 <= covered; j += 4)
                lanes::store(&out[j], lanes::load(&out[j]) + (zero + m * (g * lanes::load(a + j))));
        } else if (count == 2) {
            const float* a = src[inputs[0]].data();
            const float* b = src[inputs[1]].data();
            const lanes::F4 ma = lanes::splat(matrix(inputs[0], o)), mb = lanes::splat(matrix(inputs[1], o));
            const lanes::F4 g = lanes::splat(gain), zero = lanes::splat(0.0f);
            for (; j + 4 <= covered; j += 4) {
                const lanes::F4 sum = (zero + ma * (g * lanes::load(a + j))) + mb * (g * lanes::load(b + j));
                lanes::store(&out[j], lanes::load(&out[j]) + sum);
            }
        }
        // Finishes the up to three samples left by the loops above, or does all covered samples
        // when three or more sources are active.
        for (; j < covered; ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < count; ++k) sum += matrix(inputs[k], o) * (gain * src[inputs[k]][j]);
            out[j] += sum;
        }
        for (std::size_t j = covered; j < n; ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < count; ++k) {
                const std::span<const float> s = src[inputs[k]];
                sum += matrix(inputs[k], o) * (gain * (j < s.size() ? s[j] : 0.0f));
            }
            out[j] += sum;
        }
    }
}

std::vector<std::vector<float>> fold_down_stereo(ChannelFormat format, std::span<const std::vector<float>> channels) {
    // The result can thus have fewer than two channels: a mono input comes back as one channel,
    // not as a pair.
    if (channels.size() <= 2) return {channels.begin(), channels.end()};
    std::size_t length = 0;
    for (const auto& c : channels) length = std::max(length, c.size());
    std::vector<std::vector<float>> out(2, std::vector<float>(length, 0.0f));

    auto add = [&](std::size_t to, const std::vector<float>& from, float k) {
        if (k == 0.0f) return;
        std::vector<float>& dst = out[to];
        // Channels may differ in length; a shorter one adds nothing past its end.
        const std::size_t n = std::min(from.size(), dst.size());
        for (std::size_t j = 0; j < n; ++j) dst[j] += from[j] * k;
    };
    const auto speakers = format.speakers();
    if (speakers.size() == channels.size()) {
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const Fold f = fold_of(speakers[i]);
            add(0, channels[i], f.left);
            add(1, channels[i], f.right);
        }
    } else {
        add(0, channels[0], kFoldMinus3Db);
        add(1, channels[0], kFoldMinus3Db);
    }
    return out;
}

}  // namespace quorvane::mix
