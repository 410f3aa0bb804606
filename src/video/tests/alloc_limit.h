#pragma once
// Makes the test program's allocation functions refuse every single request of
// at least `bytes` bytes while the scope lives, as a machine out of memory would.
#include <cstddef>

namespace quorvane::video::test {

class RefuseAllocationsFrom {
public:
    explicit RefuseAllocationsFrom(std::size_t bytes);
    ~RefuseAllocationsFrom();
    RefuseAllocationsFrom(const RefuseAllocationsFrom&) = delete;
    RefuseAllocationsFrom& operator=(const RefuseAllocationsFrom&) = delete;
};

}  // namespace quorvane::video::test
