// The tempo map a clipboard keeps and the segments each command converts
// through: both share the session's tempo list instead of copying it, and two
// kept maps are told apart by the list's mark first, by its values after.
#include <cstdint>

#include <gtest/gtest.h>

#include "engine/clipboard.h"
#include "engine/tick_timebase.h"
#include "model/session.h"

namespace quorvane::engine::test {
namespace {

model::Session long_map() {
    model::Session s = model::Session::make("Song", 48000);
    for (time::Tick i = 1; i < 100; ++i) s.tempo.tempos.push_back({i * 960, 60.0 + static_cast<double>(i)});
    return s;
}

TEST(CopiedTempo, SharesTheSessionsListAndItsSegments) {
    model::Session s = long_map();
    const Clipboard::Source a = copy_source(s, 0);
    const std::uint64_t builds = time::tempo_segment_builds();
    const Clipboard::Source b = copy_source(s, 0);
    const edit::TickMap map(s);
    EXPECT_EQ(time::tempo_segment_builds(), builds) << "the same list was converted anew";
    EXPECT_TRUE(a.tempo->tempos.shares_with(s.tempo.tempos));
    EXPECT_EQ(&a.map().segments(), &map.segments());
    EXPECT_EQ(a, b);

    // The session's list written: the kept one stays as it was copied.
    const double was = s.tempo.tempos[50].bpm;
    s.tempo.tempos.mut()[50].bpm = 200.0;
    EXPECT_EQ(a.tempo->tempos[50].bpm, was);
    const Clipboard::Source changed = copy_source(s, 0);
    EXPECT_NE(changed, a);
    EXPECT_NE(changed.map().segments().ticks_to_samples(960 * 60), a.map().segments().ticks_to_samples(960 * 60));

    // Written back to the same values: another mark, the same map.
    s.tempo.tempos.mut()[50].bpm = was;
    const Clipboard::Source back = copy_source(s, 0);
    EXPECT_NE(back.tempo->tempos.mark(), a.tempo->tempos.mark());
    EXPECT_EQ(back, a);
    EXPECT_NE(copy_source(s, 1), a) << "another origin";
}

}  // namespace
}  // namespace quorvane::engine::test
