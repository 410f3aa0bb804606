// Work to picture: decoding on or off, where the picture starts, and the
// movies the session uses. The online state is the absence of the setting
// "video.offline", so a session without it plays pictures.
#include "engine/cmd/video.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::video {

namespace {

constexpr std::string_view kOffline = "video.offline";
// A picture start never moves past 2^40 samples.
constexpr std::int64_t kStartLimit = std::int64_t{1} << 40;

bool online(const model::Session& session) { return !edit_of(session).flags->contains(kOffline); }

// Without a boolean "value" the state flips; a "value" of another type is ignored and flips it
// too. The session is taken for change in each case, even when the requested state is already set.
CommandResult set_online(Engine& engine, std::string_view, const json::Value& params) {
    model::Session& session = engine.session_mut();
    bool value = !online(session);
    if (params.is_object())
        if (auto it = params.find("value"); it != params.end() && it->is_boolean()) value = it->get<bool>();
    auto& flags = edit_mut(session).flags.mut();
    // The logic is inverted because the flag marks the offline state: going online removes it.
    // Both branches may be repeated without further effect.
    if (value) {
        flags.erase(std::string(kOffline));
    } else {
        flags.insert(std::string(kOffline));
    }
    json::Value out = json::Value::object();
    out["value"] = value;
    return out;
}

// video() gives null for a clip with other content, so such clips simply do not match.
bool is_video_of(const model::Clip& clip, model::SourceId source) {
    const auto* v = clip.content.video();
    return v != nullptr && v->source == source;
}

// JSON has no number for NaN or infinity, so these are answered as null.
json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

// Builds one entry per movie from the session as it is, without taking it for change. Each entry
// walks the clips of the tracks again and asks the file system, so the cost grows with movies
// times clips.
CommandResult list(Engine& engine, std::string_view, const json::Value&) {
    const model::Session& session = engine.session();
    json::Value videos = json::Value::array();
    for (const auto& movie : session.videos) {
        // Counts clips on tracks of any kind, not just Video tracks. A track for which
        // active_clips gives null adds nothing.
        std::size_t clips = 0;
        for (const auto& track : session.tracks)
            if (const auto* active = active_clips(*track))
                clips += static_cast<std::size_t>(std::count_if(
                    active->begin(), active->end(), [&](const model::Clip& c) { return is_video_of(c, movie.id); }));
        std::error_code ec;
        // The overload with an error code keeps a missing or unreadable path from throwing; any
        // error counts as not found. A relative path is resolved against the working directory of
        // the process.
        const bool found = std::filesystem::is_regular_file(std::filesystem::path(movie.path), ec) && !ec;
        json::Value entry = json::Value::object();
        entry["id"] = movie.id.value;
        entry["name"] = movie.name;
        entry["path"] = movie.path;
        entry["width"] = movie.width;
        entry["height"] = movie.height;
        entry["frame_rate"] = finite_or_null(movie.frame_rate);
        entry["duration"] = finite_or_null(movie.duration);
        entry["codec"] = movie.codec;
        entry["clips"] = clips;
        entry["file_found"] = found;
        videos.push_back(std::move(entry));
    }
    json::Value out = json::Value::object();
    out["videos"] = std::move(videos);
    out["online"] = online(session);
    return out;
}

}  // namespace

// All checks run on the read-only session, and it is taken for change only once nothing can be
// refused any more, so a failed call leaves it untouched. With clips at 1000 and 5000, an `at` of
// 3000 gives a shift of 2000 and starts of 3000 and 7000.
CommandResult offset(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    if (!*at) return std::unexpected(bad(id, "`at` required"));
    auto named = track_param(engine, id, params, "track");
    if (!named) return std::unexpected(named.error());

    const model::Session& now = engine.session();
    const model::Track* track = nullptr;
    if (*named) {
        track = find_track(now, **named);
        if (track == nullptr) return std::unexpected(bad(id, "no such track"));
    } else {
        // Without a named track, the first Video track in session order is used.
        for (const auto& t : now.tracks)
            if (t->kind == model::TrackKind::Video) {
                track = &*t;
                break;
            }
        if (track == nullptr) return std::unexpected(bad(id, "the session has no Video track"));
    }
    if (track->kind != model::TrackKind::Video)
        return std::unexpected(bad(id, fmt::format("`{}` is not a Video track", track->name)));
    const model::Playlist* playlist = track->active();
    if (playlist == nullptr) return std::unexpected(bad(id, "the track has no playlist"));
    // The minimum is searched over the whole playlist and looks at video clips only; clips with
    // other content move along but do not set the reference.
    std::optional<std::int64_t> earliest;
    for (const auto& clip : playlist->clips)
        if (clip.content.video() != nullptr && (!earliest || clip.start < *earliest)) earliest = clip.start;
    if (!earliest) return std::unexpected(bad(id, "the Video track has no clips"));

    const std::int64_t start = std::max<std::int64_t>(**at, 0);
    // Negative when the picture moves earlier; the same signed amount is answered as "moved_by".
    const std::int64_t shift = base::sat_sub(start, *earliest);
    // `track` is a const view of the session read above, so only the id is carried over and the
    // track is looked up again for writing.
    const model::TrackId target = track->id;

    model::Session& session = engine.session_mut();
    if (auto* handle = session.tracks.find_mut(target)) {
        model::Playlist* clips = handle->mut().active_mut();
        // Each start is limited on its own, so clips that reach a limit lose their distance to the
        // rest. With a shift of -500, a clip without video at 200 lands on 0 and not on -300.
        for (auto& clip : clips->clips) clip.start = std::clamp<std::int64_t>(base::sat_add(clip.start, shift), 0, kStartLimit);
        clips->sort();
    }
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["start"] = start;
    out["moved_by"] = shift;
    return out;
}

// The array is static, so the returned span stays valid after the call. Its trailing underscore
// keeps it apart from the function `list` that it refers to.
std::span<const Binding> handlers() {
    static constexpr Binding list_[] = {
        {"video.online", set_online},
        {"video.offset", offset},
        {"video.list", list},
    };
    return list_;
}

}  // namespace quorvane::engine::cmd::video
