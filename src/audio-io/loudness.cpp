/*
 * Turns planar samples into a loudness histogram and a running peak. Each channel passes through
 * two filter stages whose squared output is summed; after each tenth of a second the sums become
 * one weighted energy, and the last four of these form an overlapping block that is filed in a
 * 0.05 LU wide bin. The final loudness is worked out from the bins on demand, so reading it
 * changes nothing and feeding can go on. Filter states, histories and step sums carry over between
 * calls, so pieces must arrive in order.
 */
#include "audio-io/loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"

namespace quorvane::audio_io {

namespace {

constexpr std::uint32_t kMaxChannels = 64;

// Zeroing tiny values cuts off a decaying tail before it reaches slow subnormal floats, and a NaN
// or infinity is never fed back.
inline float clean_state(float v) noexcept { return (std::isfinite(v) && std::fabs(v) > 1e-25f) ? v : 0.0f; }

// Transposed direct form II in single precision; a blown-up stage restarts from silence.
template <class Stage>
inline float run_stage(Stage& s, float x) noexcept {
    const float y = s.b0 * x + s.z1;
    if (!std::isfinite(y)) {
        s.z1 = 0.0f;
        s.z2 = 0.0f;
        return 0.0f;
    }
    // Uses the old z2, so both new states are computed before either is stored.
    const float z1 = s.b1 * x - s.a1 * y + s.z2;
    const float z2 = s.b2 * x - s.a2 * y;
    s.z1 = clean_state(z1);
    s.z2 = clean_state(z2);
    return y;
}

}  // namespace

LoudnessMeter::LoudnessMeter(std::uint32_t channels, float sample_rate) {
    const std::uint32_t n = std::clamp<std::uint32_t>(channels, 1, kMaxChannels);
    double fs = 48000.0;
    if (std::isfinite(sample_rate) && sample_rate >= 1000.0f) fs = std::min<double>(sample_rate, 1536000.0);

    weights_.assign(n, 1.0f);
    // Only six channels get special weights. Index 3 then adds nothing to the loudness, but its
    // samples still count for the peak.
    if (n == 6) weights_ = {1.0f, 1.0f, 1.0f, 0.0f, 1.41f, 1.41f};

    Stage shelf{}, hp{};
    {
        const double K = std::tan(5284.078578647628 / fs);
        const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = static_cast<float>((Vh + Vb * K / Q + K * K) / a0);
        shelf.b1 = static_cast<float>(2.0 * (K * K - Vh) / a0);
        shelf.b2 = static_cast<float>((Vh - Vb * K / Q + K * K) / a0);
        shelf.a1 = static_cast<float>(2.0 * (K * K - 1.0) / a0);
        shelf.a2 = static_cast<float>((1.0 - K / Q + K * K) / a0);
    }
    {
        const double K = std::tan(119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        hp.b0 = 1.0f;
        hp.b1 = -2.0f;
        hp.b2 = 1.0f;
        hp.a1 = static_cast<float>(2.0 * (K * K - 1.0) / a0);
        hp.a2 = static_cast<float>((1.0 - K / Q + K * K) / a0);
    }
    ch_.assign(n, Channel{shelf, hp, 0.0, {}});

    // A 48-tap Blackman-windowed sinc for fourfold oversampling. Its centre, 23.5, falls between
    // two taps, so the four phases lie 1/8, 3/8, 5/8 and 7/8 of the way between input samples.
    std::array<double, 48> h{};
    for (int i = 0; i < 48; ++i) {
        const double t = (i - 23.5) / 4.0;
        const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 47.0) +
                         0.08 * std::cos(4.0 * std::numbers::pi * i / 47.0);
        h[static_cast<std::size_t>(i)] = sinc * w;
    }
    for (std::size_t p = 0; p < 4; ++p) {
        double sum = 0.0;
        for (std::size_t k = 0; k < 12; ++k) sum += h[4 * k + p];
        // Each phase is scaled to sum to one, so a constant signal keeps its level.
        const double scale = std::fabs(sum) > 1e-6 ? 1.0 / sum : 1.0;
        for (std::size_t k = 0; k < 12; ++k) taps_[p][k] = static_cast<float>(h[4 * k + p] * scale);
    }

    // At 48 kHz a step is 4800 frames.
    step_len_ = static_cast<std::uint32_t>(std::max<std::int64_t>(1, base::saturating_round(fs * 0.1)));
}

// Reads the shared true_peak at the start and writes it back at the end, so two channels must not
// run at the same time.
void LoudnessMeter::run_channel(std::size_t c, const float* x, std::size_t n) {
    Channel& ch = ch_[c];
    float peak = true_peak;
    double sum = ch.sum;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::isfinite(x[i]) ? x[i] : 0.0f;
        const float y = run_stage(ch.highpass, run_stage(ch.shelf, v));
        sum += static_cast<double>(y) * static_cast<double>(y);

        std::copy_backward(ch.history.begin(), ch.history.end() - 1, ch.history.end());
        ch.history[0] = v;
        // No interpolated phase lands on an input sample, so the sample itself is a candidate too.
        float cand = std::fabs(v);
        for (std::size_t p = 0; p < 4; ++p) {
            float acc = 0.0f;
            for (std::size_t k = 0; k < 12; ++k) acc += taps_[p][k] * ch.history[k];
            cand = std::max(cand, std::fabs(acc));
        }
        if (cand > peak) peak = cand;
    }
    ch.sum = sum;
    true_peak = peak;
}

// Divides by in_step_, so it must only run after frames were fed. A trailing partial step never
// reaches the histogram.
void LoudnessMeter::close_step() {
    double energy = 0.0;
    for (std::size_t c = 0; c < ch_.size(); ++c) {
        energy += static_cast<double>(weights_[c]) * ch_[c].sum / static_cast<double>(in_step_);
        ch_[c].sum = 0.0;
    }
    in_step_ = 0;
    // A ring of four: the first block forms at the fourth step, and each later step gives a block
    // sharing three steps with the one before.
    steps_[steps_recorded_ % 4] = energy;
    ++steps_recorded_;
    if (steps_recorded_ < 4) return;
    const double block = (steps_[0] + steps_[1] + steps_[2] + steps_[3]) / 4.0;
    // Written as a negation so that NaN is turned away as well.
    if (!(block > 1e-20)) return;
    const double loud = 10.0 * std::log10(block) - 0.691;
    if (!(loud > -69.99999618530273)) return;
    // A block at -22.98 gives 47.02 / 0.05 = 940.4, so bin 940, whose centre is -22.975.
    const float pos = (static_cast<float>(loud) + 70.0f) / 0.05f;
    const auto bin = static_cast<std::size_t>(
        std::clamp<std::int64_t>(base::saturating_floor(pos), 0, static_cast<std::int64_t>(kBins) - 1));
    bin_count_[bin] += 1;
    // The exact energy is summed, so binning coarsens only the gate decision, not the mean.
    bin_energy_[bin] += block;
}

void LoudnessMeter::process(std::span<const std::span<const float>> channels, std::size_t count, std::size_t frames) {
    const std::size_t m = std::min({count, channels.size(), ch_.size()});
    for (std::size_t c = 0; c < m; ++c) frames = std::min(frames, channels[c].size());
    if (m == 0) return;
    // Channels are independent between step boundaries, so each piece up to the
    // next boundary runs channel by channel.
    std::size_t done = 0;
    while (done < frames) {
        // in_step_ stays below step_len_ between pieces, so a piece has at least one frame and the
        // loop ends.
        const std::size_t piece = std::min<std::size_t>(frames - done, step_len_ - in_step_);
        for (std::size_t c = 0; c < m; ++c) run_channel(c, channels[c].data() + done, piece);
        done += piece;
        in_step_ += static_cast<std::uint32_t>(piece);
        if (in_step_ >= step_len_) close_step();
    }
}

void LoudnessMeter::process(std::span<const std::vector<float>> channels, std::size_t count, std::size_t frames) {
    std::array<std::span<const float>, kMaxChannels> views;
    const std::size_t m = std::min<std::size_t>({count, channels.size(), kMaxChannels});
    for (std::size_t c = 0; c < m; ++c) views[c] = channels[c];
    process(std::span<const std::span<const float>>(views.data(), m), m, frames);
}

float LoudnessMeter::integrated_lufs() const {
    std::uint64_t count = 0;
    double energy = 0.0;
    for (std::size_t i = 0; i < kBins; ++i) count += bin_count_[i], energy += bin_energy_[i];
    if (count == 0) return -144.0f;
    const double mean = energy / static_cast<double>(count);
    // The relative gate sits 10 LU below the mean of all binned blocks. The fallback of -154 is
    // under the lowest bin centre, -69.975, so it drops nothing.
    const float gate =
        mean > 1e-20 ? static_cast<float>(10.0 * std::log10(mean)) - 0.691f - 10.0f : -154.0f;
    std::uint64_t gc = 0;
    double ge = 0.0;
    for (std::size_t i = 0; i < kBins; ++i) {
        const float centre = (static_cast<float>(i) + 0.5f) * 0.05f - 70.0f;
        if (centre > gate) gc += bin_count_[i], ge += bin_energy_[i];
    }
    if (gc == 0) return -144.0f;
    const double gm = ge / static_cast<double>(gc);
    if (!(gm > 1e-20)) return -144.0f;
    return static_cast<float>(10.0 * std::log10(gm) - 0.691);
}

float LoudnessMeter::true_peak_db() const {
    if (!(true_peak > 0.0f)) return -144.0f;
    return std::max(-144.0f, 20.0f * std::log10(true_peak));
}

}  // namespace quorvane::audio_io
