#include "dsp/offline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "base/numeric.h"
#include "base/parallel.h"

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

namespace {

// Channels converted together share the taps, which cost far more than the
// sums; up to this many at a time.
constexpr std::size_t kChannelsPerPass = 8;

// Output samples [begin, end) of equally long input channels (at most
// kChannelsPerPass). Each sample depends only on the input, so ranges can be
// computed on separate threads with results identical to one sequential pass,
// and each channel's sum runs in the same order as it would alone.
void resample_samples(std::span<const float* const> inputs, std::size_t input_length, const SincTable& table,
                      double ratio, std::size_t begin, std::size_t end, std::span<float* const> outs) {
    const auto last_input = static_cast<std::int64_t>(input_length) - 1;
    const std::size_t entries = table.values.size();
    const double limit = static_cast<double>(entries);
    const double phases = static_cast<double>(kSincPhases);
    const float* values = table.values.data();
    const std::size_t count = inputs.size();
    for (std::size_t i = begin; i < end; ++i) {
        const double p = static_cast<double>(i) / ratio;
        const std::int64_t first = std::max<std::int64_t>(base::saturating_round(std::ceil(p - table.radius)), 0);
        const std::int64_t last =
            std::min<std::int64_t>(base::saturating_floor(p + table.radius), last_input);
        float acc[kChannelsPerPass] = {};
        for (std::int64_t k = first; k <= last; ++k) {
            const double d = std::abs(p - static_cast<double>(k)) * phases;
            // Past the table (or not a number): no tap. Below the limit d is a
            // small non-negative value, so truncation is its floor.
            if (!(d < limit)) continue;
            const auto j = static_cast<std::size_t>(d);
            const double whole = static_cast<double>(j);
            float tap = values[j];
            if (j + 1 < entries) tap = static_cast<float>(values[j] + (values[j + 1] - values[j]) * (d - whole));
            for (std::size_t c = 0; c < count; ++c) acc[c] += inputs[c][static_cast<std::size_t>(k)] * tap;
        }
        for (std::size_t c = 0; c < count; ++c) outs[c][i] = acc[c];
    }
}

// Output samples counted to a Progress at a time: often enough for a smooth
// display, rarely enough that the shared counter costs nothing.
constexpr std::size_t kProgressStep = std::size_t{1} << 14;

// resample_samples in steps that report to `progress` and stop once it is cancelled.
void resample_range(std::span<const float* const> inputs, std::size_t input_length, const SincTable& table,
                    double ratio, std::size_t begin, std::size_t end, std::span<float* const> outs,
                    Progress* progress) {
    if (progress == nullptr) {
        resample_samples(inputs, input_length, table, ratio, begin, end, outs);
        return;
    }
    for (std::size_t from = begin; from < end; from += kProgressStep) {
        if (progress->cancel.load(std::memory_order_relaxed)) return;
        const std::size_t to = std::min(end, from + kProgressStep);
        resample_samples(inputs, input_length, table, ratio, from, to, outs);
        progress->done.fetch_add((to - from) * inputs.size(), std::memory_order_relaxed);
    }
}

// Below this many output samples the work stays on the calling thread.
constexpr std::size_t kSamplesPerThread = std::size_t{1} << 17;

// Equally long, non-empty channels, each to `output_length` samples. A long
// file (an import of an hour) is converted on every core: one pass on one core
// costs about a minute.
Channels resample_together(std::span<const std::span<const float>> inputs, std::size_t output_length,
                           const SincTable& table, double ratio, Progress* progress = nullptr) {
    Channels out(inputs.size(), std::vector<float>(output_length));
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::clamp<std::size_t>(output_length / kSamplesPerThread, 1, cores);
    const std::size_t step = (output_length + parts - 1) / parts;
    for (std::size_t group = 0; group < inputs.size(); group += kChannelsPerPass) {
        const std::size_t n = std::min(kChannelsPerPass, inputs.size() - group);
        std::array<const float*, kChannelsPerPass> in{};
        std::array<float*, kChannelsPerPass> to{};
        for (std::size_t c = 0; c < n; ++c) {
            in[c] = inputs[group + c].data();
            to[c] = out[group + c].data();
        }
        const std::span<const float* const> ins(in.data(), n);
        const std::span<float* const> outs(to.data(), n);
        const std::size_t length = inputs[group].size();
        base::run_parallel(parts, [&](std::size_t part) {
            const std::size_t begin = std::min(part * step, output_length);
            resample_range(ins, length, table, ratio, begin, std::min(begin + step, output_length), outs, progress);
        });
    }
    return out;
}

}  // namespace

std::vector<float> resample_channel(std::span<const float> input, std::size_t output_length, const SincTable& table,
                                    double ratio) {
    output_length = std::min(output_length, kMaxLength);
    if (input.empty() || table.values.empty() || !(ratio > 0.0) || !std::isfinite(ratio))
        return std::vector<float>(output_length, 0.0f);
    return std::move(resample_together(std::span(&input, 1), output_length, table, ratio).front());
}

namespace {

// Channels of equal length (the usual case: a decoded file) go through one
// pass together; the others one by one. `length_for` gives a channel's output
// length from its input length.
template <typename LengthFor>
Channels resample_each(const Channels& channels, const SincTable& table, double ratio, LengthFor length_for,
                       Progress* progress = nullptr) {
    Channels out(channels.size());
    std::vector<bool> done(channels.size(), false);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (done[c]) continue;
        if (progress != nullptr && progress->cancel.load(std::memory_order_relaxed)) break;
        const std::size_t output_length = std::min(length_for(channels[c].size()), kMaxLength);
        if (channels[c].empty() || table.values.empty()) {
            out[c].assign(output_length, 0.0f);
            done[c] = true;
            continue;
        }
        std::vector<std::size_t> members;
        std::vector<std::span<const float>> inputs;
        for (std::size_t m = c; m < channels.size(); ++m)
            if (!done[m] && channels[m].size() == channels[c].size()) {
                members.push_back(m);
                inputs.emplace_back(channels[m]);
                done[m] = true;
            }
        Channels converted = resample_together(inputs, output_length, table, ratio, progress);
        for (std::size_t n = 0; n < members.size(); ++n) out[members[n]] = std::move(converted[n]);
    }
    return out;
}

}  // namespace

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
    return resample_each(channels, table_for(ratio), ratio, [&](std::size_t) { return output_length; });
}

Channels resample(const Channels& channels, std::uint32_t from, std::uint32_t to, Progress* progress) {
    if (from == 0 || to == 0 || from == to) return channels;
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    // Each channel keeps its own length.
    return resample_each(
        channels, table_for(ratio), ratio,
        [&](std::size_t length) { return length_of(ratio * static_cast<double>(length)); }, progress);
}

std::uint64_t resampled_samples(const Channels& channels, std::uint32_t from, std::uint32_t to) {
    if (from == 0 || to == 0 || from == to) return 0;
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    std::uint64_t total = 0;
    for (const auto& c : channels)
        if (!c.empty()) total += length_of(ratio * static_cast<double>(c.size()));
    return total;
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
