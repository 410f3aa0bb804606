#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/numeric.h"
#include "time/grid.h"
#include "time/tests/json_helpers.h"

namespace quorvane::time {
namespace {

using testing::compact_text;
using testing::read_text;

constexpr std::uint32_t kRate = 48000;
constexpr FrameRate kFps = FrameRate::Fps25;

TempoMap standard() { return TempoMap::session_default(); }

GridValue note(NoteValue v, bool dotted = false, bool triplet = false) {
    return GridValue(GridValue::Note{v, dotted, triplet});
}

const GridValue kQuarter = note(NoteValue::Quarter);

TEST(GridStep, NoteLengths) {
    const TempoMap m = standard();
    struct Case {
        GridValue grid;
        std::int64_t ticks;
    };
    const Case cases[] = {
        {note(NoteValue::Bar), 3840},
        {note(NoteValue::Half), 1920},
        {kQuarter, 960},
        {note(NoteValue::Eighth), 480},
        {note(NoteValue::Sixteenth), 240},
        {note(NoteValue::ThirtySecond), 120},
        {note(NoteValue::SixtyFourth), 60},
        {note(NoteValue::Quarter, true), 1440},
        {note(NoteValue::Quarter, false, true), 640},
        {note(NoteValue::Quarter, true, true), 960},
        {note(NoteValue::SixtyFourth, false, true), 40},
        {note(NoteValue::Bar, true, true), 3840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid.label());
        EXPECT_EQ(note_ticks(std::get<GridValue::Note>(c.grid.kind), m, 0), c.ticks);
        for (Position p : {Position{0}, Position{12345}, Position{-50000}}) {
            EXPECT_EQ(c.grid.step_samples(p, kRate, m, kFps), c.ticks * 25);
        }
    }
    // One tick triplets to the minimum of one.
    TempoMap tiny;
    tiny.meters = {{0, 1, 4096}};
    EXPECT_EQ(note_ticks({NoteValue::Bar, false, true}, tiny, 0), 1);
}

TEST(GridStep, FollowsTempoAndMeterAtThePosition) {
    TempoMap m = standard();
    ASSERT_TRUE(m.set_tempo(960, 60.0));
    EXPECT_EQ(kQuarter.step_samples(0, kRate, m, kFps), 24000);
    EXPECT_EQ(kQuarter.step_samples(24000, kRate, m, kFps), 48000);
    EXPECT_EQ(kQuarter.step_samples(12000, kRate, m, kFps), 12000 + 24000);  // straddles the change

    TempoMap meters = standard();
    ASSERT_TRUE(meters.set_meter(3840, 7, 8));
    EXPECT_EQ(note(NoteValue::Bar).step_samples(0, kRate, meters, kFps), 96000);
    EXPECT_EQ(note(NoteValue::Bar).step_samples(96000, kRate, meters, kFps), 3360 * 25);
}

TEST(GridStep, FixedSteps) {
    const TempoMap m = standard();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        GridValue grid;
        FrameRate fps;
        std::int64_t step;
    };
    const Case cases[] = {
        {GridValue::Samples{0}, kFps, 1},
        {GridValue::Samples{-5}, kFps, 1},
        {GridValue::Samples{4800}, kFps, 4800},
        {GridValue::Frames{0}, kFps, 1920},
        {GridValue::Frames{-3}, kFps, 1920},
        {GridValue::Frames{1}, kFps, 1920},
        {GridValue::Frames{1}, FrameRate::Fps29_97, 1602},
        {GridValue::Frames{5}, FrameRate::Fps29_97, 8008},
        {GridValue::Frames{base::kI64Max}, kFps, 1920LL * 1000000},
        {GridValue::Seconds{0.0}, kFps, 1},
        {GridValue::Seconds{-1.0}, kFps, 1},
        {GridValue::Seconds{0.5}, kFps, 24000},
        {GridValue::Seconds{7200.0}, kFps, 3600LL * 48000},
        {GridValue::Seconds{inf}, kFps, 3600LL * 48000},
        {GridValue::Seconds{nan}, kFps, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid.label());
        EXPECT_EQ(c.grid.step_samples(777, kRate, m, c.fps), c.step);
    }
    // A huge rate times a long step stays in range; a zero rate still steps.
    EXPECT_EQ(GridValue(GridValue::Seconds{3600.0}).step_samples(0, 4294967295u, m, kFps), 15461882262000);
    EXPECT_EQ(GridValue(GridValue::Frames{1}).step_samples(0, 0, m, kFps), 1);
}

TEST(GridLines, LineAtOrBeforeSnapAndNext) {
    const TempoMap m = standard();
    struct Case {
        GridValue grid;
        Position position, line, snapped, next;
    };
    const Case cases[] = {
        {kQuarter, 0, 0, 0, 24000},
        {kQuarter, 100, 0, 0, 24000},
        {kQuarter, 11999, 0, 0, 24000},
        {kQuarter, 12000, 0, 0, 24000},  // a tie goes to the earlier line
        {kQuarter, 12001, 0, 24000, 24000},
        {kQuarter, 23999, 0, 24000, 24000},
        {kQuarter, 24000, 24000, 24000, 48000},
        {kQuarter, -1, -24000, 0, 0},
        {kQuarter, -24001, -48000, -24000, -24000},
        {note(NoteValue::Bar), 100000, 96000, 96000, 192000},
        {GridValue::Samples{100}, -1, -100, 0, 0},
        {GridValue::Samples{100}, 250, 200, 200, 300},
        {GridValue::Samples{100}, 251, 200, 300, 300},
        {GridValue::Frames{1}, 1919, 0, 1920, 1920},
        {GridValue::Seconds{1.0}, -48001, -96000, -48000, -48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid.label() + " at " + std::to_string(c.position));
        EXPECT_EQ(c.grid.line_at_or_before(c.position, kRate, m, kFps), c.line);
        EXPECT_EQ(c.grid.snap(c.position, kRate, m, kFps), c.snapped);
        EXPECT_EQ(c.grid.next_line(c.position, kRate, m, kFps), c.next);
    }
}

TEST(GridLines, NoteLinesRestartAtEveryBar) {
    TempoMap m;
    m.meters = {{0, 7, 8}};
    const std::vector<Position> got = kQuarter.lines(0, 8000 * 25, kRate, m, kFps, 100);
    std::vector<Position> ticks;
    for (Position p : got) ticks.push_back(p / 25);
    EXPECT_EQ(ticks, (std::vector<Position>{0, 960, 1920, 2880, 3360, 4320, 5280, 6240, 6720, 7680}));
    EXPECT_EQ(kQuarter.step_samples(2880 * 25, kRate, m, kFps), 24000);  // the step is still a quarter
    EXPECT_EQ(kQuarter.next_line(2880 * 25, kRate, m, kFps), 3360 * 25);
    EXPECT_EQ(kQuarter.snap(3300 * 25, kRate, m, kFps), 3360 * 25);
}

TEST(GridLines, ListsAreBoundedAndHalfOpen) {
    const TempoMap m = standard();
    EXPECT_EQ(kQuarter.lines(0, 96000, kRate, m, kFps, 3), (std::vector<Position>{0, 24000, 48000}));
    EXPECT_EQ(kQuarter.lines(0, 96000, kRate, m, kFps, 10), (std::vector<Position>{0, 24000, 48000, 72000}));
    EXPECT_EQ(kQuarter.lines(1, 24000, kRate, m, kFps, 10), std::vector<Position>{});
    EXPECT_EQ(kQuarter.lines(0, 0, kRate, m, kFps, 10), std::vector<Position>{});
    EXPECT_EQ(kQuarter.lines(0, 96000, kRate, m, kFps, 0), std::vector<Position>{});
    EXPECT_EQ(kQuarter.lines(-30000, 1, kRate, m, kFps, 10), (std::vector<Position>{-24000, 0}));
    // Near the end of the range the saturated step stops the walk.
    const GridValue three = GridValue::Samples{3};
    const std::vector<Position> top = three.lines(base::kI64Max - 7, base::kI64Max, kRate, m, kFps, 100);
    EXPECT_EQ(top, (std::vector<Position>{base::kI64Max - 7, base::kI64Max - 4, base::kI64Max - 1}));
}

TEST(GridExtremes, NothingOverflowsAtThe64BitLimits) {
    const TempoMap m = standard();
    const GridValue three = GridValue::Samples{3};
    // 3 × floor(−2^63 / 3) lies below −2^63: saturates.
    EXPECT_EQ(three.line_at_or_before(base::kI64Min, kRate, m, kFps), base::kI64Min);
    EXPECT_EQ(three.line_at_or_before(base::kI64Max, kRate, m, kFps), base::kI64Max - 1);
    EXPECT_EQ(three.next_line(base::kI64Max, kRate, m, kFps), base::kI64Max);
    EXPECT_EQ(three.snap(base::kI64Max, kRate, m, kFps), base::kI64Max);  // the saturated next line is nearer
    const GridValue grids[] = {kQuarter, note(NoteValue::Bar, true, true), GridValue::Seconds{3600.0},
                               GridValue::Frames{1000000}, GridValue::Samples{base::kI64Max}};
    for (const GridValue& g : grids) {
        for (Position p : {base::kI64Min, base::kI64Min + 1, Position{-1}, Position{0}, base::kI64Max - 1, base::kI64Max}) {
            SCOPED_TRACE(g.label() + " at " + std::to_string(p));
            EXPECT_GE(g.step_samples(p, kRate, m, kFps), 1);
            (void)g.line_at_or_before(p, kRate, m, kFps);
            (void)g.snap(p, kRate, m, kFps);
            EXPECT_GE(g.next_line(p, kRate, m, kFps), p);
            EXPECT_LE(g.lines(p, base::kI64Max, kRate, m, kFps, 5).size(), 5u);
        }
    }
}

// Every line of a note grid placed between two ticks, enumerated bar by bar
// from the map's own bar starts: each bar start, then the bar's steps up to the
// next bar start. Positions are the lines' rounded samples, ascending, each once.
std::vector<Position> enumerate_lines(const GridValue::Note& n, const TempoMap& m, std::uint32_t rate, Tick from,
                                      Tick to) {
    std::vector<Position> out;
    const std::int64_t first = m.bar_beat_at_tick(from).bar - 1;
    const std::int64_t last = m.bar_beat_at_tick(to).bar + 1;
    for (std::int64_t bar = first; bar <= last; ++bar) {
        const Tick start = m.bar_start_tick(bar);
        const Tick next = m.bar_start_tick(bar + 1);
        const std::int64_t h = note_ticks(n, m, start);
        for (Tick t = start; t < next; t += h) out.push_back(base::saturating_round(m.ticks_to_samples(t, rate)));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// What the three operations must give at p over an enumeration that reaches
// well past p on both sides.
struct Expected {
    Position before, next, snapped;
};
Expected expected_at(const std::vector<Position>& lines, Position p) {
    const auto after = std::upper_bound(lines.begin(), lines.end(), p);
    const Position before = *(after - 1);
    const Position next = *after;
    return {before, next, next - p < p - before ? next : before};
}

// The reference walk over the public, uncached operations.
std::vector<Position> reference_lines(const GridValue& g, Position start, Position end, const TempoMap& m,
                                      std::size_t largest) {
    std::vector<Position> out;
    Position f = g.line_at_or_before(start, kRate, m, kFps);
    while (f < end && out.size() < largest) {
        if (f >= start) out.push_back(f);
        f = g.next_line(f, kRate, m, kFps);
    }
    return out;
}

TEST(GridLines, ManyTempoEventsGiveTheSameLinesAndInvariantsHold) {
    std::mt19937_64 rng(5);
    const GridValue grids[] = {kQuarter, note(NoteValue::Bar), note(NoteValue::Eighth, true, false),
                               note(NoteValue::Sixteenth, false, true)};
    for (int trial = 0; trial < 40; ++trial) {
        TempoMap m = standard();
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(m.set_tempo(static_cast<Tick>(rng() % 200000), 40.0 + static_cast<double>(rng() % 2000) / 10));
        }
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(m.set_meter(static_cast<Tick>(rng() % 200000), 1 + static_cast<std::uint32_t>(rng() % 9),
                                    8));
        }
        for (const GridValue& g : grids) {
            const Position start = static_cast<Position>(rng() % 2000000) - 100000;
            const Position end = start + 3000000;
            const std::vector<Position> lines = g.lines(start, end, kRate, m, kFps, 1000);
            ASSERT_EQ(lines, reference_lines(g, start, end, m, 1000)) << "trial " << trial << " " << g.label();
            for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_LT(lines[i - 1], lines[i]);
            for (int k = 0; k < 20; ++k) {
                const Position p = start + static_cast<Position>(rng() % 3000000);
                const Position before = g.line_at_or_before(p, kRate, m, kFps);
                const Position next = g.next_line(p, kRate, m, kFps);
                const Position snapped = g.snap(p, kRate, m, kFps);
                ASSERT_LE(before, p);
                ASSERT_GT(next, p);
                ASSERT_TRUE(snapped == before || snapped > p) << p;
            }
        }
    }
}

// Lines are compared where they are placed: a line is at or before itself, a
// snapped position is a line, and stepping back from just before a line finds
// the line before it, never one further back. Random grids of every kind over
// random tempo and meter changes, where lines often fall between samples.
TEST(GridLines, LinesAreAtOrBeforeThemselvesOnRandomGrids) {
    std::mt19937_64 rng(65);
    const auto pick = [&](std::uint64_t n) { return rng() % n; };
    int checked_notes = 0;
    for (int trial = 0; trial < 300; ++trial) {
        TempoMap m = standard();
        for (std::uint64_t i = 0, n = pick(6); i < n; ++i)
            ASSERT_TRUE(m.set_tempo(static_cast<Tick>(pick(400000)), 5.0 + static_cast<double>(pick(99500)) / 100.0));
        for (std::uint64_t i = 0, n = pick(4); i < n; ++i) {
            const std::uint32_t denominators[] = {1, 2, 4, 8, 16, 32, 64};
            ASSERT_TRUE(m.set_meter(static_cast<Tick>(pick(400000)), 1 + static_cast<std::uint32_t>(pick(64)),
                                    denominators[pick(7)]));
        }
        const std::uint32_t rates[] = {44100, 48000, 96000};
        const std::uint32_t rate = rates[pick(3)];
        const FrameRate fps = kFrameRates[pick(kFrameRates.size())];
        GridValue g;
        switch (pick(4)) {
            case 0:
                g = note(static_cast<NoteValue>(pick(7)), pick(2) == 1, pick(2) == 1);
                ++checked_notes;
                break;
            case 1: g = GridValue(GridValue::Seconds{static_cast<double>(pick(100000)) / 7919.0}); break;
            case 2: g = GridValue(GridValue::Frames{static_cast<std::int64_t>(pick(50))}); break;
            default: g = GridValue(GridValue::Samples{static_cast<std::int64_t>(pick(30000))}); break;
        }
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << g.label() << " at " << rate);
        for (int k = 0; k < 40; ++k) {
            const Position p = static_cast<Position>(pick(40000000)) - 2000000;
            const Position snapped = g.snap(p, rate, m, fps);
            const Position before = g.line_at_or_before(p, rate, m, fps);
            ASSERT_LE(before, p);
            ASSERT_EQ(g.line_at_or_before(snapped, rate, m, fps), snapped) << p;
            ASSERT_EQ(g.snap(before, rate, m, fps), before) << p;
            ASSERT_EQ(g.line_at_or_before(before, rate, m, fps), before) << p;
        }
        const Position start = static_cast<Position>(pick(40000000)) - 2000000;
        const std::vector<Position> lines = g.lines(start, start + 2000000, rate, m, fps, 200);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ASSERT_EQ(g.line_at_or_before(lines[i], rate, m, fps), lines[i]);
            // The line before a line is the one listed before it: no line is skipped.
            ASSERT_EQ(g.line_at_or_before(lines[i] - 1, rate, m, fps), lines[i - 1]) << lines[i];
        }
    }
    EXPECT_GT(checked_notes, 50);
}

// Every bar start is a line, also when the grid's step is longer than the bar
// or a step would land past the next bar start: 120 bpm at 48000 Hz (25 samples
// a tick) in 1/16 (bars of 240 ticks = 6000 samples), and in 5/16 with a
// dotted quarter (1440 ticks against bars of 1200).
TEST(GridLines, BarStartsAreLinesWhenTheStepIsLongerThanTheBar) {
    TempoMap sixteenth = standard();
    sixteenth.meters = {{0, 1, 16}};
    TempoMap five = standard();
    five.meters = {{0, 5, 16}};
    struct Case {
        GridValue grid;
        const TempoMap* map;
        Position position, line, snapped, next;
    };
    const Case cases[] = {
        {note(NoteValue::Eighth), &sixteenth, 7000, 6000, 6000, 12000},
        {note(NoteValue::Eighth), &sixteenth, 10000, 6000, 12000, 12000},
        {note(NoteValue::Eighth), &sixteenth, 6000, 6000, 6000, 12000},
        {note(NoteValue::Eighth), &sixteenth, -1, -6000, 0, 0},
        {note(NoteValue::Bar, true, false), &sixteenth, 8999, 6000, 6000, 12000},
        {note(NoteValue::Quarter, true, false), &five, 29999, 0, 30000, 30000},
        {note(NoteValue::Quarter, true, false), &five, 30001, 30000, 30000, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid.label() + " at " + std::to_string(c.position));
        EXPECT_EQ(c.grid.line_at_or_before(c.position, kRate, *c.map, kFps), c.line);
        EXPECT_EQ(c.grid.snap(c.position, kRate, *c.map, kFps), c.snapped);
        EXPECT_EQ(c.grid.next_line(c.position, kRate, *c.map, kFps), c.next);
    }
    EXPECT_EQ(note(NoteValue::Eighth).lines(0, 30000, kRate, sixteenth, kFps, 100),
              (std::vector<Position>{0, 6000, 12000, 18000, 24000}));
    EXPECT_EQ(note(NoteValue::Quarter, true, false).lines(0, 90001, kRate, five, kFps, 100),
              (std::vector<Position>{0, 30000, 60000, 90000}));
}

// The three walks against the enumerated lines over random maps (tempos 5 to
// 1000, meters 1/64 to 64/1 on and off bar lines), rates from 8000 to 768000
// and every note grid, near bar starts and anywhere.
TEST(GridLines, NoteWalksAgreeWithEnumeratedLines) {
    std::mt19937_64 rng(1103);
    const auto pick = [&](std::uint64_t n) { return rng() % n; };
    const std::uint32_t rates[] = {8000, 44100, 48000, 96000, 192000, 768000};
    const std::uint32_t denominators[] = {1, 2, 4, 8, 16, 32, 64};
    int probes_at_lines = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        TempoMap m;
        m.tempos = {{0, 5.0 + static_cast<double>(pick(99500)) / 100.0}};
        m.meters = {{0, 1 + static_cast<std::uint32_t>(pick(16)), denominators[pick(7)]}};
        for (std::uint64_t i = 0, n = pick(5); i < n; ++i)
            ASSERT_TRUE(m.set_tempo(static_cast<Tick>(pick(200000)), 5.0 + static_cast<double>(pick(99500)) / 100.0));
        for (std::uint64_t i = 0, n = pick(4); i < n; ++i)
            ASSERT_TRUE(m.set_meter(static_cast<Tick>(pick(200000)), 1 + static_cast<std::uint32_t>(pick(64)),
                                    denominators[pick(7)]));
        if (pick(4) == 0) {
            // A meter change off the bar line, as files may hold: a short bar before it.
            m.meters.push_back({m.meters.back().tick + 1 + static_cast<Tick>(pick(5000)),
                                1 + static_cast<std::uint32_t>(pick(8)), denominators[pick(7)]});
        }
        const std::uint32_t rate = rates[pick(std::size(rates))];
        const GridValue::Note n{static_cast<NoteValue>(pick(7)), pick(2) == 1, pick(2) == 1};
        const GridValue g(n);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << g.label() << " at " << rate);
        // Around a random tick: a bar start, a sample either side of one, or anywhere.
        Tick around = static_cast<Tick>(pick(400000)) - 20000;
        if (pick(2) == 0) around = m.bar_start_tick(m.bar_beat_at_tick(around).bar);
        const std::vector<Position> lines = enumerate_lines(n, m, rate, around - 2, around + 2);
        const Position centre = base::saturating_round(m.ticks_to_samples(around, rate));
        std::vector<Position> probes = {centre - 1, centre, centre + 1};
        for (int k = 0; k < 6; ++k) probes.push_back(centre + static_cast<Position>(pick(4001)) - 2000);
        for (const Position line : lines) {
            if (line > centre - 2000 && line < centre + 2000) {
                probes.insert(probes.end(), {line - 1, line, line + 1});
                ++probes_at_lines;
            }
        }
        for (const Position p : probes) {
            if (p <= lines.front() || p >= lines.back()) continue;
            const Expected want = expected_at(lines, p);
            ASSERT_EQ(g.line_at_or_before(p, rate, m, kFps), want.before) << p;
            ASSERT_EQ(g.next_line(p, rate, m, kFps), want.next) << p;
            ASSERT_EQ(g.snap(p, rate, m, kFps), want.snapped) << p;
        }
        // `lines` over a span inside the enumeration, with and without the cached segments.
        const Position start = lines[lines.size() / 4] + static_cast<Position>(pick(3)) - 1;
        const Position end = lines[lines.size() * 3 / 4] + static_cast<Position>(pick(3)) - 1;
        std::vector<Position> want;
        for (const Position line : lines)
            if (line >= start && line < end && want.size() < 300) want.push_back(line);
        ASSERT_EQ(g.lines(start, end, rate, m, kFps, 300), want);
        TempoMap many = m;
        while (many.tempos.size() < 12) many.tempos.push_back({many.tempos.back().tick + 10000000, 100.0});
        ASSERT_EQ(g.lines(start, end, rate, many, kFps, 300), want) << "with cached segments";
    }
    EXPECT_GT(probes_at_lines, 1000);
}

// Maps of hundreds of meter changes, on and off the bar lines, give the lines
// that the map's own bar walks enumerate; an edit in place of one meter (the
// list keeps its length) moves the lines after it.
TEST(GridLines, ManyMeterChangesGiveTheEnumeratedLines) {
    std::mt19937_64 rng(4051);
    const std::uint32_t denominators[] = {1, 2, 4, 8, 16, 32, 64};
    for (int trial = 0; trial < 40; ++trial) {
        TempoMap m = standard();
        Tick tick = 0;
        for (int i = 0; i < 400; ++i) {
            tick += 1 + static_cast<Tick>(rng() % 12000);
            m.meters.push_back({tick, 1 + static_cast<std::uint32_t>(rng() % 16), denominators[rng() % 7]});
        }
        const GridValue::Note n{trial % 2 == 0 ? NoteValue::Bar : NoteValue::Eighth, false, trial % 5 == 0};
        const GridValue g(n);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << g.label());
        const Tick from = static_cast<Tick>(rng() % (tick / 2));
        const Tick to = from + 200000;
        const std::vector<Position> lines = enumerate_lines(n, m, kRate, from, to);
        const Position start = base::saturating_round(m.ticks_to_samples(from, kRate));
        const Position end = base::saturating_round(m.ticks_to_samples(to, kRate));
        std::vector<Position> want;
        for (const Position line : lines)
            if (line >= start && line < end) want.push_back(line);
        ASSERT_EQ(g.lines(start, end, kRate, m, kFps, 100000), want);
        const Position probe = (start + end) / 2;
        ASSERT_EQ(g.line_at_or_before(probe, kRate, m, kFps), expected_at(lines, probe).before);
        ASSERT_EQ(g.next_line(probe, kRate, m, kFps), expected_at(lines, probe).next);

        // One meter in the view changed in place.
        auto& list = m.meters.mut();
        const auto in_view = std::find_if(list.begin(), list.end(), [&](const MeterEvent& e) {
            return e.tick > from + 1000 && e.tick < to - 1000;
        });
        if (in_view == list.end()) continue;
        in_view->numerator = in_view->numerator % 16 + 1;
        std::vector<Position> edited;
        for (const Position line : enumerate_lines(n, m, kRate, from, to))
            if (line >= start && line < end) edited.push_back(line);
        ASSERT_EQ(g.lines(start, end, kRate, m, kFps, 100000), edited) << "after the edit";
    }
}

// A long map's grid asks go through its segments, kept for the tempo list's
// mark: asks of the map or of a copy not written since build nothing, and a
// write to the list, in place or through a copy, is seen by the next ask.
TEST(GridLines, LongTempoMapsKeepTheirSegmentsWhileTheListStays) {
    TempoMap m = standard();
    m.tempos = {};
    for (Tick i = 0; i < 64; ++i) m.tempos.push_back({i * 960, 100.0 + static_cast<double>(i)});
    // The quarter at tick 960 × 40, worked out by the map's own walk.
    const auto quarter_at_40 = [](const TempoMap& map) {
        return base::saturating_round(map.ticks_to_samples(960 * 41, kRate)) -
               base::saturating_round(map.ticks_to_samples(960 * 40, kRate));
    };
    const auto asked = [&](const TempoMap& map) {
        const Position at = base::saturating_round(map.ticks_to_samples(960 * 40, kRate));
        EXPECT_EQ(kQuarter.snap(at + 5, kRate, map, kFps), at);
        EXPECT_EQ(kQuarter.next_line(at + 5, kRate, map, kFps), at + quarter_at_40(map));
        return kQuarter.step_samples(at, kRate, map, kFps);
    };
    EXPECT_EQ(asked(m), quarter_at_40(m));
    const std::uint64_t builds = tempo_segment_builds();
    const TempoMap copy = m;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(asked(m), quarter_at_40(m));
        EXPECT_EQ(asked(copy), quarter_at_40(m));
        (void)kQuarter.lines(0, 48000 * 10, kRate, copy, kFps, 1000);
    }
    EXPECT_EQ(tempo_segment_builds(), builds);

    // Through a copy: the copy's asks see its tempo, the original's its own.
    TempoMap faster = m;
    faster.tempos.mut()[40].bpm = 280.0;
    EXPECT_EQ(asked(faster), quarter_at_40(faster));
    EXPECT_NE(quarter_at_40(faster), quarter_at_40(m));
    EXPECT_EQ(asked(m), quarter_at_40(m));
    // In place: `m` alone holds its list.
    const std::int64_t before = quarter_at_40(m);
    ASSERT_TRUE(m.set_tempo(960 * 40, 30.0));
    EXPECT_NE(quarter_at_40(m), before);
    EXPECT_EQ(asked(m), quarter_at_40(m));
}

// A map that no repaired session holds still gives answers in bounded time:
// tempos below zero, zero, not finite or absurdly large, in any mix, and a zero
// rate. Every walk ends, lists stay bounded and ascending, the next line is
// never before the position.
TEST(GridLines, WalksEndOnAnyTempoMap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<TempoEvent>> maps = {
        {{0, -120.0}},
        {{0, 0.0}},
        {{0, nan}},
        {{0, inf}},
        {{0, -inf}},
        {{0, 1e300}},
        {{0, 1e-300}},
        {{0, 120.0}, {960, -120.0}, {1920, 60.0}},
        {{0, -60.0}, {3840, 120.0}},
        {{0, 120.0}, {100, nan}, {200, 90.0}},
    };
    const GridValue grids[] = {note(NoteValue::Quarter), note(NoteValue::Bar), note(NoteValue::SixtyFourth, false, true),
                               GridValue::Seconds{0.5}};
    for (const auto& tempos : maps) {
        TempoMap m = standard();
        m.tempos = tempos;
        for (const std::uint32_t rate : {0u, 48000u}) {
            for (const GridValue& g : grids) {
                for (const Position p : {base::kI64Min, Position{-5000000}, Position{-1}, Position{0}, Position{1},
                                         Position{123457}, Position{96000000}, base::kI64Max}) {
                    SCOPED_TRACE(::testing::Message() << g.label() << " bpm " << tempos[0].bpm << " rate " << rate
                                                      << " at " << p);
                    (void)g.line_at_or_before(p, rate, m, kFps);
                    (void)g.snap(p, rate, m, kFps);
                    EXPECT_GE(g.next_line(p, rate, m, kFps), p);
                    const std::vector<Position> got = g.lines(p, base::sat_add(p, 10000000), rate, m, kFps, 50);
                    EXPECT_LE(got.size(), 50u);
                    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
                    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
                }
            }
        }
    }
}

// The lines of `grid` over [start, end) on a thread of its own, or nullopt
// when the walk has not ended after a minute (it takes microseconds): a walk
// that never ends fails its test instead of stalling the whole run. The thread
// works on its own copies, so it may safely be left behind.
std::optional<std::vector<Position>> lines_if_they_end(GridValue grid, Position start, Position end,
                                                       std::uint32_t rate, TempoMap map, std::size_t largest) {
    auto result = std::make_shared<std::promise<std::vector<Position>>>();
    std::future<std::vector<Position>> done = result->get_future();
    std::thread([=] { result->set_value(grid.lines(start, end, rate, map, kFps, largest)); }).detach();
    if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::nullopt;
    return done.get();
}

// Tempo and meter changes out of tick order or before tick 0, as a crafted
// file holds them before the repair: ticks and samples stop agreeing, and the
// line at or before the view's start can lie 10^17 ticks before the ticks that
// are placed in the view. The walk seeks forward instead of stepping there bar
// by bar, so it ends at once; the lines stay ascending and inside the span.
TEST(GridLines, WalksEndOnChangesOutOfTickOrder) {
    constexpr Tick kFar = -136770439831217638;
    std::vector<TempoEvent> twelve = {{-1, 587.9}, {-1, 587.9}, {kFar, 5.0}};
    twelve.insert(twelve.end(), 12, TempoEvent{0, 5.0});
    const std::vector<MeterEvent> common = {{0, 4, 4}};
    struct Case {
        const char* name;
        std::vector<TempoEvent> tempos;
        std::vector<MeterEvent> meters;
    };
    const Case cases[] = {
        {"120 at 0, 120 far before 0", {{0, 120.0}, {kFar, 120.0}}, common},
        {"587.9 twice at -1, 5 far before 0, 5 twelve times at 0", twelve, common},
        {"120 at 0, 120 at -1, 60 far before 0", {{0, 120.0}, {-1, 120.0}, {kFar, 60.0}}, common},
        {"a change 10^17 ticks on listed before one at 960",
         {{0, 120.0}, {100000000000000000, 60.0}, {960, 90.0}}, common},
        {"a meter far before 0", {{0, 120.0}}, {{0, 4, 4}, {kFar, 3, 4}}},
        {"meters out of order", {{0, 120.0}}, {{0, 4, 4}, {100000000000000000, 1, 64}, {3840, 7, 8}}},
        {"both", {{0, 120.0}, {-1, 120.0}, {kFar, 60.0}}, {{0, 4, 4}, {kFar, 3, 4}}},
    };
    const GridValue grids[] = {note(NoteValue::Bar), kQuarter, note(NoteValue::SixtyFourth, false, true)};
    struct Span {
        Position start, end;
    };
    const Span spans[] = {{0, 1000000}, {-1000000, 1000000}, {1000000000, 1001000000}};
    for (const Case& c : cases) {
        TempoMap m;
        m.tempos = c.tempos;
        m.meters = c.meters;
        for (const std::uint32_t rate : {48000u, 44100u}) {
            for (const GridValue& g : grids) {
                for (const Span& span : spans) {
                    SCOPED_TRACE(::testing::Message() << c.name << ", " << g.label() << " at " << rate << " over "
                                                      << span.start << ".." << span.end);
                    const auto got = lines_if_they_end(g, span.start, span.end, rate, m, 600);
                    ASSERT_TRUE(got) << "the walk did not end";
                    EXPECT_LE(got->size(), 600u);
                    EXPECT_TRUE(std::adjacent_find(got->begin(), got->end(), std::greater_equal<>()) == got->end());
                    for (const Position p : *got) {
                        EXPECT_GE(p, span.start);
                        EXPECT_LT(p, span.end);
                    }
                }
            }
        }
    }
}

// Where the timeline does reach the view, the walk that seeks forward finds
// its lines. With 120 bpm at 0 and at tick 38400 (bar 11, sample 960000) and
// 60 bpm listed after them 10^17 ticks before 0, ticks up to 38400 lie at 25
// samples each and later ones past 3 × 10^18, while the position 960000
// converts to a tick 7 × 10^16 before 0: stepping from there bar by bar would
// take 10^13 steps. The one bar line in the view is bar 11's.
TEST(GridLines, SeekingForwardFindsTheLinesInTheView) {
    TempoMap m = standard();
    m.tempos = {{0, 120.0}, {38400, 120.0}, {-136770439831217638, 60.0}};
    const auto got = lines_if_they_end(note(NoteValue::Bar), 960000, 2000000, kRate, m, 600);
    ASSERT_TRUE(got) << "the walk did not end";
    EXPECT_EQ(*got, std::vector<Position>{960000});
    // Just before it the map still agrees with itself: no seek, the usual lines.
    EXPECT_EQ(note(NoteValue::Bar).lines(800000, 960000, kRate, m, kFps, 600), std::vector<Position>{864000});
}

TEST(GridLabel, Texts) {
    struct Case {
        GridValue grid;
        const char* text;
    };
    const Case cases[] = {
        {note(NoteValue::Bar), "1 bar"},
        {note(NoteValue::Half), "1/2 note"},
        {note(NoteValue::Sixteenth, false, true), "1/16 note triplet"},
        {note(NoteValue::Eighth, true), "1/8 note dotted"},
        {note(NoteValue::Quarter, true, true), "1/4 note dotted triplet"},
        {note(NoteValue::ThirtySecond), "1/32 note"},
        {note(NoteValue::SixtyFourth), "1/64 note"},
        {GridValue::Seconds{0.25}, "0.250 sec"},
        {GridValue::Seconds{0.5}, "0.500 sec"},
        {GridValue::Seconds{1.0005}, "1.000 sec"},
        {GridValue::Seconds{-2.0}, "-2.000 sec"},
        {GridValue::Frames{1}, "1 frame"},
        {GridValue::Frames{0}, "0 frames"},
        {GridValue::Frames{24}, "24 frames"},
        {GridValue::Frames{-1}, "-1 frames"},
        {GridValue::Samples{480}, "480 samples"},
        {GridValue::Samples{1}, "1 samples"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.grid.label(), c.text);
}

TEST(GridJson, FormsRoundTrip) {
    struct Case {
        GridValue grid;
        const char* text;
    };
    const Case cases[] = {
        {note(NoteValue::Sixteenth, false, true), R"({"Note":{"value":"Sixteenth","dotted":false,"triplet":true}})"},
        {note(NoteValue::ThirtySecond, true, false),
         R"({"Note":{"value":"ThirtySecond","dotted":true,"triplet":false}})"},
        {GridValue::Seconds{0.5}, R"({"Seconds":0.5})"},
        {GridValue::Seconds{1.0}, R"({"Seconds":1.0})"},
        {GridValue::Frames{1}, R"({"Frames":1})"},
        {GridValue::Samples{4800}, R"({"Samples":4800})"},
        {GridValue::Samples{-3}, R"({"Samples":-3})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact_text(c.grid), c.text);
        EXPECT_EQ(read_text<GridValue>(c.text), c.grid) << c.text;
    }
    // Integers are accepted for seconds; the record may come as an array.
    EXPECT_EQ(read_text<GridValue>(R"({"Seconds":2})"), GridValue(GridValue::Seconds{2.0}));
    EXPECT_EQ(read_text<GridValue>(R"({"Note":["Bar",true,false]})"), note(NoteValue::Bar, true, false));
    EXPECT_EQ(read_text<GridValue>(R"({"Note":{"triplet":false,"dotted":false,"value":"Half","x":1}})"),
              note(NoteValue::Half));
}

TEST(GridJson, ReaderMessages) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"note":{"value":"Bar","dotted":false,"triplet":false}})",
         "unknown variant `note`, expected one of `Note`, `Seconds`, `Frames`, `Samples`"},
        {R"("Seconds")", "invalid type: unit variant, expected variant `Seconds` with data"},
        {R"({"Note":{"value":"Sixteenth","dotted":false}})", "missing field `triplet`"},
        {R"({"Note":{"value":"sixteenth","dotted":false,"triplet":false}})",
         "unknown variant `sixteenth`, expected one of `Bar`, `Half`, `Quarter`, `Eighth`, `Sixteenth`, "
         "`ThirtySecond`, `SixtyFourth`"},
        {R"({"Frames":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"Seconds":null})", "invalid type: null, expected f64"},
        {R"({"Seconds":1,"Frames":2})", "invalid value: map, expected map with a single key"},
        {"[1]", "invalid type: sequence, expected string or map"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_text<GridValue>(c.text).error(), c.error) << c.text;
}

}  // namespace
}  // namespace quorvane::time
