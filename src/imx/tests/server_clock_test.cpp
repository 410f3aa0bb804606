// The X server's event times on the frames' clock: synchronised by asking the
// server, corrected by events that could not have been made so early, wrapping
// with the server's 32-bit millisecond count.
#include <gtest/gtest.h>

#include "imx/x11_window.h"

namespace quorvane::imx::detail {
namespace {

TEST(ServerClock, EventTimesOnTheFramesClock) {
    ServerClock c;
    // Never synchronised: the first event read stands for now.
    EXPECT_DOUBLE_EQ(c.to_seconds(500, 3.0), 3.0);
    EXPECT_DOUBLE_EQ(c.to_seconds(600, 3.5), 3.1);
    EXPECT_LT(c.synced_at(), 0.0);

    // The answer came back between 10.000 and 10.002: it was given in the middle.
    c.sync(1000, 10.0, 10.002);
    EXPECT_DOUBLE_EQ(c.synced_at(), 10.002);
    EXPECT_DOUBLE_EQ(c.to_seconds(1100, 12.0), 10.101);
    EXPECT_DOUBLE_EQ(c.to_seconds(900, 12.0), 9.901) << "made before the answer, read later";

    // Read sooner after it was made than the offset allows: the offset moves.
    EXPECT_DOUBLE_EQ(c.to_seconds(1500, 10.3), 10.3);
    EXPECT_DOUBLE_EQ(c.to_seconds(1400, 10.4), 10.2);

    // A minute stale: the server's clock jumped; learnt afresh.
    EXPECT_DOUBLE_EQ(c.to_seconds(1500, 100.0), 100.0);
}

TEST(ServerClock, TheCountWrapsWithoutAJump) {
    ServerClock c;
    c.sync(0xFFFFFF9Cu, 5.0, 5.0);  // 100 ms before the count wraps
    EXPECT_DOUBLE_EQ(c.to_seconds(100, 6.0), 5.2);
    EXPECT_DOUBLE_EQ(c.to_seconds(0xFFFFFFF6u, 6.0), 5.09);
}

}  // namespace
}  // namespace quorvane::imx::detail
