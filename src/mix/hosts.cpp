/*
 * Holds one atomic factory pointer per host, which installing overwrites and creating a processor
 * calls with the id.
 */
#include "mix/hosts.h"

#include <atomic>

namespace quorvane::mix {

namespace {

// Indexed by the Host value, so another enumerator needs a larger array; entries start null.
std::atomic<HostedFactory> g_factories[3] = {};

}  // namespace

void set_hosted_factory(Host host, HostedFactory factory) noexcept {
    g_factories[static_cast<std::size_t>(host)].store(factory);
}

std::unique_ptr<dsp::Plugin> create_hosted(Host host, std::string_view id) {
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // stores meanwhile.
    const auto factory = g_factories[static_cast<std::size_t>(host)].load();
    return factory ? factory(id) : nullptr;
}

bool is_hosted_id(std::string_view id) noexcept {
    return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
}

}  // namespace quorvane::mix
