// Each processor on 64 stereo tracks (one instance per track), stereo at 48 kHz
// in 256-frame blocks, on one core; and the 7-band equaliser beside a plain
// biquad cascade with the same coefficients. Runs are interleaved across
// processors. "rt_factor" is seconds of audio processed per second of the
// rendering thread's CPU time (its thread CPU clock) for the whole 64-track load:
// above 1 keeps up. The wall-clock figure is printed beside it.
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "dsp/catalog.h"
#include "dsp/plugins/eq.h"

namespace {

using namespace quorvane::dsp;
namespace qb = quorvane::bench;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kTracks = 64;
// 96,000 / 256 is exactly 375 blocks, so no part block is lost and kRunSeconds comes to 2.0.
constexpr std::size_t kBlocksPerRun = static_cast<std::size_t>(2 * 48000 / kBlock);  // 2 s of audio
constexpr double kRunSeconds = static_cast<double>(kBlocksPerRun * kBlock) / kRate;
const qb::Unit kFactor{"x real time", 1};
// The views point into left and right, so those two vectors must keep their size once the views
// are set; a reallocation would leave the spans dangling.
struct Track {
    std::unique_ptr<Plugin> plugin;
    std::vector<float> left, right;
    std::span<float> views[2];
};

std::vector<float> noise_block(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.25f);
    std::vector<float> out(kBlock);
    for (float& v : out) v = d(rng);
    return out;
}

// Settings that make every stage do real work.
void configure(Plugin& p, const std::string& id) {
    if (id == "eq_7band" || id == "channel_strip") {
        for (const char* on : {"hpf_on", "lpf_on", "gate_on", "comp_on"}) p.set_param(on, 1);
        for (const char* g : {"low_shelf_gain", "low_mid_gain", "mid_gain", "high_mid_gain", "high_shelf_gain",
                              "low_gain", "high_gain"})
            p.set_param(g, 3);
    }
    if (id == "eq_1band") p.set_param("gain", 4);
    if (id == "compressor") p.set_param("lookahead", 2);
    if (id == "pitch_shifter") p.set_param("semitones", 5);
    if (id == "mod_delay") p.set_param("mod_depth", 50);
    if (id == "time_shift") p.set_param("delay_samples", 100);
    if (id == "gain" || id == "trim") p.set_param("gain", -3);
    if (id == "dither") p.set_param("noise_shaping", 1);
    // The comma operator puts both calls under the one condition; a semicolon between them would
    // set "tone" on every processor.
    if (id == "saturator") p.set_param("bias", 30), p.set_param("tone", 8000);
    if (id == "lofi") p.set_param("noise", 20);
}

// A plain direct-form I biquad cascade, no guards, the same coefficients.
struct PlainCascade {
    std::array<Coeffs, 9> c{};
    struct State {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    // One set of nine section states per channel, indexed by channel first. It starts empty and
    // must be sized before process() is called, which EqPair's constructor does for two channels.
    std::vector<std::array<State, 9>> s;

    // Filters one channel in place. Each sample goes through all nine sections before the next
    // sample starts, the output of one section being the input of the next.
    void process(std::span<float> x, std::size_t ch) {
        auto& st = s[ch];
        for (float& v : x) {
            float in = v;
            for (std::size_t k = 0; k < 9; ++k) {
                const Coeffs& q = c[k];
                State& z = st[k];
                // There is no division by a0, so the coefficients must already be scaled to a0 =
                // 1. From a zero state with b0 = 0.5, an input of 1 gives 0.5; the next output is
                // then b0 * in + b1 * 1 - a1 * 0.5.
                const float y = q.b0 * in + q.b1 * z.x1 + q.b2 * z.x2 - q.a1 * z.y1 - q.a2 * z.y2;
                // The older value moves first; the other way round, x2 would receive the new input
                // and one sample of history would be lost. The same holds for y2 and y1.
                z.x2 = z.x1;
                z.x1 = in;
                z.y2 = z.y1;
                z.y1 = y;
                in = y;
            }
            v = in;
        }
    }
};

// 64 instances of one processor; a run gives its CPU-time real-time factor and
// keeps the wall-clock one.
struct Bank {
    std::string id;
    std::vector<Track> tracks = std::vector<Track>(kTracks);
    std::vector<float> input = noise_block(1);
    std::vector<double> wall_factor;

    explicit Bank(std::string which) : id(std::move(which)) {
        for (Track& t : tracks) {
            t.plugin = instantiate(id);
            // An id that yields no plugin ends the setup here with the tracks unprepared; run()
            // then sees the null first plugin and reports -1.
            if (!t.plugin) return;
            configure(*t.plugin, id);
            t.plugin->prepare(kRate, kBlock, 2);
            t.left = input;
            t.right = input;
            // Taken only after the assignments above, which allocate the buffers the spans refer
            // to.
            t.views[0] = t.left;
            t.views[1] = t.right;
        }
    }

    // Returns audio seconds over CPU seconds, so higher is better: 2 s of audio rendered in 0.5 s
    // of CPU time gives 4. Plugin state carries over from block to block and from run to run.
    double run() {
        if (!tracks[0].plugin) return -1;
        const double c0 = qb::thread_cpu_now();
        const double w0 = qb::now();
        for (std::size_t b = 0; b < kBlocksPerRun; ++b) {
            for (Track& t : tracks) {
                // Fresh input each block keeps the signal level steady.
                std::copy(input.begin(), input.end(), t.left.begin());
                // Both copies fall inside the timed region and count towards the processor's cost.
                std::copy(input.begin(), input.end(), t.right.begin());
                t.plugin->process(t.views, kBlock);
            }
        }
        const double cpu = qb::thread_cpu_now() - c0;
        // Every completed run adds one entry, which main() reads once all runs are over.
        wall_factor.push_back(kRunSeconds / (qb::now() - w0));
        return kRunSeconds / cpu;
    }
};

// The equaliser and the plain cascade with its coefficients, each on 64 tracks.
struct EqPair {
    std::vector<std::unique_ptr<Plugin>> eqs;
    std::vector<PlainCascade> plain = std::vector<PlainCascade>(kTracks);
    std::vector<float> input = noise_block(2);
    // One pair of buffers serves all 64 tracks on both sides, since each track's input is copied
    // in just before it is processed.
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);

    EqPair() {
        for (std::size_t t = 0; t < kTracks; ++t) {
            eqs.push_back(instantiate("eq_7band"));
            configure(*eqs.back(), "eq_7band");
            eqs.back()->prepare(kRate, kBlock, 2);
        }
        std::vector<float> values;
        // Reads the settings back from a configured equaliser, in EQ7_PARAMS order, so the cascade
        // is designed from the values really in force. Each listed id must exist there, because
        // the result is dereferenced unchecked. All 64 instances are configured alike, so one
        // design serves every cascade.
        for (const ParamInfo& p : EQ7_PARAMS) values.push_back(*eqs[0]->param(p.id));
        const auto coeffs = plugins::design_eq7(values, kRate);
        for (auto& pc : plain) {
            pc.c = coeffs;
            pc.s.assign(2, {});
        }
    }

    // Returns CPU seconds, not a real-time factor, so here lower is better. run_plain() does the
    // same copies in the same loop order, which leaves the filtering as the difference.
    double run_eq() {
        std::span<float> views[2] = {left, right};
        const double c0 = qb::thread_cpu_now();
        for (std::size_t b = 0; b < kBlocksPerRun; ++b) {
            for (auto& eq : eqs) {
                std::copy(input.begin(), input.end(), left.begin());
                std::copy(input.begin(), input.end(), right.begin());
                eq->process(views, kBlock);
            }
        }
        return qb::thread_cpu_now() - c0;
    }

    double run_plain() {
        const double c0 = qb::thread_cpu_now();
        for (std::size_t b = 0; b < kBlocksPerRun; ++b) {
            for (auto& pc : plain) {
                std::copy(input.begin(), input.end(), left.begin());
                std::copy(input.begin(), input.end(), right.begin());
                pc.process(left, 0);
                pc.process(right, 1);
            }
        }
        // The volatile write makes the output of the last block observable, so the compiler cannot
        // drop the filtering as unused work.
        volatile float sink = left[0] + right[0];
        (void)sink;
        return qb::thread_cpu_now() - c0;
    }
};

}  // namespace

int main() {
    qb::print_load();
    std::vector<std::unique_ptr<Bank>> banks;
    for (const char* id : {"eq_1band", "eq_7band", "compressor", "expander_gate", "de_esser", "maximizer",
                           "channel_strip", "pitch_shifter", "room_reverb", "plate_reverb", "mod_delay", "chorus",
                           "flanger", "phaser", "saturator", "lofi", "rectifier", "time_shift", "gain", "trim",
                           "invert", "dc_offset_removal", "signal_generator", "dither"})
        banks.push_back(std::make_unique<Bank>(id));
    std::vector<std::pair<std::string, qb::Run>> sides;
    // Each lambda holds a reference to an element of banks, so the vector must not grow or shrink
    // until interleave() has returned.
    for (auto& b : banks) sides.emplace_back(b->id, [&b] { return b->run(); });
    const auto r = qb::interleave(sides);
    if (!r) return 1;
    std::printf("64 stereo tracks, 2 s of audio per run\n");
    for (std::size_t i = 0; i < banks.size(); ++i) {
        qb::print_figure(banks[i]->id, {"rt_factor (CPU)", (*r)[i], kFactor}, qb::Goal::at_least(1));
        // The factors were collected by run() itself, so this must come after interleave(). The
        // wall-clock figure is printed without a goal.
        qb::print_spread({"rt_factor (wall clock)", qb::spread_of(banks[i]->wall_factor), kFactor});
    }

    EqPair pair;
    const auto eq = qb::interleave({{"eq_7band", [&] { return pair.run_eq(); }},
                                    {"plain cascade", [&] { return pair.run_plain(); }}});
    if (!eq) return 1;
    qb::print_comparison("eq_7band beside a plain 9-biquad cascade, 64 stereo tracks, 2 s of audio (CPU time)",
                         {"eq_7band", (*eq)[0]}, {"plain cascade (no guards)", (*eq)[1]}, qb::Goal::at_most(1.5));
    // Missing a goal shows only in the printed text; the exit code is 1 only when interleave()
    // gives no result.
    return 0;
}
