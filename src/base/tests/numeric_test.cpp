#include "base/numeric.h"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

// The edit window, the video lanes and the player step positions with these:
// a sum or difference past either end must stop there, never wrap.
struct Case {
    std::int64_t a;
    std::int64_t b;
    std::int64_t sum;
    std::int64_t difference;
};

const Case kCases[] = {
    {5, 3, 8, 2},
    {-5, 3, -2, -8},
    {kI64Max, 1, kI64Max, kI64Max - 1},
    {kI64Max, -1, kI64Max - 1, kI64Max},
    {kI64Min, -1, kI64Min, kI64Min + 1},
    {kI64Min, 1, kI64Min + 1, kI64Min},
    {kI64Max, kI64Max, kI64Max, 0},
    {kI64Min, kI64Min, kI64Min, 0},
    {kI64Min, kI64Max, -1, kI64Min},
    {kI64Max, kI64Min, -1, kI64Max},
    {0, kI64Min, kI64Min, kI64Max},
    {-1, kI64Min, kI64Min, kI64Max},
};

TEST(SaturatingArithmetic, StopsAtTheEndsOfTheRange) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
        EXPECT_EQ(sat_add(c.a, c.b), c.sum);
        EXPECT_EQ(sat_add(c.b, c.a), c.sum);
        EXPECT_EQ(sat_sub(c.a, c.b), c.difference);
    }
}

}  // namespace
}  // namespace quorvane::base
