// The audio health report. It reads the current snapshot only: no files, no
// signal analysis, no plug-ins or routing.
#include "engine/cmd/health.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/engine.h"
#include "model/session.h"

namespace quorvane::engine::cmd::health {

namespace {

// Walks every track, playlist and clip of the session and gathers problems as JSON entries, each
// built from a fixed code and message. Source metadata comes from a map built up front, loaded
// audio from the session's pool, and the two are checked separately for each audio clip. Checks
// run from the most basic to the most detailed, and a clip without usable audio skips the rest.
// The totals are worked out last from the same walk.
constexpr std::string_view kScope =
    "All playlists; loaded audio availability and clip bounds only. Does not check files on disk, signal levels, "
    "plugins or routing.";

// Both views point at string literals, so a finding can be a compile-time constant and be passed
// about without owning text.
struct Finding {
    std::string_view code;
    std::string_view message;
};

constexpr Finding kInvalidRate{"invalid_sample_rate",
                               "Session sample rate is zero. Set a valid rate in Session Setup before playback."};
constexpr Finding kMissingSource{"missing_source", "Source metadata is missing. Reimport the audio and replace this clip."};
constexpr Finding kRateMismatch{
    "sample_rate_mismatch",
    "Loaded audio differs from the session sample rate. Reimport it to convert to the session rate."};
constexpr Finding kEmptyAudio{"empty_audio", "Loaded audio has no playable frames. Reimport a valid audio file."};
constexpr Finding kUnevenChannels{"uneven_channels",
                                  "Loaded audio channels have different lengths. Reimport a valid audio file; bounds "
                                  "below use the shortest channel."};
constexpr Finding kInvalidClip{"invalid_clip", "Clip length or stretch is invalid. Replace this clip."};
constexpr Finding kSourceBounds{
    "source_bounds", "Clip extends outside the loaded audio; part will be silent. Trim the clip or replace its source."};
constexpr Finding kUnavailable{
    "unavailable_audio",
    "Audio is not loaded; this clip will be silent. Restore the media and reopen the session, or reimport it."};

}  // namespace

CommandResult report(Engine& engine, std::string_view, const json::Value&) {
    const model::Session& session = engine.session();
    const std::uint32_t rate = session.sample_rate.hz;
    // The later of two sources sharing an id wins.
    std::map<model::SourceId, const model::Source*> sources;
    // The map points into the session's own source list, so it holds only while that list is
    // unchanged, as it is throughout this read-only walk.
    for (const auto& s : *session.sources) sources[s.id] = &s;

    json::Value issues = json::Value::array();
    if (rate == 0) {
        // Built by hand because it belongs to no clip: it has no track_id, playlist, clip or path,
        // so readers must allow for those keys being absent. The walk still goes on afterwards.
        json::Value issue = json::Value::object();
        issue["code"] = kInvalidRate.code;
        issue["track"] = "Session";
        issue["message"] = kInvalidRate.message;
        issue["active"] = true;
        issues.push_back(std::move(issue));
    }

    std::uint64_t audio_clips = 0;
    std::int64_t active_end = 0;
    for (const auto& track : session.tracks) {
        for (std::size_t p = 0; p < track->playlists.size(); ++p) {
            const model::Playlist& playlist = *track->playlists[p];
            const bool active = p == track->active_playlist;
            for (const auto& clip : playlist.clips) {
                const model::AudioContent* audio = clip.content.audio();
                if (audio == nullptr) continue;
                ++audio_clips;
                // Clips on inactive playlists are counted and checked but do not extend the end
                // time.
                if (active) active_end = std::max(active_end, clip.end());
                const auto source = sources.find(audio->source);
                // Captures the current clip, track and source by reference, so it is valid only
                // within this pass of the loop. It may run several times for one clip, adding an
                // entry each time.
                const auto record = [&](const Finding& f) {
                    json::Value issue = json::Value::object();
                    issue["code"] = f.code;
                    issue["message"] = f.message;
                    issue["track"] = track->name;
                    issue["track_id"] = track->id.value;
                    issue["playlist"] = playlist.name;
                    issue["active"] = active;
                    issue["clip"] = clip.name;
                    issue["clip_id"] = clip.id.value;
                    issue["source_id"] = audio->source.value;
                    issue["path"] = source == sources.end() ? json::Value(nullptr) : json::Value(source->second->path);
                    issues.push_back(std::move(issue));
                };
                // No skip here: the pool is searched by id alone, so a clip can be reported for
                // missing metadata and still have its audio checked.
                if (source == sources.end()) record(kMissingSource);
                const model::SourceAudio* loaded = session.pool.find(audio->source);
                if (loaded == nullptr) {
                    record(kUnavailable);
                    // The remaining checks all need a buffer.
                    continue;
                }
                const auto& buffer = loaded->audio();
                if (buffer.sample_rate != rate) record(kRateMismatch);
                const std::uint64_t frames = buffer.frames();
                if (frames == 0) {
                    record(kEmptyAudio);
                    continue;
                }
                // With frames at 900, a channel of 1000 is reported.
                if (std::any_of(buffer.channels.begin(), buffer.channels.end(),
                                [&](const auto& c) { return c.size() > frames; }))
                    record(kUnevenChannels);
                double stretch = clip.stretch;
                const bool stretch_ok = std::isfinite(stretch) && stretch > 0.0;
                if (!stretch_ok || clip.length < 1) record(kInvalidClip);
                // Changes the local copy only, so the bounds check below can still run without
                // dividing by zero or a non-finite number.
                if (!stretch_ok) stretch = 1.0;
                if (audio->offset < 0) {
                    record(kSourceBounds);
                } else {
                    // Position of the last read, counted from the first, hence length minus one.
                    // Length 1000 at stretch 2 reads 499.5 frames on: from offset 500 that ends at
                    // 999.5 and fits in 1000 frames, from 501 it ends at 1000.5 and is reported.
                    const double reads = static_cast<double>(std::max<std::int64_t>(clip.length - 1, 0)) / stretch;
                    const double last = static_cast<double>(audio->offset) + reads;
                    if (!(last < static_cast<double>(frames))) record(kSourceBounds);
                }
            }
        }
    }

    json::Value out = json::Value::object();
    out["audio_clips"] = audio_clips;
    out["active_audio_end_samples"] = active_end;
    // Null rather than a division by zero when there is no rate; otherwise 96000 samples at 48000
    // give 2.0.
    out["active_audio_end_seconds"] =
        rate == 0 ? json::Value(nullptr) : json::Value(static_cast<double>(active_end) / static_cast<double>(rate));
    // The count and the healthy flag must be read before the list is moved into the result.
    out["issue_count"] = issues.size();
    out["healthy"] = issues.empty();
    out["issues"] = std::move(issues);
    out["scope"] = kScope;
    return out;
}

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"session.audio_health", report},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::health
