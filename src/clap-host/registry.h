#pragma once
// The process-wide CLAP registry: the scanned descriptors, one description per
// id instantiated once (never freed), and the ids that failed until a rescan.
// `create` is the host's entry point for the mix engine's processor factory.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clap-host/ffi.h"
#include "clap-host/lib.h"
#include "dsp/hosted_info.h"
#include "dsp/plugin.h"

namespace quorvane::clap_host {

class ClapPlugin;

// A prepared processor for a "clap:" id; nothing (silently) for an id this
// host does not read, nothing plus a warning when it cannot be made.
std::unique_ptr<dsp::Plugin> create(std::string_view id);

namespace registry {

std::vector<ClapDescriptor> scan();
std::vector<ClapDescriptor> rescan();
const dsp::PluginInfo* plugin_info(std::string_view id);
std::expected<std::unique_ptr<ClapPlugin>, ClapError> instantiate(std::string_view id);
std::expected<std::pair<std::unique_ptr<Instance>, const dsp::PluginInfo*>, ClapError> instantiate_raw(
    std::string_view id);

std::vector<ClapDescriptor> scan_paths(const std::vector<std::filesystem::path>& roots);
std::expected<std::vector<ClapDescriptor>, ClapError> load_bundle(const std::filesystem::path& path);

// One parameter's description with the texts it owns.
using OwnedParam = dsp::HostedParam;
OwnedParam param_info(const Instance& instance, const RawParam& raw);
std::vector<OwnedParam> build_info(const Instance& instance, const std::vector<RawParam>& raw);

// A description allocated for the rest of the process.
const dsp::PluginInfo* make_description(const ClapDescriptor& d, std::vector<OwnedParam> params);

// Names in Unicode lower case, the list's sort key.
std::string sort_key(std::string_view name);

}  // namespace registry

}  // namespace quorvane::clap_host
