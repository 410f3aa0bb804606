// The commands that replace clips as they go (elastic properties, remove
// pitch shift, Renderbay) find the ids still to come again after each
// replacement: a replacement that clears what it lands on moves the places of
// the clips after it, and a place found before would name another clip.
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clip_rows_fixture.h"
#include "command_harness.h"

namespace quorvane::engine::test {
namespace {

constexpr std::int64_t kSourceFrames = 96000;

// Audio clips on one track, each playing its own loaded source.
struct Track {
    Rows r;
    model::TrackId t = r.track();
    std::shared_ptr<FakeMix> mix = std::make_shared<FakeMix>();

    model::ClipId clip(std::int64_t start, std::int64_t length, double stretch = 1.0) {
        const auto src = r.source(fmt::format("s{}", start), {tone(440.0, kSourceFrames)});
        const auto id = r.clip(t, start, length, src);
        r.mut(id).stretch = stretch;
        return id;
    }
    std::unique_ptr<Engine> engine() {
        mix->timeline[t.value] = tone(330.0, kSourceFrames);
        auto e = std::make_unique<Engine>(r.session);
        e->services.mix = mix;
        return e;
    }
};

std::string ids(model::ClipId a, model::ClipId b) { return fmt::format("[{}, {}]", a.value, b.value); }

// The first listed clip grows over all of the second and into an unlisted
// third, whose rest then sits where the second sat in the playlist.
TEST(ReplacingWalk, AClipGrownOverTheNextListedOneLeavesTheUnlistedOneAfterAlone) {
    struct Case {
        const char* id;
        const char* params;  // {ids} stands for the two listed clips
        const char* count;   // the answer's count of replacements
    };
    const Case cases[] = {
        {"clip.elastic_properties", R"({"clips": {ids}, "ratio": 1.5})", "rendered"},
        {"renderbay.process", R"({"clips": {ids}, "process": "time_stretch", "params": {"ratio": 1.5}})",
         "processed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Track f;
        f.r.session.tracks.find_mut(f.t)->mut().elastic = "polyphonic";
        const auto first = f.clip(0, 1000);
        const auto second = f.clip(1000, 200);
        const auto third = f.clip(1200, 1800);
        auto engine = f.engine();
        const model::Clip third_before = clip_of(*engine, third);
        std::string params = c.params;
        params.replace(params.find("{ids}"), 5, ids(first, second));
        const auto answer = run_ok(*engine, c.id, params);
        EXPECT_EQ(answer[c.count], 1) << answer.dump();
        EXPECT_FALSE(find_clip(engine->session(), second)) << "the grown clip covers it";
        const auto& grown = clip_of(*engine, first);
        EXPECT_GE(grown.end(), 1200);
        // What is left of the third (cut where the grown clip now ends) plays
        // on from its own material, unstretched.
        const auto& clips = engine->session().tracks[0]->active()->clips;
        ASSERT_EQ(clips.size(), 2u);
        const model::Clip& rest = clips[1];
        EXPECT_EQ(rest.start, grown.end());
        EXPECT_EQ(rest.end(), third_before.end());
        EXPECT_EQ(rest.stretch, third_before.stretch);
        ASSERT_NE(rest.content.audio(), nullptr);
        EXPECT_EQ(rest.content.audio()->source, third_before.content.audio()->source);
        EXPECT_EQ(rest.content.audio()->offset, grown.end() - third_before.start);
        EXPECT_EQ(engine->undo_entries().size(), 1u);
    }
}

// A stretched clip with an unlisted clip layered over it: its replacement
// clears that clip, so every later clip of the playlist moves up one place.
TEST(ReplacingWalk, RemovePitchShiftRendersTheListedClipAfterOneItsReplacementCleared) {
    Track f;
    const auto first = f.clip(0, 1000, 1.5);
    f.clip(200, 200);  // layered over the first, listed by nobody
    const auto second = f.clip(2000, 1000, 1.5);
    const auto third = f.clip(4000, 1000, 1.5);
    auto engine = f.engine();
    const auto answer = run_ok(*engine, "clip.remove_pitch_shift", fmt::format(R"({{"clips": {}}})", ids(first, second)));
    EXPECT_EQ(answer, J(R"({"clips": 2})"));
    EXPECT_EQ(clip_of(*engine, first).stretch, 1.0);
    EXPECT_EQ(clip_of(*engine, second).stretch, 1.0);
    EXPECT_EQ(clip_of(*engine, third).stretch, 1.5) << "not listed";
    EXPECT_EQ(engine->session().tracks[0]->active()->clips.size(), 3u);
    EXPECT_EQ(engine->undo_entries().size(), 1u);
}

}  // namespace
}  // namespace quorvane::engine::test
