#pragma once
// The algorithmic stereo reverb behind Room Reverb and Plate Reverb: pre-delay,
// four all-pass diffusers per side, an eight-line feedback delay network with a
// Hadamard matrix, per-line damping, slow modulation, low cut, width and mix.
#include <array>
#include <cstdint>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/delay_line.h"
#include "dsp/plugin.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins::reverb {

struct ReverbVoicing {
    std::array<float, 8> line_ms;      // at size scale 1
    std::array<float, 4> diffuser_ms;  // left side; the right side is 7.1 % longer
    float mod_depth_ms;
    float mod_rate_hz;
};

extern const ReverbVoicing ROOM_VOICING;
extern const ReverbVoicing PLATE_VOICING;

// A fixed all-pass delay buffer read and written at one position.
struct Diffuser {
    std::vector<float> buffer;
    std::size_t position = 0;

    float process(float x, float g) noexcept {
        const float d = buffer[position];
        const float v = x + g * d;
        buffer[position] = flush_state(v);
        if (++position == buffer.size()) position = 0;
        return d - g * v;
    }

    // process over count samples in place, the same arithmetic per sample.
    void process_block(float* x, std::size_t count, float g) noexcept;
};

class Reverb final : public ParamPlugin {
public:
    static constexpr std::size_t kLines = 8;
    static constexpr float kMaxScale = 1.6f;

    Reverb(const PluginInfo& record, const ReverbVoicing& voicing);
    static Reverb build(const PluginInfo& record, const ReverbVoicing& voicing) { return Reverb(record, voicing); }

    const PluginInfo& info() const override { return *record_; }
    void reset() override;
    std::uint64_t tail_samples() const override;

    const std::array<float, kLines>& feedback_gains() const noexcept { return gains_; }
    const Smoother& size_scale() const noexcept { return size_; }
    const ReverbVoicing& voicing() const noexcept { return *voicing_; }
    std::size_t line_length(std::size_t i) const noexcept { return lines_[i].length(); }
    std::size_t pre_delay_length() const noexcept { return pre_left_.length(); }
    std::size_t diffuser_length(bool right, std::size_t k) const noexcept {
        return (right ? diff_right_ : diff_left_)[k].buffer.size();
    }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void update() noexcept;
    void update_gains() noexcept;
    void pre_delay_chunk(const float* x0, const float* x1, bool stereo, std::size_t count, float* left,
                         float* right) noexcept;

    util::DelayLine pre_left_, pre_right_;
    std::array<Diffuser, 4> diff_left_, diff_right_;
    std::array<util::DelayLine, kLines> lines_;
    const PluginInfo* record_;
    const ReverbVoicing* voicing_;
    std::array<float, kLines> damping_{};
    std::array<float, kLines> gains_{};
    Section low_cut_left_, low_cut_right_;
    float rate_ = kDefaultRate;
    float damping_coefficient_ = 0.0f;
    Smoother mix_, size_, pre_delay_, width_;
    float phase_ = 0.0f;
};

}  // namespace quorvane::dsp::plugins::reverb
