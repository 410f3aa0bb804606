#pragma once
// An Audio Unit behind the processor interface: rendered in slices of the
// configured size, an effect's input fed through the instance's input state,
// MIDI notes at frame offsets, parameter values cached across reconfiguration.
// Audio Unit views are not hosted: no editor.
#include <array>
#include <cstdint>
#include <vector>

#include "au-host/ffi.h"
#include "dsp/plugin.h"

namespace quorvane::au_host {

struct MidiEvent {
    std::uint32_t offset = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

inline constexpr std::size_t kMaxEvents = 1024;

class AuPlugin final : public dsp::Plugin {
public:
    AuPlugin(ffi::Instance instance, const dsp::PluginInfo& info, bool takes_audio, bool takes_midi);

    const dsp::PluginInfo& info() const override { return info_; }
    void reset() override;
    bool set_param(std::string_view id, float value) override;
    std::optional<float> param(std::string_view id) const override;
    std::uint64_t latency() const override { return latency_; }
    std::uint64_t tail_samples() const override { return tail_; }
    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
    void note_off(std::uint32_t offset, std::uint8_t note) override;
    void all_notes_off() override;
    std::optional<std::vector<std::uint8_t>> save_state() const override;
    bool load_state(std::span<const std::uint8_t> bytes) override;

    const ffi::Instance& instance() const noexcept { return instance_; }
    std::size_t queued() const noexcept { return events_.size(); }

protected:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(dsp::Buffers buffers, std::size_t frames) override;

private:
    std::optional<std::size_t> index_of(std::string_view id) const noexcept;
    void queue(MidiEvent e) noexcept;

    mutable ffi::Instance instance_;
    std::vector<std::uint32_t> param_ids_;
    std::vector<float> values_;
    std::vector<MidiEvent> events_;  // capacity kMaxEvents, ordered by offset
    std::array<bool, 128> held_{};
    const dsp::PluginInfo& info_;
    std::size_t channels_ = 2;
    std::uint64_t latency_ = 0;
    std::uint64_t tail_ = 0;
    bool takes_audio_ = false;
    bool takes_midi_ = false;
};

}  // namespace quorvane::au_host
