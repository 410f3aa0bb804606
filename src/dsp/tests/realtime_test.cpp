// Real-time rules of every processor: no allocation or freeing inside process
// or set_param, finite output for finite input, recovery after NaN or infinity.
// The global allocation functions of this test program count while armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "dsp/catalog.h"
#include "test_support.h"

namespace {

thread_local bool t_armed = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};

void* allocate(std::size_t n, std::size_t align = 0) {
    if (t_armed) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (n == 0) n = 1;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                               : std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    if (t_armed) g_frees.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace quorvane::dsp {
namespace {

struct Armed {
    Armed() { t_armed = true; }
    ~Armed() { t_armed = false; }
};

TEST(AllocationCounter, SeesAllocationsWhileArmed) {
    const long before = g_allocations.load();
    {
        Armed armed;
        auto* v = new std::vector<float>(100);
        delete v;
    }
    EXPECT_EQ(g_allocations.load() - before, 2);  // the vector and its buffer
}

constexpr const char* kBuilt[] = {"eq_1band",  "eq_7band",      "compressor",   "expander_gate",
                                  "de_esser", "maximizer",     "channel_strip", "pitch_shifter"};

class RealTime : public ::testing::TestWithParam<const char*> {};

TEST_P(RealTime, TenSecondsWithoutAllocationAndFinite) {
    constexpr float kRate = 48000.0f;
    constexpr std::size_t kFrames = 480000;
    const std::size_t blocks[] = {1, 64, 512};
    for (std::size_t block : blocks) {
        SCOPED_TRACE(block);
        auto p = instantiate(GetParam());
        ASSERT_NE(p, nullptr);
        p->prepare(kRate, block, 2);
        const auto params = p->info().params;
        std::mt19937 rng(static_cast<unsigned>(block));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::normal_distribution<float> noise(0.0f, 0.3f);

        std::vector<float> left(block), right(block);
        std::span<float> views[2] = {left, right};
        const Buffers buffers(views);
        long allocations = 0, frees = 0;
        bool finite = true;
        std::size_t change = 0;
        for (std::size_t start = 0; start < kFrames; start += block) {
            // Loud and quiet stretches so the dynamics move.
            const float level = (start / 24000) % 3 == 0 ? 0.01f : (start / 24000) % 3 == 1 ? 1.0f : 3.0f;
            for (std::size_t i = 0; i < block; ++i) {
                left[i] = level * noise(rng);
                right[i] = level * std::sin(0.05f * float(start + i));
            }
            const long a0 = g_allocations.load(), f0 = g_frees.load();
            {
                Armed armed;
                if (!params.empty() && (start / block) % 4 == 0) {
                    const ParamInfo& info = params[change++ % params.size()];
                    p->set_param(info.id, info.min + unit(rng) * (info.max - info.min));
                }
                p->process(buffers, block);
                (void)p->gain_reduction_db();
                (void)p->latency();
            }
            allocations += g_allocations.load() - a0;
            frees += g_frees.load() - f0;
            for (std::size_t i = 0; i < block; ++i)
                finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(frees, 0);
        EXPECT_TRUE(finite);
    }
}

TEST_P(RealTime, RecoversAfterNonFiniteInput) {
    auto p = instantiate(GetParam());
    ASSERT_NE(p, nullptr);
    p->prepare(48000.0f, 256, 2);
    test::Audio a(2, 48000);
    a.ch[0] = test::sine(300, 0.5f, 48000, 48000);
    a.ch[1] = test::sine(2000, 0.5f, 48000, 48000);
    a.ch[0][1000] = std::numeric_limits<float>::quiet_NaN();
    a.ch[1][1000] = std::numeric_limits<float>::infinity();
    a.ch[0][1001] = -std::numeric_limits<float>::infinity();
    a.rebind();
    test::run_blocks(*p, a, 256);
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 4000; i < 48000; ++i) ASSERT_TRUE(std::isfinite(a.ch[ch][i])) << ch << " " << i;
    EXPECT_GT(test::peak_abs(std::span(a.ch[0]).subspan(24000)), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Processors, RealTime, ::testing::ValuesIn(kBuilt),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quorvane::dsp
