/*
 * Cuts page faults during later work: one function advises the kernel on a large buffer, the other
 * writes through its own stack frame.
 */
#include "base/parallel.h"

#include <cstdint>
#include <sys/mman.h>

namespace quorvane::base {

void ask_for_huge_pages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (p == nullptr || bytes < (std::size_t{32} << 20)) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    // Rounding inwards keeps the advice off neighbouring memory: 33 MiB starting at 3 MiB gives 4
    // to 36 MiB.
    const auto begin = (at + kHuge - 1) & ~(kHuge - 1);
    const auto end = (at + bytes) & ~(kHuge - 1);
    // A kernel without transparent huge pages refuses; the memory then simply
    // comes in ordinary pages.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

[[gnu::noinline]] void touch_stack() noexcept {
    constexpr std::size_t kStackBytes = 128 * 1024;
    constexpr std::size_t kPageBytes = 4096;
    // Volatile, or the stores could be dropped as dead.
    [[maybe_unused]] volatile unsigned char pages[kStackBytes];
    for (std::size_t i = 0; i < kStackBytes; i += kPageBytes) pages[i] = 0;
    // The array may start mid-page, so the stride can miss its last page.
    pages[kStackBytes - 1] = 0;
}

}  // namespace quorvane::base
