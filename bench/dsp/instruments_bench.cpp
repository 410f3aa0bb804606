// The built-in instruments with 64 voices sounding in total, stereo at 48 kHz in
// 256-frame blocks, on one core. Each run renders 10 s of audio; the runs of the
// three instruments are interleaved. "rt_factor" is seconds of audio rendered per
// second of the rendering thread's CPU time (its thread CPU clock) for the whole
// 64-voice load; the wall-clock figure is printed beside it. The voices counted
// are the processors' own active voices after every block.
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "dsp/catalog.h"
#include "dsp/plugins/drum_synth.h"
#include "dsp/plugins/sampler.h"
#include "dsp/plugins/synth.h"

namespace {

using namespace quorvane::dsp;
namespace qb = quorvane::bench;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kVoices = 64;
constexpr std::size_t kBlocksPerRun = static_cast<std::size_t>(10 * 48000 / kBlock);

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

template <class P>
std::size_t count_active(const Plugin& p) {
    const auto* typed = dynamic_cast<const P*>(&p);
    if (typed == nullptr) return 0;
    std::size_t n = 0;
    for (const auto& v : typed->voices()) {
        if constexpr (requires { v.active(); }) n += v.active() ? 1 : 0;
        else n += v.free() ? 0 : 1;
    }
    return n;
}

// Voices the processor itself reports sounding.
std::size_t active_voices(const Plugin& p) {
    return count_active<plugins::synth::SubtractiveSynth>(p) + count_active<plugins::sampler::Sampler>(p) +
           count_active<plugins::drums::DrumSynth>(p);
}

struct Instance {
    std::unique_ptr<Plugin> plugin;
    std::size_t voices = 0;  // notes it keeps sounding
};

struct Load {
    std::string id;
    std::vector<Instance> instances;
    std::size_t block = 0;
    std::size_t fewest = kVoices * 4, most = 0;  // voices sounding, over every block rendered
    std::vector<double> wall_factor;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);

    // Splits 64 voices over instances of `per_instance` voices (each instrument's own voice count).
    Load(std::string which, std::size_t per_instance) : id(std::move(which)) {
        auto sample = std::make_shared<LoopedTone>();
        for (std::size_t left_over = kVoices; left_over > 0;) {
            Instance in{instantiate(id), std::min(left_over, per_instance)};
            left_over -= in.voices;
            in.plugin->set_sample(sample);
            in.plugin->set_param("loop_mode", 1);       // sampler: keep looping
            in.plugin->set_param("cymbal_decay", 6000);  // drums: long crashes
            in.plugin->prepare(kRate, kBlock, 2);
            instances.push_back(std::move(in));
        }
    }

    void start_notes(Instance& in) {
        // One distinct key per voice: a key struck again while held would take
        // over its own voice and sound fewer than asked for.
        for (std::size_t n = 0; n < in.voices; ++n) {
            if (id == "drum_synth") in.plugin->note_on(0, 49, 100);
            else in.plugin->note_on(0, static_cast<std::uint8_t>(36 + n * 2), 100);
        }
    }

    // Renders one run; gives its CPU-time real-time factor, keeps the wall-clock one.
    double run() {
        std::span<float> views[2] = {left, right};
        double cpu = 0, wall = 0;
        for (std::size_t b = 0; b < kBlocksPerRun; ++b, ++block) {
            // Crashes last about 8 s: hit again every 5 s so all voices keep sounding,
            // after silencing the old ones (untimed) so no more than 64 sound at once.
            const bool restart = block % (5 * 48000 / kBlock) == 0;
            if (restart && block > 0 && id == "drum_synth")
                for (Instance& in : instances) in.plugin->reset();
            const double c0 = qb::thread_cpu_now();
            const double w0 = qb::now();
            for (Instance& in : instances) {
                if (restart && (block == 0 || id == "drum_synth")) start_notes(in);
                in.plugin->process(views, kBlock);
            }
            cpu += qb::thread_cpu_now() - c0;
            wall += qb::now() - w0;
            std::size_t sounding = 0;
            for (const Instance& in : instances) sounding += active_voices(*in.plugin);
            fewest = std::min(fewest, sounding);
            most = std::max(most, sounding);
        }
        const double audio = static_cast<double>(kBlocksPerRun * kBlock) / kRate;
        wall_factor.push_back(wall > 0 ? audio / wall : 0.0);
        return cpu > 0 ? audio / cpu : -1.0;
    }
};

}  // namespace

int main() {
    qb::print_load();
    std::vector<Load> loads;
    loads.emplace_back("subtractive_synth", plugins::synth::SubtractiveSynth::kVoices);
    loads.emplace_back("sampler", plugins::sampler::Sampler::kVoices);
    loads.emplace_back("drum_synth", plugins::drums::DrumSynth::kVoices);
    std::vector<std::pair<std::string, qb::Run>> sides;
    for (Load& l : loads) sides.emplace_back(l.id, [&l] { return l.run(); });
    const auto r = qb::interleave(sides);
    if (!r) return 1;
    const qb::Unit factor{"x real time", 1};
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const Load& l = loads[i];
        std::printf("%s, 64 voices asked, 10 s of audio per run: voices sounding after each block %zu to %zu; goal 64: %s\n",
                    l.id.c_str(), l.fewest, l.most, l.fewest == kVoices && l.most == kVoices ? "met" : "NOT met");
        qb::print_figure("  rt_factor by the thread's CPU time", {"rt_factor (CPU)", (*r)[i], factor},
                         qb::Goal::at_least(1));
        qb::print_spread({"rt_factor (wall clock)", qb::spread_of(l.wall_factor), factor});
    }
    return 0;
}
