// Commands given many clip ids find them in one pass over the session: the
// lookup itself (order, missing, repeated and inactive-playlist ids, one clone
// per track) and commands given ids spread over many tracks, whose answers and
// changes are worked out here from the fixture.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// Six tracks of five clips (1000 samples, 2000 apart); track 2 also has a
// second playlist, not active, holding one clip.
struct Spread {
    Built b = build(6, 5);
    model::ClipId hidden{};  // on the inactive playlist
    model::ClipId missing{987654};

    Spread() {
        hidden = model::ClipId{b.session.alloc_id()};
        for (auto& handle : b.session.tracks.mut_range()) {
            if (handle->id != b.tracks[2]) continue;
            model::Playlist second;
            second.name = "alt";
            model::Clip c;
            c.id = hidden;
            c.name = "hidden";
            c.start = 500;
            c.length = 100;
            second.clips.push_back(c);
            handle.mut().playlists.push_back(model::Cow<model::Playlist>(std::move(second)));
        }
    }
    model::ClipId clip(int track, int k) const { return b.clips[static_cast<std::size_t>(track * 5 + k)]; }
    // Ids on tracks 5, 0 and 3 out of order, a missing id, a repeated id and
    // the inactive playlist's clip.
    std::vector<model::ClipId> ids() const {
        return {clip(5, 3), clip(0, 1), missing, clip(3, 0), clip(0, 4), hidden, clip(5, 3), clip(3, 2)};
    }
    std::set<std::uint64_t> found() const {
        return {clip(5, 3).value, clip(0, 1).value, clip(3, 0).value, clip(0, 4).value, clip(3, 2).value};
    }
};

std::string text(const std::vector<model::ClipId>& ids) {
    std::string out = "[";
    for (auto id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id.value);
    return out + "]";
}

json::Value id_array(const std::vector<model::ClipId>& ids) {
    json::Value out = json::Value::array();
    for (auto id : ids) out.push_back(id.value);
    return out;
}

TEST(ManyIds, LookupInOrderWithMissingRepeatedAndInactive) {
    const Spread f;
    const auto ids = f.ids();
    const auto places = clip_places(f.b.session, ids);
    const auto hits = find_clips(f.b.session, ids);
    ASSERT_EQ(places.size(), ids.size());
    ASSERT_EQ(hits.size(), ids.size());
    // (track index, clip index) by hand: track t's clip k sits at (t, k).
    const std::vector<std::optional<ClipPlace>> expected = {
        ClipPlace{5, 3}, ClipPlace{0, 1}, std::nullopt, ClipPlace{3, 0}, ClipPlace{0, 4},
        std::nullopt,    ClipPlace{5, 3}, ClipPlace{3, 2}};
    EXPECT_EQ(places, expected);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        const auto one = find_clip(f.b.session, ids[i]);
        ASSERT_EQ(hits[i].has_value(), one.has_value());
        if (one) {
            EXPECT_EQ(hits[i]->first, one->first);
            EXPECT_EQ(hits[i]->second, one->second);
            EXPECT_EQ(hits[i]->second->id, ids[i]);
        }
    }
    EXPECT_TRUE(clip_places(f.b.session, {}).empty());
}

TEST(ManyIds, WritingClonesEachTouchedTrackOnceAndKeepsOthersShared) {
    const Spread f;
    model::Session s = f.b.session;
    const auto ids = f.ids();
    auto clips = find_clips_mut(s, ids);
    ASSERT_EQ(clips.size(), ids.size());
    EXPECT_EQ(clips[0], clips[6]) << "a repeated id gives the same clip";
    EXPECT_EQ(clips[2], nullptr);
    EXPECT_EQ(clips[5], nullptr);
    // Every pointer is good after all clones: write through each of them.
    for (model::Clip* c : clips)
        if (c != nullptr) c->gain_db -= 1.0f;
    for (std::size_t t = 0; t < 6; ++t) {
        const bool touched = t == 0 || t == 3 || t == 5;
        EXPECT_EQ(&*s.tracks[t] == &*f.b.session.tracks[t], !touched) << "track " << t;
        for (std::size_t k = 0; k < 5; ++k) {
            const auto& c = s.tracks[t]->active()->clips[k];
            const bool listed = f.found().contains(c.id.value);
            // The repeated id was written twice.
            const float want = !listed ? 0.0f : c.id == f.clip(5, 3) ? -2.0f : -1.0f;
            EXPECT_EQ(c.gain_db, want) << "track " << t << " clip " << k;
        }
    }
    // The inactive playlist is neither found nor written.
    EXPECT_EQ(s.tracks[2]->playlists[1]->clips[0].gain_db, 0.0f);
}

TEST(ManyIds, SelectAnswersTheRangeTracksAndIdsGiven) {
    const Spread f;
    Engine engine(f.b.session);
    const auto ids = f.ids();
    const auto out = run_ok(engine, "edit.select", "{\"clips\":" + text(ids) + "}");
    // Starts are 2000 k: clip (3,0) starts first at 0, (0,4) ends last at 9000.
    EXPECT_EQ(out["selection"], J("{\"start\":0,\"end\":9000}")) << out.dump();
    const json::Value tracks = json::Value::array({f.b.tracks[5].value, f.b.tracks[0].value, f.b.tracks[3].value});
    EXPECT_EQ(out["tracks"], tracks);
    EXPECT_EQ(out["clips"], id_array(ids));
    EXPECT_EQ(engine.session().edit.selected_clips, ids);
    const std::vector<model::TrackId> held = {f.b.tracks[5], f.b.tracks[0], f.b.tracks[3]};
    EXPECT_EQ(engine.session().edit.selected_tracks, held);
}

TEST(ManyIds, SelectTracksWithGroupsAndSourcesKeepsOrderAndDuplicates) {
    Spread f;
    const auto& t = f.b.tracks;
    model::Group joined;
    joined.id = model::GroupId{f.b.session.alloc_id()};
    joined.members = {t[1], t[5]};
    model::Group off = joined;
    off.id = model::GroupId{f.b.session.alloc_id()};
    off.members = {t[4], t[2]};
    off.active = false;
    f.b.session.groups = {joined, off};
    std::vector<model::SourceId> sources;
    for (int i = 0; i < 3; ++i) {
        model::Source src;
        src.id = model::SourceId{f.b.session.alloc_id()};
        src.name = "s" + std::to_string(i);
        f.b.session.sources.mut().push_back(src);
        sources.push_back(src.id);
    }
    Engine engine(f.b.session);
    const auto out = run_ok(engine, "edit.select",
                            fmt::format("{{\"tracks\":[{},{},{}],\"sources\":[{},987654,{},{}]}}", t[4].value,
                                        t[1].value, t[4].value, sources[2].value, sources[0].value, sources[2].value));
    // The given tracks (a repeat kept) and the active group's other member,
    // in session order; known sources once each, in the order given.
    const std::vector<model::TrackId> tracks = {t[1], t[4], t[4], t[5]};
    EXPECT_EQ(engine.session().edit.selected_tracks, tracks);
    EXPECT_EQ(out["tracks"], json::Value::array({t[1].value, t[4].value, t[4].value, t[5].value}));
    EXPECT_EQ(out["sources"], json::Value::array({sources[2].value, sources[0].value}));
}

TEST(ManyIds, MuteLockGroupAndGainOverManyTracks) {
    const Spread f;
    const auto ids = f.ids();
    const std::string params = "{\"clips\":" + text(ids) + "}";
    const auto found = f.found();
    const auto each_clip = [&](const Engine& e, auto&& check) {
        for (const auto& t : e.session().tracks)
            for (const auto& c : t->active()->clips) check(c, found.contains(c.id.value));
    };
    {
        // One listed clip already muted: some are not, so all become muted;
        // the answer counts the ids that name a clip (a repeated one twice). Only tracks with a clip that
        // changes are written.
        model::Session s = f.b.session;
        clip_at_mut(s, ClipPlace{3, 0}).muted = true;
        Engine engine(s);
        const auto before = engine.snapshot();
        expect_one_undo_step(engine, "edit.mute_clips", params);
        EXPECT_EQ(run_ok(engine, "edit.mute_clips", params), J("{\"muted\":false,\"clips\":6}"));
        ASSERT_TRUE(engine.undo());
        each_clip(engine, [](const model::Clip& c, bool listed) { EXPECT_EQ(c.muted, listed) << c.id.value; });
        EXPECT_FALSE(engine.session().tracks[2]->playlists[1]->clips[0].muted);
        for (std::size_t t : {1u, 2u, 4u})
            EXPECT_EQ(&*engine.session().tracks[t], &*before->tracks[t]) << "track " << t;
    }
    {
        // A missing id counts as unlocked: the lock is set on the clips found.
        Engine engine(f.b.session);
        EXPECT_EQ(run_ok(engine, "clip.edit_lock", params), J("{\"value\":true,\"clips\":6}"));
        each_clip(engine, [](const model::Clip& c, bool listed) { EXPECT_EQ(c.edit_locked, listed); });
    }
    {
        // A new group for every found id, counted once per time it is given.
        Engine engine(f.b.session);
        const auto next = engine.session().next_id;
        const auto out = run_ok(engine, "clip.regroup", params);
        EXPECT_EQ(out["clips"], 6) << out.dump();
        EXPECT_EQ(out["group"], next);
        each_clip(engine, [&](const model::Clip& c, bool listed) {
            EXPECT_EQ(c.group, listed ? std::optional<std::uint64_t>(next) : std::nullopt);
        });
    }
    {
        // A repeated id nudges its clip twice.
        Engine engine(f.b.session);
        run_ok(engine, "clip.gain", "{\"delta_db\":1.5,\"clips\":" + text(ids) + "}");
        each_clip(engine, [&](const model::Clip& c, bool listed) {
            EXPECT_EQ(c.gain_db, !listed ? 0.0f : c.id == f.clip(5, 3) ? 3.0f : 1.5f) << c.id.value;
        });
        // Clearing the gain writes the clips with gain only.
        const auto before = engine.snapshot();
        run_ok(engine, "edit.clear_clip_gain", "{\"clips\":" + text({f.clip(1, 0), f.clip(0, 1), f.missing}) + "}");
        EXPECT_EQ(&*engine.session().tracks[1], &*before->tracks[1]);
        EXPECT_EQ(clip_of(engine, f.clip(0, 1)).gain_db, 0.0f);
        EXPECT_EQ(clip_of(engine, f.clip(0, 4)).gain_db, 1.5f);
    }
}

TEST(ManyIds, MoveOverManyTracksMovesEachFoundClipOnce) {
    const Spread f;
    Engine engine(f.b.session);
    const auto ids = f.ids();
    const std::string params = "{\"by\":500,\"clips\":" + text(ids) + "}";
    expect_one_undo_step(engine, "edit.move_clips", params);
    ASSERT_TRUE(engine.undo());
    EXPECT_EQ(run_ok(engine, "edit.move_clips", params), J("{\"moved\":5,\"by\":500}"));
    EXPECT_EQ(engine.session().edit.selected_clips, ids);
    const auto found = f.found();
    for (std::size_t t = 0; t < 6; ++t) {
        std::map<std::uint64_t, std::int64_t> starts;
        for (const auto& c : engine.session().tracks[t]->active()->clips) starts[c.id.value] = c.start;
        ASSERT_EQ(starts.size(), 5u) << "track " << t;
        for (int k = 0; k < 5; ++k) {
            const auto id = f.clip(static_cast<int>(t), k);
            EXPECT_EQ(starts[id.value], 2000 * k + (found.contains(id.value) ? 500 : 0)) << "track " << t << " clip " << k;
        }
    }
    EXPECT_EQ(engine.session().tracks[2]->playlists[1]->clips[0].start, 500);
    // "to" counts from the earliest found clip, (3,0) at 0 + 500 now.
    EXPECT_EQ(run_ok(engine, "edit.move_clips", "{\"to\":3000,\"clips\":" + text(ids) + "}"),
              J("{\"moved\":5,\"by\":2500}"));
}

TEST(ManyIds, LayeringAndClipEffectsTouchOnlyTheListedClips) {
    const Spread f;
    Engine engine(f.b.session);
    const std::vector<model::ClipId> front = {f.clip(4, 2), f.missing, f.clip(0, 0), f.clip(4, 2), f.hidden};
    run_ok(engine, "clip.bring_to_front", "{\"clips\":" + text(front) + "}");
    const auto order = [&](std::size_t t) {
        std::vector<model::ClipId> out;
        for (const auto& c : engine.session().tracks[t]->active()->clips) out.push_back(c.id);
        return out;
    };
    EXPECT_EQ(order(0), (std::vector{f.clip(0, 1), f.clip(0, 2), f.clip(0, 3), f.clip(0, 4), f.clip(0, 0)}));
    EXPECT_EQ(order(4), (std::vector{f.clip(4, 0), f.clip(4, 1), f.clip(4, 3), f.clip(4, 4), f.clip(4, 2)}));
    EXPECT_EQ(order(1), (std::vector{f.clip(1, 0), f.clip(1, 1), f.clip(1, 2), f.clip(1, 3), f.clip(1, 4)}));

    // A clip's effects are the settings under "clip_fx.{id}."; ids that
    // begin with the same digits keep theirs.
    auto& values = engine.session_direct().edit.values.mut();
    values["clip_fx.1.gain"] = 1.0;
    values["clip_fx.1.pan"] = 2.0;
    values["clip_fx.10.gain"] = 3.0;
    values["clip_fx.12.gain"] = 4.0;
    values["clip_fx.1"] = 5.0;
    EXPECT_EQ(run_ok(engine, "edit.clear_clip_effects", "{\"clips\":[1,1,99]}")["removed"], 2);
    const std::map<std::string, double, std::less<>> kept = {
        {"clip_fx.1", 5.0}, {"clip_fx.10.gain", 3.0}, {"clip_fx.12.gain", 4.0}};
    std::map<std::string, double, std::less<>> now;
    for (const auto& [k, v] : *engine.session().edit.values)
        if (k.starts_with("clip_fx.")) now[k] = v;
    EXPECT_EQ(now, kept);
    run_ok(engine, "edit.copy_clip_effects", "{\"clips\":[12]}");
    run_ok(engine, "edit.paste_clip_effects", "{\"clips\":[10,1]}");
    now.clear();
    for (const auto& [k, v] : *engine.session().edit.values)
        if (k.starts_with("clip_fx.")) now[k] = v;
    const std::map<std::string, double, std::less<>> pasted = {
        {"clip_fx.1", 5.0}, {"clip_fx.1.gain", 4.0}, {"clip_fx.10.gain", 4.0}, {"clip_fx.12.gain", 4.0}};
    EXPECT_EQ(now, pasted);
}

TEST(ManyIds, UnloopWalksToTheFirstButtingCopyInPlaylistOrder) {
    // A loop A, B, D with a second copy C stacked on B: both butt A and D,
    // and the chain takes B, the first of them in the playlist.
    model::Session s = model::Session::make_default();
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto a = add_clip(s, t, 0, 1000);
    const auto b = add_clip(s, t, 1000, 1000);
    const auto c = add_clip(s, t, 1000, 1000);
    const auto d = add_clip(s, t, 2000, 1000);
    const auto apart = add_clip(s, t, 5000, 1000);
    for (const auto& given : {std::vector{d}, std::vector{apart, d, b, d}}) {
        Engine engine(s);
        EXPECT_EQ(run_ok(engine, "clip.unloop", "{\"clips\":" + text(given) + "}"),
                  J("{\"copies\":2,\"removed\":true}"));
        std::vector<model::ClipId> left;
        for (const auto& clip : engine.session().track(t)->active()->clips) left.push_back(clip.id);
        EXPECT_EQ(left, (std::vector{a, c, apart}));
    }
}

}  // namespace
}  // namespace quorvane::engine::test
