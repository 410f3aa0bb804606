#pragma once
// The application's menus in the operating system's menu bar: the application
// menu, then the same tree the in-window menu bar shows. A click arrives on the
// menu-bar library's event callback (any thread), is queued, and runs on the
// next frame; at most every 250 ms the items' labels, check marks and enabled
// states are brought up to date from the GUI's state.
//
// The menu-bar library is reached through `MenuBarLibrary`; this platform has
// none, so `NativeMenu::create` fails and the in-window menu bar is drawn.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/shell/app.h"

namespace quorvane::app {

// The native menu-bar library as the menu uses it. Handles name menus;
// item identifiers are the library's own texts.
class MenuBarLibrary {
public:
    using Handle = std::uint64_t;
    enum class Standard : std::uint8_t { Separator, Services, ShowAll };

    virtual ~MenuBarLibrary() = default;

    virtual std::expected<Handle, std::string> new_bar() = 0;
    virtual std::expected<Handle, std::string> new_submenu(std::string_view title, bool enabled) = 0;
    virtual std::expected<void, std::string> append_submenu(Handle parent, Handle child) = 0;
    // A check-mark item without a shortcut; answers its identifier.
    virtual std::expected<std::string, std::string> append_check_item(Handle menu, std::string_view label,
                                                                      bool enabled, bool checked) = 0;
    virtual std::expected<void, std::string> append_plain_item(Handle menu, std::string_view label,
                                                               std::string_view id) = 0;
    virtual std::expected<void, std::string> append_standard(Handle menu, Standard kind) = 0;
    virtual std::expected<void, std::string> install(Handle bar) = 0;
    // Called by the library, on whatever thread it uses, with the clicked item's identifier.
    virtual void set_event_handler(std::function<void(std::string id)> handler) = 0;

    virtual std::string item_text(const std::string& id) = 0;
    virtual void set_item_text(const std::string& id, std::string_view text) = 0;
    virtual bool item_checked(const std::string& id) = 0;
    virtual void set_item_checked(const std::string& id, bool checked) = 0;
    virtual void set_item_enabled(const std::string& id, bool enabled) = 0;

    virtual bool on_main_thread() const = 0;
    virtual void hide_application() = 0;
    virtual void hide_others() = 0;
};

// One node of the GUI's menu tree.
struct MenuNode {
    std::string label;
    std::string path;
    std::vector<MenuNode> children;
};

// What the menu needs of the GUI's menus module, bound by the entry point.
struct MenuModel {
    std::function<std::vector<MenuNode>()> tree;
    // The command of a leaf's path (the GUI's aliases applied), or nothing.
    std::function<std::optional<std::string>(std::string_view path)> command_for_path;
    // (enabled, checked) of an item.
    std::function<std::pair<bool, bool>(gui::QuorvaneApp& app, std::string_view path,
                                        const std::optional<std::string>& command)>
        item_state;
    // The item's current label, or nothing to keep it.
    std::function<std::optional<std::string>(gui::QuorvaneApp& app, const std::optional<std::string>& command)>
        live_label;
    // Runs a command exactly as the in-window menu bar does.
    std::function<void(gui::QuorvaneApp& app, std::string_view command, std::string_view path)> invoke_menu;
};

class NativeMenu {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kRefreshInterval{250};

    struct Entry {
        std::string path;  // empty for the application menu's items
        std::optional<std::string> command;
        std::string item;  // the library's identifier
        bool enabled = false;
        bool checked = false;
    };

    // Builds the bar and installs it; the library's first error, or "no native
    // menu bar on this platform" without a library. `request_repaint` is
    // called from the library's thread after each queued click.
    static std::expected<std::unique_ptr<NativeMenu>, std::string> create(gui::QuorvaneApp& app,
                                                                          std::shared_ptr<MenuBarLibrary> library,
                                                                          MenuModel model,
                                                                          std::function<void()> request_repaint,
                                                                          Clock now = {});
    ~NativeMenu();
    NativeMenu(const NativeMenu&) = delete;
    NativeMenu& operator=(const NativeMenu&) = delete;

    // Runs the clicks queued since the last frame, in order.
    void process(gui::QuorvaneApp& app);
    // Refreshes the items, at most every 250 ms and at once after a click.
    void sync(gui::QuorvaneApp& app);

    const std::vector<Entry>& entries() const { return entries_; }

private:
    struct Channel {
        std::mutex lock;
        std::deque<std::string> events;
    };

    NativeMenu(std::shared_ptr<MenuBarLibrary> library, MenuModel model, Clock now);
    std::expected<MenuBarLibrary::Handle, std::string> add_branch(gui::QuorvaneApp& app, const MenuNode& node);
    std::expected<void, std::string> add_item(gui::QuorvaneApp& app, MenuBarLibrary::Handle submenu,
                                              std::string_view label, std::string_view path,
                                              std::optional<std::string> command);
    std::optional<std::string> next_event();

    std::shared_ptr<Channel> channel_;
    std::vector<Entry> entries_;
    std::optional<std::chrono::steady_clock::time_point> last_refresh_;
    std::shared_ptr<MenuBarLibrary> library_;
    MenuModel model_;
    Clock now_;
};

// This platform's menu-bar library: none on Linux.
std::shared_ptr<MenuBarLibrary> platform_menu_bar();

}  // namespace quorvane::app
