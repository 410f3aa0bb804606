/*
 * Builds, repairs, writes and reads a channel strip. The key table carries no ranges, so a strip
 * filled by read_json still needs sanitize, which repair_session runs on each track after loading.
 * Writing swaps non-finite numbers for replacements without changing the strip itself. Those
 * replacements are spelled out both in sanitize and in write_json and must stay equal, or a save
 * would keep other values than a repair gives.
 */
#include "model/mixer.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "json/record.h"
#include "json/writer.h"
#include "model/file_numbers.h"

namespace quorvane::model {

namespace {

// The one repair rule: a non-finite value takes the replacement, then the
// value is clamped into [low, high].
void fix(float& v, float replacement, float low, float high) {
    // This test has to come first: NaN compares false with both bounds and would pass the clamps
    // unchanged. An infinite volume becomes 0 here, not the 12 that clamping alone would give.
    if (!std::isfinite(v)) v = replacement;
    if (v < low) v = low;
    if (v > high) v = high;
}

// The replacements equal the member initializers of SurroundPan, which its writer uses for the
// same purpose; change both together.
void fix_surround(SurroundPan& s) {
    fix(s.x, 0.0f, -1.0f, 1.0f);
    fix(s.y, 1.0f, -1.0f, 1.0f);
    fix(s.z, 0.0f, 0.0f, 1.0f);
    fix(s.divergence, 0.0f, 0.0f, 1.0f);
    fix(s.center, 100.0f, 0.0f, 100.0f);
    fix(s.lfe_db, -144.0f, -144.0f, 12.0f);
}

using json::Presence;

// Holds the same keys that write_json puts out, so a new member needs an entry here, a line there
// and a larger array size.
const std::array<json::FieldSpec, 16> kMixerFields = {
    json::field<&Mixer::volume_db>("volume_db", Presence::Required),
    json::field<&Mixer::pan>("pan", Presence::Required),
    json::field<&Mixer::mute>("mute", Presence::Required),
    json::field<&Mixer::solo>("solo", Presence::Required),
    json::field<&Mixer::solo_safe>("solo_safe", Presence::Defaulted),
    json::field<&Mixer::record_arm>("record_arm", Presence::Defaulted),
    json::field<&Mixer::input_monitor>("input_monitor", Presence::Defaulted),
    json::field<&Mixer::phase_invert>("phase_invert", Presence::Defaulted),
    json::field<&Mixer::input>("input", Presence::Required),
    json::field<&Mixer::output>("output", Presence::Required),
    json::field<&Mixer::inserts>("inserts", Presence::Required),
    json::field<&Mixer::sends>("sends", Presence::Required),
    json::field<&Mixer::automation_mode>("automation_mode", Presence::Required),
    json::field<&Mixer::trim_db>("trim_db", Presence::Defaulted),
    json::field<&Mixer::vca>("vca", Presence::Defaulted),
    json::field<&Mixer::surround>("surround", Presence::Defaulted),
};

}  // namespace

Mixer Mixer::make(ChannelFormat format) {
    // Only pan depends on the format; the slots, the routes and the rest come from the member
    // initializers.
    Mixer m;
    if (format.kind() == ChannelFormat::Mono) {
        m.pan = {0.0f};
    } else if (format.kind() == ChannelFormat::Stereo) {
        m.pan = {-1.0f, 1.0f};
    }
    return m;
}

void Mixer::sanitize() {
    fix(volume_db, 0.0f, -144.0f, 12.0f);
    for (float& p : pan) fix(p, 0.0f, -1.0f, 1.0f);
    // A shorter list gains empty slots and a longer one loses its tail: of 12 inserts, the last
    // two go.
    inserts.resize(kStripSlots);
    sends.resize(kStripSlots);
    for (auto& send : sends) {
        if (!send) continue;
        // A non-finite send level falls to the bottom of the range, unlike the strip's volume,
        // which goes to 0 dB.
        fix(send->level_db, -144.0f, -144.0f, 12.0f);
        fix(send->pan, 0.0f, -1.0f, 1.0f);
        if (send->surround) fix_surround(*send->surround);
    }
    if (surround) fix_surround(*surround);
    fix(trim_db, 0.0f, -144.0f, 24.0f);
}

void write_json(json::Writer& w, const Mixer& v) {
    w.begin_object();
    w.field("volume_db", finite_for_file(v.volume_db, 0.0f, "a strip's volume"));
    w.key("pan");
    w.begin_array();
    for (std::size_t i = 0; i < v.pan.size(); ++i) {
        // The warning text counts from 1, so index 0 is named "pan value 1".
        write_json(w, finite_for_file(v.pan[i], 0.0f, fmt::format("pan value {} of a strip", i + 1)));
    }
    w.end_array();
    w.field("mute", v.mute);
    w.field("solo", v.solo);
    w.field("solo_safe", v.solo_safe);
    w.field("record_arm", v.record_arm);
    w.field("input_monitor", v.input_monitor);
    w.field("phase_invert", v.phase_invert);
    w.field("input", v.input);
    w.field("output", v.output);
    w.field("inserts", v.inserts);
    w.field("sends", v.sends);
    w.field("automation_mode", v.automation_mode);
    w.field("trim_db", finite_for_file(v.trim_db, 0.0f, "a strip's input trim"));
    w.field("vca", v.vca);
    w.field("surround", v.surround);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Mixer& out) {
    // Filled aside and moved over only on success, so a failed read leaves the caller's strip as
    // it was.
    Mixer m;
    if (auto r = json::read_record(v, m, "Mixer", kMixerFields); !r) return r;
    out = std::move(m);
    return {};
}

}  // namespace quorvane::model
