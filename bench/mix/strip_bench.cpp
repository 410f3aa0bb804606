// The four processors of the offline mix benchmark's strips, one at a time:
// 16 mono tracks, each through its own instance with the mix benchmark's
// settings, in 1024-frame blocks on one thread. Prints the thread's CPU time
// per second of one track's audio, so a busy machine shows in the spread and
// not in the figure. QUORVANE_BENCH_RUNS sets the runs per processor;
// QUORVANE_STRIP_ONLY=<id> times that one processor alone (for a profiler).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "dsp/catalog.h"

namespace {

using namespace quorvane::dsp;
namespace qb = quorvane::bench;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kTracks = 16;
constexpr std::size_t kBlocksPerRun = 94;  // about 2 s per track
constexpr double kTrackSeconds = static_cast<double>(kTracks * kBlocksPerRun * kBlock) / kRate;

// A tone with a decaying pluck every half second over a little noise, as the
// mix benchmark's tracks.
std::vector<float> material(std::size_t track, std::size_t frames) {
    std::vector<float> out(frames);
    const double freq = 55.0 * std::pow(2.0, static_cast<double>(track % 36) / 12.0);
    std::uint32_t x = 977u * static_cast<std::uint32_t>(track + 1);
    const std::size_t period = 24000;
    for (std::size_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        const double noise = static_cast<double>(x >> 8) / static_cast<double>(1u << 24) - 0.5;
        const double env = std::exp(-6.0 * static_cast<double>((i + track * 997) % period) / static_cast<double>(period));
        const double t = static_cast<double>(i) / kRate;
        out[i] = static_cast<float>(0.3 * env * std::sin(2.0 * M_PI * freq * t) + 0.02 * noise);
    }
    return out;
}

void configure(Plugin& p, const std::string& id) {
    if (id == "eq_7band") {
        p.set_param("low_mid_gain", 3.0f);
        p.set_param("low_shelf_gain", 3.0f);
        p.set_param("high_shelf_gain", -2.0f);
    }
    if (id == "compressor") {
        p.set_param("threshold", -20.0f);
        p.set_param("ratio", 3.0f);
    }
}

struct Bank {
    std::string id;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::vector<std::vector<float>> input;
    std::vector<float> work = std::vector<float>(kBlock);

    explicit Bank(std::string which) : id(std::move(which)) {
        for (std::size_t t = 0; t < kTracks; ++t) {
            plugins.push_back(instantiate(id));
            if (!plugins.back()) return;
            configure(*plugins.back(), id);
            plugins.back()->prepare(kRate, kBlock, 1);
            input.push_back(material(t, kBlocksPerRun * kBlock));
        }
    }

    double run() {
        if (plugins.empty() || !plugins.back()) return -1;
        const double c0 = qb::thread_cpu_now();
        std::span<float> views[1] = {work};
        for (std::size_t b = 0; b < kBlocksPerRun; ++b) {
            for (std::size_t t = 0; t < kTracks; ++t) {
                std::copy_n(input[t].begin() + static_cast<std::ptrdiff_t>(b * kBlock), kBlock, work.begin());
                plugins[t]->process(views, kBlock);
            }
        }
        return (qb::thread_cpu_now() - c0) / kTrackSeconds;
    }
};

}  // namespace

int main() {
    qb::print_load();
    std::vector<std::unique_ptr<Bank>> banks;
    const char* only = std::getenv("QUORVANE_STRIP_ONLY");
    for (const char* id : {"eq_7band", "compressor", "mod_delay", "room_reverb"})
        if (!only || std::string(only) == id) banks.push_back(std::make_unique<Bank>(id));
    if (banks.empty()) {
        std::fprintf(stderr, "no processor named %s in the strip\n", only);
        return 1;
    }
    std::vector<std::pair<std::string, qb::Run>> sides;
    for (auto& b : banks) sides.emplace_back(b->id, [&b] { return b->run(); });
    const auto r = qb::interleave(sides);
    if (!r) return 1;
    std::printf("CPU time per track-second (mono, 1024-frame blocks):\n");
    double total = 0;
    for (std::size_t i = 0; i < banks.size(); ++i) {
        const qb::Spread& s = (*r)[i];
        std::printf("  %-12s %6.3f ms  (%.3f to %.3f, %zu runs)\n", banks[i]->id.c_str(), s.median * 1e3, s.min * 1e3,
                    s.max * 1e3, s.runs);
        total += s.median;
    }
    std::printf("  %-12s %6.3f ms\n", "chain", total * 1e3);
    return 0;
}
