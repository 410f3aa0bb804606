#pragma once
// Helpers shared by the dsp tests: planar buffers, signal generators, and the
// numpy oracle run through Debian's python3.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/level.h"
#include "dsp/plugin.h"
#include "support/temp_dir.h"

namespace quorvane::dsp::test {

// A sample held in memory: planar channels at a sample rate.
class Samples final : public SampleSource {
public:
    Samples() = default;
    Samples(std::vector<std::vector<float>> channels, float rate) : data(std::move(channels)), rate(rate) {}

    std::vector<std::vector<float>> data;
    float rate = 44100.0f;

    float sample_rate() const override { return rate; }
    std::size_t num_channels() const override { return data.size(); }
    std::optional<std::span<const float>> channel(std::size_t i) const override {
        if (i >= data.size()) return std::nullopt;
        return std::span<const float>(data[i]);
    }
};

// Planar audio with span views that stay valid while the object lives.
struct Audio {
    std::vector<std::vector<float>> ch;
    std::vector<std::span<float>> views;

    Audio(std::size_t channels, std::size_t frames, float value = 0.0f) : ch(channels, std::vector<float>(frames, value)) {
        rebind();
    }
    void rebind() {
        views.clear();
        for (auto& c : ch) views.emplace_back(c);
    }
    Buffers buffers() const { return views; }
    // Views of frames [start, start + n) of every channel.
    std::vector<std::span<float>> slice(std::size_t start, std::size_t n) {
        std::vector<std::span<float>> out;
        for (auto& c : ch) out.emplace_back(c.data() + start, n);
        return out;
    }
};

// `frames` samples of a sine, starting at sample `start` of the wave.
inline std::vector<float> sine(float freq, float amplitude, float rate, std::size_t frames, std::size_t start = 0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude *
                 static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i + start) / rate));
    return out;
}

// Runs a processor over `audio` in blocks of `block` frames.
inline void run_blocks(Plugin& p, Audio& audio, std::size_t block) {
    const std::size_t frames = audio.ch.empty() ? 0 : audio.ch[0].size();
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        auto views = audio.slice(start, n);
        p.process(views, n);
    }
}

inline float peak_abs(std::span<const float> x) {
    float m = 0.0f;
    for (float v : x) m = std::max(m, std::fabs(v));
    return m;
}

inline float rms(std::span<const float> x) {
    double s = 0.0;
    for (float v : x) s += static_cast<double>(v) * v;
    return x.empty() ? 0.0f : static_cast<float>(std::sqrt(s / static_cast<double>(x.size())));
}

// A fresh directory under /tmp for an oracle's input and output files, removed
// with everything in it when the object goes out of scope.
class ScratchDir {
public:
    const std::string& path() const { return path_; }

private:
    quorvane::test::TempDir dir_{"quorvane-dsp", "/tmp"};
    std::string path_ = dir_.path().string();
};

// Runs `script` with /usr/bin/python3 (numpy available) in `dir`; returns its
// standard output. Fails the current test (and returns "") when python or numpy
// is missing or the script fails: a missing oracle is never a pass.
std::string run_python(const std::string& script, const std::string& dir);

// Whitespace-separated numbers of a text.
std::vector<double> parse_numbers(const std::string& text);

void write_floats(const std::string& path, std::span<const float> data);

}  // namespace quorvane::dsp::test
