// The automation write-back over the engine's own commands: a pass in Touch,
// Latch or Write over an empty lane and over a curve, rendered before and after
// through the mix engine; outside the written stretch nothing may change.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/shell/automation_keys.h"
#include "gui/tests/app_fakes.h"
#include "mix/offline.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

using model::AutomationMode;
using testing::AppFixture;
using testing::FakeFrame;

constexpr std::int64_t kStep = 960;      // 20 ms at 48 kHz: one pass per frame
constexpr std::int64_t kEnd = 4 * 48000;  // the rendered stretch
constexpr std::size_t kBlock = 64;        // a block ramps between its two ends
constexpr model::SourceId kOnes{9000};
const model::AutoParam kVolume{model::AutoParam::Volume{}};

// A mono audio track playing a constant 1.0 from 0 to 4 s at -12 dB, its
// volume lane empty or holding a curve.
struct Pass {
    Pass(AutomationMode mode, bool curve) {
        auto& s = f.session();
        audio_io::AudioBuffer ones;
        ones.channels = {std::vector<float>(kEnd, 1.0f)};
        ones.sample_rate = 48000;
        s.pool.insert(kOnes, model::SourceAudio::make_shared(std::move(ones)));
        t = f.add_track();
        auto& track = f.track(t);
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.length = kEnd;
        c.content = model::ClipContent::Audio{kOnes, 0};
        track.active_mut()->clips.push_back(c);
        track.mixer.volume_db = -12.0f;
        track.mixer.automation_mode = mode;
        if (curve) {
            auto& lane = track.lane_mut(kVolume);
            for (const auto& [at, db] : std::vector<std::pair<std::int64_t, float>>{
                     {0, -20.0f}, {30000, -20.0f}, {60000, -4.0f}, {70000, -10.0f}, {110000, -2.0f},
                     {150000, -16.0f}, {170000, -8.0f}})
                lane.set_point(at, db);
        }
        s.edit.selection = {24000, 24000};
    }

    const model::Track& track() const { return *f.app->engine->session().track(t); }
    std::optional<model::AutomationLane> lane() const {
        const auto* l = track().lane(kVolume);
        return l ? std::optional(*l) : std::nullopt;
    }

    // One frame at `p`: the frame logic, then (while the fader is held) the
    // fader's own merged command at `db`, as the Mix window's strip sends it.
    void frame_at(std::int64_t p, std::optional<float> fader_db) {
        f.player_state->position = p;
        frame.held = fader_db.has_value();
        f.app->logic(frame);
        if (!fader_db) return;
        f.app->edit_window.gesture = VolumeFaderDrag{t};
        json::Value params = json::Value::object();
        params["track"] = t.value;
        params["db"] = *fader_db;
        ASSERT_TRUE(f.app->commands->execute_merged(*f.app->engine, "mix.volume", params, fader_merge_key(*f.app->engine, t)));
    }

    // Plays from 0.5 s to 3 s; the fader is held over `touch` (from, until),
    // moving up and back down.
    void run(std::pair<std::int64_t, std::int64_t> touch) {
        f.app->play_from_selection();
        for (std::int64_t p = 24000; p < 144000; p += kStep) {
            std::optional<float> db;
            if (p >= touch.first && p < touch.second)
                db = -12.0f + 9.0f * std::sin(static_cast<float>(p - touch.first) / 20000.0f);
            frame_at(p, db);
        }
        f.player_state->playing = false;
        frame_at(144000, std::nullopt);
    }

    // The mix over 0..4 s with the track reading its lane.
    mix::Channels render(const model::Session& session) const {
        model::Session s = session;
        for (auto& tr : s.tracks.mut_range())
            if (tr->id == t) tr.mut().mixer.automation_mode = AutomationMode::Read;
        return mix::render_range(s, 0, kEnd, kBlock);
    }

    AppFixture f;
    FakeFrame frame;
    model::TrackId t;
};

// The first and last positions the pass wrote for the track: its two anchors.
std::pair<std::int64_t, std::int64_t> written(const testing::ObservingPort& port, model::TrackId t) {
    std::vector<std::int64_t> at;
    for (const auto& c : port.calls_of("automation.set_point"))
        if (c.params["track"] == t.value) at.push_back(c.params["at"].get<std::int64_t>());
    EXPECT_GE(at.size(), 3u);
    return {*std::min_element(at.begin(), at.end()), *std::max_element(at.begin(), at.end())};
}

TEST(AutomationWrite, OutsideTheWrittenStretchNothingChanges) {
    struct Case {
        const char* what;
        AutomationMode mode;
        bool curve;
        std::pair<std::int64_t, std::int64_t> touch;  // the fader held from, until
    };
    const Case cases[] = {
        {"touch, empty lane", AutomationMode::Touch, false, {48000, 96000}},
        {"touch, curve", AutomationMode::Touch, true, {48000, 96000}},
        {"latch, empty lane", AutomationMode::Latch, false, {48000, 72000}},
        {"latch, curve", AutomationMode::Latch, true, {48000, 72000}},
        {"write, empty lane", AutomationMode::Write, false, {48000, 72000}},
        {"write, curve", AutomationMode::Write, true, {48000, 72000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pass pass(c.mode, c.curve);
        const engine::Snapshot before = pass.f.app->engine->snapshot();
        const auto lane_before = pass.lane();
        const std::size_t steps = pass.f.app->engine->undo_entries().size();
        pass.run(c.touch);
        const auto [first, last] = written(*pass.f.port, pass.t);
        // Write begins with the transport, Touch and Latch with the fader;
        // Touch ends at the release, Latch and Write at the stop.
        EXPECT_EQ(first, (c.mode == AutomationMode::Write ? 24000 : c.touch.first + kStep) - 1);
        EXPECT_EQ(last, (c.mode == AutomationMode::Touch ? c.touch.second : 144000) - kStep + 1);

        // Inside the stretch only the pass's own points stand: the old
        // curve's points there were written over.
        for (const auto& pt : *pass.lane()->points) {
            if (pt.at > first && pt.at < last) {
                EXPECT_EQ((pt.at - 24000) % kStep, 0) << "an old point at " << pt.at;
            }
        }

        const mix::Channels old_mix = pass.render(*before);
        const mix::Channels new_mix = pass.render(pass.f.app->engine->session());
        ASSERT_EQ(old_mix.size(), new_mix.size());
        // The blocks that hold the anchors ramp across them; every other
        // sample outside the stretch sounds exactly as before.
        const std::int64_t lo = first / static_cast<std::int64_t>(kBlock) * static_cast<std::int64_t>(kBlock);
        const std::int64_t hi = (last / static_cast<std::int64_t>(kBlock) + 1) * static_cast<std::int64_t>(kBlock);
        // Levels compared in dB: a segment the anchors split interpolates
        // the same line with single-precision rounding of its own.
        double outside = 0.0, inside = 0.0;
        for (std::size_t ch = 0; ch < old_mix.size(); ++ch) {
            for (std::int64_t i = 0; i < kEnd; ++i) {
                const double a = old_mix[ch][static_cast<std::size_t>(i)];
                const double b = new_mix[ch][static_cast<std::size_t>(i)];
                ASSERT_GT(a, 0.0);
                ASSERT_GT(b, 0.0);
                const double db = std::abs(20.0 * std::log10(b / a));
                if (i < lo || i >= hi) outside = std::max(outside, db);
                else if (i > first && i < last) inside = std::max(inside, db);
            }
        }
        EXPECT_LT(outside, 1e-4) << "dB at most, outside the pass";
        EXPECT_GT(inside, 1.0) << "the pass wrote a level of its own";

        // The whole pass, the fader's moves with it, is one undo step, which
        // gives the lane and the fader back as they were.
        EXPECT_EQ(pass.f.app->engine->undo_entries().size(), steps + 1);
        ASSERT_TRUE(pass.f.app->engine->undo());
        EXPECT_EQ(pass.lane(), lane_before);
        EXPECT_EQ(pass.track().mixer.volume_db, -12.0f);
    }
}

}  // namespace
}  // namespace quorvane::gui
