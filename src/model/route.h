#pragma once
// Where a signal comes from or goes to: nowhere, the main output, an internal
// bus, or a hardware path named by text. Routes are not checked against the
// session's buses or output paths here.
#include <cstddef>
#include <string>
#include <variant>

#include "json/error.h"
#include "json/value.h"
#include "model/ids.h"

namespace quorvane::model {

struct Route {
    struct None {
        friend bool operator==(None, None) = default;
    };
    struct Main {
        friend bool operator==(Main, Main) = default;
    };
    struct Bus {
        BusId id;
        friend bool operator==(Bus, Bus) = default;
    };
    struct Hardware {
        std::string name;
        friend bool operator==(const Hardware&, const Hardware&) = default;
    };
    enum class Kind : std::uint8_t { None, Main, Bus, Hardware };

    std::variant<None, Main, Bus, Hardware> value;

    Route() = default;
    Route(None v) : value(v) {}
    Route(Main v) : value(v) {}
    Route(Bus v) : value(v) {}
    Route(Hardware v) : value(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(value.index()); }
    // The bus or the hardware path, or nullptr for another kind.
    const Bus* bus() const { return std::get_if<Bus>(&value); }
    const Hardware* hardware() const { return std::get_if<Hardware>(&value); }

    friend bool operator==(const Route&, const Route&) = default;
};

// "None", "Main", {"Bus": 3}, {"Hardware": "Out 1-2"}.
void write_json(json::Writer& w, const Route& v);
json::Result<void> read_json(const json::Value& v, Route& out);

// The first device input channel a hardware input route's name selects
// ("In 3-4" gives 2; every leading "In " is dropped); 0 for any other route or
// a name without a number. Monitoring and recording read inputs through this
// one parser, so they always agree on the channel.
std::size_t first_input_channel(const Route& route) noexcept;

}  // namespace quorvane::model
