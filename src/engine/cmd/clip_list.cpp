// The Clip List panel's command: clips and audio files taken out of the
// session. Files on disk are never touched; the decoded audio leaves the
// pool with its source and comes back with undo.
#include "engine/cmd/clip_list.h"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::clip_list {

namespace {

// The unsigned ids under `key`, repeats once; none when the key is absent.
Read<std::optional<std::set<std::uint64_t>>> id_list(std::string_view id, const json::Value& params,
                                                     std::string_view key) {
    // A missing key and non-object params both give an empty optional, which is not an error.
    // `clear` can therefore tell "not given" from "given as an empty array".
    if (!params.is_object()) return std::optional<std::set<std::uint64_t>>{};
    auto it = params.find(std::string(key));
    if (it == params.end()) return std::optional<std::set<std::uint64_t>>{};
    const auto refuse = [&] { return std::unexpected(bad(id, fmt::format("`{}` must be an array of ids", key))); };
    if (!it->is_array()) return refuse();
    std::set<std::uint64_t> ids;
    for (const auto& e : *it) {
        // A JSON number may be held as signed even when it is not negative, so both forms are
        // accepted: 3 passes, while -1, 3.0 and "3" refuse the whole list.
        if (!e.is_number_unsigned() && !(e.is_number_integer() && e.get<std::int64_t>() >= 0)) return refuse();
        ids.insert(e.get<std::uint64_t>());
    }
    return std::optional{std::move(ids)};
}

// Every refusal comes before `session_mut`, so a refused call leaves the session as it was. Keep
// new checks above that line.
CommandResult clear(Engine& engine, std::string_view id, const json::Value& params) {
    auto clips = id_list(id, params, "clips");
    if (!clips) return std::unexpected(clips.error());
    auto sources = id_list(id, params, "sources");
    if (!sources) return std::unexpected(sources.error());
    const model::Session& now = engine.session();
    std::set<std::uint64_t> clip_ids;
    std::set<std::uint64_t> source_ids;
    // One key that is present, even as an empty array, switches the Clip List selection off for
    // both kinds. With three clips selected, `clips: []` ends at "nothing to clear" instead of
    // removing the three.
    if (*clips || *sources) {
        if (*clips) clip_ids = std::move(**clips);
        if (*sources) source_ids = std::move(**sources);
    } else {
        for (auto c : edit_of(now).selected_clips) clip_ids.insert(c.value);
        for (auto s : edit_of(now).selected_sources) source_ids.insert(s.value);
    }

    // Ids taken from the selection go through the same checks as ids from params, so one unknown
    // id refuses the whole call.
    const auto all = now.all_clips();
    for (auto c : clip_ids)
        if (std::none_of(all.begin(), all.end(), [&](const model::Clip* x) { return x->id.value == c; }))
            return std::unexpected(bad(id, fmt::format("no clip with id {}", c)));
    const auto& list = now.sources.get();
    const auto source_named = [&](std::uint64_t s) {
        return std::find_if(list.begin(), list.end(), [&](const model::Source& x) { return x.id.value == s; });
    };
    for (auto s : source_ids)
        if (source_named(s) == list.end()) return std::unexpected(bad(id, fmt::format("no audio file with id {}", s)));
    if (clip_ids.empty() && source_ids.empty())
        return std::unexpected(bad(id, "nothing to clear: pass `clips` or `sources`, or select them in the Clip List"));
    // Clips that are to be removed anyway don't count as users. If a file is used by clips 4 and 5
    // and only 4 is listed, the count is 1 and the call is refused; with both listed it goes
    // through.
    if (!bool_or(params, "with_clips", false)) {
        for (auto s : source_ids) {
            const auto users = now.clips_using(model::SourceId{s});
            const auto count = std::count_if(users.begin(), users.end(),
                                             [&](const model::Clip* c) { return !clip_ids.contains(c->id.value); });
            if (count > 0)
                return std::unexpected(bad(
                    id, fmt::format("`{}` is used by {} clip{} on the timeline; pass `with_clips: true` to remove them too",
                                    source_named(s)->name, count, count == 1 ? "" : "s")));
        }
    }

    // Without `with_clips` the check above has left no user outside `clip_ids`, so the loop adds
    // nothing new; with it, this is where the other users join. The set counts a clip once even if
    // it is both listed and a user.
    std::set<std::uint64_t> doomed = clip_ids;
    for (auto s : source_ids)
        for (const model::Clip* c : now.clips_using(model::SourceId{s})) doomed.insert(c->id.value);
    const auto goes = [&](const model::Clip& c) { return doomed.contains(c.id.value); };

    auto& session = engine.session_mut();
    // Goes through every playlist of a track, not just the active one. The clips are first read
    // without `mut`, so only playlists that lose a clip are opened for change.
    for (std::size_t t = 0; t < session.tracks.size(); ++t) {
        for (std::size_t p = 0; p < session.tracks[t]->playlists.size(); ++p) {
            const auto& clips_now = session.tracks[t]->playlists[p]->clips;
            if (std::none_of(clips_now.begin(), clips_now.end(), goes)) continue;
            std::erase_if(session.tracks.mut(t).mut().playlists[p].mut().clips, goes);
        }
    }
    // The source list and the pool are keyed by the same ids and must shrink together.
    if (!source_ids.empty()) {
        std::erase_if(session.sources.mut(), [&](const model::Source& s) { return source_ids.contains(s.id.value); });
        for (auto s : source_ids) session.pool.remove(model::SourceId{s});
    }
    auto& edit = edit_mut(session);
    // An id left in the selection would make the next `clip.clear` without params fail with "no
    // clip with id".
    std::erase_if(edit.selected_clips, [&](model::ClipId c) { return doomed.contains(c.value); });
    std::erase_if(edit.selected_sources, [&](model::SourceId s) { return source_ids.contains(s.value); });

    json::Value out = json::Value::object();
    // Counts the clips pulled in by `with_clips` as well: one file with three users and no listed
    // clips answers 3 clips and 1 source.
    out["clips"] = doomed.size();
    out["sources"] = source_ids.size();
    return out;
}

}  // namespace

// Looks only at whether the lists hold ids, not whether those ids still exist; `clear` checks that
// itself.
Reason has_list_selection(const Engine& engine) {
    const auto& edit = edit_of(engine.session());
    if (edit.selected_clips.empty() && edit.selected_sources.empty()) return "select clips or files in the Clip List";
    return std::nullopt;
}

std::span<const Binding> handlers() {
    // Static storage keeps the returned span valid after the call.
    static constexpr Binding list[] = {
        {"clip.clear", clear},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::clip_list
