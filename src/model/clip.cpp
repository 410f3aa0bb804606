/*
 * Edits clips, computes their gain and turns them into JSON and back. The trim methods move one
 * edge and then bring content offsets, fades and envelope back into step with the new length,
 * while gain_at reads those same fields to give one factor for one position. Enum values, name
 * tables and the content variant are tied together by index, so their orders must agree. The JSON
 * readers fill a local value and assign it to the caller's object as the last step, so a failed
 * read leaves that object as it was.
 */
#include "model/clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/numeric.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/file_numbers.h"

namespace quorvane::model {

namespace {

using base::sat_add;
using base::sat_sub;

// In the order of the FadeShape enumerators: name() indexes this table by enum value and read_json
// casts the found index back. "SCurve" sits at index 2 because FadeShape::SCurve is 2. These
// strings are also what files hold, so changing one stops older files from matching.
constexpr std::array<std::string_view, 5> kShapeNames = {"Linear", "EqualPower", "SCurve", "Exponential",
                                                         "Logarithmic"};
// Same order as kShapeNames. fade_shape_from_id searches these alone, which also covers the JSON
// names as long as both squeeze to the same text: "Equal Power" and "EqualPower" both give
// "equalpower".
constexpr std::array<std::string_view, 5> kShapeLabels = {"Linear", "Equal Power", "S-Curve", "Exponential",
                                                          "Logarithmic"};
// In the order of ClipContent::Kind, which in turn is the order of the alternatives in
// ClipContent's variant.
constexpr std::array<std::string_view, 3> kContentNames = {"Audio", "Midi", "Video"};


// Lower-cases ASCII letters and drops spaces, hyphens and underscores.
std::string squeeze(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' || c == '-' || c == '_') continue;
        out.push_back(base::ascii_lower(c));
    }
    return out;
}

// std::clamp needs its low bound not above its high one, so length must not be negative; the trim
// methods pass at least 1. A negative fade length becomes 0, which is no fade.
std::int64_t clamp_len(std::int64_t len, std::int64_t length) { return std::clamp<std::int64_t>(len, 0, length); }

// A fade position brought into 0..1; NaN counts as 0.
float unit(float t) {
    // Written as a negated test so that NaN, for which every comparison is false, also lands here;
    // t <= 0 would let it through.
    if (!(t > 0.0f)) return 0.0f;
    return t > 1.0f ? 1.0f : t;
}

// The data of a variant with named fields; the bare string form is refused.
json::Result<const json::Value*> struct_variant_data(const json::VariantRef& variant) {
    // A bare string such as "Audio" names a variant but carries no fields to read.
    if (variant.data == nullptr) return json::fail("invalid type: unit variant, expected struct variant");
    return variant.data;
}

}  // namespace

std::string_view name(FadeShape shape) { return kShapeNames[static_cast<std::size_t>(shape)]; }
std::string_view label(FadeShape shape) { return kShapeLabels[static_cast<std::size_t>(shape)]; }

std::optional<FadeShape> fade_shape_from_id(std::string_view id) {
    const std::string wanted = squeeze(id);
    // Text made only of separators, such as "- _", squeezes to nothing and names no shape.
    if (wanted.empty()) return std::nullopt;
    for (std::size_t i = 0; i < kShapeLabels.size(); ++i) {
        if (squeeze(kShapeLabels[i]) == wanted) return static_cast<FadeShape>(i);
    }
    return std::nullopt;
}

// Does not limit t; gain_at passes it through unit() first. At t = 0.5 the shapes give 0.5, about
// 0.707, 0.5, 0.125 and 0.875, in enum order.
float fade_curve(FadeShape shape, float t) noexcept {
    constexpr float kHalfPi = 1.5707964f;
    constexpr float kPi = 3.1415927f;
    switch (shape) {
        case FadeShape::Linear: return t;
        case FadeShape::EqualPower: return std::sin(t * kHalfPi);
        // Half a cosine period, flipped and scaled into 0..1, flat at both ends: t = 0.25 gives
        // 0.5 - 0.5 * 0.707, about 0.146.
        case FadeShape::SCurve: return 0.5f - 0.5f * std::cos(t * kPi);
        case FadeShape::Exponential: return t * (t * t);
        case FadeShape::Logarithmic: {
            // The cubic of Exponential mirrored in both directions, so it rises fast and then
            // levels off: t = 0.25 gives u = 0.75 and 1 - 0.421875, about 0.578.
            const float u = 1.0f - t;
            return 1.0f - u * (u * u);
        }
    }
    return t;
}

// ---- Clip operations ----------------------------------------------------------------

Clip Clip::midi(std::string name, std::int64_t length, midi::Sequence sequence) {
    Clip c;
    c.name = std::move(name);
    c.length = std::max<std::int64_t>(length, 1);
    c.content = ClipContent::Midi{Cow<midi::Sequence>(std::move(sequence))};
    return c;
}

std::int64_t Clip::end() const noexcept { return base::sat_add(start, length); }

// Everything follows from d, the distance the start edge moves, which is negative when the clip
// grows to the left. With start 100 and length 50, trimming to 120 gives d = 20, adds 20 to the
// offset and leaves length 30. Trimming to 500 stops at 149, one sample before the end, with
// length 1.
void Clip::trim_start_to(std::int64_t position) {
    const std::int64_t old_end = end();
    const std::int64_t s = std::min(position, base::sat_sub(old_end, 1));
    // Taken before start is overwritten below, since the offsets, the length and the envelope all
    // need the distance from the old start.
    const std::int64_t d = base::sat_sub(s, start);
    if (auto* a = content.audio()) a->offset = base::sat_add(a->offset, d);
    if (auto* v = content.video()) v->offset = base::sat_add(v->offset, d);
    start = s;
    length = std::max<std::int64_t>(base::sat_sub(length, d), 1);
    // A fade may not outlast the clip: a fade of 40 samples on a clip cut to 30 becomes 30.
    fade_in.len = clamp_len(fade_in.len, length);
    fade_out.len = clamp_len(fade_out.len, length);
    // Points before the new start fall away; the rest keep their timeline place.
    std::size_t kept = 0;
    for (const auto& point : gain_env) {
        // Envelope positions count from the clip's start, so they shift against the edge's move:
        // with d = 20 a point at 25 goes to 5, and one at 10 would go to -10 and is dropped.
        const std::int64_t moved = base::sat_sub(point.at, d);
        if (moved < 0) continue;
        // Compacts in place. kept never runs ahead of the point being read, so no unread point is
        // overwritten, and the ascending order is preserved.
        gain_env[kept++] = GainPoint{moved, point.db};
    }
    gain_env.resize(kept);
}

// Envelope points beyond the new end stay in gain_env, so gain_at still ramps towards them and the
// envelope inside the clip keeps its shape. With start 100, a position of 90 gives e = 101 and
// length 1.
void Clip::trim_end_to(std::int64_t position) {
    const std::int64_t e = std::max(position, base::sat_add(start, 1));
    // The lower bound still matters after the line above: with start at the largest 64-bit value,
    // adding 1 saturates and e - start is 0.
    length = std::max<std::int64_t>(base::sat_sub(e, start), 1);
    fade_in.len = clamp_len(fade_in.len, length);
    fade_out.len = clamp_len(fade_out.len, length);
}

// Static gain and envelope add up in dB and are converted to a linear factor once; the fades then
// multiply that factor. Where the two fades overlap, both apply.
float Clip::gain_at(std::int64_t p) const noexcept {
    float d = gain_db;
    if (!gain_env.empty()) {
        // The first point's gain holds for positions up to and including it, and for the whole
        // clip when it is the only point.
        float e = gain_env.front().db;
        if (gain_env.size() > 1 && p > gain_env.front().at) {
            // The last point's gain holds after it; the loop replaces this value only when it
            // finds a point at or after p.
            e = gain_env.back().db;
            for (std::size_t i = 1; i < gain_env.size(); ++i) {
                const auto& next = gain_env[i];
                if (next.at < p) continue;
                const auto& prev = gain_env[i - 1];
                const auto num = static_cast<float>(base::sat_sub(p, prev.at));
                const auto den = static_cast<float>(base::sat_sub(next.at, prev.at));
                // Here prev.at < p <= next.at, so the divisor is at least 1 even when points share
                // a position. With -6 dB at 0 and 0 dB at 100, p = 25 gives -6 + 6 * 0.25 = -4.5
                // dB.
                e = prev.db + (next.db - prev.db) * (num / den);
                break;
            }
        }
        d += e;
    }
    float g = 0.0f;
    // A sum of -144 dB or less is plain silence, and so is NaN, as the test is false for it. The
    // cap of 48 dB limits the factor to about 251; -6 dB gives about 0.501.
    if (d > -144.0f) g = std::pow(10.0f, std::min(d, 48.0f) / 20.0f);

    const std::int64_t lin = fade_in.len;
    if (lin >= 1 && p < lin) {
        // The first sample has factor 0. With a length of 100 and EqualPower, p = 25 gives
        // sin(0.25 * pi / 2), about 0.383.
        g *= fade_curve(fade_in.shape, unit(static_cast<float>(p) / static_cast<float>(lin)));
    }
    const std::int64_t lout = fade_out.len;
    // Samples left, counting the one at p: the last sample, p = length - 1, has r = 1 and so keeps
    // 1/lout as its curve position. Zero is reached only at p = length, and unit() holds it there
    // for positions beyond.
    const std::int64_t r = base::sat_sub(length, p);
    if (lout >= 1 && r <= lout) {
        g *= fade_curve(fade_out.shape, unit(static_cast<float>(r) / static_cast<float>(lout)));
    }
    return g;
}

// ---- JSON ---------------------------------------------------------------------------

void write_json(json::Writer& w, const GainPoint& v) {
    w.begin_array();
    w.integer(v.at);
    w.number(v.db);
    w.end_array();
}

json::Result<void> read_json(const json::Value& v, GainPoint& out) {
    // Must come before the array_at calls, which rely on the value being a pair.
    if (auto r = json::check_pair(v); !r) return r;
    GainPoint p;
    if (auto r = json::read_json(json::array_at(v, 0), p.at); !r) return r;
    if (auto r = json::read_json(json::array_at(v, 1), p.db); !r) return r;
    out = p;
    return {};
}

void write_json(json::Writer& w, FadeShape v) { w.string(name(v)); }

json::Result<void> read_json(const json::Value& v, FadeShape& out) {
    auto index = json::read_unit_variant(v, kShapeNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<FadeShape>(*index);
    return {};
}

void write_json(json::Writer& w, const Fade& v) {
    w.begin_object();
    w.field("len", v.len);
    w.field("shape", v.shape);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Fade& out) {
    static constexpr json::FieldSpec kFields[] = {
        json::field<&Fade::len>("len"),
        json::field<&Fade::shape>("shape"),
    };
    Fade f;
    if (auto r = json::read_record(v, f, "Fade", kFields); !r) return r;
    out = f;
    return {};
}

namespace {

// Audio and video content have the same two fields, so one record and one field table read both;
// the caller then builds the right type from it.
struct SourceAndOffset {
    SourceId source;
    std::int64_t offset = 0;
};

void write_source_offset(json::Writer& w, std::string_view variant, SourceId source, std::int64_t offset) {
    w.begin_object();
    w.key(variant);
    w.begin_object();
    w.field("source", source);
    w.field("offset", offset);
    w.end_object();
    w.end_object();
}

json::Result<SourceAndOffset> read_source_offset(const json::Value& v, std::string_view struct_name) {
    static constexpr json::FieldSpec kFields[] = {
        json::field<&SourceAndOffset::source>("source"),
        json::field<&SourceAndOffset::offset>("offset"),
    };
    SourceAndOffset so;
    if (auto r = json::read_record(v, so, struct_name, kFields); !r) return std::unexpected(r.error());
    return so;
}

}  // namespace

void write_json(json::Writer& w, const ClipContent& v) {
    switch (v.kind()) {
        case ClipContent::Kind::Audio:
            // kind() is the variant's own index, so in each case the accessor of that kind returns
            // a non-null pointer.
            write_source_offset(w, "Audio", v.audio()->source, v.audio()->offset);
            return;
        case ClipContent::Kind::Midi:
            w.begin_object();
            w.key("Midi");
            w.begin_object();
            w.field("sequence", v.midi()->sequence);
            w.end_object();
            w.end_object();
            return;
        case ClipContent::Kind::Video:
            write_source_offset(w, "Video", v.video()->source, v.video()->offset);
            return;
    }
}

// Works from the outside in: the single key gives a name, the name an index into kContentNames,
// the index a Kind, and the Kind decides which fields the inner object must hold. An unknown name
// is reported before missing data is.
json::Result<void> read_json(const json::Value& v, ClipContent& out) {
    auto variant = json::read_variant(v);
    if (!variant) return std::unexpected(variant.error());
    auto index = json::find_variant(variant->name, kContentNames);
    if (!index) return std::unexpected(index.error());
    auto data = struct_variant_data(*variant);
    if (!data) return std::unexpected(data.error());
    switch (static_cast<ClipContent::Kind>(*index)) {
        case ClipContent::Kind::Audio: {
            auto so = read_source_offset(**data, "variant ClipContent::Audio");
            if (!so) return std::unexpected(so.error());
            out = ClipContent::Audio{so->source, so->offset};
            return {};
        }
        case ClipContent::Kind::Midi: {
            static constexpr json::FieldSpec kFields[] = {
                json::field<&ClipContent::Midi::sequence>("sequence"),
            };
            ClipContent::Midi m;
            if (auto r = json::read_record(**data, m, "variant ClipContent::Midi", kFields); !r) return r;
            out = std::move(m);
            return {};
        }
        case ClipContent::Kind::Video: {
            auto so = read_source_offset(**data, "variant ClipContent::Video");
            if (!so) return std::unexpected(so.error());
            out = ClipContent::Video{so->source, so->offset};
            return {};
        }
    }
    return {};
}

void write_json(json::Writer& w, const Clip& v) {
    w.begin_object();
    w.field("id", v.id);
    w.field("name", v.name);
    w.field("start", v.start);
    w.field("length", v.length);
    w.field("content", v.content);
    w.field("gain_db", finite_for_file(v.gain_db, 0.0f, fmt::format("the gain of clip {}", v.id)));
    w.key("gain_env");
    w.begin_array();
    for (const auto& point : v.gain_env) {
        // Dropped rather than set to 0 dB, so the neighbours ramp across the gap. With -6 dB at 0,
        // NaN at 100 and 0 dB at 200, the reloaded clip has -3 dB at 100.
        if (!std::isfinite(point.db)) {
            warn_non_finite_dropped(fmt::format("the envelope point at {} of clip {}", point.at, v.id));
            continue;
        }
        write_json(w, point);
    }
    w.end_array();
    w.field("fade_in", v.fade_in);
    w.field("fade_out", v.fade_out);
    w.field("muted", v.muted);
    w.field("edit_locked", v.edit_locked);
    w.field("time_locked", v.time_locked);
    w.field("rating", v.rating);
    w.field("sync_point", v.sync_point);
    w.field("color", v.color);
    w.field("stretch", finite_for_file(v.stretch, 1.0, fmt::format("the stretch of clip {}", v.id)));
    w.field("group", v.group);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Clip& out) {
    using json::Presence;
    // Listed in the order in which write_json emits the keys. The fields marked Defaulted may be
    // missing from a file.
    static constexpr json::FieldSpec kFields[] = {
        json::field<&Clip::id>("id"),
        json::field<&Clip::name>("name"),
        json::field<&Clip::start>("start"),
        json::field<&Clip::length>("length"),
        json::field<&Clip::content>("content"),
        json::field<&Clip::gain_db>("gain_db", Presence::Defaulted),
        json::field<&Clip::gain_env>("gain_env", Presence::Defaulted),
        json::field<&Clip::fade_in>("fade_in", Presence::Defaulted),
        json::field<&Clip::fade_out>("fade_out", Presence::Defaulted),
        json::field<&Clip::muted>("muted", Presence::Defaulted),
        json::field<&Clip::edit_locked>("edit_locked", Presence::Defaulted),
        json::field<&Clip::time_locked>("time_locked", Presence::Defaulted),
        json::field<&Clip::rating>("rating", Presence::Defaulted),
        json::field<&Clip::sync_point>("sync_point", Presence::Defaulted),
        // Absent by default, and may be left off the end of the array form too.
        json::field<&Clip::color>("color", Presence::Defaulted),
        json::field<&Clip::stretch>("stretch", Presence::Defaulted),
        json::field<&Clip::group>("group", Presence::Defaulted),
    };
    Clip c;
    if (auto r = json::read_record(v, c, "Clip", kFields); !r) return r;
    out = std::move(c);
    return {};
}

}  // namespace quorvane::model
