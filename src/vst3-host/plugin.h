/*
 * Declares the two sides of one hosted plug-in. Vst3Plugin owns the Instance outright and carries
 * the processing state, while Vst3Editor reaches the plug-in through a shared EditorLink and a
 * counted HostContext, so neither class holds the other. Both keep their own lists of parameter
 * ids and Mappings, which lets either side match a text id and convert its value. Both also keep
 * just a reference to the PluginInfo, so that description has to outlive them.
 */
#pragma once
// A VST3 instance behind the processor interface: plain parameter values by
// id text, notes at frame offsets, any buffer length (cut into the configured
// block size), and the plug-in's own editor.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/plugin.h"
#include "vst3-host/ffi.h"

namespace quorvane::vst3_host {

// How a parameter's plain value and the plug-in's normalised value convert.
struct Mapping {
    // A fresh Mapping is Linear with `steps` at 0, so a Steps mapping needs its count filled in as
    // well as its kind.
    enum class Kind : std::uint8_t { Steps, Controller, Linear };
    Kind kind = Kind::Linear;
    double steps = 0.0;
};

class Vst3Plugin final : public dsp::Plugin {
public:
    Vst3Plugin(std::unique_ptr<Instance> instance, const dsp::PluginInfo& description);
    ~Vst3Plugin() override;

    const dsp::PluginInfo& info() const override { return description_; }
    void reset() override;
    bool set_param(std::string_view id, float value) override;
    std::optional<float> param(std::string_view id) const override;
    // Answered from a stored number, as is the tail, so asking does not call into the plug-in.
    std::uint64_t latency() const override { return latency_; }
    std::uint64_t tail_samples() const override { return tail_; }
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

    // The block size the plug-in is configured for; 0 when not configured.
    std::size_t block_size() const noexcept { return block_size_; }
    const Instance& instance() const noexcept { return *instance_; }

protected:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(dsp::Buffers buffers, std::size_t frames) override;

private:
    std::optional<std::size_t> index_of(std::string_view id) const noexcept;
    double to_plain(std::size_t index, double normalized) const;
    // Unlike to_plain, this can come back empty, so a caller has to handle a value with no
    // normalised form.
    std::optional<double> to_normalized(std::size_t index, double plain) const;
    void queue_note(Note note);

    std::vector<std::uint32_t> param_ids_;
    std::vector<Mapping> mappings_;
    std::vector<float> values_;
    std::vector<ParamChange> pending_;
    std::size_t pending_capacity_ = 0;
    std::vector<Note> notes_;
    BusBuffers inputs_;
    BusBuffers outputs_;
    // One flag per note number 0 to 127. Notes arrive as 8-bit values that can reach 255, so an
    // index must be checked against 128 first.
    std::array<bool, 128> held_{};
    // Declared after the queues and bus buffers on purpose of order: members are destroyed in
    // reverse, so the Instance goes while inputs_ and outputs_ still exist.
    std::unique_ptr<Instance> instance_;
    const dsp::PluginInfo& description_;
    std::size_t channels_ = 2;
    std::size_t block_size_ = 0;
    std::uint64_t latency_ = 0;
    std::uint64_t tail_ = 0;
    std::int64_t position_ = 0;
    bool has_input_ = false;
    bool has_output_ = false;
    bool has_events_ = false;
};

class Vst3Editor final : public dsp::PluginEditor {
public:
    Vst3Editor(std::vector<std::uint32_t> param_ids, std::vector<Mapping> mappings, std::shared_ptr<EditorLink> link,
               Ref<HostContext> host, const dsp::PluginInfo& description);

    std::expected<void, std::string> open() override;
    void close() override;
    bool is_open() const override;
    std::vector<dsp::ParamEdit> idle() override;
    void set_param(std::string_view id, float value) override;
    void set_title(std::string_view title) override;
    bool gesture_open() override;

private:
    std::vector<std::uint32_t> param_ids_;
    std::vector<Mapping> mappings_;
    std::shared_ptr<EditorLink> link_;
    Ref<HostContext> host_;
    const dsp::PluginInfo& description_;
    std::string title_;
};

}  // namespace quorvane::vst3_host
