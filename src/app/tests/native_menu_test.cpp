// The native menu bar's logic over a fake menu-bar library: structure, clicks
// run on the next frame, disabled items, hide requests and the 250 ms refresh.
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/native_menu.h"
#include "gui/tests/app_fakes.h"

namespace quorvane::app {
namespace {

using J = json::Value;

// An in-memory menu bar. The build calls append to `layout` in call order, check items live in
// `items` under their id, and a test plays the user by calling `click`.
class FakeBar : public MenuBarLibrary {
public:
    struct Item {
        std::string label;
        bool enabled = true;
        bool checked = false;
    };
    // Handles come from one counter that starts at 1, so a fresh bar is 1 and its submenus follow
    // as 2, 3 and so on. The expected `layout` strings depend on this numbering.
    std::expected<Handle, std::string> new_bar() override { return next_++; }
    // A title equal to `fail_on` returns an error before the counter moves, so the failed submenu
    // uses up no handle.
    std::expected<Handle, std::string> new_submenu(std::string_view title, bool) override {
        titles[next_] = std::string(title);
        if (fail_on == title) return std::unexpected(std::string("cannot make ") + std::string(title));
        return next_++;
    }
    // Logs the child by title rather than by handle, as in "1<Edit". The line marks the moment of
    // attachment, not of creation.
    std::expected<void, std::string> append_submenu(Handle parent, Handle child) override {
        layout.push_back(std::to_string(parent) + "<" + titles[child]);
        return {};
    }
    // The id is the number of items so far, and nothing erases items, so ids stay unique: the
    // first check item is "item0", the next "item1".
    std::expected<std::string, std::string> append_check_item(Handle menu, std::string_view label, bool enabled,
                                                              bool checked) override {
        const std::string id = "item" + std::to_string(items.size());
        items[id] = {std::string(label), enabled, checked};
        layout.push_back(std::to_string(menu) + ":" + std::string(label));
        return id;
    }
    // The caller picks the id here and the item is not put in `items`. `id_of` therefore cannot
    // find it, and tests click it by its literal id, such as "hide".
    std::expected<void, std::string> append_plain_item(Handle menu, std::string_view label,
                                                       std::string_view id) override {
        layout.push_back(std::to_string(menu) + ":" + std::string(label) + "=" + std::string(id));
        return {};
    }
    std::expected<void, std::string> append_standard(Handle menu, Standard kind) override {
        layout.push_back(std::to_string(menu) + ":" + (kind == Standard::Separator ? "-"
                                                       : kind == Standard::Services ? "Services"
                                                                                    : "Show All"));
        return {};
    }
    std::expected<void, std::string> install(Handle) override {
        installed = true;
        return {};
    }
    // Replaces the previous handler. An empty function is accepted too and leaves the bar without
    // a handler.
    void set_event_handler(std::function<void(std::string)> h) override { handler = std::move(h); }
    std::string item_text(const std::string& id) override { return items[id].label; }
    // Each of the three setters adds to `writes`, even when the value stays the same, so a test
    // can tell a skipped update from a repeated one.
    void set_item_text(const std::string& id, std::string_view text) override {
        items[id].label = std::string(text);
        ++writes;
    }
    bool item_checked(const std::string& id) override { return items[id].checked; }
    void set_item_checked(const std::string& id, bool c) override {
        items[id].checked = c;
        ++writes;
    }
    void set_item_enabled(const std::string& id, bool e) override {
        items[id].enabled = e;
        ++writes;
    }
    bool on_main_thread() const override { return main_thread; }
    void hide_application() override { hides.push_back("hide"); }
    void hide_others() override { hides.push_back("hide_others"); }

    // Runs the handler at once on the caller's thread. A handler must be set, since calling an
    // empty std::function throws.
    void click(const std::string& id) const { handler(id); }
    // Matches the label as it is now, so a test that relabels an item must fetch its id first.
    // With equal labels the first id in string order wins.
    std::string id_of(std::string_view label) const {
        for (const auto& [id, item] : items)
            if (item.label == label) return id;
        return "none";
    }

    Handle next_ = 1;
    std::map<Handle, std::string> titles;
    std::vector<std::string> layout;
    std::map<std::string, Item> items;
    std::function<void(std::string)> handler;
    std::string fail_on;
    bool installed = false;
    bool main_thread = true;
    int writes = 0;
    std::vector<std::string> hides;
};

// Supplies the menu model, the clock and the repaint callback, and records what they are asked.
// The lambdas capture `this`, so the fixture must stay in place and outlive the menu; tests get
// this by declaring the menu after it.
struct MenuFixture {
    MenuFixture() {
        // "Edit > Undo" is a command, "Edit > Nothing" is none, "View > Grid" a check item.
        model.tree = [] {
            return std::vector<MenuNode>{
                {"Edit", "Edit", {{"Undo", "Edit > Undo", {}}, {"Nothing", "Edit > Nothing", {}}}},
                {"View", "View", {{"More", "View > More", {{"Grid", "View > More > Grid", {}}}}}},
            };
        };
        model.command_for_path = [](std::string_view path) -> std::optional<std::string> {
            if (path == "Edit > Undo") return "edit.undo";
            if (path == "View > More > Grid") return "view.grid";
            return std::nullopt;
        };
        // Reads the sets at the time of the call, so a test changes an item's state just by
        // inserting its path. The pair is enabled, then checked; a path in neither set is enabled
        // and unchecked.
        model.item_state = [this](gui::QuorvaneApp&, std::string_view path, const std::optional<std::string>&) {
            ++state_queries;
            return std::pair<bool, bool>{!disabled.contains(std::string(path)), checked.contains(std::string(path))};
        };
        // A command without an entry gets a nullopt one from `operator[]`, which means it has no
        // live label.
        model.live_label = [this](gui::QuorvaneApp&, const std::optional<std::string>& command) {
            return command ? labels[*command] : std::optional<std::string>();
        };
        // Recorded as command@path. Entries of the application menu have an empty path, so
        // quitting shows up as "app.quit@".
        model.invoke_menu = [this](gui::QuorvaneApp&, std::string_view command, std::string_view path) {
            invoked.push_back(std::string(command) + "@" + std::string(path));
        };
        // Answers each command with an empty object as success, after noting its id and parameters
        // in `ran`.
        f.app->ui_commands = [this](gui::QuorvaneApp&, std::string_view id, const J& params)
            -> std::optional<std::expected<J, std::string>> {
            ran.push_back(std::string(id) + " " + params.dump());
            return J::object();
        };
    }
    // The clock lambda reads `now` at each call, so time moves only when a test changes it. On
    // failure the error is reported as a test failure and null is returned, which the caller has
    // to check before use.
    std::unique_ptr<NativeMenu> make() {
        auto made = NativeMenu::create(*f.app, bar, model, [this] { ++repaints; }, [this] { return now; });
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? std::move(*made) : nullptr;
    }

    gui::testing::AppFixture f{false};
    std::shared_ptr<FakeBar> bar = std::make_shared<FakeBar>();
    MenuModel model;
    std::set<std::string> disabled;
    std::set<std::string> checked;
    std::map<std::string, std::optional<std::string>> labels;
    std::vector<std::string> invoked;
    std::vector<std::string> ran;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
    int repaints = 0;
    int state_queries = 0;
};

TEST(NativeMenu, BuildsTheApplicationMenuThenTheTree) {
    MenuFixture m;
    auto menu = m.make();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(m.bar->installed);
    // Handle 1 is the bar, 2 the application menu, 3 Edit, 4 View and 5 More. A submenu is filled
    // before it is attached, so "5:Grid" comes before "4<More", and that before "1<View".
    EXPECT_EQ(m.bar->layout, (std::vector<std::string>{
                                 "2:About Quorvane", "2:Session Info", "2:Session Audio Health", "2:-", "2:Services",
                                 "2:-", "2:Hide Quorvane=hide", "2:Hide Others=hide_others", "2:Show All", "2:-",
                                 "2:Quit Quorvane", "1<Quorvane", "3:Undo", "3:Nothing", "1<Edit", "5:Grid",
                                 "4<More", "1<View"}));
    // Only check items have entries: separators, system items and the two hide items are absent.
    // "Edit > Nothing" keeps its entry although it has no command.
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    for (const auto& e : menu->entries()) entries.emplace_back(e.path, e.command);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                           {"", "window.about"},
                           {"", "window.session_info"},
                           {"", "window.audio_health"},
                           {"", "app.quit"},
                           {"Edit > Undo", "edit.undo"},
                           {"Edit > Nothing", std::nullopt},
                           {"View > More > Grid", "view.grid"}}));
}

// A missing library and a submenu that cannot be made both end creation with an error. In the
// second case Edit comes first in the tree, the library's message is passed on unchanged, and the
// bar is not installed.
TEST(NativeMenu, FailuresEndCreation) {
    MenuFixture m;
    auto none = NativeMenu::create(*m.f.app, nullptr, m.model, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no native menu bar on this platform");
    m.bar->fail_on = "View";
    auto failed = NativeMenu::create(*m.f.app, m.bar, m.model, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot make View");
    EXPECT_FALSE(m.bar->installed);
}

TEST(NativeMenu, ClicksRunOnTheNextFrameInOrder) {
    MenuFixture m;
    auto menu = m.make();
    m.bar->click(m.bar->id_of("About Quorvane"));
    m.bar->click(m.bar->id_of("Quit Quorvane"));
    m.bar->click(m.bar->id_of("Undo"));
    m.bar->click(m.bar->id_of("Nothing"));   // no command
    m.bar->click("unknown");                  // no entry
    // Each click asks for a repaint, even the two that lead to no command, while nothing runs
    // until `process`.
    EXPECT_EQ(m.repaints, 5);
    EXPECT_TRUE(m.ran.empty());
    menu->process(*m.f.app);
    // The About window goes through `ui_commands` with the value true, while quit and undo go
    // through `invoke_menu`. Order is compared only within each list.
    EXPECT_EQ(m.ran, (std::vector<std::string>{R"(window.about {"value":true})"}));
    EXPECT_EQ(m.invoked, (std::vector<std::string>{"app.quit@", "edit.undo@Edit > Undo"}));
    // The first call emptied the queue, so a second one must not run the same clicks again.
    menu->process(*m.f.app);
    EXPECT_EQ(m.invoked.size(), 2u);
}

TEST(NativeMenu, ItemsDisabledSinceTheLastRefreshDoNothing) {
    MenuFixture m;
    auto menu = m.make();
    // No `sync` follows, so the native item still looks enabled and its click arrives. `process`
    // has to consult the current state before it invokes the command.
    m.disabled.insert("Edit > Undo");
    m.bar->click(m.bar->id_of("Undo"));
    menu->process(*m.f.app);
    EXPECT_TRUE(m.invoked.empty());
}

TEST(NativeMenu, HideRequestsOnlyOnTheMainThread) {
    MenuFixture m;
    auto menu = m.make();
    m.bar->click("hide");
    m.bar->click("hide_others");
    menu->process(*m.f.app);
    // Off the main thread the request is dropped: `hides` keeps only the two earlier entries.
    m.bar->main_thread = false;
    m.bar->click("hide");
    menu->process(*m.f.app);
    EXPECT_EQ(m.bar->hides, (std::vector<std::string>{"hide", "hide_others"}));
    EXPECT_TRUE(m.invoked.empty());
}

TEST(NativeMenu, RefreshEvery250MillisecondsAndAtOnceAfterAClick) {
    MenuFixture m;
    auto menu = m.make();
    const std::string grid = m.bar->id_of("Grid");
    const std::string undo = m.bar->id_of("Undo");

    m.labels["edit.undo"] = "Undo Cut";
    // The clock stands at 100 s and this first call refreshes without waiting, which starts the
    // 250 ms interval.
    menu->sync(*m.f.app);
    EXPECT_EQ(m.bar->items[undo].label, "Undo Cut");

    // 100 ms later nothing is asked.
    m.now += std::chrono::milliseconds(100);
    m.checked.insert("View > More > Grid");
    // The count of state queries shows whether a refresh took place, even one that would have
    // changed nothing.
    const int queries = m.state_queries;
    menu->sync(*m.f.app);
    EXPECT_EQ(m.state_queries, queries);
    EXPECT_FALSE(m.bar->items[grid].checked);

    // A click clears the refresh time: the next frame refreshes at once.
    m.bar->click(grid);
    menu->process(*m.f.app);
    menu->sync(*m.f.app);
    EXPECT_TRUE(m.bar->items[grid].checked);

    // The system toggles the check on a click; the GUI's state is set back
    // even though it did not change.
    m.bar->items[grid].checked = false;
    // The last refresh was at 100.100 s. At 100.349 s the wait is 249 ms and nothing happens; at
    // 100.350 s it is exactly 250 ms and the refresh runs, so the limit is inclusive.
    m.now += std::chrono::milliseconds(249);
    menu->sync(*m.f.app);
    EXPECT_FALSE(m.bar->items[grid].checked);
    m.now += std::chrono::milliseconds(1);
    menu->sync(*m.f.app);
    EXPECT_TRUE(m.bar->items[grid].checked);

    // Nothing changed: no native item is touched.
    const int writes = m.bar->writes;
    // A full second is well past the interval, so the refresh is due, yet it must compare before
    // it writes.
    m.now += std::chrono::seconds(1);
    menu->sync(*m.f.app);
    EXPECT_EQ(m.bar->writes, writes);

    // A clock reading earlier than the last refresh skips it.
    m.disabled.insert("Edit > Undo");
    // The clock goes from 101.350 s back to 96.350 s. The newly disabled item stays enabled in the
    // bar because no refresh runs.
    m.now -= std::chrono::seconds(5);
    menu->sync(*m.f.app);
    EXPECT_TRUE(m.bar->items[undo].enabled);
}

TEST(NativeMenu, ClicksAfterTheMenuIsGoneAreDropped) {
    MenuFixture m;
    auto menu = m.make();
    // Copied before the menu goes, because destroying the menu clears the library's own handler.
    // The copy must still be callable afterwards and do nothing, not even ask for a repaint.
    auto handler = m.bar->handler;
    menu.reset();
    EXPECT_FALSE(m.bar->handler);
    handler("item0");  // a copy held by the library's thread
    EXPECT_EQ(m.repaints, 0);
}

}  // namespace
}  // namespace quorvane::app
