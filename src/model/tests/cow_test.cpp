#include "model/cow.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/tests/json_helpers.h"
#include "support/alloc_counter.h"

namespace quorvane::model {
namespace {

using Ints = std::vector<int>;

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
