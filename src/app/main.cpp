// Entry point of the quorvane executable.
#include <cstdio>
#include <cstring>

#include "base/version.h"

int main(int argc, char** argv) {
    using quorvane::base::kVersionText;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("%.*s\n", static_cast<int>(kVersionText.size()), kVersionText.data());
            return 0;
        }
    }
    // Start-up of the window shell is not built yet; say so instead of pretending.
    std::fprintf(stderr, "%.*s: the application window is not built yet\n", static_cast<int>(kVersionText.size()),
                 kVersionText.data());
    return 2;
}
