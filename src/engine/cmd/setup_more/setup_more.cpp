// The studio setup commands. Every setting lives in the session (typed fields
// or the settings store), so it is saved with the session and, for the
// undoable rows, undone with it. Device, disk, peripheral and MIDI settings
// are only kept and answered here.
#include "engine/cmd/setup_more/setup_more.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/numeric.h"
#include "base/utf8.h"
#include "engine/cmd/params.h"
#include "engine/cmd/more_util.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "json/writer.h"
#include "model/session.h"
#include "time/timecode.h"

namespace quorvane::engine::cmd::setup_more {

namespace store = cmd::more_util;

namespace {

// An absent key and a value of another type both give nullopt, which callers take as "leave the
// setting as it is". A 1 or "true" is therefore ignored, not converted.
std::optional<bool> bool_param(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// A whole number that is not negative (a float with no fraction counts);
// larger ones are capped, since every reader clamps them anyway.
std::optional<std::uint64_t> whole_param(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr) return std::nullopt;
    // The order of the type tests matters: is_number_integer is also true for unsigned values, so
    // the unsigned case has to be taken first or it would be refused with the negatives.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) return std::nullopt;  // negative
    if (!v->is_number_float()) return std::nullopt;
    const double d = v->get<double>();
    // 512.0 passes and gives 512, while 512.5, -1.0 and infinity give nullopt, which leaves the
    // caller's setting unchanged.
    if (!std::isfinite(d) || d < 0 || d != std::floor(d)) return std::nullopt;
    // The cap is applied before the cast because converting a double that does not fit the integer
    // type is undefined behaviour.
    return d >= 1e18 ? std::uint64_t{1'000'000'000'000'000'000} : static_cast<std::uint64_t>(d);
}

// Accepts integers as well as floats. Infinity and NaN are dropped here because the callers clamp
// and round the result, and a NaN would pass straight through a clamp.
std::optional<double> finite_param(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

template <class T>
json::Value to_value(const T& v) {
    // Runs the model's own write_json on the value, so an answer has the same shape as that type's
    // written JSON. The inner block ends the writer's life before the result is returned.
    json::Value out;
    {
        json::Writer w(out);
        write_json(w, v);
    }
    return out;
}

// Reads a stored number for an answer. A missing or non-finite entry yields the fallback, which is
// only reported and not written back to the store.
double value_or(const model::EditState& edit, std::string_view name, double fallback) {
    const auto v = edit.value(name);
    return v && std::isfinite(*v) ? *v : fallback;
}

// The start of the edit selection, never before the session start.
std::int64_t insertion_point(const model::Session& s) { return std::max<std::int64_t>(edit_of(s).selection.start, 0); }

// Computed from the rate's numerator and denominator, so fractional rates keep their fraction:
// 48000 samples at 30000/1001 frames per second gives 48000 * 1001 / 30000 = 1601.6 samples per
// frame. Callers must round after multiplying by the frame count, not before.
double samples_per_frame(const model::Session& s) {
    const auto rate = frame_rate_of(s);
    return static_cast<double>(sample_rate_of(s)) * time::denominator_real(rate) / time::numerator_real(rate);
}

// Splits text into UTF-8 characters; bytes that are not well-formed count as
// one character each.
std::vector<std::string_view> characters(std::string_view text) {
    // The returned views point into the caller's text, so that text has to outlive them.
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        // Decoding can report a length of 0 for bytes that are not well-formed; the minimum of 1
        // keeps the loop moving forward instead of spinning on the same byte.
        const std::size_t n = std::max<std::size_t>(base::decode_utf8(text, i).length, 1);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// ---- click, count-off, timecode and offsets ----

struct ClickNumber {
    // One numeric click setting: `key` is its name in both the request and the answer, `name` its
    // key in the session's store, `low` and `high` the accepted range, and `fallback` what is
    // answered while nothing usable is stored.
    const char* key;
    const char* name;
    double low;
    double high;
    double fallback;
};
// This one table drives both the storing and the answering loop of click_countoff, so a new
// numeric click setting needs just a row here. Each fallback has to lie inside its own range.
constexpr std::array<ClickNumber, 5> kClick{{
    {"volume_db", "click.volume_db", -60, 12, -6},
    {"accent_note", "click.accent_note", 0, 127, 84},
    {"normal_note", "click.normal_note", 0, 127, 72},
    {"accent_velocity", "click.accent_velocity", 1, 127, 127},
    {"normal_velocity", "click.normal_velocity", 1, 127, 100},
}};

// Changes whatever settings the request names and then answers the full state, so a request with
// no parameters works as a query.
CommandResult click_countoff(Engine& engine, std::string_view, const json::Value& params) {
    model::EditState& edit = edit_mut(engine.session_mut());
    for (const auto& c : kClick) store::store_value(edit, params, c.key, c.name, c.low, c.high);
    if (auto on = bool_param(params, "countoff")) edit.countoff = *on;
    // Clamped while still 64 bits wide and narrowed afterwards, so a huge request becomes 16
    // rather than wrapping to a small number. A request for 0 bars becomes 1; turning the
    // count-off off is the job of `countoff`.
    if (auto bars = whole_param(params, "countoff_bars")) edit.countoff_bars = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*bars, 1, 16));
    if (auto only = bool_param(params, "only_during_record")) edit.set_flag("click.only_during_record", *only);
    json::Value out = json::Value::object();
    for (const auto& c : kClick) out[c.key] = value_or(edit, c.name, c.fallback);
    out["countoff"] = edit.countoff;
    out["countoff_bars"] = edit.countoff_bars;
    out["only_during_record"] = edit.flag("click.only_during_record");
    return out;
}

// Moves the session's start timecode so that the insertion point reads the requested time; no clip
// is moved. At 48000 samples and 25 frames per second, 01:00:00:00 is sample 172800000, so with
// the insertion point at sample 48000 the start becomes 172752000.
CommandResult current_timecode(Engine& engine, std::string_view id, const json::Value& params) {
    auto text = string_param(params, "timecode");
    if (!text) return std::unexpected(bad(id, "`timecode` required (HH:MM:SS:FF)"));
    auto tc = time::Timecode::parse(*text);
    if (!tc) return std::unexpected(bad(id, tc.error().message()));
    // The session is taken for change only after the text has parsed, so a refused request leaves
    // it untouched.
    model::Session& s = engine.session_mut();
    const std::int64_t samples = tc->to_samples(frame_rate_of(s), sample_rate_of(s));
    const std::int64_t at = insertion_point(s);
    // Saturating: a far timecode against a far insertion point must not wrap
    // into a start on the other side of zero.
    s.timecode_start = base::sat_sub(samples, at);
    json::Value out = json::Value::object();
    out["timecode_start"] = s.timecode_start;
    out["at"] = at;
    return out;
}

// A signed decimal integer: an optional sign and digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    // The sign is taken off by hand because from_chars does not accept a leading plus. Once it is
    // gone only digits may remain, so "--5", "+" and "1 2" give nullopt.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t v = 0;
    // A digit string too large for 64 bits makes from_chars report an error, which becomes nullopt
    // instead of a wrapped number.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // v cannot be negative here, so negating it cannot overflow. The cost is that the lowest
    // 64-bit value, whose magnitude does not fit, is refused above.
    return negative ? -v : v;
}

// The feet+frames counterpart of current_timecode: it stores the count the session starts at so
// that the insertion point reads the requested one. With 16 frames to the foot, 12+08 is frame
// 200; if the insertion point is at frame 150, the stored start is 50.
CommandResult current_feet_frames(Engine& engine, std::string_view id, const json::Value& params) {
    auto text = string_param(params, "feet_frames");
    if (!text) return std::unexpected(bad(id, "`feet_frames` required (F+FF)"));
    // The split is at the first plus, so a plus sign in front of the feet leaves the feet part
    // empty and is refused as bad feet. Spaces around either number are trimmed before parsing.
    const auto plus = text->find('+');
    if (plus == std::string::npos) return std::unexpected(bad(id, "use F+FF, e.g. 12+08"));
    const std::string_view all(*text);
    auto feet = parse_signed(base::trim_unicode_space(all.substr(0, plus)));
    if (!feet) return std::unexpected(bad(id, "bad feet"));
    auto frames = parse_signed(base::trim_unicode_space(all.substr(plus + 1)));
    if (!frames) return std::unexpected(bad(id, "bad frames"));
    // The upper bound on feet also keeps the multiplication below small: the largest accepted
    // count is 10000000 * 16 + 15 = 160000015.
    if (*feet < 0 || *feet > 10'000'000 || *frames < 0 || *frames > 15)
        return std::unexpected(bad(id, "feet must be 0.. and frames 0..15"));
    model::Session& s = engine.session_mut();
    const std::int64_t here = time::frames_at(frame_rate_of(s), insertion_point(s), sample_rate_of(s));
    // The result is negative when the insertion point lies further in than the requested count:
    // 0+00 at frame 150 stores -150.
    const std::int64_t start = base::sat_sub(*feet * 16 + *frames, here);
    // The widest finite range is passed because the start has no natural limits here and may be
    // negative.
    edit_mut(s).set_value("feet_frames.start", static_cast<double>(start), -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::max());
    json::Value out = json::Value::object();
    out["feet_frames_start"] = start;
    return out;
}

// Shared body of the two sync offsets, which differ only in the store key. The offset is kept in
// whole samples however it was sent; a request with neither parameter just answers the stored one.
CommandResult offset_setting(Engine& engine, std::string_view key, const json::Value& params) {
    model::Session& s = engine.session_mut();
    const double spf = samples_per_frame(s);
    // One hour of samples at the session's rate, the largest offset accepted in either direction.
    const double limit = static_cast<double>(sample_rate_of(s)) * 3600.0;
    std::optional<double> samples;
    // `frames` wins when both parameters are usable, and `samples` is looked at only if `frames`
    // is missing or not a finite number. Two frames at 48000 samples and 25 frames per second
    // store 2 * 1920 = 3840; fractions of a frame are allowed and rounded to the nearest sample.
    if (auto frames = finite_param(params, "frames"))
        samples = static_cast<double>(base::saturating_round(std::clamp(*frames, -10000.0, 10000.0) * spf));
    else if (auto raw = finite_param(params, "samples"))
        samples = static_cast<double>(base::saturating_round(std::clamp(*raw, -limit, limit)));
    if (samples) edit_mut(s).set_value(key, *samples, -limit, limit);
    // Read back from the store rather than echoed, so the answer reflects what was really kept.
    const double stored = value_or(edit_of(s), key, 0.0);
    json::Value out = json::Value::object();
    out["samples"] = stored;
    // Frames are derived from the stored samples at the current frame rate, so they can differ
    // slightly from the number sent, and they change if the rate does. The small minimum keeps the
    // division from dividing by zero.
    out["frames"] = stored / std::max(spf, 0.000000001);
    return out;
}

CommandResult external_timecode_offset(Engine& engine, std::string_view, const json::Value& params) {
    return offset_setting(engine, "sync.external_offset", params);
}

CommandResult video_sync_offset(Engine& engine, std::string_view, const json::Value& params) {
    return offset_setting(engine, "video.sync_offset", params);
}

// ---- MIDI setup ----

constexpr std::array<std::string_view, 8> kFilterKinds{"notes",   "pitch_bend", "mono_aftertouch", "poly_aftertouch",
                                                       "program", "cc",         "sysex",           "realtime"};

// The first 64 string elements of an array parameter.
std::vector<std::string> names_param(const json::Value& params, std::string_view key) {
    // Elements of other types are skipped and do not use up the limit. A missing parameter and an
    // empty array both give an empty list, so a caller that must tell them apart has to check the
    // parameter itself.
    std::vector<std::string> out;
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_array()) return out;
    for (const auto& e : *v) {
        if (out.size() == 64) break;
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

CommandResult midi_studio(Engine& engine, std::string_view, const json::Value& params) {
    model::EditState& edit = edit_mut(engine.session_mut());
    const json::Value* devices = member(params, "devices");
    // Checked here because names_param cannot show whether the list was sent. Without this test, a
    // plain query would overwrite the stored devices with an empty list.
    if (devices != nullptr && devices->is_array()) {
        std::string joined;
        const auto names = names_param(params, "devices");
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The list is stored as one text with a bar between names. The reading loop below
            // splits on the same character, so the two have to change together.
            if (i > 0) joined += '|';
            joined += names[i];
        }
        store::set_text(edit, "midi.studio.devices", joined);
    }
    json::Value list = json::Value::array();
    if (auto text = store::text(edit, "midi.studio.devices")) {
        std::string_view rest(*text);
        for (;;) {
            // For "A|B" the first pass pushes A and drops "A|", and the second finds no bar,
            // pushes B and stops. A stored text without a bar gives one name.
            const auto bar = rest.find('|');
            list.push_back(std::string(rest.substr(0, bar)));
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
    }
    json::Value out = json::Value::object();
    out["devices"] = std::move(list);
    return out;
}

CommandResult midi_beat_clock(Engine& engine, std::string_view, const json::Value& params) {
    model::EditState& edit = edit_mut(engine.session_mut());
    if (auto on = bool_param(params, "enabled")) edit.set_flag("midi.beat_clock", *on);
    store::store_value(edit, params, "offset", "midi.beat_clock.offset", -10'000'000, 10'000'000);
    if (auto dest = string_param(params, "destination")) store::set_text(edit, "midi.beat_clock.destination", *dest);
    json::Value out = json::Value::object();
    out["enabled"] = edit.flag("midi.beat_clock");
    out["offset"] = value_or(edit, "midi.beat_clock.offset", 0.0);
    // With no stored destination the answer carries null, so the caller can tell "not chosen" from
    // a device name.
    const auto dest = store::text(edit, "midi.beat_clock.destination");
    out["destination"] = dest ? json::Value(*dest) : json::Value(nullptr);
    return out;
}

// Switches each known kind in the array. Unlike names_param it has no limit on the length of the
// array, as nothing is collected.
void set_kinds(model::EditState& edit, const json::Value& params, std::string_view key, bool on) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_array()) return;
    for (const auto& e : *v) {
        if (!e.is_string()) continue;
        const auto kind = e.get<std::string>();
        // The flag name is built from the request's text, so only kinds in the fixed list get
        // through; anything else is passed over without an error and creates no flag.
        if (std::ranges::find(kFilterKinds, kind) != kFilterKinds.end()) edit.set_flag("midi.filter." + kind, on);
    }
}

CommandResult midi_filter(Engine& engine, std::string_view, const json::Value& params) {
    model::EditState& edit = edit_mut(engine.session_mut());
    // `filter` is applied before `allow`, so a kind named in both lists ends up allowed.
    set_kinds(edit, params, "filter", true);
    set_kinds(edit, params, "allow", false);
    json::Value list = json::Value::array();
    // Walking the fixed list instead of the flags gives the answer a steady order, whatever order
    // the kinds were switched in.
    for (auto kind : kFilterKinds)
        if (edit.flag(fmt::format("midi.filter.{}", kind))) list.push_back(std::string(kind));
    json::Value out = json::Value::object();
    out["filtered"] = std::move(list);
    return out;
}

// Names go through device_key first, so enabling and disabling reach the same flag even when the
// two spellings differ in outer spaces or removed characters.
void set_inputs(model::EditState& edit, const json::Value& params, std::string_view key, bool on) {
    for (const auto& name : names_param(params, key)) {
        if (base::trim_unicode_space(name).empty()) continue;
        // A name made only of removed characters gives no key: nothing to switch.
        const std::string k = device_key(name);
        if (!k.empty()) edit.set_flag("midi.input." + k, on);
    }
}

CommandResult midi_inputs(Engine& engine, std::string_view, const json::Value& params) {
    model::EditState& edit = edit_mut(engine.session_mut());
    // Enabling comes first, so an input named in both lists ends up disabled.
    set_inputs(edit, params, "enable", true);
    set_inputs(edit, params, "disable", false);
    constexpr std::string_view prefix = "midi.input.";
    json::Value list = json::Value::array();
    // The enabled inputs are found by scanning the session's flags for the prefix. What comes back
    // is the cleaned key from device_key, which may not match the name the caller sent.
    for (const auto& f : *edit.flags)
        if (f.starts_with(prefix)) list.push_back(f.substr(prefix.size()));
    json::Value out = json::Value::object();
    out["enabled"] = std::move(list);
    return out;
}

// ---- hardware, playback engine, record folders and peripherals ----

CommandResult engine_answer(const model::Session& s) {
    const model::EditState& edit = edit_of(s);
    json::Value out = json::Value::object();
    const auto device = store::text(edit, "engine.device");
    out["device"] = device ? json::Value(*device) : json::Value(nullptr);
    out["buffer_size"] = value_or(edit, "engine.buffer_size", 1024.0);
    out["sample_rate"] = sample_rate_of(s);
    out["bit_depth"] = to_value(s.bit_depth);
    out["delay_compensation"] = edit.delay_compensation;
    return out;
}

// Bound directly to the hardware row and also called by playback_engine, so a setting added here
// becomes available through both.
CommandResult engine_settings(Engine& engine, std::string_view, const json::Value& params) {
    model::EditState& edit = edit_mut(engine.session_mut());
    if (auto n = whole_param(params, "buffer_size")) {
        // Clamping before rounding up to a power of two keeps bit_ceil away from values whose next
        // power of two would not fit. Since both limits are powers of two, the result stays in
        // range: 300 becomes 512, 5000 becomes 8192 and 0 becomes 16.
        const auto frames = std::bit_ceil(std::clamp<std::uint64_t>(*n, 16, 8192));
        edit.set_value("engine.buffer_size", static_cast<double>(frames), 16, 8192);
    }
    if (auto device = string_param(params, "device")) store::set_text(edit, "engine.device", *device);
    return engine_answer(engine.session());
}

CommandResult playback_engine(Engine& engine, std::string_view id, const json::Value& params) {
    // This switch belongs to this row alone: setup.hardware ignores the parameter, although its
    // answer shows the state. It is set before engine_settings runs so that the answer built there
    // includes it.
    if (auto on = bool_param(params, "delay_compensation")) edit_mut(engine.session_mut()).delay_compensation = *on;
    return engine_settings(engine, id, params);
}

CommandResult disk_allocation(Engine& engine, std::string_view id, const json::Value& params) {
    // An error in the track parameter ends the command before anything is stored. Leaving the
    // parameter out is not an error: the path then becomes the session-wide root folder.
    auto track = track_param(engine, id, params, "track");
    if (!track) return std::unexpected(track.error());
    model::Session& s = engine.session_mut();
    // The folder is only recorded; nothing is created on disk here.
    if (auto path = string_param(params, "path"))
        store::set_text(edit_mut(s), *track ? fmt::format("disk.track.{}", (*track)->value) : std::string("disk.root"),
                        *path);
    // The default root is filled in for the answer only, so the store still shows that no root was
    // chosen.
    const std::string root = store::text(edit_of(s), "disk.root").value_or("Audio Files");
    json::Value list = json::Value::array();
    for (const auto& t : s.tracks) {
        if (t->kind != model::TrackKind::Audio) continue;
        json::Value entry = json::Value::object();
        entry["track"] = t->id.value;
        entry["name"] = t->name;
        // Folders are keyed by track id, so renaming a track does not lose its folder. A track
        // without one of its own reports the root, and therefore follows later changes to the
        // root.
        entry["path"] = store::text(edit_of(s), fmt::format("disk.track.{}", t->id.value)).value_or(root);
        list.push_back(std::move(entry));
    }
    json::Value out = json::Value::object();
    out["root"] = root;
    out["tracks"] = std::move(list);
    return out;
}

// A peripheral setting name: ASCII letters, digits, "-", "." and "_" only, at most 64.
std::string peripheral_name(std::string_view key) {
    // Other characters are dropped, not replaced, so "Pad 1/A" becomes "Pad1A". The limit counts
    // the characters kept, and a key with none to keep gives an empty name, which the caller
    // skips.
    std::string out;
    for (char c : key) {
        if (out.size() == 64) break;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (keep) out += c;
    }
    return out;
}

// Stores free-form settings under the prefix, choosing the place by JSON type: booleans become
// flags, finite numbers become values and strings become text. Null, arrays and objects are passed
// over.
CommandResult peripherals(Engine& engine, std::string_view, const json::Value& params) {
    model::EditState& edit = edit_mut(engine.session_mut());
    constexpr std::string_view prefix = "peripherals.";
    if (const json::Value* settings = member(params, "settings"); settings != nullptr && settings->is_object()) {
        std::size_t taken = 0;
        // The count rises for every entry visited, including skipped ones, so it bounds the work
        // done for one request and not just the number of settings stored.
        for (auto it = settings->begin(); it != settings->end() && taken < 256; ++it, ++taken) {
            const std::string name = peripheral_name(it.key());
            if (name.empty()) continue;
            const std::string full = std::string(prefix) + name;
            const json::Value& v = it.value();
            if (v.is_boolean()) {
                edit.set_flag(full, v.get<bool>());
            } else if (v.is_number()) {
                const double d = v.get<double>();
                if (std::isfinite(d))
                    edit.set_value(full, d, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
            } else if (v.is_string()) {
                store::set_text(edit, full, v.get<std::string>());
            }
        }
    }
    json::Value flags = json::Value::array();
    // These names keep the full prefix, unlike the list midi_inputs answers, where it is cut off.
    for (const auto& f : *edit.flags)
        if (f.starts_with(prefix)) flags.push_back(f);
    json::Value out = json::Value::object();
    out["values"] = store::values_with_prefix(edit, prefix);
    out["flags"] = std::move(flags);
    return out;
}

// ---- buses and output paths ----

json::Value io_state(const model::Session& s) {
    json::Value busses = json::Value::array();
    for (const auto& b : s.busses) busses.push_back(to_value(b));
    json::Value outputs = json::Value::array();
    for (const auto& o : s.outputs) {
        json::Value entry = json::Value::object();
        entry["name"] = o.name;
        entry["first_channel"] = o.first_channel;
        entry["format"] = to_value(o.format);
        outputs.push_back(std::move(entry));
    }
    json::Value out = json::Value::object();
    out["busses"] = std::move(busses);
    out["outputs"] = std::move(outputs);
    return out;
}

std::optional<std::string> trimmed_param(const json::Value& params, std::string_view key) {
    auto text = string_param(params, key);
    if (!text) return std::nullopt;
    // A name of nothing but spaces counts as not sent, so io_setup reports it as missing instead
    // of creating a blank one.
    std::string t(base::trim_unicode_space(*text));
    if (t.empty()) return std::nullopt;
    return t;
}

template <class List>
auto find_named(List& list, std::string_view name) {
    // Ignores ASCII letter case and returns the end iterator when nothing matches. The iterator is
    // const or writable according to the list passed in, so a caller that wants to write must
    // search the mutable session.
    return std::ranges::find_if(list, [&](const auto& x) { return base::iequals(x.name, name); });
}

// Lists, creates, renames and deletes buses and output paths. A missing or non-string action
// counts as "list", which needs no name and takes the session for reading only.
CommandResult io_setup(Engine& engine, std::string_view id, const json::Value& params) {
    const json::Value* action_value = member(params, "action");
    if (action_value == nullptr || !action_value->is_string() || action_value->get<std::string>() == "list")
        return io_state(engine.session());
    const std::string action = action_value->get<std::string>();
    auto name = trimmed_param(params, "name");
    if (!name) return std::unexpected(bad(id, "`name` required"));
    const auto new_name = trimmed_param(params, "new_name");
    model::ChannelFormat format{};
    // An unknown format refuses the request whatever the action is; with no format sent, the
    // type's default is used. Only the two create actions read the result.
    if (auto text = string_param(params, "format")) {
        auto f = model::ChannelFormat::from_id(*text);
        if (!f) return std::unexpected(bad(id, fmt::format("unknown format `{}`", *text)));
        format = *f;
    }

    // Every refusal is decided on the session as it is, before taking it for change.
    const model::Session& now = engine.session();
    if (action == "create_bus") {
        if (find_named(now.busses, *name) != now.busses.end())
            return std::unexpected(bad(id, fmt::format("a bus named `{}` exists", *name)));
        engine.session_mut().add_bus(*name, format);
    } else if (action == "rename_bus") {
        if (!new_name) return std::unexpected(bad(id, "`new_name` required"));
        if (find_named(now.busses, *new_name) != now.busses.end())
            return std::unexpected(bad(id, fmt::format("a bus named `{}` exists", *new_name)));
        if (find_named(now.busses, *name) == now.busses.end())
            return std::unexpected(bad(id, fmt::format("no bus `{}`", *name)));
        model::Session& s = engine.session_mut();
        // Searched again because the earlier match came from the read-only session and cannot be
        // written through. The check above guarantees a hit, so the iterator can be dereferenced.
        find_named(s.busses, *name)->name = *new_name;
    } else if (action == "delete_bus") {
        const model::Bus* bus = now.bus_by_name(*name);
        if (bus == nullptr) return std::unexpected(bad(id, fmt::format("no bus `{}`", *name)));
        // The id is copied out because `bus` points into the list that is about to be erased from;
        // the route checks below still need the id after that.
        const model::BusId gone = bus->id;
        model::Session& s = engine.session_mut();
        std::erase_if(s.busses, [&](const model::Bus& b) { return b.id == gone; });
        // bus() gives null for a route that does not lead to a bus, so that has to be tested
        // before the id is compared.
        const auto to_gone = [&](const model::Route& r) { return r.bus() != nullptr && r.bus()->id == gone; };
        for (std::size_t i = 0; i < s.tracks.size(); ++i) {
            const model::Mixer& m = s.tracks[i]->mixer;
            // Each track is first examined read-only, and only those routed to the deleted bus are
            // opened for change. Without this the deletion would modify every track in the
            // session.
            const bool touched = to_gone(m.input) || to_gone(m.output) ||
                                 std::ranges::any_of(m.sends, [&](const auto& slot) { return slot && to_gone(slot->target); });
            if (!touched) continue;
            model::Mixer& mixer = s.tracks.mut(i).mut().mixer;
            if (to_gone(mixer.input)) mixer.input = model::Route::None{};
            if (to_gone(mixer.output)) mixer.output = model::Route::None{};
            // Matching send slots are emptied rather than removed, so the track's other sends keep
            // their positions.
            for (auto& slot : mixer.sends)
                if (slot && to_gone(slot->target)) slot.reset();
        }
    } else if (action == "create_output") {
        if (find_named(now.outputs, *name) != now.outputs.end())
            return std::unexpected(bad(id, fmt::format("an output named `{}` exists", *name)));
        // Clamped as a 64-bit number before narrowing to 16 bits: 70000 becomes 1023, where a bare
        // cast would wrap it to 4464.
        const auto first = static_cast<std::uint16_t>(std::clamp<std::int64_t>(i64_or(params, "first_channel", 0), 0, 1023));
        engine.session_mut().outputs.push_back(model::OutputPath{*name, first, format});
    } else if (action == "rename_output") {
        if (!new_name) return std::unexpected(bad(id, "`new_name` required"));
        const auto path = find_named(now.outputs, *name);
        if (path == now.outputs.end()) return std::unexpected(bad(id, fmt::format("no output `{}`", *name)));
        // Hardware routes name their path, so two paths of one name would be
        // ambiguous; a new letter case of the path's own name is fine.
        const auto index = static_cast<std::size_t>(path - now.outputs.begin());
        for (std::size_t i = 0; i < now.outputs.size(); ++i)
            if (i != index && base::iequals(now.outputs[i].name, *new_name))
                return std::unexpected(bad(id, fmt::format("an output named `{}` exists", *new_name)));
        model::Session& s = engine.session_mut();
        // The stored spelling is copied before it is overwritten. Track routes are compared with
        // it exactly, while the name in the request may differ from it in letter case.
        const std::string old = s.outputs[index].name;
        s.outputs[index].name = *new_name;
        // Track outputs refer to a hardware path by name, not by id, so each one using the old
        // name has to be pointed at the new one or the rename would break its routing.
        for (std::size_t i = 0; i < s.tracks.size(); ++i) {
            const auto* hw = s.tracks[i]->mixer.output.hardware();
            if (hw != nullptr && hw->name == old) s.tracks.mut(i).mut().mixer.output = model::Route::Hardware{*new_name};
        }
    } else if (action == "delete_output") {
        if (find_named(now.outputs, *name) == now.outputs.end())
            return std::unexpected(bad(id, fmt::format("no output `{}`", *name)));
        std::erase_if(engine.session_mut().outputs,
                      [&](const model::OutputPath& o) { return base::iequals(o.name, *name); });
    } else {
        return std::unexpected(bad(id, fmt::format("unknown action `{}`", action)));
    }
    return io_state(engine.session());
}

// ---- Options switches, transcription and the shortcut list ----

template <const char* Flag>
CommandResult toggle(Engine& engine, std::string_view, const json::Value& params) {
    // The flag comes from the template argument, not from the row id. This gives each option its
    // own plain function that fits the binding table without a per-option body.
    return store::toggle_flag(engine, params, Flag);
}

// These are named arrays because a string literal cannot be used as a template argument. The texts
// are the keys saved with the session, so changing one would make existing sessions lose that
// option.
constexpr char kDestructivePunch[] = "options.destructive_punch";
constexpr char kTransportOnline[] = "options.transport_online";
constexpr char kDynamicTransport[] = "options.dynamic_transport";
// This key is longer than the id of the row bound to it, options.marker_target_follows_selection;
// the same goes for the keyboard lock below. The two names are independent, so neither should be
// derived from the other.
constexpr char kMarkerTarget[] = "options.marker_target_follows_first_selected_track";
constexpr char kMidiThru[] = "options.midi_thru";
constexpr char kAutoSpot[] = "options.auto_spot_clips";
constexpr char kKeyboardLock[] = "options.edit_tool_mode_keyboard_lock";
constexpr char kCalibration[] = "options.calibration_mode";
constexpr char kMidiLive[] = "options.midi_live_mode";
constexpr char kLowLatency[] = "options.low_latency_monitoring";

CommandResult transcription(Engine& engine, std::string_view, const json::Value& params) {
    model::EditState& edit = edit_mut(engine.session_mut());
    if (auto on = bool_param(params, "enabled")) edit.set_flag("transcription.enabled", *on);
    if (auto language = string_param(params, "language")) store::set_text(edit, "transcription.language", *language);
    json::Value out = json::Value::object();
    out["enabled"] = edit.flag("transcription.enabled");
    // "en" is what is answered while no language is stored; it is not written to the session.
    out["language"] = store::text(edit, "transcription.language").value_or("en");
    return out;
}

CommandResult keyboard_shortcuts(Engine&, std::string_view, const json::Value& params) {
    // The filter is lowered once, and stays empty when the parameter is absent, in which case
    // every command with a shortcut is listed.
    const auto filter = string_param(params, "filter").transform([](const std::string& f) { return base::ascii_lower(f); });
    json::Value list = json::Value::array();
    for (const auto& spec : command_specs()) {
        if (!spec.shortcut) continue;
        // An entry stays if either its id or its label contains the filter. The label is lowered
        // for the comparison but the id is used as it is, so this relies on ids being written in
        // lower case.
        if (filter && !spec.id.contains(*filter) && !base::ascii_lower(spec.label).contains(*filter)) continue;
        std::string menu;
        for (std::size_t i = 0; i < spec.menu.size(); ++i) {
            if (i > 0) menu += " > ";
            menu += spec.menu[i];
        }
        json::Value entry = json::Value::object();
        entry["id"] = std::string(spec.id);
        entry["label"] = std::string(spec.label);
        entry["menu"] = std::move(menu);
        entry["shortcut"] = std::string(*spec.shortcut);
        list.push_back(std::move(entry));
    }
    json::Value out = json::Value::object();
    out["shortcuts"] = std::move(list);
    return out;
}

}  // namespace

// Turns a device name into the form used inside a flag name. It trims the name, drops control
// characters and "=", and keeps at most 64 characters; the result may be empty, which callers must
// check. The flags saved in sessions depend on these rules, so changing them would detach inputs
// already enabled.
std::string device_key(std::string_view name) {
    std::string kept;
    std::size_t count = 0;
    for (auto ch : characters(base::trim_unicode_space(name))) {
        // Counts characters kept, not bytes, so the cut cannot fall inside a multi-byte character
        // and removed ones do not use up the limit.
        if (count == 64) break;
        const auto c = base::decode_utf8(ch, 0);
        // A length of 0 marks a byte that is not well-formed, whose decoded value means nothing,
        // so it skips the control character test and the byte is kept.
        if (c.length != 0 && (c.value <= 0x1F || (c.value >= 0x7F && c.value <= 0x9F))) continue;
        if (ch == "=") continue;
        kept += ch;
        ++count;
    }
    // Trimmed a second time because removing characters or cutting at the limit can leave a space
    // at the end: "Pad =" becomes "Pad " in the loop and "Pad" here.
    return std::string(base::trim_unicode_space(kept));
}

namespace {

// Ties each command id to its handler. The ids must match those of the command rows exactly, since
// a handler is attached by id; the functions' own names play no part in it.
constexpr Binding kBindings[] = {
    {"setup.current_timecode", &current_timecode},
    {"setup.current_feet_frames", &current_feet_frames},
    {"setup.external_timecode_offset", &external_timecode_offset},
    {"setup.video_sync_offset", &video_sync_offset},
    {"setup.click_countoff", &click_countoff},
    {"setup.midi_studio", &midi_studio},
    {"setup.midi_beat_clock", &midi_beat_clock},
    {"setup.midi_input_filter", &midi_filter},
    {"setup.midi_input_devices", &midi_inputs},
    {"setup.hardware", &engine_settings},
    {"setup.playback_engine", &playback_engine},
    {"setup.disk_allocation", &disk_allocation},
    {"setup.peripherals", &peripherals},
    {"setup.io", &io_setup},
    {"options.destructive_punch", &toggle<kDestructivePunch>},
    {"options.transport_online", &toggle<kTransportOnline>},
    {"options.dynamic_transport", &toggle<kDynamicTransport>},
    {"options.marker_target_follows_selection", &toggle<kMarkerTarget>},
    {"options.midi_thru", &toggle<kMidiThru>},
    {"options.auto_spot_clips", &toggle<kAutoSpot>},
    {"options.keyboard_lock", &toggle<kKeyboardLock>},
    {"options.calibration_mode", &toggle<kCalibration>},
    {"options.midi_live_mode", &toggle<kMidiLive>},
    {"options.low_latency_monitoring", &toggle<kLowLatency>},
    {"setup.transcription_settings", &transcription},
    {"setup.keyboard_shortcuts", &keyboard_shortcuts},
};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run and the
// caller need not copy it.
std::span<const Binding> handlers() { return kBindings; }

}  // namespace quorvane::engine::cmd::setup_more
