/*
 * Turns text ids and JSON into automation parameters and modes, and edits and evaluates the sorted
 * breakpoint lanes that those parameters own. The variant index of a parameter ties the parts
 * together: it selects the value range, the JSON name and whether a lane steps or ramps, so the
 * tables below must follow the declaration order of the variant and the enums. Edits take the
 * writable vector from points.mut(), and clear_range, shift_from and thin first check on the
 * shared view that something will change. write_range reads the old curve through value_at and
 * then builds the new one out of set_point calls, so clamping and ordering are handled in one
 * place.
 */
#include "model/automation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/numeric.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/file_numbers.h"
#include "model/variant_json.h"
#include "time/text_scan.h"

namespace quorvane::model {

namespace {

using base::kI64Max;
using base::sat_add;
using base::sat_sub;

// Plug-in lanes get the whole finite float range. Clamping to it still matters: an infinite input
// is stored as the largest finite value, which the JSON writer does not drop.
constexpr float kFloatMax = std::numeric_limits<float>::max();

// Lowest and highest value by variant, in declaration order.
constexpr std::array<std::pair<float, float>, 7> kRanges = {{
    {-144.0f, 12.0f},          // Volume
    {-1.0f, 1.0f},             // Pan
    {0.0f, 1.0f},              // Mute
    {-144.0f, 12.0f},          // SendLevel
    {-1.0f, 1.0f},             // SendPan
    {0.0f, 1.0f},              // SendMute
    {-kFloatMax, kFloatMax},   // Plugin
}};

// Used in both directions: the writer indexes it by variant, and the reader casts the index found
// here straight to AutoParam::Kind. A reordered entry would silently load one parameter as
// another.
constexpr std::array<std::string_view, 7> kParamNames = {
    "Volume", "Pan", "Mute", "SendLevel", "SendPan", "SendMute", "Plugin",
};

// The name is the spelling in JSON; the label is the display text and is also accepted as an id.
struct ModeInfo {
    std::string_view name;
    std::string_view label;
};
// Indexed by the numeric value of AutomationMode, so a new mode goes at the same place here as in
// the enum.
constexpr std::array<ModeInfo, 7> kModes = {{
    {"Off", "off"},
    {"Read", "read"},
    {"Touch", "touch"},
    {"Latch", "latch"},
    {"TouchLatch", "touch/latch"},
    {"Write", "write"},
    {"Trim", "trim"},
}};

// Derives the plain name list that the JSON reader searches from kModes, so the names read and the
// names written cannot drift apart.
constexpr std::array<std::string_view, 7> mode_names() {
    std::array<std::string_view, 7> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kModes[i].name;
    return names;
}
constexpr auto kModeNames = mode_names();


// As a lambda (not a function pointer) so the searches inline it.
constexpr auto position_before = [](const AutomationPoint& p, std::int64_t at) { return p.at < at; };

// The fraction of the way from position a to position b at which p lies, in
// 32-bit floats. The differences are taken exactly (in 128 bits: two positions
// far apart differ by more than a signed 64-bit number holds) before rounding.
float ratio_between(std::int64_t a, std::int64_t p, std::int64_t b) {
    // The 64-bit subtraction is the usual path; the 128-bit one runs only when the builtin reports
    // overflow. Widening one operand before subtracting is enough, since the other is then
    // converted too.
    const auto d = [](std::int64_t to, std::int64_t from) {
        std::int64_t diff;
        if (!__builtin_sub_overflow(to, from, &diff)) return static_cast<float>(diff);
        return static_cast<float>(static_cast<base::i128>(to) - from);
    };
    // The caller must make sure that a and b differ, or this divides by zero. For a = 100, p =
    // 150, b = 300 it gives 50 / 200 = 0.25.
    return d(p, a) / d(b, a);
}

// Slots from 25 up all show as Z, so the letter is for display and does not identify a slot. Slot
// 2 gives C.
char slot_letter(std::uint8_t slot) { return slot > 25 ? 'Z' : static_cast<char>('A' + slot); }

using json::Presence;

const std::array<json::FieldSpec, 2> kPluginFields = {
    json::field<&AutoParam::Plugin::slot>("slot", Presence::Required),
    json::field<&AutoParam::Plugin::param>("param", Presence::Required),
};

const std::array<json::FieldSpec, 2> kPointFields = {
    json::field<&AutomationPoint::at>("at", Presence::Required),
    json::field<&AutomationPoint::value>("value", Presence::Required),
};

// The param and points fields must be present in a lane; enabled is the one field not marked as
// required.
const std::array<json::FieldSpec, 3> kLaneFields = {
    json::field<&AutomationLane::param>("param", Presence::Required),
    json::field<&AutomationLane::points>("points", Presence::Required),
    json::field<&AutomationLane::enabled>("enabled", Presence::Defaulted),
};

}  // namespace

// ---- Slots and parameters ------------------------------------------------------

std::optional<std::uint8_t> letter_slot(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // A single character may be a letter or a digit, so "b" and "1" both mean slot 1. Longer text
    // is read as a number only, which makes "ab" none.
    if (text.size() == 1) {
        const char c = text.front();
        if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a');
        if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        return std::nullopt;
    }
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the accumulator never exceeds 2559 and a long run of digits
        // cannot overflow. "255" passes and "256" is none.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

float AutoParam::lowest() const noexcept { return kRanges[value.index()].first; }
float AutoParam::highest() const noexcept { return kRanges[value.index()].second; }

std::optional<AutoParam> AutoParam::parse(std::string_view text) {
    // The folded copy must outlive t and the views cut from it below. Plugin takes its own string
    // from them before this function returns.
    const std::string id = base::ascii_lower(time::trim_space(text));
    const std::string_view t = id;
    // Built in place: moving a just-made variant into the optional trips a false
    // "maybe uninitialized" warning in g++ 12 sanitizer builds.
    const auto found = [](auto param) { return std::optional<AutoParam>(std::in_place, std::move(param)); };
    if (t == "vol" || t == "volume") return found(Volume{});
    if (t == "pan" || t == "pan1") return found(Pan{0});
    if (t == "pan2") return found(Pan{1});
    if (t == "mute") return found(Mute{});
    if (t.starts_with("send_")) {
        // For "send_b_level" the rest is "b_level": the first underscore ends the slot, giving
        // slot 1, and what follows must match one of the three names in full.
        const std::string_view rest = t.substr(5);
        const auto sep = rest.find('_');
        if (sep == std::string_view::npos) return std::nullopt;
        const auto slot = letter_slot(rest.substr(0, sep));
        if (!slot) return std::nullopt;
        const std::string_view what = rest.substr(sep + 1);
        if (what == "level") return found(SendLevel{*slot});
        if (what == "pan") return found(SendPan{*slot});
        if (what == "mute") return found(SendMute{*slot});
        return std::nullopt;
    }
    if (t.starts_with("plugin:")) {
        const std::string_view rest = t.substr(7);
        // Only the first colon separates, so the parameter id may contain more of them:
        // "plugin:c:eq:gain" gives slot 2 and "eq:gain". An empty id after the colon is accepted.
        const auto sep = rest.find(':');
        if (sep == std::string_view::npos) return std::nullopt;
        const auto slot = letter_slot(rest.substr(0, sep));
        if (!slot) return std::nullopt;
        return found(Plugin{*slot, std::string(rest.substr(sep + 1))});
    }
    return std::nullopt;
}

std::string AutoParam::label() const {
    switch (kind()) {
        case Kind::Volume: return "volume";
        case Kind::Pan: {
            // The index is stored from 0 but shown from 1, and the first pan value gets no number:
            // index 1 reads "pan 2".
            const unsigned index = std::get<Pan>(value).index;
            return index == 0 ? std::string("pan") : fmt::format("pan {}", index + 1);
        }
        case Kind::Mute: return "mute";
        case Kind::SendLevel: return fmt::format("send {} level", slot_letter(std::get<SendLevel>(value).slot));
        case Kind::SendPan: return fmt::format("send {} pan", slot_letter(std::get<SendPan>(value).slot));
        case Kind::SendMute: return fmt::format("send {} mute", slot_letter(std::get<SendMute>(value).slot));
        case Kind::Plugin: {
            const auto& p = std::get<Plugin>(value);
            return fmt::format("insert {} {}", slot_letter(p.slot), p.param);
        }
    }
    return {};
}

// ---- Lane operations -------------------------------------------------------------

void AutomationLane::set_point(std::int64_t at, float value) {
    // NaN needs its own branch because std::clamp compares, and comparisons with NaN are false, so
    // it would pass through unchanged. Zero lies within every range in kRanges and needs no
    // clamping.
    if (std::isnan(value)) {
        value = 0.0f;
    } else {
        value = std::clamp(value, param.lowest(), param.highest());
    }
    auto& pts = points.mut();
    // The binary search relies on the points being sorted. Inserting at the first point not before
    // the position keeps them strictly increasing, and an equal position is overwritten instead of
    // duplicated.
    const auto it = std::lower_bound(pts.begin(), pts.end(), at, position_before);
    if (it != pts.end() && it->at == at) {
        it->value = value;
    } else {
        pts.insert(it, AutomationPoint{at, value});
    }
}

float AutomationLane::value_at(std::int64_t at, float fallback) const noexcept {
    const AutomationPoints& pts = *points;
    if (pts.empty()) return fallback;
    // Besides answering early, this sets up the search below: past this line the first point lies
    // before the position, so prev starts out valid.
    if (pts.size() == 1 || at <= pts.front().at) return pts.front().value;
    // Binary search for the last point at or before the position (the first
    // point is one). Written without a branch on the comparison: positions
    // looked up while rendering are unpredictable.
    const AutomationPoint* prev = pts.data();
    std::size_t n = pts.size();
    // Keeps prev at or before the position while n counts the candidates left from prev on. With
    // points at 0, 10, 20, 30, 40 and position 25, n goes 5, 3, 2, 1 and prev ends on 20.
    while (n > 1) {
        const std::size_t half = n / 2;
        prev = prev[half].at <= at ? prev + half : prev;
        n -= half;
    }
    const AutomationPoint* next = prev + 1;
    if (next == pts.data() + pts.size()) return prev->value;
    // The position test covers lanes loaded out of order or with duplicates, where the ratio would
    // divide by zero or run backwards. Mute lanes hold the earlier value.
    if (next->at <= prev->at || param.steps()) return prev->value;
    const float ratio = ratio_between(prev->at, at, next->at);
    return prev->value + ratio * (next->value - prev->value);
}

void AutomationLane::write_range(std::int64_t start, std::int64_t end, float value, float fallback) {
    if (end <= start) return;
    // Both edge values must be read before the points in the span are erased, since they may
    // depend on those points. The saturating subtraction keeps the lowest possible start from
    // overflowing.
    const float before = value_at(base::sat_sub(start, 1), fallback);
    const float after = value_at(end, fallback);
    auto& pts = points.mut();
    pts.erase(std::remove_if(pts.begin(), pts.end(),
                             [&](const AutomationPoint& p) { return p.at >= start && p.at <= end; }),
              pts.end());
    // A span starting at 0 or earlier gets no guard point before it. On an empty volume lane,
    // writing -6 over 100 to 200 with fallback 0 leaves 99: 0, 100: -6, 200: -6 and 201: 0.
    if (start > 0) set_point(start - 1, before);
    set_point(start, value);
    set_point(end, value);
    // At the very end of the timeline there is no position after the span; a
    // saturated end + 1 would overwrite the value just written at `end`.
    if (end < base::kI64Max) set_point(end + 1, after);
}

std::size_t AutomationLane::clear_range(std::int64_t start, std::int64_t end) {
    if (start >= end) return 0;
    // The end is excluded here, unlike in write_range: a point exactly at end survives.
    const auto inside = [&](const AutomationPoint& p) { return p.at >= start && p.at < end; };
    const std::size_t count = static_cast<std::size_t>(std::count_if(points->begin(), points->end(), inside));
    if (count == 0) return 0;  // leave a shared lane shared
    auto& pts = points.mut();
    pts.erase(std::remove_if(pts.begin(), pts.end(), inside), pts.end());
    return count;
}

void AutomationLane::shift_from(std::int64_t at, std::int64_t offset) {
    // A lane whose points are in order and none of which moves stays as it is,
    // and stays shared: inserting time touches only the lanes it changes. A
    // point before 0 that the shift covers moves even by 0: it is raised to 0.
    const AutomationPoints& view = *points;
    bool untouched = true;
    for (std::size_t i = 0; i < view.size() && untouched; ++i) {
        if (view[i].at >= at && (offset != 0 || view[i].at < 0)) untouched = false;
        // Points that are out of order or share a position force the rewrite even if none of them
        // shifts, so the sort and the duplicate removal below also tidy such a lane.
        if (i > 0 && view[i - 1].at >= view[i].at) untouched = false;
    }
    if (untouched) return;

    auto& pts = points.mut();
    for (auto& p : pts) {
        // Saturates first and then raises to 0, so a huge offset in either direction cannot wrap
        // around.
        if (p.at >= at) p.at = std::max<std::int64_t>(base::sat_add(p.at, offset), 0);
    }
    // The sort has to be stable because unique keeps the first of equal positions. With points at
    // 30 and 60, shifting from 50 by -30 puts both at 30, and the point that was there already
    // stays.
    std::stable_sort(pts.begin(), pts.end(),
                     [](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; });
    pts.erase(std::unique(pts.begin(), pts.end(),
                          [](const AutomationPoint& a, const AutomationPoint& b) { return a.at == b.at; }),
              pts.end());
}

std::size_t AutomationLane::thin(float tolerance) {
    const AutomationPoints& view = *points;
    const std::size_t n = view.size();
    // The first and last points are never candidates, so a lane needs at least three points to
    // lose one.
    if (n < 3) return 0;
    // Removals are only marked during the scan, which leaves the shared points untouched until it
    // is known that something goes.
    std::vector<char> remove(n, 0);
    std::size_t removed = 0;
    std::size_t anchor = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const AutomationPoint& a = view[anchor];
        const AutomationPoint& next = view[i + 1];
        const AutomationPoint& p = view[i];
        // Falls back to the anchor's value when the next point is not later than the anchor, which
        // keeps the ratio from dividing by zero on an unsorted lane.
        float line = a.value;
        if (next.at > a.at) line = a.value + (next.value - a.value) * ratio_between(a.at, p.at, next.at);
        // NaN compares false and keeps the point.
        if (std::fabs(line - p.value) <= tolerance) {
            // The anchor stays put after a removal, so the next line starts from the last kept
            // point. For (0, 0), (10, 1), (20, 2) the line at 10 is 1, and the middle point goes
            // at any tolerance from 0 up.
            remove[i] = 1;
            ++removed;
        } else {
            anchor = i;
        }
    }
    if (removed == 0) return 0;
    auto& pts = points.mut();
    // Compacts in place: out never passes i, so no point is overwritten before it has been read.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!remove[i]) pts[out++] = pts[i];
    }
    pts.resize(out);
    return removed;
}

// ---- Automation mode --------------------------------------------------------------

std::string_view label(AutomationMode mode) { return kModes[static_cast<std::size_t>(mode)].label; }
std::string_view name(AutomationMode mode) { return kModes[static_cast<std::size_t>(mode)].name; }

std::optional<AutomationMode> automation_mode_from_id(std::string_view text) {
    const std::string t = base::ascii_lower(text);
    for (std::size_t i = 0; i < kModes.size(); ++i) {
        std::string underscored(kModes[i].label);
        std::replace(underscored.begin(), underscored.end(), '/', '_');
        // The labels are already lower case, so only the name needs folding. "Touch_Latch" matches
        // through the underscored label and "TouchLatch" through the name.
        if (t == kModes[i].label || t == underscored || t == base::ascii_lower(kModes[i].name)) {
            return static_cast<AutomationMode>(i);
        }
    }
    return std::nullopt;
}

// ---- JSON ---------------------------------------------------------------------------

void write_json(json::Writer& w, const AutoParam& v) {
    const std::string_view variant = kParamNames[v.value.index()];
    // Variants with a single number become an object with one key, such as {"Pan":1}, while Volume
    // and Mute are bare strings. The reader below expects these same shapes.
    const auto newtype = [&](std::uint8_t data) {
        w.begin_object();
        w.field(variant, data);
        w.end_object();
    };
    switch (v.kind()) {
        case AutoParam::Kind::Volume:
        case AutoParam::Kind::Mute: w.string(variant); return;
        case AutoParam::Kind::Pan: newtype(std::get<AutoParam::Pan>(v.value).index); return;
        case AutoParam::Kind::SendLevel: newtype(std::get<AutoParam::SendLevel>(v.value).slot); return;
        case AutoParam::Kind::SendPan: newtype(std::get<AutoParam::SendPan>(v.value).slot); return;
        case AutoParam::Kind::SendMute: newtype(std::get<AutoParam::SendMute>(v.value).slot); return;
        case AutoParam::Kind::Plugin: {
            const auto& p = std::get<AutoParam::Plugin>(v.value);
            w.begin_object();
            w.key(variant);
            w.begin_object();
            w.field("slot", p.slot);
            w.field("param", p.param);
            w.end_object();
            w.end_object();
            return;
        }
    }
}

json::Result<void> read_json(const json::Value& v, AutoParam& out) {
    auto variant = json::read_variant(v);
    if (!variant) return std::unexpected(variant.error());
    auto index = json::find_variant(variant->name, kParamNames);
    if (!index) return std::unexpected(index.error());
    const auto kind = static_cast<AutoParam::Kind>(*index);

    if (kind == AutoParam::Kind::Volume || kind == AutoParam::Kind::Mute) {
        // Volume and Mute carry no data; an explicit null is tolerated, and any other payload is a
        // type error.
        if (variant->data != nullptr && !json::is_null(*variant->data)) {
            return std::unexpected(json::invalid_type(*variant->data, "unit variant"));
        }
        out = kind == AutoParam::Kind::Volume ? AutoParam(AutoParam::Volume{}) : AutoParam(AutoParam::Mute{});
        return {};
    }
    if (kind == AutoParam::Kind::Plugin) {
        auto data = struct_data(*variant);
        if (!data) return std::unexpected(data.error());
        // Filled as a local and moved out only on success, so a failed read leaves the caller's
        // parameter as it was.
        AutoParam::Plugin plugin;
        if (auto r = json::read_record(**data, plugin, "variant AutoParam::Plugin", kPluginFields); !r) return r;
        out = std::move(plugin);
        return {};
    }
    auto data = newtype_data(*variant);
    if (!data) return std::unexpected(data.error());
    std::uint8_t n = 0;
    if (auto r = json::read_json(**data, n); !r) return r;
    switch (kind) {
        case AutoParam::Kind::Pan: out = AutoParam::Pan{n}; break;
        case AutoParam::Kind::SendLevel: out = AutoParam::SendLevel{n}; break;
        case AutoParam::Kind::SendPan: out = AutoParam::SendPan{n}; break;
        // Volume, Mute and Plugin have returned above, so the default can only be SendMute.
        default: out = AutoParam::SendMute{n}; break;
    }
    return {};
}

void write_json(json::Writer& w, const AutomationPoint& v) {
    w.begin_object();
    w.field("at", v.at);
    w.field("value", v.value);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, AutomationPoint& out) {
    AutomationPoint point;
    if (auto r = json::read_record(v, point, "AutomationPoint", kPointFields); !r) return r;
    out = point;
    return {};
}

void write_json(json::Writer& w, const AutomationLane& v) {
    w.begin_object();
    w.field("param", v.param);
    w.key("points");
    w.begin_array();
    for (const AutomationPoint& p : *v.points) {
        // set_point never stores a non-finite value, but points is a public member and can be
        // filled without it, hence the test at writing time.
        if (std::isfinite(p.value)) {
            write_json(w, p);
        } else {
            warn_non_finite_dropped(fmt::format("the {} automation point at {}", v.param.label(), p.at));
        }
    }
    w.end_array();
    w.field("enabled", v.enabled);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, AutomationLane& out) {
    // No sorting or clamping happens here: the points are taken over in the order and with the
    // values that were read.
    AutomationLane lane;
    if (auto r = json::read_record(v, lane, "AutomationLane", kLaneFields); !r) return r;
    out = std::move(lane);
    return {};
}

void write_json(json::Writer& w, AutomationMode v) { w.string(name(v)); }

json::Result<void> read_json(const json::Value& v, AutomationMode& out) {
    auto index = json::read_unit_variant(v, kModeNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<AutomationMode>(*index);
    return {};
}

}  // namespace quorvane::model
