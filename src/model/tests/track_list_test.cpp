/*
 * Checks TrackList, a list of shared track handles kept in chunks, against simpler models of the
 * same behaviour. Writes run on the list and on a plain vector of the same handles, lookups are
 * compared with a scan from the front, and the JSON text with that of the vector. The sharing
 * tests copy a list, write to one side, and then look at which chunks, handles and track objects
 * the two still have in common. Writing goes through two doors: the list's mut gives a handle in a
 * chunk of its own, and the handle's mut gives a track of its own.
 */
#include "model/track_list.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/text.h"
#include "json/writer.h"

namespace quorvane::model {
namespace {

using Handles = std::vector<Cow<Track>>;

// Everything but id and name keeps its default, so tracks made here differ only in those two.
Cow<Track> track(std::uint64_t id, std::string name) {
    Track t;
    t.id = TrackId{id};
    t.name = std::move(name);
    return Cow<Track>(std::move(t));
}

// Tracks 1..n named "t1".."tn": three chunks and a part for n = 70.
TrackList list_of(std::uint64_t n) {
    // Ids and names count from 1 but places from 0: list[40] is "t41" with id 41.
    TrackList out;
    for (std::uint64_t i = 1; i <= n; ++i) out.push_back(track(i, "t" + std::to_string(i)));
    return out;
}

// What a reader sees: each track's id, name, volume and hidden switch.
template <class List>
std::vector<std::string> seen(const List& list) {
    // Built as plain strings, so a TrackList and a vector of handles can be compared with each
    // other, and a snapshot does not change when the list does.
    std::vector<std::string> out;
    for (const auto& t : list)
        out.push_back(std::to_string(t->id.value) + ":" + t->name + ":" + std::to_string(t->mixer.volume_db) +
                      (t->hidden ? ":hidden" : ""));
    return out;
}

// Addresses of the tracks themselves, not of the handles. They tell whether a list still holds the
// very same objects, which equal contents alone would not show.
std::vector<const Track*> addresses(const TrackList& list) {
    std::vector<const Track*> out;
    for (const auto& t : list) out.push_back(&*t);
    return out;
}

// The overloads from here to find_mut give both containers one spelling, so a single generic
// lambda can write to either.
void remove_where(TrackList& v, const std::function<bool(const Cow<Track>&)>& pred) { erase_if(v, pred); }
void remove_where(Handles& v, const std::function<bool(const Cow<Track>&)>& pred) { std::erase_if(v, pred); }

// One write, run on a TrackList and on a std::vector of the same handles.
struct WriteCase {
    const char* name;
    std::function<void(TrackList&)> on_list;
    std::function<void(Handles&)> on_vector;
};

// The writing access of each: the list's door, the vector's plain access.
Cow<Track>& at_mut(TrackList& v, std::size_t i) { return v.mut(i); }
Cow<Track>& at_mut(Handles& v, std::size_t i) { return v[i]; }
// The list answers with a range object by value and the vector with a reference to itself. Callers
// bind the result with auto&&; a plain auto would copy the vector and the write would be lost.
auto writable(TrackList& v) { return v.mut_range(); }
Handles& writable(Handles& v) { return v; }
Cow<Track>* find_mut(TrackList& v, std::uint64_t id) { return v.find_mut(TrackId{id}); }
Cow<Track>* find_mut(Handles& v, std::uint64_t id) {
    const auto at = std::find_if(v.begin(), v.end(), [&](const Cow<Track>& t) { return t->id.value == id; });
    return at == v.end() ? nullptr : &*at;
}

// The generic lambda is instantiated once for each container, so both sides of a case run the same
// source and cannot drift apart.
template <class F>
WriteCase write_case(const char* name, F f) {
    return {name, [f](TrackList& v) { f(v); }, [f](Handles& v) { f(v); }};
}

TEST(TrackList, ACopySharesEverythingUntilOneTrackIsWritten) {
    const TrackList a = list_of(70);
    TrackList written = a;
    EXPECT_TRUE(a.shares_with(written));

    // The first mut separates the chunk from the other list, the second separates the track from
    // the other handle. With the first alone, the track would still be shared.
    written.mut(40).mut().name = "changed";
    const TrackList& b = written;
    EXPECT_FALSE(a.shares_with(b));
    EXPECT_EQ(a[40]->name, "t41");
    EXPECT_EQ(b[40]->name, "changed");
    // Only the written track's chunk was copied; the other chunks and every
    // other track are still the same objects.
    for (std::size_t i = 0; i < 70; ++i) {
        // Sharing is expected exactly where index i falls in a different chunk from index 40.
        EXPECT_EQ(a.shares_chunk_with(b, i), i / TrackList::kChunk != 40 / TrackList::kChunk) << i;
        if (i != 40) {
            EXPECT_TRUE(a[i].shares_with(b[i])) << i;
        }
    }
    EXPECT_FALSE(a[40].shares_with(b[40]));
}

// Reading a list that is not const copies nothing: [], at, front, back, find,
// range-for and the standard algorithms leave the chunk table, every chunk and
// every track shared with the list it was copied from. Then the write door
// clones the one chunk it opens, and no track.
TEST(TrackList, ReadsShareEverythingAndMutClonesOneChunk) {
    // The original stays const and untouched, as the measure for what the list still shares.
    const TrackList original = list_of(70);
    TrackList list = original;
    std::size_t hidden = 0;
    for (auto& h : list) hidden += h->hidden ? 1 : 0;
    EXPECT_EQ(hidden, 0u);
    EXPECT_EQ(list[40]->name, "t41");
    EXPECT_EQ(list.at(3)->name, "t4");
    EXPECT_EQ(list.front()->name, "t1");
    EXPECT_EQ(list.back()->name, "t70");
    EXPECT_EQ(list.find(TrackId{50}), &list[49]);
    // The names of three characters are "t10" to "t70", which makes 61.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Cow<Track>& t) { return t->name.size() == 3; }), 61);
    EXPECT_TRUE(list.shares_with(original));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(list.shares_chunk_with(original, i)) << i;
        // One owner: the chunk both lists hold; no handle was copied.
        EXPECT_EQ(original[i].use_count(), 1) << i;
    }

    // The result is dropped on purpose: asking for write access is enough to clone the chunk, even
    // if nothing is written.
    list.mut(40);
    EXPECT_FALSE(list.shares_with(original));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bool written_chunk = i / TrackList::kChunk == 40 / TrackList::kChunk;
        EXPECT_EQ(list.shares_chunk_with(original, i), !written_chunk) << i;
        EXPECT_TRUE(list[i].shares_with(original[i])) << i;
        // The cloned chunk holds its own handle to each of its tracks, so those have two owners.
        // Elsewhere both lists hold one chunk, and the track counts only that chunk's handle.
        EXPECT_EQ(original[i].use_count(), written_chunk ? 2 : 1) << i;
    }
}

// Each case starts from a fresh list of 70, a vector of the same handles and an untouched copy.
// After the write the list must read like the vector, and the copy must hold the same objects as
// before.
TEST(TrackList, EveryWritePathLeavesEarlierCopiesAsTheyWere) {
    const auto by_name_descending = [](const Cow<Track>& x, const Cow<Track>& y) { return x->name > y->name; };
    const std::vector<WriteCase> cases = {
        write_case("mut(i) then mut", [](auto& v) { at_mut(v, 40).mut().name = "w"; }),
        write_case("found by id then mut", [](auto& v) { find_mut(v, 4)->mut().mixer.volume_db = -6.0f; }),
        write_case("first and last", [](auto& v) {
            at_mut(v, 0).mut().name = "first";
            at_mut(v, v.size() - 1).mut().name = "last";
        }),
        write_case("every track through iteration", [](auto& v) {
            for (auto& h : writable(v)) h.mut().hidden = true;
        }),
        write_case("found by an algorithm", [](auto& v) {
            auto&& all = writable(v);
            std::find_if(all.begin(), all.end(), [](const Cow<Track>& t) { return t->id.value == 50; })->mut().name = "f";
        }),
        write_case("handle replaced", [](auto& v) { at_mut(v, 10) = track(999, "new"); }),
        write_case("handles swapped", [](auto& v) {
            using std::swap;
            // Both references are live at once and lie in different chunks, so opening the second
            // must not invalidate the first.
            swap(at_mut(v, 0), at_mut(v, 69));
        }),
        write_case("sorted", [=](auto& v) {
            // Names are compared as text, so the order begins "t9", "t8", "t70", "t7", which moves
            // handles across chunks.
            auto&& all = writable(v);
            std::stable_sort(all.begin(), all.end(), by_name_descending);
        }),
        write_case("rotated", [](auto& v) {
            auto&& all = writable(v);
            // Places 40 to 69 move up to 5 to 34, the former 5 to 39 follow them, and the first
            // five stay.
            std::rotate(all.begin() + 5, all.begin() + 40, all.end());
        }),
        write_case("push_back", [](auto& v) { v.push_back(track(100, "pushed")); }),
        write_case("emplace_back", [](auto& v) { v.emplace_back(track(101, "placed").get()); }),
        write_case("pop_back down a chunk", [](auto& v) {
            for (int i = 0; i < 7; ++i) v.pop_back();
        }),
        write_case("insert at the front", [](auto& v) { v.insert(v.begin(), track(102, "front")); }),
        write_case("insert in the middle", [](auto& v) { v.insert(v.begin() + 33, track(103, "middle")); }),
        write_case("insert at the end", [](auto& v) { v.insert(v.end(), track(104, "end")); }),
        write_case("erase one", [](auto& v) { v.erase(v.begin() + 31); }),
        write_case("erase a range across chunks", [](auto& v) { v.erase(v.begin() + 20, v.begin() + 50); }),
        write_case("erase_if", [](auto& v) {
            remove_where(v, [](const Cow<Track>& t) { return t->id.value % 3 == 0; });
        }),
        write_case("clear", [](auto& v) { v.clear(); }),
        write_case("resize smaller", [](auto& v) { v.resize(31); }),
        write_case("resize larger", [](auto& v) { v.resize(75); }),
        write_case("assigned a list", [](auto& v) { v = {track(7, "only")}; }),
    };
    for (const auto& c : cases) {
        TrackList list = list_of(70);
        // The vector shares its tracks with the list, so its writes too must leave the objects
        // seen through the copy alone.
        Handles reference(list.begin(), list.end());
        const TrackList copy = list;
        // Taken before the write, for the contents and the identity of the copy's tracks to be
        // compared afterwards.
        const auto copy_seen = seen(copy);
        const auto copy_addresses = addresses(copy);

        c.on_list(list);
        c.on_vector(reference);

        EXPECT_EQ(seen(list), seen(reference)) << c.name;
        EXPECT_EQ(list.size(), reference.size()) << c.name;
        EXPECT_EQ(seen(copy), copy_seen) << c.name;
        EXPECT_EQ(addresses(copy), copy_addresses) << c.name;

        // And the other way round: writing the copy's copy leaves the list alone.
        const auto list_seen = seen(list);
        // Writes every track of a second copy, so no chunk or track is left out of the check in
        // this direction.
        TrackList again = list;
        for (auto& h : again.mut_range()) h.mut().name += "'";
        EXPECT_EQ(seen(list), list_seen) << c.name;
    }
}

TEST(TrackList, ComparesByContentAndByLength) {
    const TrackList a = list_of(40);
    TrackList b = list_of(40);
    EXPECT_TRUE(a == b);  // equal tracks in separate chunks
    b.mut(35).mut().name = "other";
    EXPECT_FALSE(a == b);
    TrackList c = a;
    c.pop_back();
    // The first 39 tracks are equal and still shared; the length alone makes the difference.
    EXPECT_FALSE(a == c);
    TrackList emptied = list_of(3);
    while (!emptied.empty()) emptied.pop_back();
    // A list emptied by pop_back must equal one that never held a track, whatever storage it may
    // have kept.
    EXPECT_TRUE(emptied == TrackList());
}

// Answers the first match, so with duplicate ids the lowest place wins, and the list's own lookup
// is held to the same rule.
std::optional<std::size_t> scan(const TrackList& list, std::uint64_t id) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->id.value == id) return i;
    return std::nullopt;
}

// Lookups agree with a scan from the front after every kind of change,
// duplicates and ids written in place included, on the list and on copies.
TEST(TrackList, LookupAgreesWithAScanAfterInsertEraseAndMove) {
    // Even seeds start with 90 tracks and odd ones with 20, so both a long and a short list go
    // through the changes.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        // Needs n above 0, which is why the steps below check the size first or add 1 to it.
        const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        TrackList list = list_of(seed % 2 == 0 ? 90 : 20);
        // New ids start above those of the first tracks, so a duplicate arises only where a step
        // makes one on purpose.
        std::uint64_t next_id = 200;
        std::vector<TrackList> held;
        for (int step = 0; step < 300; ++step) {
            const std::size_t n = list.size();
            // Picked before the step; with an empty list it is 1, an id that need not be present.
            const std::uint64_t existing = n == 0 ? 1 : list[below(n)]->id.value;
            switch (below(10)) {
                case 0:  // insert a new track, or a duplicate of an existing id
                    list.insert(list.begin() + static_cast<std::ptrdiff_t>(below(n + 1)),
                                track(below(4) == 0 ? existing : next_id++, "ins"));
                    break;
                case 1:
                    if (n > 0) list.erase(list.begin() + static_cast<std::ptrdiff_t>(below(n)));
                    break;
                case 2:  // move, as the track commands do: out, then back in elsewhere
                    if (n > 1) {
                        const auto from = list.begin() + static_cast<std::ptrdiff_t>(below(n));
                        // The handle is copied out before the erase takes its place away. After
                        // that n - 1 tracks remain, so below(n) can also pick the end.
                        Cow<Track> moved = *from;
                        list.erase(from);
                        list.insert(list.begin() + static_cast<std::ptrdiff_t>(below(n)), std::move(moved));
                    }
                    break;
                case 3:
                    if (n > 1) {
                        using std::swap;
                        // Both places may be the same, which makes it a swap of a handle with
                        // itself.
                        swap(list.mut(below(n)), list.mut(below(n)));
                    }
                    break;
                case 4:  // an id written through the track
                    // The id changes inside the track with no insert or erase, and one time in
                    // three it is an id already in use. A lookup that trusted a table made earlier
                    // would answer wrongly here.
                    if (n > 0) list.mut(below(n)).mut().id = TrackId{below(3) == 0 ? existing : next_id++};
                    break;
                case 5:
                    list.push_back(track(next_id++, "pushed"));
                    break;
                case 6:
                    if (n > 0 && below(4) == 0) list.pop_back();
                    break;
                case 7:
                    std::ranges::stable_sort(list.mut_range(), [](const Cow<Track>& a, const Cow<Track>& b) {
                        // Only seven keys, so many tracks tie and keep their order while the whole
                        // list is rearranged.
                        return a->id.value % 7 < b->id.value % 7;
                    });
                    break;
                case 8:  // lookups on the list itself, which may make the table again
                    if (below(2) == 0) {
                        if (const auto* h = list.find(TrackId{existing})) {
                            ASSERT_EQ(h, &list[*scan(list, existing)]) << "seed " << seed << " step " << step;
                        }
                    } else if (auto* h = list.find_mut(TrackId{existing})) {
                        // The pointer must lead into the list's own storage as it stands after
                        // find_mut, not into a chunk still held by a copy.
                        ASSERT_EQ(h, &list[*scan(list, existing)]) << "seed " << seed << " step " << step;
                    }
                    break;
                default:
                    // The copies go on sharing with the list while later steps write to it; their
                    // lookups are checked at the end against their own contents.
                    held.push_back(list);
                    break;
            }
            // The range takes in ids that no track has, such as 0 and the next one to be given
            // out, so misses are checked as well as hits.
            for (std::uint64_t id = 0; id <= next_id; ++id) {
                const auto expected = scan(list, id);
                ASSERT_EQ(list.index_of(TrackId{id}), expected) << "seed " << seed << " step " << step << " id " << id;
                const TrackList& read = list;  // the const lookup, which never makes the table
                const Cow<Track>* found = read.find(TrackId{id});
                ASSERT_EQ(found, expected ? &read[*expected] : nullptr);
            }
        }
        for (const auto& copy : held)
            for (std::size_t i = 0; i < copy.size(); ++i)
                ASSERT_EQ(copy.index_of(copy[i]->id), scan(copy, copy[i]->id.value)) << "seed " << seed;
    }
}

TEST(TrackList, ReadsAndWritesItsJsonAsAListOfTracks) {
    const TrackList list = list_of(40);
    std::string text;
    {
        // The scope ends the writer before its text is read.
        json::Writer w(text, json::Style::Compact);
        write_json(w, list);
    }
    Handles as_vector(list.begin(), list.end());
    std::string vector_text;
    {
        json::Writer w(vector_text, json::Style::Compact);
        json::write_json(w, as_vector);
    }
    // The text must match the vector's exactly, so the chunks leave no trace in the JSON.
    EXPECT_EQ(text, vector_text);

    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed);
    TrackList back;
    ASSERT_TRUE(read_json(*parsed, back));
    EXPECT_TRUE(back == list);
    // A list filled by the reader must answer lookups as well: id 33 stands at place 32.
    EXPECT_EQ(back.index_of(TrackId{33}), 32u);
}

}  // namespace
}  // namespace quorvane::model
