#pragma once
// What a plug-in registry (engine/services.h) may also tell: the bundles its
// scan could not use, and how far a running scan got. A registry that knows
// implements these too; its users find them with a dynamic_cast.
#include <cstddef>

#include "json/value.h"

namespace quorvane::engine {

class ScanFailures {
public:
    virtual ~ScanFailures() = default;
    // [{path, reason}]: a scan that crashed, hung or answered nonsense, or a
    // bundle that would not load.
    virtual json::Value failures() = 0;
};

// How far a registry's scan got: what a window shows while one runs.
struct ScanState {
    bool running = false;
    std::size_t done = 0;   // bundles scanned so far
    std::size_t total = 0;  // bundles found
    // Whether a list is there to answer at once; until the first scan made
    // one, asking for it waits for that scan.
    bool listed = true;
};

// A registry whose scans take long enough to show their progress.
class ScanProgress {
public:
    virtual ~ScanProgress() = default;
    virtual ScanState scan_state() = 0;
};

}  // namespace quorvane::engine
