#include "support/alloc_counter.h"

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free by design; GCC cannot see that they
// replace the global functions and warns about a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_frees = 0;
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_bytes{0};
std::atomic<std::size_t> g_refuse_from{SIZE_MAX};
std::atomic<bool (*)() noexcept> g_is_flagged{nullptr};
std::atomic<std::size_t> g_flagged_allocations{0};
std::atomic<std::size_t> g_flagged_frees{0};

bool flagged() noexcept {
    const auto is_flagged = g_is_flagged.load(std::memory_order_relaxed);
    return is_flagged != nullptr && is_flagged();
}

void count_flagged_allocation() noexcept {
    if (flagged()) g_flagged_allocations.fetch_add(1, std::memory_order_relaxed);
}

void count_flagged_free() noexcept {
    if (flagged()) g_flagged_frees.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// glibc's own allocator entry points: the C functions below replace malloc and
// friends for the whole program and hand the work on to these.
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t align, std::size_t n);
void __libc_free(void* p);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer takes over malloc, aligned allocation and free, and also
// __libc_memalign, but not __libc_free: going through glibc's own entry points
// would free an aligned block in the wrong heap. Its public functions pair up.
void* raw_malloc(std::size_t n) noexcept { return std::malloc(n); }
void* raw_memalign(std::size_t align, std::size_t n) noexcept { return std::aligned_alloc(align, n); }
void raw_free(void* p) noexcept { std::free(p); }
#else
void* raw_malloc(std::size_t n) noexcept { return __libc_malloc(n); }
void* raw_memalign(std::size_t align, std::size_t n) noexcept { return __libc_memalign(align, n); }
void raw_free(void* p) noexcept { __libc_free(p); }
#endif

// Null when the request is refused or the heap is exhausted.
void* allocate(std::size_t n, std::size_t align) noexcept {
    ++t_allocations;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(n, std::memory_order_relaxed);
    count_flagged_allocation();
    if (n >= g_refuse_from.load(std::memory_order_relaxed)) return nullptr;
    if (n == 0) n = 1;
    if (align > alignof(std::max_align_t)) return raw_memalign(align, (n + align - 1) / align * align);
    return raw_malloc(n);
}

void* allocate_or_throw(std::size_t n, std::size_t align = 0) {
    if (void* p = allocate(n, align)) return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    ++t_frees;
    count_flagged_free();
    raw_free(p);
}

}  // namespace

namespace quorvane::test {

std::size_t allocations_on_this_thread() noexcept { return t_allocations; }
std::size_t frees_on_this_thread() noexcept { return t_frees; }
std::size_t allocations_in_process() noexcept { return g_allocations.load(); }
std::size_t bytes_allocated_in_process() noexcept { return g_bytes.load(); }

void count_flagged_threads(bool (*is_flagged)() noexcept) noexcept { g_is_flagged.store(is_flagged); }
std::size_t allocations_on_flagged_threads() noexcept { return g_flagged_allocations.load(); }
std::size_t frees_on_flagged_threads() noexcept { return g_flagged_frees.load(); }

RefuseAllocationsFrom::RefuseAllocationsFrom(std::size_t bytes) noexcept { g_refuse_from.store(bytes); }
RefuseAllocationsFrom::~RefuseAllocationsFrom() { g_refuse_from.store(SIZE_MAX); }

}  // namespace quorvane::test

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

// The C allocation functions, counted only on flagged threads: the per-thread
// and process counts keep meaning operator new and delete. AddressSanitizer
// brings its own replacements, so sanitizer builds keep those.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {

void* malloc(std::size_t n) noexcept {
    count_flagged_allocation();
    return __libc_malloc(n);
}

void* calloc(std::size_t count, std::size_t n) noexcept {
    count_flagged_allocation();
    return __libc_calloc(count, n);
}

void* realloc(void* p, std::size_t n) noexcept {
    if (p != nullptr) count_flagged_free();
    if (p == nullptr || n > 0) count_flagged_allocation();
    return __libc_realloc(p, n);
}

void* aligned_alloc(std::size_t align, std::size_t n) noexcept {
    count_flagged_allocation();
    return __libc_memalign(align, n);
}

int posix_memalign(void** out, std::size_t align, std::size_t n) noexcept {
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
    count_flagged_allocation();
    void* p = __libc_memalign(align, n);
    if (p == nullptr && n != 0) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p) noexcept {
    if (p == nullptr) return;
    count_flagged_free();
    __libc_free(p);
}

}  // extern "C"
#endif
