// Surround panning and the main output format. A strip or send without a
// position of its own starts from its single pan value (x) and the defaults.
#include "engine/cmd/surround.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "engine/cmd/mix/inserts.h"
#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/cmd/track/track.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "json/writer.h"

namespace quorvane::engine::cmd::surround {

namespace {

// The clamping rule: a value that is not finite takes the replacement.
float fix(float v, float replacement, float low, float high) {
    // std::clamp would let a NaN through, as both of its comparisons are false for one, so the
    // test has to come first. An infinite value does not land on a bound either: an x of +infinity
    // becomes 0, not 1.
    if (!std::isfinite(v)) return replacement;
    return std::clamp(v, low, high);
}

model::SurroundPan clamped(model::SurroundPan p) {
    const model::SurroundPan d;
    p.x = fix(p.x, 0.0f, -1.0f, 1.0f);
    p.y = fix(p.y, d.y, -1.0f, 1.0f);
    p.z = fix(p.z, d.z, 0.0f, 1.0f);
    p.divergence = fix(p.divergence, d.divergence, 0.0f, 1.0f);
    p.center = fix(p.center, d.center, 0.0f, 100.0f);
    p.lfe_db = fix(p.lfe_db, d.lfe_db, -144.0f, 12.0f);
    return p;
}

// The position of a strip or send that has none yet: x from a single pan
// value, the other fields at their defaults.
model::SurroundPan from_pan(std::optional<float> pan) {
    model::SurroundPan p;
    p.x = pan ? fix(*pan, 0.0f, -1.0f, 1.0f) : 0.0f;
    return p;
}

// Only a track with exactly one pan value passes it on as x. A track with two pan values, such as
// a stereo strip, starts from x = 0.
model::SurroundPan track_default(const model::Track& track) {
    if (track.mixer.surround) return *track.mixer.surround;
    const auto& pan = track.mixer.pan;
    return from_pan(pan.size() == 1 ? std::optional(pan.front()) : std::nullopt);
}

json::Value position(const std::optional<model::SurroundPan>& p) {
    if (!p) return json::Value(nullptr);
    json::Value out;
    json::to_value_of(*p, out);
    return out;
}

CommandResult surround_pan(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const bool clear = strip::boolean(params, "clear").value_or(false);
    auto& session = engine.session_mut();

    json::Value list = json::Value::array();
    for (auto target : *targets) {
        const model::Track* track = find_track(session, target);
        if (track == nullptr || track->kind == model::TrackKind::Master || track->kind == model::TrackKind::Vca)
            continue;
        std::optional<model::SurroundPan> stored;
        // `clear` wins over position fields sent in the same call. Without it a position is stored
        // even when no field is given, so a call with no fields fixes the track's present default
        // in place.
        if (!clear) stored = apply_fields(track_default(*track), params);
        // The comparison comes first because track_mut() clones a track that is shared, and an
        // unchanged position needs no clone. After the write `track` may point at the old copy, so
        // the code below uses `target` only.
        if (track->mixer.surround != stored) strip::track_mut(session, target)->mixer.surround = stored;
        json::Value entry = json::Value::object();
        entry["track"] = target.value;
        entry["surround"] = position(stored);
        list.push_back(std::move(entry));
    }
    return strip::one("tracks", std::move(list));
}

CommandResult send_surround_pan(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const auto slot = mix::slot_of(params, "slot");
    if (!slot) return std::unexpected(bad(id, fmt::format("`slot` must be 0..{} or a..j", 9)));
    const bool clear = bool_or(params, "clear", false);
    // Unlike surround_pan, which goes through all targets, this command works on the first one
    // alone.
    const model::Track* track = targets->empty() ? nullptr : find_track(engine.session(), targets->front());
    if (track == nullptr) return std::unexpected(bad(id, "no track"));
    if (*slot >= track->mixer.sends.size() || !track->mixer.sends[*slot])
        return std::unexpected(bad(id, "empty send slot"));

    const model::SendSlot& send = *track->mixer.sends[*slot];
    // The send's own position, else its own pan when it does not follow the
    // strip, else the strip's position.
    model::SurroundPan base;
    if (send.surround) {
        base = *send.surround;
    } else if (!send.follow_main_pan) {
        base = from_pan(send.pan);
    } else {
        base = track_default(*track);
    }
    std::optional<model::SurroundPan> stored;
    if (!clear) stored = apply_fields(base, params);

    // The id is copied out before the write access, since track_mut() may clone the track and
    // leave `track` and `send` on the old copy. The slot checked above also exists in the clone,
    // so it is dereferenced without a second test.
    const model::TrackId target = track->id;
    strip::track_mut(engine.session_mut(), target)->mixer.sends[*slot]->surround = stored;
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["slot"] = *slot;
    out["surround"] = position(stored);
    return out;
}

// "Out 1-" followed by an optional "+" and decimal digits that fit 64 bits.
bool numbered_main_name(std::string_view name) {
    constexpr std::string_view prefix = "Out 1-";
    if (!name.starts_with(prefix)) return false;
    std::string_view digits = name.substr(prefix.size());
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return false;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before the multiplication. With 1844674407370955161 read so far, a
        // following 5 gives exactly UINT64_MAX and passes; for a 6 the limit drops to
        // 1844674407370955160 and the name is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

CommandResult main_format(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* text = strip::text(params, "format");
    if (text == nullptr) return std::unexpected(bad(id, "`format` required"));
    const auto format = track::channel_format_param(*text);
    if (!format) return std::unexpected(bad(id, fmt::format("unknown format `{}`", *text)));
    const std::size_t channels = format->channels();
    if (channels < 2 || channels > 16)
        return std::unexpected(bad(
            id, fmt::format("the main output must have 2 to 16 channels (`{}` has {})", format->label(), channels)));

    // Write access is taken only after the format has passed its checks, so a refused call leaves
    // the session as it was.
    auto& session = engine.session_mut();
    const std::string wanted = fmt::format("Out 1-{}", channels);
    if (session.outputs.empty()) {
        session.outputs.push_back(model::OutputPath{wanted, 0, *format});
    } else {
        auto& main = session.outputs.front();
        main.format = *format;
        // Two paths of one name would make hardware routes ambiguous: the main
        // output then keeps the name it has.
        const bool taken = std::any_of(session.outputs.begin() + 1, session.outputs.end(),
                                       [&](const model::OutputPath& p) { return base::iequals(p.name, wanted); });
        if (numbered_main_name(main.name) && main.name != wanted && !taken) {
            // Tracks refer to the output by name, so they are moved to the new name together with
            // the path; renaming the path alone would leave their routes pointing at nothing. The
            // old route is built before `main.name` changes. Going from stereo to a six-channel
            // format turns "Out 1-2" into "Out 1-6", while a name without that numbered form
            // stays.
            const model::Route old_route = model::Route::Hardware{main.name};
            for (std::size_t i = 0; i < session.tracks.size(); ++i)
                if (session.tracks[i]->mixer.output == old_route)
                    session.tracks.mut(i).mut().mixer.output = model::Route::Hardware{wanted};
            main.name = wanted;
        }
    }
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        const auto& handle = session.tracks[i];
        if (handle->kind != model::TrackKind::Master || handle->format == *format) continue;
        model::Track& master = session.tracks.mut(i).mut();
        master.format = *format;
        // Pan values depend on the channel count, so a master that changes format gets the new
        // format's default pans. A master already in this format was skipped above and keeps its
        // pans.
        master.mixer.pan = model::Mixer::make(*format).pan;
    }

    json::Value out = json::Value::object();
    out["format"] = std::string(format->label());
    out["channels"] = channels;
    out["output"] = session.outputs.front().name;
    return out;
}

}  // namespace

model::SurroundPan apply_fields(model::SurroundPan base, const json::Value& params) {
    const auto take = [&](std::string_view key, float& field) {
        // A parameter that is absent, not a number or not finite leaves the base value. An x of 5
        // is later clamped to 1, but 1e39 becomes infinite in to_float(), and clamped() then
        // replaces it with 0.
        if (auto v = strip::finite(params, key)) field = strip::to_float(*v);
    };
    take("x", base.x);
    take("y", base.y);
    take("z", base.z);
    take("divergence", base.divergence);
    take("center", base.center);
    take("lfe_db", base.lfe_db);
    return clamped(base);
}

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"mix.surround_pan", surround_pan},
        {"mix.send_surround_pan", send_surround_pan},
        {"setup.main_format", main_format},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::surround
