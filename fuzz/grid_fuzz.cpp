// Feeds arbitrary tempo maps, grids, rates and spans to the edit grid: tempo
// and meter changes at any tick and in any order, tempos that are not finite or
// not positive, meters of any size, a zero rate. Any crash, hang or undefined
// behaviour is a finding (libFuzzer's -timeout catches a walk that does not
// end), and so is a list of lines longer than asked for, out of order or
// outside its span, a step below one sample or a next line before the position.
// On a map the editing operations could have made, and over positions a
// command accepts, `lines` must also list exactly what stepping with
// `line_at_or_before` and `next_line` finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "time/grid.h"

namespace qt = quorvane::time;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Reads fixed-size values from the input; zeros once it runs out.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;

    template <class T>
    T take() {
        T v{};
        const std::size_t n = std::min(sizeof(T), size);
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

// What the editing operations keep: sorted ticks from 0, one a tick, tempos
// within 5 to 1000 bpm, meters the commands accept, a rate a session can have.
bool editable(const qt::TempoMap& m, std::uint32_t rate) {
    if (rate < 8000 || rate > 768000) return false;
    for (std::size_t i = 0; i < m.tempos.size(); ++i) {
        if (!qt::TempoMap::valid_tempo(m.tempos[i].bpm) || m.tempos[i].tick < 0) return false;
        if (i > 0 && m.tempos[i].tick <= m.tempos[i - 1].tick) return false;
    }
    for (std::size_t i = 0; i < m.meters.size(); ++i) {
        if (!qt::TempoMap::valid_meter(m.meters[i].numerator, m.meters[i].denominator) || m.meters[i].tick < 0)
            return false;
        if (i > 0 && m.meters[i].tick <= m.meters[i - 1].tick) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const auto rate_choice = in.take<std::uint8_t>();
    static constexpr std::uint32_t kRates[] = {48000, 44100, 96000, 8000, 768000, 0};
    const std::uint32_t rate = rate_choice < 200 ? kRates[rate_choice % 6] : in.take<std::uint32_t>();
    const qt::FrameRate fps = qt::kFrameRates[in.take<std::uint8_t>() % qt::kFrameRates.size()];

    qt::GridValue grid;
    switch (in.take<std::uint8_t>() % 8) {
        case 0: grid = qt::GridValue::Seconds{in.take<double>()}; break;
        case 1: grid = qt::GridValue::Frames{in.take<std::int64_t>()}; break;
        case 2: grid = qt::GridValue::Samples{in.take<std::int64_t>()}; break;
        default: {
            const auto bits = in.take<std::uint8_t>();
            grid = qt::GridValue::Note{static_cast<qt::NoteValue>(bits % 7), (bits & 0x40) != 0, (bits & 0x80) != 0};
            break;
        }
    }

    const auto start = in.take<std::int64_t>();
    const auto span = in.take<std::uint32_t>();
    const std::int64_t end = quorvane::base::sat_add(start, static_cast<std::int64_t>(span));
    const std::size_t largest = in.take<std::uint16_t>() % 2001;

    qt::TempoMap map;
    for (std::size_t i = 0, n = in.take<std::uint8_t>() % 33; i < n; ++i) {
        const auto tick = in.take<std::int64_t>();
        map.tempos.push_back({tick, in.take<double>()});
    }
    for (std::size_t i = 0, n = in.take<std::uint8_t>() % 9; i < n; ++i) {
        const auto tick = in.take<std::int64_t>();
        const auto numerator = in.take<std::uint32_t>();
        map.meters.push_back({tick, numerator, in.take<std::uint32_t>()});
    }

    const std::vector<qt::Position> lines = grid.lines(start, end, rate, map, fps, largest);
    check(lines.size() <= largest);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        check(lines[i] >= start && lines[i] < end);
        if (i > 0) check(lines[i - 1] < lines[i]);
    }
    for (const qt::Position p : {start, end, quorvane::base::sat_add(start, static_cast<std::int64_t>(span / 2))}) {
        check(grid.step_samples(p, rate, map, fps) >= 1);
        (void)grid.line_at_or_before(p, rate, map, fps);
        (void)grid.snap(p, rate, map, fps);
        check(grid.next_line(p, rate, map, fps) >= p);
    }

    // Within the positions a command accepts (2^40 samples either side of 0):
    // further out, the real numbers of the conversions no longer tell
    // neighbouring samples apart and the two walks may round differently.
    constexpr std::int64_t kReach = std::int64_t{1} << 40;
    if (editable(map, rate) && largest <= 100 && start >= -kReach && end <= kReach) {
        std::vector<qt::Position> stepped;
        qt::Position f = grid.line_at_or_before(start, rate, map, fps);
        while (f < end && stepped.size() < largest) {
            if (f >= start) stepped.push_back(f);
            const qt::Position next = grid.next_line(f, rate, map, fps);
            if (next <= f) break;  // saturated at the end of the range
            f = next;
        }
        check(stepped == lines);
    }
    return 0;
}
