#include "model/send.h"

#include <array>
#include <cmath>

#include "json/record.h"
#include "json/writer.h"

namespace quorvane::model {

namespace {

using json::Presence;

float finite_or(float v, float replacement) { return std::isfinite(v) ? v : replacement; }

const std::array<json::FieldSpec, 6> kSurroundFields = {
    json::field<&SurroundPan::x>("x", Presence::Defaulted),
    json::field<&SurroundPan::y>("y", Presence::Defaulted),
    json::field<&SurroundPan::z>("z", Presence::Defaulted),
    json::field<&SurroundPan::divergence>("divergence", Presence::Defaulted),
    json::field<&SurroundPan::center>("center", Presence::Defaulted),
    json::field<&SurroundPan::lfe_db>("lfe_db", Presence::Defaulted),
};

const std::array<json::FieldSpec, 7> kSendFields = {
    json::field<&SendSlot::target>("target", Presence::Required),
    json::field<&SendSlot::level_db>("level_db", Presence::Required),
    json::field<&SendSlot::pan>("pan", Presence::Required),
    json::field<&SendSlot::mute>("mute", Presence::Required),
    json::field<&SendSlot::pre_fader>("pre_fader", Presence::Required),
    json::field<&SendSlot::follow_main_pan>("follow_main_pan", Presence::Defaulted),
    json::field<&SendSlot::surround>("surround", Presence::Defaulted),
};

}  // namespace

void write_json(json::Writer& w, const SurroundPan& v) {
    const SurroundPan d;
    w.begin_object();
    w.field("x", finite_or(v.x, d.x));
    w.field("y", finite_or(v.y, d.y));
    w.field("z", finite_or(v.z, d.z));
    w.field("divergence", finite_or(v.divergence, d.divergence));
    w.field("center", finite_or(v.center, d.center));
    w.field("lfe_db", finite_or(v.lfe_db, d.lfe_db));
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, SurroundPan& out) {
    SurroundPan pan;
    if (auto r = json::read_record(v, pan, "SurroundPan", kSurroundFields); !r) return r;
    out = pan;
    return {};
}

void write_json(json::Writer& w, const SendSlot& v) {
    w.begin_object();
    w.field("target", v.target);
    w.field("level_db", finite_or(v.level_db, -144.0f));
    w.field("pan", finite_or(v.pan, 0.0f));
    w.field("mute", v.mute);
    w.field("pre_fader", v.pre_fader);
    w.field("follow_main_pan", v.follow_main_pan);
    w.field("surround", v.surround);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, SendSlot& out) {
    SendSlot send;
    if (auto r = json::read_record(v, send, "SendSlot", kSendFields); !r) return r;
    out = std::move(send);
    return {};
}

}  // namespace quorvane::model
