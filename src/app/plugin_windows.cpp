#include "app/plugin_windows.h"

#include <memory>
#include <string>

#include "imx/native_window.h"
#include "vst3-host/ffi.h"

namespace quorvane::app {

namespace {

class EditorWindow final : public vst3_host::HostWindow {
public:
    explicit EditorWindow(std::unique_ptr<imx::NativeWindow> window) : window_(std::move(window)) {}
    void* parent() override { return reinterpret_cast<void*>(window_->native_id()); }
    bool is_visible() override { return window_->is_visible(); }
    void raise() override { window_->raise(); }
    void set_content_size(int width, int height) override { window_->set_content_size(width, height); }
    void close() override { window_->close(); }

private:
    std::unique_ptr<imx::NativeWindow> window_;
};

}  // namespace

void install_plugin_windows() {
    vst3_host::set_window_factory(
        [](std::string_view title, int w, int h) -> std::expected<std::unique_ptr<vst3_host::HostWindow>, std::string> {
            auto window = imx::NativeWindow::open(title, w, h);
            if (!window) return std::unexpected(window.error());
            return std::make_unique<EditorWindow>(std::move(*window));
        });
}

}  // namespace quorvane::app
