#pragma once
// The plug-in hosts the engine asks after the built-in catalogue, in order:
// CLAP, VST3, Audio Unit. Each gives nothing for an id that is not its own.
// The hosts sit above the mix engine, so each installs its `create` here at
// start-up; a host that is not installed answers nothing.
#include <memory>
#include <string_view>

#include "dsp/plugin.h"

namespace quorvane::mix {

enum class Host : std::uint8_t { Clap, Vst3, AudioUnit };

inline constexpr Host kHostOrder[] = {Host::Clap, Host::Vst3, Host::AudioUnit};

// A host's entry point: a processor for an id it reads, else nothing.
using HostedFactory = std::unique_ptr<dsp::Plugin> (*)(std::string_view id);
void set_hosted_factory(Host host, HostedFactory factory) noexcept;

// A hosted processor for `id`, as its host made it; nothing when the host does
// not know the id or could not create it.
std::unique_ptr<dsp::Plugin> create_hosted(Host host, std::string_view id);

// Whether an id names a hosted processor ("clap:", "vst3:" or "au:").
bool is_hosted_id(std::string_view id) noexcept;

}  // namespace quorvane::mix
