// Entry point of the quorvane executable.
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kVersionText = "Quorvane 0.6.0";
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", kVersionText);
            return 0;
        }
    }
    // Start-up of the window shell is not built yet; say so instead of pretending.
    std::fprintf(stderr, "%s: the application window is not built yet\n", kVersionText);
    return 2;
}
