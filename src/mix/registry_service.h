#pragma once
// A plug-in host's registry behind the engine's interface. Each host passes
// its own listing and lookup; the JSON listing of descriptors is shared too.
#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "dsp/plugin.h"
#include "engine/plugin_failures.h"
#include "engine/services.h"
#include "json/value.h"
#include "log/log.h"

namespace quorvane::mix {

struct HostRegistry {
    json::Value (*scan)();
    json::Value (*rescan)();
    const dsp::PluginInfo* (*plugin_info)(std::string_view id);
    // The scan's failures in their JSON form; none for a host without them.
    json::Value (*failures)() = nullptr;
    // How far its running scan got; none for a host without a scan to show.
    engine::ScanState (*progress)() = nullptr;
};

std::shared_ptr<engine::PluginRegistry> registry_service(HostRegistry host);

namespace detail {
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

// Scan failures ({bundle, reason} records) in their JSON form, [{path, reason}];
// a path that is not UTF-8 is shown with U+FFFD in place of its bad bytes.
template <class Failure>
json::Value failure_listing(const std::vector<Failure>& list) {
    json::Value out = json::Value::array();
    for (const auto& f : list) {
        json::Value entry = json::Value::object();
        entry["path"] = base::utf8_lossy(std::string_view(f.bundle.native()));
        entry["reason"] = f.reason;
        out.push_back(std::move(entry));
    }
    return out;
}

// Descriptors in their JSON form, in order. Where `to_json` can fail (a bundle
// path that is not UTF-8 cannot be listed as text) the descriptor is left out
// with a warning under `log_target`.
template <class Descriptor>
json::Value listing(const std::vector<Descriptor>& list, std::string_view log_target) {
    json::Value out = json::Value::array();
    for (const auto& d : list) {
        auto v = to_json(d);
        if constexpr (detail::is_expected<decltype(v)>::value) {
            if (!v) {
                log::warn(log_target, "{}: {}", d.id, v.error());
                continue;
            }
            out.push_back(std::move(*v));
        } else {
            out.push_back(std::move(v));
        }
    }
    return out;
}

}  // namespace quorvane::mix
