#pragma once
// Automation: lanes of breakpoints that move a mixer parameter over time, the
// automatable parameters with their text ids and labels, and the strip's
// automation mode.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "model/cow.h"

namespace quorvane::model {

// A slot given as a letter ("a".."z", any case) or an unsigned decimal number
// 0..255 with an optional leading "+" ("07", "+12"); anything else is none.
std::optional<std::uint8_t> letter_slot(std::string_view text);

// The parameter a lane drives. Ordered by variant, then by its data, so lanes
// sort the same way everywhere.
struct AutoParam {
    struct Volume {
        friend auto operator<=>(const Volume&, const Volume&) = default;
    };
    struct Pan {
        std::uint8_t index = 0;  // 0 the first (left) pan value, 1 the second
        friend auto operator<=>(const Pan&, const Pan&) = default;
    };
    struct Mute {
        friend auto operator<=>(const Mute&, const Mute&) = default;
    };
    struct SendLevel {
        std::uint8_t slot = 0;
        friend auto operator<=>(const SendLevel&, const SendLevel&) = default;
    };
    struct SendPan {
        std::uint8_t slot = 0;
        friend auto operator<=>(const SendPan&, const SendPan&) = default;
    };
    struct SendMute {
        std::uint8_t slot = 0;
        friend auto operator<=>(const SendMute&, const SendMute&) = default;
    };
    struct Plugin {
        std::uint8_t slot = 0;  // the insert slot
        std::string param;      // the processor's parameter id
        friend auto operator<=>(const Plugin&, const Plugin&) = default;
        friend bool operator==(const Plugin&, const Plugin&) = default;
    };
    enum class Kind : std::uint8_t { Volume, Pan, Mute, SendLevel, SendPan, SendMute, Plugin };

    std::variant<Volume, Pan, Mute, SendLevel, SendPan, SendMute, Plugin> value;

    AutoParam() = default;  // Volume
    AutoParam(Volume v) : value(v) {}
    AutoParam(Pan v) : value(v) {}
    AutoParam(Mute v) : value(v) {}
    AutoParam(SendLevel v) : value(v) {}
    AutoParam(SendPan v) : value(v) {}
    AutoParam(SendMute v) : value(v) {}
    AutoParam(Plugin v) : value(std::move(v)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }

    // The lowest and highest value a lane of this parameter stores.
    float lowest() const noexcept;
    float highest() const noexcept;
    // Mute lanes hold each value until the next point instead of ramping.
    bool steps() const noexcept { return kind() == Kind::Mute || kind() == Kind::SendMute; }

    // A parameter id: "vol", "pan2", "send_b_level", "plugin:c:cutoff"...
    // (trimmed, ASCII case folded, the plug-in parameter text included).
    static std::optional<AutoParam> parse(std::string_view text);
    // Display text: "volume", "pan 2", "send A level", "insert C cutoff".
    // Not an id: parse does not read labels.
    std::string label() const;

    friend auto operator<=>(const AutoParam&, const AutoParam&) = default;
    friend bool operator==(const AutoParam&, const AutoParam&) = default;
};

struct AutomationPoint {
    std::int64_t at = 0;  // timeline samples
    float value = 0.0f;   // in the parameter's unit

    friend bool operator==(const AutomationPoint&, const AutomationPoint&) = default;
};

using AutomationPoints = std::vector<AutomationPoint>;

// A parameter's breakpoints, kept sorted by strictly increasing position by
// every operation here (a lane read from a file is taken as it stands until the
// session repair sorts it). Between points values ramp linearly; mute lanes step.
struct AutomationLane {
    AutoParam param;
    // Shared between snapshots until written.
    Cow<AutomationPoints> points;
    bool enabled = false;

    // Brings the value into the parameter's range (NaN becomes 0) and replaces
    // the point at that position or inserts one in order.
    void set_point(std::int64_t at, float value);
    // The value at a position: `fallback` on an empty lane, the first value
    // before the first point, the last after the last. Allocates nothing.
    float value_at(std::int64_t at, float fallback) const noexcept;
    // A constant value from start to end (both included), the curve outside the
    // span kept by points just before and after it. Nothing when end <= start.
    void write_range(std::int64_t start, std::int64_t end, float value, float fallback);
    // Removes the points in [start, end); answers how many.
    std::size_t clear_range(std::int64_t start, std::int64_t end);
    // Moves the points at or after `at` by `offset` (not below 0); of points that
    // land on one position only the earliest stays.
    void shift_from(std::int64_t at, std::int64_t offset);
    // Removes inner points that a straight line reproduces within `tolerance`;
    // answers how many.
    std::size_t thin(float tolerance);

    friend bool operator==(const AutomationLane&, const AutomationLane&) = default;
};

enum class AutomationMode : std::uint8_t { Off, Read, Touch, Latch, TouchLatch, Write, Trim };

// "off", "read", "touch", "latch", "touch/latch", "write", "trim".
std::string_view label(AutomationMode mode);
// The JSON name ("TouchLatch").
std::string_view name(AutomationMode mode);
// A label, the label with "_" for "/", or the variant name, ASCII case ignored;
// the text is not trimmed.
std::optional<AutomationMode> automation_mode_from_id(std::string_view text);

void write_json(json::Writer& w, const AutoParam& v);
json::Result<void> read_json(const json::Value& v, AutoParam& out);
void write_json(json::Writer& w, const AutomationPoint& v);
json::Result<void> read_json(const json::Value& v, AutomationPoint& out);
// Points whose value is not finite are left out, with a warning: they would be
// written as null and make the document unreadable (the load repair drops them anyway).
void write_json(json::Writer& w, const AutomationLane& v);
json::Result<void> read_json(const json::Value& v, AutomationLane& out);
void write_json(json::Writer& w, AutomationMode v);
json::Result<void> read_json(const json::Value& v, AutomationMode& out);

}  // namespace quorvane::model
