/*
 * Turns the argument list and an optional environment value into start-up values, and holds the
 * help text. The list is scanned separately for flags, for the control port and for paths, so
 * flags count wherever they stand, and an unknown option starting with two dashes is dropped
 * without an error. Both sources of the port go through the same parser.
 */
#include "app/args.h"

#include <algorithm>

#include "base/utf8.h"

namespace quorvane::app {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the sum from wrapping on long input: the value is at
        // most 65535 before the next step, so it never passes 655359. "65536" goes from 6553 to
        // 65536 and is refused, while "00080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

Args parse_args(const std::vector<std::string>& args, const char* env_port) {
    Args out;
    const auto any = [&](std::string_view a, std::string_view b = {}) {
        // Without the test for an empty `b`, an empty argument would match the default and switch
        // on `no_audio`.
        return std::any_of(args.begin(), args.end(), [&](const std::string& s) { return s == a || (!b.empty() && s == b); });
    };
    out.version = any("-V", "--version");
    out.help = any("-h", "--help");
    out.demo = any("--demo", "--sample");
    out.no_audio = any("--no-audio");

    const auto control = std::find(args.begin(), args.end(), "--control");
    if (control != args.end() && control + 1 != args.end()) out.control_port = parse_port(*(control + 1));
    // Tests for presence, not for zero, so `--control 0` still wins over the environment.
    if (!out.control_port && env_port != nullptr && base::is_valid_utf8(env_port)) out.control_port = parse_port(env_port);

    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].starts_with("--")) continue;
        // Holds after every `--control`, including repeats whose value is ignored.
        if (i > 0 && args[i - 1] == "--control") continue;
        out.paths.push_back(args[i]);
    }
    return out;
}

// Written by hand, so an option changed in `parse_args` must be changed here too.
std::string usage_text() {
    return "Usage: quorvane [options] [file ...]\n"
           "\n"
           "Opens each file after start-up: a .swexel session, a MIDI file (.mid, .midi, .smf) or an audio file.\n"
           "\n"
           "Options:\n"
           "  -h, --help         print this text and exit\n"
           "  -V, --version      print the version and exit\n"
           "  --demo, --sample   start with a copy of the demo session\n"
           "  --no-audio         open no audio device; the transport runs on its own clock\n"
           "  --control PORT     listen for control clients on 127.0.0.1:PORT (0: any free port, printed)\n"
           "\n"
           "Environment:\n"
           "  QUORVANE_CONTROL_PORT  the control port when --control gives none\n"
           "  QUORVANE_CONFIG_DIR    one folder for settings, logs, autosaves and presets\n"
           "                         (empty: none of them)\n"
           "  QUORVANE_NO_PREFS      when set: no log file, settings neither read nor written\n"
           "  QUORVANE_LOG           the log filter (default \"warn,quorvane*=info\")\n"
           "  QUORVANE_AUDIO_SYSTEM  jack, alsa or pulse: the only sound system opened (default: JACK\n"
           "                         when its server runs, else PulseAudio when its server is there, else ALSA)\n"
           "  XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME\n"
           "                         settings, logs, and autosaves with presets go in quorvane\n"
           "                         folders there (defaults ~/.config, ~/.local/state, ~/.local/share)\n";
}

}  // namespace quorvane::app
