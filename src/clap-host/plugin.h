#pragma once
// A CLAP instance behind the processor interface: parameter values by id
// text, notes at frame offsets as CLAP or MIDI events, any buffer length (cut
// into the activated block size), state bytes, and the plug-in's own editor.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "clap-host/ffi.h"
#include "dsp/plugin.h"

namespace quorvane::clap_host {

enum class NoteDialect : std::uint8_t { None, Clap, Midi };

class ClapPlugin final : public dsp::Plugin {
public:
    ClapPlugin(std::unique_ptr<Instance> instance, const dsp::PluginInfo& info);

    const dsp::PluginInfo& info() const override { return info_; }
    void reset() override;
    bool set_param(std::string_view id, float value) override;
    std::optional<float> param(std::string_view id) const override;
    std::uint64_t latency() const override { return latency_; }
    std::uint64_t tail_samples() const override { return 0; }
    float gain_reduction_db() const override { return 0.0f; }
    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
    void note_off(std::uint32_t offset, std::uint8_t note) override;
    void all_notes_off() override;
    bool set_sample(std::shared_ptr<const dsp::SampleSource> sample) override;
    std::optional<std::vector<std::uint8_t>> save_state() const override;
    bool load_state(std::span<const std::uint8_t> bytes) override;
    std::expected<void, std::string> open_editor() override;
    void close_editor() override;
    std::unique_ptr<dsp::PluginEditor> editor() override;
    void serve_stopped() override;

    const Instance& instance() const noexcept { return *instance_; }
    std::size_t block_size() const noexcept { return max_block_; }
    std::int64_t steady_time() const noexcept { return steady_time_; }
    NoteDialect note_dialect() const noexcept { return dialect_; }
    std::size_t queued() const noexcept { return events_.size(); }

protected:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(dsp::Buffers buffers, std::size_t frames) override;

private:
    std::optional<std::size_t> index_of(std::string_view id) const noexcept;
    float fit(std::size_t index, double value) const noexcept;
    void queue(const HostEvent& e) noexcept;

    std::optional<std::size_t> main_in_;
    std::optional<std::size_t> main_out_;
    std::unique_ptr<Instance> instance_;
    std::vector<std::uint32_t> param_ids_;
    std::vector<float> values_;
    std::vector<HostEvent> events_;  // capacity kEventCapacity, in time order
    std::vector<HostEvent> stopped_events_;  // capacity kEventCapacity: what serve_stopped sends
    PortBuffers inputs_;
    PortBuffers outputs_;
    std::array<bool, 128> held_{};
    const dsp::PluginInfo& info_;
    std::size_t channels_ = 2;
    std::size_t max_block_ = 0;
    std::uint64_t latency_ = 0;
    std::int64_t steady_time_ = 0;
    NoteDialect dialect_ = NoteDialect::None;
};

class ClapEditor final : public dsp::PluginEditor {
public:
    ClapEditor(std::vector<std::uint32_t> param_ids, std::shared_ptr<GuiLink> link, const dsp::PluginInfo& info);

    std::expected<void, std::string> open() override;
    void close() override;
    bool is_open() const override;
    std::vector<dsp::ParamEdit> idle() override;
    void set_param(std::string_view, float) override {}
    void set_title(std::string_view title) override;
    bool gesture_open() override;

private:
    std::vector<std::uint32_t> param_ids_;
    std::shared_ptr<GuiLink> link_;
    const dsp::PluginInfo& info_;
    std::string title_;
};

// A parameter id text read as a CLAP id: decimal with an optional "+";
// kInvalidId when it does not read.
std::uint32_t clap_param_id(std::string_view text) noexcept;

}  // namespace quorvane::clap_host
