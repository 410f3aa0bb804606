// The sound system chosen at start-up: the variable's word, else what runs.
#include <gtest/gtest.h>

#include "app/audio_system.h"

namespace quorvane::app {
namespace {

using playback::AudioSystem;

TEST(AudioSystem, TheVariableDecidesElseWhatRuns) {
    struct Case {
        const char* variable;
        bool jack, pulse;
        AudioSystem want;
        int probes;  // how many of the two probes may run
    };
    const Case cases[] = {
        {"jack", false, true, AudioSystem::Jack, 0},
        {"ALSA", true, true, AudioSystem::Alsa, 0},
        {"Pulse", true, false, AudioSystem::Pulse, 0},
        {nullptr, true, true, AudioSystem::Jack, 1},
        {nullptr, false, true, AudioSystem::Pulse, 2},
        {nullptr, false, false, AudioSystem::Alsa, 2},
        // An unknown word is no choice.
        {"oss", false, true, AudioSystem::Pulse, 2},
        {"", true, false, AudioSystem::Jack, 1},
    };
    for (const Case& c : cases) {
        int asked = 0;
        AudioProbe probe;
        probe.jack_server_running = [&] { ++asked; return c.jack; };
        probe.pulse_server_present = [&] { ++asked; return c.pulse; };
        EXPECT_EQ(choose_audio_system(c.variable, probe), c.want) << (c.variable ? c.variable : "(unset)");
        EXPECT_EQ(asked, c.probes) << "a chosen system probes nothing else";
    }
    EXPECT_EQ(parse_audio_system("jackd"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::app
