// The editor link: a plug-in view in a host window, on the main thread only.
#include <algorithm>
#include <cmath>
#include <limits>

#include "log/log.h"
#include "vst3-host/ffi.h"
#include "vst3-host/run_loop.h"

namespace quorvane::vst3_host {

namespace {

// Guards `g_factory`, since installing a factory and reading it may happen on different threads.
std::mutex g_factory_mutex;
WindowFactory g_factory;

}  // namespace

// The frame handed to the view. It reaches the window through the link's
// slot, which the editor teardown empties after detaching the view, so a late
// resize never touches a closed window.
class PlugFrame final : public abi::IPlugFrame {
public:
    // `new` starts the count at one and `adopt` takes that reference over without adding another.
    static Ref<PlugFrame> make(HostWindow* window) { return Ref<PlugFrame>::adopt(new PlugFrame(window)); }

    // An unknown id leaves `*obj` null, so a caller that ignores the result still finds no stale
    // pointer.
    abi::tresult queryInterface(const abi::TUID iid, void** obj) override {
        if (!obj) return abi::kInvalidArgument;
        *obj = nullptr;
        if (abi::iid_equal(iid, abi::FUnknown::iid) || abi::iid_equal(iid, abi::IPlugFrame::iid)) {
            addRef();
            *obj = static_cast<abi::IPlugFrame*>(this);
            return abi::kResultOk;
        }
        // Linux editors find the host's run loop through their frame.
        if (abi::iid_equal(iid, abi::IRunLoop::iid)) {
            *obj = run_loop::acquire();
            return abi::kResultOk;
        }
        return abi::kNoInterface;
    }
    abi::uint32 addRef() override { return count_.add(); }
    abi::uint32 release() override {
        // The count is kept in a local because `delete this` destroys `count_` before the return.
        const auto n = count_.sub();
        if (n == 0) delete this;
        return n;
    }

    // Takes no link mutex on purpose: a view may ask for a size from inside `attached`, while
    // `open` already holds that non-recursive mutex, and locking here would deadlock.
    abi::tresult resizeView(abi::IPlugView* view, abi::ViewRect* rect) override {
        if (!rect) return abi::kInvalidArgument;
        // Window calls belong to the main thread, so on another thread the window keeps its size.
        if (log::is_main_thread()) {
            if (auto* w = window_.load()) {
                const auto [width, height] = view_size(*rect);
                w->set_content_size(width, height);
            }
        }
        // The window is resized first and the view told afterwards, so it lays itself out in a
        // window that already has the new size.
        if (view) guarded(abi::kResultFalse, [&] { return view->onSize(rect); });
        return abi::kResultOk;
    }

    void forget_window() noexcept { window_.store(nullptr); }

private:
    explicit PlugFrame(HostWindow* window) : window_(window) {}
    RefCount count_;
    // Borrowed, not owned: the window belongs to the `EditorLink`. Null once `forget_window` has
    // run, which turns later resizes into no-ops for the window.
    std::atomic<HostWindow*> window_;
};

std::pair<int, int> view_size(const abi::ViewRect& rect) noexcept {
    auto extent = [](abi::int32 lo, abi::int32 hi) {
        // An empty or inverted side gives 1, so a window is never asked for a zero or negative
        // size.
        if (hi <= lo) return 1;
        // Widened before subtracting, because the span of two 32-bit edges can overflow 32 bits.
        // Edges 10 and 810 give 800; edges 0 and 20000 give 16384.
        const std::int64_t d = static_cast<std::int64_t>(hi) - lo;
        return static_cast<int>(std::min<std::int64_t>(d, 16384));
    };
    return {extent(rect.left, rect.right), extent(rect.top, rect.bottom)};
}

void set_window_factory(WindowFactory factory) {
    std::lock_guard lock(g_factory_mutex);
    g_factory = std::move(factory);
}

std::expected<std::unique_ptr<HostWindow>, std::string> make_host_window(std::string_view title, double width,
                                                                         double height) {
    if (!log::is_main_thread()) return std::unexpected(std::string("not on the main thread"));
    WindowFactory factory;
    {
        // Copies the factory under the lock and calls the copy after unlocking, so a slow factory,
        // or one that installs another, does not block on this mutex.
        std::lock_guard lock(g_factory_mutex);
        factory = g_factory;
    }
    if (!factory) return std::unexpected(std::string("no window system for plugin editors"));
    return factory(title, static_cast<int>(width), static_cast<int>(height));
}

EditorLink::EditorLink() = default;

EditorLink::EditorLink(Ref<abi::IEditController> controller) : controller_(std::move(controller)) {}

// View and window may only be touched on the main thread. Destroyed elsewhere, the link leaks them
// deliberately instead of calling into them.
EditorLink::~EditorLink() {
    std::lock_guard lock(mutex_);
    if (log::is_main_thread()) {
        teardown_locked();
    } else {
        abandon_locked();
    }
}

void EditorLink::abandon_locked() {
    struct Abandoned {
        std::mutex mutex;
        std::vector<void*> items;
    };
    static auto* abandoned = new Abandoned();  // never freed: these are never touched again
    // Links can be destroyed on several threads at once, and they share this one list.
    std::lock_guard lock(abandoned->mutex);
    if (auto* v = view_.detach()) abandoned->items.push_back(v);
    if (auto* f = frame_.detach()) abandoned->items.push_back(f);
    if (auto* w = window_.release()) abandoned->items.push_back(w);
}

bool EditorLink::has_controller() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(controller_);
}

// The order matters: the view leaves its parent while the native window still exists, its
// reference is dropped at the end of the first block, and the window closes last. With nothing
// open, this does nothing.
void EditorLink::teardown_locked() {
    if (auto view = std::move(view_)) {
        guarded(abi::kResultFalse, [&] { return view->removed(); });
        guarded(abi::kResultFalse, [&] { return view->setFrame(nullptr); });
    }
    // The plug-in may still hold a reference to the frame, so dropping ours need not free it.
    // Emptying the slot keeps such a survivor away from the window.
    if (frame_) frame_->forget_window();
    frame_.reset();
    if (auto window = std::move(window_)) {
        if (log::is_main_thread())
            window->close();
        else
            (void)window.release();
    }
}

// Builds view, window and frame in locals and stores them in the members only after `attached`
// succeeds, so a failed open leaves the link closed.
std::expected<void, std::string> EditorLink::open(std::string_view title) {
    if (!log::is_main_thread()) return std::unexpected(std::string("plugin editors must be opened on the main thread"));
    std::lock_guard lock(mutex_);
    // A second open only brings the existing editor forward; the new title is not applied.
    if (window_ && window_->is_visible()) {
        window_->raise();
        return {};
    }
    // The window was hidden but `idle` has not cleaned up yet, so the old editor goes before a new
    // one is made.
    if (window_) teardown_locked();
    if (!controller_) return std::unexpected(std::string("the plugin is gone"));
    auto* ctl = controller_.get();
    auto view = Ref<abi::IPlugView>::adopt(
        guarded(static_cast<abi::IPlugView*>(nullptr), [&] { return ctl->createView(abi::kEditor); }));
    if (!view) return std::unexpected(std::string("this plugin has no editor"));
    if (guarded(abi::kResultFalse, [&] { return view->isPlatformTypeSupported(abi::kPlatformTypeX11EmbedWindowID); }) !=
        abi::kResultOk)
        return std::unexpected(std::string("the editor does not support this platform's windows"));
    // Starting size, 400 by 300, which stays in force if `getSize` fails without writing the
    // rectangle.
    abi::ViewRect rect{0, 0, 400, 300};
    guarded(abi::kResultFalse, [&] { return view->getSize(&rect); });
    const auto [width, height] = view_size(rect);
    auto window = make_host_window(title, width, height);
    if (!window) return std::unexpected(std::move(window.error()));
    auto frame = PlugFrame::make(window->get());
    // The frame is set before attaching, so the view can already request a resize or the run loop
    // while it attaches.
    guarded(abi::kResultFalse, [&] { return view->setFrame(frame.get()); });
    void* parent = (*window)->parent();
    if (guarded(abi::kResultFalse, [&] { return view->attached(parent, abi::kPlatformTypeX11EmbedWindowID); }) ==
        abi::kResultOk) {
        (*window)->raise();
        view_ = std::move(view);
        frame_ = std::move(frame);
        window_ = std::move(*window);
        return {};
    }
    // The view never attached, so `removed` is not called here. The frame is taken back and
    // forgets the window before the window closes.
    guarded(abi::kResultFalse, [&] { return view->setFrame(nullptr); });
    frame->forget_window();
    (*window)->close();
    return std::unexpected(std::string("the editor could not attach to its window"));
}

void EditorLink::close() {
    if (!log::is_main_thread()) return;
    std::lock_guard lock(mutex_);
    teardown_locked();
}

void EditorLink::idle() {
    if (!log::is_main_thread()) return;
    std::lock_guard lock(mutex_);
    // A window the user hid is noticed here, so `idle` has to be called regularly for the view to
    // be released.
    if (window_ && !window_->is_visible()) teardown_locked();
}

bool EditorLink::is_open() {
    std::lock_guard lock(mutex_);
    if (!window_) return false;
    // Visibility can only be asked on the main thread; elsewhere an existing window counts as
    // open, even if hidden and waiting for `idle`.
    return log::is_main_thread() ? window_->is_visible() : true;
}

std::optional<double> EditorLink::to_normalized(std::uint32_t id, double plain) {
    std::lock_guard lock(mutex_);
    if (!controller_ || !std::isfinite(plain)) return std::nullopt;
    // NaN stands for an exception from the plug-in, so the finite check below turns a throw and a
    // bad result alike into an empty optional.
    const double n = guarded(std::numeric_limits<double>::quiet_NaN(),
                             [&] { return controller_->plainParamToNormalized(id, plain); });
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

std::optional<double> EditorLink::to_plain(std::uint32_t id, double normalized) {
    std::lock_guard lock(mutex_);
    if (!controller_) return std::nullopt;
    // NaN is tested first because `std::clamp` does not replace it. So NaN becomes 0.0 and 1.5
    // becomes 1.0.
    const double v = std::isnan(normalized) ? 0.0 : std::clamp(normalized, 0.0, 1.0);
    const double p = guarded(std::numeric_limits<double>::quiet_NaN(),
                             [&] { return controller_->normalizedParamToPlain(id, v); });
    if (!std::isfinite(p)) return std::nullopt;
    return p;
}

void EditorLink::set_normalized(std::uint32_t id, double value) {
    // Non-finite values are dropped, not clamped, so an infinity does not jump the parameter to an
    // end of its range.
    if (!log::is_main_thread() || !std::isfinite(value)) return;
    std::lock_guard lock(mutex_);
    if (controller_)
        guarded(abi::kResultFalse, [&] { return controller_->setParamNormalized(id, std::clamp(value, 0.0, 1.0)); });
}

}  // namespace quorvane::vst3_host
