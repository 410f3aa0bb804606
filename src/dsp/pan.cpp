/*
 * Turns pan positions into speaker gains. The stereo laws in gains stand alone; the surround
 * functions first turn a position into an azimuth, then let pair_power split a source's power
 * between its two neighbouring speakers, adding into an accumulator indexed like the speaker list.
 * Powers add up there, and only the final step takes the square root to get gains, so power_gain
 * must come after the last pair_power call. Nothing is kept between calls.
 */
#include "dsp/pan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"

namespace quorvane::dsp::pan {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

// Indexed directly by speaker id, so the row order must follow the ids. The fourth row is the only
// LFE, and the last six rows are the height speakers at 45 degrees.
constexpr SpeakerPos kSpeakers[] = {
    {-30, 0, false},  {30, 0, false},  {0, 0, false},     {0, 0, true},     {-110, 0, false}, {110, 0, false},
    {-15, 0, false},  {15, 0, false},  {180, 0, false},   {-90, 0, false},  {90, 0, false},   {-150, 0, false},
    {150, 0, false},  {-60, 0, false}, {60, 0, false},    {-45, 45, false}, {45, 45, false},  {-90, 45, false},
    {90, 45, false},  {-135, 45, false}, {135, 45, false},
};

// Cuts the list to the accumulator's size, so an index into the result is also a valid index into
// a PowerAccumulator.
std::span<const SpeakerPos> first16(std::span<const SpeakerPos> s) noexcept {
    return s.first(std::min(s.size(), kMaxSpeakers));
}

// Into (-180, 180].
double reduce180(double a) noexcept {
    // fmod keeps the sign of its argument and stays within 360 degrees of zero, so one correction
    // is enough: -190 becomes 170, and -180 becomes 180.
    double r = std::fmod(a, 360.0);
    if (r <= -180.0) r += 360.0;
    if (r > 180.0) r -= 360.0;
    return r;
}

// Into [0, 360).
double reduce360(double a) noexcept {
    double r = std::fmod(a, 360.0);
    if (r < 0.0) r += 360.0;
    // Adding 360 to a tiny negative remainder can round to exactly 360, which has to wrap to 0.
    if (r >= 360.0) r -= 360.0;
    return r;
}

// Narrower than the lower layer in pair_power, which takes any non-LFE speaker not above 1 degree,
// including ones below the listener.
bool ear_level(const SpeakerPos& s) noexcept { return !s.lfe && std::fabs(s.elevation) < 1.0f; }

float power_gain(float p) noexcept { return std::isnan(p) ? 0.0f : std::sqrt(std::max(p, 0.0f)); }

}  // namespace

SpeakerPos speaker_position(std::uint8_t id) noexcept {
    return id < std::size(kSpeakers) ? kSpeakers[id] : SpeakerPos{};
}

StereoGains gains(std::uint8_t law, float pan) noexcept {
    const double p = std::isnan(pan) ? 0.0 : std::clamp(static_cast<double>(pan), -1.0, 1.0);
    // Balance only turns down the far side: p = 0.5 gives left 0.5 and right 1, and the centre
    // leaves both at 1.
    if (law == Balance) return {static_cast<float>(std::min(1.0 - p, 1.0)), static_cast<float>(std::min(1.0 + p, 1.0))};
    const double law_db = law == Minus4_5Db ? -4.5 : law == Minus6Db ? -6.0 : -3.0;
    const double theta = (p + 1.0) * kPi / 4.0;
    // At the centre cos and sin are both 0.7071, which is -3.0103 dB, so this exponent scales the
    // dip to the chosen law: for -6 dB it is about 1.993 and the centre gain about 0.501.
    const double e = law_db / -3.0103;
    StereoGains g;
    // The near side is pinned to exactly 1 at the end stop. The max keeps the base from going
    // negative, where pow with a fractional exponent would give NaN.
    g.left = p <= -1.0 ? 1.0f : static_cast<float>(std::pow(std::max(std::cos(theta), 0.0), e));
    g.right = p >= 1.0 ? 1.0f : static_cast<float>(std::pow(std::max(std::sin(theta), 0.0), e));
    return g;
}

float puck_azimuth(std::span<const SpeakerPos> speakers_in, float xin, float yin) noexcept {
    const auto speakers = first16(speakers_in);
    const double x = std::isfinite(xin) ? std::clamp(static_cast<double>(xin), -1.0, 1.0) : 0.0;
    const double y = std::isfinite(yin) ? std::clamp(static_cast<double>(yin), -1.0, 1.0) : 1.0;
    if (std::fabs(x) < 1e-9 && std::fabs(y) < 1e-9) return 0.0f;

    // The puck's corners are tied to the real layout: the rear corner to the widest ear-level
    // speaker between side and back (110 for a 5.1 set, 135 if there is none), the front corner to
    // 30 degrees if a speaker stands there, else 45.
    double rear = 0.0;
    bool have_rear = false, front30 = false;
    for (const SpeakerPos& s : speakers) {
        if (!ear_level(s)) continue;
        const double a = std::fabs(static_cast<double>(s.azimuth));
        if (a > 90.5 && a < 179.5) {
            rear = have_rear ? std::max(rear, a) : a;
            have_rear = true;
        }
        if (std::fabs(a - 30.0) < 0.5) front30 = true;
    }
    if (!have_rear) rear = 135.0;
    const double front = front30 ? 30.0 : 45.0;

    const double a = std::atan2(x, y) / kDeg;
    const double v = std::fabs(a);
    // Piecewise linear from puck angle to azimuth, with breaks at 45, 90 and 135 degrees. With
    // front 30 and rear 110, puck (1, 1) gives 30, (1, 0) gives 90 and (1, -1) gives 110. The
    // curve must keep rising, because azimuth_to_puck searches it by bisection.
    double m;
    if (v <= 45.0)
        m = v / 45.0 * front;
    else if (v <= 90.0)
        m = front + (v - 45.0) / 45.0 * (90.0 - front);
    else if (v <= 135.0)
        m = 90.0 + (v - 90.0) / 45.0 * (rear - 90.0);
    else
        m = rear + (v - 135.0) / 45.0 * (180.0 - rear);
    return static_cast<float>(a < 0.0 ? -m : m);
}

Puck azimuth_to_puck(std::span<const SpeakerPos> speakers, float azimuth) noexcept {
    const double a = reduce180(std::isfinite(azimuth) ? static_cast<double>(azimuth) : 0.0);
    const double b = std::fabs(a);
    // Inverts puck_azimuth by bisection on the right half; the sign goes back on afterwards, as
    // the mapping is symmetric. Forty halvings of 180 degrees end far below float resolution.
    double lo = 0.0, hi = 180.0;
    for (int i = 0; i < 40; ++i) {
        const double g = (lo + hi) / 2.0;
        const double got = puck_azimuth(speakers, static_cast<float>(std::sin(g * kDeg)),
                                        static_cast<float>(std::cos(g * kDeg)));
        if (got < b)
            lo = g;
        else
            hi = g;
    }
    double g = (lo + hi) / 2.0;
    if (a < 0.0) g = -g;
    const double x = std::sin(g * kDeg), y = std::cos(g * kDeg);
    // Pushes the point from the circle out to the edge of the square, so the larger coordinate
    // becomes 1 in size: 45 degrees gives (1, 1).
    const double h = std::max({std::fabs(x), std::fabs(y), 1e-6});
    return {static_cast<float>(x / h), static_cast<float>(y / h)};
}

// Adds to acc rather than overwriting it, so several sources can be summed. Returns false, with
// acc untouched, when the wanted layer has no speaker; callers use that to fall back to the other
// layer.
bool pair_power(std::span<const SpeakerPos> speakers_in, bool height, PowerAccumulator& acc, float azimuth,
                float power) noexcept {
    const auto speakers = first16(speakers_in);
    std::size_t first = kMaxSpeakers, count = 0;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const SpeakerPos& s = speakers[i];
        if (s.lfe || (s.elevation > 1.0f) != height) continue;
        if (count++ == 0) first = i;
    }
    if (count == 0) return false;
    if (count == 1) {
        acc[first] += power;
        return true;
    }

    const double src = reduce180(std::isfinite(azimuth) ? static_cast<double>(azimuth) : 0.0);
    std::size_t next = first, prev = first;
    // Finds the nearest speaker in each direction around the circle, so a pair may straddle the
    // back. On equal distances the earlier speaker in the list wins.
    double ahead_min = 1e300, behind_min = 1e300;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const SpeakerPos& s = speakers[i];
        if (s.lfe || (s.elevation > 1.0f) != height) continue;
        const double az = reduce180(static_cast<double>(s.azimuth));
        const double ahead = reduce360(az - src);
        const double behind = reduce360(src - az);
        if (ahead < ahead_min) ahead_min = ahead, next = i;
        if (behind < behind_min) behind_min = behind, prev = i;
    }
    // The source sits on a speaker, or the layer's speakers share one azimuth: there is no pair to
    // split between.
    if (next == prev || ahead_min < 0.0001) {
        acc[next] += power;
        return true;
    }
    // Since cos² + sin² is 1, the pair receives exactly the source's power. A source at 10 degrees
    // between -30 and 30 has f = 40 / 60, so phi is 60 degrees and the shares are 25 % and 75 %.
    const double f = std::clamp(behind_min / std::max(ahead_min + behind_min, 1e-6), 0.0, 1.0);
    const double phi = f * kPi / 2.0;
    const double c = std::cos(phi), s = std::sin(phi);
    acc[prev] += static_cast<float>(power * c * c);
    acc[next] += static_cast<float>(power * s * s);
    return true;
}

void direction_gains(std::span<const SpeakerPos> speakers, std::span<float> out, float azimuth,
                     float elevation) noexcept {
    PowerAccumulator acc{};
    if (std::isfinite(elevation) && elevation > 1.0f) {
        // Without height speakers the failed call has added nothing, and the source goes to the
        // lower layer at half power, about 3 dB down.
        if (!pair_power(speakers, true, acc, azimuth, 1.0f)) pair_power(speakers, false, acc, azimuth, 0.5f);
    } else {
        pair_power(speakers, false, acc, azimuth, 1.0f);
    }
    const std::size_t n = std::min(out.size(), kMaxSpeakers);
    for (std::size_t i = 0; i < n; ++i) out[i] = power_gain(acc[i]);
}

void surround_gains(std::span<const SpeakerPos> speakers_in, const SurroundPan& pan, std::span<float> out) noexcept {
    std::fill(out.begin(), out.end(), 0.0f);
    const auto speakers = first16(speakers_in);
    if (speakers.empty()) return;

    const float az = puck_azimuth(speakers, pan.x, pan.y);
    const double x = std::isfinite(pan.x) ? static_cast<double>(pan.x) : 0.0;
    const double y = std::isfinite(pan.y) ? static_cast<double>(pan.y) : 1.0;
    const double d = std::min(std::max(std::fabs(x), std::fabs(y)), 1.0);
    const double v =
        std::isfinite(pan.divergence) && pan.divergence > 0.0f ? std::min(static_cast<double>(pan.divergence), 1.0) : 0.0;
    // The spread is 1 at the centre of the square and falls to the divergence at its edge. Halfway
    // out with no divergence it is 0.5: 13 sources over 90 degrees to either side. At the edge it
    // is 0, leaving one source.
    const double spread = 1.0 - d * (1.0 - v);
    const std::int64_t k = std::max<std::int64_t>(base::saturating_round(24.0 * spread), 0);
    const std::int64_t sources = k + 1;
    const double half_width = 180.0 * spread;

    bool has_height = false;
    for (const SpeakerPos& s : speakers)
        if (!s.lfe && s.elevation > 1.0f) has_height = true;
    const double z = std::isfinite(pan.z) && pan.z > 0.0f ? std::min(static_cast<double>(pan.z), 1.0) : 0.0;
    // The two shares sum to 1, so raising z moves power upwards without changing the total; z =
    // 0.5 gives half to each layer.
    const double psi = has_height ? z * kPi / 2.0 : 0.0;
    const double height_share = std::sin(psi) * std::sin(psi);
    const double ear_share = std::cos(psi) * std::cos(psi);

    PowerAccumulator acc{};
    const double n = static_cast<double>(sources);
    for (std::int64_t i = 0; i < sources; ++i) {
        // Sources sit at the middle of equal slices, so a full circle does not place two of them
        // on the same point behind the listener.
        const double src_az =
            k == 0 ? az : (az - half_width) + 2.0 * half_width * (static_cast<double>(i) + 0.5) / n;
        const auto a = static_cast<float>(src_az);
        if (ear_share > 1e-9) {
            const auto p = static_cast<float>(ear_share / n);
            if (!pair_power(speakers, false, acc, a, p)) pair_power(speakers, true, acc, a, p);
        }
        if (height_share > 1e-9) pair_power(speakers, true, acc, a, static_cast<float>(height_share / n));
    }

    const float c = std::isfinite(pan.center) ? std::clamp(pan.center, 0.0f, 1.0f) : 1.0f;
    if (c < 1.0f) {
        std::size_t centre = kMaxSpeakers, left = kMaxSpeakers, right = kMaxSpeakers;
        for (std::size_t i = 0; i < speakers.size(); ++i) {
            const SpeakerPos& s = speakers[i];
            if (centre == kMaxSpeakers && ear_level(s) && std::fabs(s.azimuth) < 0.5f) centre = i;
            if (left == kMaxSpeakers && std::fabs(s.azimuth + 30.0f) < 0.5f) left = i;
            if (right == kMaxSpeakers && std::fabs(s.azimuth - 30.0f) < 0.5f) right = i;
        }
        if (centre < kMaxSpeakers && left < kMaxSpeakers && right < kMaxSpeakers) {
            // Moves power, not gain, so the total holds: with c = 0.25, three quarters leave the
            // centre and each side gets 37.5 % of it. If one of the three speakers is absent, the
            // centre keeps its share.
            const float moved = acc[centre] * (1.0f - c);
            acc[centre] -= moved;
            acc[left] += moved / 2.0f;
            acc[right] += moved / 2.0f;
        }
    }
    const std::size_t count = std::min(out.size(), kMaxSpeakers);
    for (std::size_t i = 0; i < count; ++i) out[i] = power_gain(acc[i]);
}

}  // namespace quorvane::dsp::pan
