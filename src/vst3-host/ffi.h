#pragma once
// The bottom of the VST3 host: loaded modules and their process-wide cache,
// factory classes, plug-in instances with their processing and stored state,
// and the editor link.
#include <atomic>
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
#include <vector>

#include "vst3-host/abi.h"
#include "vst3-host/com.h"
#include "vst3-host/host_objects.h"
#include "vst3-host/lib.h"

namespace quorvane::vst3_host {

struct RawClass {
    ClassId class_id{};
    std::string category;
    std::string name;
    std::string vendor;
    std::string version;
    std::string sdk_version;
    std::string sub_categories;
};

struct RawParam {
    std::uint32_t id = 0;
    std::string title;
    std::string units;
    std::int32_t step_count = 0;
    double default_normalized = 0.0;
    std::int32_t flags = 0;
};

// Texts out of the plug-in's fixed buffers: up to the first zero or the end,
// invalid sequences replaced, white space trimmed.
std::string read_c8(const char* buffer, std::size_t size);
std::string read_c16(const abi::TChar* buffer, std::size_t units = 128);

class Instance;

// One loaded module. Dropping the last reference releases the factory only;
// the exit entry point runs and the library stays mapped until exit_modules.
class Bundle {
public:
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // Opens one bundle on the calling thread, bypassing the cache.
    static std::expected<std::unique_ptr<Bundle>, Vst3Error> open(const std::filesystem::path& path,
                                                                   bool from_module_thread);
    // The cached module for `path`, loading it (on the main thread directly,
    // elsewhere on the "vst3-modules" thread) when it is not cached yet.
    static std::expected<std::shared_ptr<Bundle>, Vst3Error> load(const std::filesystem::path& path);

    // The factory's classes in factory order (at most 1024).
    std::vector<RawClass> classes() const;
    static std::expected<std::unique_ptr<Instance>, Vst3Error> instantiate(const std::shared_ptr<Bundle>& bundle,
                                                                           const ClassId& class_id);

    abi::IPluginFactory* factory() const noexcept { return factory_.get(); }
    bool from_module_thread() const noexcept { return from_module_thread_; }
    std::atomic<bool> pinned{false};

private:
    friend void exit_modules(bool final) noexcept;
    friend void release_and_exit(Bundle& b) noexcept;
    Bundle() = default;

    abi::ModuleExitProc exit_entry_ = nullptr;
    void* library_ = nullptr;
    Ref<abi::IPluginFactory> factory_;
    bool from_module_thread_ = false;
};

// Releases every cached module no instance uses and that is not pinned, each
// on the thread that opened it; waits at most 5 s for the module thread. A
// `final` call ends hosting: only the first one does anything, and afterwards
// uncached loads fail and no call does anything. The program's exit step
// releases without ending; the process-exit hook then releases once more.
void exit_modules(bool final = true) noexcept;

// ---- editor link

// The window an editor lives in. The GUI layer provides the real one; tests
// install a recording one.
class HostWindow {
public:
    virtual ~HostWindow() = default;
    // The native parent handed to the view (an X11 window id on Linux).
    virtual void* parent() = 0;
    virtual bool is_visible() = 0;
    virtual void raise() = 0;
    virtual void set_content_size(int width, int height) = 0;
    // Hides and destroys the native window.
    virtual void close() = 0;
};

using WindowFactory =
    std::function<std::expected<std::unique_ptr<HostWindow>, std::string>(std::string_view title, int w, int h)>;
// Installs the maker of editor windows (the GUI layer does this at start-up).
void set_window_factory(WindowFactory factory);
// Main thread only; fails without an installed window factory.
std::expected<std::unique_ptr<HostWindow>, std::string> make_host_window(std::string_view title, double width,
                                                                         double height);

class PlugFrame;

class EditorLink {
public:
    EditorLink();
    explicit EditorLink(Ref<abi::IEditController> controller);
    ~EditorLink();

    std::expected<void, std::string> open(std::string_view title);
    void close();
    void idle();
    bool is_open();
    std::optional<double> to_normalized(std::uint32_t id, double plain);
    std::optional<double> to_plain(std::uint32_t id, double normalized);
    void set_normalized(std::uint32_t id, double value);

    bool has_controller();

private:
    friend class Instance;
    void teardown_locked();  // the caller holds mutex_
    // Off the main thread: lets go of the view, frame and window without
    // touching them (they stay listed as abandoned for the rest of the run).
    void abandon_locked();

    std::mutex mutex_;
    std::unique_ptr<HostWindow> window_;
    Ref<abi::IEditController> controller_;
    Ref<abi::IPlugView> view_;
    Ref<PlugFrame> frame_;
};

// Editor window sizes: right-left and bottom-top, at most 16384, 1 when empty.
std::pair<int, int> view_size(const abi::ViewRect& rect) noexcept;

// ---- instances

struct Layout {
    std::vector<std::uint32_t> input_channels;
    std::vector<std::uint32_t> output_channels;
    bool has_event_input = false;
};

struct BusBuffers {
    static BusBuffers make(std::span<const std::uint32_t> channels, std::size_t frames);
    std::vector<std::vector<std::vector<float>>> buffers;
    std::vector<std::vector<float*>> pointers;
    std::vector<abi::AudioBusBuffers> buses;
    std::uint64_t frames = 0;
};

struct ParamChange {
    std::uint32_t id = 0;
    double value = 0.0;
};

struct Note {
    std::uint8_t kind = 0;  // bit 0 set: note off
    std::uint8_t pitch = 0;
    std::uint32_t position = 0;
    float velocity = 0.0f;
};

class Instance {
public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    std::vector<RawParam> params() const;
    std::optional<double> to_normalized(std::uint32_t id, double plain) const;
    std::shared_ptr<EditorLink> editor() const;

    std::expected<Layout, Vst3Error> configure(std::uint64_t max_block, bool mono, double sample_rate);
    // Audio thread: allocates nothing on success and never waits.
    std::expected<void, Vst3Error> process(std::size_t frames, BusBuffers& inputs, BusBuffers& outputs,
                                           std::span<const ParamChange> changes, std::span<const Note> notes,
                                           std::uint32_t origin, std::int64_t position);

    std::optional<std::vector<std::uint8_t>> save_state() const;
    bool load_state(std::span<const std::uint8_t> bytes);

    abi::IAudioProcessor* processor() const noexcept { return processor_.get(); }
    abi::IEditController* controller() const noexcept { return controller_.get(); }
    HostContext& host() const noexcept { return *host_; }
    const Ref<HostContext>& host_ref() const noexcept { return host_; }
    bool active() const noexcept { return active_; }
    bool single_component() const noexcept { return single_component_; }

private:
    friend class Bundle;
    Instance() = default;

    Ref<abi::IComponent> component_;
    Ref<abi::IAudioProcessor> processor_;
    Ref<abi::IEditController> controller_;
    Ref<abi::IConnectionPoint> component_point_;
    Ref<abi::IConnectionPoint> controller_point_;
    Ref<HostContext> host_;
    std::shared_ptr<Bundle> bundle_;
    std::shared_ptr<EditorLink> editor_link_;
    Ref<ParamChanges> input_changes_;
    Ref<ParamChanges> output_changes_;
    Ref<EventList> input_events_;
    Ref<EventList> output_events_;
    abi::ProcessContext context_{};
    std::uint64_t max_block_ = 0;
    bool single_component_ = false;
    bool component_initialized_ = false;
    bool controller_initialized_ = false;
    bool active_ = false;
    bool processing_ = false;
    bool event_input_ = false;
};

// The "SWV3" state blob: magic, component length and bytes, controller length
// and bytes (little-endian lengths).
inline constexpr std::uint64_t kMaxStatePart = 67108864;
inline constexpr std::uint64_t kMaxStateBlob = 134217728;
std::optional<std::vector<std::uint8_t>> frame_state(std::span<const std::uint8_t> component,
                                                     std::span<const std::uint8_t> controller);
struct StateParts {
    std::span<const std::uint8_t> component;
    std::span<const std::uint8_t> controller;
};
// The two parts of a blob; a blob without the magic is all component state.
// Nothing when the blob is empty, too large or its framing is wrong.
std::optional<StateParts> unframe_state(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace quorvane::vst3_host
