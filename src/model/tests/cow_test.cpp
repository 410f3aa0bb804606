#include "model/cow.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/cow.h"
#include "model/chunked_list.h"
#include "model/tests/json_helpers.h"
#include "model/track_list.h"
#include "support/alloc_counter.h"

namespace quorvane::model {
namespace {

using Ints = std::vector<int>;

// What every copy-on-write list does with its mark: a write through a copy
// (which clones) and a write in place (the sole holder) each give the written
// list a fresh mark and leave the other's; reading, copying and a view of the
// same values keep it; a moved-from list is empty with mark 0.
template <class List, class Write, class Read>
void check_marks(const char* name, List a, Write write, Read read) {
    SCOPED_TRACE(name);
    const std::uint64_t first = a.mark();
    EXPECT_NE(first, 0u) << "a list made with values";
    (void)read(a);
    EXPECT_EQ(a.mark(), first) << "a read";

    List copy = a;
    EXPECT_EQ(copy.mark(), first) << "a copy";
    write(copy);  // through a copy: clones
    EXPECT_NE(copy.mark(), first) << "a write through a copy";
    EXPECT_NE(copy.mark(), 0u);
    EXPECT_EQ(a.mark(), first) << "the copy's write moved the original's mark";
    EXPECT_NE(read(copy), read(a));

    const std::uint64_t before = a.mark();
    const auto values = read(a);
    write(a);  // in place: `a` is the sole holder now
    EXPECT_NE(a.mark(), before) << "a write in place";
    EXPECT_NE(a.mark(), copy.mark()) << "two writes, one mark";
    EXPECT_NE(read(a), values);

    List moved = std::move(a);
    EXPECT_NE(moved.mark(), 0u);
    EXPECT_EQ(a.mark(), 0u) << "a moved-from list";  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(List().mark(), 0u) << "a default list";
}

// A handle is one shared pointer, its mark kept beside the value: every MIDI
// clip holds one, and every playlist rebuild moves all the clips.
static_assert(sizeof(Cow<Ints>) == sizeof(std::shared_ptr<Ints>));

TEST(Cow, EveryWriteGivesTheListAFreshMark) {
    check_marks(
        "Cow", Cow<Ints>(Ints{1, 2}), [](Cow<Ints>& c) { c.mut().push_back(3); }, [](const Cow<Ints>& c) { return *c; });
    check_marks(
        "CowVector", base::CowVector<int>{1, 2}, [](base::CowVector<int>& c) { c.mut()[0] += 1; },
        [](const base::CowVector<int>& c) { return std::vector<int>(c.begin(), c.end()); });
    const auto chunked_read = [](const ChunkedList<int>& c) { return std::vector<int>(c.begin(), c.end()); };
    check_marks(
        "ChunkedList, an element", ChunkedList<int>{1, 2, 3}, [](ChunkedList<int>& c) { c.mut(2) += 1; }, chunked_read);
    check_marks(
        "ChunkedList, appended", ChunkedList<int>{1, 2, 3}, [](ChunkedList<int>& c) { c.push_back(4); }, chunked_read);
    check_marks(
        "ChunkedList, erased", ChunkedList<int>{1, 2, 3}, [](ChunkedList<int>& c) { c.erase(c.begin()); }, chunked_read);
    const auto names = [](const TrackList& l) {
        std::vector<std::string> out;
        for (const auto& t : l) out.push_back(t->name);
        return out;
    };
    const TrackList tracks{Cow<Track>(Track::make(TrackId{1}, "One", TrackKind::Audio, ChannelFormat::Mono, {})),
                           Cow<Track>(Track::make(TrackId{2}, "Two", TrackKind::Audio, ChannelFormat::Mono, {}))};
    check_marks(
        "TrackList, a track", tracks, [](TrackList& l) { l.mut(1).mut().name += "!"; }, names);
    check_marks(
        "TrackList, found by id", tracks, [](TrackList& l) { l.find_mut(TrackId{1})->mut().name += "?"; }, names);
}

TEST(Cow, CopiesShareUntilOneIsWritten) {
    Cow<Ints> a = Ints{1, 2, 3};
    Cow<Ints> b = a;
    EXPECT_TRUE(a.shares_with(b));
    EXPECT_EQ(a.use_count(), 2);

    b.mut().push_back(4);
    EXPECT_FALSE(a.shares_with(b));
    EXPECT_EQ(*a, (Ints{1, 2, 3}));
    EXPECT_EQ(*b, (Ints{1, 2, 3, 4}));
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(b.use_count(), 1);
}

TEST(Cow, WritingAnUnsharedValueWritesInPlace) {
    Cow<Ints> a = Ints{1};
    const int* before = a->data();
    a.mut()[0] = 7;
    a.write()[0] = 8;
    EXPECT_EQ(a->data(), before);
    EXPECT_EQ((*a)[0], 8);

    // Once the other handle is gone the value is private again.
    Cow<Ints> c = a;
    c = Cow<Ints>(Ints{9});
    EXPECT_EQ(a.use_count(), 1);
    a.mut()[0] = 10;
    EXPECT_EQ(a->data(), before);
}

TEST(Cow, SnapshotsNeverChangeThroughLaterWrites) {
    // A chain of snapshots, as undo steps keep them.
    Cow<Ints> current = Ints{};
    std::vector<Cow<Ints>> history;
    for (int i = 0; i < 5; ++i) {
        history.push_back(current);
        current.mut().push_back(i);
    }
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i]->size(), i) << i;
    }
    EXPECT_EQ(current->size(), 5u);
}

TEST(Cow, DefaultHandlesAllocateNothingAndCloneOnWrite) {
    const Cow<Ints> first;  // makes the shared default value
    const auto before = quorvane::test::allocations_on_this_thread();
    Cow<Ints> a;
    Cow<Ints> b;
    EXPECT_EQ(quorvane::test::allocations_on_this_thread(), before);
    EXPECT_TRUE(a->empty());
    EXPECT_TRUE(a.shares_with(b));

    a.mut().push_back(1);
    EXPECT_TRUE(b->empty());
    EXPECT_EQ(Cow<Ints>()->size(), 0u);
}

TEST(Cow, MovedFromHandleHoldsTheDefaultValue) {
    Cow<Ints> a = Ints{1, 2};
    Cow<Ints> b = std::move(a);
    EXPECT_EQ(*b, (Ints{1, 2}));
    EXPECT_TRUE(a->empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    a.mut().push_back(5);
    EXPECT_EQ(*a, Ints{5});
    EXPECT_EQ(*b, (Ints{1, 2}));

    Cow<Ints> c = Ints{3};
    c = std::move(b);
    EXPECT_EQ(*c, (Ints{1, 2}));
    c = std::move(c);  // self-move keeps the value
    EXPECT_EQ(*c, (Ints{1, 2}));
}

// Counts content comparisons, to show equal pointers skip them.
struct Counted {
    int v = 0;
    static inline int comparisons = 0;
    friend bool operator==(const Counted& a, const Counted& b) {
        ++comparisons;
        return a.v == b.v;
    }
};

TEST(Cow, EqualityComparesPointersFirstThenContents) {
    Cow<Counted> a = Counted{1};
    Cow<Counted> b = a;
    Counted::comparisons = 0;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(Counted::comparisons, 0);

    Cow<Counted> c = Counted{1};
    Cow<Counted> d = Counted{2};
    EXPECT_TRUE(a == c);
    EXPECT_FALSE(a == d);
    EXPECT_EQ(Counted::comparisons, 2);
}

TEST(Cow, JsonFormIsTheValuesForm) {
    using Map = std::map<std::string, float>;
    const Cow<Map> params = Map{{"b", 0.5f}, {"a", 1.0f}};
    EXPECT_EQ(test::compact(params), R"({"a":1.0,"b":0.5})");
    test::expect_round_trips(params);

    EXPECT_EQ(test::read_error<Cow<Map>>("[1]"), "invalid type: sequence, expected a map");
    auto ints = test::read_text<Cow<Ints>>("[4,5]");
    ASSERT_TRUE(ints);
    EXPECT_EQ(**ints, (Ints{4, 5}));
}

}  // namespace
}  // namespace quorvane::model
