#pragma once
// The command line and the control port's environment variable, read into the
// values start-up carries into the window's creation step.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app {

struct Args {
    bool version = false;   // -V or --version anywhere
    bool help = false;      // -h or --help anywhere
    bool demo = false;      // --demo or --sample
    bool no_audio = false;  // --no-audio
    std::optional<std::uint16_t> control_port;
    std::vector<std::string> paths;  // in the order given
};

// A decimal port 0 to 65535, an optional leading "+" accepted; anything else
// (empty, a sign alone, other characters, out of range) is no port.
std::optional<std::uint16_t> parse_port(std::string_view text);

// `args` are the arguments after the program name; `env_port` is the value of
// QUORVANE_CONTROL_PORT (nothing when unset), used when no usable `--control`
// value was given. Only the first `--control` counts, and the argument after
// it is never a path.
Args parse_args(const std::vector<std::string>& args, const char* env_port);

// What `--help` prints: the arguments and the environment variables.
std::string usage_text();

}  // namespace quorvane::app
