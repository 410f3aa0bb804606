#pragma once
// Long meter lists for the readouts that search them instead of walking: one
// in tick order, one with changes sharing a tick, one out of order; and the
// ticks around each change to look them up at.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "time/tempo.h"

namespace quorvane::gui::testing {

inline std::array<std::vector<time::MeterEvent>, 3> long_meter_lists() {
    // 200 changes, the first at tick 1920.
    std::vector<time::MeterEvent> in_order;
    for (int i = 0; i < 200; ++i)
        in_order.push_back({1920 + i * 3840, static_cast<std::uint32_t>(2 + i % 7), i % 3 == 0 ? 8u : 4u});
    std::vector<time::MeterEvent> shared_ticks = in_order;
    for (int i = 10; i < 200; i += 20) shared_ticks.insert(shared_ticks.begin() + i, {shared_ticks[i].tick, 9, 16});
    std::vector<time::MeterEvent> out_of_order = in_order;
    std::swap(out_of_order[50], out_of_order[150]);
    return {std::move(in_order), std::move(shared_ticks), std::move(out_of_order)};
}

inline std::vector<time::Tick> ticks_around(const std::vector<time::MeterEvent>& list) {
    std::vector<time::Tick> ticks = {-5000, 0, 1919};
    for (const auto& m : list) ticks.insert(ticks.end(), {m.tick - 1, m.tick, m.tick + 1});
    return ticks;
}

}  // namespace quorvane::gui::testing
