#pragma once
// Small sessions and helpers for the engine tests.
#include <cstdint>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/session_access.h"
#include "model/session.h"

namespace quorvane::engine::test {

inline json::Value J(const char* text) { return json::Value::parse(text); }

// The answer of a command expected to succeed (a failure fails the test and gives null).
inline json::Value run_ok(Engine& engine, std::string_view id, const std::string& params) {
    auto r = engine.execute(id, J(params.c_str()));
    EXPECT_TRUE(r) << id << " " << params << ": " << (r ? "" : r.error().message());
    return r ? *r : json::Value();
}

// The error text of a command, or "<ok>" when it succeeded.
inline std::string run_fail(Engine& engine, std::string_view id, const std::string& params) {
    auto r = engine.execute(id, J(params.c_str()));
    return r ? std::string("<ok>") : r.error().message();
}

// Appends an audio clip to the track's active playlist.
inline model::ClipId add_clip(model::Session& s, model::TrackId track, std::int64_t start, std::int64_t length) {
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.name = "clip " + std::to_string(clip.id.value);
    clip.start = start;
    clip.length = length;
    for (auto& handle : s.tracks.mut_range())
        if (handle->id == track) handle.mut().active_mut()->clips.push_back(clip);
    return clip.id;
}

// `tracks` audio tracks ("Audio 1"...) with `clips` clips each, 1000 samples
// long and 1000 apart.
struct Built {
    model::Session session;
    std::vector<model::TrackId> tracks;
    std::vector<model::ClipId> clips;
};

inline Built build(int tracks, int clips) {
    Built b{model::Session::make_default(), {}, {}};
    for (int t = 0; t < tracks; ++t) {
        const auto id = b.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
        b.tracks.push_back(id);
        for (int c = 0; c < clips; ++c) b.clips.push_back(add_clip(b.session, id, c * 2000, 1000));
    }
    return b;
}

inline const model::Clip& clip_of(const Engine& e, model::ClipId id) {
    auto hit = find_clip(e.session(), id);
    if (!hit) throw std::runtime_error("no clip " + std::to_string(id.value));
    return *hit->second;
}

// One step of a differential script: a command, its parameters and its merge
// key ("" runs it unmerged).
using ScriptStep = std::tuple<std::string, json::Value, std::string>;

// Runs `steps` steps of `next` on a sharing and a deep-copying engine made from
// `start`: after each, answers, sessions, revisions, histories, dirtiness and
// transport requests agree. Snapshots held every `hold_every` steps stay as they
// were, and walking the whole history back and forth agrees at every step.
inline void expect_engines_agree(const model::Session& start, std::uint32_t seed, int steps, int hold_every,
                                 const std::function<ScriptStep()>& next) {
    Engine sharing(start, Engine::CopyMode::Share);
    Engine deep(start, Engine::CopyMode::Deep);
    std::vector<std::pair<Snapshot, model::Session>> held;
    for (int step = 0; step < steps; ++step) {
        const auto [id, params, key] = next();
        auto a = key.empty() ? sharing.execute(id, params) : sharing.execute_merged(id, params, key);
        auto d = key.empty() ? deep.execute(id, params) : deep.execute_merged(id, params, key);
        ASSERT_EQ(a.has_value(), d.has_value()) << "seed " << seed << " step " << step << " " << id;
        if (a) {
            ASSERT_EQ(*a, *d) << id;
        } else {
            ASSERT_EQ(a.error(), d.error()) << id;
        }
        ASSERT_TRUE(sharing.session() == deep.session()) << "seed " << seed << " step " << step << " " << id;
        ASSERT_EQ(sharing.revision(), deep.revision());
        ASSERT_EQ(sharing.undo_history(), deep.undo_history());
        ASSERT_EQ(sharing.redo_entries().size(), deep.redo_entries().size());
        ASSERT_EQ(sharing.is_dirty(), deep.is_dirty());
        ASSERT_EQ(sharing.transport_requests, deep.transport_requests);
        if (step % hold_every == 0) held.emplace_back(sharing.snapshot(), deep_copy(sharing.session()));
    }
    while (sharing.undo()) {
        ASSERT_TRUE(deep.undo());
        ASSERT_TRUE(sharing.session() == deep.session()) << "seed " << seed;
    }
    EXPECT_FALSE(deep.undo());
    while (sharing.redo()) {
        ASSERT_TRUE(deep.redo());
        ASSERT_TRUE(sharing.session() == deep.session()) << "seed " << seed;
    }
    for (const auto& [snapshot, frozen] : held) EXPECT_TRUE(*snapshot == frozen) << "seed " << seed;
}

}  // namespace quorvane::engine::test
