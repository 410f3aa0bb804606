// The built-in instruments with 64 voices sounding in total, 10 s of stereo
// output at 48 kHz in 256-frame blocks, on one core. "rt_factor" is seconds of
// audio rendered per second of CPU for the whole 64-voice load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dsp/catalog.h"

namespace {

using namespace quorvane::dsp;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kVoices = 64;
constexpr std::int64_t kBlocksIn10s = static_cast<std::int64_t>(10 * 48000 / kBlock);

class LoopedTone final : public SampleSource {
public:
    LoopedTone() : data_(44100) {
        for (std::size_t i = 0; i < data_.size(); ++i) data_[i] = 0.5f * std::sin(0.0627f * static_cast<float>(i));
    }
    float sample_rate() const override { return 44100; }
    std::size_t num_channels() const override { return 1; }
    std::optional<std::span<const float>> channel(std::size_t i) const override {
        if (i != 0) return std::nullopt;
        return std::span<const float>(data_);
    }

private:
    std::vector<float> data_;
};

struct Instance {
    std::unique_ptr<Plugin> plugin;
    std::size_t voices = 0;  // notes it keeps sounding
};

// Splits 64 voices over instances of `per_instance` voices.
std::vector<Instance> make(const std::string& id, std::size_t per_instance) {
    std::vector<Instance> out;
    auto sample = std::make_shared<LoopedTone>();
    for (std::size_t left = kVoices; left > 0;) {
        Instance in{instantiate(id), std::min(left, per_instance)};
        left -= in.voices;
        in.plugin->set_sample(sample);
        in.plugin->set_param("loop_mode", 1);       // sampler: keep looping
        in.plugin->set_param("cymbal_decay", 6000);  // drums: long crashes
        in.plugin->prepare(kRate, kBlock, 2);
        out.push_back(std::move(in));
    }
    return out;
}

void start_notes(const std::string& id, Instance& in) {
    for (std::size_t n = 0; n < in.voices; ++n) {
        if (id == "drum_synth") in.plugin->note_on(0, 49, 100);
        else in.plugin->note_on(0, static_cast<std::uint8_t>(36 + n * 3 % 60), 100);
    }
}

void BM_Instrument(benchmark::State& state, std::string id, std::size_t per_instance) {
    auto instances = make(id, per_instance);
    std::vector<float> left(kBlock), right(kBlock);
    std::span<float> views[2] = {left, right};
    double seconds = 0;
    std::int64_t block = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Crashes last about 8 s: hit again every 5 s so all voices keep sounding.
        const bool restart = block % (5 * 48000 / kBlock) == 0;
        for (Instance& in : instances) {
            if (restart && (block == 0 || id == "drum_synth")) start_notes(id, in);
            in.plugin->process(views, kBlock);
        }
        benchmark::DoNotOptimize(left.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++block;
    }
    state.counters["voices"] = static_cast<double>(kVoices);
    state.counters["rt_factor"] = seconds > 0 ? static_cast<double>(state.iterations()) * kBlock / kRate / seconds : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [id, per] : {std::pair{"subtractive_synth", std::size_t{16}}, std::pair{"sampler", std::size_t{32}},
                                  std::pair{"drum_synth", std::size_t{24}}}) {
        benchmark::RegisterBenchmark((std::string("64voices_10s/") + id).c_str(), BM_Instrument, std::string(id), per)
            ->Iterations(kBlocksIn10s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
