/*
 * Replaces the application's devices, take planning, frame and command route with in-memory fakes,
 * so that tests can drive it without hardware. The player and recorder are owned by the
 * application, while the test keeps a shared State through which it sets their answers and reads
 * what they were asked. Commands go through a port that logs each call, then gives a prepared
 * answer or runs it on the real engine. AppFixture wires these together; the frame fake, the theme
 * guard and the slider check are used by tests directly.
 */
#pragma once
// Fakes for the application object's seams: the player, the recorder, the take
// planner, the toolkit frame and an observing command port.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui::testing {

class FakePlayer : public Player {
public:
    // Lives outside the player because the application takes the player by unique pointer; the
    // shared pointer also keeps the record readable after the player is destroyed.
    struct State {
        std::int64_t position = 0;
        std::uint32_t speed = 1000;
        bool playing = false;
        bool record = false;
        // The position, speed and playing setters add no entry here, and editor calls go to
        // editor_log.
        std::vector<std::string> log;  // commands in order
        std::optional<std::int64_t> stop_at;
        std::optional<time::Range> loop;
        std::vector<PluginStateEntry> states;
        std::vector<ParamChange> changes;
        MeterSnapshot meters;
        int meter_copies = 0;
        int updates = 0;
        bool editor_open = false;
        std::shared_ptr<InputRing> input;
        std::uint32_t device_rate = 48000;
        // Processor editors by (track, slot): whether each is open now.
        std::map<std::pair<std::uint64_t, std::uint64_t>, bool> editors;
        std::optional<std::string> open_error;
        std::vector<std::string> editor_log;
        // The user holds a control in an editor.
        bool gesture = false;
    };

    explicit FakePlayer(std::shared_ptr<State> s) : s_(std::move(s)) {}

    std::int64_t position() const override { return s_->position; }
    void set_position(std::int64_t p) override { s_->position = p; }
    std::uint32_t speed() const override { return s_->speed; }
    void set_speed(std::uint32_t v) override { s_->speed = v; }
    bool playing() const override { return s_->playing; }
    void set_playing(bool v) override { s_->playing = v; }
    // The log entry is just "play", so the start, stop point and loop are checked through the
    // state, where each call overwrites the last.
    void play(std::int64_t from, std::optional<std::int64_t> stop_at, std::optional<time::Range> loop) override {
        s_->position = from;
        s_->playing = true;
        s_->stop_at = stop_at;
        s_->loop = loop;
        s_->log.push_back("play");
    }
    // Only logged: playing() keeps its answer until set_playing or the test changes it.
    void stop() override { s_->log.push_back("stop"); }
    void set_record(bool on) override {
        s_->record = on;
        s_->log.push_back(on ? "record on" : "record off");
    }
    // Only logged: the reported position does not move, unlike with set_position.
    void locate(std::int64_t p) override { s_->log.push_back("locate " + std::to_string(p)); }
    void set_input(std::shared_ptr<InputRing> ring) override {
        s_->input = std::move(ring);
        s_->log.push_back("input");
    }
    std::string device_name() const override { return "Fake Out"; }
    std::uint32_t device_rate() const override { return s_->device_rate; }
    bool any_editor_open() const override { return s_->editor_open; }
    // Shares the log with play and stop, so a test can check when the capture happened relative to
    // them.
    std::vector<PluginStateEntry> capture_states() override {
        s_->log.push_back("capture");
        return s_->states;
    }
    void copy_meters(MeterSnapshot& into) override {
        ++s_->meter_copies;
        into = s_->meters;
    }
    // Hands over the pending changes once and leaves the list empty, so a second call returns
    // nothing until the test adds more.
    std::vector<ParamChange> idle() override { return std::exchange(s_->changes, {}); }
    bool has_editor(model::TrackId t, std::uint64_t slot) override { return s_->editors.contains({t.value, slot}); }
    bool editor_open(model::TrackId t, std::uint64_t slot) override {
        // Uses find because operator[] would insert the missing key, and has_editor would then
        // answer true for a slot without an editor.
        const auto it = s_->editors.find({t.value, slot});
        return it != s_->editors.end() && it->second;
    }
    std::expected<void, std::string> open_editor(model::TrackId t, std::uint64_t slot) override {
        // Logged before the checks, so failed attempts are visible too. A set open_error wins even
        // for a slot that has an editor.
        s_->editor_log.push_back("open " + std::to_string(t.value) + " " + std::to_string(slot));
        if (s_->open_error) return std::unexpected(*s_->open_error);
        const auto it = s_->editors.find({t.value, slot});
        if (it == s_->editors.end()) return std::unexpected(std::string("no editor"));
        it->second = true;
        return {};
    }
    void close_editor(model::TrackId t, std::uint64_t slot) override {
        s_->editor_log.push_back("close " + std::to_string(t.value) + " " + std::to_string(slot));
        if (const auto it = s_->editors.find({t.value, slot}); it != s_->editors.end()) it->second = false;
    }
    bool editor_gesture_open() override { return s_->gesture; }
    void editor_set_param(model::TrackId t, std::uint64_t slot, std::string_view id, float value) override {
        // The value is written with six decimals: setting "gain" to 0.5 on track 1, slot 0 logs
        // "param 1 0 gain 0.500000".
        s_->editor_log.push_back("param " + std::to_string(t.value) + " " + std::to_string(slot) + " " +
                                 std::string(id) + " " + std::to_string(value));
    }
    void update_session(engine::Snapshot) override { ++s_->updates; }

private:
    std::shared_ptr<State> s_;
};

class FakeRecorder : public Recorder {
public:
    struct State {
        std::uint32_t channels = 2;
        std::optional<std::string> arm_error;
        std::vector<PlannedTake> armed;
        RecordingResult result;
        int finishes = 0;
        std::uint64_t recorded = 0;
        // True from the recorder's construction to its destruction, which lets a test see whether
        // the application still holds the device.
        bool alive = false;
    };
    explicit FakeRecorder(std::shared_ptr<State> s) : s_(std::move(s)) { s_->alive = true; }
    ~FakeRecorder() override { s_->alive = false; }

    std::uint32_t input_channels() const override { return s_->channels; }
    std::string device_name() const override { return "Fake In"; }
    // Differs from the fixture's default session rate of 48000, so code that mixes up the two
    // rates gives a different result.
    std::uint32_t sample_rate() const override { return 44100; }
    std::shared_ptr<InputRing> input_ring() const override { return nullptr; }
    std::expected<void, std::string> arm(std::vector<PlannedTake> plan) override {
        // A failed arm returns before the plan is stored, so `armed` keeps whatever an earlier
        // call left there.
        if (s_->arm_error) return std::unexpected(*s_->arm_error);
        s_->armed = std::move(plan);
        return {};
    }
    RecordingResult finish() override {
        ++s_->finishes;
        return s_->result;
    }
    std::uint64_t recorded_frames() const override { return s_->recorded; }

private:
    std::shared_ptr<State> s_;
};

// Plans one take per armed track and answers `clips_per_take` new clips per take.
class FakeTakeIo : public TakeIo {
public:
    struct Added {
        std::int64_t position = 0;
        std::vector<FinishedTake> takes;
        bool looped = false;
        std::int64_t loop_length = 0;
    };
    // Only plans, creating no file. With the fallback "rec" and an armed audio track "Kick" the
    // path is "rec/Audio Files/Kick_01.wav", and the number stays 01 on later calls. Armed tracks
    // of other kinds are skipped.
    std::vector<PlannedTake> plan_takes(engine::Engine& engine, const std::filesystem::path& fallback,
                                        std::uint32_t input_channels, std::uint32_t) override {
        fallbacks.push_back(fallback);
        channels_seen = input_channels;
        std::vector<PlannedTake> plan;
        for (const auto& t : engine.session().tracks)
            if (t->mixer.record_arm && t->kind == model::TrackKind::Audio)
                plan.push_back({t->id, {0, 1}, fallback / "Audio Files" / (t->name + "_01.wav"),
                                std::numeric_limits<std::uint64_t>::max(), pass_frames});
        return plan;
    }
    std::vector<model::ClipId> add_recording(engine::Engine&, std::int64_t position, std::vector<FinishedTake> takes,
                                             bool looped, std::int64_t loop_length) override {
        std::vector<model::ClipId> ids;
        // Must run before the takes are moved away below, since their count sets the number of
        // ids. Two takes with three clips each give six ids, 100 to 105 on a new fake. The engine
        // gets no clips, so the ids name nothing in the session.
        for (std::size_t i = 0; i < takes.size() * clips_per_take; ++i) ids.push_back(model::ClipId{next_id++});
        added.push_back({position, std::move(takes), looped, loop_length});
        return ids;
    }

    std::size_t clips_per_take = 1;
    std::uint64_t pass_frames = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t next_id = 100;
    std::vector<std::filesystem::path> fallbacks;
    std::uint32_t channels_seen = 0;
    std::vector<Added> added;
};

class FakeFrame : public FrameContext {
public:
    // An empty value stands for a frame without an input time.
    std::optional<double> time = 0.0;
    int pass = 0;
    bool held = false;
    bool keyboard = false;
    std::optional<bool> system = std::nullopt;
    double predicted = 0.0;
    imx::Rect content{{0.0f, 0.0f}, {1600.0f, 1000.0f}};
    int repaints = 0;
    std::vector<double> repaint_after;
    int font_handovers = 0;
    std::vector<bool> themes;

    std::optional<double> input_time() const override { return time; }
    int pass_index() const override { return pass; }
    bool pointer_held() const override { return held; }
    bool wants_keyboard() const override { return keyboard; }
    std::optional<bool> system_light() const override { return system; }
    double predicted_frame_time() const override { return predicted; }
    imx::Rect content_rect() const override { return content; }
    void request_repaint() override { ++repaints; }
    void request_repaint_after(double s) override { repaint_after.push_back(s); }
    void set_fonts(imx::FontDefinitions) override { ++font_handovers; }
    // As theme::apply does, the palette is recorded.
    void apply_theme(bool light) override {
        themes.push_back(light);
        // This is a global that outlives the fake, so a test that switches to light needs a
        // ThemeGuard to keep the change from reaching later tests.
        theme::LIGHT_THEME = light;
    }
};

// Observes every engine call; ids in `answers` succeed with the given value
// without reaching the engine, the rest run on it.
class ObservingPort : public CommandPort {
public:
    struct Call {
        std::string id;
        json::Value params;
        // Filled only by execute_merged; empty for the other two routes.
        std::optional<std::string> key;
        // Whether work done ahead came with the call.
        bool prepared = false;
    };
    Result execute(engine::Engine& engine, std::string_view id, const json::Value& params) override {
        // Logged before anything runs, so calls that fail are recorded as well.
        calls.push_back({std::string(id), params, std::nullopt});
        // The entry stays in the map, so the same answer is given to every later call with this
        // id, whichever of the three routes it takes.
        if (auto it = answers.find(std::string(id)); it != answers.end()) return it->second;
        return CommandPort::execute(engine, id, params);
    }
    Result execute_prepared(engine::Engine& engine, std::string_view id, const json::Value& params,
                            const engine::io::PreparedWork& prepared) override {
        calls.push_back({std::string(id), params, std::nullopt, true});
        if (auto it = answers.find(std::string(id)); it != answers.end()) return it->second;
        return CommandPort::execute_prepared(engine, id, params, prepared);
    }
    Result execute_merged(engine::Engine& engine, std::string_view id, const json::Value& params,
                          std::string_view key) override {
        calls.push_back({std::string(id), params, std::string(key)});
        if (auto it = answers.find(std::string(id)); it != answers.end()) return it->second;
        return CommandPort::execute_merged(engine, id, params, key);
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.id);
        return out;
    }
    // Answers copies, which stay valid when further calls make the log grow.
    std::vector<Call> calls_of(std::string_view id) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.id == id) out.push_back(c);
        return out;
    }

    std::vector<Call> calls;
    std::map<std::string, Result> answers;
};

// Puts the palette back to dark when a test that switches it ends.
struct ThemeGuard {
    // Being a destructor, it also runs when a fatal assertion leaves the test early.
    ~ThemeGuard() { theme::LIGHT_THEME = false; }
};

// An application over a fresh 48 kHz session, with an observing port.
struct AppFixture {
    // Without a player, player_state stays null and must not be used. The recorder opener captures
    // `this`, so the fixture must stay where it was built for as long as the application may call
    // it.
    explicit AppFixture(bool with_player = true, std::uint32_t rate = 48000) {
        auto engine = std::make_unique<engine::Engine>(model::Session::make("Song", rate));
        if (with_player) player_state = std::make_shared<FakePlayer::State>();
        app = std::make_unique<QuorvaneApp>(std::move(engine),
                                            with_player ? std::make_unique<FakePlayer>(player_state) : nullptr,
                                            Services{});
        port = std::make_shared<ObservingPort>();
        app->commands = port;
        take_io = std::make_shared<FakeTakeIo>();
        app->take_io = take_io;
        recorder_state = std::make_shared<FakeRecorder::State>();
        // Counts every attempt, including refused ones, and reads open_error at the time of the
        // call, so a test can set or clear it between attempts. Each success builds a new recorder
        // over the same State.
        app->open_recorder = [rs = recorder_state, this]() -> std::expected<std::unique_ptr<Recorder>, std::string> {
            ++opens;
            if (open_error) return std::unexpected(*open_error);
            return std::make_unique<FakeRecorder>(rs);
        };
        app->font_set = [] { return imx::FontDefinitions{}; };
    }

    model::Session& session() { return app->engine->session_mut(); }
    // An unknown id throws, so a wrong id ends the test at once instead of handing back a null
    // track.
    model::Track& track(model::TrackId id) {
        for (auto& t : session().tracks.mut_range())
            if (t->id == id) return t.mut();
        throw std::runtime_error("no such track");
    }
    // Adds an audio track and answers its id.
    model::TrackId add_track(bool armed = false) {
        auto& s = session();
        const model::TrackId id = s.add_track(model::TrackKind::Audio, model::ChannelFormat{});
        track(id).mixer.record_arm = armed;
        return id;
    }

    // Declared first and so destroyed last. The fakes inside hold their State by shared pointer,
    // so the recorder's destructor can still write to it after the members below are gone.
    std::unique_ptr<QuorvaneApp> app;
    std::shared_ptr<FakePlayer::State> player_state;
    std::shared_ptr<ObservingPort> port;
    std::shared_ptr<FakeTakeIo> take_io;
    std::shared_ptr<FakeRecorder::State> recorder_state;
    std::optional<std::string> open_error;
    int opens = 0;
};

// Checks a tool window's slider row: its number stands beside the slider,
// where the knob cannot cover it, and its label after the number, whole.
// Answers the label's node (null, with a failure, when a part is missing).
inline const imx::AccessNode* check_slider_row(imx::Harness& h, const imx::AccessNode& slider) {
    const imx::AccessNode *number = nullptr, *label = nullptr;
    for (const auto* n : h.nodes(imx::Role::Label)) {
        const float y = n->bounds.center().y;
        // Keeps labels whose vertical centre lies within the slider's height and which start at or
        // beyond its right edge. For a slider ending at x 200 and spanning y 10 to 30, a label at
        // x 210 centred on y 20 stays, and one at x 190 is skipped.
        if (y < slider.bounds.min.y || y > slider.bounds.max.y || n->bounds.min.x < slider.bounds.max.x) continue;
        // The label is told from the number by having the slider's own name; the first other text
        // on the row counts as the number.
        if (n->name == slider.name) label = n;
        else if (!number) number = n;
    }
    if (!number || !label) {
        ADD_FAILURE() << slider.name << ": no number or no label beside the slider";
        return nullptr;
    }
    // The text must show three decimals, so 0.5 reads "0.500"; a slider without a value is
    // compared as "0.000". These checks do not stop the test, so the label is returned even when
    // one fails.
    EXPECT_EQ(number->name, fmt::format("{:.3f}", slider.value.value_or(0.0)));
    EXPECT_GT(number->bounds.min.x, slider.bounds.max.x) << "the knob cannot cover the number";
    EXPECT_GT(label->bounds.min.x, number->bounds.max.x);
    // Half a pixel is allowed for rounding. The width is measured with the current font, so an
    // ImGui context must be live here.
    EXPECT_GE(label->bounds.width(), ImGui::CalcTextSize(slider.name.c_str()).x - 0.5f) << "the whole label is shown";
    return label;
}

}  // namespace quorvane::gui::testing
