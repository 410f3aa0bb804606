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

    // The answer came back between 10.000 and 10.002: taken as given at the
    // earliest, so no event is ever timed after it was made.
    c.sync(1000, 10.0, 10.002);
    EXPECT_DOUBLE_EQ(c.synced_at(), 10.002);
    EXPECT_DOUBLE_EQ(c.to_seconds(1100, 12.0), 10.1);
    EXPECT_DOUBLE_EQ(c.to_seconds(900, 12.0), 9.9) << "made before the answer, read later";

    // Read sooner after it was made than the offset allows: the offset moves.
    EXPECT_DOUBLE_EQ(c.to_seconds(1500, 10.3), 10.3);
    EXPECT_DOUBLE_EQ(c.to_seconds(1400, 10.4), 10.2);

    // A minute stale: the server's clock jumped; learnt afresh.
    EXPECT_DOUBLE_EQ(c.to_seconds(1500, 100.0), 100.0);
}

// Clicks are compared by their times: an answer that came back slowly (a
// loaded machine) must not move the offset between two of them.
TEST(ServerClock, LaterAnswersMoveTheOffsetOnlyIntoTheirWindow) {
    struct Case {
        const char* what;
        double before, after;  // when the second answer, 2000 ms, came back
        double at_2000;        // where server time 2000 lands after it
    };
    const Case cases[] = {
        {"a slow answer that agrees", 10.5, 11.4, 11.0},
        {"a tight answer that agrees", 10.999, 11.001, 11.0},
        {"the clock ran ahead", 11.2, 11.6, 11.2},
        {"the clock fell behind", 10.5, 10.8, 10.8},
    };
    for (const Case& k : cases) {
        ServerClock c;
        c.sync(1000, 10.0, 10.0);
        const double first = c.to_seconds(1500, 20.0);
        c.sync(2000, k.before, k.after);
        EXPECT_DOUBLE_EQ(c.synced_at(), k.after) << k.what;
        EXPECT_DOUBLE_EQ(c.to_seconds(2000, 20.0), k.at_2000) << k.what;
        EXPECT_DOUBLE_EQ(c.to_seconds(2000, 20.0) - c.to_seconds(1500, 20.0), 0.5) << k.what;
        if (k.at_2000 == 11.0) {
            EXPECT_DOUBLE_EQ(c.to_seconds(1500, 20.0), first) << k.what;
        }
    }
    // Learnt only from events, then answered: the answer sets the offset.
    ServerClock c;
    EXPECT_DOUBLE_EQ(c.to_seconds(5000, 3.0), 3.0);
    c.sync(5100, 2.5, 2.9);
    EXPECT_DOUBLE_EQ(c.to_seconds(5100, 20.0), 2.5);
}

TEST(ServerClock, TheCountWrapsWithoutAJump) {
    ServerClock c;
    c.sync(0xFFFFFF9Cu, 5.0, 5.0);  // 100 ms before the count wraps
    EXPECT_DOUBLE_EQ(c.to_seconds(100, 6.0), 5.2);
    EXPECT_DOUBLE_EQ(c.to_seconds(0xFFFFFFF6u, 6.0), 5.09);
}

}  // namespace
}  // namespace quorvane::imx::detail
