#include "mix/hosts.h"

namespace quorvane::mix {

std::unique_ptr<dsp::Plugin> create_hosted(Host host, std::string_view id) {
    (void)host;
    (void)id;
    return nullptr;
}

bool is_hosted_id(std::string_view id) noexcept {
    return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
}

}  // namespace quorvane::mix
