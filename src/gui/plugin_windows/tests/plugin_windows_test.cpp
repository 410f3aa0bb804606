// Plug-in windows and presets through a headless toolkit with a real engine:
// which entries stay open, titles and places, the parameter grid and its
// merged drags, the editor button, the EQ curve, and the preset file and menu
// (python3 re-serialising the file as the oracle of its bytes).
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "dsp/catalog.h"
#include "dsp/plugin.h"
#include "gui/shell/app.h"
#include "gui/plugin_windows/plugin_windows.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/plugin_windows/presets.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "json/text.h"
#include "model/session.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
// Drives the floating panels frame by frame without a display and checks what they draw, which
// commands they send and what the session then holds. WindowsFixture sets up a harness, an audio
// track with an equaliser in slot 0 and a fake plug-in host; tests fill slots, open entries and
// find controls by role and name. A change needs a frame before its effect can be looked up among
// the controls. MenuFixture adds a temporary presets folder. The PresetFile tests call the file
// functions directly, without a window.
constexpr std::uint64_t kInstrument = PluginWindow::kInstrumentSlot;

// A host registry that knows one hosted effect and one hosted instrument.
class FakeRegistry : public engine::PluginRegistry {
public:
    json::Value scan() override { return json::Value::array(); }
    json::Value rescan() override { return json::Value::array(); }
    // An id other than these two answers nothing, which is how a test gets a plug-in that no host
    // knows, such as "vst3:GONE". The effect carries the two parameters below, the instrument
    // none.
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        if (id == "vst3:FX") return dsp::PluginInfo{"vst3:FX", "Hosted Gain", "HGain", params, dsp::Category::Other, false};
        if (id == "vst3:SYN") return dsp::PluginInfo{"vst3:SYN", "Hosted Synth", "HSyn", {}, dsp::Category::Instrument, true};
        return std::nullopt;
    }
    // A hosted description may carry bounds that are not numbers.
    std::array<dsp::ParamInfo, 2> params{
        dsp::ParamInfo{"gain", "Gain", 0.0f, 1.0f, 0.5f, dsp::Unit::None, dsp::Taper::Linear, {}},
        dsp::ParamInfo{"odd", "Odd", 0.0f, std::numeric_limits<float>::infinity(), 1.0f, dsp::Unit::None,
                       dsp::Taper::Linear, {}},
    };
};

// The session starts with one audio track, `kick`, and "eq_7band" in its slot 0. Tests that need
// other processors add them with put before they open a window, since an entry without a processor
// is dropped when drawn.
struct WindowsFixture : AppFixture {
    std::unique_ptr<imx::Harness> h = std::make_unique<imx::Harness>(imx::Vec2{1400.0f, 900.0f});
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    model::TrackId kick;

    WindowsFixture() : AppFixture(true) {
        h->ctx().set_recording(true);
        app->engine->services.vst3 = registry;
        kick = add_track();
        // The name holds ImGui's "##" mark, which would cut a plain label short. The title tests
        // expect it whole.
        track(kick).name = "Kick##1";
        put(kick, 0, "eq_7band");
    }
    // Writes the insert straight into the track and not through a command, so the setup leaves no
    // call in the port's log and tests can count calls from zero. The preset name is the factory
    // default even when `params` holds other values.
    void put(model::TrackId t, std::size_t slot, std::string plugin, model::ParamMap params = {}) {
        model::Insert insert;
        insert.plugin = std::move(plugin);
        insert.params.mut() = std::move(params);
        insert.preset = "<factory default>";
        track(t).mixer.inserts[slot] = std::move(insert);
    }
    // Reads from the engine's session, so it shows what a command really stored. The slot has to
    // be filled, because it is dereferenced without a check; an unknown track throws and fails the
    // test.
    const model::Insert& insert(model::TrackId t, std::size_t slot) {
        for (const auto& tr : app->engine->session().tracks)
            if (tr->id == t) return *tr->mixer.inserts[slot];
        throw std::runtime_error("no track");
    }
    // Draws the floating panels alone, so the nodes found belong to them and not to the rest of
    // the application.
    void frame() {
        h->frame([&](imx::Ui& ui) { side_and_floating_panels::floating(*app, ui.ctx()); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    std::vector<std::string> windows() { return h->names(imx::Role::Window); }
    // Moving, pressing and releasing get a frame each, because ImGui has to see the hover, the
    // press and the release as separate states. The last frame draws the outcome, so a caller can
    // look for a changed button right away.
    void click_at(imx::Vec2 p) {
        h->move_to(p);
        frame();
        h->press(p);
        frame();
        h->release(p);
        frame();
        frame();
    }
    // An ASSERT in a helper leaves the helper and not the test: when the control is missing, the
    // failure is recorded, no click happens and the calling test goes on.
    void click(imx::Role role, std::string_view name) {
        const auto* n = h->node(role, name);
        ASSERT_NE(n, nullptr) << name;
        click_at(n->bounds.center());
    }
    // Replaces the whole list, so windows from an earlier call are gone unless they are listed
    // again.
    void open(std::vector<PluginWindow> entries) {
        app->ui_state.plugin_windows = std::move(entries);
        frames(2);
    }
};

// The slot shows as a letter in the title, 0 as "a" and 2 as "c", and the track's name stands as
// typed, "##1" included.
TEST(PluginWindows, OpensAtItsPlaceWithTheTitleAsTypedAndDropsWhatIsGone) {
    WindowsFixture f;
    const auto snare = f.add_track();
    f.track(snare).name = "Snare";
    f.put(snare, 2, "compressor");
    f.open({{f.kick.value, 0}, {snare.value, 2}});
    EXPECT_EQ(f.windows(), (std::vector<std::string>{"Kick##1 · a · EQ 7-Band", "Snare · c · Compressor/Limiter"}));
    // FindWindowByName looks in ImGui's current context, a global, so the harness's own has to be
    // set first.
    ImGui::SetCurrentContext(f.h->ctx().imgui());
    // ImGui hashes a name from "###" on, so this finds the window whatever its visible title says.
    ImGuiWindow* w = ImGui::FindWindowByName(fmt::format("###plugin/{}/0", f.kick.value).c_str());
    ASSERT_NE(w, nullptr);
    // The window starts 380 from the right edge of the 1400 wide view, at x = 1020. With a width
    // of 340 it ends at 1360, which leaves 40 free.
    EXPECT_FLOAT_EQ(w->Pos.x, 1400.0f - 380.0f);
    EXPECT_FLOAT_EQ(w->Pos.y, 120.0f);
    EXPECT_FLOAT_EQ(w->Size.x, 340.0f);

    // Deleting the track drops its window in the next frame, and so the saved list.
    ASSERT_TRUE(f.app->run("track.delete", nlohmann::json{{"tracks", {f.kick.value}}}));
    f.frame();
    EXPECT_EQ(f.app->ui_state.plugin_windows, (std::vector<PluginWindow>{{snare.value, 2}}));
    EXPECT_EQ(f.windows(), std::vector<std::string>{"Snare · c · Compressor/Limiter"});
}

// One good entry goes in together with six that cannot be shown, each for its own reason. Just the
// good one may be left in the list, which shows that dropping entries while drawing does not
// disturb their neighbours.
TEST(PluginWindows, EntriesWithoutTrackSlotOrDescriptionAreDropped) {
    WindowsFixture f;
    const auto synth = f.session().add_track(model::TrackKind::Instrument, model::ChannelFormat{});
    f.put(f.kick, 3, "vst3:GONE");  // a plug-in no host knows any more
    f.open({{f.kick.value, 0},
            {f.kick.value, 1},   // empty slot
            {f.kick.value, 10},  // past the slots
            {f.kick.value, 3},
            {999, 0},                       // no such track
            {synth.value, kInstrument},     // no instrument loaded
            {f.kick.value, kInstrument}});  // an audio track has none
    EXPECT_EQ(f.app->ui_state.plugin_windows, (std::vector<PluginWindow>{{f.kick.value, 0}}));
}

// An entry names a track and a slot, not a processor. Putting another processor in the slot
// therefore keeps the entry, while the title and the rows follow the new description.
TEST(PluginWindows, ReplacedProcessorKeepsTheWindowWithNewTitleAndRows) {
    WindowsFixture f;
    f.open({{f.kick.value, 0}});
    EXPECT_NE(f.h->node(imx::Role::Slider, "LMF Gain"), nullptr);
    const auto replaced =
        f.app->run("mix.insert", nlohmann::json{{"track", f.kick.value}, {"slot", 0}, {"plugin", "expander_gate"}});
    ASSERT_TRUE(replaced) << replaced.error();
    f.frames(2);
    EXPECT_EQ(f.app->ui_state.plugin_windows, (std::vector<PluginWindow>{{f.kick.value, 0}}));
    EXPECT_EQ(f.windows(), std::vector<std::string>{"Kick##1 · a · Expander/Gate"});
    // A row of the old equaliser must be gone, not just joined by the gate's rows.
    EXPECT_EQ(f.h->node(imx::Role::Slider, "LMF Gain"), nullptr);
    EXPECT_NE(f.h->node(imx::Role::Label, dsp::GATE_PARAMS[0].name), nullptr);
}

// The cases traced: 0.49 rounds to 0, "One"; 1.6 rounds to 2, "Three"; 2.6 rounds to 3, one past
// the last index, so "?"; -3 is raised to 0, "One". NaN has no index and shows "?".
TEST(PluginWindows, ChoiceLabelRoundsAndShowsAQuestionMarkPastTheEnd) {
    static constexpr std::string_view kThree[] = {"One", "Two", "Three"};
    dsp::ParamInfo p{"mode", "Mode", 0.0f, 2.0f, 0.0f, dsp::Unit::Choice, dsp::Taper::Linear, kThree};
    const std::pair<float, std::string_view> cases[] = {
        {0.0f, "One"}, {0.49f, "One"}, {1.6f, "Three"}, {2.6f, "?"}, {-3.0f, "One"},
        {std::numeric_limits<float>::quiet_NaN(), "?"},
    };
    for (const auto& [value, label] : cases) EXPECT_EQ(plugin_windows::choice_label(p, value), label) << value;
}

TEST(PluginWindows, SliderDragIsOneMergedUndoStepAndReachesTheEditor) {
    WindowsFixture f;
    // An entry in this map means that the player has the processor loaded; false means that its
    // editor is closed.
    f.player_state->editors[{f.kick.value, 0}] = false;
    f.open({{f.kick.value, 0}});
    const auto undo_before = f.app->engine->undo_entries().size();
    const auto* slider = f.h->node(imx::Role::Slider, "MF Gain");
    ASSERT_NE(slider, nullptr);
    const imx::Vec2 from = slider->bounds.center();
    f.h->move_to(from);
    f.frame();
    f.h->press(from);
    f.frame();
    // Four moves of 12 pixels with a frame after each, 48 in all, so that the drag sends several
    // changes and there is something to merge.
    for (int i = 1; i <= 4; ++i) {
        f.h->move_to({from.x + 12.0f * static_cast<float>(i), from.y});
        f.frame();
    }
    f.h->release({from.x + 48.0f, from.y});
    f.frames(2);

    const auto calls = f.port->calls_of("mix.insert_param");
    // With a single call the check of one undo step would prove nothing about merging.
    ASSERT_GE(calls.size(), 2u);
    for (const auto& c : calls) {
        // The calls of one drag share this key, made of track, slot and parameter. The undo count
        // below shows that they end up as one step.
        EXPECT_EQ(c.key, fmt::format("param:{}:0:mid_gain", f.kick.value));
        EXPECT_EQ(c.params["param"], "mid_gain");
    }
    const float stored = f.insert(f.kick, 0).params->at("mid_gain");
    EXPECT_GT(stored, 0.0f);
    EXPECT_EQ(f.app->engine->undo_entries().size(), undo_before + 1);
    // Each change is shown in the open editor too.
    ASSERT_FALSE(f.player_state->editor_log.empty());
    // rfind with position 0 tests for a prefix: the track, slot and parameter have to match, the
    // value after them is left open.
    EXPECT_EQ(f.player_state->editor_log.back().rfind(fmt::format("param {} 0 mid_gain", f.kick.value), 0), 0u);
}

// A hosted equaliser whose parameter names carry their module, as a CLAP
// plug-in's do, one of them longer than half the window.
class ModuleNamesRegistry : public FakeRegistry {
public:
    // Its own id is answered here and the others by the base class, so the fixture's plug-ins stay
    // known after this registry takes over.
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        if (id == "vst3:EQ3") return dsp::PluginInfo{"vst3:EQ3", "Hosted EQ", "HEQ", eq, dsp::Category::Other, false};
        return FakeRegistry::plugin_info(id);
    }
    std::array<dsp::ParamInfo, 3> eq{
        dsp::ParamInfo{"low", "low/Low", -24.0f, 24.0f, 0.0f, dsp::Unit::None, dsp::Taper::Linear, {}},
        dsp::ParamInfo{"mid_high", "mid_high/Mid-High", -24.0f, 24.0f, 0.0f, dsp::Unit::None, dsp::Taper::Linear, {}},
        dsp::ParamInfo{"master", "output_section/master_volume/Master Output Volume", -24.0f, 24.0f, 0.0f,
                       dsp::Unit::None, dsp::Taper::Linear, {}},
    };
};

// Each name shows whole, ending before its slider begins; one too long for
// its column goes on over more lines inside it.
TEST(PluginWindows, ParameterNamesShowWhole) {
    WindowsFixture f;
    auto registry = std::make_shared<ModuleNamesRegistry>();
    // The registry has to be swapped before the window opens: the fixture's own does not know
    // "vst3:EQ3", and the entry would be dropped in the first frame.
    f.app->engine->services.vst3 = registry;
    f.put(f.kick, 1, "vst3:EQ3");
    f.open({{f.kick.value, 1}});
    const auto* window = f.h->node(imx::Role::Window, "Kick##1 · b · Hosted EQ");
    ASSERT_NE(window, nullptr);
    // Takes the height of the first label, the short "low/Low", as the measure of one line. The
    // long third name must then be more than 1.5 times as high, which means it runs over at least
    // two lines.
    float line = 0.0f;
    for (const auto& param : registry->eq) {
        SCOPED_TRACE(param.name);
        const auto* label = f.h->node(imx::Role::Label, param.name);
        const auto* slider = f.h->node(imx::Role::Slider, param.name);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(slider, nullptr);
        EXPECT_GE(label->bounds.min.x, window->bounds.min.x);
        EXPECT_LE(label->bounds.max.x, slider->bounds.min.x);
        EXPECT_GT(slider->bounds.width(), 40.0f);  // the control keeps room to work
        if (line == 0.0f) line = label->bounds.height();
    }
    EXPECT_GT(f.h->node(imx::Role::Label, registry->eq[2].name)->bounds.height(), 1.5f * line);
}

// The sliders carry no number under their knobs: each value stands in its
// own column right of the slider, in the parameter's units.
TEST(PluginWindows, SliderKnobsCoverNoNumbers) {
    WindowsFixture f;
    f.open({{f.kick.value, 0}});
    // The harness is called directly here, not through frame(), because the test needs the draw
    // data that the call returns.
    const imx::FrameOutput out = f.h->frame([&](imx::Ui& ui) { side_and_floating_panels::floating(*f.app, ui.ctx()); });
    ASSERT_NE(out.draw_data, nullptr);
    // Filled shapes sample this one white texel of the font atlas, so its coordinates tell their
    // vertices from those of text.
    const ImVec2 white = f.h->ctx().imgui()->IO.Fonts->TexUvWhitePixel;
    const auto sliders = f.h->nodes(imx::Role::Slider);
    // Makes sure that the loop below has rows to check; with no sliders found it would pass
    // without testing anything.
    ASSERT_GE(sliders.size(), 10u);
    for (const imx::AccessNode* slider : sliders) {
        SCOPED_TRACE(slider->name);
        const imx::Rect r = slider->bounds;
        // Glyphs are the vertices that sample the font atlas, not its white pixel.
        int glyph_vertices = 0;
        // Goes through the vertices of the whole frame and counts those of glyphs that fall inside
        // this slider's box. A number drawn on the knob or the track would add to the count.
        for (int l = 0; l < out.draw_data->CmdListsCount; ++l)
            for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer)
                if (v.uv.x != white.x && v.uv.y != white.y && r.contains({v.pos.x, v.pos.y})) ++glyph_vertices;
        EXPECT_EQ(glyph_vertices, 0);
        // The value's own label on the slider's row, right of it.
        bool beside = false;
        // A label counts as beside the slider when its middle lies within the slider's height and
        // it starts at or after the slider's right edge.
        for (const imx::AccessNode* n : f.h->nodes(imx::Role::Label))
            if (n->bounds.center().y > r.min.y && n->bounds.center().y < r.max.y && n->bounds.min.x >= r.max.x)
                beside = true;
        EXPECT_TRUE(beside);
    }
}

// The button's name follows the state, "Bypass" when the processor runs and "BYPASSED" when it
// does not, so the second click has to look for the other name.
TEST(PluginWindows, BypassButtonTogglesThroughTheCommand) {
    WindowsFixture f;
    f.open({{f.kick.value, 0}});
    EXPECT_NE(f.h->node(imx::Role::Label, "<factory default>"), nullptr);
    f.click(imx::Role::Button, "Bypass");
    EXPECT_TRUE(f.insert(f.kick, 0).bypass);
    const auto calls = f.port->calls_of("mix.insert_bypass");
    ASSERT_EQ(calls.size(), 1u);
    // The window leaves out "value", and the command then flips the stored state. The second click
    // relies on the same behaviour to switch bypass off.
    EXPECT_FALSE(calls[0].params.contains("value"));
    f.click(imx::Role::Button, "BYPASSED");
    EXPECT_FALSE(f.insert(f.kick, 0).bypass);
}

// Goes through the button's states in order: disabled without a loaded processor, then opening,
// closing, and an open that fails. The player's log shows which requests got through.
TEST(PluginWindows, EditorButtonOpensClosesAndReportsFailures) {
    WindowsFixture f;
    f.put(f.kick, 1, "vst3:FX");
    f.open({{f.kick.value, 1}});
    // Not loaded in the player: the button is there but disabled.
    const auto* button = f.h->node(imx::Role::Button, "Open Plugin Editor");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->disabled);
    // A click on the disabled button must not reach the player.
    f.click(imx::Role::Button, "Open Plugin Editor");
    EXPECT_TRUE(f.player_state->editor_log.empty());
    // The row whose bound is not a number shows its text only.
    EXPECT_NE(f.h->node(imx::Role::Slider, "Gain"), nullptr);
    EXPECT_EQ(f.h->node(imx::Role::Slider, "Odd"), nullptr);
    EXPECT_NE(f.h->node(imx::Role::Label, "Odd"), nullptr);

    // The new entry marks the processor as loaded with its editor closed, which is enough to
    // enable the button in the next frame.
    f.player_state->editors[{f.kick.value, 1}] = false;
    f.frame();
    EXPECT_FALSE(f.h->node(imx::Role::Button, "Open Plugin Editor")->disabled);
    f.click(imx::Role::Button, "Open Plugin Editor");
    EXPECT_NE(f.h->node(imx::Role::Button, "Close Plugin Editor"), nullptr);
    f.click(imx::Role::Button, "Close Plugin Editor");
    EXPECT_NE(f.h->node(imx::Role::Button, "Open Plugin Editor"), nullptr);
    const std::string pair = fmt::format("{} 1", f.kick.value);
    EXPECT_EQ(f.player_state->editor_log, (std::vector<std::string>{"open " + pair, "close " + pair}));

    // The player now refuses to open. Its message goes to the status line behind the plug-in's
    // name, and the button still offers to open, since nothing was opened.
    f.player_state->open_error = "cannot create the view";
    f.click(imx::Role::Button, "Open Plugin Editor");
    EXPECT_EQ(f.app->ui_state.status, "Hosted Gain: cannot create the view");
    EXPECT_NE(f.h->node(imx::Role::Button, "Open Plugin Editor"), nullptr);
}

// Editors need a player, parameter changes go to the session. Without a player the first are off
// and the second must still work.
TEST(PluginWindows, WithoutPlayerTheEditorIsOffButParametersStillChange) {
    WindowsFixture f;
    f.app->player.reset();
    f.put(f.kick, 1, "vst3:FX");
    f.open({{f.kick.value, 1}});
    EXPECT_TRUE(f.h->node(imx::Role::Button, "Open Plugin Editor")->disabled);
    const auto* slider = f.h->node(imx::Role::Slider, "Gain");
    ASSERT_NE(slider, nullptr);
    // Clicks 2 pixels inside the slider's right end. Gain runs from 0 to 1, so the stored value
    // must land near the top, above 0.9.
    f.click_at({slider->bounds.max.x - 2.0f, slider->bounds.center().y});
    EXPECT_GT(f.insert(f.kick, 1).params->at("gain"), 0.9f);
}

// An instrument sits in its own field of the track and not among the inserts; the special slot
// number stands for it in the window's entry and in the player's map.
TEST(PluginWindows, InstrumentWindowHasOnlyTheEditorButtonAndTheHint) {
    WindowsFixture f;
    const auto synth = f.session().add_track(model::TrackKind::Instrument, model::ChannelFormat{});
    model::Insert inst;
    inst.plugin = "vst3:SYN";
    f.track(synth).instrument = inst;
    f.player_state->editors[{synth.value, kInstrument}] = false;
    f.open({{synth.value, kInstrument}});
    ASSERT_EQ(f.windows().size(), 1u);
    // The track keeps the name it was made with, so just the part of the title after it is
    // compared.
    EXPECT_NE(f.windows()[0].find(" · instrument · Hosted Synth"), std::string::npos);
    EXPECT_NE(f.h->node(imx::Role::Label, "Load and edit sounds in the plugin's own editor."), nullptr);
    EXPECT_EQ(f.h->node(imx::Role::Button, "Bypass"), nullptr);
    EXPECT_EQ(f.h->node(imx::Role::Button, "Presets ▾"), nullptr);
    for (const auto& n : f.h->ctx().access().nodes()) EXPECT_NE(n.role, imx::Role::Slider) << n.name;
    f.click(imx::Role::Button, "Open Plugin Editor");
    EXPECT_EQ(f.player_state->editor_log,
              std::vector<std::string>{fmt::format("open {} {}", synth.value, kInstrument)});
}

TEST(PluginWindows, EqCurveOnItsPlotMovesWithABandGain) {
    WindowsFixture f;
    f.open({{f.kick.value, 0}});
    // Finds the parts of the plot by shape and colour: the filled background, the grid lines and
    // the curve. The colours have to match the drawing code, and the last polyline in the curve's
    // colour is returned.
    auto curve_points = [&] {
        std::vector<imx::Vec2> points;
        bool plot = false, grid = false;
        for (const auto& s : f.h->shapes()) {
            if (s.kind == imx::Shape::Kind::RectFilled && s.color == imx::Color32::from_rgb(14, 18, 22)) plot = true;
            if (s.kind == imx::Shape::Kind::Line && s.color == imx::Color32::from_rgb(40, 50, 60)) grid = true;
            if (s.kind == imx::Shape::Kind::Polyline && s.color == imx::Color32::from_rgb(104, 220, 120))
                points = s.points;
        }
        EXPECT_TRUE(plot);
        EXPECT_TRUE(grid);
        return points;
    };
    const auto flat = curve_points();
    // The curve is drawn from 160 points however it is shaped, which the boosted one below must
    // match.
    ASSERT_EQ(flat.size(), 160u);
    // A flat EQ sits on the 0 dB line across the plot.
    for (std::size_t i = 1; i < flat.size(); ++i) EXPECT_NEAR(flat[i].y, flat[0].y, 0.01f);
    EXPECT_GE(flat.back().x - flat.front().x, 300.0f);

    // Changes the gain through the command and not the slider, so the curve has to follow the
    // session's value.
    ASSERT_TRUE(f.app->run("mix.insert_param",
                           nlohmann::json{{"track", f.kick.value}, {"slot", 0}, {"param", "mid_gain"}, {"value", 12.0}}));
    f.frame();
    const auto boosted = curve_points();
    ASSERT_EQ(boosted.size(), 160u);
    // Screen y grows downwards, so the highest point of the curve has the smallest y.
    float highest = flat[0].y;
    for (const auto& p : boosted) highest = std::min(highest, p.y);
    // +12 dB is a third of the plot's height (110 / 3) above the centre.
    EXPECT_NEAR(flat[0].y - highest, 110.0f / 3.0f, 1.0f);
}

// ---- the preset file and the menu ----

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Python parses the text and writes it again with sorted keys and no spaces. Equal bytes prove the
// key order, the spacing and the number format at once, for example 1000.0 with its ".0".
TEST(PresetFile, BytesAreWhatPythonWritesForTheSameObject) {
    ASSERT_TRUE(test::have_tool("python3"));
    // "Zeta" comes before the lower case ids in byte order, 0.1 and 0.707 have no exact binary
    // form, and NaN has no JSON number. Together they cover order, shortest text and null.
    const model::ParamMap params{{"mid_gain", 0.1f}, {"Zeta", -3.25f}, {"freq", 1000.0f}, {"q", 0.707f},
                                 {"odd", std::numeric_limits<float>::quiet_NaN()}};
    const std::string text = plugin_windows::preset_file_text("clap:com.example/eq", params);
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    const auto py = test::run_tool(
        {"/usr/bin/python3", "-c",
         "import json,sys; v=json.loads(sys.argv[1]); "
         "sys.stdout.write(json.dumps(v, sort_keys=True, separators=(',', ':')))",
         text});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(py.out, text);
    // Each value is the shortest text of its 32-bit float.
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["format"], "quorvane-plugin-preset");
    EXPECT_EQ((*v)["plugin"], "clap:com.example/eq");
    // Parsing gives a double; cast back to float it must be the very value that went in, so the
    // short text loses nothing.
    EXPECT_EQ(static_cast<float>((*v)["params"]["q"].get<double>()), 0.707f);
    EXPECT_NE(text.find("\"mid_gain\":0.1,"), std::string::npos);
    EXPECT_TRUE((*v)["params"]["odd"].is_null());
}

TEST(PresetFile, SavedNamesListedSortedByBytes) {
    test::TempDir dir("presets");
    const fs::path folder = plugin_windows::preset_folder(dir.path(), "eq_7band");
    EXPECT_EQ(folder, dir.path() / "eq_7band");
    EXPECT_EQ(plugin_windows::preset_folder(dir.path(), "clap:a_b").filename(), "clap_a_b");
    EXPECT_TRUE(plugin_windows::list_presets(folder).empty());  // not made yet
    model::Insert insert;
    insert.plugin = "eq_7band";
    insert.params.mut() = {{"mid_gain", 3.0f}};
    // Each pair is the typed name and the file's name. Both "" and "..." become "untitled", so the
    // second save replaces the first one's file and the list below holds that name once.
    const std::pair<std::string_view, std::string_view> names[] = {
        {"My Kick", "My Kick"}, {"", "untitled"}, {"...", "untitled"}, {"a/b", "a_b"}, {"B", "B"}, {"a", "a"},
    };
    for (const auto& [typed, saved] : names) {
        auto r = plugin_windows::save_preset(folder, typed, insert);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, saved);
        EXPECT_TRUE(fs::is_regular_file(folder / (std::string(saved) + ".json"))) << saved;
    }
    EXPECT_EQ(read_file(folder / "My Kick.json"),
              R"({"format":"quorvane-plugin-preset","params":{"mid_gain":3.0},"plugin":"eq_7band"})");
    // Strays in the folder: another extension, a leading full stop, and a name whose \xff byte is
    // not valid UTF-8. The first two are listed, the third is left out. In byte order the full
    // stop comes first, then capitals, then small letters.
    std::ofstream(folder / "notes.txt") << "x";
    std::ofstream(folder / ".hidden") << "x";
    std::ofstream(folder / std::string("bad\xff.json")) << "x";
    EXPECT_EQ(plugin_windows::list_presets(folder),
              (std::vector<std::string>{".hidden", "B", "My Kick", "a", "a_b", "notes", "untitled"}));
    // A stray file lists by its stem, but there is no such preset.
    EXPECT_EQ(plugin_windows::read_preset_params(folder, "notes"), std::nullopt);
    EXPECT_EQ(plugin_windows::read_preset_params(folder, "My Kick"), json::Value({{"mid_gain", 3.0}}));
}

TEST(PresetFile, ReadsOnlyRegularFilesAndFailedSavesKeepTheOldFile) {
    test::TempDir dir("presets");
    const fs::path folder = dir.path() / "eq_7band";
    fs::create_directories(folder);
    // A FIFO under a preset's name must not hang the reader.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    EXPECT_EQ(plugin_windows::read_preset_params(folder, "pipe"), std::nullopt);
    // Cut off in the middle, so this is not JSON and there is no answer. The list below is valid
    // JSON without "params" and answers null instead.
    std::ofstream(folder / "broken.json") << "{\"params\":";
    EXPECT_EQ(plugin_windows::read_preset_params(folder, "broken"), std::nullopt);
    std::ofstream(folder / "list.json") << "[1,2]";
    EXPECT_EQ(plugin_windows::read_preset_params(folder, "list"), json::Value(nullptr));

    model::Insert insert;
    insert.plugin = "eq_7band";
    // The target is a folder: the rename fails and what was there stays.
    fs::create_directories(folder / "Keep.json" / "inside");
    EXPECT_FALSE(plugin_windows::save_preset(folder, "Keep", insert));
    EXPECT_TRUE(fs::is_directory(folder / "Keep.json" / "inside"));
    // The processor's folder cannot be made.
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(plugin_windows::save_preset(dir.path() / "file" / "eq_7band", "X", insert));
}

struct MenuFixture : WindowsFixture {
    test::TempDir dir{"presets"};
    MenuFixture() { app->presets_dir = dir.path(); }
    // Checks that the menu is really open before the test goes on, by looking for the entry that
    // is offered even without a presets folder.
    void open_menu() {
        open({{kick.value, 0}});
        click(imx::Role::Button, "Presets ▾");
        ASSERT_NE(h->node(imx::Role::Button, "<factory default>"), nullptr);
    }
};

// The gain starts at 6 so that the reset is visible: it has to be stored as 0 afterwards. The
// count shows that untouched parameters are sent as well.
TEST(PresetMenu, FactoryDefaultSendsEveryParameterWithItsDefault) {
    MenuFixture f;
    f.put(f.kick, 0, "eq_7band", {{"mid_gain", 6.0f}});
    f.open_menu();
    f.click(imx::Role::Button, "<factory default>");
    const auto calls = f.port->calls_of("mix.insert_params");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params["preset"], "<factory default>");
    const auto& sent = calls[0].params["params"];
    EXPECT_EQ(sent.size(), dsp::EQ7_PARAMS.size());
    for (const auto& p : dsp::EQ7_PARAMS)
        EXPECT_EQ(static_cast<float>(sent[std::string(p.id)].get<double>()), p.default_value) << p.id;
    EXPECT_EQ(f.insert(f.kick, 0).params->at("mid_gain"), 0.0f);
    EXPECT_EQ(f.h->node(imx::Role::Button, "<factory default>"), nullptr);  // closed
}

// No command at all may have been sent, which works as a check because the fixture sets up its
// track without one.
TEST(PresetMenu, EscapeClosesItWithoutLoading) {
    MenuFixture f;
    f.open_menu();
    f.h->key(imx::Key::Escape, true);
    f.h->key(imx::Key::Escape, false);
    f.frames(2);
    EXPECT_EQ(f.h->node(imx::Role::Button, "<factory default>"), nullptr);
    EXPECT_TRUE(f.port->calls.empty());
    EXPECT_EQ(f.app->ui_state.plugin_windows, (std::vector<PluginWindow>{{f.kick.value, 0}})) << "the window stays";
}

TEST(PresetMenu, SaveWritesListsAndNamesTheInsertThenLoadTakesAnyPluginsParams) {
    MenuFixture f;
    f.put(f.kick, 0, "eq_7band", {{"mid_gain", 4.5f}});
    f.open_menu();
    // The field starts with the processor's name.
    ImGui::SetCurrentContext(f.h->ctx().imgui());
    // Has to build the same key as the menu does, the track's value and then the slot as a 64-bit
    // number, or it would look up another entry.
    const std::string* stored =
        f.h->ctx().temp().get<std::string>(imx::Id::of("preset_name").with(f.kick.value).with(std::uint64_t{0}));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, "EQ 7-Band preset");
    // The name has the keys, its text selected, from the menu's opening on:
    // what is typed replaces it.
    f.h->push(imx::event::Text{"My Kick"});
    f.frame();
    EXPECT_EQ(*f.h->ctx().temp().get<std::string>(imx::Id::of("preset_name").with(f.kick.value).with(std::uint64_t{0})),
              "My Kick");
    f.click(imx::Role::Button, "Save");
    EXPECT_EQ(f.app->ui_state.status, "Saved preset My Kick");
    EXPECT_TRUE(fs::is_regular_file(f.dir.path() / "eq_7band" / "My Kick.json"));
    EXPECT_EQ(f.insert(f.kick, 0).preset, "My Kick");
    EXPECT_NE(f.h->node(imx::Role::Button, "My Kick"), nullptr);  // still open, and listed

    // A file saved for another processor still loads its params here.
    std::ofstream(f.dir.path() / "eq_7band" / "Other.json")
        << R"({"format":"quorvane-plugin-preset","params":{"mid_gain":-7.0,"nope":1},"plugin":"compressor"})";
    std::ofstream(f.dir.path() / "eq_7band" / "notes.txt") << "x";
    // One more frame lets the open menu list the new files before one of them is clicked.
    f.frame();
    f.click(imx::Role::Button, "Other");
    EXPECT_EQ(f.insert(f.kick, 0).params->at("mid_gain"), -7.0f);
    EXPECT_EQ(f.insert(f.kick, 0).preset, "Other");
    // "notes" comes from notes.txt, so there is no notes.json to read. The click closes the menu
    // and must send no command, which an unchanged count shows.
    const auto before = f.port->calls.size();
    f.click(imx::Role::Button, "Presets ▾");
    f.click(imx::Role::Button, "notes");
    EXPECT_EQ(f.port->calls.size(), before);  // nothing to load
    EXPECT_EQ(f.h->node(imx::Role::Button, "notes"), nullptr);  // but the menu closed
}

TEST(PresetMenu, FailuresReachTheStatusLine) {
    MenuFixture f;
    // A regular file stands where the processor's folder belongs. Listing it gives no names and
    // the menu still opens, but the folder cannot be made, so Save fails.
    std::ofstream(f.dir.path() / "eq_7band") << "not a folder";
    f.open_menu();
    f.click(imx::Role::Button, "Save");
    EXPECT_EQ(f.app->ui_state.status, "Could not save the preset");
    // After a failed save the insert must not be given the name of a preset that was never
    // written.
    EXPECT_TRUE(f.port->calls_of("mix.insert_params").empty());

    // Without a presets folder only the factory default is offered.
    f.app->presets_dir.reset();
    // The menu is still open from before, so one frame is enough to redraw it without the folder.
    f.frame();
    EXPECT_NE(f.h->node(imx::Role::Label, "User presets need the desktop app."), nullptr);
    EXPECT_EQ(f.h->node(imx::Role::Button, "Save"), nullptr);
}

// The file is valid JSON and has "params", so the reader hands the array on unchecked. The command
// is what refuses it, and its message must reach the status line; just the end is compared, as
// other text may stand before it.
TEST(PresetMenu, ParamsThatAreNotAnObjectFailWithTheCommandsMessage) {
    MenuFixture f;
    fs::create_directories(f.dir.path() / "eq_7band");
    std::ofstream(f.dir.path() / "eq_7band" / "Flat.json") << R"({"params":[1]})";
    f.open_menu();
    f.click(imx::Role::Button, "Flat");
    EXPECT_TRUE(f.app->ui_state.status.ends_with("`params` must be an object")) << f.app->ui_state.status;
}

}  // namespace
}  // namespace quorvane::gui
