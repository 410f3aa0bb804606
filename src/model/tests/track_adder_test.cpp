// TrackAdder against tracks added one at a time by the rules written out
// plainly here (every name tried looked for among all tracks, the colour and
// the place counted afresh), on layouts that reach the naming rule's corners.
#include "model/session.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/alloc_counter.h"

namespace quorvane::model {
namespace {

// The comparison is exact, case included, so "audio" or "Audio 2" is an ordinary name here. Video
// is absent, which lets a video track carry its bare name once.
bool generic(std::string_view name) {
    for (std::string_view g : {"Audio", "Aux", "VCA", "MIDI", "Inst", "Folder", "Master"})
        if (name == g) return true;
    return false;
}

// Apart from "Video", the strings returned must be spelled as in generic(): that is what makes an
// unnamed audio track "Audio 1" and not "Audio".
std::string default_name(TrackKind kind) {
    switch (kind) {
        case TrackKind::Audio: return "Audio";
        case TrackKind::Aux: return "Aux";
        case TrackKind::Master: return "Master";
        case TrackKind::Midi: return "MIDI";
        case TrackKind::Instrument: return "Inst";
        case TrackKind::Vca: return "VCA";
        case TrackKind::Folder: return "Folder";
        case TrackKind::Video: return "Video";
    }
    // Reached only by a value outside the enumerators listed above.
    return "Audio";
}

// Tries the bare name first, then the numbers from 1 up, scanning all tracks for each candidate.
// With "Name", "Name 1", "Name 2" and "Name 4" present, the base "Name" fails, 1 and 2 are taken,
// and "Name 3" is the answer. A base that itself ends in a number is not taken apart: a second
// "Take 2" becomes "Take 2 1".
std::string reference_name(const Session& s, std::string_view base) {
    const auto used = [&](std::string_view candidate) {
        return std::any_of(s.tracks.begin(), s.tracks.end(), [&](const Cow<Track>& t) { return t->name == candidate; });
    };
    // An empty base never stands alone; it goes on to the loop and comes out with a leading space,
    // as " 1".
    if (!base.empty() && !generic(base) && !used(base)) return std::string(base);
    // The loop ends because the tracks are finite: among size + 1 different candidates at least
    // one is free.
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = fmt::format("{} {}", base, n);
        if (!used(candidate)) return candidate;
    }
}

// With no master the answer is the size, which as an insert position means the end, so callers
// need no separate case.
std::size_t first_master(const Session& s) {
    for (std::size_t i = 0; i < s.tracks.size(); ++i)
        if (s.tracks[i]->kind == TrackKind::Master) return i;
    return s.tracks.size();
}

// One track as the session added a single track: answers its place.
std::size_t reference_add(Session& s, TrackKind kind, ChannelFormat format, std::optional<std::string> name) {
    // Each add draws exactly one id from the session, which is why the ids handed out by the adder
    // can be compared with these.
    const TrackId id{s.alloc_id()};
    // No name and an empty name differ: the first takes the kind's default, the second stays empty
    // and is numbered. The temporary string lives until the call returns, so the view passed on
    // stays valid.
    std::string track_name = reference_name(s, name ? *name : default_name(kind));
    // A master goes to the very end, even when other tracks stand after an earlier master, and
    // takes the fixed colour in place of one from the palette.
    if (kind == TrackKind::Master) {
        Track t = Track::make(id, std::move(track_name), kind, format, kMasterColor);
        t.mixer.input = Route::Main{};
        t.mixer.output = Route::Main{};
        s.tracks.push_back(Cow<Track>(std::move(t)));
        return s.tracks.size() - 1;
    }
    // Counted before the insert and without masters, so adding a master does not move the palette
    // on. After 15 audio tracks the next three take indexes 15, 16 and 17; a master in between is
    // skipped and the following track takes 18.
    const auto others = std::count_if(s.tracks.begin(), s.tracks.end(),
                                      [](const Cow<Track>& t) { return t->kind != TrackKind::Master; });
    Track t = Track::make(id, std::move(track_name), kind, format, track_palette(static_cast<std::size_t>(others)));
    const std::size_t at = first_master(s);
    s.tracks.insert(s.tracks.begin() + static_cast<std::ptrdiff_t>(at), Cow<Track>(std::move(t)));
    return at;
}

// A made track put in as an import of another session's tracks puts it.
std::size_t reference_insert(Session& s, Track t) {
    // The track is a copy, so the caller's keeps its name. Only the name changes here; id, colour
    // and mixer stay as given. Unlike reference_add, a master is also placed before the first
    // master.
    t.name = reference_name(s, t.name);
    const std::size_t at = first_master(s);
    s.tracks.insert(s.tracks.begin() + static_cast<std::ptrdiff_t>(at), Cow<Track>(std::move(t)));
    return at;
}

// A track that is there before the adds. Its name is taken as it stands, without the naming rule,
// so a layout can hold duplicates.
struct Named {
    TrackKind kind;
    std::string name;
};

// Tracks in exactly this order (masters anywhere), colours of their own.
Session layout(const std::vector<Named>& tracks) {
    Session s = Session::make_default();
    for (const auto& [kind, name] : tracks) {
        const TrackId id{s.alloc_id()};
        // Pushed straight to the end, so masters stay where the case lists them. The low byte of
        // the id goes into the colour, which tells the tracks of a small layout apart.
        s.tracks.push_back(Cow<Track>(
            Track::make(id, name, kind, ChannelFormat::Stereo, Rgb{static_cast<std::uint8_t>(id.value), 1, 2})));
    }
    return s;
}

struct Add {
    TrackKind kind;
    std::optional<std::string> name;
};

constexpr auto A = TrackKind::Audio;
constexpr auto M = TrackKind::Master;

// Each case runs three ways from equal sessions: through the reference, through one TrackAdder
// kept for all the adds, and through add_track called anew each time. All three must end up equal.
TEST(TrackAdder, AddsAsOneTrackAtATimeWould) {
    struct Case {
        const char* what;
        std::vector<Named> before;
        std::vector<Add> adds;
        // The names the rule gives, written out by hand.
        std::vector<std::string> names;
    };
    // In the third case "A" is free, then "A 1" follows; "A 3" is given outright, so the next two
    // adds get "A 2" and "A 4". By then "A 2" is taken, and asking for it gives "A 2 1".
    const std::vector<Case> cases = {
        {"a gap among the numbers is filled first",
         {{A, "Name"}, {A, "Name 1"}, {A, "Name 2"}, {A, "Name 4"}},
         {{A, "Name"}, {A, "Name"}, {A, "Name"}},
         {"Name 3", "Name 5", "Name 6"}},
        {"names that end in a number are bases of their own",
         {{A, "Take 2"}},
         {{A, "Take 2"}, {A, "Take"}, {A, "Take"}, {A, "Take"}, {A, "Take 1"}},
         {"Take 2 1", "Take", "Take 1", "Take 3", "Take 1 1"}},
        {"a number taken by a name given outright is passed over",
         {},
         {{A, "A"}, {A, "A"}, {A, "A 3"}, {A, "A"}, {A, "A"}, {A, "A 2"}},
         {"A", "A 1", "A 3", "A 2", "A 4", "A 2 1"}},
        {"generic names are always numbered; Video is not generic",
         {{A, "Audio"}, {A, "Audio 2"}, {M, "Master"}},
         {{A, std::nullopt}, {A, std::nullopt}, {M, std::nullopt}, {A, "Audio"}, {TrackKind::Video, std::nullopt},
          {TrackKind::Video, std::nullopt}, {TrackKind::Aux, "VCA"}},
         {"Audio 1", "Audio 3", "Master 1", "Audio 4", "Video", "Video 1", "VCA 1"}},
        {"an empty name is numbered; case counts",
         {{A, "name"}, {A, " 1"}},
         {{A, ""}, {A, ""}, {A, "Name"}, {A, "name"}, {A, "name 1"}},
         {" 2", " 3", "Name", "name 1", "name 1 1"}},
        {"places around masters that stand among the tracks",
         {{A, "One"}, {M, "Main"}, {A, "Two"}, {M, "Main"}},
         {{A, "One"}, {M, "Main"}, {A, "Two"}, {TrackKind::Aux, std::nullopt}, {M, std::nullopt}},
         {"One 1", "Main 1", "Two 1", "Aux 1", "Master 1"}},
        {"colours past the palette's end",
         std::vector<Named>(15, Named{A, "T"}),
         {{A, "T"}, {A, "T"}, {A, "T"}, {M, "T"}, {A, "T"}},
         {"T 1", "T 2", "T 3", "T 4", "T 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session want = layout(c.before);
        Session got = want;
        Session single = want;
        // One adder serves the whole case, so anything it carries from one add to the next has to
        // stay true to the session it writes.
        TrackAdder adder(got);
        std::vector<std::string> names;
        for (const auto& add : c.adds) {
            const std::size_t at = reference_add(want, add.kind, ChannelFormat::Stereo, add.name);
            const auto added = adder.add(add.kind, ChannelFormat::Stereo, add.name);
            // The place is checked against the size below before it is used as an index, so a
            // wrong answer fails the test and does not read past the end.
            EXPECT_EQ(added.at, at);
            EXPECT_EQ(added.id, want.tracks[at]->id);
            ASSERT_LT(added.at, got.tracks.size());
            names.push_back(got.tracks[added.at]->name);
            single.add_track(add.kind, ChannelFormat::Stereo, add.name);
        }
        // The list written by hand catches a mistake that the reference and the adder might share.
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(got, want);
        EXPECT_EQ(single, want) << "add_track goes through the same rules";
    }
}

TEST(TrackAdder, InsertKeepsTheTrackButItsNameAndGoesBeforeTheFirstMaster) {
    Session want = layout({{A, "Keys"}, {M, "Main"}, {A, "Late"}});
    Session got = want;
    const auto made = [](std::uint64_t id, TrackKind kind, const char* name) {
        return Track::make(TrackId{id}, name, kind, ChannelFormat::Mono, Rgb{9, 8, static_cast<std::uint8_t>(id)});
    };
    // The three tracks before have ids 1 to 3. "Keys 1" goes in at place 1 and "Main 1" at 2,
    // where it becomes the first master; "Keys 2" and "Late 1" then land at 2 and 3, and "Main 2"
    // at 4, ahead of "Main 1".
    const std::vector<Track> tracks = {made(100, A, "Keys"), made(101, M, "Main"), made(102, A, "Keys"),
                                       made(103, A, "Late"), made(104, M, "Main")};
    TrackAdder adder(got);
    for (const Track& t : tracks) EXPECT_EQ(adder.insert(t), reference_insert(want, t));
    EXPECT_EQ(got, want);
    // A master put in becomes the first one: what follows goes before it.
    std::vector<std::string> names;
    for (const auto& t : got.tracks) names.push_back(fmt::format("{}:{}", t->name, t->id.value));
    EXPECT_EQ(names, (std::vector<std::string>{"Keys:1", "Keys 1:100", "Keys 2:102", "Late 1:103", "Main 2:104",
                                               "Main 1:101", "Main:2", "Late:3"}));
    EXPECT_EQ(got.tracks[1]->color, (Rgb{9, 8, 100}));
    EXPECT_EQ(got.next_id, 4u) << "the caller gives the ids";
}

// Random layouts of names drawn from a small pool, so bases, numbers and
// gaps meet; adds and inserts mixed in one adder.
TEST(TrackAdder, RandomLayoutsMatchOneTrackAtATime) {
    // "Name 1 1" is both a full name and number 1 of the base "Name 1". "Name 01" and "Name x"
    // look like numbered names but are never what the rule forms, so they must not use up a number
    // of "Name".
    const std::vector<std::string> pool = {"Name",  "Name 1", "Name 2", "Name 3", "Name 10", "Name 1 1",
                                           "",      " 1",     "Audio",  "Audio 1", "Master", "Master 2",
                                           "Video", "name",   "Name 01", "Name x"};
    const std::vector<TrackKind> kinds = {A, A, A, M, TrackKind::Midi, TrackKind::Video, TrackKind::Aux};
    std::mt19937 rng(129);
    // Gives 0 to n - 1; n must not be 0, since n - 1 would wrap round.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<Named> before(pick(30));
        for (auto& t : before) t = {kinds[pick(kinds.size())], pool[pick(pool.size())]};
        Session want = layout(before);
        Session got = want;
        TrackAdder adder(got);
        const std::size_t steps = pick(60);
        for (std::size_t i = 0; i < steps; ++i) {
            const TrackKind kind = kinds[pick(kinds.size())];
            std::optional<std::string> name;
            // One add in four has no name and falls back to the kind's default, or to "Made" when
            // a track is inserted.
            if (pick(4) != 0) name = pool[pick(pool.size())];
            if (pick(3) == 0) {
                // Ids from 1000 up stay clear of those the session draws, which remain below 100
                // with at most 29 tracks before and 59 steps.
                const Track t = Track::make(TrackId{1000 + i}, name.value_or("Made"), kind, ChannelFormat::Mono,
                                            Rgb{1, 2, 3});
                ASSERT_EQ(adder.insert(t), reference_insert(want, t));
            } else {
                const std::size_t at = reference_add(want, kind, ChannelFormat::Stereo, name);
                ASSERT_EQ(adder.add(kind, ChannelFormat::Stereo, name).at, at);
            }
        }
        ASSERT_EQ(got, want);
    }
}

// The cost of a track, counted in allocations, which do not depend on the
// machine's speed: every name tried here is longer than a string holds
// without allocating, so trying all the numbers taken before would show as
// the square of the tracks. Each track allocates about the same instead.
TEST(TrackAdder, EachTrackCostsAboutTheSameHoweverManyCameBefore) {
    const auto allocations = [](std::size_t n) {
        Session s = layout({{A, "Long name of a track"}, {M, "Main"}});
        // Read after the layout is built, so only the adder's own set-up and the adds are counted.
        const std::size_t before = test::allocations_on_this_thread();
        TrackAdder adder(s);
        for (std::size_t i = 0; i < n; ++i) adder.add(A, ChannelFormat::Mono, "Long name of a track");
        const std::size_t used = test::allocations_on_this_thread() - before;
        // The first added track is number 1 and stands at index 1, before the master, so number n
        // stands at index n.
        EXPECT_EQ(s.tracks[n]->name, fmt::format("Long name of a track {}", n));
        return used;
    };
    const std::size_t few = allocations(500);
    const std::size_t many = allocations(2000);
    // Four times the tracks should cost about four times the allocations, where trying every
    // number would cost about sixteen. The factor 5 leaves room for containers that grow in steps.
    EXPECT_LT(many, 5 * few) << few << " allocations for 500 tracks, " << many << " for 2000";
}

}  // namespace
}  // namespace quorvane::model
