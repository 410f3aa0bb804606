/*
 * Writes buses and output paths as JSON objects and reads them back. Reading is driven by the
 * field tables, while writing names each key by hand, so a key that is added or renamed must
 * change in both places.
 */
#include "model/bus.h"

#include <array>

#include "json/record.h"
#include "json/writer.h"

namespace quorvane::model {

namespace {

using json::Presence;

// Each entry ties a JSON key to the member it fills.
const std::array<json::FieldSpec, 3> kBusFields = {
    json::field<&Bus::id>("id", Presence::Required),
    json::field<&Bus::name>("name", Presence::Required),
    json::field<&Bus::format>("format", Presence::Required),
};

const std::array<json::FieldSpec, 3> kOutputFields = {
    json::field<&OutputPath::name>("name", Presence::Required),
    json::field<&OutputPath::first_channel>("first_channel", Presence::Required),
    json::field<&OutputPath::format>("format", Presence::Required),
};

}  // namespace

void write_json(json::Writer& w, const Bus& v) {
    w.begin_object();
    w.field("id", v.id);
    w.field("name", v.name);
    w.field("format", v.format);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Bus& out) {
    Bus bus;
    // Reading goes into a local bus, so a failure part way leaves the caller's value as it was.
    if (auto r = json::read_record(v, bus, "Bus", kBusFields); !r) return r;
    out = std::move(bus);
    return {};
}

void write_json(json::Writer& w, const OutputPath& v) {
    w.begin_object();
    w.field("name", v.name);
    w.field("first_channel", v.first_channel);
    w.field("format", v.format);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, OutputPath& out) {
    OutputPath path;
    // As for Bus, out is assigned only once the whole record has been read.
    if (auto r = json::read_record(v, path, "OutputPath", kOutputFields); !r) return r;
    out = std::move(path);
    return {};
}

}  // namespace quorvane::model
