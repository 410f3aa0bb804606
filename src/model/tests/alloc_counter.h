#pragma once
// Counts heap allocations made by the calling thread (this test binary replaces
// the global operator new), to show that real-time paths do not allocate.
#include <cstddef>

namespace quorvane::model::test {
std::size_t allocations_on_this_thread() noexcept;
}
