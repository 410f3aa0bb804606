/*
 * Builds and words the errors of the time library, prints real numbers without exponents, and
 * moves ranges and sample rates to and from JSON. The factory functions wrap their arguments in
 * one alternative of the error's variant, and message() turns whichever is held into text, passing
 * tempos through format_real. Both JSON readers fill a local first and assign the output only once
 * reading has succeeded, so a failure leaves the caller's value as it was.
 */
#include "time/time.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "json/writer.h"

namespace quorvane::time {

TimeError TimeError::parse(std::string text, std::string_view format) {
    return TimeError(Parse{std::move(text), format});
}

TimeError TimeError::invalid_sample_rate(std::uint32_t rate) { return TimeError(InvalidSampleRate{rate}); }

TimeError TimeError::invalid_tempo(double bpm) { return TimeError(InvalidTempo{bpm}); }

TimeError TimeError::invalid_meter(std::uint32_t numerator, std::uint32_t denominator) {
    return TimeError(InvalidMeter{numerator, denominator});
}

std::string TimeError::message() const {
    // std::visit needs an overload for each alternative, so adding one to Kind without a matching
    // operator() here stops the build.
    struct Visitor {
        std::string operator()(const Parse& e) const {
            return fmt::format("cannot parse `{}` as a {} value", e.text, e.format);
        }
        std::string operator()(const InvalidSampleRate& e) const {
            return fmt::format("invalid sample rate {}", e.rate);
        }
        std::string operator()(const InvalidTempo& e) const { return "invalid tempo " + format_real(e.bpm); }
        std::string operator()(const InvalidMeter& e) const {
            return fmt::format("invalid meter {}/{}", e.numerator, e.denominator);
        }
    };
    return std::visit(Visitor{}, kind_);
}

std::string format_real(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The shortest round-trip digits come from the scientific form ("1.25e+02");
    // they are then laid out without an exponent ("125", "0.0000001").
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (r.ec != std::errc{}) return fmt::format("{}", v);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    // Dropping the point leaves the bare significant digits: "1.25e+02" gives "125" with exponent
    // 2.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_at + 1);
    // from_chars accepts a leading minus but no plus, so with "+02" left whole the exponent would
    // stay 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int count = static_cast<int>(digits.size());
    // No digit falls after the point, so zeros fill up to the units place: 1200 is "1.2e+03",
    // digits "12", and 3 - 1 = 2 zeros follow.
    if (exponent >= count - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
    } else if (exponent >= 0) {
        // The point falls inside the digits: 2.5 has digits "25" and exponent 0, so one digit goes
        // before it.
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
        out += "0.";
        // For 0.00125, "1.25e-03", two zeros stand between the point and "125".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

TimeResult<SampleRate> SampleRate::create(std::uint32_t hz) {
    // Both ends are accepted: 8000 and 768000 pass, 7999 and 768001 return the error.
    if (hz < kMin || hz > kMax) return std::unexpected(TimeError::invalid_sample_rate(hz));
    return SampleRate{hz};
}

void write_json(json::Writer& w, const Range& v) {
    w.begin_object();
    w.field("start", v.start);
    w.field("end", v.end);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Range& out) {
    static constexpr json::FieldSpec fields[] = {
        json::field<&Range::start>("start"),
        json::field<&Range::end>("end"),
    };
    Range r;
    if (auto res = json::read_record(v, r, "Range", fields); !res) return res;
    out = r;
    return {};
}

void write_json(json::Writer& w, const SampleRate& v) { w.unsigned_integer(v.hz); }

json::Result<void> read_json(const json::Value& v, SampleRate& out) {
    std::uint32_t hz = 0;
    if (auto res = json::read_json(v, hz); !res) return res;
    out.hz = hz;
    return {};
}

}  // namespace quorvane::time
