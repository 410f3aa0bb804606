/*
 * Builds a native menu bar from a fixed application menu and the GUI's menu tree, and keeps one
 * entry per command item that ties the library's identifier to a path and command. The library's
 * click callback touches only the locked queue in channel_; entries_ and last_refresh_ have no
 * lock, so process() and sync() must not run concurrently. process() takes identifiers off the
 * queue and runs their commands, and it clears last_refresh_ so that a following sync() updates
 * the items without waiting.
 */
#include "app/native_menu.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/try.h"

namespace quorvane::app {

// An empty clock falls back to steady_clock; passing one in lets a caller control the refresh
// timing.
NativeMenu::NativeMenu(std::shared_ptr<MenuBarLibrary> library, MenuModel model, Clock now)
    : channel_(std::make_shared<Channel>()), library_(std::move(library)), model_(std::move(model)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

NativeMenu::~NativeMenu() {
    // Clicks arriving from now on find no receiver and are dropped.
    if (library_) library_->set_event_handler({});
}

std::expected<std::unique_ptr<NativeMenu>, std::string> NativeMenu::create(gui::QuorvaneApp& app,
                                                                           std::shared_ptr<MenuBarLibrary> library,
                                                                           MenuModel model,
                                                                           std::function<void()> request_repaint,
                                                                           Clock now) {
    // The library is dereferenced without a check from here on, so null has to end here.
    if (!library) return std::unexpected(std::string("no native menu bar on this platform"));
    // The library is copied, not moved, because the steps below still use it. If one of them
    // fails, the early return destroys the half-built menu, whose destructor clears the event
    // handler.
    std::unique_ptr<NativeMenu> menu(new NativeMenu(library, std::move(model), std::move(now)));
    using Standard = MenuBarLibrary::Standard;

    QV_TRY(bar, library->new_bar());
    QV_TRY(app_menu, library->new_submenu("Quorvane", true));
    // The application menu; its command items are entries with an empty path.
    QV_TRY_VOID(menu->add_item(app, app_menu, "About Quorvane", "", "window.about"));
    QV_TRY_VOID(menu->add_item(app, app_menu, "Session Info", "", "window.session_info"));
    QV_TRY_VOID(menu->add_item(app, app_menu, "Session Audio Health", "", "window.audio_health"));
    QV_TRY_VOID(library->append_standard(app_menu, Standard::Separator));
    QV_TRY_VOID(library->append_standard(app_menu, Standard::Services));
    QV_TRY_VOID(library->append_standard(app_menu, Standard::Separator));
    QV_TRY_VOID(library->append_plain_item(app_menu, "Hide Quorvane", "hide"));
    QV_TRY_VOID(library->append_plain_item(app_menu, "Hide Others", "hide_others"));
    QV_TRY_VOID(library->append_standard(app_menu, Standard::ShowAll));
    QV_TRY_VOID(library->append_standard(app_menu, Standard::Separator));
    QV_TRY_VOID(menu->add_item(app, app_menu, "Quit Quorvane", "", "app.quit"));
    QV_TRY_VOID(library->append_submenu(bar, app_menu));

    // Without a tree function the bar holds the application menu alone.
    const std::vector<MenuNode> tree = menu->model_.tree ? menu->model_.tree() : std::vector<MenuNode>{};
    for (const auto& node : tree) {
        QV_TRY(branch, menu->add_branch(app, node));
        QV_TRY_VOID(library->append_submenu(bar, branch));
    }
    QV_TRY_VOID(library->install(bar));

    // The handler holds the queue weakly and never refers to the menu itself, so a callback that
    // outlives the menu finds the queue gone and returns.
    library->set_event_handler([weak = std::weak_ptr<Channel>(menu->channel_),
                                repaint = std::move(request_repaint)](std::string id) {
        const auto channel = weak.lock();
        if (!channel) return;
        {
            // The inner scope releases the lock before the repaint callback runs, so that callback
            // may lead to code that takes the lock again.
            std::lock_guard g(channel->lock);
            channel->events.push_back(std::move(id));
        }
        // A frame soon runs the click.
        if (repaint) repaint();
    });
    return menu;
}

// Recurses depth first. For a node File with the children Open and Recent, where Recent holds A,
// it adds Open to File's submenu, builds Recent with A inside, then attaches Recent; entries_
// receives Open, then A.
std::expected<MenuBarLibrary::Handle, std::string> NativeMenu::add_branch(gui::QuorvaneApp& app,
                                                                         const MenuNode& node) {
    auto submenu = library_->new_submenu(node.label, true);
    if (!submenu) return std::unexpected(std::move(submenu.error()));
    for (const auto& child : node.children) {
        if (!child.children.empty()) {
            QV_TRY(nested, add_branch(app, child));
            QV_TRY_VOID(library_->append_submenu(*submenu, nested));
            continue;
        }
        // A leaf without a command still gets an item and an entry, but process() ignores clicks
        // on it.
        auto command = model_.command_for_path ? model_.command_for_path(child.path) : std::nullopt;
        QV_TRY_VOID(add_item(app, *submenu, child.label, child.path, std::move(command)));
    }
    return submenu;
}

std::expected<void, std::string> NativeMenu::add_item(gui::QuorvaneApp& app, MenuBarLibrary::Handle submenu,
                                                      std::string_view label, std::string_view path,
                                                      std::optional<std::string> command) {
    const auto [enabled, checked] =
        model_.item_state ? model_.item_state(app, path, command) : std::pair<bool, bool>{true, false};
    auto id = library_->append_check_item(submenu, label, enabled, checked);
    if (!id) return std::unexpected(std::move(id.error()));
    // Recorded only once the library has accepted the item. The stored states are those just
    // shown, which sync() later compares against.
    entries_.push_back({std::string(path), std::move(command), std::move(*id), enabled, checked});
    return {};
}

// Holds the lock just long enough to take one identifier, so commands run unlocked and the library
// can queue clicks meanwhile. Those are picked up by the same loop in process().
std::optional<std::string> NativeMenu::next_event() {
    std::lock_guard g(channel_->lock);
    if (channel_->events.empty()) return std::nullopt;
    std::string id = std::move(channel_->events.front());
    channel_->events.pop_front();
    return id;
}

void NativeMenu::process(gui::QuorvaneApp& app) {
    while (auto id = next_event()) {
        last_refresh_.reset();
        // These two identifiers were given to append_plain_item() and have no entry, so they are
        // handled before the search. Off the main thread the click is dropped.
        if (*id == "hide" || *id == "hide_others") {
            if (library_->on_main_thread()) {
                if (*id == "hide") library_->hide_application();
                else library_->hide_others();
            }
            continue;
        }
        const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.item == *id; });
        if (entry == entries_.end() || !entry->command) continue;
        // Asked again instead of trusting entry->enabled, which may be out of date: an earlier
        // click in the same queue can have disabled this command.
        const auto [enabled, checked] = model_.item_state ? model_.item_state(app, entry->path, entry->command)
                                                          : std::pair<bool, bool>{true, false};
        (void)checked;
        if (!enabled) continue;
        // The application records errors itself; the outcome is not examined here.
        if (entry->path.empty() && entry->command->starts_with("window.")) {
            (void)app.run(*entry->command, json::Value{{"value", true}});
        } else if (model_.invoke_menu) {
            model_.invoke_menu(app, *entry->command, entry->path);
        }
    }
}

void NativeMenu::sync(gui::QuorvaneApp& app) {
    const auto now = now_();
    // After a refresh at 1000 ms, a call at 1249 ms returns and one at 1250 ms refreshes. A clock
    // reading before the last refresh counts as not yet due; an empty last_refresh_ is due at
    // once.
    if (last_refresh_ && (now < *last_refresh_ || now - *last_refresh_ < kRefreshInterval)) return;
    last_refresh_ = now;
    for (auto& entry : entries_) {
        const auto [enabled, checked] = model_.item_state ? model_.item_state(app, entry.path, entry.command)
                                                          : std::pair<bool, bool>{true, false};
        if (model_.live_label) {
            // Compared with the library's own text, as entries keep no label; an unchanged label
            // is not set again.
            if (auto label = model_.live_label(app, entry.command); label && *label != library_->item_text(entry.item))
                library_->set_item_text(entry.item, *label);
        }
        if (enabled != entry.enabled) {
            library_->set_item_enabled(entry.item, enabled);
            entry.enabled = enabled;
        }
        // The system may have toggled the check mark on a click.
        if (checked != entry.checked || library_->item_checked(entry.item) != checked) {
            // If state and entry both say checked but a click cleared the mark in the library, the
            // second test above still leads here and restores it.
            library_->set_item_checked(entry.item, checked);
            entry.checked = checked;
        }
    }
}

// Null is a valid argument to NativeMenu::create(), which answers it with an error before building
// anything.
std::shared_ptr<MenuBarLibrary> platform_menu_bar() { return nullptr; }

}  // namespace quorvane::app
