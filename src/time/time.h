#pragma once
// Root of the time library: sample positions, ranges, sample rates and the one
// error type every fallible time operation returns.
//
// A sample position is a signed 64-bit count of samples at the session rate,
// 0 being the session origin; negative positions are legal everywhere.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::time {

using Position = std::int64_t;
using Tick = std::int64_t;

class TimeError {
public:
    // A text that could not be read in some format; `format` names the format
    // ("Bars|Beats", "timecode", ...) and always points at a static string.
    struct Parse {
        std::string text;
        std::string_view format;
        friend bool operator==(const Parse&, const Parse&) = default;
    };
    struct InvalidSampleRate {
        std::uint32_t rate = 0;
        friend bool operator==(const InvalidSampleRate&, const InvalidSampleRate&) = default;
    };
    struct InvalidTempo {
        double bpm = 0.0;
        friend bool operator==(const InvalidTempo&, const InvalidTempo&) = default;
    };
    struct InvalidMeter {
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        friend bool operator==(const InvalidMeter&, const InvalidMeter&) = default;
    };
    using Kind = std::variant<Parse, InvalidSampleRate, InvalidTempo, InvalidMeter>;

    // Built in place: constructing from a whole Kind makes g++ 12 warn falsely
    // under the sanitizers.
    TimeError(Parse e) : kind_(std::in_place_type<Parse>, std::move(e)) {}
    TimeError(InvalidSampleRate e) : kind_(std::in_place_type<InvalidSampleRate>, e) {}
    TimeError(InvalidTempo e) : kind_(std::in_place_type<InvalidTempo>, e) {}
    TimeError(InvalidMeter e) : kind_(std::in_place_type<InvalidMeter>, e) {}

    static TimeError parse(std::string text, std::string_view format);
    static TimeError invalid_sample_rate(std::uint32_t rate);
    static TimeError invalid_tempo(double bpm);
    static TimeError invalid_meter(std::uint32_t numerator, std::uint32_t denominator);

    const Kind& kind() const { return kind_; }

    // "cannot parse `{}` as a {} value", "invalid sample rate {}",
    // "invalid tempo {}", "invalid meter {}/{}".
    std::string message() const;

    friend bool operator==(const TimeError&, const TimeError&) = default;

private:
    Kind kind_;
};

template <class T>
using TimeResult = std::expected<T, TimeError>;

// A real number as messages show it: the shortest decimal text that reads back
// to the same value, never with an exponent, whole values without a point
// ("1200", "2.5"), and "NaN", "inf", "-inf".
std::string format_real(double v);

// A span of the timeline. No invariant: `end` may lie before `start`.
struct Range {
    Position start = 0;
    Position end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// A sample rate in Hz. `create` enforces the valid span; reading from JSON does not.
struct SampleRate {
    static constexpr std::uint32_t kMin = 8000;
    static constexpr std::uint32_t kMax = 768000;

    std::uint32_t hz = 48000;

    static TimeResult<SampleRate> create(std::uint32_t hz);

    friend bool operator==(const SampleRate&, const SampleRate&) = default;
};

void write_json(json::Writer& w, const Range& v);
json::Result<void> read_json(const json::Value& v, Range& out);
// A bare JSON number.
void write_json(json::Writer& w, const SampleRate& v);
json::Result<void> read_json(const json::Value& v, SampleRate& out);

}  // namespace quorvane::time

template <>
struct fmt::formatter<quorvane::time::TimeError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const quorvane::time::TimeError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
