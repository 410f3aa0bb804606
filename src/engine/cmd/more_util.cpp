// The session settings store: switches, numbers and texts kept in the edit
// state, so they are saved with the session and undone with it; and the clip
// helpers several editing modules share.
#include "engine/cmd/more_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "dsp/offline.h"
#include "engine/cmd/params.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"

namespace quorvane::engine::cmd::more_util {

// Reads and writes named settings in the session's edit state and provides clip operations for
// gain envelopes and time stretching. The flag commands take the session for change themselves and
// answer with the resulting state, while the other helpers work on an edit state, session or clip
// that the caller passes in. Readers fold missing and unusable values into one empty result, so
// callers need a single test. The two gain functions belong together: set_clip_env leaves points
// sorted by position, and clip_db depends on that order when it interpolates.
CommandResult toggle_flag(Engine& engine, const json::Value& params, std::string_view name) {
    model::EditState& edit = engine.session_mut().edit;
    bool value = !edit.flag(name);
    if (params.is_object()) {
        auto it = params.find("value");
        if (it != params.end() && it->is_boolean()) value = it->get<bool>();
    }
    edit.set_flag(name, value);
    json::Value out = json::Value::object();
    out["flag"] = std::string(name);
    out["value"] = value;
    return out;
}

// The others are switched off first, so `name` ends up on even if it also appears among them.
CommandResult exclusive_flag(Engine& engine, std::string_view name, std::span<const std::string_view> others) {
    model::EditState& edit = engine.session_mut().edit;
    for (auto other : others) edit.set_flag(other, false);
    edit.set_flag(name, true);
    json::Value out = json::Value::object();
    out["flag"] = std::string(name);
    out["value"] = true;
    return out;
}

// Sets all the names to the same state without looking at their present one, so a repeated call
// changes nothing further. The answer lists the names in the order given.
CommandResult set_flags(Engine& engine, std::span<const std::string_view> names, bool on) {
    model::EditState& edit = engine.session_mut().edit;
    json::Value list = json::Value::array();
    for (auto n : names) {
        edit.set_flag(n, on);
        list.push_back(std::string(n));
    }
    json::Value out = json::Value::object();
    out["flags"] = std::move(list);
    out["value"] = on;
    return out;
}

// Returns false and leaves the setting untouched when the key is absent or its value is not a
// finite number, so the caller can tell "nothing given" from "stored". The bounds are handed on to
// set_value.
bool store_value(model::EditState& edit, const json::Value& params, std::string_view key, std::string_view name,
                 double low, double high) {
    if (!params.is_object()) return false;
    auto it = params.find(key);
    if (it == params.end() || !it->is_number()) return false;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return false;
    edit.set_value(name, v, low, high);
    return true;
}

json::Value values_with_prefix(const model::EditState& edit, std::string_view prefix) {
    json::Value out = json::Value::object();
    for (const auto& [name, v] : *edit.values) {
        if (!name.starts_with(prefix)) continue;
        // The prefix is cut from the key: with prefix "a.", an entry "a.x" of 2 comes out as "x":
        // 2. A value that is not finite becomes null, because JSON has no number for it.
        out[name.substr(prefix.size())] = std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
    }
    return out;
}

void set_number(model::EditState& edit, std::string_view name, double value) {
    // lowest() is the most negative double. min() would be the smallest positive normal value and
    // would shut out zero and negative numbers.
    edit.set_value(name, value, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
}

std::optional<double> finite_number(const model::EditState& edit, std::string_view name) {
    const auto v = edit.value(name);
    return v && std::isfinite(*v) ? v : std::nullopt;
}

std::optional<std::string> text(const model::EditState& edit, std::string_view key) {
    // The text is copied into a string of its own, so the result stays valid when the edit state
    // changes later.
    if (auto t = edit.text_setting(key)) return std::string(*t);
    return std::nullopt;
}

void set_text(model::EditState& edit, std::string_view key, std::optional<std::string_view> value) {
    edit.set_text_setting(key, value);
}

// Gives the playlist index stored for a track under a key built from its id. The index is checked
// against the track as it is now, so a setting that outlived a removed playlist gives none.
std::optional<std::size_t> target_playlist(const model::Session& session, model::TrackId track) {
    const auto v = session.edit.value(fmt::format("playlist.target.{}", track.value));
    if (!v || !std::isfinite(*v) || *v < 0.0) return std::nullopt;
    const model::Track* t = session.track(track);
    if (t == nullptr) return std::nullopt;
    // The setting is a double, so it is cut to a whole number: 2.7 means playlist 2, which is
    // valid with three playlists and none with two. The range test happens in double because
    // converting a value too large for size_t would be undefined.
    const double whole = std::trunc(*v);
    if (whole >= static_cast<double>(t->playlists.size())) return std::nullopt;
    return static_cast<std::size_t>(whole);
}

std::expected<void, EngineError> replace_clip(model::Session& session, model::TrackId track, model::ClipId old_id,
                                              model::Clip clip) {
    if (auto replaced = engine::edit::replace_clip(session, track, old_id, std::move(clip)); !replaced)
        return std::unexpected(engine::edit::refused(replaced.error()));
    return {};
}

// Replaces the clip's gain with the given points in the simplest form that holds them: an envelope
// when at least two points differ in level, otherwise a single gain. An empty list resets the clip
// to 0 dB.
void set_clip_env(model::Clip& clip, std::vector<model::GainPoint> points) {
    // Points outside 0..length are dropped; one exactly at the end stays. Levels that are not
    // finite go too, before the comparisons and limits below see them.
    std::erase_if(points, [&](const model::GainPoint& p) {
        return p.at < 0 || p.at > clip.length || !std::isfinite(p.db);
    });
    if (points.size() >= 2) {
        // The stable sort keeps points at the same position in their given order, so unique keeps
        // the first of them: (100, -6) followed by (100, -9) leaves -6.
        std::stable_sort(points.begin(), points.end(),
                         [](const model::GainPoint& a, const model::GainPoint& b) { return a.at < b.at; });
        points.erase(std::unique(points.begin(), points.end(),
                                 [](const model::GainPoint& a, const model::GainPoint& b) { return a.at == b.at; }),
                     points.end());
    }
    // Limited before the test for variation, so levels of 40 and 50 both become 36 and count as
    // flat.
    for (auto& p : points) p.db = std::clamp(p.db, -144.0f, 36.0f);
    bool varies = false;
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i].db != points[i - 1].db) varies = true;
    if (points.size() >= 2 && varies) {
        clip.gain_env = std::move(points);
        // The envelope now carries the whole level. clip_db adds gain_db to it, so an old gain
        // left here would be counted twice.
        clip.gain_db = 0.0f;
    } else {
        clip.gain_db = points.empty() ? 0.0f : points.front().db;
        clip.gain_env.clear();
    }
}

// Level of the clip at an offset from its start: the clip gain plus the envelope, which holds its
// first level before the first point and its last level after the last.
float clip_db(const model::Clip& clip, std::int64_t offset) {
    const auto& env = clip.gain_env;
    if (env.empty()) return clip.gain_db;
    if (env.size() == 1 || offset <= env.front().at) return clip.gain_db + env.front().db;
    if (offset > env.back().at) return clip.gain_db + env.back().db;
    // The returns above leave an offset past the first point and no later than the last, so a
    // point is found and it is never the first; `before` is therefore valid.
    const auto after = std::find_if(env.begin(), env.end(), [&](const model::GainPoint& p) { return p.at >= offset; });
    const auto before = after - 1;
    if (after->at == before->at) return clip.gain_db + after->db;
    // Interpolates linearly in decibels. With points (0, 0 dB) and (100, -6 dB), offset 25 gives
    // 0.25 and -1.5 dB; a clip gain of -1 makes it -2.5.
    const double t = static_cast<double>(offset - before->at) / static_cast<double>(after->at - before->at);
    return clip.gain_db + static_cast<float>(before->db + (after->db - before->db) * t);
}

// Renders the clip's audio to exactly `target_length` samples and adds it to the session as a new
// source. A clip without audio or with no source in the pool gives an empty optional, which is not
// an error; a length or ratio out of bounds is refused. The clip itself is const here, so using
// the new source is up to the caller.
std::expected<std::optional<model::SourceId>, EngineError> render_stretched(model::Session& session,
                                                                            std::string_view command,
                                                                            const model::Clip& clip,
                                                                            std::int64_t target_length) {
    const model::AudioContent* content = clip.content.audio();
    if (content == nullptr) return std::nullopt;
    // Held for the whole render; the audio itself is never changed.
    const model::SourcePool::Entry held = session.pool.shared(content->source);
    if (!held) return std::nullopt;

    const std::uint32_t rate = session.sample_rate.hz;
    const std::int64_t longest = base::saturating_round(static_cast<double>(rate) * 3600.0);
    if (target_length < 1 || target_length > longest)
        return std::unexpected(bad(command, "the target length must be between 1 sample and one hour"));
    const double stretch = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
    // clip.length is the length after the clip's present stretch, so dividing by it gives the
    // source samples used. A length of 48000 at stretch 2 uses 24000, and a target of 36000 then
    // means a ratio of 1.5, not 0.75. The minimum of 1 keeps the division below from hitting zero.
    const std::int64_t material =
        std::max<std::int64_t>(1, base::saturating_round(static_cast<double>(clip.length) / stretch));
    const double ratio = static_cast<double>(target_length) / static_cast<double>(material);
    // Checked before anything is allocated: within it the material is at most
    // ten times the one-hour target.
    if (!(ratio >= 0.1 && ratio <= 10.0))
        return std::unexpected(bad(command, fmt::format("stretch ratio {:.3f} is outside 0.1..10", ratio)));

    const std::int64_t offset = std::max<std::int64_t>(content->offset, 0);
    dsp::offline::Channels channels;
    channels.reserve(held->audio().channels.size());
    for (const auto& source : held->audio().channels) {
        // Filled with zeros at full length first, so a source that ends early leaves silence and
        // all channels keep equal length.
        std::vector<float>& m = channels.emplace_back(static_cast<std::size_t>(material), 0.0f);
        const auto size = static_cast<std::int64_t>(source.size());
        if (offset >= size) continue;  // past the end: silence
        const std::int64_t count = std::min(material, size - offset);
        std::copy_n(source.begin() + offset, count, m.begin());
    }
    audio_io::AudioBuffer buffer;
    buffer.channels = dsp::offline::time_stretch(channels, ratio, static_cast<float>(rate));
    // Frees the unstretched copy before the result is resized and stored, so both are not held for
    // longer than needed.
    channels.clear();
    // The stretch gives about ratio x the material; the target is exact.
    for (auto& c : buffer.channels) c.resize(static_cast<std::size_t>(target_length), 0.0f);
    buffer.sample_rate = rate;
    return io::add_source(session, fmt::format("{}-TCE", clip.name), std::move(buffer), std::nullopt,
                          audio_io::FileFormat::Wav);
}

}  // namespace quorvane::engine::cmd::more_util
