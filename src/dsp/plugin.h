#pragma once
// The processor interface every audio processor implements (built-in effects and
// instruments as well as hosted plug-ins), with its static parameter descriptions.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/level.h"

namespace quorvane::dsp {

enum class Unit : std::uint8_t { None, Db, Hz, Ms, Percent, Ratio, Semitones, Cents, Seconds, Toggle, Choice };
enum class Taper : std::uint8_t { Linear, Log };
enum class Category : std::uint8_t { Eq, Dynamics, PitchShift, Reverb, Delay, Modulation, Harmonic, Dither, Instrument, Other };

// Static description of one parameter. Records are static data (the built-in
// tables) or owned by a plug-in host for the rest of the run, so texts are views.
struct ParamInfo {
    std::string_view id;
    std::string_view name;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;  // the record's `default`
    Unit unit = Unit::None;
    Taper taper = Taper::Linear;
    std::span<const std::string_view> choices;

    // NaN -> default, clamp to [min, max], whole numbers for toggles and choices.
    float clamp(float value) const noexcept;
    // Display text of a value, clamped first.
    std::string format(float value) const;
};

struct PluginInfo {
    std::string_view id;
    std::string_view name;
    std::string_view short_name;
    std::span<const ParamInfo> params;
    Category category = Category::Other;
    bool is_instrument = false;

    // The first parameter whose id equals `id` byte for byte.
    const ParamInfo* param(std::string_view id) const noexcept;
};

// The parameter values of a built-in processor, in table order.
class Params {
public:
    explicit Params(std::span<const ParamInfo> infos);

    // Stores the clamped value of parameter `id`; its index, or nothing (and no
    // change) when the id is not in the table.
    std::optional<std::size_t> set(std::string_view id, float value) noexcept;
    // The stored value of parameter `id`, or nothing.
    std::optional<float> get(std::string_view id) const noexcept;
    // The value at `index`; 0 beyond the end.
    float operator[](std::size_t index) const noexcept { return index < values_.size() ? values_[index] : 0.0f; }

    std::span<const float> values() const noexcept { return values_; }
    std::span<const ParamInfo> infos() const noexcept { return infos_; }

private:
    std::vector<float> values_;
    std::span<const ParamInfo> infos_;
};

// Read-only sample data shared with a sampling instrument.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual float sample_rate() const = 0;
    virtual std::size_t num_channels() const = 0;
    virtual std::optional<std::span<const float>> channel(std::size_t index) const = 0;
    // The length of the shortest channel; 0 without channels.
    virtual std::size_t frames() const;
};

struct ParamEdit {
    std::string id;
    float value = 0.0f;
    bool operator==(const ParamEdit&) const = default;
};

// Handle of a hosted processor's own editor window; used on the GUI thread only.
class PluginEditor {
public:
    virtual ~PluginEditor() = default;
    virtual std::expected<void, std::string> open() = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Parameter edits made in the window since the last call.
    virtual std::vector<ParamEdit> idle() = 0;
    // Tells the window about a value changed elsewhere.
    virtual void set_param(std::string_view id, float value);
    // The window's title from the next open on (the processor's name until set).
    virtual void set_title(std::string_view title);
    // The user holds a control of the window (between the editor's begin and
    // end of an edit): the edits until it lets go are one gesture.
    virtual bool gesture_open();
};

// The processor interface. The operations keep this order (hosted adapters
// implement the same table).
//
// Threads: a processor is used by one thread at a time. It is created and
// prepared by its owner (the GUI thread for hosted plug-ins, the mix engine's
// thread for built-ins), processed on the audio thread and destroyed back on
// the GUI thread. Calls marked "audio thread" must not block, allocate or free;
// calls marked "GUI thread" are never made from the audio thread.
//
// `prepare` and `process` are not virtual: they do the checks every processor
// shares and hand each processor only its own work through `do_prepare` and
// `do_process`.
class Plugin {
public:
    virtual ~Plugin() = default;

    // Any thread: a static record.
    virtual const PluginInfo& info() const = 0;

    // Owner's thread, before the processor goes to the audio thread; may allocate.
    // The rate is taken when finite and at least 1000 Hz, capped at 1 536 000 Hz,
    // else 48 000 Hz; at most 64 channels are prepared.
    void prepare(float sample_rate, std::size_t max_block, std::size_t channels);

    // Audio thread.
    virtual void reset() = 0;
    // Audio thread.
    virtual bool set_param(std::string_view id, float value) = 0;
    // Any thread that holds the processor.
    virtual std::optional<float> param(std::string_view id) const = 0;

    // Audio thread. In place; processes min(frames, each buffer's length) frames
    // of min(prepared channels, buffer count) channels and leaves the rest
    // untouched. The mix engine keeps `frames` within the prepared largest block;
    // no built-in sizes anything by it, so a longer block is processed whole
    // rather than cut. Before the first prepare there are no channels, and
    // running state (oscillators, voices, glides) still advances over `frames`.
    void process(Buffers buffers, std::size_t frames);

    // Audio thread.
    virtual std::uint64_t latency() const;
    // Any thread that holds the processor.
    virtual std::uint64_t tail_samples() const;
    // Audio thread.
    virtual float gain_reduction_db() const;
    // Audio thread: events queued for the next process call, at a frame offset in it.
    virtual void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity);
    virtual void note_off(std::uint32_t offset, std::uint8_t note);
    virtual void all_notes_off();
    // Audio thread.
    virtual bool set_sample(std::shared_ptr<const SampleSource> sample);
    // Audio thread when the engine captures the states of running processors;
    // owner's thread otherwise.
    virtual std::optional<std::vector<std::uint8_t>> save_state() const;
    // Owner's thread, between creation and prepare.
    virtual bool load_state(std::span<const std::uint8_t> bytes);
    // GUI thread.
    virtual std::expected<void, std::string> open_editor();
    virtual void close_editor();
    // GUI thread, once, right after a hosted processor is created.
    virtual std::unique_ptr<PluginEditor> editor();
    // Audio thread, while the transport is stopped and nothing is processed:
    // a hosted plug-in takes the parameter changes queued for it and reports
    // those its own editor made, as a process call would. Does nothing by default.
    virtual void serve_stopped();

    // What the last prepare settled on (0 and 0 before it). A hosted adapter whose
    // plug-in cannot take more than its largest block splits longer calls itself.
    std::size_t prepared_channels() const noexcept { return channels_; }
    std::size_t max_block() const noexcept { return max_block_; }

protected:
    // Sizes and clears the processor's state for a sanitised rate, the largest
    // block and at most 64 channels.
    virtual void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) = 0;
    // The processor's own work on exactly the buffers and frames to process:
    // every buffer of `buffers` holds at least `frames` samples.
    virtual void do_process(Buffers buffers, std::size_t frames) = 0;

private:
    std::size_t channels_ = 0;
    std::size_t max_block_ = 0;
};

// A processor whose parameters are one Params table: values are read from the
// table, and a change the table takes (a known id) reaches params_changed with
// the parameter's index; an unknown id changes nothing and gives false.
class ParamPlugin : public Plugin {
public:
    bool set_param(std::string_view id, float value) override;
    std::optional<float> param(std::string_view id) const override { return params_.get(id); }

protected:
    explicit ParamPlugin(std::span<const ParamInfo> infos) : params_(infos) {}
    // Runs wherever set_param does, the audio thread included: it must not allocate.
    virtual void params_changed(std::size_t index);

    Params params_;
};

}  // namespace quorvane::dsp
