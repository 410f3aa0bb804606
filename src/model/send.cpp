/*
 * Writes and reads sends and the surround positions that sends and strips hold. Each record has a
 * key table for reading and a writer that puts out the same keys, so the two change together.
 * Neither reader clamps anything itself; ranges are restored later by Mixer::sanitize, which also
 * reaches the position inside a send.
 */
#include "model/send.h"

#include <array>

#include "json/record.h"
#include "json/writer.h"
#include "model/file_numbers.h"

namespace quorvane::model {

namespace {

using json::Presence;

// No key is Required here, unlike in the send table below.
const std::array<json::FieldSpec, 6> kSurroundFields = {
    json::field<&SurroundPan::x>("x", Presence::Defaulted),
    json::field<&SurroundPan::y>("y", Presence::Defaulted),
    json::field<&SurroundPan::z>("z", Presence::Defaulted),
    json::field<&SurroundPan::divergence>("divergence", Presence::Defaulted),
    json::field<&SurroundPan::center>("center", Presence::Defaulted),
    json::field<&SurroundPan::lfe_db>("lfe_db", Presence::Defaulted),
};

// The five Required keys are the basic send; follow_main_pan and surround may be missing from a
// file.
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
    // A default position supplies the replacements, so a NaN y is written as 1, the front.
    // Changing an initializer in SurroundPan changes what is written here, and fix_surround in
    // mixer.cpp has to follow.
    const SurroundPan d;
    w.begin_object();
    w.field("x", finite_for_file(v.x, d.x, "a surround position's x"));
    w.field("y", finite_for_file(v.y, d.y, "a surround position's y"));
    w.field("z", finite_for_file(v.z, d.z, "a surround position's z"));
    w.field("divergence", finite_for_file(v.divergence, d.divergence, "a surround position's divergence"));
    w.field("center", finite_for_file(v.center, d.center, "a surround position's centre share"));
    w.field("lfe_db", finite_for_file(v.lfe_db, d.lfe_db, "a surround position's LFE level"));
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, SurroundPan& out) {
    // A separate record takes the values, so an error partway leaves out untouched.
    SurroundPan pan;
    if (auto r = json::read_record(v, pan, "SurroundPan", kSurroundFields); !r) return r;
    out = pan;
    return {};
}

void write_json(json::Writer& w, const SendSlot& v) {
    w.begin_object();
    w.field("target", v.target);
    // The replacement is -144, not the member's initial 0: a level that was lost must not come
    // back at full 0 dB. Mixer::sanitize picks the same value.
    w.field("level_db", finite_for_file(v.level_db, -144.0f, "a send's level"));
    w.field("pan", finite_for_file(v.pan, 0.0f, "a send's pan"));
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
