#pragma once
// The dialog tests' shared fixture: an application with its observing command
// port, a headless toolkit that draws the open dialog every frame, and the
// accessibility tree to find and click its widgets by name.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "imx/keys.h"

namespace quorvane::gui::testing {

using imx::Key;

// Sets HOME and USERPROFILE for one test and puts them back after.
class Env {
public:
    Env(const char* home, const char* profile) {
        for (const char* var : {"HOME", "USERPROFILE"}) {
            const char* v = std::getenv(var);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        set("HOME", home);
        set("USERPROFILE", profile);
    }
    ~Env() {
        set("HOME", saved_[0] ? saved_[0]->c_str() : nullptr);
        set("USERPROFILE", saved_[1] ? saved_[1]->c_str() : nullptr);
    }

private:
    static void set(const char* var, const char* value) {
        if (value) ::setenv(var, value, 1);
        else ::unsetenv(var);
    }
    std::vector<std::optional<std::string>> saved_;
};

template <class T>
const T& open_as(const Dialogs& d) {
    EXPECT_TRUE(d.dialog.has_value());
    static const T none{};
    if (!d.dialog) return none;
    const T* p = std::get_if<T>(&*d.dialog);
    EXPECT_NE(p, nullptr) << "open kind: " << dialog_name(kind_of(*d.dialog));
    return p ? *p : none;
}

// Out of line: with the event's alternative known at the call, g++ 12 warns
// falsely about the variant's move while the queue grows.
[[gnu::noinline]] inline void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }

// Keys as the window delivers them: for each character its key press when it
// has a key of its own, the text, and the release.
inline void type_keys(imx::Harness& h, std::string_view text) {
    for (const char c : text) {
        std::optional<Key> key;
        if (c >= 'a' && c <= 'z') key = static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
        else if (c >= '0' && c <= '9') key = static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0'));
        else if (c == '/') key = Key::Slash;
        else if (c == '.') key = Key::Period;
        else if (c == '-') key = Key::Minus;
        if (key) h.key(*key, true);
        send(h, imx::event::Text{std::string(1, c)});
        if (key) h.key(*key, false);
    }
}

struct DialogFixture : AppFixture {
    imx::Harness h{{1200.0f, 800.0f}};

    DialogFixture() { h.ctx().set_recording(true); }
    void frame() {
        h.frame([&](imx::Ui& ui) { dialogs::show(*app, ui.ctx()); });
    }
    imx::Vec2 at(imx::Role role, std::string_view name) {
        const auto* n = h.node(role, name);
        EXPECT_NE(n, nullptr) << name;
        return n ? n->bounds.center() : imx::Vec2{};
    }
    void press_on(imx::Vec2 p) {
        send(h, imx::event::PointerMoved{p});
        frame();
        send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, true, {}});
        frame();
    }
    void release_on(imx::Vec2 p) { send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, false, {}}); }
    void click(imx::Role role, std::string_view name) {
        press_on(at(role, name));
        release_on(at(role, name));
        frame();
        frame();  // a list that opened has its place
    }
    void tap(Key key) {
        h.key(key, true);
        h.key(key, false);
        frame();
        frame();  // the toolkit sees the key up again
    }
    // Types over the text of the field that has the keys, as a user does:
    // Ctrl+A selects it all, then the characters replace it. A field with the
    // keys keeps its own copy of the text, so setting the dialog's text from
    // outside would not last.
    void type_over(std::string_view text) {
        h.key(Key::A, true, imx::Modifiers::from_ctrl());
        h.key(Key::A, false, imx::Modifiers::from_ctrl());
        frame();
        send(h, imx::event::Text{std::string(text)});
        frame();
        frame();
    }
    void open(std::string_view id) {
        ASSERT_TRUE(app->dialogs.open_for_command(*app->engine, id)) << id;
        frame();
        frame();  // the window has its size
    }
    bool is_open() const { return app->dialogs.dialog.has_value(); }
};


}  // namespace quorvane::gui::testing
