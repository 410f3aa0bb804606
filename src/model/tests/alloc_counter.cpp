/*
 * Replaces the global operator new and delete so that allocations add to a per-thread tally before
 * the C heap is asked for memory. A test reads the tally before and after the code it measures, on
 * the same thread, and compares the two. Blocks come from malloc or aligned_alloc, so each delete
 * form can hand them to free.
 */
#include "model/tests/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so allocations made by other threads do not disturb a measurement.
thread_local std::size_t t_allocations = 0;

void* counted(std::size_t size) {
    ++t_allocations;
    // malloc(0) may return null, which would look like a failure, so an empty request asks for 1
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* counted_aligned(std::size_t size, std::align_val_t align) {
    ++t_allocations;
    const std::size_t a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment: 20 bytes at 16 become 32.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace quorvane::model::test {
std::size_t allocations_on_this_thread() noexcept { return t_allocations; }
}  // namespace quorvane::model::test

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned(size, a); }
// Does not go through counted, which throws; here a failure must come back as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
