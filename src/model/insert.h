#pragma once
// One processor on a channel strip, or a track's instrument.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "json/error.h"
#include "json/value.h"
#include "model/cow.h"
#include "model/ids.h"

namespace quorvane::model {

// Parameter values by parameter id, in byte order of the ids.
using ParamMap = std::map<std::string, float>;

struct Insert {
    // The processor id: a built-in id ("sampler"...) or "vst3:", "clap:", "au:".
    std::string plugin;
    // Shared between snapshots until written: processors may have hundreds.
    Cow<ParamMap> params;
    bool bypass = false;
    // Processed only while active and not bypassed.
    bool active = true;
    std::string preset;
    // The processor's saved state as base64 text; shared between snapshots
    // because states of hosted plug-ins can be large.
    std::optional<Cow<std::string>> state;
    // The source the built-in sampler plays.
    std::optional<SourceId> sample;

    // A fresh insert: no parameters, active, preset "<factory default>".
    static Insert make(std::string plugin);

    // Stores a processor's state; empty bytes clear it.
    void set_state_bytes(std::span<const std::uint8_t> bytes);

    friend bool operator==(const Insert&, const Insert&) = default;
};

// Reads a `params` object: each member null or a number; nulls and values that
// are not finite as 32-bit floats are dropped.
json::Result<void> finite_params(const json::Value& v, ParamMap& out);

// Five keys, plus "state" and "sample" only when present. A state longer than
// the session reader takes is left out, with a warning.
void write_json(json::Writer& w, const Insert& v);
json::Result<void> read_json(const json::Value& v, Insert& out);

}  // namespace quorvane::model
