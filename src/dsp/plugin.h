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
};

// The processor interface. The operations keep this order (hosted adapters
// implement the same table).
class Plugin {
public:
    virtual ~Plugin() = default;

    virtual const PluginInfo& info() const = 0;
    virtual void prepare(float sample_rate, std::size_t max_block, std::size_t channels) = 0;
    virtual void reset() = 0;
    virtual bool set_param(std::string_view id, float value) = 0;
    virtual std::optional<float> param(std::string_view id) const = 0;
    // In place; processes min(frames, each buffer's length) frames of
    // min(prepared channels, buffer count) channels and leaves the rest untouched.
    virtual void process(Buffers buffers, std::size_t frames) = 0;
    virtual std::uint64_t latency() const;
    virtual std::uint64_t tail_samples() const;
    virtual float gain_reduction_db() const;
    virtual void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity);
    virtual void note_off(std::uint32_t offset, std::uint8_t note);
    virtual void all_notes_off();
    virtual bool set_sample(std::shared_ptr<const SampleSource> sample);
    virtual std::optional<std::vector<std::uint8_t>> save_state() const;
    virtual bool load_state(std::span<const std::uint8_t> bytes);
    virtual std::expected<void, std::string> open_editor();
    virtual void close_editor();
    virtual std::unique_ptr<PluginEditor> editor();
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
