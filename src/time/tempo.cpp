/*
 * Converts between samples, ticks and bar, beat and tick numbers by following a list of tempo
 * changes and a list of meter changes. Each conversion exists twice: TempoMap walks its lists from
 * the front, while TempoSegments and MeterSegments precompute where each segment starts and find
 * it by binary search, falling back to the walk's stopping rule when the data is out of order.
 * Both routes share the helpers at the top, so a change to a formula or to a comparison at a
 * segment boundary must keep the two in step. The segments are kept per thread and rebuilt when
 * the list's mark changes. Edits validate their input before they write, and JSON reads replace
 * the target only after the whole value has parsed.
 */
#include "time/tempo.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "json/record.h"
#include "json/writer.h"

namespace quorvane::time {

namespace {

constexpr double kDefaultBpm = 120.0;
// Must keep static storage: meter_event returns a reference to it when a map has no meters.
constexpr MeterEvent kDefaultMeter{0, 4, 4};

// a − b as a real number; the difference is exact before the one rounding.
double tick_span(Tick a, Tick b) { return static_cast<double>(static_cast<base::i128>(a) - static_cast<base::i128>(b)); }

// Segment access with the "no tempo means 120 bpm from tick 0" rule. Segment 0
// starts at tick 0 whatever its event's tick.
std::size_t segment_count(const TempoMap& m) { return std::max<std::size_t>(m.tempos.size(), 1); }
double segment_bpm(const TempoMap& m, std::size_t i) { return m.tempos.empty() ? kDefaultBpm : m.tempos[i].bpm; }
// Ignoring the first event's own tick keeps the timeline anchored at tick 0 and sample 0, so a
// first event stored at tick 500 still governs ticks 0 to 499.
Tick segment_tick(const TempoMap& m, std::size_t i) { return i == 0 ? 0 : m.tempos[i].tick; }

// Start sample of segment i + 1 from that of segment i.
double next_segment_start(double start, double per_tick, Tick next_tick, Tick tick, std::size_t i) {
    // Segment 0 begins at sample 0 and tick 0, so neither `start` nor `tick` matters here. At
    // 48000 Hz and 120 bpm (25 samples per tick), a change at tick 1920 lands on sample 48000.
    if (i == 0) return per_tick * tick_span(next_tick, 0);
    return start + per_tick * tick_span(next_tick, tick);
}

// Meter access with the "no meter means 4/4 from tick 0" rule.
std::size_t meter_count(const TempoMap& m) { return std::max<std::size_t>(m.meters.size(), 1); }
const MeterEvent& meter_event(const TempoMap& m, std::size_t i) {
    return m.meters.empty() ? kDefaultMeter : m.meters[i];
}

// Index of the first event whose tick is not below `tick`. Written out rather
// than std::lower_bound because maps read from files need not be sorted.
template <class Event>
std::size_t search_tick(const std::vector<Event>& events, Tick tick) {
    // The range shrinks on each pass whatever the order of the events, so the loop ends and the
    // result lies in 0..size. With ticks 0, 960, 1920, a search for 960 gives 1 and one for 2000
    // gives 3, the place to append.
    std::size_t lo = 0;
    std::size_t hi = events.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (events[mid].tick < tick) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Bar, beat and tick of a tick before 0, extrapolating backwards with the
// meter `m` in force at tick 0.
BarBeatTick bar_beat_before_zero(const MeterEvent& m, Tick tick) {
    const base::i128 L = m.bar_ticks();
    const base::i128 B = m.beat_ticks();
    // Rounds up to the number of whole bars that lift the tick to 0 or above, so r falls in
    // 0..L-1. In 4/4, tick -1 gives h = 1 and r = 3839, which is bar 0, beat 4, tick 959; tick
    // -3840 gives h = 1 and r = 0, the start of bar 0.
    const base::i128 h = (L - 1 - static_cast<base::i128>(tick)) / L;
    const base::i128 r = static_cast<base::i128>(tick) + h * L;
    return {base::saturate_i128(1 - h), base::saturate_i128(r / B + 1), base::saturate_i128(r % B)};
}

// Bar, beat and tick of a tick inside the segment of meter `m`, which starts
// bar `counter` at `segment_start`.
BarBeatTick bar_beat_in_segment(const MeterEvent& m, base::i128 counter, base::i128 segment_start, Tick tick) {
    const base::i128 L = m.bar_ticks();
    const base::i128 B = m.beat_ticks();
    // With a 4/4 segment starting bar 1 at tick 0, tick 5000 is one whole bar plus 1160 ticks: bar
    // 2, beat 2, tick 200.
    const base::i128 d = static_cast<base::i128>(tick) - segment_start;
    const base::i128 r = d % L;
    return {base::saturate_i128(counter + d / L), base::saturate_i128(r / B + 1), base::saturate_i128(r % B)};
}

// The number of the first bar of the segment starting at `next`, after a
// segment of bar length L that starts bar `counter` at `segment_start`: a
// change off the previous meter's bar line ends a short bar, counted whole.
base::i128 next_segment_bar(base::i128 counter, base::i128 segment_start, base::i128 L, Tick next) {
    // Adding L - 1 rounds the bar count up. With 4/4 from tick 0 and a change at tick 5000, 8839 /
    // 3840 gives 2, so bar 2 is cut to 1160 ticks and the new meter starts bar 3.
    return counter + (static_cast<base::i128>(next) - segment_start + L - 1) / L;
}

}  // namespace

// A quarter note is 960 ticks, and bpm counts quarter notes whatever the meter. 48000 Hz at 120
// bpm gives 2880000 / 115200 = 25 samples per tick.
double samples_per_tick(std::uint32_t rate, double bpm) {
    return static_cast<double>(rate) * 60.0 / (bpm * 960.0);
}

// A whole note is 3840 ticks, so a denominator of 8 gives 480. The result is at least 1 even for a
// denominator of 0 or one above 3840, because the bar and beat arithmetic divides by it.
std::int64_t MeterEvent::beat_ticks() const {
    const std::int64_t den = std::max<std::uint32_t>(denominator, 1);
    return std::max<std::int64_t>(3840 / den, 1);
}

// 7/8 gives 7 * 480 = 3360. A numerator of 0 counts as 1, so the length stays positive and can be
// used as a divisor.
std::int64_t MeterEvent::bar_ticks() const {
    return beat_ticks() * static_cast<std::int64_t>(std::max<std::uint32_t>(numerator, 1));
}

bool TempoMap::valid_tempo(double bpm) { return std::isfinite(bpm) && bpm >= 5.0 && bpm <= 1000.0; }

// Only powers of two up to 64 pass as denominators; each divides 3840 exactly, so beat_ticks loses
// nothing to integer division.
bool TempoMap::valid_meter(std::uint32_t numerator, std::uint32_t denominator) {
    if (numerator < 1 || numerator > 64) return false;
    switch (denominator) {
        case 1: case 2: case 4: case 8: case 16: case 32: case 64:
            return true;
        default:
            return false;
    }
}

// The tempo is checked first, so when both the tempo and the meter are invalid the caller gets the
// tempo error.
TimeResult<TempoMap> TempoMap::create(double bpm, std::uint32_t numerator, std::uint32_t denominator) {
    if (!valid_tempo(bpm)) return std::unexpected(TimeError::invalid_tempo(bpm));
    if (!valid_meter(numerator, denominator)) return std::unexpected(TimeError::invalid_meter(numerator, denominator));
    TempoMap map;
    map.tempos.push_back(TempoEvent{0, bpm});
    map.meters.push_back(MeterEvent{0, numerator, denominator});
    return map;
}

TempoMap TempoMap::session_default() {
    TempoMap map;
    map.tempos.push_back(TempoEvent{0, kDefaultBpm});
    map.meters.push_back(MeterEvent{0, 4, 4});
    return map;
}

// Inserts at the place search_tick finds, which keeps a sorted list sorted, or overwrites the
// event already on that tick so that no second one is added there. Negative ticks are moved to 0.
TimeResult<void> TempoMap::set_tempo(Tick tick, double bpm) {
    if (!valid_tempo(bpm)) return std::unexpected(TimeError::invalid_tempo(bpm));
    tick = std::max<Tick>(tick, 0);
    // The search and the check above come before mut(), so a refused tempo leaves the list
    // unwritten. The place is held as an index, not an iterator, so it does not depend on which
    // storage mut() returns.
    const std::size_t at = search_tick(tempos.get(), tick);
    std::vector<TempoEvent>& list = tempos.mut();
    if (at < list.size() && list[at].tick == tick) {
        list[at].bpm = bpm;
    } else {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), TempoEvent{tick, bpm});
    }
    return {};
}

// Moves the change back to the start of the bar holding `tick`, so it does not cut that bar short:
// in plain 4/4, tick 5000 lies in bar 2 and the event goes to tick 3840. Later events keep their
// ticks, so the bar before the next change can become a short one.
TimeResult<void> TempoMap::set_meter(Tick tick, std::uint32_t numerator, std::uint32_t denominator) {
    if (!valid_meter(numerator, denominator)) return std::unexpected(TimeError::invalid_meter(numerator, denominator));
    // Must be worked out before the list is modified, since both lookups use the meters as they
    // stand before the edit.
    const Tick at_tick = tick <= 0 ? 0 : bar_start_tick(bar_beat_at_tick(tick).bar);
    const std::size_t at = search_tick(meters.get(), at_tick);
    std::vector<MeterEvent>& list = meters.mut();
    if (at < list.size() && list[at].tick == at_tick) {
        list[at].numerator = numerator;
        list[at].denominator = denominator;
    } else {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), MeterEvent{at_tick, numerator, denominator});
    }
    return {};
}

// All or nothing: the factor is applied to a copy, and the first result outside the valid range
// returns an error with the map unchanged. Doubling a list that holds 600 bpm fails at 1200. A map
// with no tempo events stays at the implied 120 bpm.
TimeResult<void> TempoMap::scale_tempos(double factor) {
    std::vector<TempoEvent> scaled = tempos.get();
    for (TempoEvent& e : scaled) {
        e.bpm *= factor;
        if (!valid_tempo(e.bpm)) return std::unexpected(TimeError::invalid_tempo(e.bpm));
    }
    tempos = std::move(scaled);
    return {};
}

// Scans the whole list instead of stopping at the first later event, because the list may be
// unsorted; the last matching entry in list order wins, also among events on the same tick. A tick
// before every event gets the first event's meter.
MeterEvent TempoMap::meter_at(Tick tick) const {
    if (meters.empty()) return kDefaultMeter;
    const MeterEvent* found = nullptr;
    for (const MeterEvent& e : meters) {
        if (e.tick <= tick) found = &e;
    }
    return found ? *found : meters.front();
}

BarBeatTick TempoMap::bar_beat_at_tick(Tick tick) const {
    if (tick < 0) return bar_beat_before_zero(meter_at(0), tick);
    // 128-bit counters: file data may hold ticks anywhere in the 64-bit range.
    base::i128 counter = 1;
    base::i128 segment_start = 0;
    const std::size_t n = meter_count(*this);
    // No loop condition is needed: the last segment has no successor, so it reaches the return.
    // With 4/4 from tick 0 and 3/4 from tick 7680, tick 8640 moves on once to counter 3 and then
    // gives bar 3, beat 2, tick 0.
    for (std::size_t i = 0;; ++i) {
        const MeterEvent& m = meter_event(*this, i);
        const base::i128 L = m.bar_ticks();
        if (i + 1 < n && tick >= meters[i + 1].tick) {
            counter = next_segment_bar(counter, segment_start, L, meters[i + 1].tick);
            segment_start = meters[i + 1].tick;
            continue;
        }
        return bar_beat_in_segment(m, counter, segment_start, tick);
    }
}

// Inverse of bar_beat_at_tick for bar starts, using the same short-bar count. With 4/4 and a
// change at tick 5000, bar 2 starts at 3840 and bar 3 at 5000, not 7680.
Tick TempoMap::bar_start_tick(std::int64_t bar) const {
    // Bars below 1 extend backwards with the meter at tick 0, matching bar_beat_before_zero: in
    // 4/4, bar 0 starts at -3840. The arithmetic saturates for extreme bar numbers.
    if (bar < 1) return base::sat_mul(base::sat_sub(bar, 1), meter_at(0).bar_ticks());
    base::i128 counter = 1;
    Tick segment_start = 0;
    const std::size_t n = meter_count(*this);
    for (std::size_t i = 0;; ++i) {
        const std::int64_t L = meter_event(*this, i).bar_ticks();
        if (i + 1 < n) {
            const Tick next = meters[i + 1].tick;
            const base::i128 next_bar = next_segment_bar(counter, segment_start, L, next);
            if (bar >= next_bar) {
                counter = next_bar;
                segment_start = next;
                continue;
            }
        }
        const std::int64_t bars = base::saturate_i128(static_cast<base::i128>(bar) - counter);
        return base::sat_add(segment_start, base::sat_mul(bars, L));
    }
}

// Adds up segment starts until the next one lies past the position, then divides the remainder by
// that segment's samples per tick. Positions before 0 stay in segment 0 and give negative ticks.
double TempoMap::samples_to_ticks_real(Position position, std::uint32_t rate) const {
    const std::size_t n = segment_count(*this);
    std::size_t i = 0;
    double start = 0.0;
    double per_tick = samples_per_tick(rate, segment_bpm(*this, 0));
    while (i + 1 < n) {
        const double next = next_segment_start(start, per_tick, segment_tick(*this, i + 1), segment_tick(*this, i), i);
        // A position exactly on a tempo change belongs to the new tempo.
        if (!(next <= static_cast<double>(position))) break;
        start = next;
        ++i;
        per_tick = samples_per_tick(rate, segment_bpm(*this, i));
    }
    return static_cast<double>(segment_tick(*this, i)) + (static_cast<double>(position) - start) / per_tick;
}

Tick TempoMap::samples_to_ticks(Position position, std::uint32_t rate) const {
    return base::saturating_round(samples_to_ticks_real(position, rate));
}

// With 120 bpm changing to 60 at tick 1920 and a rate of 48000, tick 2000 is 48000 + 80 * 50 =
// 52000 samples.
double TempoMap::ticks_to_samples(Tick tick, std::uint32_t rate) const {
    const std::size_t n = segment_count(*this);
    std::size_t i = 0;
    double start = 0.0;
    double per_tick = samples_per_tick(rate, segment_bpm(*this, 0));
    // Strictly below, unlike the sample walk: a tick exactly on a change is measured from the
    // earlier segment, by the same formula that yields the next segment's start, so the result is
    // the same.
    while (i + 1 < n && segment_tick(*this, i + 1) < tick) {
        start = next_segment_start(start, per_tick, segment_tick(*this, i + 1), segment_tick(*this, i), i);
        ++i;
        per_tick = samples_per_tick(rate, segment_bpm(*this, i));
    }
    return start + per_tick * tick_span(tick, segment_tick(*this, i));
}

// Beats below 1 count as beat 1, while a beat or tick past the end of the bar simply runs on into
// the following ones. Rounding happens once, at the end. In 4/4 at 120 bpm and 48000 Hz, bar 2,
// beat 3, tick 10 is tick 5770, or sample 144250.
Position TempoMap::samples_at_bar_beat(BarBeatTick p, std::uint32_t rate) const {
    const Tick bar_start = bar_start_tick(p.bar);
    const std::int64_t beat_len = meter_at(bar_start).beat_ticks();
    const std::int64_t beats = std::max<std::int64_t>(base::sat_sub(p.beat, 1), 0);
    const Tick target = base::sat_add(base::sat_add(bar_start, base::sat_mul(beats, beat_len)), p.tick);
    return base::saturating_round(ticks_to_samples(target, rate));
}

// ---- Cached segments ---------------------------------------------------------

TempoSegments::TempoSegments(const TempoMap& map, std::uint32_t rate) {
    // At least 1 even for an empty map, so the three parallel vectors always have a segment 0 and
    // the searches may start at begin() + 1.
    const std::size_t n = segment_count(map);
    ticks_.reserve(n);
    samples_.reserve(n);
    per_tick_.reserve(n);
    double start = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            start = next_segment_start(start, per_tick_[i - 1], segment_tick(map, i), segment_tick(map, i - 1), i - 1);
            // Segment 1 is not compared with segment 0, because the binary searches look only at
            // segments from 1 on. A NaN start clears the flag as well, since it has no place in an
            // ordering.
            if (std::isnan(start) || (i > 1 && start < samples_[i - 1])) samples_sorted_ = false;
            if (i > 1 && segment_tick(map, i) < ticks_[i - 1]) ticks_sorted_ = false;
        }
        ticks_.push_back(segment_tick(map, i));
        samples_.push_back(start);
        per_tick_.push_back(samples_per_tick(rate, segment_bpm(map, i)));
        // The negated comparison also catches NaN, which `<= 0.0` would let through. A rate of 0
        // gives 0 samples per tick and clears the flag too.
        if (!(per_tick_.back() > 0.0) || !std::isfinite(per_tick_.back())) increasing_ = false;
    }
    increasing_ = increasing_ && ticks_sorted_ && samples_sorted_;
}

std::size_t TempoSegments::segment_at_sample(Position position) const {
    const double pos = static_cast<double>(position);
    if (samples_sorted_) {
        // Segments 1.. whose start is at or before the position form a prefix.
        const auto it = std::upper_bound(samples_.begin() + 1, samples_.end(), pos);
        return static_cast<std::size_t>(it - (samples_.begin() + 1));
    }
    // Out-of-order starts: stop at the first later segment past the position, exactly where
    // TempoMap's walk stops, so both give the same number.
    std::size_t i = 0;
    while (i + 1 < samples_.size() && samples_[i + 1] <= pos) ++i;
    return i;
}

// lower_bound here against upper_bound for samples mirrors the `<` and `<=` of the two map walks.
// With ticks 0 and 1920, tick 1920 gives segment 0 and tick 1921 gives segment 1.
std::size_t TempoSegments::segment_at_tick(Tick tick) const {
    if (ticks_sorted_) {
        const auto it = std::lower_bound(ticks_.begin() + 1, ticks_.end(), tick);
        return static_cast<std::size_t>(it - (ticks_.begin() + 1));
    }
    std::size_t i = 0;
    while (i + 1 < ticks_.size() && ticks_[i + 1] < tick) ++i;
    return i;
}

double TempoSegments::samples_to_ticks_real(Position position) const {
    const std::size_t i = segment_at_sample(position);
    return static_cast<double>(ticks_[i]) + (static_cast<double>(position) - samples_[i]) / per_tick_[i];
}

Tick TempoSegments::samples_to_ticks(Position position) const {
    return base::saturating_round(samples_to_ticks_real(position));
}

double TempoSegments::ticks_to_samples(Tick tick) const {
    const std::size_t i = segment_at_tick(tick);
    return samples_[i] + per_tick_[i] * tick_span(tick, ticks_[i]);
}

// ---- Meter segments ----------------------------------------------------------

MeterSegments::MeterSegments(const TempoMap& map) {
    map_.meters = map.meters.get();  // a copy of its own: the list stays solely the session's
    const auto& m = map_.meters;
    // Counted on the copy, whose tempos stay empty because bars and meters depend on ticks alone.
    const std::size_t n = meter_count(map_);
    bars_.reserve(n);
    bars_.push_back(1);
    for (std::size_t i = 1; i < n; ++i) {
        bars_.push_back(next_segment_bar(bars_[i - 1], segment_start(i - 1), event(i - 1).bar_ticks(), m[i].tick));
        // Three flags, because each lookup needs a different order. meter_at compares the first
        // event's own tick, so it needs the full list sorted; the bar count treats that event as
        // starting at 0, so only later ticks matter. Bar numbers can stay in order even when a
        // tick runs back by less than a bar.
        if (m[i].tick < m[i - 1].tick) {
            ticks_sorted_ = false;
            if (i > 1) later_ticks_sorted_ = false;
        }
        if (i > 1 && bars_[i] < bars_[i - 1]) bars_sorted_ = false;
    }
}

const MeterEvent& MeterSegments::event(std::size_t i) const { return meter_event(map_, i); }

Tick MeterSegments::segment_start(std::size_t i) const { return i == 0 ? 0 : map_.meters[i].tick; }

MeterEvent MeterSegments::meter_at(Tick tick) const {
    const auto& m = map_.meters;
    if (m.empty()) return kDefaultMeter;
    if (!ticks_sorted_) return map_.meter_at(tick);
    // The last event at or before the tick is the one before the first after it.
    const auto after = std::upper_bound(m.begin(), m.end(), tick, [](Tick t, const MeterEvent& e) { return t < e.tick; });
    // A tick before every event takes the first meter, and among events on one tick the last wins,
    // as in TempoMap::meter_at.
    return after == m.begin() ? m.front() : *(after - 1);
}

BarBeatTick MeterSegments::bar_beat_at_tick(Tick tick) const {
    if (tick < 0) return bar_beat_before_zero(meter_at(0), tick);
    if (!later_ticks_sorted_) return map_.bar_beat_at_tick(tick);
    // The map's walk passes every later event at or before the tick; the first
    // event governs from tick 0 whatever its own tick.
    const auto& m = map_.meters;
    std::size_t i = 0;
    // The guard keeps begin() + 1 valid when the map has no meters. The distance from there is the
    // number of later events at or before the tick, which is also the segment's index.
    if (m.size() > 1) {
        i = static_cast<std::size_t>(
            std::upper_bound(m.begin() + 1, m.end(), tick, [](Tick t, const MeterEvent& e) { return t < e.tick; }) -
            (m.begin() + 1));
    }
    return bar_beat_in_segment(event(i), bars_[i], segment_start(i), tick);
}

Tick MeterSegments::bar_start_tick(std::int64_t bar) const {
    if (bar < 1) return base::sat_mul(base::sat_sub(bar, 1), meter_at(0).bar_ticks());
    if (!bars_sorted_) return map_.bar_start_tick(bar);
    // The map's walk passes every later segment whose first bar is at or before `bar`.
    const auto i = static_cast<std::size_t>(std::upper_bound(bars_.begin() + 1, bars_.end(), static_cast<base::i128>(bar)) -
                                            (bars_.begin() + 1));
    // When several segments share a first bar number, upper_bound picks the last of them, the one
    // the map's walk ends on.
    const std::int64_t bars = base::saturate_i128(static_cast<base::i128>(bar) - bars_[i]);
    return base::sat_add(segment_start(i), base::sat_mul(bars, event(i).bar_ticks()));
}

namespace {
// Rebuild counts, one per thread like the kept segments they describe, so they need no locking.
thread_local std::uint64_t tempo_builds = 0;
thread_local std::uint64_t segment_builds = 0;
}  // namespace

std::uint64_t tempo_segment_builds() noexcept { return tempo_builds; }

// Keeps one set of segments per thread, valid for one mark and one rate; alternating between two
// maps or two rates rebuilds on each switch. Callers share ownership, so segments they still hold
// survive being replaced here. A meter edit does not force a rebuild, as only the tempo list's
// mark is compared.
std::shared_ptr<const TempoSegments> tempo_segments_of(const TempoMap& map, std::uint32_t rate) {
    struct Kept {
        std::uint64_t mark = 0;
        std::uint32_t rate = 0;
        std::shared_ptr<const TempoSegments> segments;
    };
    thread_local Kept kept;
    if (!kept.segments || kept.mark != map.tempos.mark() || kept.rate != rate) {
        // Drops this reference first, so the old segments can be freed before the new ones are
        // built. If the build throws, the empty pointer makes the next call build again.
        kept.segments.reset();
        kept.segments = std::make_shared<const TempoSegments>(map, rate);
        kept.mark = map.tempos.mark();
        kept.rate = rate;
        ++tempo_builds;
    }
    return kept.segments;
}

std::uint64_t meter_segment_builds() noexcept { return segment_builds; }

// Works like tempo_segments_of but without a rate, since bar positions are counted in ticks.
std::shared_ptr<const MeterSegments> meter_segments_of(const TempoMap& map) {
    struct Kept {
        std::uint64_t mark = 0;
        std::shared_ptr<const MeterSegments> segments;
    };
    thread_local Kept kept;
    if (!kept.segments || kept.mark != map.meters.mark()) {
        kept.segments.reset();
        kept.segments = std::make_shared<const MeterSegments>(map);
        kept.mark = map.meters.mark();
        ++segment_builds;
    }
    return kept.segments;
}

// Short lists are walked directly, which leaves the kept segments alone; longer ones go through
// the binary search. The answer is the same either way.
MeterEvent meter_at_searched(const TempoMap& map, Tick tick) {
    if (map.meters.size() <= kLongMeterList) return map.meter_at(tick);
    return meter_segments_of(map)->meter_at(tick);
}

BarBeatTick bar_beat_at_tick_searched(const TempoMap& map, Tick tick) {
    if (map.meters.size() <= kLongMeterList) return map.bar_beat_at_tick(tick);
    return meter_segments_of(map)->bar_beat_at_tick(tick);
}

// ---- JSON --------------------------------------------------------------------

void write_json(json::Writer& w, const TempoEvent& v) {
    w.begin_object();
    w.field("tick", v.tick);
    w.field("bpm", v.bpm);
    w.end_object();
}

void write_json(json::Writer& w, const MeterEvent& v) {
    w.begin_object();
    w.field("tick", v.tick);
    w.field("numerator", v.numerator);
    w.field("denominator", v.denominator);
    w.end_object();
}

namespace {
// The shared lists read and write as the plain lists they hold.
template <class T>
void write_list(json::Writer& w, const base::CowVector<T>& v) {
    using json::write_json;
    write_json(w, v.get());
}

// Parses into a local list, so a failure leaves `out` as it was. The items are not sorted here,
// which is why the lookups above must cope with events out of order.
template <class T>
json::Result<void> read_list(const json::Value& v, base::CowVector<T>& out) {
    using json::read_json;
    std::vector<T> items;
    if (auto r = read_json(v, items); !r) return r;
    out = std::move(items);
    return {};
}
}  // namespace

void write_json(json::Writer& w, const TempoList& v) { write_list(w, v); }
json::Result<void> read_json(const json::Value& v, TempoList& out) { return read_list(v, out); }
void write_json(json::Writer& w, const MeterList& v) { write_list(w, v); }
json::Result<void> read_json(const json::Value& v, MeterList& out) { return read_list(v, out); }

void write_json(json::Writer& w, const TempoMap& v) {
    w.begin_object();
    w.field("tempos", v.tempos);
    w.field("meters", v.meters);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, TempoEvent& out) {
    static constexpr json::FieldSpec fields[] = {
        json::field<&TempoEvent::tick>("tick"),
        json::field<&TempoEvent::bpm>("bpm"),
    };
    TempoEvent e;
    if (auto r = json::read_record(v, e, "TempoEvent", fields); !r) return r;
    out = e;
    return {};
}

json::Result<void> read_json(const json::Value& v, MeterEvent& out) {
    static constexpr json::FieldSpec fields[] = {
        json::field<&MeterEvent::tick>("tick"),
        json::field<&MeterEvent::numerator>("numerator"),
        json::field<&MeterEvent::denominator>("denominator"),
    };
    MeterEvent e;
    if (auto r = json::read_record(v, e, "MeterEvent", fields); !r) return r;
    out = e;
    return {};
}

// Both lists are read into a local map and moved out together, so an error in the meters does not
// leave `out` with only the new tempos.
json::Result<void> read_json(const json::Value& v, TempoMap& out) {
    static constexpr json::FieldSpec fields[] = {
        json::field<&TempoMap::tempos>("tempos"),
        json::field<&TempoMap::meters>("meters"),
    };
    TempoMap m;
    if (auto r = json::read_record(v, m, "TempoMap", fields); !r) return r;
    out = std::move(m);
    return {};
}

}  // namespace quorvane::time
