#pragma once
// How long a test waits for something that must happen before it calls it a
// hang. It only decides when a test that has already gone wrong gives up, so
// it is long: a loaded machine may be slow, and slow is not wrong. A test's
// verdict never rests on a shorter wall-clock bound.
#include <chrono>

namespace quorvane::test {

inline constexpr std::chrono::seconds kPatience{120};

}  // namespace quorvane::test
