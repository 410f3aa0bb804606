// Where moved MIDI clips that grew in ticks stop: only at material that is
// there once the move is done, what stays and the other moved clips as they
// end after their own stops. Every move of clips (shift, nudge, drag) and the
// drag outline go through `landings`; inserted time through `shift_clips`.
// Also the one-sample edges of laying moved clips and of the lock sweep.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/numeric.h"
#include "command_harness.h"
#include "editing_fixture.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/tick_timebase.h"
#include "fixture.h"
#include "growth_reference.h"
#include "midi_placement.h"

namespace quorvane::engine::test {
namespace {

namespace ops = engine::edit;

// 120 bpm, then 60 bpm from 528000 (tick 21120): a clip moved from before
// the change to after it spans twice its samples.
constexpr time::Tick kSlower = 21120;

using Steps = std::vector<std::pair<const char*, const char*>>;

model::TrackId ticks_track(Sheet& sheet) {
    const auto id = sheet.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    for (auto& h : sheet.session.tracks.mut_range())
        if (h->id == id) h.mut().ticks_timebase = true;
    return id;
}

// A note on each beat (960 ticks) that fits in `length` samples at 120 bpm.
std::vector<std::int64_t> beats_in(std::int64_t length) {
    std::vector<std::int64_t> at;
    for (std::int64_t tick = 0; tick * kSamplesPerTick < length; tick += 960) at.push_back(tick);
    return at;
}

// L (4 notes) and M (notes at ticks 0 and 480) move together past the tempo
// change; S stays. Moved in samples L would end at 696000 and M at 784000;
// in ticks L would reach 792000 but stops at S, so M, which starts after
// where L ends, spans both its notes. Every command that moves clips by an
// amount, the outline drawn before it, and moving them one at a time agree.
TEST(GrowthStops, AClipMovedWithAnotherStopsOnlyWhereTheOtherEnds) {
    struct Row {
        const char* what;
        Steps steps;  // the last one is checked as one undo step
    };
    const Row rows[] = {
        {"move clips", {{"edit.move_clips", R"({"clips": [{L}, {M}], "by": 600000})"}}},
        {"shift", {{"edit.shift", R"({"clips": [{L}, {M}], "by": 600000})"}}},
        {"nudge 25 half seconds",
         {{"view.nudge", R"({"value": {"seconds": 0.5}})"},
          {"edit.nudge", R"({"clips": [{L}, {M}], "direction": 1, "count": 25})"}}},
        {"one at a time",
         {{"edit.move_clips", R"({"clips": [{L}], "by": 600000})"},
          {"edit.move_clips", R"({"clips": [{M}], "by": 600000})"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sheet sheet;
        ASSERT_TRUE(sheet.session.tempo.set_tempo(kSlower, 60.0));
        const auto keys = ticks_track(sheet);
        const auto l = sheet.midi(keys, 0, 96000, {0, 960, 1920, 2880});
        const auto m = sheet.midi(keys, 160000, 24000, {0, 480});
        const auto stays = sheet.midi(keys, 720000, 20000, {0});
        Engine engine(sheet.session);
        const auto fill = [&](std::string text) {
            for (const auto& [key, id] : {std::pair{"{L}", l}, std::pair{"{M}", m}})
                for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                    text.replace(at, 3, std::to_string(id.value));
            return text;
        };
        const model::ClipId both[] = {l, m};
        const auto outline = ops::landings(engine.session(), both, 600000, std::nullopt);
        for (std::size_t i = 0; i + 1 < row.steps.size(); ++i)
            run_ok(engine, row.steps[i].first, fill(row.steps[i].second));
        expect_one_undo_step(engine, row.steps.back().first, fill(row.steps.back().second));
        const auto& s = engine.session();
        EXPECT_EQ(placed(s, clips_of(s, keys)), (std::vector<Placed>{{600000, 120000, 3}, {720000, 20000, 1},
                                                                     {760000, 48000, 2}}));
        EXPECT_TRUE(clip_in(s, stays) == clip_in(sheet.session, stays)) << "what stays is untouched";
        ASSERT_EQ(outline.size(), 2u);
        for (const auto& landing : outline) EXPECT_TRUE(landing.clip == clip_in(s, landing.clip.id)) << "outline";
    }
}

// Hand-made layouts, each clip given as (start, length), moved or staying;
// everything moved by 600000 on one track in ticks. Moved in samples, a clip
// of 0-96000 reaches 696000 and would span to 792000.
TEST(GrowthStops, MovedClipsStopAtWhatIsThereOnceMoved) {
    struct Clip {
        std::int64_t start;
        std::int64_t length;
        bool moved;
        bool audio = false;
    };
    struct Row {
        const char* what;
        std::vector<Clip> clips;
        std::vector<Span> landed;  // the moved clips where they land, in order
    };
    const Row rows[] = {
        {"nothing in the way", {{0, 96000, true}}, {{600000, 192000}}},
        {"a staying clip ending one sample past the reach stops it there",
         {{0, 96000, true}, {690000, 6001, false, true}},
         {{600000, 96000}}},
        {"one ending at the reach does not",
         {{0, 96000, true}, {690000, 6000, false, true}},
         {{600000, 192000}}},
        {"a staying clip past the reach stops it at its start",
         {{0, 96000, true}, {750000, 1000, false, true}},
         {{600000, 150000}}},
        // The later clip (reach 690000, would span to 756000) is itself
        // stopped at its reach by the first, so it is not there past 696000.
        {"a later clip starting inside the reach and reaching less",
         {{0, 96000, true}, {24000, 66000, true}},
         {{600000, 192000}, {624000, 66000}}},
        // Reaching further, the later clip stops the first at its reach
        // whatever stops the later one.
        {"a later clip starting inside the reach and reaching further",
         {{0, 96000, true}, {24000, 80000, true}, {705000, 1000, false, true}},
         {{600000, 96000}, {624000, 81000}}},
        {"two reaching alike: the first keeps its growth",
         {{0, 96000, true}, {48000, 48000, true}},
         {{600000, 192000}, {648000, 48000}}},
        {"a moved clip after the reach stops it at its start",
         {{0, 96000, true}, {160000, 24000, true}},
         {{600000, 160000}, {760000, 48000}}},
        {"an earlier moved clip stops it only as far as it ends once stopped",
         {{0, 96000, true}, {80000, 24000, true}, {700000, 1000, false, true}},
         {{600000, 96000}, {680000, 48000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sheet sheet;
        ASSERT_TRUE(sheet.session.tempo.set_tempo(kSlower, 60.0));
        const auto keys = ticks_track(sheet);
        std::vector<model::ClipId> moving;
        for (const Clip& c : row.clips) {
            const auto id = c.audio ? sheet.audio(keys, c.start, c.length) : sheet.midi(keys, c.start, c.length, {0});
            if (c.moved) moving.push_back(id);
        }
        const auto landed = ops::landings(sheet.session, moving, 600000, std::nullopt);
        std::vector<Span> got;
        for (const auto& l : landed) got.push_back(Span{l.clip.start, l.clip.length});
        EXPECT_EQ(got, row.landed);
    }
}

// Random layouts on two tracks in ticks: MIDI clips before the tempo change,
// overlapping, most of them moved past it so they grow, among MIDI and audio
// clips that stay where they land, sometimes all onto one track; in each a
// staying clip ends exactly one sample past a moved clip's reach. The outline
// and the move must stop each grown clip where `stopped_ends` does.
TEST(GrowthStops, RandomLayoutsStopWhereALookAtEveryClipDoes) {
    std::mt19937 random(7001);
    std::uniform_int_distribution<std::int64_t> place(0, 480000), length(4800, 120000), landing(0, 900000);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        Sheet sheet;
        auto& s = sheet.session;
        ASSERT_TRUE(s.tempo.set_tempo(kSlower, 60.0));
        const std::vector<model::TrackId> tracks = {ticks_track(sheet), ticks_track(sheet)};
        std::vector<model::ClipId> moving;
        std::map<std::uint64_t, model::TrackId> home;
        for (const auto t : tracks) {
            for (int i = 0; i < 5; ++i) {
                const std::int64_t n = length(random);
                const auto id = sheet.midi(t, place(random), n, beats_in(n));
                if (random() % 4 != 0) {
                    moving.push_back(id);
                    home[id.value] = t;
                }
            }
            for (int i = 0; i < 3; ++i) {
                const std::int64_t at = 500000 + landing(random);
                if (random() % 2 == 0)
                    sheet.audio(t, at, length(random));
                else
                    sheet.midi(t, at, length(random), {0});
            }
        }
        if (moving.empty()) continue;
        const std::int64_t by = std::uniform_int_distribution<std::int64_t>(300000, 900000)(random);
        const std::optional<model::TrackId> onto =
            random() % 3 == 0 ? std::optional(tracks[random() % tracks.size()]) : std::nullopt;
        {
            const auto pick = moving[random() % moving.size()];
            const model::Clip& c = clip_in(s, pick);
            const std::int64_t reach = c.start + by + c.length;
            const std::int64_t w = std::uniform_int_distribution<std::int64_t>(1, c.length + 1)(random);
            sheet.audio(onto.value_or(home[pick.value]), reach + 1 - w, w);
        }

        // Each track as the move leaves it, for the reference: what stays and
        // the moved clips as `TickMap::shift` puts them.
        const ops::TickMap map(s);
        std::map<std::uint64_t, std::vector<Piece>> after;
        for (const auto t : tracks)
            for (const auto& c : clips_of(s, t)) {
                if (home.contains(c.id.value)) {
                    model::Clip moved = c;
                    map.shift(moved, by);
                    const std::int64_t reach = std::max<std::int64_t>(c.start + by, 0) + c.length;
                    after[onto.value_or(t).value].push_back(Piece{c.id, moved.start, moved.end(), reach});
                } else {
                    after[t.value].push_back(Piece{c.id, c.start, c.end(), c.end()});
                }
            }
        std::map<std::uint64_t, std::int64_t> ends;
        for (const auto& [track, pieces] : after) {
            bool converged = false;
            ends.merge(stopped_ends(pieces, converged));
            ASSERT_TRUE(converged);
        }

        const auto landed = ops::landings(s, moving, by, onto);
        ASSERT_EQ(landed.size(), moving.size());
        for (const auto& l : landed) {
            const std::int64_t start = std::max<std::int64_t>(clip_in(s, l.clip.id).start + by, 0);
            EXPECT_EQ((Span{l.clip.start, l.clip.length}), (Span{start, ends.at(l.clip.id.value) - start}))
                << "clip " << l.clip.id.value;
        }
        if (HasFailure()) return;
    }
}

// A moved clip that shares exactly one sample with a clip that stays is laid
// over it, as laying it alone does: the staying clip gives up that sample.
TEST(GrowthStops, AMovedClipSharingOneSampleIsLaidOverTheOther) {
    struct Row {
        const char* what;
        std::int64_t by;
        std::vector<Span> after;
    };
    // The staying clips lie at 0-1000 and 2000-3000; the moved one at 5000-6000.
    const Row rows[] = {
        {"its first sample on the last of the one before", -4001, {{0, 999}, {999, 1000}, {2000, 1000}}},
        {"its last sample on the first of the one after", -3999, {{0, 1000}, {1001, 1000}, {2001, 999}}},
        {"touching, sharing none", -4000, {{0, 1000}, {1000, 1000}, {2000, 1000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sheet sheet;
        const auto t = sheet.track({{0, 1000}, {2000, 1000}});
        const auto moving = sheet.audio(t, 5000, 1000);
        const model::ClipId ids[] = {moving};
        ASSERT_TRUE(ops::move_clips(sheet.session, ids, row.by, std::nullopt));
        EXPECT_EQ(spans(sheet.session, t), row.after);
    }
}

// Two locked clips butt on a track; material laid from where the first ends
// lies on the second alone, and every lock test that sweeps a track's locked
// clips finds it.
TEST(GrowthStops, TheLockSweepFindsTheSecondOfTwoLockedClips) {
    Sheet sheet;
    const auto t = sheet.track({{0, 1000}, {1000, 1000}});
    const auto moving = sheet.audio(t, 5000, 500);
    for (auto& c : sheet.playlist(t).clips)
        if (c.start < 2000) c.edit_locked = true;
    const auto second = clips_of(sheet.session, t)[1].id;
    const model::Session before = sheet.session;

    // The clip each path refuses for, none when it went ahead.
    std::vector<std::optional<model::ClipId>> refusals;
    model::Session s = before;
    const model::ClipId ids[] = {moving};
    const auto moved = ops::move_clips(s, ids, -4000, std::nullopt);
    refusals.push_back(moved ? std::nullopt : std::optional(moved.error().id));
    EXPECT_TRUE(s == before) << "a refusal changes nothing";

    const ops::Span span{t, 1000, 1500};
    const auto under = ops::locked_under(before, std::span(&span, 1));
    refusals.push_back(under ? std::optional(under->id) : std::nullopt);

    model::Clip copy = clip_in(before, moving);
    copy.start = 0;
    s = before;
    const auto pasted = ops::paste(s, t, 1000, std::span(&copy, 1), 0, false);
    refusals.push_back(pasted ? std::nullopt : std::optional(pasted.error().id));

    // move_clips, locked_under of spans, paste.
    EXPECT_EQ(refusals, (std::vector<std::optional<model::ClipId>>(3, second)));
}

}  // namespace
}  // namespace quorvane::engine::test
