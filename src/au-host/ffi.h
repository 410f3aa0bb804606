#pragma once
// The platform layer of the Audio Unit host. The system's component services
// sit behind `Platform` and `Unit` (texts, numbers and bytes only); the rest of
// an instance's life (configuration with its fall-backs and limits, the input
// callback, parameter and state limits) is this host's own code on top. Only
// macOS has Audio Units: elsewhere the installed platform lists nothing.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane::au_host::ffi {

inline constexpr std::size_t kMaxSlice = 8192;
inline constexpr std::size_t kMaxUnitChannels = 8;
inline constexpr std::size_t kMaxListBuffers = 8;
inline constexpr std::size_t kMaxParams = 4096;
inline constexpr std::size_t kMaxValueStrings = 256;
inline constexpr std::size_t kMaxStateBytes = 64u << 20;
inline constexpr std::int32_t kParamError = -50;

// Parameter units and flags as the system numbers them.
namespace unit {
inline constexpr std::uint32_t kGeneric = 0, kIndexed = 1, kBoolean = 2, kPercent = 3, kSeconds = 4, kHertz = 8,
                               kCents = 9, kRelativeSemiTones = 10, kDecibels = 13, kMeters = 19,
                               kAbsoluteCents = 20, kMilliseconds = 24, kRatio = 25, kCustomUnit = 26;
}
namespace flag {
inline constexpr std::uint32_t kMeterReadOnly = 1u << 15, kDisplayLogarithmic = 1u << 22, kIsWritable = 1u << 31;
}

struct RawComponent {
    std::string name;
    std::uint32_t type_code = 0;
    std::uint32_t subtype_code = 0;
    std::uint32_t manufacturer_code = 0;
    std::uint32_t version = 0;
};

struct RawParam {
    std::string name;
    std::string unit_name;
    std::vector<std::string> value_strings;
    std::uint32_t id = 0;
    std::uint32_t unit = 0;
    float min = 0.0f;
    float max = 0.0f;
    float default_value = 0.0f;
    std::uint32_t flags = 0;
};

// One buffer of a render list: one channel of 32-bit floats.
struct Buffer {
    std::uint32_t channels = 1;
    std::uint32_t bytes = 0;
    float* data = nullptr;
};
struct BufferList {
    std::uint32_t count = 0;
    Buffer buffers[kMaxListBuffers];
};

// What an effect's input callback reads: the current slice's input.
struct InputState {
    std::vector<std::vector<float>> buffers;
    std::size_t frames = 0;
};

// The input render callback: fills (or lends) the unit's input buffers from
// the input state. -50 without a state or buffers.
std::int32_t input_callback(void* ref, std::uint32_t frames, std::span<Buffer> buffers) noexcept;

// One opened unit, in the system's terms. Statuses are the system's (0 = fine).
class Unit {
public:
    virtual ~Unit() = default;  // uninitialised by the owner first, then disposed
    virtual std::int32_t set_max_frames(std::uint32_t frames) = 0;
    virtual std::int32_t set_input_callback(InputState* input) = 0;
    virtual std::int32_t set_stream_format(bool input_scope, double rate, std::uint32_t channels) = 0;
    virtual std::int32_t initialize() = 0;
    virtual void uninitialize() = 0;
    virtual std::int32_t render(double sample_time, std::uint32_t frames, BufferList& list) = 0;
    virtual std::int32_t midi_event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t offset) = 0;
    virtual std::int32_t reset() = 0;
    virtual std::optional<float> get_parameter(std::uint32_t id) = 0;
    virtual std::int32_t set_parameter(std::uint32_t id, float value) = 0;
    virtual std::optional<double> latency_seconds() = 0;
    virtual std::optional<double> tail_seconds() = 0;
    // The parameter list as the unit gives it (the caller keeps the first kMaxParams).
    virtual std::vector<std::uint32_t> parameter_ids() = 0;
    virtual std::optional<RawParam> parameter_info(std::uint32_t id) = 0;
    // The class info as a binary property list; setting answers whether the unit took it.
    virtual std::optional<std::vector<std::uint8_t>> class_info() = 0;
    virtual bool set_class_info(std::span<const std::uint8_t> bytes) = 0;
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual std::vector<RawComponent> components(std::uint32_t type) = 0;
    // An opened unit of exactly these codes, or the creation's error text.
    virtual std::expected<std::unique_ptr<Unit>, std::string> open(std::uint32_t type, std::uint32_t subtype,
                                                                   std::uint32_t manufacturer) = 0;
};

// The process's platform: the system's on macOS, an empty one elsewhere.
Platform& platform();
// Replaces it (tests install a scripted one); null restores the default.
void set_platform(std::unique_ptr<Platform> p);

std::vector<RawComponent> components(std::uint32_t type);

class Instance {
public:
    static std::expected<Instance, std::string> create(std::uint32_t type, std::uint32_t subtype,
                                                       std::uint32_t manufacturer, bool has_input);
    Instance(Instance&&) noexcept = default;
    Instance& operator=(Instance&&) noexcept = default;
    ~Instance();

    // The channel count in use, or an error text; the unit is left
    // uninitialised on failure.
    std::expected<std::size_t, std::string> configure(std::size_t max_frames, std::size_t channels, double rate);
    std::vector<RawParam> params();
    std::optional<std::vector<std::uint8_t>> save_state();
    bool load_state(std::span<const std::uint8_t> bytes);

    Unit& unit() noexcept { return *unit_; }
    InputState& input() noexcept { return *input_; }
    std::vector<std::vector<float>>& outputs() noexcept { return outputs_; }
    BufferList& buffer_list() noexcept { return buffer_list_; }
    std::size_t channels() const noexcept { return channels_; }
    std::size_t max_frames() const noexcept { return max_frames_; }
    double sample_rate() const noexcept { return sample_rate_; }
    double& sample_time() noexcept { return sample_time_; }
    bool has_input() const noexcept { return has_input_; }
    bool initialized() const noexcept { return initialized_; }

private:
    Instance(std::unique_ptr<Unit> unit, bool has_input);

    std::vector<std::vector<float>> outputs_;
    std::unique_ptr<Unit> unit_;
    std::unique_ptr<InputState> input_;  // fixed address: the callback's reference
    BufferList buffer_list_;
    std::size_t channels_ = 0;
    std::size_t max_frames_ = 0;
    double sample_rate_ = 48000.0;
    double sample_time_ = 0.0;
    bool has_input_ = false;
    bool initialized_ = false;
};

}  // namespace quorvane::au_host::ffi
