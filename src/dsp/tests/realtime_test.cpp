// Real-time rules of every processor: no allocation or freeing inside process
// or set_param, finite output for finite input, recovery after NaN or infinity.
// The global allocation functions of this test program count every allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "dsp/catalog.h"
#include "support/alloc_counter.h"
#include "test_support.h"

namespace quorvane::dsp {
namespace {

// Allocations and frees made by this thread so far.
long allocations_so_far() { return static_cast<long>(quorvane::test::allocations_on_this_thread()); }
long frees_so_far() { return static_cast<long>(quorvane::test::frees_on_this_thread()); }

// Checks the counter itself first: if the counting allocation functions were not in effect, the
// zero counts expected by the later tests would prove nothing.
TEST(AllocationCounter, SeesAllocationsWhileArmed) {
    const long before = allocations_so_far();
    {
        auto* v = new std::vector<float>(100);
        delete v;
    }
    EXPECT_EQ(allocations_so_far() - before, 2);  // the vector and its buffer
}

// Each name is both the argument of instantiate and, through the name generator further down, the
// suffix of a test name, so it must be unique and hold only letters, digits and underscores.
constexpr const char* kBuilt[] = {"eq_1band",  "eq_7band",      "compressor",   "expander_gate",
                                  "de_esser", "maximizer",     "channel_strip", "pitch_shifter",
                                  "room_reverb", "plate_reverb", "mod_delay", "chorus", "flanger", "phaser",
                                  "saturator", "lofi", "rectifier", "time_shift", "gain", "trim", "invert",
                                  "dc_offset_removal", "signal_generator", "dither"};

class RealTime : public ::testing::TestWithParam<const char*> {};

TEST_P(RealTime, TenSecondsWithoutAllocationAndFinite) {
    constexpr float kRate = 48000.0f;
    constexpr std::size_t kFrames = 480000;
    const std::size_t blocks[] = {1, 64, 512};
    for (std::size_t block : blocks) {
        SCOPED_TRACE(block);
        // A fresh processor for each block size, so no state carries over from the previous run.
        // Creating it, preparing it and taking its parameter list happen outside the counted
        // stretch and may allocate.
        auto p = instantiate(GetParam());
        ASSERT_NE(p, nullptr);
        p->prepare(kRate, block, 2);
        const auto params = p->info().params;
        // Seeding with the block size makes a failing run repeat exactly.
        std::mt19937 rng(static_cast<unsigned>(block));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::normal_distribution<float> noise(0.0f, 0.3f);

        // The views point into these two vectors, so neither may be resized while the views are in
        // use.
        std::vector<float> left(block), right(block);
        std::span<float> views[2] = {left, right};
        const Buffers buffers(views);
        long allocations = 0, frees = 0;
        bool finite = true;
        std::size_t change = 0;
        // The level changes every 24000 frames, half a second: start 0 gives 0.01, 24000 gives 1,
        // 48000 gives 3 and 72000 gives 0.01 again. Blocks are never cut short, so with 512 frames
        // the loop runs 938 times and ends at frame 480256.
        for (std::size_t start = 0; start < kFrames; start += block) {
            // Loud and quiet stretches so the dynamics move.
            const float level = (start / 24000) % 3 == 0 ? 0.01f : (start / 24000) % 3 == 1 ? 1.0f : 3.0f;
            // The input is written anew for each block because process leaves its output in the
            // same buffers. The sine uses the absolute frame number, so it has no jump at block
            // edges.
            for (std::size_t i = 0; i < block; ++i) {
                left[i] = level * noise(rng);
                right[i] = level * std::sin(0.05f * float(start + i));
            }
            // Only the processor calls lie between the two readings of the counters, so what the
            // test does around them is not counted.
            const long a0 = allocations_so_far(), f0 = frees_so_far();
            {
                // One parameter changes on every fourth block, and change walks through the list
                // in turn. The empty check also keeps the modulo from dividing by zero.
                if (!params.empty() && (start / block) % 4 == 0) {
                    const ParamInfo& info = params[change++ % params.size()];
                    p->set_param(info.id, info.min + unit(rng) * (info.max - info.min));
                }
                p->process(buffers, block);
                (void)p->gain_reduction_db();
                (void)p->latency();
            }
            allocations += allocations_so_far() - a0;
            frees += frees_so_far() - f0;
            for (std::size_t i = 0; i < block; ++i)
                finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        }
        // The totals are checked after the loop without stopping the test, so a failure at one
        // block size still lets the others run.
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(frees, 0);
        EXPECT_TRUE(finite);
    }
}

// Both bad frames, 1000 and 1001, fall in the fourth block of 256 (frames 768 to 1023). The signal
// around them is ordinary, so non-finite output much later can only come from state that the
// processor kept.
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
    // Assigning new vectors to the channels replaces their storage, so the views made by the
    // constructor must be rebuilt before they are used.
    a.rebind();
    test::run_blocks(*p, a, 256);
    // Frames before 4000 are not checked, which leaves about 3000 frames, or 62 ms, for the bad
    // values to pass out of the processor.
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 4000; i < 48000; ++i) ASSERT_TRUE(std::isfinite(a.ch[ch][i])) << ch << " " << i;
    // Finite output alone would also pass for a processor that falls silent for good, so the first
    // channel must still carry signal in the second half.
    EXPECT_GT(test::peak_abs(std::span(a.ch[0]).subspan(24000)), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Processors, RealTime, ::testing::ValuesIn(kBuilt),
                         [](const auto& info) { return std::string(info.param); });

// Half a second of one channel: 22050 frames at 44100 Hz, a different rate from the 48000 Hz the
// instruments are prepared with.
std::shared_ptr<test::Samples> sine_sample() {
    return std::make_shared<test::Samples>(std::vector<std::vector<float>>{test::sine(330, 0.7f, 44100, 22050)}, 44100.0f);
}

// Instruments under note bursts: more notes than voices, note offs, all notes
// off, a queue overflow, parameter changes and a sample swap between blocks.
class RealTimeInstrument : public ::testing::TestWithParam<const char*> {};

TEST_P(RealTimeInstrument, NoteBurstsWithoutAllocationAndFinite) {
    constexpr float kRate = 48000.0f;
    constexpr std::size_t kFrames = 480000;
    // These references outlive the loop, so swapping samples inside the counted stretch never
    // releases the last owner and never frees the sample data there.
    auto first = sine_sample(), second = sine_sample();
    for (std::size_t block : {std::size_t{1}, std::size_t{64}, std::size_t{512}}) {
        SCOPED_TRACE(block);
        auto p = instantiate(GetParam());
        ASSERT_NE(p, nullptr);
        p->set_sample(first);
        p->set_param("loop_mode", 2);
        p->prepare(kRate, block, 2);
        const auto params = p->info().params;
        std::mt19937 rng(static_cast<unsigned>(block) + 7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_int_distribution<int> note(24, 100);
        // The buffers start at zero and the test writes no input to them, so a nonzero sample
        // later on comes from the instrument.
        std::vector<float> left(block), right(block);
        std::span<float> views[2] = {left, right};
        const Buffers buffers(views);
        long allocations = 0, frees = 0;
        bool finite = true, sounded = false;
        std::size_t change = 0, count = 0;
        // Bursts are 2400 frames, or 50 ms, apart: every is 2400 for blocks of 1, 37 for 64 and 4
        // for 512. The lower bound of 1 keeps the modulos below valid for blocks longer than 2400.
        const std::size_t every = std::max<std::size_t>(2400 / block, 1);  // about 20 bursts a second
        for (std::size_t start = 0; start < kFrames; start += block, ++count) {
            const long a0 = allocations_so_far(), f0 = frees_so_far();
            {
                if (count % every == 0) {
                    const int burst = 1 + static_cast<int>(unit(rng) * 40.0f);  // up to 40 notes: more than any voice count
                    // Offsets stay inside the coming block, and velocity starts at 1, so no note
                    // on carries velocity 0.
                    for (int n = 0; n < burst; ++n)
                        p->note_on(static_cast<std::uint32_t>(unit(rng) * block), static_cast<std::uint8_t>(note(rng)),
                                   static_cast<std::uint8_t>(1 + unit(rng) * 126));
                    // Pitches are drawn again, so a note off may name a note that is not sounding.
                    for (int n = 0; n < burst / 2; ++n)
                        p->note_off(static_cast<std::uint32_t>(unit(rng) * block), static_cast<std::uint8_t>(note(rng)));
                }
                // The remainders 1, 3 and 5 here and below keep these events off the burst blocks
                // for all three values of every.
                if (count % (every * 50) == 1) p->all_notes_off();
                if (count % (every * 97) == 3)
                    for (int n = 0; n < 600; ++n) p->note_on(0, 60, 100);  // past the queue's room
                if (count % (every * 31) == 5) p->set_sample(count % 2 ? second : first);
                // Millisecond parameters are drawn from at most the first 400 ms above their
                // minimum: a range of 1 to 5000 gives values from 1 to 401.
                if (!params.empty() && count % 8 == 0) {
                    const ParamInfo& info = params[change++ % params.size()];
                    // Keep the envelopes short enough that the voices churn.
                    const float v = info.unit == Unit::Ms ? info.min + unit(rng) * std::min(info.max - info.min, 400.0f)
                                                          : info.min + unit(rng) * (info.max - info.min);
                    p->set_param(info.id, v);
                }
                p->process(buffers, block);
                (void)p->tail_samples();
            }
            allocations += allocations_so_far() - a0;
            frees += frees_so_far() - f0;
            for (std::size_t i = 0; i < block; ++i) {
                finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
                // Without this flag an instrument that never makes a sound would pass the other
                // checks.
                sounded = sounded || left[i] != 0.0f;
            }
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(frees, 0);
        EXPECT_TRUE(finite);
        EXPECT_TRUE(sounded);
    }
}

INSTANTIATE_TEST_SUITE_P(Instruments, RealTimeInstrument,
                         ::testing::Values("subtractive_synth", "drum_synth", "sampler"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quorvane::dsp
