#pragma once
// The process-wide registry of one plug-in format, written once for every
// format: the scanned descriptors (scanned on first use), one description per
// id made once from the first instance and never freed, the ids that failed
// until a rescan, and the failures of the scan.
//
// A format is a traits type that says what is its own:
//   Descriptor, Error, Id, Loaded, Plugin   its types (Error has the static
//                                           `not_found(id)` and `create(name, reason)`)
//   kLogTarget, kHostLogTarget              where the registry and `create` warn
//   parse_id(id) -> optional<Id>            which ids are its own
//   list(retry_failed) -> Scanned<Descriptor>   the scan
//   load(descriptor, id) -> expected<Loaded, Error>   runs the plug-in's code
//   describe(descriptor, loaded) -> const dsp::PluginInfo*   its parameters
//   created_name(id, parsed)                the name a creation error shows
//   make_plugin(loaded, info, parsed) -> unique_ptr<Plugin>
#include <algorithm>
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dsp/hosted_info.h"
#include "dsp/plugin.h"
#include "log/log.h"

namespace quorvane::plugin_host {

// A bundle that did not scan cleanly, and why.
struct ScanFailure {
    std::filesystem::path bundle;
    std::string reason;
    bool operator==(const ScanFailure&) const = default;
};

template <class Descriptor>
struct Scanned {
    std::vector<Descriptor> plugins;
    std::vector<ScanFailure> failures;
};

// Names in Unicode lower case, the list's sort key.
std::string sort_key(std::string_view name);

// The list in the order of its names' sort keys; equal keys keep their order.
template <class Descriptor>
std::vector<Descriptor> sorted_by_name(std::vector<Descriptor> list) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(sort_key(list[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Descriptor> sorted;
    sorted.reserve(list.size());
    for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
    return sorted;
}

// Appends the descriptors whose id the list does not hold yet: the first
// bundle that offers an id keeps it.
template <class Descriptor>
void add_unseen(std::vector<Descriptor>& list, std::vector<Descriptor> found) {
    for (auto& d : found) {
        const bool seen = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.id == d.id; });
        if (!seen) list.push_back(std::move(d));
    }
}

// A description allocated for the rest of the process.
template <class Descriptor>
const dsp::PluginInfo* make_description(const Descriptor& d, std::vector<dsp::HostedParam> params) {
    return dsp::make_hosted_info(d.id, d.name, d.category, d.is_instrument, std::move(params));
}

// A test's view of a registry's insides (plugin-host/tests/registry_access.h).
template <class Format>
struct RegistryAccess;

template <class Format>
class Registry {
public:
    using Descriptor = typename Format::Descriptor;
    using Error = typename Format::Error;
    using Loaded = typename Format::Loaded;
    using Made = std::expected<std::pair<Loaded, const dsp::PluginInfo*>, Error>;

    // The one registry of the format; descriptions outlive every holder.
    static Registry& shared() {
        static auto* r = new Registry();
        return *r;
    }

    std::vector<Descriptor> scan() {
        ensure_scanned();
        std::lock_guard lock(mutex_);
        return descriptors_.value_or(std::vector<Descriptor>{});  // none only after a reset meanwhile
    }

    // Scans again, retrying the bundles that failed before, and forgets
    // which ids failed; descriptions already made are kept. Until the new
    // list is there the registry answers from the old one: a scan runs
    // plug-in code in child processes and may take long.
    std::vector<Descriptor> rescan() {
        std::lock_guard scanning(scan_mutex_);
        auto scanned = Format::list(true);
        std::lock_guard lock(mutex_);
        descriptors_ = std::move(scanned.plugins);
        failures_ = std::move(scanned.failures);
        failed_.clear();
        return *descriptors_;
    }

    // Whether a list is there, so that scan() answers without scanning.
    bool has_list() {
        std::lock_guard lock(mutex_);
        return descriptors_.has_value();
    }

    // The failures of the current scan (scanning first when none was made).
    std::vector<ScanFailure> scan_failures() {
        ensure_scanned();
        std::lock_guard lock(mutex_);
        return failures_;
    }

    // Forgets everything, descriptions included (tests swap platforms).
    void reset() {
        std::lock_guard scanning(scan_mutex_);
        std::lock_guard lock(mutex_);
        descriptors_.reset();
        failures_.clear();
        infos_.clear();
        failed_.clear();
    }

    // A new instance of a scanned id and its description, made from this
    // instance when it is the id's first.
    Made instantiate(std::string_view id) {
        const auto parsed = Format::parse_id(id);
        if (!parsed) return std::unexpected(Error::not_found(std::string(id)));
        const std::string key(id);
        ensure_scanned();
        std::unique_lock lock(mutex_);
        if (failed_.contains(key)) return std::unexpected(Error::create(Format::created_name(key, *parsed), "failed before"));
        if (!descriptors_) return std::unexpected(Error::not_found(key));  // reset meanwhile
        const auto it = std::find_if(descriptors_->begin(), descriptors_->end(), [&](const auto& d) { return d.id == id; });
        if (it == descriptors_->end()) return std::unexpected(Error::not_found(key));
        const Descriptor descriptor = *it;
        // The plug-in's own code runs while loading: it may take long, and
        // others may ask the registry meanwhile.
        lock.unlock();
        auto loaded = Format::load(descriptor, *parsed);
        lock.lock();
        if (!loaded) {
            failed_.insert(key);
            return std::unexpected(std::move(loaded.error()));
        }
        const dsp::PluginInfo* info = nullptr;
        if (auto c = infos_.find(key); c != infos_.end()) {
            info = c->second;
        } else {
            info = Format::describe(descriptor, *loaded);
            infos_.emplace(key, info);
        }
        return std::pair{std::move(*loaded), info};
    }

    // The id's description; made from a throw-away instance the first time,
    // none for an id that is not the format's or failed.
    const dsp::PluginInfo* plugin_info(std::string_view id) {
        if (!Format::parse_id(id)) return nullptr;
        {
            std::lock_guard lock(mutex_);
            const std::string key(id);
            if (auto c = infos_.find(key); c != infos_.end()) return c->second;
            if (failed_.contains(key)) return nullptr;
        }
        auto made = instantiate(id);
        if (!made) return nullptr;
        return made->second;  // the instance is let go here
    }

    // A processor for the id, prepared with the defaults a new slot has.
    std::expected<std::unique_ptr<typename Format::Plugin>, Error> instantiate_plugin(std::string_view id) {
        const auto parsed = Format::parse_id(id);
        auto made = instantiate(id);
        if (!made) return std::unexpected(std::move(made.error()));
        auto plugin = Format::make_plugin(std::move(made->first), *made->second, *parsed);
        plugin->prepare(48000.0f, 1024, 2);
        return plugin;
    }

private:
    friend struct RegistryAccess<Format>;

    Registry() = default;

    // Makes the first list. The scan runs without the registry's lock, so
    // that others may ask meanwhile; scans run one at a time.
    void ensure_scanned() {
        {
            std::lock_guard lock(mutex_);
            if (descriptors_) return;
        }
        std::unique_lock scanning(scan_mutex_, std::try_to_lock);
        if (!scanning.owns_lock()) {
            scan_waits_.fetch_add(1, std::memory_order_release);
            scanning.lock();
        }
        {
            std::lock_guard lock(mutex_);
            if (descriptors_) return;  // made while this one waited its turn
        }
        auto scanned = Format::list(false);
        std::lock_guard lock(mutex_);
        descriptors_ = std::move(scanned.plugins);
        failures_ = std::move(scanned.failures);
    }

    // Held for a whole scan; taken before mutex_, never while holding it.
    std::mutex scan_mutex_;
    std::mutex mutex_;
    // First uses that found another scan running and waited for its list;
    // tests watch it to know a caller is waiting.
    std::atomic<std::size_t> scan_waits_{0};
    std::optional<std::vector<Descriptor>> descriptors_;
    std::vector<ScanFailure> failures_;
    std::unordered_map<std::string, const dsp::PluginInfo*> infos_;
    std::unordered_set<std::string> failed_;
};

// The format's entry point for the mix engine's processor factory: a prepared
// processor for an id of the format; nothing (silently) for an id it does not
// read, nothing plus a warning when it cannot be made.
template <class Format>
std::unique_ptr<dsp::Plugin> create(std::string_view id) {
    if (!Format::parse_id(id)) return nullptr;
    auto made = Registry<Format>::shared().instantiate_plugin(id);
    if (!made) {
        log::warn(Format::kHostLogTarget, "{}", made.error().message());
        return nullptr;
    }
    return std::move(*made);
}

}  // namespace quorvane::plugin_host
