#pragma once
// Small readers the channel-strip command modules (inserts, sends, stored
// states, instrument, sampler, bulk switches, surround) share.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/cmd/params.h"
#include "json/value.h"
#include "model/session.h"

namespace quorvane::engine::cmd::strip {

using cmd::member;

inline const std::string* text(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A JSON number that is finite as a double.
inline std::optional<double> finite(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

inline std::optional<bool> boolean(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// The nearest float; magnitudes beyond the float range become infinite, where
// the plain conversion would be undefined.
inline float to_float(double d) {
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half an ulp
    if (std::isfinite(d) && std::fabs(d) >= kOverflow)
        return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// A finite double limited to [low, high] and then narrowed, so an enormous
// value lands on the bound instead of overflowing the float.
inline float clamp_to(double d, float low, float high) {
    if (d < low) return low;
    if (d > high) return high;
    return static_cast<float>(d);
}

using cmd::one;

// The track's handle for writing, cloned where shared; null when missing.
inline model::Track* track_mut(model::Session& session, model::TrackId id) {
    auto* handle = session.tracks.find_mut(id);
    return handle == nullptr ? nullptr : &handle->mut();
}

}  // namespace quorvane::engine::cmd::strip
