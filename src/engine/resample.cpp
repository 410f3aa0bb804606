/*
 * Converts each channel independently with one shared table of filter coefficients. The two rates
 * are reduced by their greatest common divisor to up/down, so output frame i lies at input
 * position i * down / up, split by integer arithmetic into a whole sample and a phase. The phase
 * picks a table row, or a blend of two rows when the ratio has too many phases, and that row is
 * multiplied with the input samples around the position. Positions come from i and not from a
 * running sum, so no drift builds up over long audio.
 */
#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvane::engine::offline {

namespace {

// Zero crossings of the sinc on each side, at the cut-off frequency.
constexpr double kZeroCrossings = 24.0;
// Shape of the Kaiser window: a larger value lowers the stop-band ripple but widens the transition
// around the cut-off.
constexpr double kKaiserBeta = 8.6;
// Rate ratios with more phases than this interpolate between table rows.
constexpr std::uint64_t kMaxPhases = 4096;

// Sums the power series of the modified Bessel function I0, whose k-th term is (x²/4)^k / (k!)².
// Each term is made from the one before, and the loop ends once a term is too small to change a
// double.
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 64; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Rows are stored back to back; row p holds the coefficients for an output position p / phases of
// the way from one input sample to the next.
struct Kernel {
    std::size_t taps = 0;  // 2 * half
    std::int64_t half = 0;
    std::uint64_t phases = 0;
    bool exact = true;         // one row per phase of the rate ratio
    std::vector<double> rows;  // (phases + 1) rows of `taps` coefficients

    const double* row(std::size_t p) const { return rows.data() + p * taps; }
};

// A cut-off below 1 stretches the sinc, so down-conversion needs more taps. For 48000 to 44100 the
// cut-off is 0.91875, width is 26.12, half is 27 and there are 54 taps; for 44100 to 48000 it is
// 1, giving 48 taps and 160 phases.
Kernel make_kernel(std::uint64_t ratio_phases, double cutoff) {
    Kernel k;
    const double width = kZeroCrossings / cutoff;  // in input samples
    k.half = static_cast<std::int64_t>(std::ceil(width));
    k.taps = static_cast<std::size_t>(2 * k.half);
    k.exact = ratio_phases <= kMaxPhases;
    k.phases = k.exact ? ratio_phases : kMaxPhases;
    const double i0_beta = bessel_i0(kKaiserBeta);
    // The extra row, at a fraction of exactly 1, lets the blend in resample() read row r + 1 even
    // for the last phase.
    k.rows.resize((k.phases + 1) * k.taps);
    for (std::uint64_t p = 0; p <= k.phases; ++p) {
        const double frac = static_cast<double>(p) / static_cast<double>(k.phases);
        double* row = k.rows.data() + p * k.taps;
        double sum = 0.0;
        for (std::size_t j = 0; j < k.taps; ++j) {
            // Distance from tap j to the output position. Tap half - 1 is the input sample at or
            // just before it, at distance frac.
            const double x = frac + static_cast<double>(k.half - 1) - static_cast<double>(j);
            double v = 0.0;
            // Beyond the width the coefficient stays 0, which also keeps the square root's
            // argument above 0.
            if (std::abs(x) < width) {
                const double r = x / width;
                const double window = bessel_i0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0_beta;
                const double arg = M_PI * cutoff * x;
                const double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
                v = cutoff * sinc * window;
            }
            row[j] = v;
            sum += v;
        }
        // Unity gain at 0 Hz for every phase.
        if (sum != 0.0)
            for (std::size_t j = 0; j < k.taps; ++j) row[j] /= sum;
    }
    return k;
}

}  // namespace

std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
    if (from == 0 || to == 0 || from == to) return frames;
    // Adding half the divisor rounds to nearest: 1 frame from rate 2 to rate 1 gives (1 + 1) / 2 =
    // 1. The 128-bit product cannot overflow.
    const unsigned __int128 n = static_cast<unsigned __int128>(frames) * to + from / 2;
    const unsigned __int128 q = n / from;
    return q > static_cast<unsigned __int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(q);
}

std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels, std::uint32_t from,
                                         std::uint32_t to) {
    if (from == 0 || to == 0 || from == to) return channels;
    const std::uint64_t g = std::gcd(static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to));
    const std::uint64_t up = to / g;      // L: output steps per input period
    const std::uint64_t down = from / g;  // M
    const double cutoff = std::min(1.0, static_cast<double>(to) / static_cast<double>(from));
    const Kernel kernel = make_kernel(up, cutoff);

    std::vector<std::vector<float>> out;
    out.reserve(channels.size());
    std::vector<double> blended(kernel.taps);
    for (const auto& in : channels) {
        const std::int64_t n = static_cast<std::int64_t>(in.size());
        const std::uint64_t length = resampled_length(in.size(), from, to);
        std::vector<float> y(length);
        for (std::uint64_t i = 0; i < length; ++i) {
            // Input position i * M / L: whole part q, phase p / L.
            const unsigned __int128 num = static_cast<unsigned __int128>(i) * down;
            const auto q = static_cast<std::int64_t>(num / up);
            const auto p = static_cast<std::uint64_t>(num % up);
            const double* coef = nullptr;
            if (kernel.exact) {
                coef = kernel.row(p);
            } else {
                const double pos =
                    static_cast<double>(p) / static_cast<double>(up) * static_cast<double>(kernel.phases);
                // Rounding could bring pos up to phases itself; the clamp keeps both r and r + 1
                // inside the table.
                const auto r = std::min<std::uint64_t>(static_cast<std::uint64_t>(pos), kernel.phases - 1);
                const double t = pos - static_cast<double>(r);
                const double* a = kernel.row(r);
                const double* b = kernel.row(r + 1);
                for (std::size_t j = 0; j < kernel.taps; ++j) blended[j] = a[j] + (b[j] - a[j]) * t;
                coef = blended.data();
            }
            // Tap j applies to in[first + j]. The bounds lo and hi skip taps that fall off either
            // end, so audio outside the channel counts as silence: with half = 24 and q = 0, first
            // is -23 and the sum starts at tap 23, which is in[0].
            const std::int64_t first = q - kernel.half + 1;
            const std::int64_t lo = std::max<std::int64_t>(0, -first);
            const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(kernel.taps), n - first);
            double acc = 0.0;
            for (std::int64_t j = lo; j < hi; ++j)
                acc += coef[j] * static_cast<double>(in[static_cast<std::size_t>(first + j)]);
            y[i] = static_cast<float>(acc);
        }
        out.push_back(std::move(y));
    }
    return out;
}

}  // namespace quorvane::engine::offline
