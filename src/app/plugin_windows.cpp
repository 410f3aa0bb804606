#include "app/plugin_windows.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clap-host/ffi.h"
#include "imx/native_window.h"
#include "vst3-host/ffi.h"

namespace quorvane::app {

namespace {

namespace native = imx::native;

class EditorWindow;

// The editor windows alive and the modal dialogs and choosers open now.
// Main thread only.
struct Modal {
    int open = 0;
    std::vector<EditorWindow*> windows;
    // Plug-ins' own windows taken off the screen here, with where they were.
    std::vector<native::Withdrawn> withdrawn;
};
Modal& modal() {
    static Modal m;
    return m;
}

class EditorWindow final : public vst3_host::HostWindow {
public:
    EditorWindow(std::unique_ptr<imx::NativeWindow> window, native::WindowId main)
        : window_(std::move(window)), main_(main) {
        attach();
        place(true);
        modal().windows.push_back(this);
        if (modal().open > 0) step_aside();
    }
    ~EditorWindow() override { std::erase(modal().windows, this); }
    void* parent() override { return reinterpret_cast<void*>(window_->native_id()); }
    // Hidden only while a modal dialog is open, it is still the open editor.
    bool is_visible() override { return aside_ ? window_->native_id() != 0 : window_->is_visible(); }
    void raise() override {
        if (modal().open > 0) step_aside();
        else window_->raise();
    }
    void set_content_size(int width, int height) override {
        window_->set_content_size(width, height);
        place(false);
    }
    void close() override {
        aside_ = false;
        window_->close();
    }

    void step_aside() {
        if (aside_ || !window_->is_visible()) return;
        place_ = native::place_of(window_->native_id(), main_);
        window_->hide();
        aside_ = true;
    }
    void come_back() {
        if (!aside_) return;
        aside_ = false;
        if (place_) native::prepare_return(window_->native_id(), *place_);
        window_->show();
    }

private:
    // Kept above the main window by the window manager, as a dialog is.
    void attach() { native::set_transient_for(window_->native_id(), main_); }

    // Fully on screen: first centred on the main window, later (after the
    // editor asked for another size) moved in only as far as needed.
    void place(bool centre) { native::keep_on_screen(window_->native_id(), main_, centre); }

    std::unique_ptr<imx::NativeWindow> window_;
    native::WindowId main_ = 0;
    bool aside_ = false;
    std::optional<native::Place> place_;
};

}  // namespace

void modal_opened() {
    Modal& m = modal();
    if (m.open++ > 0) return;
    const native::WindowId main = native::current_window();
    const bool focused = native::focus_in_transient_of(main);
    for (EditorWindow* w : m.windows) w->step_aside();
    clap_host::set_editors_aside(true);
    // A plug-in may hide its window only later, or not at all, while a
    // window on screen takes clicks and keys: what is still shown goes now.
    for (const native::Withdrawn& w : native::withdraw_transients(main)) m.withdrawn.push_back(w);
    // Typing goes to the dialog, not to where the hidden editor was.
    if (focused) native::focus_current_window();
}

void modal_closed() {
    Modal& m = modal();
    if (m.open == 0 || --m.open > 0) return;
    for (EditorWindow* w : m.windows) w->come_back();
    clap_host::set_editors_aside(false);
    // Those the plug-in closed meanwhile are gone; the others come back
    // where they were, whether or not the plug-in shows them itself.
    native::bring_back(std::exchange(m.withdrawn, {}));
}

void install_plugin_windows() {
    vst3_host::set_window_factory(
        [](std::string_view title, int w, int h) -> std::expected<std::unique_ptr<vst3_host::HostWindow>, std::string> {
            const native::WindowId main = native::current_window();
            auto window = imx::NativeWindow::open(title, w, h);
            if (!window) return std::unexpected(window.error());
            return std::make_unique<EditorWindow>(std::move(*window), main);
        });
    // CLAP editors make their own windows; they are told the main window.
    clap_host::set_editor_transient_parent(native::current_window);
}

}  // namespace quorvane::app
