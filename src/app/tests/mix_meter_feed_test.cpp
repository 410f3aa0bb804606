// The Mix window's multichannel meters fed by the real player on the silent
// clock: a 5.1 aux track with a signal generator publishes one peak per
// channel through the GUI's player seam, and the held levels follow them.
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "app/live_player.h"
#include "engine/demo.h"
#include "gui/mix_window/sections.h"
#include "imx/harness.h"
#include "model/session.h"
#include "playback/device.h"
#include "support/patience.h"

namespace quorvane::app {
namespace {

TEST(MixMeterFeed, SurroundTrackPeaksReachTheHeldLevels) {
    model::Session s = model::Session::make("Surround", 48000);
    s.outputs.front().format = model::ChannelFormat::Surround51;
    const model::TrackId aux = s.add_track(model::TrackKind::Aux, model::ChannelFormat::Surround51);
    for (auto& t : s.tracks.mut_range())
        if (t->id == aux) {
            auto& m = t.mut();
            m.format = model::ChannelFormat::Surround51;
            m.mixer.inserts[0] = engine::demo::insert("signal_generator");
        }
    auto session = std::make_shared<const model::Session>(std::move(s));
    auto player = open_player(session, std::make_unique<playback::NullDevice>());
    player->play(0, std::nullopt, std::nullopt);

    // The generator's -20 dB sine, on all six channels.
    gui::MeterSnapshot meters;
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    const auto lit = [&] {
        const auto it = meters.tracks.find(aux);
        if (it == meters.tracks.end() || it->second.peaks.size() != 6) return false;
        for (const float p : it->second.peaks)
            if (!(p > 0.05f)) return false;
        return true;
    };
    while (!lit() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        player->copy_meters(meters);
    }
    player->stop();
    ASSERT_TRUE(lit());
    const std::vector<float> peaks = meters.tracks.at(aux).peaks;
    for (const float p : peaks) EXPECT_NEAR(p, 0.1f, 0.02f);

    imx::Harness h;
    std::vector<float> held;
    h.frame([&](imx::Ui& ui) { held = gui::mix_window::channel_levels(ui.ctx(), aux, &peaks, 6); });
    EXPECT_EQ(held, peaks);
    // Without new peaks they fall 26 dB a second.
    for (int i = 0; i < 6; ++i)
        h.frame([&](imx::Ui& ui) { held = gui::mix_window::channel_levels(ui.ctx(), aux, nullptr, 6); });
    for (std::size_t c = 0; c < 6; ++c)
        EXPECT_NEAR(held[c], peaks[c] * std::pow(10.0f, -26.0f * 0.1f / 20.0f), 1e-4f);
}

}  // namespace
}  // namespace quorvane::app
