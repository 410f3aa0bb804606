// The host record every plug-in instance gets, and its callbacks: each only
// records the request in the instance's HostState (or writes a log line).
#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "clap-host/ffi.h"
#include "log/log.h"

namespace quorvane::clap_host {

namespace {

constexpr std::string_view kFfiTarget = "quorvane_clap_host::ffi";

// host_data is the raw pointer set by HostRecord, whose shared_ptr keeps the state alive as long
// as the record.
HostState* state_of(const abi::clap_host* host) noexcept {
    return host ? static_cast<HostState*>(host->host_data) : nullptr;
}

// A single atomic store, with no lock and no allocation, so it may come from the audio thread as
// well. Repeated requests merge into one until the flag is taken.
void set(const abi::clap_host* host, std::atomic<bool> HostState::*flag) noexcept {
    if (auto* s = state_of(host)) (s->*flag).store(true);
}

void request_restart(const abi::clap_host* h) { set(h, &HostState::restart_requested); }
void request_process(const abi::clap_host* h) { set(h, &HostState::process_requested); }
void request_callback(const abi::clap_host* h) { set(h, &HostState::callback_requested); }

void params_rescan(const abi::clap_host* h, std::uint32_t) { set(h, &HostState::params_rescan_requested); }
void params_clear(const abi::clap_host*, std::uint32_t, std::uint32_t) {}
// Raises the same flag as request_process, so whoever takes it cannot tell the two requests apart.
void params_request_flush(const abi::clap_host* h) { set(h, &HostState::process_requested); }
void latency_changed(const abi::clap_host* h) { set(h, &HostState::latency_changed); }
void state_mark_dirty(const abi::clap_host* h) { set(h, &HostState::state_dirty); }

void gui_resize_hints_changed(const abi::clap_host*) {}
// The floating window sizes itself.
bool gui_request_resize(const abi::clap_host*, std::uint32_t, std::uint32_t) { return true; }
bool gui_request_show(const abi::clap_host* h) {
    auto* s = state_of(h);
    if (!s) return false;
    s->show_requested = true;
    return true;
}
bool gui_request_hide(const abi::clap_host* h) {
    auto* s = state_of(h);
    if (!s) return false;
    s->hide_requested = true;
    return true;
}
void gui_closed(const abi::clap_host* h, bool was_destroyed) {
    auto* s = state_of(h);
    if (!s) return;
    // Stored before gui_closed, the flag that idle tests: once that one is seen, this one is
    // already in place.
    if (was_destroyed) s->gui_destroyed = true;
    s->gui_closed = true;
}

void host_log(const abi::clap_host*, std::int32_t severity, const char* message) {
    log::log(static_cast<log::Level>(log_level_for(severity)), kFfiTarget, "clap plugin: {}", read_text(message));
}

// Adding to the list can throw, and an exception must not cross into the plug-in's C code, so it
// becomes false. The id is written only after the timer is stored.
bool register_timer(const abi::clap_host* h, std::uint32_t period_ms, std::uint32_t* timer_id) {
    auto* s = state_of(h);
    if (!s || !timer_id) return false;
    try {
        std::lock_guard lock(s->loop_mutex);
        HostState::Timer t;
        // Ids start at 1 and count up; unregistering does not free an id for the next timer.
        t.id = s->next_timer++;
        // A zero period would spin the GUI loop; serve it on every idle instead.
        t.period = std::chrono::milliseconds(period_ms);
        // The first call comes one full period after registration, on the first idle at or after
        // that time.
        t.due = std::chrono::steady_clock::now() + t.period;
        s->timers.push_back(t);
        *timer_id = t.id;
        return true;
    } catch (...) {
        return false;
    }
}

bool unregister_timer(const abi::clap_host* h, std::uint32_t timer_id) {
    auto* s = state_of(h);
    if (!s) return false;
    std::lock_guard lock(s->loop_mutex);
    const auto it = std::find_if(s->timers.begin(), s->timers.end(), [&](const auto& t) { return t.id == timer_id; });
    if (it == s->timers.end()) return false;
    s->timers.erase(it);
    return true;
}

bool register_fd(const abi::clap_host* h, int fd, std::uint32_t flags) {
    auto* s = state_of(h);
    if (!s || fd < 0) return false;
    try {
        std::lock_guard lock(s->loop_mutex);
        // One entry per descriptor: a second registration is refused, and modify_fd and
        // unregister_fd can therefore stop at the first match.
        for (const auto& f : s->fds)
            if (f.fd == fd) return false;
        s->fds.push_back({fd, flags});
        return true;
    } catch (...) {
        return false;
    }
}

bool modify_fd(const abi::clap_host* h, int fd, std::uint32_t flags) {
    auto* s = state_of(h);
    if (!s) return false;
    std::lock_guard lock(s->loop_mutex);
    for (auto& f : s->fds)
        if (f.fd == fd) {
            // The new flags replace the old ones, so a plug-in adding write interest has to pass
            // read again to keep it.
            f.flags = flags;
            return true;
        }
    return false;
}

bool unregister_fd(const abi::clap_host* h, int fd) {
    auto* s = state_of(h);
    if (!s) return false;
    std::lock_guard lock(s->loop_mutex);
    const auto it = std::find_if(s->fds.begin(), s->fds.end(), [&](const auto& f) { return f.fd == fd; });
    if (it == s->fds.end()) return false;
    s->fds.erase(it);
    return true;
}

// These tables are filled by position, so the order must follow the structs in abi.h. They are
// constants with static storage, which lets a plug-in keep the pointers it was given.
constexpr abi::clap_host_log kHostLog{&host_log};
constexpr abi::clap_host_gui kHostGui{&gui_resize_hints_changed, &gui_request_resize, &gui_request_show,
                                      &gui_request_hide, &gui_closed};
constexpr abi::clap_host_state kHostState{&state_mark_dirty};
constexpr abi::clap_host_params kHostParams{&params_rescan, &params_clear, &params_request_flush};
constexpr abi::clap_host_latency kHostLatency{&latency_changed};
constexpr abi::clap_host_timer_support kHostTimers{&register_timer, &unregister_timer};
constexpr abi::clap_host_posix_fd_support kHostFds{&register_fd, &modify_fd, &unregister_fd};

}  // namespace

std::string read_text(const char* text) { return text ? base::utf8_lossy(std::string_view(text)) : std::string(); }

std::string read_name(const char* buffer, std::size_t size) {
    if (!buffer) return {};
    // The search is bounded by size because a full array has no terminator: four bytes "abcd" give
    // n = 4, while "ab", NUL, "x" gives n = 2.
    const void* nul = std::memchr(buffer, 0, size);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : size;
    return base::utf8_lossy(std::string_view(buffer, n));
}

int log_level_for(std::int32_t severity) noexcept {
    switch (severity) {
        case abi::kLogError:
        case abi::kLogFatal: return static_cast<int>(log::Level::Error);
        case abi::kLogWarning: return static_cast<int>(log::Level::Warn);
        // Info, debug and any severity not known here end up at Debug, so a talkative plug-in does
        // not fill the log at higher levels.
        default: return static_cast<int>(log::Level::Debug);
    }
}

// Reserved up front so that recording edits up to this number needs no allocation.
HostState::HostState() { edits.reserve(kEditsCapacity); }

HostRecord::HostRecord(std::shared_ptr<HostState> s) : state(std::move(s)) {
    host.clap_version = abi::kHostVersion;
    // Must read the member, since the parameter s has been moved from. The plug-in gets the
    // record's address and this raw pointer, so the record has to outlive it.
    host.host_data = state.get();
    host.name = "Quorvane";
    host.vendor = "Quorvane";
    host.url = "https://quorvane.invalid";
    host.version = "0.1.0";
    host.get_extension = &host_get_extension;
    host.request_restart = &request_restart;
    host.request_process = &request_process;
    host.request_callback = &request_callback;
}

const void* host_get_extension(const abi::clap_host*, const char* id) noexcept {
    if (!id) return nullptr;
    // Compared by content, as the plug-in's id string lives at an address of its own.
    const std::string_view name(id);
    if (name == abi::kExtLog) return &kHostLog;
    if (name == abi::kExtGui) return &kHostGui;
    if (name == abi::kExtState) return &kHostState;
    if (name == abi::kExtParams) return &kHostParams;
    if (name == abi::kExtLatency) return &kHostLatency;
#if !defined(__APPLE__)
    // Stand-ins for the system run loop an editor lives on elsewhere.
    if (name == abi::kExtTimerSupport) return &kHostTimers;
    if (name == abi::kExtPosixFdSupport) return &kHostFds;
#endif
    // Null tells the plug-in that the host lacks the extension; on macOS this covers timers and
    // descriptors too.
    return nullptr;
}

}  // namespace quorvane::clap_host
