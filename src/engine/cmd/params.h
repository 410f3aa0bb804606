#pragma once
// Shared parameter readers: tracks by id or name, clips, positions, ranges,
// numbers and switches, with defaults from the edit selection. Every error is
// the bad-parameters error of the calling command.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/session_access.h"
#include "json/value.h"
#include "model/ids.h"
#include "time/time.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine::cmd {

template <class T>
using Read = std::expected<T, EngineError>;

// Positions read from parameters stay within ±2^40 samples.
inline constexpr std::int64_t kPositionLimit = std::int64_t{1} << 40;

// BadParams for `id` with `message`.
EngineError bad(std::string_view id, std::string_view message);

// The member `key` of a parameter object; none when absent or not an object.
const json::Value* member(const json::Value& params, std::string_view key);
// The text under `key`; none when absent or not a string.
std::optional<std::string> string_param(const json::Value& params, std::string_view key);
// The answer {key: value}.
json::Value one(std::string_view key, json::Value value);

// One track by id (a non-negative integer) or name under `key`; none when absent.
Read<std::optional<model::TrackId>> track_param(const Engine& engine, std::string_view id, const json::Value& params,
                                                std::string_view key);
// "tracks" (an array of ids or names), else "track", else the selected tracks in session order.
Read<std::vector<model::TrackId>> tracks_param(const Engine& engine, std::string_view id, const json::Value& params);
// tracks_param that must not come back empty.
Read<std::vector<model::TrackId>> tracks_required(const Engine& engine, std::string_view id,
                                                  const json::Value& params);
// "clips", else "clip", else the selected clips, else the clips the edit selection covers.
std::vector<model::ClipId> clip_ids_param(const Engine& engine, const json::Value& params);
// The ids of clip_ids_param with where each clip lies now (none for an id
// that names no clip), found in one pass.
struct ListedClips {
    std::vector<model::ClipId> ids;
    std::vector<std::optional<ClipPlace>> places;
    // How many of the ids name a clip; a repeated id counts each time, so a
    // list of clips that all exist counts as many as it holds.
    std::size_t found = 0;
};
// clip_ids_param for a command that acts on the clips it is given: when none
// of the ids names a clip (an empty list included) it refuses with "no clips",
// before the session is taken for change, so such a call changes nothing and
// records no undo step.
Read<ListedClips> listed_clips(const Engine& engine, std::string_view id, const json::Value& params);
// The same for ids read otherwise.
Read<ListedClips> listed_clips(const Engine& engine, std::string_view id, std::vector<model::ClipId> ids);
// Samples, {"seconds": x} or a time text in any display format; none when absent.
Read<std::optional<std::int64_t>> position_param(const Engine& engine, std::string_view id, const json::Value& params,
                                                 std::string_view key);
// "start" with "end" or "length" (ordered), "start" alone, else the edit selection.
Read<time::Range> range_param(const Engine& engine, std::string_view id, const json::Value& params);
// range_param for renders: an empty range stands for the whole session, 0 to the
// end of its content (at least one sample).
Read<time::Range> render_range_param(const Engine& engine, std::string_view id, const json::Value& params);
// The opening of the range editing commands: tracks_required, then range_param.
struct TracksAndRange {
    std::vector<model::TrackId> tracks;
    time::Range range;
};
// With `refuse_empty`, a range whose start is not before its end fails with
// that message.
Read<TracksAndRange> tracks_and_range(const Engine& engine, std::string_view id, const json::Value& params,
                                      std::optional<std::string_view> refuse_empty = std::nullopt);
// A number under `key` as a signed integer (rounded, saturating), else `fallback`.
std::int64_t i64_or(const json::Value& params, std::string_view key, std::int64_t fallback);
// A JSON bool under `key`, else `fallback`.
bool bool_or(const json::Value& params, std::string_view key, bool fallback);

}  // namespace quorvane::engine::cmd
