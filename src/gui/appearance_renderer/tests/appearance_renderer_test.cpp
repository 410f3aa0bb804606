// The Appearance and Renderer windows through a headless toolkit: the toggle
// commands, the scale and motion hand-over (only with no button down), the
// theme combo and Reset, the timed configuration update, and the room view's
// geometry, colours and labels.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/credits/credits.h"
#include "gui/appearance_renderer/appearance_renderer.h"
#include "gui/commands/menus.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using appearance_renderer::kAnimationTime;

// Only queues the event. The helpers call frame() afterwards so that the windows get to see it.
[[gnu::noinline]] void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }

// Joins the application fixture to a headless toolkit, so a test can set state on the app, send
// pointer events through the harness and read back what was drawn. The Renderer tests build on it
// too.
struct ExtraFixture : ::testing::Test, AppFixture {
    imx::Harness h{imx::Vec2{1400.0f, 900.0f}};
    struct Call {
        std::string id;
        json::Value params;
    };
    // Filled by the hook set in the constructor, in call order, and read by theme_modes().
    std::vector<Call> ui_calls;

    ExtraFixture() {
        h.ctx().set_recording(true);
        // Records every GUI-level command and runs it as the shell would.
        app->ui_commands = [this](QuorvaneApp& a, std::string_view id, const json::Value& params) {
            ui_calls.push_back({std::string(id), params});
            return menus::run_ui_command(a, id, params);
        };
    }
    // One complete pass of show(), so each call also runs the automatic update and the hand-over
    // to the toolkit, not just the drawing.
    void frame() {
        h.frame([&](imx::Ui& ui) { appearance_renderer::show(*app, ui.ctx()); });
    }
    // The move gets a frame of its own, so the widget under the pointer is already hovered when
    // the button goes down.
    void press(imx::Vec2 p) {
        send(h, imx::event::PointerMoved{p});
        frame();
        send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, true, {}});
        frame();
    }
    void release(imx::Vec2 p) {
        send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, false, {}});
        frame();
    }
    // The centre is copied out before any further frame replaces the recorded nodes. The last
    // frame lets the effect of the click, such as an opened list, be drawn before the test looks
    // for it. A missing node ends this helper only, not the calling test.
    void click(imx::Role role, std::string_view name) {
        const auto* n = h.node(role, name);
        ASSERT_NE(n, nullptr) << name;
        const imx::Vec2 p = n->bounds.center();
        press(p);
        release(p);
        frame();
    }
    // Reads the dark style; tests that need to know about the light one ask for it separately.
    float animation_time() { return h.ctx().style_of(true).animation_time; }
    std::vector<std::string> theme_modes() const {
        std::vector<std::string> out;
        for (const auto& c : ui_calls)
            if (c.id == "ui.theme") out.push_back(c.params["mode"].get<std::string>());
        return out;
    }
    // The pointer x that puts the 1.86 float slider over `rect` at `percent`.
    static float slider_x(imx::Rect rect, float percent) {
        // ImGui keeps 2 pixels free at each end and places the grab by its middle, so the usable
        // travel is shorter than the widget. The 75 is both the least percentage and the span up
        // to 150: 100 % lies a third of the way along.
        const float grab = ImGui::GetStyle().GrabMinSize, pad = 2.0f;
        const float usable = rect.width() - 2.0f * pad - grab;
        return rect.min.x + pad + grab * 0.5f + usable * (percent - 75.0f) / 75.0f;
    }
};

TEST(ExtraWindowsRun, FlagsTakeABooleanValueOrInvert) {
    AppFixture f;
    // Pairs each command with the state member it must change, so a mix-up between two flags would
    // show.
    struct Case {
        const char* id;
        bool appearance_renderer::State::*flag;
    };
    for (const Case c : {Case{"window.renderer", &appearance_renderer::State::renderer_open},
                         Case{"window.ui_customization", &appearance_renderer::State::ui_customization_open},
                         Case{"window.config_auto_update", &appearance_renderer::State::config_auto_update}}) {
        SCOPED_TRACE(c.id);
        // Goes through the application's dispatcher, which also proves that the three ids are
        // routed to these windows.
        auto first = f.app->run(c.id, json::Value::object());
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ((*first)["value"], true);
        EXPECT_TRUE(f.app->appearance_renderer.*c.flag);
        // Not a boolean: inverted, like no value at all.
        auto second = f.app->run(c.id, json::Value::parse(R"({"value": "yes"})"));
        EXPECT_EQ((*second)["value"], false);
        // The flag is already off here, so an explicit false must leave it off; inverting would
        // turn it on.
        auto third = f.app->run(c.id, json::Value::parse(R"({"value": false})"));
        EXPECT_EQ((*third)["value"], false);
        EXPECT_FALSE(f.app->appearance_renderer.*c.flag);
        auto fourth = f.app->run(c.id, json::Value::parse(R"({"value": true})"));
        EXPECT_EQ((*fourth)["value"], true);
    }
    // Asked directly, because the empty answer for an unknown id is what lets a caller try
    // elsewhere.
    EXPECT_FALSE(appearance_renderer::run(*f.app, "window.renderer_x", json::Value::object()).has_value());
    // None of them reaches the engine.
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(ExtraWindowsScale, TextAndSnapping) {
    EXPECT_EQ(appearance_renderer::scale_text(1.0f), "100 %");
    EXPECT_EQ(appearance_renderer::scale_text(1.15f), "115 %");
    EXPECT_FLOAT_EQ(appearance_renderer::snapped_scale(1.2736f), 1.25f);
    EXPECT_FLOAT_EQ(appearance_renderer::snapped_scale(0.1f), 0.75f);
    EXPECT_FLOAT_EQ(appearance_renderer::snapped_scale(9.0f), 1.5f);
    EXPECT_FLOAT_EQ(appearance_renderer::snapped_scale(std::nanf("")), 1.0f);
}

TEST_F(ExtraFixture, ScaleOneAtStartSetsOnlyTheAnimationTime) {
    h.ctx().set_zoom(1.2f);  // a zoom call would put it back to 1.0
    imx::Style style = h.ctx().style_of(true);
    // A value unlike either animation time the code sets, so the check below can only pass if the
    // hand-over wrote the style.
    style.animation_time = 0.5f;
    h.ctx().set_style(true, style);
    frame();
    // The setting equals the toolkit's starting scale, so the first hand-over skips the zoom call
    // and the 1.2 survives.
    EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.2f);
    EXPECT_FLOAT_EQ(animation_time(), kAnimationTime);
    EXPECT_FLOAT_EQ(h.ctx().style_of(false).animation_time, kAnimationTime);
    // Recorded although no zoom was made, so later frames compare against it instead of counting
    // as the first again.
    ASSERT_TRUE(app->appearance_renderer.applied_reduce_motion.has_value());
    EXPECT_FALSE(*app->appearance_renderer.applied_reduce_motion);
    EXPECT_FLOAT_EQ(app->appearance_renderer.applied_scale, 1.0f);
}

TEST_F(ExtraFixture, CreditLinksOpenThroughTheApplication) {
    std::vector<std::string> opened;
    // Set before the first frame, because show() installs the opener just once, when the toolkit
    // has none.
    app->services.open_url = [&](std::string_view url) {
        opened.emplace_back(url);
        return true;
    };
    EXPECT_FALSE(credits::has_link_opener(h.ctx()));
    frame();
    ASSERT_TRUE(credits::has_link_opener(h.ctx()));
    // A credits link in the About window: one row, clicked.
    const std::vector<credits::Contributor> table{{"ana", "", "", {}, {}, 0, 1, 0, 0, 0, 0}};
    h.frame([&](imx::Ui& ui) { credits::contributors_ui(ui, table); });
    const auto* link = h.node(imx::Role::Button, "@ana");
    ASSERT_NE(link, nullptr);
    const imx::Vec2 p = link->bounds.center();
    // Draws the credits row alone, without show(): the opener installed by the earlier frame must
    // still be in place.
    const auto draw = [&] { h.frame([&](imx::Ui& ui) { credits::contributors_ui(ui, table); }); };
    h.move_to(p);
    draw();
    h.press(p);
    draw();
    h.release(p);
    draw();
    EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/ana"});
}

TEST_F(ExtraFixture, FirstApplicationWaitsForTheButtonsAndZoomsAnOtherScale) {
    // Set before any frame, so the very first hand-over has a real zoom to make.
    app->appearance_renderer.interface_scale = 1.25f;
    // Pressed away from any open window: the mere fact that a button is down must hold the
    // hand-over back.
    send(h, imx::event::PointerButton{{5.0f, 5.0f}, imx::PointerButton::Primary, true, {}});
    frame();
    // Still empty, so the postponed hand-over was not marked as done.
    EXPECT_FALSE(app->appearance_renderer.applied_reduce_motion.has_value());
    EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.0f);
    release({5.0f, 5.0f});
    EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.25f);
    // Out of range is limited before it is handed over.
    app->appearance_renderer.interface_scale = 4.0f;
    frame();
    EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.5f);
    // Holds the limited 1.5 and not the 4.0 of the setting, which is what stops the next frame
    // from zooming again.
    EXPECT_FLOAT_EQ(app->appearance_renderer.applied_scale, 1.5f);
}

TEST_F(ExtraFixture, SliderDragZoomsInTheReleaseFrameOnly) {
    app->appearance_renderer.ui_customization_open = true;
    // Two frames, so that the slider's bounds come from a window that has finished its first
    // layout.
    frame();
    frame();
    const auto* slider = h.node(imx::Role::Slider, "Interface scale");
    ASSERT_NE(slider, nullptr);
    const imx::Rect r = slider->bounds;
    const float y = r.center().y;
    // Starts at 100 %, the current scale, so the press itself changes nothing.
    press({slider_x(r, 100.0f), y});
    // Each step changes the setting at once, but the zoom must stay at 1.0 while the button is
    // down.
    for (float p : {110.0f, 120.0f, 130.0f}) {
        send(h, imx::event::PointerMoved{{slider_x(r, p), y}});
        frame();
        EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.0f) << p;
    }
    EXPECT_FLOAT_EQ(app->appearance_renderer.interface_scale, 1.3f);
    EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.0f);
    // The window is drawn before the hand-over and the button is already up in this frame, so the
    // dragged value is applied without another frame.
    release({slider_x(r, 130.0f), y});
    EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.3f);
    EXPECT_FLOAT_EQ(app->appearance_renderer.applied_scale, 1.3f);
    // The stored scale follows through the frame logic.
    testing::FakeFrame ff;
    app->logic(ff);
    // The saved key is written by the application's logic pass and not by the window, so that pass
    // has to run first.
    EXPECT_FLOAT_EQ(app->ui_state.ui_scale, 1.3f);
}

TEST_F(ExtraFixture, ReduceMotionTicksAndUnticks) {
    app->appearance_renderer.ui_customization_open = true;
    frame();
    frame();
    EXPECT_FLOAT_EQ(animation_time(), kAnimationTime);
    const auto* box = h.node(imx::Role::CheckBox, "Reduce motion");
    ASSERT_NE(box, nullptr);
    const imx::Vec2 p = box->bounds.center();
    // The checkbox ticks on release, so a press alone must leave the animation time untouched.
    press(p);
    EXPECT_FLOAT_EQ(animation_time(), kAnimationTime);
    release(p);
    EXPECT_TRUE(app->appearance_renderer.reduce_motion);
    EXPECT_FLOAT_EQ(animation_time(), 0.0f);
    // The light style must follow too, or motion would come back on a theme change.
    EXPECT_FLOAT_EQ(h.ctx().style_of(false).animation_time, 0.0f);
    press(p);
    release(p);
    EXPECT_FALSE(app->appearance_renderer.reduce_motion);
    EXPECT_FLOAT_EQ(animation_time(), kAnimationTime);
}

TEST_F(ExtraFixture, ThemeComboSendsThePickOnce) {
    testing::ThemeGuard guard;
    app->appearance_renderer.ui_customization_open = true;
    frame();
    frame();
    // The combo box is noted as a button named "theme_mode", not by the text it shows.
    click(imx::Role::Button, "theme_mode");
    // Finding an entry that is not about to be picked shows that the list is really open.
    ASSERT_NE(h.node(imx::Role::MenuItem, "System"), nullptr);
    click(imx::Role::MenuItem, "Light");
    EXPECT_EQ(theme_modes(), std::vector<std::string>{"light"});
    EXPECT_EQ(app->ui_state.theme.kind(), ThemeMode::Light);
    // Further frames without input guard against the command being sent again each time the window
    // is drawn.
    frame();
    frame();
    EXPECT_EQ(theme_modes().size(), 1u);
}

TEST_F(ExtraFixture, ResetLeavesTheAutoUpdateSwitch) {
    app->appearance_renderer.ui_customization_open = true;
    app->appearance_renderer.interface_scale = 1.25f;
    app->appearance_renderer.reduce_motion = true;
    app->appearance_renderer.config_auto_update = true;
    // Written straight into the state, so that no "ui.theme" call is recorded before Reset makes
    // its own.
    app->ui_state.theme = ThemeMode::Light;
    frame();
    frame();
    // Confirms that the changed scale had reached the toolkit; without it the 1.0 after Reset
    // would prove nothing.
    EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.25f);
    click(imx::Role::Button, "Reset");
    EXPECT_FLOAT_EQ(app->appearance_renderer.interface_scale, 1.0f);
    EXPECT_FALSE(app->appearance_renderer.reduce_motion);
    EXPECT_EQ(app->ui_state.theme.kind(), ThemeMode::Dark);
    EXPECT_EQ(theme_modes(), std::vector<std::string>{"dark"});
    EXPECT_TRUE(app->appearance_renderer.config_auto_update);
    // The state and the toolkit are checked apart, since Reset changes only the state and the
    // hand-over does the rest.
    EXPECT_FLOAT_EQ(h.ctx().zoom(), 1.0f);
    EXPECT_FLOAT_EQ(animation_time(), kAnimationTime);
}

TEST_F(ExtraFixture, AutoUpdateEveryTwoSecondsOnlyWithAConfiguration) {
    app->appearance_renderer.config_auto_update = true;
    // Reads the flag stored in the newest configuration. Comparing it with the live flag tells
    // whether an update has run.
    const auto saved_transport = [&] {
        return app->ui_state.configurations.back().snapshot.value()["show_transport"].get<bool>();
    };
    // Harness time runs 1/60 s a frame; none saved: nothing to update.
    h.advance(5.0);
    frame();
    EXPECT_TRUE(app->ui_state.configurations.empty());
    // The time stamp must not move while there is nothing to update, otherwise a configuration
    // saved later would have to wait.
    EXPECT_EQ(app->appearance_renderer.last_config_update, 0.0);

    ASSERT_TRUE(app->ui_state.save_configuration(true).has_value());
    // Made to differ from the saved value, so the two can agree again only through an update.
    app->ui_state.show_transport = !saved_transport();
    frame();
    EXPECT_EQ(saved_transport(), app->ui_state.show_transport);
    const double first = app->appearance_renderer.last_config_update;
    EXPECT_GE(first, 5.0);

    app->ui_state.show_transport = !app->ui_state.show_transport;
    // With the frame's own 1/60 s this makes about 1.92 s since the last update, just short of the
    // interval.
    h.advance(1.9);
    frame();
    EXPECT_NE(saved_transport(), app->ui_state.show_transport);
    // Another 0.1 s and one more frame bring it to about 2.03 s, so the update is due.
    h.advance(0.1);
    frame();
    EXPECT_EQ(saved_transport(), app->ui_state.show_transport);
    EXPECT_GE(app->appearance_renderer.last_config_update - first, 2.0);

    // Switched off: nothing more.
    app->appearance_renderer.config_auto_update = false;
    app->ui_state.show_transport = !app->ui_state.show_transport;
    // Long enough for several updates, so a switch that was ignored would be noticed.
    h.advance(10.0);
    frame();
    EXPECT_NE(saved_transport(), app->ui_state.show_transport);
}

// ---- Renderer ----

constexpr imx::Rect kSquare{{0.0f, 0.0f}, {300.0f, 300.0f}};

// The expected angles are written out here, not taken from the model, so a change to the speaker
// table shows up. Ltf at -45 degrees on the inner ring of 66 lies about 46.7 left of and above the
// centre.
TEST(RendererGeometry, SpeakersOnTheirRings) {
    const auto r = appearance_renderer::room(kSquare);
    EXPECT_FLOAT_EQ(r.outer, 120.0f);
    EXPECT_FLOAT_EQ(r.inner, 66.0f);
    const float rad = std::numbers::pi_v<float> / 180.0f;
    struct Case {
        model::Speaker speaker;
        float azimuth;
        float rho;
    };
    for (const Case c : {Case{model::Speaker::L, -30.0f, 120.0f}, Case{model::Speaker::Rrs, 150.0f, 120.0f},
                         Case{model::Speaker::Lss, -90.0f, 120.0f}, Case{model::Speaker::Ltf, -45.0f, 66.0f},
                         Case{model::Speaker::Rtr, 135.0f, 66.0f}, Case{model::Speaker::Rtm, 90.0f, 66.0f}}) {
        const auto d = appearance_renderer::speaker_disc(r, c.speaker, 0.0f);
        EXPECT_NEAR(d.at.x, 150.0f + c.rho * std::sin(c.azimuth * rad), 1e-3f) << model::speaker_name(c.speaker);
        EXPECT_NEAR(d.at.y, 150.0f - c.rho * std::cos(c.azimuth * rad), 1e-3f) << model::speaker_name(c.speaker);
    }
    // No angle applies: 150 plus a fifth of the outer radius of 120 gives 174.
    const auto lfe = appearance_renderer::speaker_disc(r, model::Speaker::Lfe, 0.0f);
    EXPECT_FLOAT_EQ(lfe.at.x, 150.0f);
    EXPECT_FLOAT_EQ(lfe.at.y, 174.0f);
}

// Besides the even steps, the cases hold levels above 1 to full, and negative ones and NaN to
// unlit.
TEST(RendererGeometry, LevelSetsRadiusAndColour) {
    const auto r = appearance_renderer::room(kSquare);
    struct Case {
        float level;
        float radius;
        imx::Color32 fill;
    };
    for (const Case c : {Case{0.0f, 9.0f, imx::Color32::from_rgb(40, 90, 70)},
                         Case{0.5f, 12.0f, imx::Color32::from_rgb(70, 160, 90)},
                         Case{1.0f, 15.0f, imx::Color32::from_rgb(100, 230, 110)},
                         Case{3.0f, 15.0f, imx::Color32::from_rgb(100, 230, 110)},
                         Case{-1.0f, 9.0f, imx::Color32::from_rgb(40, 90, 70)},
                         Case{std::nanf(""), 9.0f, imx::Color32::from_rgb(40, 90, 70)}}) {
        const auto d = appearance_renderer::speaker_disc(r, model::Speaker::C, c.level);
        EXPECT_FLOAT_EQ(d.radius, c.radius) << c.level;
        EXPECT_EQ(d.fill, c.fill) << c.level;
    }
}

TEST(RendererGeometry, ObjectsOnTheRoomPlane) {
    const auto r = appearance_renderer::room(kSquare);
    // x 1 reaches the ring at 150 + 120 = 270, y 0 stays on the middle line, and z 1 adds the full
    // 3 to the radius of 5.
    const auto right = appearance_renderer::object_disc(r, {"Vox", 1.0f, 0.0f, 1.0f});
    EXPECT_FLOAT_EQ(right.at.x, 270.0f);
    EXPECT_FLOAT_EQ(right.at.y, 150.0f);
    EXPECT_FLOAT_EQ(right.radius, 8.0f);
    EXPECT_EQ(right.fill, imx::Color32::from_rgb(240, 180, 60));
    // Defaults: front centre on the outer ring; outside the room limited.
    const auto front = appearance_renderer::object_disc(r, {"Fx"});
    EXPECT_FLOAT_EQ(front.at.x, 150.0f);
    EXPECT_FLOAT_EQ(front.at.y, 30.0f);
    EXPECT_FLOAT_EQ(front.radius, 5.0f);
    // x and y are held to -1, which gives 150 - 120 = 30 and 150 + 120 = 270; z is held to 1.
    const auto far = appearance_renderer::object_disc(r, {"Far", -7.0f, -3.0f, 9.0f});
    EXPECT_FLOAT_EQ(far.at.x, 30.0f);
    EXPECT_FLOAT_EQ(far.at.y, 270.0f);
    EXPECT_FLOAT_EQ(far.radius, 8.0f);
    EXPECT_FLOAT_EQ(appearance_renderer::room_side(300.0f), 300.0f);
    EXPECT_FLOAT_EQ(appearance_renderer::room_side(500.0f), 360.0f);
}

// Adds the session changes the Renderer window reacts to and two readers of the recorded shapes.
// The readers tell speakers, objects and names apart by colour, so a changed constant in the
// drawing code must be changed in these tests as well.
struct RendererFixture : ExtraFixture {
    // Creates the first output path when the session has none, then changes the format of that
    // first path.
    void set_output(model::ChannelFormat f) {
        auto& s = session();
        if (s.outputs.empty()) s.outputs.emplace_back();
        s.outputs.front().format = f;
    }
    // Must build the same key as object_tracks(), or the flag would go unnoticed.
    void flag_object(model::TrackId id) {
        session().edit.flags.mut().insert(fmt::format("object.{}", id.value));
    }
    std::size_t count_fills(imx::Color32 c) {
        std::size_t n = 0;
        for (const auto& s : h.shapes())
            if (s.kind == imx::Shape::Kind::CircleFilled && s.color == c) ++n;
        return n;
    }
    // Keeps the order of drawing, which lets a test compare whole lists and so catch swapped
    // speakers.
    std::vector<std::string> texts_in(imx::Color32 c) {
        std::vector<std::string> out;
        for (const auto& s : h.shapes())
            if (s.kind == imx::Shape::Kind::Text && s.color == c) out.push_back(s.text);
        return out;
    }
};

TEST_F(RendererFixture, MainFormatShownAndSpeakersNamed) {
    struct Case {
        model::ChannelFormat format;
        const char* header;
        std::vector<std::string> names;
    };
    // Mono and fourth-order ambisonics have to appear as Stereo. Third order keeps its own label
    // but has no speakers, so no names are expected.
    const std::vector<Case> cases{
        {model::ChannelFormat::Atmos714, "Main output: 7.1.4",
         {"L", "R", "C", "Lfe", "Lrs", "Rrs", "Lss", "Rss", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {model::ChannelFormat::Mono, "Main output: Stereo", {"L", "R"}},
        {model::ChannelFormat::ambisonics(3), "Main output: 3rd Order Ambisonics", {}},
        {model::ChannelFormat::ambisonics(4), "Main output: Stereo", {"L", "R"}},
    };
    app->appearance_renderer.renderer_open = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        set_output(c.format);
        frame();
        frame();
        EXPECT_NE(h.node(imx::Role::Label, c.header), nullptr);
        EXPECT_EQ(texts_in(imx::Color32::from_rgb(255, 255, 255)), c.names);
        // No levels are set in this test, so each speaker must carry the unlit colour.
        EXPECT_EQ(count_fills(imx::Color32::from_rgb(40, 90, 70)), c.names.size());
    }
    // No output path at all: Stereo.
    session().outputs.clear();
    frame();
    EXPECT_NE(h.node(imx::Role::Label, "Main output: Stereo"), nullptr);
}

TEST_F(RendererFixture, LevelsFromOneMeterCopyPerFrameWhileOpen) {
    set_output(model::ChannelFormat::Surround51);
    player_state->meters.main.peak = {1.0f, 0.5f};
    frame();
    frame();
    // Two frames have passed with the window closed, and the meters must not have been read for
    // it.
    EXPECT_EQ(player_state->meter_copies, 0);
    app->appearance_renderer.renderer_open = true;
    frame();
    EXPECT_EQ(player_state->meter_copies, 1);
    frame();
    // One more copy for one more frame, so the speakers share a single snapshot instead of each
    // fetching its own.
    EXPECT_EQ(player_state->meter_copies, 2);
    // L full, R half, the four channels without a level unlit.
    EXPECT_EQ(count_fills(imx::Color32::from_rgb(100, 230, 110)), 1u);
    EXPECT_EQ(count_fills(imx::Color32::from_rgb(70, 160, 90)), 1u);
    EXPECT_EQ(count_fills(imx::Color32::from_rgb(40, 90, 70)), 4u);
}

TEST(RendererNoPlayer, EverySpeakerUnlit) {
    // Builds the application without a player, which the other Renderer tests have.
    testing::AppFixture f(false);
    f.session().outputs.emplace_back();
    f.session().outputs.front().format = model::ChannelFormat::Quad;
    const auto data = appearance_renderer::prepare_renderer(*f.app);
    // Left empty rather than filled with zeros; the drawing code supplies 0 for a missing level.
    EXPECT_TRUE(data.levels.empty());
    EXPECT_EQ(data.format, model::ChannelFormat(model::ChannelFormat::Quad));
}

TEST_F(RendererFixture, ObjectTracksListedWithoutTheMaster) {
    const auto a = add_track();
    const auto b = add_track();
    const auto c = add_track();
    // Holds a format specifier and ImGui's "##" id separator, either of which would spoil the name
    // if it passed through a widget label or a format string.
    track(a).name = "Vox %s ##1";
    track(b).name = "Gtr";
    track(c).name = "Bass";
    // Only this track gets a panner; the first one has to show the default position. The third
    // stays without a flag and must not be listed.
    track(b).mixer.surround = model::SurroundPan{1.0f, 0.0f, 1.0f};
    flag_object(a);
    flag_object(b);
    model::TrackId master;
    for (const auto& t : session().tracks)
        if (t->kind == model::TrackKind::Master) master = t->id;
    // An id of 0 means the loop found no master, so one is added. Without one, the check that
    // masters are left out would be empty.
    if (master.value == 0) master = session().add_track(model::TrackKind::Master, model::ChannelFormat{});
    // Flagged on purpose: the master has to be skipped for its kind, not for lack of a flag.
    flag_object(master);

    const auto objects = appearance_renderer::object_tracks(session());
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].name, "Vox %s ##1");
    EXPECT_FLOAT_EQ(objects[0].x, 0.0f);
    EXPECT_FLOAT_EQ(objects[0].y, 1.0f);
    EXPECT_FLOAT_EQ(objects[0].z, 0.0f);
    EXPECT_EQ(objects[1].name, "Gtr");
    EXPECT_FLOAT_EQ(objects[1].x, 1.0f);

    app->appearance_renderer.renderer_open = true;
    frame();
    frame();
    EXPECT_NE(h.node(imx::Role::Label, "2 object track(s)"), nullptr);
    EXPECT_EQ(count_fills(imx::Color32::from_rgb(240, 180, 60)), 2u);
    // Names drawn as typed.
    EXPECT_EQ(texts_in(imx::Color32::from_rgb(240, 200, 120)), (std::vector<std::string>{"Vox %s ##1", "Gtr"}));
}

TEST_F(RendererFixture, HintWithoutObjectsAndNarrowRoom) {
    appearance_renderer::RendererData data;
    float avail = 0.0f;
    h.frame([&](imx::Ui& ui) {
        // The body is drawn directly into a child 300 wide, below the 360 limit, so the room's
        // side must come from the available width.
        ui.child(imx::Rect{{0.0f, 0.0f}, {300.0f, 600.0f}}, imx::Id::of("narrow"), [&](imx::Ui& inner) {
            avail = ImGui::GetContentRegionAvail().x;
            appearance_renderer::renderer(inner, data);
        });
    });
    EXPECT_NE(h.node(imx::Role::Label,
                   "No object tracks. Use the Object view in the Mix window to route tracks as objects."),
              nullptr);
    const imx::Shape* room = nullptr;
    // The background is found by its fill colour, and its two points give the opposite corners of
    // the square.
    for (const auto& s : h.shapes())
        if (s.kind == imx::Shape::Kind::RectFilled && s.color == imx::Color32::from_rgb(16, 19, 23)) room = &s;
    ASSERT_NE(room, nullptr);
    EXPECT_LT(avail, 360.0f);
    // Width and height must both equal the available width, since the room geometry counts on a
    // square.
    EXPECT_FLOAT_EQ(room->points[1].x - room->points[0].x, avail);
    EXPECT_FLOAT_EQ(room->points[1].y - room->points[0].y, avail);
    EXPECT_FLOAT_EQ(room->rounding, 6.0f);
}

}  // namespace
}  // namespace quorvane::gui
