#pragma once
// Internal buses and named groups of hardware output channels.
#include <cstdint>
#include <string>

#include "json/error.h"
#include "json/value.h"
#include "model/channel_format.h"
#include "model/ids.h"

namespace quorvane::model {

struct Bus {
    BusId id;
    // Looked up by the session without regard to ASCII case.
    std::string name;
    ChannelFormat format;

    friend bool operator==(const Bus&, const Bus&) = default;
};

struct OutputPath {
    // A hardware route names the path by this.
    std::string name;
    // The device channel, from 0, that carries the path's first channel.
    std::uint16_t first_channel = 0;
    ChannelFormat format;

    friend bool operator==(const OutputPath&, const OutputPath&) = default;
};

void write_json(json::Writer& w, const Bus& v);
json::Result<void> read_json(const json::Value& v, Bus& out);
void write_json(json::Writer& w, const OutputPath& v);
json::Result<void> read_json(const json::Value& v, OutputPath& out);

}  // namespace quorvane::model
