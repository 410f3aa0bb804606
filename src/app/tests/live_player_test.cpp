// The GUI's player seam over the playback library's player, on a machine
// without an output device: it runs the silent clock.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/live_player.h"
#include "engine/demo.h"
#include "model/session.h"
#include "playback/device.h"

namespace quorvane::app {
namespace {

TEST(LivePlayer, SilentClockPlaysStopsAndReports) {
    auto session = std::make_shared<const model::Session>(engine::demo::cached_demo_session());
    auto player = open_player(session, std::make_unique<playback::NullDevice>());
    EXPECT_EQ(player->device_name(), "No audio device (silent)");
    EXPECT_FALSE(player->any_editor_open());

    player->set_speed(500);
    EXPECT_EQ(player->speed(), 500u);
    player->set_speed(1000);
    player->play(4800, std::nullopt, std::nullopt);
    EXPECT_TRUE(player->playing());
    // The clock moves the shared position on from where play started.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player->position() <= 4800 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(player->position(), 4800);

    gui::MeterSnapshot meters;
    meters.tracks[model::TrackId{999999}] = {};  // a track the player does not know goes
    player->copy_meters(meters);
    EXPECT_FALSE(meters.tracks.contains(model::TrackId{999999}));
    for (const auto& track : session->tracks) EXPECT_TRUE(meters.tracks.contains(track->id));

    player->stop();
    const auto stop_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player->playing() && std::chrono::steady_clock::now() < stop_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(player->playing());
    player->set_position(0);
    EXPECT_EQ(player->position(), 0);
    EXPECT_TRUE(player->idle().empty());
}

}  // namespace
}  // namespace quorvane::app
