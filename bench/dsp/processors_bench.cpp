// Each processor on 64 stereo tracks (one instance per track), 10 s of audio at
// 48 kHz in 256-frame blocks, on one core. "rt_factor" is seconds of audio
// processed per second of CPU for the whole 64-track load: above 1 keeps up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dsp/catalog.h"
#include "dsp/plugins/eq.h"

namespace {

using namespace quorvane::dsp;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kTracks = 64;
constexpr std::int64_t kBlocksIn10s = static_cast<std::int64_t>(10 * 48000 / kBlock);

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
    if (id == "saturator") p.set_param("bias", 30), p.set_param("tone", 8000);
    if (id == "lofi") p.set_param("noise", 20);
}

void BM_Processor(benchmark::State& state, std::string id) {
    std::vector<Track> tracks(kTracks);
    const auto input = noise_block(1);
    for (std::size_t t = 0; t < kTracks; ++t) {
        tracks[t].plugin = instantiate(id);
        if (!tracks[t].plugin) {
            state.SkipWithError("processor not available");
            return;
        }
        configure(*tracks[t].plugin, id);
        tracks[t].plugin->prepare(kRate, kBlock, 2);
        tracks[t].left = input;
        tracks[t].right = input;
        tracks[t].views[0] = tracks[t].left;
        tracks[t].views[1] = tracks[t].right;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (Track& t : tracks) {
            // Fresh input each block keeps the signal level steady.
            std::copy(input.begin(), input.end(), t.left.begin());
            std::copy(input.begin(), input.end(), t.right.begin());
            t.plugin->process(t.views, kBlock);
        }
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Seconds of audio per second of one core's time, for all 64 tracks together.
    state.counters["rt_factor"] = seconds > 0 ? static_cast<double>(state.iterations()) * kBlock / kRate / seconds : 0.0;
}

// A plain direct-form I biquad cascade, no guards, the same coefficients.
struct PlainCascade {
    std::array<Coeffs, 9> c{};
    struct State {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    std::vector<std::array<State, 9>> s;

    void process(std::span<float> x, std::size_t ch) {
        auto& st = s[ch];
        for (float& v : x) {
            float in = v;
            for (std::size_t k = 0; k < 9; ++k) {
                const Coeffs& q = c[k];
                State& z = st[k];
                const float y = q.b0 * in + q.b1 * z.x1 + q.b2 * z.x2 - q.a1 * z.y1 - q.a2 * z.y2;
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

void BM_Eq7BesidePlainCascade(benchmark::State& state) {
    std::vector<std::unique_ptr<Plugin>> eqs;
    std::vector<PlainCascade> plain(kTracks);
    std::vector<float> values;
    const auto input = noise_block(2);
    for (std::size_t t = 0; t < kTracks; ++t) {
        eqs.push_back(instantiate("eq_7band"));
        configure(*eqs.back(), "eq_7band");
        eqs.back()->prepare(kRate, kBlock, 2);
    }
    for (const ParamInfo& p : EQ7_PARAMS) values.push_back(*eqs[0]->param(p.id));
    const auto coeffs = plugins::design_eq7(values, kRate);
    for (auto& pc : plain) {
        pc.c = coeffs;
        pc.s.assign(2, {});
    }
    std::vector<float> left(kBlock), right(kBlock);
    std::span<float> views[2] = {left, right};
    double t_eq = 0, t_plain = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (auto& eq : eqs) {
            std::copy(input.begin(), input.end(), left.begin());
            std::copy(input.begin(), input.end(), right.begin());
            eq->process(views, kBlock);
        }
        benchmark::DoNotOptimize(left.data());
        auto t1 = clock::now();
        for (auto& pc : plain) {
            std::copy(input.begin(), input.end(), left.begin());
            std::copy(input.begin(), input.end(), right.begin());
            pc.process(left, 0);
            pc.process(right, 1);
        }
        benchmark::DoNotOptimize(left.data());
        auto t2 = clock::now();
        t_eq += std::chrono::duration<double>(t1 - t0).count();
        t_plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["eq7_over_plain"] = t_plain > 0 ? t_eq / t_plain : 0.0;
    state.counters["eq7_rt_factor"] = t_eq > 0 ? state.iterations() * (kBlock / kRate) / t_eq : 0.0;
    state.counters["plain_rt_factor"] = t_plain > 0 ? state.iterations() * (kBlock / kRate) / t_plain : 0.0;
}

void register_all() {
    for (const char* id : {"eq_1band", "eq_7band", "compressor", "expander_gate", "de_esser", "maximizer",
                           "channel_strip", "pitch_shifter", "room_reverb", "plate_reverb", "mod_delay", "chorus",
                           "flanger", "phaser", "saturator", "lofi", "rectifier", "time_shift", "gain", "trim",
                           "invert", "dc_offset_removal", "signal_generator", "dither"}) {
        benchmark::RegisterBenchmark((std::string("64x2ch_10s/") + id).c_str(), BM_Processor, std::string(id))
            ->Iterations(kBlocksIn10s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Eq7BesidePlainCascade_64x2ch_10s", BM_Eq7BesidePlainCascade)
        ->Iterations(kBlocksIn10s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
