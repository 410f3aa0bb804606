// The program with every frame stretched, for the slow-frame end-to-end test
// only (never installed): input then arrives in bursts between frames, as on
// a loaded machine.
//
//   quorvane-slow-frames MILLISECONDS [the program's arguments]
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"

int main(int argc, char** argv) {
    char* end = nullptr;
    errno = 0;
    const long ms = argc > 1 ? std::strtol(argv[1], &end, 10) : -1;
    if (argc < 2 || errno != 0 || end == argv[1] || *end != '\0' || ms < 0 || ms > 2000) {
        std::fprintf(stderr, "usage: quorvane-slow-frames MILLISECONDS(0-2000) [quorvane arguments]\n");
        return 2;
    }
    quorvane::app::slow_frames_for_tests(std::chrono::milliseconds(ms));
    // The program sees its own name and its own arguments.
    argv[1] = argv[0];
    return quorvane::app::run(argc - 1, argv + 1);
}
