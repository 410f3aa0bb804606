// The control request handler: methods, parameter readers, synthetic event
// sequences, the per-frame request limit and deferred screenshots, driven with
// a fake toolkit frame and a fake menus module.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/demo.h"
#include "engine/inspect.h"
#include "gui/control/control.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "model/b64.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;
namespace ev = imx::event;

// A frame that records capture requests and delivers the pictures a test hands it.
class ShotFrame : public testing::FakeFrame {
public:
    // Returned again on each call until a test replaces it, so a picture can be seen by several
    // frames.
    std::vector<ev::Screenshot> delivered;
    std::vector<std::uint64_t> capture_requests;
    std::vector<ev::Screenshot> screenshots() const override { return delivered; }
    void request_screenshot(std::uint64_t id) override { capture_requests.push_back(id); }
};

// Fills all four channels of each pixel with the same shade, so pictures of different size or
// shade encode to different PNGs.
std::shared_ptr<const imx::Image> picture(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    auto img = std::make_shared<imx::Image>();
    img->width = w;
    img->height = h;
    img->rgba.assign(std::size_t(w) * h * 4, shade);
    return img;
}

// Bundles the application, a fake frame and fake menus so a test can call the handler directly,
// without threads or the request channel. The menu callbacks capture this, so a Fixture must stay
// where it was built.
struct Fixture {
    Fixture() {
        menus.gui_commands = [] {
            // One row has a menu path and a shortcut and the other has neither, which covers both
            // the text and the null form in the reply.
            return std::vector<control::GuiCommand>{{"window.mix", "Mix", "Window > Mix", "Ctrl+="},
                                                    {"window.about", "About", "", std::nullopt}};
        };
        // One line is implemented and one is not, so the list, the invocation and its refusal can
        // all be tested from the same catalogue.
        menus.catalog = [] { return std::vector<std::string>{"File > Open", "Window > Nowhere"}; };
        menus.implemented_by = [](std::string_view path) -> std::optional<std::string> {
            if (path == "File > Open") return "session.open";
            return std::nullopt;
        };
        menus.parity = [] { return J{{"implemented", 1}}; };
        menus.invoke_menu = [this](QuorvaneApp& app, std::string_view id, std::string_view path) {
            invoked.emplace_back(std::string(id), std::string(path));
            // Opening a prompt gives the handler a visible effect to report: the reply to an
            // invocation names the open dialog.
            app.dialogs.dialog = PathPrompt{};
        };
    }

    // Handles one request and answers its reply (nothing when deferred).
    std::optional<J> call(std::string method, J params = J::object()) {
        // The receiver lives only until this returns, so a deferred reply cannot be read through
        // call; the screenshot tests make their own requests to keep it.
        auto [request, reply] = ControlRequest::make(std::move(method), std::move(params));
        return control::handle(*f.app, frame, menus, request);
    }
    // Expects success and unwraps the result. It uses EXPECT, not ASSERT, because a function that
    // returns a value cannot leave through ASSERT; a deferred reply yields null.
    J result(std::string method, J params = J::object()) {
        auto r = call(std::move(method), std::move(params));
        EXPECT_TRUE(r && (*r)["ok"] == true) << (r ? r->dump() : "deferred");
        return r ? (*r)["result"] : J();
    }
    std::string error(std::string method, J params = J::object()) {
        auto r = call(std::move(method), std::move(params));
        EXPECT_TRUE(r && (*r)["ok"] == false) << (r ? r->dump() : "deferred");
        return r && (*r)["error"].is_string() ? (*r)["error"].get<std::string>() : std::string();
    }
    // Takes the events and leaves the queue empty, so the next check sees only what later requests
    // add.
    std::vector<imx::Event> queued() { return std::exchange(f.app->synthetic_input, {}); }

    AppFixture f{false};
    ShotFrame frame;
    control::Menus menus;
    std::vector<std::pair<std::string, std::string>> invoked;
};

TEST(ControlReaders, StepsCountAndCoordinates) {
    struct Case {
        const char* json;
        std::uint32_t steps;
        std::uint32_t count;
    };
    // Zero is a valid integer and is clamped up to 1, while negative, fractional and text values
    // fall back to the defaults of 8 and 1. The largest unsigned 64-bit number must end at the
    // upper limits, which a detour through a signed type would turn into -1. An array has no keys,
    // so it gives the defaults too.
    const Case cases[] = {
        {R"({})", 8, 1},
        {R"({"steps": 0, "count": 0})", 1, 1},
        {R"({"steps": 1, "count": 2})", 1, 2},
        {R"({"steps": 200, "count": 3})", 200, 3},
        {R"({"steps": 500, "count": 7})", 200, 3},
        {R"({"steps": -3, "count": -1})", 8, 1},
        {R"({"steps": 2.5, "count": 1.5})", 8, 1},
        {R"({"steps": "5", "count": "2"})", 8, 1},
        {R"({"steps": 18446744073709551615, "count": 18446744073709551615})", 200, 3},
        {R"([5])", 8, 1},
    };
    for (const auto& c : cases) {
        const J params = J::parse(c.json);
        EXPECT_EQ(control::read_steps(params), c.steps) << c.json;
        EXPECT_EQ(control::read_count(params), c.count) << c.json;
    }
    const J coords = J::parse(R"({"x": 1e300, "y": -12.5, "to_x": "3", "to_y": 7})");
    EXPECT_EQ(control::read_coord(coords, "x"), 0.0f);  // infinite as a 32-bit float
    EXPECT_EQ(control::read_coord(coords, "y"), -12.5f);
    // Text is not converted, even when it spells a number.
    EXPECT_EQ(control::read_coord(coords, "to_x"), 0.0f);
    EXPECT_EQ(control::read_coord(coords, "to_y"), 7.0f);
    EXPECT_EQ(control::read_coord(J::array({1, 2}), "x"), 0.0f);
}

// A number or text in place of a boolean leaves the modifier off. Either spelling, cmd or command,
// sets both command flags, and a false cmd does not block a true command.
TEST(ControlReaders, ModifiersOnlyFromBooleans) {
    const auto m = control::mods(J::parse(R"({"cmd": true, "alt": 1, "shift": true, "ctrl": "yes"})"));
    EXPECT_TRUE(m.command);
    EXPECT_TRUE(m.mac_cmd);
    EXPECT_FALSE(m.alt);
    EXPECT_TRUE(m.shift);
    EXPECT_FALSE(m.ctrl);
    const auto fallback = control::mods(J::parse(R"({"cmd": false, "command": true})"));
    EXPECT_TRUE(fallback.command && fallback.mac_cmd);
    EXPECT_FALSE(control::mods(J::parse(R"({"command": 1})")).any());
    EXPECT_FALSE(control::mods(J::array({true})).any());
}

// Names of the toolkit match with their own case, and the aliases match after lower-casing: ESC
// and HOME are found as aliases. A lower-case letter is neither, so "A" is a key and "a" is not.
TEST(ControlReaders, KeyNamesAndAliases) {
    const std::pair<const char*, std::optional<imx::Key>> cases[] = {
        {"Escape", imx::Key::Escape}, {"ESC", imx::Key::Escape},   {"esc", imx::Key::Escape},
        {"return", imx::Key::Enter},  {"Return", imx::Key::Enter}, {"Space", imx::Key::Space},
        {"space", imx::Key::Space},   {"=", imx::Key::Equals},     {"A", imx::Key::A},
        {"HOME", imx::Key::Home},     {"a", std::nullopt},         {"foo", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(control::parse_key(name), key) << name;
}

TEST(ControlReaders, ReplyShapesAndBase64) {
    // The expected texts list keys alphabetically, since the JSON library keeps object keys
    // sorted.
    EXPECT_EQ(control::ok(J{{"a", 1}}).dump(), R"({"ok":true,"result":{"a":1}})");
    EXPECT_EQ(control::err("bad").dump(), R"({"error":"bad","ok":false})");
    EXPECT_EQ(control::base64({}), "");
    EXPECT_EQ(control::base64({'f'}), "Zg==");
    // Four bytes make one full group of three plus one byte over, hence the two padding signs.
    EXPECT_EQ(control::base64({'f', 'o', 'o', 'b'}), "Zm9vYg==");
    // The bits 11111011 11111111 split into 62, 63 and 60, which reaches the two symbols of the
    // standard alphabet, + and /, before the 8.
    EXPECT_EQ(control::base64({0xfb, 0xff}), "+/8=");
}

// A count of 7 is clamped to 3, so one move and three press and release pairs make seven events;
// presses sit at the odd places.
TEST(ControlHandler, ClickSequences) {
    Fixture t;
    t.result("ui.click", J::parse(R"({"x": 10, "y": 20, "count": 7, "button": "right", "shift": true})"));
    auto events = t.queued();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(std::get<ev::PointerMoved>(events[0]).pos, (imx::Vec2{10, 20}));
    for (std::size_t i = 1; i < 7; ++i) {
        const auto& b = std::get<ev::PointerButton>(events[i]);
        EXPECT_EQ(b.pressed, i % 2 == 1);
        EXPECT_EQ(b.button, imx::PointerButton::Secondary);
        EXPECT_EQ(b.pos, (imx::Vec2{10, 20}));
        EXPECT_TRUE(b.modifiers.shift);
    }
    // Anything but the exact text "right" means the primary button, and a count of 0 still clicks
    // once: a move, a press and a release.
    for (const char* params : {R"({"count": 0, "button": "left"})", R"({"button": 2})", R"({"button": "Right"})"}) {
        t.result("ui.click", J::parse(params));
        events = t.queued();
        ASSERT_EQ(events.size(), 3u) << params;
        EXPECT_EQ(std::get<ev::PointerButton>(events[1]).button, imx::PointerButton::Primary) << params;
    }
}

// Plays the queued events through the toolkit's real click detection, since the event list alone
// cannot show whether two clicks count as a double click.
TEST(ControlHandler, AClickCountIsKeptWhateverTheFrameRate) {
    Fixture t;
    imx::Harness h;
    int clicks = 0, doubles = 0;
    // Frames `dt` apart, each taking its synthetic input through the shell's hook.
    const auto frames = [&](double dt) {
        // Runs until the synthetic input is used up, but at least 3 frames so that the last events
        // take effect, and at most 40 so that a queue that never drains cannot hang the test.
        for (int i = 0; i < 40 && (!t.f.app->synthetic_input.empty() || i < 3); ++i) {
            imx::RawInput raw;
            // Goes through the application's own hook, so how the hook spreads or times the events
            // over frames is part of what is tested.
            t.f.app->raw_input_hook(raw);
            for (auto& e : raw.events) h.push(std::move(e));
            h.frame([&](imx::Ui& ui) {
                // The plate spans 100 to 150 across and 100 to 120 down, so the clicks at 120, 110
                // land on it.
                const auto r = ui.interact(imx::Rect::from_min_size({100, 100}, {50, 20}), imx::Id::of("plate"),
                                           imx::Sense::click_and_drag());
                clicks += r.clicked;
                doubles += r.double_clicked;
            });
            // Advances only the rest of the interval, counting the frame itself as 1/60 s; for dt
            // of 1/60 nothing is added.
            h.advance(dt - 1.0 / 60.0);
        }
    };
    t.result("ui.click", J::parse(R"({"x": 120, "y": 110, "count": 2})"));
    frames(0.5);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(doubles, 1) << "a double click taken in by frames half a second apart";

    // Two requests are two single clicks, however quickly the frames follow.
    h.advance(5.0);
    t.result("ui.click", J::parse(R"({"x": 120, "y": 110})"));
    t.result("ui.click", J::parse(R"({"x": 120, "y": 110})"));
    frames(1.0 / 60.0);
    EXPECT_EQ(clicks, 4);
    EXPECT_EQ(doubles, 1) << "no double click of two separate requests";
}

// A missing target reads as 0, 0. From 100, 50 in 4 steps each move covers a quarter of the way,
// and with the first move, the press and the release that gives seven events.
TEST(ControlHandler, DragDefaultsToTheOriginAndStepsEvenly) {
    Fixture t;
    t.result("ui.drag", J::parse(R"({"x": 100, "y": 50, "steps": 4, "ctrl": true})"));
    auto events = t.queued();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(std::get<ev::PointerMoved>(events[0]).pos, (imx::Vec2{100, 50}));
    // Bound into events, which must not be refilled while press and release are still read.
    const auto& press = std::get<ev::PointerButton>(events[1]);
    EXPECT_TRUE(press.pressed);
    EXPECT_TRUE(press.modifiers.ctrl);
    const imx::Vec2 expected[] = {{75, 37.5f}, {50, 25}, {25, 12.5f}, {0, 0}};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(std::get<ev::PointerMoved>(events[2 + i]).pos, expected[i]);
    const auto& release = std::get<ev::PointerButton>(events[6]);
    EXPECT_FALSE(release.pressed);
    EXPECT_EQ(release.pos, (imx::Vec2{0, 0}));

    // Ends at opposite extremes of the float range stay finite on the way.
    t.result("ui.drag", J::parse(R"({"x": 3e38, "to_x": -3e38, "steps": 2})"));
    for (const auto& e : t.queued()) {
        if (const auto* m = std::get_if<ev::PointerMoved>(&e)) {
            EXPECT_TRUE(std::isfinite(m->pos.x));
        }
    }
}

// A horizontal distance of 1000000 arrives as 4 steps of 25000, so the total is clamped to 100000;
// the vertical -40 is within range and splits into -10 each.
TEST(ControlHandler, ScrollUnitsAndClamp) {
    Fixture t;
    t.result("ui.scroll", J::parse(R"({"x": 5, "y": 6, "dx": 1000000, "dy": -40, "steps": 4})"));
    auto events = t.queued();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_TRUE(std::holds_alternative<ev::PointerMoved>(events[0]));
    // Scrolling in points is framed like a trackpad gesture: a start and an end surround the
    // moves, and the start carries no distance.
    const auto& start = std::get<ev::Wheel>(events[1]);
    EXPECT_EQ(start.phase, imx::TouchPhase::Start);
    EXPECT_EQ(start.delta, (imx::Vec2{0, 0}));
    for (std::size_t i = 2; i < 6; ++i) {
        const auto& w = std::get<ev::Wheel>(events[i]);
        EXPECT_EQ(w.phase, imx::TouchPhase::Move);
        EXPECT_EQ(w.unit, imx::WheelUnit::Point);
        EXPECT_EQ(w.delta, (imx::Vec2{25000, -10}));
    }
    EXPECT_EQ(std::get<ev::Wheel>(events[6]).phase, imx::TouchPhase::End);

    t.result("ui.scroll", J::parse(R"({"dy": 3, "unit": "line", "steps": 3})"));
    events = t.queued();
    // Scrolling in lines has no start or end, so 3 steps and the pointer move make four events.
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        const auto& w = std::get<ev::Wheel>(events[i]);
        EXPECT_EQ(w.unit, imx::WheelUnit::Line);
        EXPECT_EQ(w.phase, imx::TouchPhase::Move);
        EXPECT_EQ(w.delta, (imx::Vec2{0, 1}));
    }
}

// Zoom multiplies instead of adding, so each step is the root of the whole factor: for 2 in the
// default 8 steps that is 2^(1/8), about 1.0905.
TEST(ControlHandler, ZoomFactors) {
    Fixture t;
    for (const char* params : {R"({"factor": 0})", R"({"factor": -2})", R"({"factor": "2"})", R"({})"}) {
        EXPECT_EQ(t.error("ui.zoom", J::parse(params)), "ui.zoom needs a positive factor (> 1 zooms in)") << params;
        // A refused request must leave nothing behind, not even the pointer move that precedes the
        // zoom events.
        EXPECT_TRUE(t.queued().empty()) << params;
    }
    t.result("ui.zoom", J::parse(R"({"factor": 2})"));
    auto events = t.queued();
    ASSERT_EQ(events.size(), 9u);
    double product = 1.0;
    for (std::size_t i = 1; i < events.size(); ++i) {
        const float step = std::get<ev::Zoom>(events[i]).factor;
        EXPECT_NEAR(step, 1.0905, 1e-4);
        product *= step;
    }
    // The steps are rounded to 32-bit floats, so their product meets the factor only within a
    // small tolerance.
    EXPECT_NEAR(product, 2.0, 1e-5);

    // A single step shows the clamp directly: 5000 comes out as 1000.
    t.result("ui.zoom", J::parse(R"({"factor": 5000, "steps": 1})"));
    events = t.queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<ev::Zoom>(events[1]).factor, 1000.0f);
}

// A key request queues a press and a release, both with the modifiers, while text and moves queue
// one event each.
TEST(ControlHandler, KeysTextAndMove) {
    Fixture t;
    t.result("ui.key", J::parse(R"({"key": "ESC", "cmd": true})"));
    auto events = t.queued();
    ASSERT_EQ(events.size(), 2u);
    const auto& down = std::get<ev::Key>(events[0]);
    const auto& up = std::get<ev::Key>(events[1]);
    EXPECT_EQ(down.key, imx::Key::Escape);
    EXPECT_TRUE(down.pressed);
    EXPECT_FALSE(up.pressed);
    EXPECT_FALSE(down.repeat || up.repeat);
    EXPECT_TRUE(down.modifiers.command && up.modifiers.command);

    EXPECT_EQ(t.error("ui.key", J{{"key", "foo"}}), "unknown key `foo`");
    // A missing key is reported like an empty name.
    EXPECT_EQ(t.error("ui.key"), "unknown key ``");
    EXPECT_TRUE(t.queued().empty());

    t.result("ui.text", J{{"text", "héllo"}});
    t.result("ui.move", J{{"x", 3}, {"y", 4}});
    events = t.queued();
    // The two requests are read together to show that events keep the order of their requests.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<ev::Text>(events[0]).text, "héllo");
    EXPECT_EQ(std::get<ev::PointerMoved>(events[1]).pos, (imx::Vec2{3, 4}));
}

// Both method names reach the same command path, with the id taken from either "command" or "id".
// Changing the mode twice makes the effect visible whatever it was at the start.
TEST(ControlHandler, CommandsRunThroughTheApplication) {
    Fixture t;
    const auto mode = [&] { return t.f.app->engine->session().edit.edit_mode; };
    const auto before = mode();
    t.result("command", J::parse(R"({"command": "edit.mode", "params": {"mode": "grid"}})"));
    EXPECT_EQ(mode(), model::EditMode::Grid);
    t.result("engine.execute", J::parse(R"({"id": "edit.mode", "params": {"mode": "spot"}})"));
    EXPECT_EQ(mode(), model::EditMode::Spot);
    EXPECT_NE(before, model::EditMode::Spot);

    // A non-text "command" runs the empty id, never falling back to "id".
    const std::string empty_id_error = t.f.app->run("", J::object()).error();
    EXPECT_EQ(t.error("command", J::parse(R"({"command": 5, "id": "edit.undo"})")), empty_id_error);
    // Parameters that are not an object are treated as having no id.
    EXPECT_EQ(t.error("command", J::array({"edit.undo"})), empty_id_error);
    EXPECT_EQ(t.error("command", J{{"command", "no.such"}}), t.f.app->run("no.such", J::object()).error());
}

// Counts relative to the engine's own list, so new engine commands do not break the test; the
// GUI's 2 rows must follow directly after it.
TEST(ControlHandler, EngineCommandsAppendTheGuiTable) {
    Fixture t;
    const J engine_only = *t.f.app->engine->execute("engine.commands", J::object());
    const J all = t.result("engine.commands");
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), engine_only.size() + 2);
    EXPECT_EQ(all[engine_only.size()],
              J::parse(R"({"enabled": true, "id": "window.mix", "label": "Mix", "menu": "Window > Mix",
                           "params": "{}", "shortcut": "Ctrl+="})"));
    // An absent shortcut is sent as null and an absent menu path as empty text.
    EXPECT_EQ(all.back()["shortcut"], nullptr);
    EXPECT_EQ(all.back()["menu"], "");

    // An unbound callback must add no rows instead of being called.
    t.menus.gui_commands = nullptr;
    EXPECT_EQ(t.result("engine.commands").size(), engine_only.size());
}

TEST(ControlHandler, InspectionsAndMenus) {
    Fixture t;
    t.f.app->engine->replace_session(engine::demo::cached_demo_session());
    EXPECT_EQ(t.result("session.inspect", J{{"detail", "full"}}), engine::inspect::session(*t.f.app->engine, true));
    // The match on "full" is exact: upper case gives the short form.
    EXPECT_EQ(t.result("document.inspect", J{{"detail", "FULL"}}), engine::inspect::session(*t.f.app->engine, false));
    // Without a difference between the two forms the checks above would prove nothing.
    EXPECT_NE(engine::inspect::session(*t.f.app->engine, true), engine::inspect::session(*t.f.app->engine, false));

    // A value set by the test makes sure the live layout is reported and not a default one.
    t.f.app->edit_window.layout.scroll_y = 12.0f;
    const J ui = t.result("ui.inspect");
    EXPECT_EQ(ui["edit_layout"], to_json(t.f.app->edit_window.layout));
    EXPECT_EQ(ui["playing"], false);

    EXPECT_EQ(t.result("ui.menu.list"), J::parse(R"([{"command": "session.open", "path": "File > Open"},
                                                      {"command": null, "path": "Window > Nowhere"}])"));
    EXPECT_EQ(t.result("engine.parity"), J({{"implemented", 1}}));
    EXPECT_EQ(t.error("ui.menu.invoke", J{{"path", "Window > Nowhere"}}),
              "menu item `Window > Nowhere` is not implemented yet");
    // The refusal must come before the callback is run.
    EXPECT_TRUE(t.invoked.empty());
    EXPECT_EQ(t.result("ui.menu.invoke", J{{"path", "File > Open"}}),
              J::parse(R"({"dialog": "path", "invoked": "session.open"})"));
    t.f.app->dialogs.dialog.reset();
    // An explicit id is used as it stands, so a path the catalogue has no command for no longer
    // matters; both are handed to the callback.
    t.result("ui.menu.invoke", J{{"path", "Window > Nowhere"}, {"id", "window.about"}});
    ASSERT_EQ(t.invoked.size(), 2u);
    EXPECT_EQ(t.invoked[1], std::make_pair(std::string("window.about"), std::string("Window > Nowhere")));
}

TEST(ControlHandler, QuitAndUnknownMethods) {
    Fixture t;
    EXPECT_EQ(t.result("app.quit"), J::object());
    EXPECT_TRUE(t.f.app->quit_requested);
    EXPECT_EQ(t.error("ui.clickk"), "unknown method `ui.clickk`");
    EXPECT_EQ(t.error(""), "unknown method ``");
}

// Queues one request more than a frame may handle. The first drain answers 65, the second takes
// the one left over, and a third finds nothing.
TEST(ControlDrain, SixtyFiveRequestsPerFrame) {
    Fixture t;
    auto [sender, receiver] = request_channel();
    // The handler looks for the receiver in the application, so it is moved there and must be in
    // place again after each drain.
    t.f.app->control_rx.emplace(std::move(receiver));
    std::vector<ReplyReceiver> replies;
    for (int i = 0; i < 66; ++i) {
        auto [request, reply] = ControlRequest::make("ui.move", J{{"x", i}});
        ASSERT_TRUE(sender.send(std::move(request)));
        // The receivers are kept alive, because a request whose receiver is gone counts as
        // withdrawn and would be skipped.
        replies.push_back(std::move(reply));
    }
    control::drain(*t.f.app, t.frame, t.menus);
    EXPECT_EQ(t.f.app->synthetic_input.size(), 65u);
    EXPECT_EQ(t.frame.repaints, 1);
    ASSERT_TRUE(t.f.app->control_rx);  // put back
    // A wait of 0 ms succeeds only if the reply is there already, which shows that drain answers
    // within the same call.
    for (int i = 0; i < 65; ++i) EXPECT_EQ(replies[i].wait_for(std::chrono::milliseconds(0)), control::ok(J::object()));

    control::drain(*t.f.app, t.frame, t.menus);
    EXPECT_EQ(t.f.app->synthetic_input.size(), 66u);
    // Requests were numbered by x from 0, so 65 is the last one, and it was handled in order.
    EXPECT_EQ(std::get<ev::PointerMoved>(t.f.app->synthetic_input.back()).pos.x, 65.0f);
    EXPECT_TRUE(replies[65].wait_for(std::chrono::milliseconds(0)));
    EXPECT_EQ(t.frame.repaints, 2);

    control::drain(*t.f.app, t.frame, t.menus);  // nothing waiting: no repaint
    EXPECT_EQ(t.frame.repaints, 2);
}

TEST(ControlScreenshots, CapturedOnTheThirdFrameAndAnsweredWithTheirOwnPicture) {
    Fixture t;
    // The counter runs on for the whole process, so ids are compared with its current value and
    // not with 1.
    const std::uint64_t first_id = control::NEXT.load();
    auto [r1, reply1] = ControlRequest::make("ui.screenshot", J::object());
    auto [r2, reply2] = ControlRequest::make("ui.screenshot", J::object());
    // An empty result means that the reply is deferred; the request waits in pending_shots.
    EXPECT_FALSE(control::handle(*t.f.app, t.frame, t.menus, r1));
    EXPECT_FALSE(control::handle(*t.f.app, t.frame, t.menus, r2));
    ASSERT_EQ(t.f.app->pending_shots.size(), 2u);
    EXPECT_EQ(t.f.app->pending_shots[0].id, first_id);
    EXPECT_EQ(t.f.app->pending_shots[1].id, first_id + 1);
    { auto drop = std::move(r1), drop2 = std::move(r2); }  // the drained request goes; its shot keeps the channel

    // Frames are counted by calls to collect_screenshots: two pass without a request for a picture
    // and the third asks.
    for (int frame = 1; frame <= 2; ++frame) {
        control::collect_screenshots(*t.f.app, t.frame);
        EXPECT_TRUE(t.frame.capture_requests.empty()) << frame;
    }
    control::collect_screenshots(*t.f.app, t.frame);
    EXPECT_EQ(t.frame.capture_requests, (std::vector<std::uint64_t>{first_id, first_id + 1}));
    control::collect_screenshots(*t.f.app, t.frame);
    EXPECT_EQ(t.frame.capture_requests.size(), 2u);  // asked once

    // The second capture arrives first; each shot gets its own picture.
    t.frame.delivered = {{first_id + 1, picture(3, 2, 200)}, {999999, picture(1, 1, 0)}};
    // Pictures are matched by id, so the unknown 999999 answers nobody and the first shot stays
    // pending.
    control::collect_screenshots(*t.f.app, t.frame);
    const auto second = reply2.wait_for(std::chrono::milliseconds(0));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["result"]["width"], 3);
    EXPECT_EQ((*second)["result"]["height"], 2);
    const auto png = model::b64::decode((*second)["result"]["png_base64"].get<std::string>());
    ASSERT_TRUE(png);
    // Comparing with a fresh encoding of the same picture checks the bytes without a PNG decoder.
    EXPECT_EQ(*png, *control::png_bytes(*picture(3, 2, 200)));
    ASSERT_EQ(t.f.app->pending_shots.size(), 1u);

    t.frame.delivered = {{first_id, picture(2, 2, 10)}};
    control::collect_screenshots(*t.f.app, t.frame);
    const auto first = reply1.wait_for(std::chrono::milliseconds(0));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["result"]["width"], 2);
    EXPECT_TRUE(t.f.app->pending_shots.empty());
}

// Capture is asked for but no picture ever comes. The shot survives 600 calls, and the 601st
// answers with the error and removes it.
TEST(ControlScreenshots, NoPresentedFrameFailsAfterSixHundredFrames) {
    Fixture t;
    auto [request, reply] = ControlRequest::make("ui.screenshot", J::object());
    EXPECT_FALSE(control::handle(*t.f.app, t.frame, t.menus, request));
    for (int frame = 1; frame <= 600; ++frame) control::collect_screenshots(*t.f.app, t.frame);
    EXPECT_EQ(t.f.app->pending_shots.size(), 1u);
    control::collect_screenshots(*t.f.app, t.frame);
    EXPECT_TRUE(t.f.app->pending_shots.empty());
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), control::err("no frame was presented (is the window visible?)"));
}

// Delivers three pictures in one frame, so one failing write must not keep the others from being
// answered.
TEST(ControlScreenshots, WrittenToAPathOrFailingWithIt) {
    Fixture t;
    test::TempDir dir;
    const std::string good = (dir.path() / "shot.png").string();
    // The folder does not exist, so opening the file fails with the system's own message, which
    // the reply puts after the path.
    const std::string bad = (dir.path() / "missing" / "shot.png").string();
    auto [r1, reply1] = ControlRequest::make("ui.screenshot", J{{"path", good}});
    auto [r2, reply2] = ControlRequest::make("ui.screenshot", J{{"path", bad}});
    auto [r3, reply3] = ControlRequest::make("ui.screenshot", J::object());
    control::handle(*t.f.app, t.frame, t.menus, r1);
    control::handle(*t.f.app, t.frame, t.menus, r2);
    control::handle(*t.f.app, t.frame, t.menus, r3);
    const auto& shots = t.f.app->pending_shots;
    auto empty = std::make_shared<imx::Image>();
    empty->width = 4;
    empty->height = 4;  // holds no pixels
    // The ids are read from the pending list before collecting, which removes the shots from it.
    t.frame.delivered = {{shots[0].id, picture(4, 3, 77)}, {shots[1].id, picture(1, 1, 1)}, {shots[2].id, empty}};
    control::collect_screenshots(*t.f.app, t.frame);

    EXPECT_EQ(reply1.wait_for(std::chrono::milliseconds(0)),
              control::ok(J{{"path", good}, {"width", 4}, {"height", 3}}));
    std::ifstream in(good, std::ios::binary);
    // Reads the whole file back to compare it with the encoder's output, so a short write would be
    // noticed.
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, *control::png_bytes(*picture(4, 3, 77)));
    EXPECT_EQ(reply2.wait_for(std::chrono::milliseconds(0)),
              control::err(bad + ": No such file or directory"));
    // The size says 4 by 4 but there are no bytes, so the mismatch has to be caught before
    // encoding.
    EXPECT_EQ(reply3.wait_for(std::chrono::milliseconds(0)), control::err("bad image size"));
}

// A picture asked for into a FIFO that a reader holds open and never reads:
// the answer comes without the window waiting for the reader.
TEST(ControlScreenshots, AnUnreadPipeDoesNotHoldTheWindow) {
    Fixture t;
    test::TempDir dir;
    const std::string fifo = (dir.path() / "shot.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening without blocking returns at once although no writer is there yet, and a writer
    // opening later finds a reader and does not have to wait for one.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Noise, so the PNG is larger than a pipe holds.
    auto noise = std::make_shared<imx::Image>();
    noise->width = noise->height = 256;
    noise->rgba.resize(256 * 256 * 4);
    std::uint32_t x = 12345;
    // A simple generator whose product wraps at 32 bits; the top byte is used, and the fixed start
    // value gives the same noise on each run.
    for (auto& b : noise->rgba) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    // Makes sure the noise did not compress away: the PNG must be larger than 131072 bytes, or it
    // might fit into the pipe and the test would show nothing.
    ASSERT_GT(control::png_bytes(*noise)->size(), std::size_t{1} << 17);

    auto [request, reply] = ControlRequest::make("ui.screenshot", J{{"path", fifo}});
    control::handle(*t.f.app, t.frame, t.menus, request);
    t.frame.delivered = {{t.f.app->pending_shots[0].id, noise}};
    // Runs on its own thread so that a blocked write fails the test and does not hang it.
    auto frame = std::async(std::launch::async, [&] { control::collect_screenshots(*t.f.app, t.frame); });
    // The verdict is stored now and checked only after the pipe is drained and closed, so a
    // failure still ends the thread, for which the future's destructor would wait.
    const bool answered = frame.wait_for(test::kPatience) == std::future_status::ready;
    // Had the frame waited for the reader, read until it lets go.
    while (frame.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        char buf[65536];
        // The descriptor does not block, so the inner loop ends as soon as the pipe is empty and
        // the outer one looks at the frame again.
        while (::read(reader, buf, sizeof buf) > 0) {
        }
    }
    ::close(reader);
    EXPECT_TRUE(answered) << "the frame waited for the pipe's reader";
    // The request is answered as a success with the picture's size, although nobody had read the
    // pipe.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), control::ok(J{{"path", fifo}, {"width", 256}, {"height", 256}}));
}

}  // namespace
}  // namespace quorvane::gui
