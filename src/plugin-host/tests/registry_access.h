#pragma once
// What tests read of a registry that its users have no business with.
#include <atomic>
#include <cstddef>

#include "plugin-host/registry.h"

namespace quorvane::plugin_host {

template <class Format>
struct RegistryAccess {
    // First uses that found another scan running and waited for its list: a
    // test learns from it that a caller is waiting.
    static std::size_t scan_waits(const Registry<Format>& r) { return r.scan_waits_.load(std::memory_order_acquire); }
};

}  // namespace quorvane::plugin_host
