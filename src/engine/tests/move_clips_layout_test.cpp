// `move_clips` lays what it moves in one pass over each track it lands on,
// not clip by clip; what it leaves must be exactly what laying the clips one
// after another leaves (each over what it lands on, later ones over earlier
// ones), new ids of split pieces included. The reference below is that: the
// landings, the clips taken out, then `place_clip` for each in turn. Likewise
// a MIDI clip that grew in a move in ticks looks for what stops it only from
// where something can, and must stop where a look at every clip stops it
// (`growth_reference.h`).
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/numeric.h"

#include "editing_fixture.h"
#include "growth_reference.h"
#include "engine/edit_ops.h"
#include "engine/tick_timebase.h"

namespace quorvane::engine::test {
namespace {

namespace ops = engine::edit;

model::Session one_by_one(model::Session s, const std::vector<model::ClipId>& ids, std::int64_t by,
                          std::optional<model::TrackId> onto) {
    auto landed = ops::landings(s, ids, by, onto);
    for (auto& h : s.tracks.mut_range()) {
        if (h->active() == nullptr) continue;
        std::erase_if(h.mut().active_mut()->clips, [&](const model::Clip& c) {
            for (const auto& l : landed)
                if (l.clip.id == c.id) return true;
            return false;
        });
    }
    for (auto& l : landed) ops::place_clip(s, l.onto, std::move(l.clip));
    return s;
}

// Each track's clips in order, briefly, for the message.
std::string layout(const model::Session& s) {
    std::string out;
    for (const auto& t : s.tracks) {
        out += fmt::format("track {}:", t->id.value);
        if (const auto* p = t->active())
            for (const auto& c : p->clips)
                out += fmt::format(" [{} {}+{} @{}]", c.id.value, c.start, c.length,
                                   c.content.audio() != nullptr ? c.content.audio()->offset : -1);
        out += "\n";
    }
    return out;
}

void expect_same(const model::Session& s, const std::vector<model::ClipId>& ids, std::int64_t by,
                 std::optional<model::TrackId> onto, const std::string& what) {
    SCOPED_TRACE(what);
    model::Session batch = s;
    const auto moved = ops::move_clips(batch, ids, by, onto);
    ASSERT_TRUE(moved);
    model::Session reference = one_by_one(s, ids, by, onto);
    ASSERT_EQ(batch.tracks.size(), reference.tracks.size());
    bool same = true;
    for (std::size_t i = 0; i < batch.tracks.size(); ++i) {
        const auto* a = batch.tracks[i]->active();
        const auto* b = reference.tracks[i]->active();
        same = same && (a == nullptr) == (b == nullptr) && (a == nullptr || a->clips == b->clips);
    }
    EXPECT_TRUE(same) << "moved together:\n" << layout(batch) << "one by one:\n" << layout(reference);
    EXPECT_EQ(batch.alloc_id(), reference.alloc_id()) << "ids drawn";
}

// Hand-made layouts where moved clips meet: each other, clips that stay, a
// clip they split in two, clips they only touch; a track out of order; a clip
// without length.
TEST(MoveClipsLayout, LaysClipsAsPlacingThemOneByOneDoes) {
    Sheet sheet;
    auto& s = sheet.session;
    const auto t = sheet.track();
    const auto u = sheet.track();
    const auto a = sheet.audio(t, 0, 1000);
    const auto b = sheet.audio(t, 500, 1000);  // overlaps A
    const auto c = sheet.audio(t, 3000, 500);
    const auto long_one = sheet.audio(t, 5000, 5000);  // stays; moved clips land inside it
    const auto d = sheet.audio(t, 11000, 300);
    const auto e = sheet.audio(u, 0, 2000);
    const auto f = sheet.audio(u, 2000, 2000);  // touches E
    const auto g = sheet.audio(u, 7000, 100);

    expect_same(s, {a, b}, 200, std::nullopt, "two overlapping clips moved together");
    expect_same(s, {a, c}, 600, std::nullopt, "A onto B, which stays");
    expect_same(s, {c, d}, 3000, std::nullopt, "into the long clip, splitting it");
    expect_same(s, {c}, 1500, std::nullopt, "to touch the long clip, no more");
    expect_same(s, {a, b, c, d}, 6000, std::nullopt, "all of one track, over the long clip");
    expect_same(s, {a, b, c, e, f, g}, 0, u, "onto one track, over each other and what stays");
    expect_same(s, {a, e, f}, 1000, t, "onto a track from both");
    expect_same(s, {e, f}, 1000, std::nullopt, "butting clips");
    expect_same(s, {long_one}, -4000, std::nullopt, "the long clip over three");

    // Out of order, as a trim can leave a playlist, and a clip without length.
    model::Session unsorted = s;
    for (auto& h : unsorted.tracks.mut_range())
        if (h->id == t) std::swap(h.mut().active_mut()->clips[0], h.mut().active_mut()->clips[3]);
    expect_same(unsorted, {a, c}, 600, std::nullopt, "out of order");
    model::Session lengthless = s;
    for (auto& h : lengthless.tracks.mut_range())
        if (h->id == u) h.mut().active_mut()->clips.back().length = 0;
    expect_same(lengthless, {e, f}, 5000, std::nullopt, "a clip without length where they land");
}

// Random layouts of overlapping clips on three tracks, random choices moved by
// random amounts, on their tracks and onto one.
TEST(MoveClipsLayout, RandomLayoutsMatchPlacingOneByOne) {
    std::mt19937 random(126);
    for (int round = 0; round < 300; ++round) {
        Sheet sheet;
        std::vector<model::TrackId> tracks = {sheet.track(), sheet.track(), sheet.track()};
        std::vector<model::ClipId> all;
        std::uniform_int_distribution<std::int64_t> place(0, 20000), length(1, 4000);
        for (const auto t : tracks)
            for (int i = 0; i < 12; ++i) all.push_back(sheet.audio(t, place(random), length(random), place(random)));
        std::vector<model::ClipId> chosen;
        for (const auto id : all)
            if (random() % 3 == 0) chosen.push_back(id);
        if (chosen.empty()) chosen.push_back(all.front());
        const std::int64_t by = std::uniform_int_distribution<std::int64_t>(-6000, 6000)(random);
        const std::optional<model::TrackId> onto =
            random() % 2 == 0 ? std::optional(tracks[random() % tracks.size()]) : std::nullopt;
        expect_same(sheet.session, chosen, by, onto, fmt::format("round {}", round));
        if (HasFailure()) return;
    }
}

// What `TickMap::shift_clips` must do on a track in ticks: each clip from
// `from` on moved, and each that grew stopped where a look at every clip,
// the others as they end after their own stops, stops it.
bool shift_looking_at_all(const ops::TickMap& map, model::Playlist& p, std::int64_t from, std::int64_t by) {
    std::vector<Piece> pieces;
    for (auto& c : p.clips) {
        const std::int64_t samples = c.length;
        if (c.start >= from) map.shift(c, by);
        pieces.push_back(Piece{c.id, c.start, c.end(), c.start >= from ? base::sat_add(c.start, samples) : c.end()});
    }
    bool converged = false;
    const auto ends = stopped_ends(pieces, converged);
    for (auto& c : p.clips) c.length = ends.at(c.id.value) - c.start;
    p.sort();
    return converged;
}

// Random MIDI clips, overlapping, under a tempo that slows down, so clips
// moved later grow and stop at what they meet, long clips before them
// included, and clips starting inside another's reach.
TEST(MoveClipsLayout, GrownClipsStopWhereALookAtEveryClipStopsThem) {
    std::mt19937 random(2026);
    for (int round = 0; round < 300; ++round) {
        Sheet sheet;
        ASSERT_TRUE(sheet.session.tempo.set_tempo(7680, 60.0));
        const auto t = sheet.track();
        std::uniform_int_distribution<std::int64_t> place(0, 400000), length(1000, 150000);
        for (int i = 0; i < 14; ++i) sheet.midi(t, place(random), length(random), {0, 240, 960});
        const ops::TickMap map(sheet.session);
        const std::int64_t from = place(random) / 2;
        const std::int64_t by = std::uniform_int_distribution<std::int64_t>(1, 200000)(random);
        model::Playlist fast = sheet.playlist(t);
        model::Playlist slow = fast;
        map.shift_clips(fast, from, by, true);
        ASSERT_TRUE(shift_looking_at_all(map, slow, from, by)) << "round " << round;
        ASSERT_TRUE(fast.clips == slow.clips) << "round " << round;
    }
}

}  // namespace
}  // namespace quorvane::engine::test
