#pragma once
// What a plug-in registry (engine/services.h) may also tell: the bundles its
// scan could not use. A registry that has such a list implements this too;
// the listing commands find it with a dynamic_cast.
#include "json/value.h"

namespace quorvane::engine {

class ScanFailures {
public:
    virtual ~ScanFailures() = default;
    // [{path, reason}]: a scan that crashed, hung or answered nonsense, or a
    // bundle that would not load.
    virtual json::Value failures() = 0;
};

}  // namespace quorvane::engine
