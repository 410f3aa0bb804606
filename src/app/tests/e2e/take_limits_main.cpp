// The program with its take limits lowered, for the recording end-to-end
// tests only (never installed): a long pass rolls over into next take files,
// and a pass reaches the end of the session's room, within seconds.
//
//   quorvane-take-limits FILE_SAMPLES PASS_FRAMES [the program's arguments]
//
// FILE_SAMPLES: samples over its channels one take file may hold; PASS_FRAMES:
// frames of the input one pass may take; 0 keeps the program's own limit.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/live_player.h"
#include "app/startup.h"

namespace {

std::optional<std::uint64_t> number(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const auto file = argc > 2 ? number(argv[1]) : std::nullopt;
    const auto pass = argc > 2 ? number(argv[2]) : std::nullopt;
    if (!file || !pass) {
        std::fprintf(stderr, "usage: quorvane-take-limits FILE_SAMPLES PASS_FRAMES [quorvane arguments]\n");
        return 2;
    }
    quorvane::app::lower_take_limits_for_tests({*file, *pass});
    // The program sees its own name and its own arguments.
    argv[2] = argv[0];
    return quorvane::app::run(argc - 2, argv + 2);
}
