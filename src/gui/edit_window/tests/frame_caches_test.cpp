// What the Edit window and the clip list keep between frames lives in the
// application's window state: two applications on one thread keep their own,
// an application's session goes with it, and drawing leaves the session's
// lists held by the session alone, so the engine's next change writes them in
// place instead of copying what a kept copy would share. What is kept outlasts
// every view change and no change to the lists it was read from.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/edit_window/edit_window.h"
#include "gui/shell/app.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "imx/input.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;
using testing::AppFixture;
using side_and_floating_panels::ClipEntry;

constexpr imx::Rect kArea{{0.0f, 0.0f}, {1200.0f, 700.0f}};

// The Edit window's main area and the clip list, drawn as one frame each.
void draw(QuorvaneApp& app, imx::Harness& main, imx::Harness& list) {
    main.frame([&](imx::Ui& ui) { ew::main_area_content(app, ui, kArea); });
    list.frame([&](imx::Ui& ui) { side_and_floating_panels::clip_list(app, ui); });
}

// `n` tracks of height `height`, one clip named `clip` on the first, a marker.
std::vector<model::TrackId> fill(AppFixture& f, std::size_t n, model::TrackHeight height, const std::string& clip) {
    std::vector<model::TrackId> ids;
    for (std::size_t i = 0; i < n; ++i) {
        ids.push_back(f.add_track());
        f.track(ids.back()).height = height;
    }
    model::Clip c;
    c.id = model::ClipId{f.session().alloc_id()};
    c.name = clip;
    c.start = 0;
    c.length = 48000;
    f.track(ids[0]).active_mut()->clips.push_back(c);
    model::MemoryLocation m;
    m.number = 1;
    m.name = "Verse";
    m.start = 48000;
    f.session().markers.push_back(m);
    return ids;
}

std::vector<float> row_heights(const QuorvaneApp& app) {
    std::vector<float> out;
    for (const auto& r : app.edit_window.layout.rows) out.push_back(r.rect.height());
    return out;
}

TEST(FrameCaches, TwoApplicationsOnOneThreadKeepTheirOwnAndLetTheirSessionsGo) {
    auto a = std::make_unique<AppFixture>();
    auto b = std::make_unique<AppFixture>();
    a->app->fonts_ready = b->app->fonts_ready = true;
    fill(*a, 2, model::TrackHeight::Medium, "from a");
    fill(*b, 3, model::TrackHeight::Large, "from b");
    imx::Harness main_a{{1400.0f, 900.0f}}, list_a{{300.0f, 600.0f}};
    imx::Harness main_b{{1400.0f, 900.0f}}, list_b{{300.0f, 600.0f}};

    // Drawn in turns, each shows its own session, also when nothing changed
    // since its last frame and the other drew in between.
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        draw(*a->app, main_a, list_a);
        draw(*b->app, main_b, list_b);
        EXPECT_EQ(row_heights(*a->app), (std::vector<float>{88.0f, 88.0f}));
        EXPECT_EQ(row_heights(*b->app), (std::vector<float>{132.0f, 132.0f, 132.0f}));
        EXPECT_NE(list_a.node(imx::Role::Button, "from a"), nullptr);
        EXPECT_EQ(list_a.node(imx::Role::Button, "from b"), nullptr);
        EXPECT_NE(list_b.node(imx::Role::Button, "from b"), nullptr);
        EXPECT_EQ(list_b.node(imx::Role::Button, "from a"), nullptr);
    }

    // Once an application is gone, nothing of its session is kept.
    const std::weak_ptr<const model::Track> track_a = a->app->engine->session().tracks[0].shared();
    const std::weak_ptr<const model::Track> track_b = b->app->engine->session().tracks[0].shared();
    a.reset();
    EXPECT_TRUE(track_a.expired());
    EXPECT_FALSE(track_b.expired());
    b.reset();
    EXPECT_TRUE(track_b.expired());
}

TEST(FrameCaches, DrawingKeepsNoSecondHolderOfTheSessionsLists) {
    AppFixture f;
    f.app->fonts_ready = true;
    const auto ids = fill(f, 3, model::TrackHeight::Medium, "clip");
    // Written once more, so the session's lists share nothing with the saved
    // snapshot or the undo steps.
    f.track(ids[0]).name = "First";
    f.session().markers.mut(0).name = "Chorus";
    f.session().sources.mut();
    imx::Harness main{{1400.0f, 900.0f}}, list{{300.0f, 600.0f}};
    draw(*f.app, main, list);
    ASSERT_EQ(f.app->edit_window.layout.rows.size(), 3u);
    ASSERT_NE(list.node(imx::Role::Button, "clip"), nullptr);

    // A change made now writes the lists in place: no chunk is copied.
    const model::Session& now = f.app->engine->session();
    const auto* track_slot = &now.tracks[0];
    const auto* marker_slot = &now.markers[0];
    EXPECT_EQ(now.sources.use_count(), 1);
    f.track(ids[0]).height = model::TrackHeight::Large;
    f.session().markers.mut(0).name = "Bridge";
    const model::Session& after = f.app->engine->session();
    EXPECT_EQ(&after.tracks[0], track_slot) << "the track list's chunk was copied";
    EXPECT_EQ(&after.markers[0], marker_slot) << "the marker list's chunk was copied";

    // And the next frame shows the change made in place.
    draw(*f.app, main, list);
    EXPECT_EQ(row_heights(*f.app), (std::vector<float>{132.0f, 88.0f, 88.0f}));
}

// How many times the row facts, the marker lanes' index and the clip list's
// entries were read anew.
struct Builds {
    std::uint64_t rows = 0, markers = 0, clips = 0;
    friend bool operator==(const Builds&, const Builds&) = default;
    friend void PrintTo(const Builds& b, std::ostream* os) {
        *os << "rows " << b.rows << ", markers " << b.markers << ", clips " << b.clips;
    }
};
Builds builds(const QuorvaneApp& app) {
    return {app.edit_window.caches.track_facts.mark.builds(), app.edit_window.caches.markers.mark.builds(),
            app.side_panels.clip_list.mark.builds()};
}

// Three (or `tracks`) medium tracks with a clip named "clip" on the first and
// a marker, the bars and markers rulers shown, drawn once: the Edit window's
// main area and the clip list as the cache tests read them.
struct Scene {
    AppFixture f;
    std::vector<model::TrackId> ids;
    imx::Harness main{{1400.0f, 900.0f}}, list{{300.0f, 600.0f}};

    explicit Scene(double samples_per_px = 0.0, std::size_t tracks = 3) {
        f.app->fonts_ready = true;
        ids = fill(f, tracks, model::TrackHeight::Medium, "clip");
        f.session().edit.rulers = {"bars_beats", "markers"};
        if (samples_per_px > 0.0) f.session().edit.zoom.samples_per_px = samples_per_px;
        draw();
    }
    void draw() { gui::draw(*f.app, main, list); }
};

TEST(FrameCaches, AViewChangeReadsNoListAgain) {
    struct Case {
        const char* name;
        // Gives the input before the frames drawn next.
        std::function<void(AppFixture&, imx::Harness&)> give;
    };
    const imx::Vec2 over_lanes{700.0f, 400.0f};
    const Case cases[] = {
        {"a wheel turned sideways",
         [&](AppFixture&, imx::Harness& main) {
             main.move_to(over_lanes);
             main.push(imx::event::Wheel{imx::WheelUnit::Point, {-120.0f, 0.0f}, imx::TouchPhase::Move, {}});
         }},
        {"a zoom gesture",
         [&](AppFixture&, imx::Harness& main) {
             main.move_to(over_lanes);
             main.push(imx::event::Zoom{1.5f});
         }},
        {"the view following playback",
         [](AppFixture& f, imx::Harness&) {
             f.app->engine->transport.playing = true;
             f.app->engine->transport.position = 4'000'000;
         }},
        {"view commands while a reader holds the snapshot",
         [](AppFixture& f, imx::Harness&) {
             const engine::Snapshot held = f.app->engine->snapshot();
             ASSERT_TRUE(f.app->engine->execute("view.zoom_set", json::Value::object({{"samples_per_px", 1920.0}})));
             ASSERT_TRUE(f.app->engine->execute("view.scroll", json::Value::object({{"to", 960000}})));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(1000.0);
        auto& [f, ids, main, list] = scene;
        const Builds before = builds(*f.app);
        const model::ZoomState zoom_before = f.app->engine->session().edit.zoom;

        c.give(f, main);
        for (int i = 0; i < 3; ++i) draw(*f.app, main, list);

        const model::ZoomState& zoom = f.app->engine->session().edit.zoom;
        EXPECT_TRUE(zoom.scroll != zoom_before.scroll || zoom.samples_per_px != zoom_before.samples_per_px)
            << "the view did not move";
        EXPECT_EQ(builds(*f.app), before);
        EXPECT_EQ(row_heights(*f.app), (std::vector<float>{88.0f, 88.0f, 88.0f}));
        EXPECT_NE(list.node(imx::Role::Button, "clip"), nullptr);
    }
}

TEST(FrameCaches, AChangeToAListReadsItAgain) {
    Scene scene;
    auto& [f, ids, main, list] = scene;

    // Through the commands, as the user changes them: each change gives the
    // list a storage of its own, and each is drawn in the next frame.
    const Builds a = builds(*f.app);
    ASSERT_TRUE(f.app->engine->execute("track.height",
                                       json::Value::object({{"tracks", json::Value::array({ids[1].value})},
                                                            {"height", "large"}})));
    draw(*f.app, main, list);
    EXPECT_GT(builds(*f.app).rows, a.rows);
    EXPECT_EQ(row_heights(*f.app), (std::vector<float>{88.0f, 132.0f, 88.0f}));

    const Builds b = builds(*f.app);
    const model::ClipId clip = f.app->engine->session().tracks[0]->active()->clips[0].id;
    ASSERT_TRUE(f.app->engine->execute("clip.rename", json::Value::object({{"clip", clip.value}, {"name", "Take 2"}})));
    draw(*f.app, main, list);
    EXPECT_GT(builds(*f.app).clips, b.clips);
    EXPECT_NE(list.node(imx::Role::Button, "Take 2"), nullptr);
    EXPECT_EQ(list.node(imx::Role::Button, "clip"), nullptr);

    const Builds c = builds(*f.app);
    ASSERT_TRUE(f.app->engine->execute("markers.edit", json::Value::object({{"number", 1}, {"name", "Bridge"}})));
    draw(*f.app, main, list);
    EXPECT_GT(builds(*f.app).markers, c.markers);
}

// A write to a list each cache reads, in place (the session alone holds the
// list: the frame keeps no copy) or through a copy (a snapshot shares it),
// reads that list again, and only the caches that read it.
TEST(FrameCaches, AWriteToAListInPlaceOrThroughACopyReadsItAgain) {
    struct Case {
        const char* name;
        std::function<void(AppFixture&, const std::vector<model::TrackId>&)> write;
        Builds moved;  // 1 where the cache reads the list written
    };
    const Case cases[] = {
        {"a track's height", [](AppFixture& f, const auto& ids) { f.track(ids[1]).height = model::TrackHeight::Large; },
         {1, 0, 0}},
        {"a track hidden", [](AppFixture& f, const auto& ids) { f.track(ids[2]).hidden = true; }, {1, 0, 0}},
        {"a clip renamed",
         [](AppFixture& f, const auto& ids) { f.track(ids[0]).active_mut()->clips[0].name = "Take 2"; }, {1, 0, 1}},
        {"a track's colour", [](AppFixture& f, const auto& ids) { f.track(ids[0]).color = {1, 2, 3}; }, {0, 0, 1}},
        {"a file added",
         [](AppFixture& f, const auto&) {
             model::Source src;
             src.id = model::SourceId{f.session().alloc_id()};
             src.name = "kick";
             f.session().sources.mut().push_back(src);
         },
         {0, 0, 1}},
        {"a clip selected",
         [](AppFixture& f, const auto& ids) {
             const model::ClipId clip = f.app->engine->session().track(ids[0])->active()->clips[0].id;
             f.session().edit.selected_clips = {clip};
         },
         {0, 0, 1}},
        {"a location renamed", [](AppFixture& f, const auto&) { f.session().markers.mut(0).name = "Bridge"; }, {0, 1, 0}},
        {"a location added",
         [](AppFixture& f, const auto&) {
             model::MemoryLocation m;
             m.number = 2;
             m.name = "Outro";
             m.start = 96000;
             f.session().markers.push_back(m);
         },
         {0, 1, 0}},
    };
    for (const bool through_copy : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (through_copy ? ", through a copy" : ", in place"));
            Scene scene;
            auto& [f, ids, main, list] = scene;
            const Builds before = builds(*f.app);
            // A held snapshot shares every list, so the write clones what it
            // writes; without one the session alone holds them (the test above
            // shows a write then lands where the list lies).
            const engine::Snapshot held = through_copy ? f.app->engine->snapshot() : nullptr;
            c.write(f, ids);
            draw(*f.app, main, list);
            const Builds got = builds(*f.app);
            EXPECT_EQ((Builds{got.rows - before.rows, got.markers - before.markers, got.clips - before.clips}), c.moved);
        }
    }
}

// A mixer or automation write changes no list the caches read (it writes the
// track list, but none of what the rows and the clip list read of a track):
// a fader drag (one merged "mix.volume" a frame), a pan, a write pass's
// automation points, and the same written in place, rebuild none of the three.
TEST(FrameCaches, AMixerOrAutomationWriteRebuildsNothing) {
    struct Case {
        const char* name;
        std::function<void(AppFixture&, model::TrackId, int)> write;
    };
    const Case cases[] = {
        {"a fader drag",
         [](AppFixture& f, model::TrackId t, int n) {
             ASSERT_TRUE(f.app->engine->execute_merged(
                 "mix.volume", json::Value::object({{"track", t.value}, {"db", -1.0 - n}}), "fader"));
         }},
        {"a pan",
         [](AppFixture& f, model::TrackId t, int n) {
             ASSERT_TRUE(f.app->engine->execute("mix.pan", json::Value::object({{"tracks", json::Value::array({t.value})}, {"pan", 0.1 * n}})));
         }},
        {"the other strip switches and trims",
         [](AppFixture& f, model::TrackId t, int n) {
             const json::Value tracks = json::Value::array({t.value});
             for (const char* id : {"mix.mute", "mix.solo", "mix.record_arm", "mix.phase_invert", "mix.solo_safe"})
                 ASSERT_TRUE(f.app->engine->execute(id, json::Value::object({{"tracks", tracks}}))) << id;
             ASSERT_TRUE(f.app->engine->execute("mix.trim", json::Value::object({{"tracks", tracks}, {"db", 1.0 * n}})));
             ASSERT_TRUE(f.app->engine->execute("mix.automation_mode",
                                                json::Value::object({{"tracks", tracks}, {"mode", n % 2 ? "touch" : "read"}})));
             ASSERT_TRUE(f.app->engine->execute("mix.clear_solos", json::Value::object()));
         }},
        {"automation ranges, clears and thinning",
         [](AppFixture& f, model::TrackId t, int n) {
             ASSERT_TRUE(f.app->engine->execute(
                 "automation.write_range",
                 json::Value::object({{"track", t.value}, {"param", "pan"}, {"start", 0}, {"end", 48000 * n}, {"value", 0.5}})));
             ASSERT_TRUE(f.app->engine->execute("automation.thin", json::Value::object({{"tracks", json::Value::array({t.value})}})));
             ASSERT_TRUE(f.app->engine->execute("automation.clear", json::Value::object({{"track", t.value}, {"param", "pan"}})));
         }},
        {"a write pass",
         [](AppFixture& f, model::TrackId t, int n) {
             ASSERT_TRUE(f.app->engine->execute_merged(
                 "automation.set_point",
                 json::Value::object({{"track", t.value}, {"param", "volume"}, {"at", 48000 * n}, {"value", -3.0}}),
                 "automation_pass"));
         }},
        {"a fader in place", [](AppFixture& f, model::TrackId t, int n) { f.track(t).mixer.volume_db = -2.0f - n; }},
        {"automation in place",
         [](AppFixture& f, model::TrackId t, int n) {
             f.track(t).lane_mut(model::AutoParam{model::AutoParam::Volume{}}).points.mut().push_back(
                 {48000 * n, -6.0f});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        auto& [f, ids, main, list] = scene;
        const Builds before = builds(*f.app);
        const std::uint64_t revision = f.app->engine->revision();
        for (int n = 1; n <= 3; ++n) {
            c.write(f, ids[0], n);
            draw(*f.app, main, list);
        }
        EXPECT_GT(f.app->engine->revision(), revision) << "nothing was written";
        EXPECT_EQ(builds(*f.app), before);
        EXPECT_EQ(row_heights(*f.app), (std::vector<float>{88.0f, 88.0f, 88.0f}));
        EXPECT_NE(list.node(imx::Role::Button, "clip"), nullptr);
    }
}

// Among many tracks (four chunks of the track list), a change to what the
// rows or the clip list read of one track, wherever it sits, in place or
// through a copy, by command or written directly, shows in the next frame,
// and a fader there rebuilds nothing. The frame looks only into the chunks of
// the list whose mark moved and, in them, at the tracks whose mark moved: a
// write that left its chunk's mark, or a walk that stopped at the first
// written track of a chunk, would leave the old rows or entries up.
TEST(FrameCaches, AChangeToOneTrackAmongManyShowsInTheNextFrame) {
    constexpr std::size_t kTracks = 3 * model::TrackList::kChunk + 5;
    // One track written through its own handle, as commands do: no other
    // chunk of the list is reached.
    const auto write = [](AppFixture& f, model::TrackId id) -> model::Track& {
        return f.session().tracks.find_mut(id)->mut();
    };
    const auto far_entry = [](const QuorvaneApp& app) -> const ClipEntry* {
        for (const ClipEntry& e : app.side_panels.clip_list.entries)
            if (e.label == "far" || e.label == "renamed") return &e;
        return nullptr;
    };
    const auto heights_with = [](std::size_t at, float h) {
        std::vector<float> out(kTracks, 88.0f);
        out[at] = h;
        return out;
    };
    struct Case {
        const char* name;
        // Changes the track at `at` of `ids`.
        std::function<void(AppFixture&, const std::vector<model::TrackId>&, std::size_t at)> change;
        // What the next frame must show.
        std::function<void(Scene&, std::size_t at)> check;
    };
    const Case cases[] = {
        {"its height",
         [&](AppFixture& f, const auto& ids, std::size_t at) { write(f, ids[at]).height = model::TrackHeight::Large; },
         [&](Scene& s, std::size_t at) { EXPECT_EQ(row_heights(*s.f.app), heights_with(at, 132.0f)); }},
        {"its height by command",
         [](AppFixture& f, const auto& ids, std::size_t at) {
             ASSERT_TRUE(f.app->engine->execute(
                 "track.height",
                 json::Value::object({{"tracks", json::Value::array({ids[at].value})}, {"height", "large"}})));
         },
         [&](Scene& s, std::size_t at) { EXPECT_EQ(row_heights(*s.f.app), heights_with(at, 132.0f)); }},
        {"hidden",
         [&](AppFixture& f, const auto& ids, std::size_t at) { write(f, ids[at]).hidden = true; },
         [](Scene& s, std::size_t at) {
             const auto& rows = s.f.app->edit_window.layout.rows;
             EXPECT_EQ(rows.size(), kTracks - 1);
             for (const auto& r : rows) EXPECT_NE(r.track, s.ids[at].value);
         }},
        {"the track before it faded, then its height",
         [&](AppFixture& f, const auto& ids, std::size_t at) {
             write(f, ids[at - 1]).mixer.volume_db = -3.0f;
             write(f, ids[at]).height = model::TrackHeight::Large;
         },
         [&](Scene& s, std::size_t at) { EXPECT_EQ(row_heights(*s.f.app), heights_with(at, 132.0f)); }},
        {"its clip renamed",
         [&](AppFixture& f, const auto& ids, std::size_t at) { write(f, ids[at]).active_mut()->clips[0].name = "renamed"; },
         [](Scene& s, std::size_t) {
             EXPECT_NE(s.list.node(imx::Role::Button, "renamed"), nullptr);
             EXPECT_EQ(s.list.node(imx::Role::Button, "far"), nullptr);
         }},
        {"its clip renamed by command",
         [](AppFixture& f, const auto& ids, std::size_t at) {
             const model::ClipId clip = f.app->engine->session().track(ids[at])->active()->clips[0].id;
             ASSERT_TRUE(f.app->engine->execute("clip.rename",
                                                json::Value::object({{"clip", clip.value}, {"name", "renamed"}})));
         },
         [](Scene& s, std::size_t) {
             EXPECT_NE(s.list.node(imx::Role::Button, "renamed"), nullptr);
             EXPECT_EQ(s.list.node(imx::Role::Button, "far"), nullptr);
         }},
        {"its colour",
         [&](AppFixture& f, const auto& ids, std::size_t at) { write(f, ids[at]).color = {1, 2, 3}; },
         [&](Scene& s, std::size_t) {
             const ClipEntry* e = far_entry(*s.f.app);
             ASSERT_NE(e, nullptr);
             EXPECT_EQ(e->color, (model::Rgb{1, 2, 3}));
         }},
    };
    // The first chunk, a full one in the middle, the last one (part full).
    for (const std::size_t at : {std::size_t{1}, std::size_t{40}, kTracks - 1}) {
        for (const bool through_copy : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " of track " + std::to_string(at) +
                             (through_copy ? ", through a copy" : ", in place"));
                Scene scene(0.0, kTracks);
                model::Clip clip;
                clip.id = model::ClipId{scene.f.session().alloc_id()};
                clip.name = "far";
                clip.start = 96000;
                clip.length = 48000;
                write(scene.f, scene.ids[at]).active_mut()->clips.push_back(clip);
                scene.draw();
                ASSERT_EQ(row_heights(*scene.f.app), heights_with(at, 88.0f));
                ASSERT_NE(scene.list.node(imx::Role::Button, "far"), nullptr);

                // A fader on that track: nothing is read again.
                const Builds before = builds(*scene.f.app);
                const engine::Snapshot held = through_copy ? scene.f.app->engine->snapshot() : nullptr;
                write(scene.f, scene.ids[at]).mixer.volume_db = -6.0f;
                scene.draw();
                EXPECT_EQ(builds(*scene.f.app), before) << "a fader rebuilt";

                const engine::Snapshot held_again = through_copy ? scene.f.app->engine->snapshot() : nullptr;
                c.change(scene.f, scene.ids, at);
                scene.draw();
                c.check(scene, at);
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::gui
