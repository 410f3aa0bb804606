#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/numeric.h"
#include "time/tempo.h"
#include "time/tests/json_helpers.h"

namespace quorvane::time {
namespace {

using testing::compact_text;
using testing::read_text;

constexpr std::uint32_t kRate = 48000;

TempoMap standard() { return TempoMap::create(120.0, 4, 4).value(); }

TEST(TempoMapCreate, ValidatesTempoThenMeter) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double bpm;
        std::uint32_t num, den;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {120.0, 4, 4, nullptr},
        {5.0, 4, 4, nullptr},
        {1000.0, 4, 4, nullptr},
        {120.0, 64, 64, nullptr},
        {120.0, 1, 1, nullptr},
        {4.99, 4, 4, "invalid tempo 4.99"},
        {1000.01, 4, 4, "invalid tempo 1000.01"},
        {nan, 4, 4, "invalid tempo NaN"},
        {inf, 4, 4, "invalid tempo inf"},
        {-inf, 0, 0, "invalid tempo -inf"},  // the tempo is checked first
        {120.0, 0, 4, "invalid meter 0/4"},
        {120.0, 65, 4, "invalid meter 65/4"},
        {120.0, 4, 3, "invalid meter 4/3"},
        {120.0, 4, 128, "invalid meter 4/128"},
        {120.0, 4, 0, "invalid meter 4/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::compact_text(c.bpm));
        const auto r = TempoMap::create(c.bpm, c.num, c.den);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->tempos, (std::vector<TempoEvent>{{0, c.bpm}}));
            EXPECT_EQ(r->meters, (std::vector<MeterEvent>{{0, c.num, c.den}}));
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
    EXPECT_EQ(TempoMap::session_default(), standard());
}

TEST(TempoMapEdit, SetTempoClampsTickReplacesAndKeepsOrder) {
    TempoMap m = standard();
    ASSERT_TRUE(m.set_tempo(-100, 90.0));
    EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 90.0}}));
    ASSERT_TRUE(m.set_tempo(1920, 60.0));
    ASSERT_TRUE(m.set_tempo(960, 100.0));
    ASSERT_TRUE(m.set_tempo(1920, 70.0));
    EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 90.0}, {960, 100.0}, {1920, 70.0}}));

    const TempoMap before = m;
    EXPECT_EQ(m.set_tempo(480, 1000.5).error().message(), "invalid tempo 1000.5");
    EXPECT_EQ(m, before);
}

TEST(TempoMapEdit, SetMeterMovesToTheBarStart) {
    TempoMap m = standard();
    ASSERT_TRUE(m.set_meter(5000, 3, 4));
    EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 4, 4}, {3840, 3, 4}}));
    // Bars of 2880 ticks from 3840: 8000 lies in the bar starting at 6720.
    ASSERT_TRUE(m.set_meter(8000, 6, 8));
    EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 4, 4}, {3840, 3, 4}, {6720, 6, 8}}));
    // Replacing keeps later events where they are.
    ASSERT_TRUE(m.set_meter(-5, 3, 4));
    ASSERT_TRUE(m.set_meter(3841, 7, 8));
    EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 3, 4}, {3840, 7, 8}, {6720, 6, 8}}));

    const TempoMap before = m;
    EXPECT_EQ(m.set_meter(100, 3, 0).error().message(), "invalid meter 3/0");
    EXPECT_EQ(m, before);
}

TEST(TempoMapEdit, ScaleTemposIsAllOrNothing) {
    TempoMap m;
    m.tempos = {{0, 300.0}, {960, 600.0}};
    const TempoMap before = m;
    EXPECT_EQ(m.scale_tempos(2.0).error().message(), "invalid tempo 1200");
    EXPECT_EQ(m, before);
    // The first failing event decides the message.
    m.tempos = {{0, 600.0}, {960, 300.0}};
    EXPECT_EQ(m.scale_tempos(0.01).error().message(), "invalid tempo 3");
    m.tempos = {{0, 300.0}, {960, 600.0}};
    ASSERT_TRUE(m.scale_tempos(0.5));
    EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 150.0}, {960, 300.0}}));
    EXPECT_EQ(m.scale_tempos(std::numeric_limits<double>::quiet_NaN()).error().message(), "invalid tempo NaN");

    TempoMap empty;
    EXPECT_TRUE(empty.scale_tempos(1e9));
    EXPECT_TRUE(empty.tempos.empty());
}

TEST(TempoMapConvert, TicksAndSamplesAt120) {
    const TempoMap m = standard();
    struct Case {
        Position samples;
        Tick ticks;
    };
    for (const Case& c : {Case{0, 0}, Case{25, 1}, Case{48000, 1920}, Case{12, 0}, Case{13, 1}, Case{-12, 0},
                          Case{-13, -1}, Case{-48000, -1920}}) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(m.samples_to_ticks(c.samples, kRate), c.ticks);
    }
    EXPECT_EQ(m.ticks_to_samples(1, kRate), 25.0);
    EXPECT_EQ(m.ticks_to_samples(-960, kRate), -24000.0);
    EXPECT_EQ(samples_per_tick(kRate, 120.0), 25.0);
    // Not rounded: 44.1 kHz gives fractional samples.
    EXPECT_DOUBLE_EQ(m.ticks_to_samples(1, 44100), 22.96875);
}

TEST(TempoMapConvert, TempoChangeStartsANewSegment) {
    TempoMap m = standard();
    ASSERT_TRUE(m.set_tempo(960, 60.0));
    EXPECT_EQ(m.ticks_to_samples(960, kRate), 24000.0);
    EXPECT_EQ(m.ticks_to_samples(1920, kRate), 72000.0);
    EXPECT_EQ(m.samples_to_ticks(24000, kRate), 960);
    EXPECT_EQ(m.samples_to_ticks(48000, kRate), 1440);
    EXPECT_EQ(m.samples_to_ticks_real(23999, kRate), 959.96);
    // The first event's tempo holds from tick 0 whatever its own tick.
    TempoMap late;
    late.tempos = {{500, 60.0}};
    EXPECT_EQ(late.ticks_to_samples(960, kRate), 48000.0);
}

TEST(TempoMapConvert, EmptyListsUseTheDefaults) {
    const TempoMap empty;
    EXPECT_EQ(empty.samples_to_ticks(48000, kRate), 1920);
    EXPECT_EQ(empty.bar_start_tick(3), 7680);
    EXPECT_EQ(empty.bar_beat_at_tick(3840 + 961), (BarBeatTick{2, 2, 1}));
    EXPECT_EQ(empty.meter_at(12345), (MeterEvent{0, 4, 4}));
    EXPECT_EQ(empty.samples_at_bar_beat({3, 1, 0}, kRate), 192000);
}

TEST(TempoMapBars, BarBeatTickIn44) {
    const TempoMap m = standard();
    struct Case {
        Tick tick;
        BarBeatTick at;
    };
    const Case cases[] = {
        {0, {1, 1, 0}},        {3839, {1, 4, 959}},   {3840, {2, 1, 0}},      {-1, {0, 4, 959}},
        {-3840, {0, 1, 0}},    {-3841, {-1, 4, 959}}, {5000, {2, 2, 200}},    {-7680, {-1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        EXPECT_EQ(m.bar_beat_at_tick(c.tick), c.at);
    }
    EXPECT_EQ(m.bar_start_tick(0), -3840);
    EXPECT_EQ(m.bar_start_tick(-1), -7680);
    EXPECT_EQ(m.bar_start_tick(1), 0);
    EXPECT_EQ(m.bar_start_tick(2), 3840);
}

TEST(TempoMapBars, MeterChangeOffTheBarLineEndsAShortBar) {
    TempoMap m = standard();
    m.meters.push_back({5000, 3, 4});  // as read from a file: not on a bar line
    EXPECT_EQ(m.bar_start_tick(2), 3840);
    EXPECT_EQ(m.bar_start_tick(3), 5000);
    EXPECT_EQ(m.bar_start_tick(4), 7880);
    EXPECT_EQ(m.bar_beat_at_tick(4999), (BarBeatTick{2, 2, 199}));
    EXPECT_EQ(m.bar_beat_at_tick(5000), (BarBeatTick{3, 1, 0}));
    EXPECT_EQ(m.bar_beat_at_tick(7879), (BarBeatTick{3, 3, 959}));
    EXPECT_EQ(m.meter_at(4999), (MeterEvent{0, 4, 4}));
    EXPECT_EQ(m.meter_at(5000), (MeterEvent{5000, 3, 4}));
    // Before the first event, the first event is in force.
    TempoMap late;
    late.meters = {{100, 3, 8}, {2000, 5, 4}};
    EXPECT_EQ(late.meter_at(-50), (MeterEvent{100, 3, 8}));
}

TEST(TempoMapBars, DerivedLengthsClampFileData) {
    struct Case {
        std::uint32_t num, den;
        std::int64_t beat, bar;
    };
    for (const Case& c : {Case{4, 4, 960, 3840}, Case{6, 8, 480, 2880}, Case{7, 8, 480, 3360},
                          Case{1, 1, 3840, 3840}, Case{0, 0, 3840, 3840}, Case{3, 4096, 1, 3},
                          Case{4294967295u, 4, 960, 960 * 4294967295ll}}) {
        const MeterEvent m{0, c.num, c.den};
        EXPECT_EQ(m.beat_ticks(), c.beat) << c.num << "/" << c.den;
        EXPECT_EQ(m.bar_ticks(), c.bar) << c.num << "/" << c.den;
    }
}

// For any map whose meters are sorted with ticks >= 0, bar_start_tick inverts
// the bar number of bar_beat_at_tick.
TEST(TempoMapBars, BarStartInvertsBarNumberOnRandomMaps) {
    std::mt19937_64 rng(7);
    const std::uint32_t dens[] = {1, 2, 4, 8, 16, 32, 64};
    for (int trial = 0; trial < 200; ++trial) {
        TempoMap m;
        Tick tick = 0;
        const int events = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < events; ++i) {
            m.meters.push_back({tick, 1 + static_cast<std::uint32_t>(rng() % 12), dens[rng() % 7]});
            tick += 1 + static_cast<Tick>(rng() % 20000);  // often off the bar line
        }
        for (std::int64_t bar = -3; bar <= 40; ++bar) {
            const Tick start = m.bar_start_tick(bar);
            ASSERT_EQ(m.bar_beat_at_tick(start), (BarBeatTick{bar, 1, 0})) << "trial " << trial << " bar " << bar;
            // The tick before a bar start lies in the previous bar.
            ASSERT_EQ(m.bar_beat_at_tick(start - 1).bar, bar - 1) << "trial " << trial << " bar " << bar;
        }
    }
}

TEST(TempoMapBars, SamplesAtBarBeat) {
    const TempoMap m = standard();
    EXPECT_EQ(m.samples_at_bar_beat({2, 1, 0}, kRate), 96000);
    EXPECT_EQ(m.samples_at_bar_beat({2, 0, 0}, kRate), 96000);
    EXPECT_EQ(m.samples_at_bar_beat({2, -7, 0}, kRate), 96000);
    EXPECT_EQ(m.samples_at_bar_beat({1, 5, 0}, kRate), 96000);
    EXPECT_EQ(m.samples_at_bar_beat({1, 1, 960 * 4}, kRate), 96000);
    EXPECT_EQ(m.samples_at_bar_beat({2, 1, -960}, kRate), 72000);
    EXPECT_EQ(m.samples_at_bar_beat({0, 4, 959}, kRate), -25);
    // The beat length comes from the meter at the bar's start.
    TempoMap mixed = standard();
    ASSERT_TRUE(mixed.set_meter(3840, 6, 8));
    EXPECT_EQ(mixed.samples_at_bar_beat({2, 3, 0}, kRate), (3840 + 2 * 480) * 25);
}

TEST(TempoMapExtremes, SaturateInsteadOfOverflowing) {
    const TempoMap m = standard();
    EXPECT_EQ(m.bar_start_tick(base::kI64Min), base::kI64Min);
    EXPECT_EQ(m.bar_start_tick(base::kI64Max), base::kI64Max);
    const BarBeatTick lowest = m.bar_beat_at_tick(base::kI64Min);
    EXPECT_EQ(lowest.bar, 1 - (static_cast<base::i128>(3839) - base::kI64Min) / 3840);
    // -2^63 lies 1792 ticks into its bar: beat 2, tick 832.
    EXPECT_EQ(lowest.beat, 2);
    EXPECT_EQ(lowest.tick, 832);
    const BarBeatTick highest = m.bar_beat_at_tick(base::kI64Max);
    EXPECT_EQ(highest.bar, 1 + base::kI64Max / 3840);
    const std::int64_t far = base::saturating_round(9223372036854775808.0 / 25.0);
    EXPECT_EQ(m.samples_to_ticks(base::kI64Max, kRate), far);
    EXPECT_EQ(m.samples_to_ticks(base::kI64Min, kRate), -far);
    EXPECT_EQ(m.samples_at_bar_beat({base::kI64Max, base::kI64Max, base::kI64Max}, kRate), base::kI64Max);
    EXPECT_EQ(m.samples_at_bar_beat({base::kI64Min, base::kI64Min, base::kI64Min}, kRate), base::kI64Min);
    // A zero rate: every segment has zero samples per tick.
    EXPECT_EQ(m.samples_to_ticks(0, 0), 0);
    EXPECT_EQ(m.samples_to_ticks(5, 0), base::kI64Max);
    EXPECT_EQ(m.samples_to_ticks(-5, 0), base::kI64Min);
    EXPECT_EQ(m.ticks_to_samples(1000, 0), 0.0);

    // Unchecked file data at the limits of the tick range.
    TempoMap wild;
    wild.tempos = {{base::kI64Max, 0.0}, {base::kI64Min, -60.0}, {0, 120.0}};
    wild.meters = {{base::kI64Max, 0, 0}, {base::kI64Min, 4294967295u, 1}, {5, 3, 4096}};
    for (Position p : {base::kI64Min, Position{-1}, Position{0}, Position{1}, base::kI64Max}) {
        (void)wild.samples_to_ticks(p, kRate);
        (void)wild.ticks_to_samples(p, kRate);
        (void)wild.bar_beat_at_tick(p);
        (void)wild.bar_start_tick(p);
        (void)wild.samples_at_bar_beat({p, p, p}, kRate);
        (void)wild.meter_at(p);
    }
    TempoMap edited = wild;
    EXPECT_TRUE(edited.set_meter(base::kI64Max, 4, 4));
    EXPECT_TRUE(edited.set_tempo(base::kI64Max, 60.0));
}

bool same_real(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The cached segments must give exactly what the linear walks give, for
// ordinary maps and for unsorted or degenerate file data alike.
TEST(TempoSegments, MatchTheMapExactly) {
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        TempoMap m;
        const int events = static_cast<int>(rng() % 40);
        Tick tick = 0;
        const bool messy = trial % 5 == 0;
        for (int i = 0; i < events; ++i) {
            const double bpm = messy && rng() % 7 == 0 ? -30.0 : 5.0 + static_cast<double>(rng() % 99500) / 100.0;
            m.tempos.push_back({tick, bpm});
            tick += messy ? static_cast<Tick>(rng() % 20000) - 5000 : 1 + static_cast<Tick>(rng() % 20000);
        }
        const std::uint32_t rate = trial % 3 == 0 ? 44100 : 48000;
        const TempoSegments seg(m, rate);
        for (int k = 0; k < 200; ++k) {
            const Position p = static_cast<Position>(rng() % 40000000) - 2000000;
            const Tick t = static_cast<Tick>(rng() % 800000) - 40000;
            ASSERT_TRUE(same_real(seg.samples_to_ticks_real(p), m.samples_to_ticks_real(p, rate)))
                << "trial " << trial << " position " << p;
            ASSERT_EQ(seg.samples_to_ticks(p), m.samples_to_ticks(p, rate));
            ASSERT_TRUE(same_real(seg.ticks_to_samples(t), m.ticks_to_samples(t, rate)))
                << "trial " << trial << " tick " << t;
        }
        // Exactly on every segment start too.
        for (const TempoEvent& e : m.tempos) {
            const Position p = base::saturating_round(m.ticks_to_samples(e.tick, rate));
            ASSERT_TRUE(same_real(seg.samples_to_ticks_real(p), m.samples_to_ticks_real(p, rate)));
            ASSERT_TRUE(same_real(seg.ticks_to_samples(e.tick), m.ticks_to_samples(e.tick, rate)));
        }
        // Every map the commands make places later ticks no earlier; a map
        // said to do so does, and one with a tempo at or below zero does not.
        const bool slows_to_nothing =
            std::any_of(m.tempos.begin(), m.tempos.end(), [](const TempoEvent& e) { return !(e.bpm > 0.0); });
        if (!messy) {
            ASSERT_TRUE(seg.increasing()) << "trial " << trial;
        }
        if (slows_to_nothing) {
            ASSERT_FALSE(seg.increasing()) << "trial " << trial;
        }
        if (seg.increasing()) {
            std::vector<Tick> ticks;
            for (int k = 0; k < 300; ++k) ticks.push_back(static_cast<Tick>(rng() % 900000) - 50000);
            for (const TempoEvent& e : m.tempos) ticks.insert(ticks.end(), {e.tick - 1, e.tick, e.tick + 1});
            std::sort(ticks.begin(), ticks.end());
            for (std::size_t k = 1; k < ticks.size(); ++k)
                ASSERT_LE(seg.ticks_to_samples(ticks[k - 1]), seg.ticks_to_samples(ticks[k]))
                    << "trial " << trial << " tick " << ticks[k];
        }
    }
}

// The meter segments must give exactly what the map's walks give: for sorted
// lists long and short, changes off the bar line, and for file data out of
// order, before tick 0, on one tick or with values no command stores.
TEST(MeterSegments, MatchTheMapExactly) {
    std::mt19937_64 rng(29);
    const std::uint32_t dens[] = {1, 2, 4, 8, 16, 32, 64};
    for (int trial = 0; trial < 400; ++trial) {
        TempoMap m;
        const int events = trial % 50 == 0 ? 0 : static_cast<int>(rng() % (trial % 4 == 0 ? 300 : 12));
        const bool messy = trial % 3 == 0;
        Tick tick = messy && rng() % 2 == 0 ? static_cast<Tick>(rng() % 20000) - 10000 : 0;
        for (int i = 0; i < events; ++i) {
            std::uint32_t num = 1 + static_cast<std::uint32_t>(rng() % 64);
            std::uint32_t den = dens[rng() % 7];
            if (messy && rng() % 9 == 0) num = rng() % 2 == 0 ? 0 : 4294967295u;
            if (messy && rng() % 9 == 0) den = static_cast<std::uint32_t>(rng() % 3) * 3;  // 0, 3 or 6
            m.meters.push_back({tick, num, den});
            // Often off the bar line; messy maps also step back and repeat ticks.
            tick += messy ? static_cast<Tick>(rng() % 30000) - 8000 : static_cast<Tick>(rng() % 30000);
        }
        if (messy && events > 2 && rng() % 4 == 0) m.meters.mut()[rng() % events].tick = base::kI64Min + 5;
        const MeterSegments seg(m);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " with " << events << " meters");
        ASSERT_EQ(seg.in_tick_order(), std::is_sorted(m.meters.begin(), m.meters.end(),
                                                      [](const auto& a, const auto& b) { return a.tick < b.tick; }));
        std::vector<Tick> ticks = {base::kI64Min, -1, 0, 1, base::kI64Max};
        for (const MeterEvent& e : m.meters) ticks.insert(ticks.end(), {e.tick - 1, e.tick, e.tick + 1});
        for (int k = 0; k < 100; ++k) ticks.push_back(static_cast<Tick>(rng() % 10000000) - 100000);
        for (const Tick t : ticks) {
            ASSERT_EQ(seg.meter_at(t), m.meter_at(t)) << "tick " << t;
            ASSERT_EQ(seg.bar_beat_at_tick(t), m.bar_beat_at_tick(t)) << "tick " << t;
            ASSERT_EQ(meter_at_searched(m, t), m.meter_at(t)) << "tick " << t;
            ASSERT_EQ(bar_beat_at_tick_searched(m, t), m.bar_beat_at_tick(t)) << "tick " << t;
        }
        std::vector<std::int64_t> bars = {base::kI64Min, -2, 0, 1, 2, base::kI64Max};
        for (int k = 0; k < 100; ++k) bars.push_back(static_cast<std::int64_t>(rng() % 3000) - 10);
        for (const Tick t : ticks) bars.push_back(m.bar_beat_at_tick(t).bar);
        for (const std::int64_t b : bars) {
            ASSERT_EQ(seg.bar_start_tick(b), m.bar_start_tick(b)) << "bar " << b;
            const std::int64_t next = base::sat_add(b, std::int64_t{1});
            ASSERT_EQ(seg.bar_start_tick(next), m.bar_start_tick(next)) << "bar " << next;
        }
    }
}

// The segments kept follow the list they are asked for: another map, or the
// same list edited in place (same length, same storage), gives segments of its
// own.
TEST(MeterSegments, KeptSegmentsFollowTheList) {
    TempoMap m;
    for (Tick i = 0; i < 100; ++i) m.meters.push_back({i * 3840, 4, 4});
    const auto first = meter_segments_of(m);
    EXPECT_EQ(first->bar_start_tick(101), 100 * 3840);
    EXPECT_EQ(meter_segments_of(m), first);  // the same list: not built again
    m.meters.mut()[50].numerator = 3;        // bars 51 on are shorter by a beat
    const auto edited = meter_segments_of(m);
    EXPECT_EQ(edited->bar_start_tick(52), 50 * 3840 + 2880);
    EXPECT_EQ(edited->meter_at(50 * 3840 + 10), (MeterEvent{50 * 3840, 3, 4}));
    // The first caller's segments stay as they were while held.
    EXPECT_EQ(first->meter_at(50 * 3840 + 10), (MeterEvent{50 * 3840, 4, 4}));
    TempoMap other = m;
    other.meters.mut().pop_back();
    EXPECT_EQ(meter_segments_of(other)->meter_at(base::kI64Max), (MeterEvent{98 * 3840, 4, 4}));
    EXPECT_EQ(meter_segments_of(m)->meter_at(base::kI64Max), (MeterEvent{99 * 3840, 4, 4}));
}

// The meter list is shared by copies of the map until one is written; every
// write, in place (nobody else holds the list) or into a clone, gives the
// list a new mark, and the segments are keyed on it: the same list, or a copy
// not written since, is looked up without building or reading anything, a
// written one is built anew.
TEST(MeterSegments, KeyedOnTheListsMark) {
    TempoMap a;
    for (Tick i = 0; i < 100; ++i) a.meters.push_back({i * 3840, i % 2 == 0 ? 4u : 3u, 4});
    const std::uint64_t written = a.meters.mark();
    EXPECT_NE(written, 0u);

    TempoMap copy = a;
    EXPECT_TRUE(copy.meters.shares_with(a.meters));
    EXPECT_EQ(copy.meters.mark(), written);
    const auto segments = meter_segments_of(a);
    const std::uint64_t builds = meter_segment_builds();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(meter_segments_of(a), segments);
        EXPECT_EQ(meter_segments_of(copy), segments);
        EXPECT_EQ(meter_at_searched(copy, base::kI64Max), a.meters.back());
    }
    EXPECT_EQ(meter_segment_builds(), builds);

    // Through a copy: the copy clones, the original keeps its values and mark.
    const MeterEvent* shared = a.meters.data();
    copy.meters.mut()[99].numerator = 7;
    EXPECT_NE(copy.meters.data(), shared);
    EXPECT_NE(copy.meters.mark(), written);
    EXPECT_EQ(a.meters.mark(), written);
    EXPECT_EQ(meter_segments_of(copy)->meter_at(base::kI64Max), (MeterEvent{99 * 3840, 7, 4}));
    EXPECT_EQ(meter_segment_builds(), builds + 1);

    // In place: `a` is now the sole holder of its values, written where they lie.
    const std::uint64_t before_in_place = a.meters.mark();
    a.meters.mut()[99].numerator = 5;
    EXPECT_EQ(a.meters.data(), shared);
    EXPECT_NE(a.meters.mark(), before_in_place);
    EXPECT_EQ(meter_segments_of(a)->meter_at(base::kI64Max), (MeterEvent{99 * 3840, 5, 4}));
    EXPECT_EQ(meter_segment_builds(), builds + 2);

    // A map read from a file, equal in values, is a list of its own: never
    // taken for another by its mark.
    TempoMap other;
    other.meters = std::vector<MeterEvent>(a.meters.begin(), a.meters.end());
    EXPECT_NE(other.meters.mark(), a.meters.mark());
    EXPECT_EQ(other, a);
}

// The tempo list is shared by copies of the map until one is written; every
// write, in place or into a clone, gives it a new mark, and the segments are
// kept for the mark and the rate: the same list, or a copy not written since,
// builds nothing; a written list, or another rate, builds anew, and its
// conversions are those of the map as it now is.
TEST(TempoSegments, KeptForTheListsMarkAndRate) {
    TempoMap a;
    for (Tick i = 0; i < 100; ++i) a.tempos.push_back({i * 960, 60.0 + static_cast<double>(i)});
    const std::uint64_t written = a.tempos.mark();
    EXPECT_NE(written, 0u);
    const auto agrees = [](const TempoSegments& s, const TempoMap& m, std::uint32_t rate) {
        for (const Tick t : {Tick{0}, Tick{960 * 50 + 7}, Tick{960 * 99}, Tick{960 * 200}})
            if (s.ticks_to_samples(t) != m.ticks_to_samples(t, rate)) return false;
        return true;
    };

    TempoMap copy = a;
    EXPECT_TRUE(copy.tempos.shares_with(a.tempos));
    EXPECT_EQ(copy.tempos.mark(), written);
    const auto segments = tempo_segments_of(a, kRate);
    const std::uint64_t builds = tempo_segment_builds();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tempo_segments_of(a, kRate), segments);
        EXPECT_EQ(tempo_segments_of(copy, kRate), segments);
    }
    EXPECT_EQ(tempo_segment_builds(), builds);

    // Another rate: built for it.
    EXPECT_TRUE(agrees(*tempo_segments_of(a, 44100), a, 44100));
    EXPECT_EQ(tempo_segment_builds(), builds + 1);
    EXPECT_EQ(tempo_segments_of(a, 44100), tempo_segments_of(copy, 44100));
    EXPECT_EQ(tempo_segment_builds(), builds + 1);

    // Through a copy: the copy clones, the original keeps its values and mark.
    const TempoEvent* shared = a.tempos.data();
    copy.tempos.mut()[60].bpm = 240.0;
    EXPECT_NE(copy.tempos.data(), shared);
    EXPECT_NE(copy.tempos.mark(), written);
    EXPECT_EQ(a.tempos.mark(), written);
    EXPECT_TRUE(agrees(*tempo_segments_of(copy, kRate), copy, kRate));
    EXPECT_EQ(tempo_segment_builds(), builds + 2);
    EXPECT_TRUE(agrees(*tempo_segments_of(a, kRate), a, kRate));
    EXPECT_EQ(tempo_segment_builds(), builds + 3);
    // The segments a caller holds stay those of the list it asked for.
    EXPECT_TRUE(agrees(*segments, a, kRate));

    // In place, through the map's own edits: `a` alone holds its values.
    for (const auto& edit : {+[](TempoMap& m) { return m.set_tempo(960 * 30, 200.0); },
                             +[](TempoMap& m) { return m.set_tempo(960 * 30 + 480, 90.0); },
                             +[](TempoMap& m) { return m.scale_tempos(0.5); }}) {
        const std::uint64_t before = a.tempos.mark();
        const std::uint64_t built = tempo_segment_builds();
        ASSERT_TRUE(edit(a));
        EXPECT_NE(a.tempos.mark(), before);
        EXPECT_TRUE(agrees(*tempo_segments_of(a, kRate), a, kRate));
        EXPECT_EQ(tempo_segment_builds(), built + 1);
    }
    const std::uint64_t before_in_place = a.tempos.mark();
    const TempoEvent* where = a.tempos.data();
    a.tempos.mut()[10].bpm = 61.0;
    EXPECT_EQ(a.tempos.data(), where);
    EXPECT_NE(a.tempos.mark(), before_in_place);
    EXPECT_TRUE(agrees(*tempo_segments_of(a, kRate), a, kRate));

    // A map read apart, equal in values, is a list of its own, never taken for
    // another by its mark, yet equal.
    TempoMap other;
    other.tempos = std::vector<TempoEvent>(a.tempos.begin(), a.tempos.end());
    EXPECT_NE(other.tempos.mark(), a.tempos.mark());
    EXPECT_FALSE(other.tempos.shares_with(a.tempos));
    EXPECT_EQ(other, a);
}

TEST(TempoMapJson, RoundTripsInDeclarationOrder) {
    TempoMap m = standard();
    ASSERT_TRUE(m.set_tempo(960, 92.5));
    ASSERT_TRUE(m.set_meter(3840, 7, 8));
    const std::string text = compact_text(m);
    EXPECT_EQ(text,
              R"({"tempos":[{"tick":0,"bpm":120.0},{"tick":960,"bpm":92.5}],)"
              R"("meters":[{"tick":0,"numerator":4,"denominator":4},{"tick":3840,"numerator":7,"denominator":8}]})");
    EXPECT_EQ(read_text<TempoMap>(text), m);

    // A file's order is kept and no range check is applied.
    const auto unsorted = read_text<TempoMap>(
        R"({"meters":[{"tick":9,"numerator":0,"denominator":3}],"tempos":[{"tick":5,"bpm":0},{"tick":1,"bpm":-2.5}]})");
    ASSERT_TRUE(unsorted.has_value()) << unsorted.error();
    EXPECT_EQ(unsorted->tempos, (std::vector<TempoEvent>{{5, 0.0}, {1, -2.5}}));
    EXPECT_EQ(unsorted->meters, (std::vector<MeterEvent>{{9, 0, 3}}));
}

TEST(TempoMapJson, ReaderMessages) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"tempos":[]})", "missing field `meters`"},
        {R"({"tempos":[{"tick":0}],"meters":[]})", "missing field `bpm`"},
        {R"({"tempos":[],"meters":[{"tick":0,"numerator":-1,"denominator":4}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"tempos":[{"tick":0,"bpm":null}],"meters":[]})", "invalid type: null, expected f64"},
        {R"({"tempos":[{"tick":1.5,"bpm":1}],"meters":[]})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"tempos":{},"meters":[]})", "invalid type: map, expected a sequence"},
        {R"("TempoMap")", "invalid type: string \"TempoMap\", expected struct TempoMap"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text<TempoMap>(c.text).error(), c.error) << c.text;
    }
    // Integers are accepted for the tempo; unknown keys are ignored.
    const auto ok = read_text<TempoMap>(R"({"tempos":[{"tick":0,"bpm":90,"x":true}],"meters":[],"y":null})");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->tempos, (std::vector<TempoEvent>{{0, 90.0}}));
}

}  // namespace
}  // namespace quorvane::time
