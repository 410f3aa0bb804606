/*
 * Settles on one sound system and builds whatever opens sound from that answer. A recognised
 * override, or else the first probe that says yes, gives an optional system, which passes through
 * the device maker into the player and recorder openers; an empty optional takes the same path and
 * ends in the null device. The libjack message handlers are process-wide and shared with the
 * probe: asking about JACK installs the quiet ones, so routing into the log must come after the
 * probe, or JACK's errors stay at debug level.
 */
#include "app/audio_system.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/live_player.h"
#include "playback/jack_device.h"
#include "base/ascii.h"
#include "log/log.h"

namespace quorvane::app {

namespace {

constexpr std::string_view kJack = "jack";
constexpr std::string_view kAlsa = "alsa";

void jack_quiet(const char* text) { log::debug(kJack, "{}", text ? text : ""); }
void jack_error(const char* text) { log::error(kJack, "{}", text ? text : ""); }
void jack_info(const char* text) { log::info(kJack, "{}", text ? text : ""); }

// ALSA hands over printf-style arguments, so the text is formatted here first and cut at 511
// characters. A non-zero err adds the library's wording for that code.
void alsa_error(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (err != 0) log::error(kAlsa, "{}:{}:({}) {}: {}", file ? file : "", line, function ? function : "", text,
                             snd_strerror(err));
    else log::error(kAlsa, "{}:{}:({}) {}", file ? file : "", line, function ? function : "", text);
}

}  // namespace

std::optional<playback::AudioSystem> parse_audio_system(std::string_view text) {
    if (base::iequals(text, "jack")) return playback::AudioSystem::Jack;
    if (base::iequals(text, "alsa")) return playback::AudioSystem::Alsa;
    if (base::iequals(text, "pulse")) return playback::AudioSystem::Pulse;
    return std::nullopt;
}

// An unset or unrecognised variable falls through to the probes, which run in order and stop at
// the first yes: with JACK running, the other two are not called. An empty probe function counts
// as a no.
std::optional<playback::AudioSystem> choose_audio_system(const char* variable, const AudioProbe& probe) {
    if (variable != nullptr)
        if (const auto chosen = parse_audio_system(variable)) return *chosen;
    if (probe.jack_server_running && probe.jack_server_running()) return playback::AudioSystem::Jack;
    if (probe.pulse_server_present && probe.pulse_server_present()) return playback::AudioSystem::Pulse;
    if (probe.alsa_card_present && probe.alsa_card_present()) return playback::AudioSystem::Alsa;
    return std::nullopt;
}

AudioProbe system_audio_probe() {
    AudioProbe probe;
    probe.jack_server_running = [] {
        // No server is the common case here: what libjack says about it is expected.
        jack_set_error_function(&jack_quiet);
        jack_set_info_function(&jack_quiet);
        jack_status_t status{};
        // With JackNoStartServer the open succeeds only when a server already runs. The client is
        // closed at once, as only its existence matters.
        jack_client_t* client = jack_client_open("quorvane-probe", JackNoStartServer, &status);
        if (client != nullptr) jack_client_close(client);
        return client != nullptr;
    };
    probe.pulse_server_present = [] {
        if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') return true;
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime != '/') return false;
        std::error_code ec;
        // The error-code overload turns a missing path or a refused lookup into false instead of
        // an exception.
        return std::filesystem::is_socket(std::filesystem::path(runtime) / "pulse" / "native", ec);
    };
    probe.alsa_card_present = [] {
        // The kernel's list of cards: "--- no soundcards ---" when it has none.
        std::FILE* f = std::fopen("/proc/asound/cards", "r");
        if (f == nullptr) return false;
        char line[256];
        bool card = false;
        while (!card && std::fgets(line, sizeof line, f) != nullptr)
            card = std::string_view(line).find_first_not_of(" \t\n") != std::string_view::npos &&
                   std::string_view(line).find("no soundcards") == std::string_view::npos;
        std::fclose(f);
        return card;
    };
    return probe;
}

std::unique_ptr<playback::DeviceLayer> system_device(std::optional<playback::AudioSystem> sound) {
    if (!sound) return std::make_unique<playback::NullDevice>();
    if (*sound == playback::AudioSystem::Jack) return std::make_unique<playback::JackDevice>("quorvane");
    return std::make_unique<playback::RtAudioDevice>("quorvane", *sound);
}

SoundOpeners sound_openers(std::optional<playback::AudioSystem> sound, DeviceMaker device) {
    SoundOpeners out;
    // Both closures keep their own copies of the choice and the maker, so they may outlive this
    // call, and each open asks the maker for a device layer.
    out.open_player = [sound, device](engine::Snapshot snapshot) {
        return open_player(std::move(snapshot), device(sound));
    };
    out.open_recorder = [sound, device] { return open_recorder(device(sound)); };
    return out;
}

void route_sound_library_messages() {
    jack_set_error_function(&jack_error);
    jack_set_info_function(&jack_info);
    snd_lib_error_set_handler(&alsa_error);
}

}  // namespace quorvane::app
