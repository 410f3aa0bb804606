#pragma once
// The bottom of the CLAP host: loaded bundles and their process-wide cache,
// the host record and what its callbacks record, plug-in instances with their
// processing and state streams, and the link to a plug-in's own editor.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clap-host/abi.h"
#include "clap-host/lib.h"

namespace quorvane::clap_host {

// Calls into a plug-in: an exception it lets out counts as the call's failure
// and stops here.
template <class R, class F>
R guarded(R fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}
template <class F>
void guarded_void(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// A text from the plug-in: invalid UTF-8 replaced; null gives empty text.
std::string read_text(const char* text);
// A fixed character array: up to the first NUL or its end, invalid UTF-8 replaced.
std::string read_name(const char* buffer, std::size_t size);

inline constexpr std::size_t kEditsCapacity = 256;
inline constexpr std::size_t kEventCapacity = 1024;
inline constexpr std::size_t kMaxPorts = 16;
inline constexpr std::size_t kMaxPortChannels = 64;
inline constexpr std::size_t kMaxParams = 4096;
inline constexpr std::size_t kMaxDescriptors = 1024;
inline constexpr std::size_t kMaxFeatures = 64;
inline constexpr std::uint64_t kMaxStateBytes = 64ull << 20;

using ParamValue = std::pair<std::uint32_t, double>;

// What the plug-in asked of the host through its callbacks. The callbacks only
// set these; the adapter and the editor link take them at safe moments.
struct HostState {
    HostState();

    std::mutex edits_mutex;
    std::vector<ParamValue> edits;  // capacity kEditsCapacity, never grown

    std::atomic<bool> restart_requested{false};
    std::atomic<bool> process_requested{false};
    std::atomic<bool> callback_requested{false};
    std::atomic<bool> latency_changed{false};
    std::atomic<bool> params_rescan_requested{false};
    std::atomic<bool> state_dirty{false};
    std::atomic<bool> gui_closed{false};
    std::atomic<bool> gui_destroyed{false};
    std::atomic<bool> show_requested{false};
    std::atomic<bool> hide_requested{false};
    // Parameters the plug-in's editor holds (its gesture begin events less
    // its end events, seen in process or flush output).
    std::atomic<std::int32_t> gestures{0};
    // The editor is shown: while stopped, the adapter keeps the plug-in
    // processing silence so that what the editor changes still arrives.
    std::atomic<bool> editor_shown{false};

    // Linux has no system run loop for editors: the plug-in's timers and file
    // descriptors are served by the editor link's idle step on the GUI thread.
    struct Timer {
        std::uint32_t id = 0;
        std::chrono::milliseconds period{0};
        std::chrono::steady_clock::time_point due;
    };
    // A descriptor the plug-in asked to hear about: the plug-in's own, never
    // closed here.
    struct WatchedFd {
        int fd = -1;
        std::uint32_t flags = 0;
    };
    std::mutex loop_mutex;
    std::vector<Timer> timers;
    std::vector<WatchedFd> fds;
    std::uint32_t next_timer = 1;
};

// The host record handed to one plug-in instance; host_data is the state.
struct HostRecord {
    explicit HostRecord(std::shared_ptr<HostState> state);
    abi::clap_host host{};
    std::shared_ptr<HostState> state;
};

// The host's `get_extension`.
const void* host_get_extension(const abi::clap_host* host, const char* id) noexcept;
// The host's log callback's mapping: plug-in severity to our level.
int log_level_for(std::int32_t severity) noexcept;

// Gives the program's main window (an X11 window id on Linux; 0 for none) when
// a floating editor opens, which is then made transient for it. Installed by
// the GUI layer at start-up.
void set_editor_transient_parent(std::function<std::uintptr_t()> window);

// While the program shows a modal dialog or a file chooser, every shown
// editor is hidden: its floating window would lie over the dialog and take
// the input meant for it. Editors opened meanwhile wait hidden; all come back
// when `aside` is false again. They count as open throughout. Main thread only.
void set_editors_aside(bool aside);

// The host's handle on a plug-in's own floating editor, shared by the instance
// and the editor handles given out. Acts only on the main thread.
class GuiLink {
public:
    GuiLink();  // empty: no plug-in, a state of its own
    GuiLink(const abi::clap_plugin* plugin, const abi::clap_plugin_gui* gui, std::shared_ptr<HostState> state);
    ~GuiLink();
    GuiLink(const GuiLink&) = delete;
    GuiLink& operator=(const GuiLink&) = delete;

    std::expected<void, std::string> open(std::string_view title);
    void close();
    bool is_open();
    std::vector<ParamValue> idle();

    // The instance is going away: destroys the editor when allowed, and every
    // later call does nothing.
    void detach();
    // Whether the plug-in's editor holds a parameter (a gesture is open).
    bool gesture_open() const;

    const std::shared_ptr<HostState>& host_state() const noexcept { return state_; }
    bool usable();

private:
    void serve_loop();  // due timers and ready descriptors, lock held
    void publish_shown();  // lock held
    // Hides a shown editor or shows it again (set_editors_aside).
    void put_aside(bool aside);
    // A failed show: the half-made editor goes (lock held).
    void drop_unshown();
    friend void set_editors_aside(bool aside);

    std::shared_ptr<HostState> state_;
    std::mutex mutex_;
    const abi::clap_plugin* plugin_ = nullptr;
    const abi::clap_plugin_gui* gui_ = nullptr;
    bool usable_ = false;
    bool created_ = false;
    bool visible_ = false;
    // Shown as far as the program is concerned, but hidden by it while a
    // modal dialog is open.
    bool aside_ = false;
};

struct HostEvent {
    enum class Kind : std::uint8_t { ParamValue, NoteOn, NoteOff, Midi };
    Kind kind = Kind::ParamValue;
    std::uint32_t time = 0;
    std::uint32_t param_id = 0;   // ParamValue
    double value = 0.0;           // ParamValue: the value; NoteOn: velocity 0..1
    std::uint8_t key = 0;         // NoteOn, NoteOff
    std::uint8_t midi[3] = {0, 0, 0};
};

// One CLAP input event in host memory.
union RawEvent {
    abi::clap_event_header header;
    abi::clap_event_note note;
    abi::clap_event_param_value param;
    abi::clap_event_midi midi;
};

struct PortInfo {
    std::uint32_t channels = 0;
    bool main = false;
};

struct RawParam {
    std::string name;
    std::string module;
    double min = 0.0;
    double max = 0.0;
    double default_value = 0.0;
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
};

// The audio memory of one direction, made before processing.
class PortBuffers {
public:
    PortBuffers() = default;
    PortBuffers(std::span<const std::uint32_t> channels, std::size_t frames);

    std::size_t ports() const noexcept { return channels_.size(); }
    std::uint32_t channels(std::size_t port) const noexcept { return channels_[port]; }
    std::size_t frames() const noexcept { return frames_; }
    float* channel(std::size_t port, std::size_t ch) noexcept { return samples_[port][ch].data(); }
    abi::clap_audio_buffer* buffers() noexcept { return buffers_.data(); }
    // Points every port's record at its channels.
    void fill() noexcept;

private:
    std::vector<std::uint32_t> channels_;
    std::vector<std::vector<std::vector<float>>> samples_;
    std::vector<std::vector<float*>> pointers_;
    std::vector<abi::clap_audio_buffer> buffers_;
    std::size_t frames_ = 0;
};

class Bundle;

// One created and initialised plug-in.
class Instance {
public:
    Instance(std::shared_ptr<Bundle> bundle, std::unique_ptr<HostRecord> host, const abi::clap_plugin* plugin);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    std::expected<void, ClapError> activate(double rate, std::uint32_t min_frames, std::uint32_t max_frames);
    void deactivate() noexcept;
    void stop_processing() noexcept;
    std::expected<std::int32_t, ClapError> process(std::uint32_t frames, std::int64_t steady_time, PortBuffers& inputs,
                                                   PortBuffers& outputs, std::span<const HostEvent> events,
                                                   std::uint32_t offset);
    // The params extension's flush with these events (only parameter values
    // are passed); what the plug-in reports goes where process output goes.
    // False, and nothing called, without a flush function.
    bool flush(std::span<const HostEvent> events);
    std::vector<PortInfo> audio_ports(bool input) const;
    std::vector<RawParam> params() const;
    std::shared_ptr<GuiLink> gui() const;

    // The plug-in's answer to get_value: none when refused or not finite.
    std::optional<double> param_value(std::uint32_t id) const;
    std::optional<std::string> value_to_text(std::uint32_t id, double value) const;
    // Input note port 0's dialects; none without note ports.
    std::optional<std::uint32_t> note_dialects() const;
    std::uint32_t latency_frames() const;
    bool has_state() const noexcept { return state_ && state_->save; }
    bool can_load_state() const noexcept { return state_ && state_->load; }
    std::optional<std::vector<std::uint8_t>> save_state() const;
    bool load_state(std::span<const std::uint8_t> bytes) const;
    void reset() noexcept;
    void on_main_thread() noexcept;

    const std::shared_ptr<HostState>& host_state() const noexcept { return host_->state; }
    const abi::clap_plugin* plugin() const noexcept { return plugin_; }
    bool active() const noexcept { return active_; }
    bool processing() const noexcept { return processing_; }
    std::uint32_t max_frames() const noexcept { return max_frames_; }

    // Asks for the extensions and makes the editor link (after init).
    void query_extensions();
    void set_gui(std::shared_ptr<GuiLink> link) { gui_ = std::move(link); }

    // Event list callbacks (the plug-in calls them during process).
    static std::uint32_t in_events_size(const abi::clap_input_events* list) noexcept;
    static const abi::clap_event_header* in_events_get(const abi::clap_input_events* list, std::uint32_t index) noexcept;
    static bool out_events_try_push(const abi::clap_output_events* list, const abi::clap_event_header* event) noexcept;

private:
    void fill_in_events(std::span<const HostEvent> events, std::uint32_t offset) noexcept;
    void hand_out_events() noexcept;
    // Members go in reverse: the bundle reference last, after the host record.
    std::shared_ptr<Bundle> bundle_;
    std::unique_ptr<HostRecord> host_;
    std::shared_ptr<GuiLink> gui_;
    std::vector<RawEvent> in_events_;
    std::vector<ParamValue> out_events_;
    const abi::clap_plugin* plugin_ = nullptr;
    const abi::clap_plugin_params* params_ = nullptr;
    const abi::clap_plugin_audio_ports* audio_ports_ = nullptr;
    const abi::clap_plugin_latency* latency_ = nullptr;
    const abi::clap_plugin_note_ports* note_ports_ = nullptr;
    const abi::clap_plugin_state* state_ = nullptr;
    abi::clap_input_events in_list_{};
    abi::clap_output_events out_list_{};
    std::uint32_t max_frames_ = 0;
    bool active_ = false;
    bool processing_ = false;
    bool alive_ = true;
};

// State streams over host memory.
struct OutStream {
    std::vector<std::uint8_t> bytes;
};
struct InStream {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};
std::int64_t ostream_write(const abi::clap_ostream* stream, const void* buffer, std::uint64_t size) noexcept;
std::int64_t istream_read(const abi::clap_istream* stream, void* buffer, std::uint64_t size) noexcept;

// One loaded bundle; the process-wide cache keeps every one loaded.
class Bundle {
public:
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    static std::expected<std::shared_ptr<Bundle>, ClapError> load(const std::filesystem::path& path);
    std::vector<RawDescriptor> descriptors() const;
    static std::expected<std::unique_ptr<Instance>, ClapError> instantiate(const std::shared_ptr<Bundle>& bundle,
                                                                           std::string_view plugin_id);

    const abi::clap_plugin_factory* factory() const noexcept { return factory_; }

private:
    Bundle() = default;
    const abi::clap_plugin_entry* entry_ = nullptr;
    const abi::clap_plugin_factory* factory_ = nullptr;
    void* library_ = nullptr;
};

}  // namespace quorvane::clap_host
