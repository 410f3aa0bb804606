// GridValue::lines for a quarter-note grid over a ten-minute view at 48 kHz
// (about 1200 lines), with a tempo map of one event and of 5,000 events. The
// goal is under 1 ms per call with 5,000 events; the one-event figure is shown
// beside it for scale. The uncached walk (the same lines through the public
// per-position operations) shows what the segment cache saves. Runs of all three
// are interleaved.
// Times are the measuring thread's CPU time, so waiting for a core on a busy
// machine is not counted.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "base/numeric.h"
#include "time/grid.h"

namespace {

// Saturating arithmetic comes from the base library.
using quorvane::base::sat_add;

using namespace quorvane::time;
namespace qb = quorvane::bench;

constexpr std::uint32_t kRate = 48000;
constexpr Position kView = 600LL * kRate;
const GridValue kQuarter{GridValue::Note{NoteValue::Quarter, false, false}};

TempoMap map_with(int events) {
    TempoMap m = TempoMap::session_default();
    std::mt19937 rng(1);
    // Spread over the ten minutes at about 120 bpm (1,152,000 ticks).
    const Tick spacing = 1152000 / events;
    for (int i = 1; i < events; ++i) {
        (void)m.set_tempo(i * spacing, 60.0 + static_cast<double>(rng() % 1200) / 10.0);
    }
    return m;
}

volatile std::size_t g_sink = 0;

std::vector<Position> uncached_walk(const TempoMap& m) {
    std::vector<Position> out;
    Position f = kQuarter.line_at_or_before(0, kRate, m, FrameRate::Fps25);
    while (f < kView) {
        if (f >= 0) out.push_back(f);
        const Position g = sat_add(f, kQuarter.step_samples(f, kRate, m, FrameRate::Fps25));
        Position h = kQuarter.line_at_or_before(g, kRate, m, FrameRate::Fps25);
        if (h <= f) h = g;
        if (h <= f) break;
        f = h;
    }
    return out;
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread (all work here runs in it)\n");
    const TempoMap one = map_with(1);
    const TempoMap many = map_with(5000);
    const auto lines = [](const TempoMap& m) { return kQuarter.lines(0, kView, kRate, m, FrameRate::Fps25, 100000); };
    const std::size_t count = lines(many).size();
    if (uncached_walk(many) != lines(many)) {
        std::fprintf(stderr, "the uncached walk and GridValue::lines disagree\n");
        return 1;
    }
    const auto r = qb::interleave({
        {"5000", qb::batched([&] { g_sink = lines(many).size(); })},
        {"1", qb::batched([&] { g_sink = lines(one).size(); })},
        {"uncached", qb::batched([&] { g_sink = uncached_walk(many).size(); })},
    });
    if (!r) return 1;
    std::printf("quarter-note grid over a ten-minute view: %zu lines\n", count);
    const qb::Side ours{"ours, 5000 tempo events", (*r)[0]};
    qb::print_comparison("grid lines, 5000 tempo events beside 1", ours, {"ours, 1 tempo event", (*r)[1]},
                         std::nullopt);
    qb::print_figure("  one call with 5000 tempo events", ours, qb::Goal::at_most(1e-3));
    qb::print_comparison("grid lines beside the uncached walk, 5000 tempo events",
                         {"uncached walk (per-position operations)", (*r)[2]}, ours, qb::Goal::at_least(1));
    return 0;
}
