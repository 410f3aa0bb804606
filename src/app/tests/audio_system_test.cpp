// The sound system chosen at start-up: the variable's word, else what runs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/audio_system.h"
#include "model/session.h"

namespace quorvane::app {
namespace {

using playback::AudioSystem;

TEST(AudioSystem, TheVariableDecidesElseWhatRuns) {
    struct Case {
        const char* variable;
        bool jack, pulse, alsa;
        std::optional<AudioSystem> want;
        int probes;  // how many of the three probes may run
    };
    const Case cases[] = {
        {"jack", false, true, true, AudioSystem::Jack, 0},
        {"ALSA", true, true, false, AudioSystem::Alsa, 0},
        {"Pulse", true, false, true, AudioSystem::Pulse, 0},
        {nullptr, true, true, true, AudioSystem::Jack, 1},
        {nullptr, false, true, true, AudioSystem::Pulse, 2},
        {nullptr, false, false, true, AudioSystem::Alsa, 3},
        {nullptr, false, false, false, std::nullopt, 3},  // nothing to open: no device at all
        // An unknown word is no choice.
        {"oss", false, true, false, AudioSystem::Pulse, 2},
        {"", true, false, false, AudioSystem::Jack, 1},
    };
    for (const Case& c : cases) {
        int asked = 0;
        AudioProbe probe;
        probe.jack_server_running = [&] { ++asked; return c.jack; };
        probe.pulse_server_present = [&] { ++asked; return c.pulse; };
        probe.alsa_card_present = [&] { ++asked; return c.alsa; };
        EXPECT_EQ(choose_audio_system(c.variable, probe), c.want) << (c.variable ? c.variable : "(unset)");
        EXPECT_EQ(asked, c.probes) << "a chosen system probes nothing else";
    }
    EXPECT_EQ(parse_audio_system("jackd"), std::nullopt);
}

// The recorder's input is opened on the system the player's output uses,
// whichever that is, and on none when none was found.
TEST(AudioSystem, PlayerAndRecorderOpenTheSameSystem) {
    const std::optional<AudioSystem> systems[] = {AudioSystem::Jack, AudioSystem::Pulse, AudioSystem::Alsa,
                                                  std::nullopt};
    for (const auto& chosen : systems) {
        std::vector<std::optional<AudioSystem>> asked;
        const SoundOpeners openers = sound_openers(chosen, [&](std::optional<AudioSystem> system) {
            asked.push_back(system);
            return std::make_unique<playback::FakeDevice>();
        });
        auto player = openers.open_player(std::make_shared<const model::Session>(model::Session::make_default()));
        ASSERT_NE(player, nullptr);
        auto recorder = openers.open_recorder();
        ASSERT_TRUE(recorder.has_value()) << recorder.error();
        const std::vector<std::optional<AudioSystem>> want = {chosen, chosen};
        EXPECT_EQ(asked, want);
    }
}

}  // namespace
}  // namespace quorvane::app
