// The marker lanes' choice of what to draw: searched in a list in start
// order, it is what a walk over every location chooses (one flag a pixel
// column, the last in the list, of those whose flag or name reaches the view;
// every selection band reaching into it), while looking at a few locations a
// pixel column instead of all of them; a list out of order is walked, and a
// change to the list is seen on the next call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/edit_window/rulers.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;

constexpr float kLeft = 200.0f;
constexpr float kRight = 1400.0f;
constexpr float kFont = 11.0f;
constexpr std::int64_t kApart = 4800;

bool on_lane(const model::MemoryLocation& m, int lane) { return m.ruler == lane || (lane == 1 && m.ruler == 0); }

// The choice made by walking every location of the lane.
ew::MarkerLaneView walked(const model::Session& s, int lane) {
    ew::MarkerLaneView out;
    const auto x_of = [&](std::int64_t at) {
        return ew::sample_x(kLeft, s.edit.zoom.scroll, s.edit.zoom.samples_per_px, at);
    };
    // A name reaches the view from at most 4096 points left of it.
    ew::detail::ColumnPick flags(kLeft - 4096.0f, kRight + 5.0f);
    for (std::size_t i = 0; i < s.markers.size(); ++i) {
        const auto& m = s.markers[i];
        if (!on_lane(m, lane)) continue;
        const float x = x_of(m.start);
        if (m.kind == model::MarkerKind::Selection) {
            const float to = x_of(m.end);
            if (std::min(x, to) <= kRight && std::max(x, to) >= kLeft) out.bands.push_back(i);
        }
        if (x + 5.0f >= kLeft || x + 8.0f + ew::detail::label_reach(m.name.size(), kFont) > kLeft) flags.offer(x, i);
    }
    out.flags = flags.kept();
    return out;
}

// `n` locations `kApart` samples apart over the five lanes in turn (lane 0,
// as a file may hold it, counts as lane 1); every 7th a selection, some of
// them reversed, one spanning all; every 13th with a long name.
model::Session locations(int n) {
    model::Session s = model::Session::make("Lanes", 48000);
    for (int i = 0; i < n; ++i) {
        model::MemoryLocation m;
        m.id = model::MarkerId{s.alloc_id()};
        m.number = static_cast<std::uint32_t>(i + 1);
        m.name = i % 13 == 0 ? std::string(40, 'L') + std::to_string(i) : "M" + std::to_string(i);
        m.start = i * kApart;
        m.ruler = static_cast<std::uint8_t>(i % 6);
        if (i % 7 == 0) {
            m.kind = model::MarkerKind::Selection;
            m.end = i % 3 == 0 ? m.start - 30 * kApart : m.start + (i % 5) * 20 * kApart;
        }
        if (i == 1) {
            m.kind = model::MarkerKind::Selection;
            m.end = std::int64_t{n} * kApart;
        }
        s.markers.push_back(std::move(m));
    }
    return s;
}

// A session as the engine holds it: the ruler keeps the lanes' index while
// the location list's mark stays; each write to the list, in place as here,
// moves it (the zoom is not read into the index and does not).
struct Held {
    explicit Held(model::Session session) : session(std::make_shared<model::Session>(std::move(session))) {}
    model::Session& change() { return *session; }
    ew::MarkerLaneView view(int lane) { return ew::marker_lane_view(index, session, lane, kLeft, kRight, kFont); }

    std::shared_ptr<model::Session> session;
    ew::detail::MarkerIndex index;
};

struct View {
    const char* name;
    double from, to;  // samples across the timeline
};

void show(model::Session& s, const View& v) {
    s.edit.zoom.samples_per_px = (v.to - v.from) / (kRight - kLeft);
    s.edit.zoom.scroll = static_cast<std::int64_t>(v.from);
}

TEST(MarkerLanes, SearchedLanesChooseWhatAWalkChooses) {
    constexpr int kCount = 60000;
    Held held(locations(kCount));
    model::Session& s = *held.session;
    const double all = double{kCount} * kApart;
    const View views[] = {
        {"the whole list", 0.0, all},
        {"past both ends", -0.25 * all, 1.25 * all},
        {"a few flags a column in the middle", all / 2, all / 2 + 3.0 * 1200 * kApart},
        {"zoomed in, names reaching in from the left", all / 2 + 17, all / 2 + 17 + 100.0 * kApart},
        {"a column of several flags", all / 3, all / 3 + 30.0 * 1200 * kApart},
        {"the end", all - 50.0 * kApart, all + 50.0 * kApart},
        {"after the last", 2 * all, 3 * all},
    };
    for (const View& v : views) {
        show(s, v);
        for (int lane = 1; lane <= 5; ++lane) {
            SCOPED_TRACE(std::string(v.name) + ", lane " + std::to_string(lane));
            const ew::MarkerLaneView want = walked(s, lane);
            const ew::MarkerLaneView got = held.view(lane);
            EXPECT_EQ(got.flags, want.flags);
            EXPECT_EQ(got.bands, want.bands);
            // A search's worth of looks a pixel column shown and a band, and
            // for the bands' classes; a walk looks at 10,000 of the lane's
            // locations (lane 1, with lane 0, 20,000).
            EXPECT_LE(got.visited, 20 * (want.flags.size() + 1) + 4 * got.bands.size() + 1500) << got.flags.size();
        }
    }
    ASSERT_NE(std::string_view(views[3].name).find("zoomed in"), std::string_view::npos);
    show(s, views[3]);
    const auto near = held.view(1);
    EXPECT_TRUE(std::ranges::any_of(near.flags, [&](std::size_t i) {
        return ew::sample_x(kLeft, s.edit.zoom.scroll, s.edit.zoom.samples_per_px, s.markers[i].start) < kLeft - 5.0f;
    })) << "a long name left of the view is in the case";
}

// 200,000 flags on one lane, the whole list in view: 1,200 columns of some
// 170 flags each cost a search each, not a walk.
TEST(MarkerLanes, TheWholeOfALongLaneCostsItsColumns) {
    Held held(model::Session::make("Lanes", 48000));
    model::Session& s = *held.session;
    for (int i = 0; i < 200000; ++i) {
        model::MemoryLocation m;
        m.number = static_cast<std::uint32_t>(i + 1);
        m.name = "Marker " + std::to_string(i + 1);
        m.start = i * 4800;
        s.markers.push_back(std::move(m));
    }
    show(s, {"all", 0.0, 200000.0 * 4800});
    const ew::MarkerLaneView got = held.view(1);
    EXPECT_EQ(got.flags, walked(s, 1).flags);
    EXPECT_GE(got.flags.size(), 1190u);
    EXPECT_LE(got.visited, 25000u);
}

// A list out of start order (only a file holds one) is walked and chooses as
// the walk does; a change to the list, in order or not, shows on the next call.
TEST(MarkerLanes, OutOfOrderListsAndChangesChooseAsTheWalk) {
    Held held(locations(3000));
    model::Session& s = *held.session;
    const View v{"all", 0.0, 3000.0 * kApart};
    show(s, v);
    const auto same = [&](const char* what) {
        for (int lane = 1; lane <= 5; ++lane) {
            SCOPED_TRACE(std::string(what) + ", lane " + std::to_string(lane));
            const ew::MarkerLaneView want = walked(s, lane);
            const ew::MarkerLaneView got = held.view(lane);
            EXPECT_EQ(got.flags, want.flags);
            EXPECT_EQ(got.bands, want.bands);
        }
    };
    same("in order");
    // Moved far right: out of order now.
    held.change().markers.mut(10).start = 2900 * kApart + 7;
    same("one moved out of order");
    // Back in order, then one more at the end and one lane changed.
    held.change().markers.mut(10).start = 10 * kApart;
    model::MemoryLocation late;
    late.number = 5000;
    late.name = "late";
    late.start = 2999 * kApart + 100;
    late.ruler = 3;
    s.markers.push_back(late);
    s.markers.mut(20).ruler = 4;
    same("added and moved between lanes");
    EXPECT_EQ(held.view(3).flags.back(), s.markers.size() - 1);
    held.change().markers.erase(s.markers.begin(), s.markers.begin() + 100);
    same("the first hundred removed");
    EXPECT_TRUE(held.view(0).flags.empty()) << "no lane 0";
    EXPECT_TRUE(held.view(6).flags.empty()) << "no lane 6";
}

}  // namespace
}  // namespace quorvane::gui
