// The link to a plug-in's own floating editor. Everything that touches the
// editor runs on the main thread; the inner lock serialises it against the
// instance going away on another thread.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "clap-host/ffi.h"
#include "log/log.h"

namespace quorvane::clap_host {

namespace {

#if defined(__APPLE__)
constexpr const char* kWindowApi = abi::kWindowApiCocoa;
#else
constexpr const char* kWindowApi = abi::kWindowApiX11;
#endif

// The answer is cast to T unchecked, so T must be the struct that belongs to this id. No plug-in,
// no get_extension or an exception all give null.
template <class T>
const T* extension(const abi::clap_plugin* p, const char* id) {
    if (!p || !p->get_extension) return nullptr;
    return static_cast<const T*>(guarded(static_cast<const void*>(nullptr), [&] { return p->get_extension(p, id); }));
}

std::mutex g_parent_mutex;
std::function<std::uintptr_t()> g_parent;

// Every link alive, for putting their editors aside; the lock is taken
// before any link's own.
std::mutex g_links_mutex;
std::vector<GuiLink*> g_links;
// Changed only under g_links_mutex but read without it by open and idle. Those already hold a
// link's own lock, and taking the list lock there would reverse the lock order.
std::atomic<bool> g_aside{false};

void enlist(GuiLink* link) {
    std::lock_guard lock(g_links_mutex);
    g_links.push_back(link);
}

// The function is copied under the lock and called after its release, so it may take its time or
// install another function without deadlocking.
std::uintptr_t transient_parent() {
    std::function<std::uintptr_t()> parent;
    {
        std::lock_guard lock(g_parent_mutex);
        parent = g_parent;
    }
    return parent ? parent() : 0;
}

}  // namespace

void set_editor_transient_parent(std::function<std::uintptr_t()> window) {
    std::lock_guard lock(g_parent_mutex);
    g_parent = std::move(window);
}

// The list lock is held through the whole loop, so a link cannot finish its destructor while it is
// being visited. Calls are not counted: after two calls with true, a single false brings the
// editors back.
void set_editors_aside(bool aside) {
    if (!log::is_main_thread()) return;
    std::lock_guard lock(g_links_mutex);
    if (g_aside.exchange(aside) == aside) return;
    for (GuiLink* link : g_links) link->put_aside(aside);
}

void GuiLink::put_aside(bool aside) {
    std::lock_guard lock(mutex_);
    if (aside) {
        // Only an editor that is on screen is put aside; one the plug-in has hidden itself must
        // not reappear when the dialog closes.
        if (!usable_ || !created_ || !visible_ || aside_) return;
        if (gui_->hide) guarded(false, [&] { return gui_->hide(plugin_); });
        // visible_ stays true, which is why is_open and editor_shown still report the editor as
        // open.
        aside_ = true;
        return;
    }
    if (!aside_) return;
    aside_ = false;
    if (!usable_ || !created_ || !visible_) return;
    if (!gui_->show || !guarded(false, [&] { return gui_->show(plugin_); })) drop_unshown();
    publish_shown();
}

// Callers must have checked that gui_ is set. Clearing created_ makes the next open start again
// from create.
void GuiLink::drop_unshown() {
    if (gui_->destroy) guarded_void([&] { gui_->destroy(plugin_); });
    created_ = false;
    visible_ = false;
    aside_ = false;
}

// To be called after each change of usable_, created_ or visible_, since other code reads only the
// published flag.
void GuiLink::publish_shown() {
    const bool shown = usable_ && created_ && visible_;
    state_->editor_shown.store(shown);
    // An editor that goes away in the middle of a drag may never send its gesture end, and a count
    // left at 1 would keep gesture_open true for good.
    if (!shown) state_->gestures.store(0);
}

bool GuiLink::gesture_open() const { return state_->gestures.load() > 0; }

GuiLink::GuiLink() : state_(std::make_shared<HostState>()) { enlist(this); }

GuiLink::GuiLink(const abi::clap_plugin* plugin, const abi::clap_plugin_gui* gui, std::shared_ptr<HostState> state)
    : state_(std::move(state)), plugin_(plugin), gui_(gui), usable_(gui != nullptr) {
    // Enlisted in the body, when all members are set, because set_editors_aside may reach the link
    // from then on.
    enlist(this);
}

// Only takes the link off the list, waiting for a running set_editors_aside; destroying the
// plug-in's editor belongs to close and detach.
GuiLink::~GuiLink() {
    std::lock_guard lock(g_links_mutex);
    std::erase(g_links, this);
}

bool GuiLink::usable() {
    std::lock_guard lock(mutex_);
    return usable_;
}

// Creates the editor at most once: while one exists, a further open just shows it again. The error
// texts are returned to the caller, and no lock but the link's own is held during the plug-in's
// calls.
std::expected<void, std::string> GuiLink::open(std::string_view title) {
    if (!log::is_main_thread()) return std::unexpected(std::string("plugin editors must be opened on the main thread"));
    std::lock_guard lock(mutex_);
    if (!usable_ || !gui_) return std::unexpected(std::string("this plugin has no editor"));
    if (created_) {
        // While a modal dialog is open it is shown once the dialog closes.
        if (g_aside.load()) aside_ = true;
        else if (gui_->show) guarded(false, [&] { return gui_->show(plugin_); });
        visible_ = true;
        publish_shown();
        return {};
    }
    if (!gui_->is_api_supported || !gui_->create) return std::unexpected(std::string("incomplete clap.gui extension"));
    // The last argument asks for a floating window, here and in create below.
    if (!guarded(false, [&] { return gui_->is_api_supported(plugin_, kWindowApi, true); }))
        return std::unexpected(
            std::string("this plugin offers only an embedded editor; Quorvane hosts floating CLAP editors"));
    // Cleared before create: a close report left over from an earlier editor would make the next
    // idle destroy the new one.
    state_->gui_closed = false;
    state_->gui_destroyed = false;
    if (!guarded(false, [&] { return gui_->create(plugin_, kWindowApi, true); }))
        return std::unexpected(std::string("the plugin could not create its editor"));
    created_ = true;
    // A title with a NUL inside would arrive cut short, so it is not suggested at all. The copy
    // supplies the terminator a string_view need not have.
    if (gui_->suggest_title && title.find('\0') == std::string_view::npos) {
        const std::string t(title);
        guarded_void([&] { gui_->suggest_title(plugin_, t.c_str()); });
    }
    // Kept above the program's window by the window manager, as a dialog is.
    if (const auto parent = transient_parent(); parent != 0 && gui_->set_transient) {
        abi::clap_window window{};
        window.api = kWindowApi;
#if defined(__APPLE__)
        window.cocoa = reinterpret_cast<void*>(parent);
#else
        window.x11 = static_cast<unsigned long>(parent);
#endif
        // The result is ignored, as the editor is usable without staying above the main window.
        guarded(false, [&] { return gui_->set_transient(plugin_, &window); });
    }
    // Counts as a successful open although show has not been called; put_aside(false) calls it
    // later and drops the editor if that fails.
    if (g_aside.load()) {
        visible_ = true;
        aside_ = true;
        publish_shown();
        return {};
    }
    if (gui_->show && guarded(false, [&] { return gui_->show(plugin_); })) {
        visible_ = true;
        publish_shown();
        return {};
    }
    drop_unshown();
    return std::unexpected(std::string("the plugin could not show its editor"));
}

void GuiLink::close() {
    if (!log::is_main_thread()) return;
    std::lock_guard lock(mutex_);
    // After detach usable_ is false and the plug-in is not called, but the flags are still reset
    // and published.
    if (created_ && usable_ && gui_->destroy) guarded_void([&] { gui_->destroy(plugin_); });
    created_ = false;
    visible_ = false;
    aside_ = false;
    publish_shown();
}

bool GuiLink::is_open() {
    std::lock_guard lock(mutex_);
    return usable_ && created_ && visible_;
}

void GuiLink::serve_loop() {
    // Copies first: a plug-in may register or drop timers from inside its calls.
    std::vector<std::uint32_t> due;
    std::vector<pollfd> polled;
    {
        // Held only while copying: register_timer, unregister_fd and the like take this same lock,
        // so calling the plug-in under it would deadlock.
        std::lock_guard lock(state_->loop_mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto& t : state_->timers)
            if (t.due <= now) {
                due.push_back(t.id);
                // Counted from now, so missed ticks are dropped, not made up. With a period of 50
                // ms and a due time of 100, an idle at 230 fires once and sets 280. A period of 0
                // is due again at the next idle.
                t.due = now + t.period;
            }
        for (const auto& f : state_->fds) {
            short events = 0;
            if (f.flags & abi::kPosixFdRead) events |= POLLIN;
            if (f.flags & abi::kPosixFdWrite) events |= POLLOUT;
            // With neither flag set, events is 0, yet poll still reports errors and hang-ups for
            // the descriptor.
            polled.push_back({f.fd, events, 0});
        }
    }
    if (!due.empty())
        if (const auto* timers = extension<abi::clap_plugin_timer_support>(plugin_, abi::kExtTimerSupport);
            timers && timers->on_timer)
            for (auto id : due) guarded_void([&] { timers->on_timer(plugin_, id); });
    // The zero timeout keeps the GUI thread from waiting. A result of 0 (nothing ready) or -1
    // (failure) skips the calls.
    if (!polled.empty() && ::poll(polled.data(), polled.size(), 0) > 0)
        if (const auto* fds = extension<abi::clap_plugin_posix_fd_support>(plugin_, abi::kExtPosixFdSupport);
            fds && fds->on_fd)
            for (const auto& p : polled) {
                // Everything found for one descriptor goes out in a single call, so readable data
                // and a hang-up arrive together.
                std::uint32_t flags = 0;
                if (p.revents & POLLIN) flags |= abi::kPosixFdRead;
                if (p.revents & POLLOUT) flags |= abi::kPosixFdWrite;
                if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) flags |= abi::kPosixFdError;
                if (flags) guarded_void([&] { fds->on_fd(plugin_, p.fd, flags); });
            }
}

// Serves the main-thread callback first, then close, show and hide requests, then timers and
// descriptors. The recorded edits are taken last, after the link's lock is released.
std::vector<ParamValue> GuiLink::idle() {
    if (!log::is_main_thread()) return {};
    {
        std::lock_guard lock(mutex_);
        if (!usable_) return {};
        // The flag is cleared before the call, so a request made from inside on_main_thread
        // survives until the next idle.
        if (state_->callback_requested.exchange(false) && plugin_->on_main_thread)
            guarded_void([&] { plugin_->on_main_thread(plugin_); });
        if (created_) {
            if (state_->gui_closed.exchange(false)) {
                state_->gui_destroyed = false;
                // Called even if the plug-in reported its window as destroyed already, since CLAP
                // expects destroy as the acknowledgement.
                if (gui_->destroy) guarded_void([&] { gui_->destroy(plugin_); });
                created_ = false;
                visible_ = false;
                aside_ = false;
            } else {
                // With both requests pending, show runs first and hide second, so the editor ends
                // up hidden.
                if (state_->show_requested.exchange(false) && gui_->show) {
                    // Not over an open modal dialog: shown when it closes.
                    if (g_aside.load()) visible_ = aside_ = true;
                    else visible_ = guarded(false, [&] { return gui_->show(plugin_); });
                }
                if (state_->hide_requested.exchange(false) && gui_->hide) {
                    // Put aside, it is hidden already.
                    if (!aside_) guarded(false, [&] { return gui_->hide(plugin_); });
                    visible_ = false;
                    // Hidden by its own wish now, so the end of the dialog does not bring it back.
                    // created_ stays true, and a later open only has to show it.
                    aside_ = false;
                }
            }
            publish_shown();
        }
#if !defined(__APPLE__)
        serve_loop();
#endif
    }
    std::lock_guard edits(state_->edits_mutex);
    // Copied and cleared instead of moved out, because moving would give away the reserved
    // capacity the list depends on.
    std::vector<ParamValue> out(state_->edits.begin(), state_->edits.end());
    state_->edits.clear();
    return out;
}

// Taking the lock waits for a plug-in call in progress on the main thread. Off that thread the
// editor is not destroyed, only a warning is logged.
void GuiLink::detach() {
    std::lock_guard lock(mutex_);
    if (created_) {
        if (log::is_main_thread()) {
            if (gui_ && gui_->destroy) guarded_void([&] { gui_->destroy(plugin_); });
            visible_ = false;
        } else {
            log::warn("quorvane_clap_host::ffi", "clap: editor still open while its plugin is destroyed off the main thread");
        }
        created_ = false;
    }
    aside_ = false;
    // From here on plugin_ and gui_ may point at something gone; this flag is what keeps the other
    // methods from using them.
    usable_ = false;
    publish_shown();
}

}  // namespace quorvane::clap_host
