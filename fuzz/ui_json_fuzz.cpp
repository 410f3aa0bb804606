// Feeds arbitrary bytes as the window-settings file "ui.json" to the settings
// reader, with and without the start-up repair, through a real file (an
// in-memory one). Any crash, hang, leak or undefined behaviour is a finding, and
// so is settings that read without repair but differently with it, settings
// that do not validate, or settings whose written file does not read back equal.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/config.h"
#include "gui/layout/ui_settings.h"

namespace app = quorvane::app;
namespace gui = quorvane::gui;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const app::SettingsFormat<gui::UiState>& format() {
    static const app::SettingsFormat<gui::UiState> f = [] {
        app::SettingsFormat<gui::UiState> out;
        out.check_workspace = gui::check_workspace_entry;
        out.read = gui::read_ui_state;
        out.validate = gui::validate_ui_state;
        out.clear_transient = gui::clear_transient;
        out.write_pretty = gui::write_ui_pretty;
        out.max_depth = gui::kUiJsonMaxDepth;
        return out;
    }();
    return f;
}

// An in-memory regular file, reachable by path.
struct MemFile {
    int fd;
    std::string path;
    explicit MemFile(const char* name) : fd(::memfd_create(name, MFD_CLOEXEC)) {
        check(fd >= 0);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void hold(std::string_view bytes) const {
        check(::ftruncate(fd, 0) == 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            check(n > 0);
            done += static_cast<std::size_t>(n);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MemFile input("ui.json");
    static const MemFile written("ui.json.written");
    input.hold(std::string_view(reinterpret_cast<const char*>(data), size));

    const auto repaired = app::read_ui(input.path, true, format());
    const auto plain = app::read_ui(input.path, false, format());
    if (!repaired) {
        check(!repaired.error().empty());
        check(!plain);  // the repair only ever helps
        return 0;
    }
    check(repaired->has_value());  // the file exists
    const gui::UiState& state = **repaired;
    check(!gui::validate_ui_state(state));
    // Without repair it reads the same, or fails on a workspace the repair dropped.
    if (plain) check(plain->has_value() && **plain == state);

    // What is written reads back as the same settings, transient keys emptied.
    gui::UiState cleared = state;
    gui::clear_transient(cleared);
    const auto text = gui::write_ui_pretty(cleared);
    check(text.has_value());
    if (text->size() > app::kSettingsByteLimit) return 0;
    written.hold(*text);
    const auto back = app::read_ui(written.path, false, format());
    check(back.has_value() && back->has_value() && **back == cleared);
    return 0;
}
