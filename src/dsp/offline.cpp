#include "dsp/offline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/numeric.h"

namespace quorvane::dsp::offline {
namespace {

constexpr double kKaiserBeta = 9.0;

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
    const double quarter_sq = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 63; ++k) {
        term = term * quarter_sq / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

// round(value) (halves away from zero) as a length, 0 for NaN or below 0,
// capped at kMaxLength.
std::size_t length_of(double value) {
    const std::int64_t n = base::saturating_round(value);
    if (n <= 0) return 0;
    return static_cast<std::uint64_t>(n) > kMaxLength ? kMaxLength : static_cast<std::size_t>(n);
}

std::size_t longest(const Channels& channels) {
    std::size_t n = 0;
    for (const auto& c : channels) n = std::max(n, c.size());
    return n;
}

Channels zeros(std::size_t count, std::size_t length) { return Channels(count, std::vector<float>(length, 0.0f)); }

}  // namespace

SincTable SincTable::make(double cutoff, double radius) {
    SincTable table;
    table.radius = radius;
    const double count = std::ceil(radius * static_cast<double>(kSincPhases)) + 2.0;
    // A radius that is not finite or not positive leaves only the two guard
    // entries; the size is bounded by the cutoff floor of the callers.
    const std::size_t n =
        std::isfinite(count) && count > 2.0 ? static_cast<std::size_t>(base::saturating_round(count)) : 2;
    table.values.resize(n, 0.0f);
    const double i0_beta = bessel_i0(kKaiserBeta);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(kSincPhases);
        const double a = t / radius;
        if (!(a < 1.0)) continue;  // also catches a NaN from a zero radius
        const double x = std::numbers::pi * cutoff * t;
        const double s = std::abs(x) < 1e-12 ? cutoff : cutoff * std::sin(x) / x;
        const double weight = bessel_i0(kKaiserBeta * std::sqrt(std::max(1.0 - a * a, 0.0))) / i0_beta;
        table.values[i] = static_cast<float>(s * weight);
    }
    return table;
}

std::vector<float> resample_channel(std::span<const float> input, std::size_t output_length, const SincTable& table,
                                    double ratio) {
    output_length = std::min(output_length, kMaxLength);
    if (input.empty() || table.values.empty() || !(ratio > 0.0) || !std::isfinite(ratio))
        return std::vector<float>(output_length, 0.0f);
    // Every output sample is written below, so the storage is only reserved.
    std::vector<float> out;
    out.reserve(output_length);
    const auto last_input = static_cast<std::int64_t>(input.size()) - 1;
    const std::size_t entries = table.values.size();
    const double phases = static_cast<double>(kSincPhases);
    for (std::size_t i = 0; i < output_length; ++i) {
        const double p = static_cast<double>(i) / ratio;
        const std::int64_t first = std::max<std::int64_t>(base::saturating_round(std::ceil(p - table.radius)), 0);
        const std::int64_t last =
            std::min<std::int64_t>(base::saturating_floor(p + table.radius), last_input);
        float acc = 0.0f;
        for (std::int64_t k = first; k <= last; ++k) {
            const double d = std::abs(p - static_cast<double>(k)) * phases;
            const double whole = std::floor(d);
            if (whole >= static_cast<double>(entries)) continue;
            const auto j = static_cast<std::size_t>(base::saturating_trunc(whole));
            float tap = table.values[j];
            if (j + 1 < entries)
                tap = static_cast<float>(table.values[j] + (table.values[j + 1] - table.values[j]) * (d - whole));
            acc += input[static_cast<std::size_t>(k)] * tap;
        }
        out.push_back(acc);
    }
    return out;
}

namespace {

// Downsampling moves the cut-off below the output's Nyquist frequency.
SincTable table_for(double ratio) {
    const double cutoff = std::clamp(ratio < 1.0 ? 0.94 * ratio : 0.97, 0.01, 1.0);
    return SincTable::make(cutoff, 32.0 / cutoff);
}

}  // namespace

Channels resample_ratio(const Channels& channels, std::size_t output_length, double ratio) {
    output_length = std::min(output_length, kMaxLength);
    if (!std::isfinite(ratio) || !(ratio > 0.0)) return zeros(channels.size(), output_length);
    const SincTable table = table_for(ratio);
    Channels out;
    out.reserve(channels.size());
    for (const auto& c : channels) out.push_back(resample_channel(c, output_length, table, ratio));
    return out;
}

Channels resample(const Channels& channels, std::uint32_t from, std::uint32_t to) {
    if (from == 0 || to == 0 || from == to) return channels;
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    Channels out;
    out.reserve(channels.size());
    const SincTable table = table_for(ratio);
    // Each channel keeps its own length.
    for (const auto& c : channels)
        out.push_back(resample_channel(c, length_of(ratio * static_cast<double>(c.size())), table, ratio));
    return out;
}

Channels time_stretch(const Channels& channels, double ratio, float sample_rate) {
    const std::size_t L = longest(channels);
    const double r = std::isfinite(ratio) ? std::clamp(ratio, 0.1, 10.0) : 1.0;
    const std::size_t Lo = length_of(r * static_cast<double>(L));
    if (channels.empty() || L == 0) return zeros(channels.size(), Lo);
    if (std::abs(r - 1.0) < 1e-9) {
        Channels out = channels;
        for (auto& c : out) c.resize(Lo, 0.0f);
        return out;
    }

    const double rate = std::isfinite(sample_rate) && sample_rate >= 1000.0f
                            ? std::min(static_cast<double>(sample_rate), 1536000.0)
                            : 48000.0;
    const std::int64_t W = std::clamp<std::int64_t>(base::saturating_trunc(rate * 0.04) & ~std::int64_t{1}, 64, 8192);
    const std::int64_t H = W / 2;
    const std::int64_t S = std::clamp<std::int64_t>(base::saturating_trunc(rate * 0.01), 8, 2048);

    std::vector<float> window(static_cast<std::size_t>(W));
    for (std::int64_t n = 0; n < W; ++n)
        window[static_cast<std::size_t>(n)] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(W)));

    // The mono guide that steers the similarity search for all channels.
    std::vector<float> guide(L, 0.0f);
    for (const auto& c : channels)
        for (std::size_t i = 0; i < c.size(); ++i) guide[i] += c[i];
    const float count = static_cast<float>(channels.size());
    for (float& g : guide) g /= count;
    const auto Ls = static_cast<std::int64_t>(L);
    auto m = [&](std::int64_t i) -> double {
        return i >= 0 && i < Ls ? static_cast<double>(guide[static_cast<std::size_t>(i)]) : 0.0;
    };
    // Similarity of the segment at x with the natural continuation at c,
    // correlating every second sample over half a window.
    auto score = [&](std::int64_t c, std::int64_t x) {
        double cross = 0.0;
        double energy = 0.0;
        for (std::int64_t j = 0; j < H; j += 2) {
            const double mx = m(x + j);
            cross += m(c + j) * mx;
            energy += mx * mx;
        }
        return cross / std::sqrt(1e-9 + energy);
    };

    const std::size_t total = Lo + static_cast<std::size_t>(W);
    Channels acc(channels.size(), std::vector<float>(total, 0.0f));
    std::vector<float> weight(total, 0.0f);
    const auto Los = static_cast<std::int64_t>(Lo);
    std::int64_t previous = 0;
    for (std::int64_t k = 0; k * H < Los; ++k) {
        const std::int64_t q = k * H;
        std::int64_t p = 0;
        if (k > 0) {
            const std::int64_t nominal = base::saturating_round(static_cast<double>(q) / r);
            const std::int64_t start = std::max<std::int64_t>(nominal - S, 0);
            const std::int64_t end = nominal + S;
            const std::int64_t c = previous + H;
            std::int64_t best = start;
            double best_score = -std::numeric_limits<double>::infinity();
            for (std::int64_t x = start; x <= end; x += 4) {
                const double s = score(c, x);
                if (s > best_score) {
                    best_score = s;
                    best = x;
                }
            }
            const std::int64_t fine_end = std::min(end, best + 3);
            for (std::int64_t x = std::max(start, best - 3); x <= fine_end; ++x) {
                const double s = score(c, x);
                if (s > best_score) {
                    best_score = s;
                    best = x;
                }
            }
            p = best;
        }
        for (std::size_t ch = 0; ch < channels.size(); ++ch) {
            const auto& src = channels[ch];
            float* out = acc[ch].data() + q;
            const auto avail = std::clamp<std::int64_t>(static_cast<std::int64_t>(src.size()) - p, 0, W);
            for (std::int64_t n = 0; n < avail; ++n)
                out[n] += src[static_cast<std::size_t>(p + n)] * window[static_cast<std::size_t>(n)];
        }
        for (std::int64_t n = 0; n < W; ++n) weight[static_cast<std::size_t>(q + n)] += window[static_cast<std::size_t>(n)];
        previous = p;
    }

    for (auto& c : acc) {
        for (std::size_t n = 0; n < total; ++n)
            if (weight[n] > 0.001f) c[n] /= weight[n];
        c.resize(Lo);
    }
    return acc;
}

Channels pitch_shift(const Channels& channels, float semitones, float sample_rate) {
    const double shift = std::isfinite(semitones) ? std::clamp(static_cast<double>(semitones), -48.0, 48.0) : 0.0;
    if (std::abs(shift) < 1e-4) return channels;
    const Channels stretched = time_stretch(channels, std::pow(2.0, shift / 12.0), sample_rate);
    const std::size_t L = longest(channels);
    const std::size_t L2 = longest(stretched);
    if (L == 0 || L2 == 0) {
        Channels out;
        out.reserve(channels.size());
        for (const auto& c : channels) out.emplace_back(c.size(), 0.0f);
        return out;
    }
    Channels out = resample_ratio(stretched, L, static_cast<double>(L) / static_cast<double>(L2));
    for (std::size_t i = 0; i < out.size(); ++i) out[i].resize(channels[i].size());
    return out;
}

}  // namespace quorvane::dsp::offline
