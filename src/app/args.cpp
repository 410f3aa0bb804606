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
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

Args parse_args(const std::vector<std::string>& args, const char* env_port) {
    Args out;
    const auto any = [&](std::string_view a, std::string_view b = {}) {
        return std::any_of(args.begin(), args.end(), [&](const std::string& s) { return s == a || (!b.empty() && s == b); });
    };
    out.version = any("-V", "--version");
    out.demo = any("--demo", "--sample");
    out.no_audio = any("--no-audio");

    const auto control = std::find(args.begin(), args.end(), "--control");
    if (control != args.end() && control + 1 != args.end()) out.control_port = parse_port(*(control + 1));
    if (!out.control_port && env_port != nullptr && base::is_valid_utf8(env_port)) out.control_port = parse_port(env_port);

    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].starts_with("--")) continue;
        if (i > 0 && args[i - 1] == "--control") continue;
        out.paths.push_back(args[i]);
    }
    return out;
}

}  // namespace quorvane::app
