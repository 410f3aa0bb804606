#pragma once
// The process-wide CLAP registry (plugin-host's registry over ClapFormat): the
// scanned descriptors, one description per id instantiated once (never freed),
// and the ids that failed until a rescan. `create` is the host's entry point
// for the mix engine's processor factory.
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
#include "plugin-host/plugin_scan.h"
#include "plugin-host/registry.h"

namespace quorvane::clap_host {

class ClapPlugin;

// A prepared processor for a "clap:" id; nothing (silently) for an id this
// host does not read, nothing plus a warning when it cannot be made.
std::unique_ptr<dsp::Plugin> create(std::string_view id);

namespace registry {

using plugin_host::make_description;
using plugin_host::sort_key;
using ScanFailure = plugin_host::ScanFailure;
using Scanned = plugin_host::Scanned<ClapDescriptor>;

std::vector<ClapDescriptor> scan();
std::vector<ClapDescriptor> rescan();
// The failures of the current scan (scanning first when none was made).
std::vector<ScanFailure> scan_failures();
const dsp::PluginInfo* plugin_info(std::string_view id);
std::expected<std::unique_ptr<ClapPlugin>, ClapError> instantiate_plugin(std::string_view id);
std::expected<std::pair<std::unique_ptr<Instance>, const dsp::PluginInfo*>, ClapError> instantiate_raw(
    std::string_view id);

// Loads every bundle below the roots in this process (the scanner's side).
std::vector<ClapDescriptor> scan_paths(const std::vector<std::filesystem::path>& roots);
// Scans every bundle below the roots in a child process of `scanner` (or
// from `cache`); a bundle whose child crashes, hangs or answers nonsense is
// a failure, logged with its path, and none of its code runs here.
Scanned scan_paths_isolated(const std::vector<std::filesystem::path>& roots, plugin_host::plugin_scan::Cache& cache,
                            const plugin_host::plugin_scan::Scanner& scanner, bool retry_failed);
// The scanner's answer for one bundle, loaded in this process:
// {"plugins": [records]} or {"error": reason}.
json::Value scan_answer(const std::filesystem::path& bundle);
std::expected<std::vector<ClapDescriptor>, ClapError> load_bundle(const std::filesystem::path& path);

// One parameter's description with the texts it owns.
using OwnedParam = dsp::HostedParam;
OwnedParam param_info(const Instance& instance, const RawParam& raw);
std::vector<OwnedParam> build_info(const Instance& instance, const std::vector<RawParam>& raw);

}  // namespace registry

}  // namespace quorvane::clap_host
