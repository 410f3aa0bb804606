// Double clicks decided from when and where the presses were made, never from
// how fast the frames came: the count of each press, what widgets report and
// what ImGui's own widgets see.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "imx/harness.h"
#include "imx/ui.h"

namespace quorvane::imx {
namespace {

// One press (and its release) and the frame it reaches the toolkit in.
struct Press {
    double made;   // below 0: unknown
    double frame;  // the frame's time
    Vec2 at{120, 110};
    std::uint16_t clicks = 0;
};

std::vector<std::uint16_t> counts(const std::vector<Press>& presses) {
    InputState in;
    std::vector<std::uint16_t> out;
    for (const Press& p : presses) {
        RawInput raw;
        raw.framebuffer_pixels = {800, 600};
        raw.time = p.frame;
        raw.events.emplace_back(event::PointerButton{p.at, PointerButton::Primary, true, {}, p.made, p.clicks});
        in.begin_frame(raw, 1.0f, 20.0f);
        out.push_back(in.click_count(PointerButton::Primary));
        raw.time = p.frame + 0.001;
        raw.events = {event::PointerButton{p.at, PointerButton::Primary, false, {}, p.made}};
        in.begin_frame(raw, 1.0f, 20.0f);
        EXPECT_EQ(in.click_count(PointerButton::Primary), 0) << "a release is no press";
    }
    return out;
}

TEST(MultiClick, PressesCountFromTheirOwnTimesAndPlaces) {
    struct Case {
        const char* what;
        std::vector<Press> presses;
        std::vector<std::uint16_t> want;
    };
    const Case cases[] = {
        {"made 0.1 s apart, taken in by frames a second apart", {{0.0, 0.0}, {0.1, 1.0}}, {1, 2}},
        {"made 0.4 s apart, taken in by one frame each 1/60 s apart", {{0.0, 0.0}, {0.4, 0.017}}, {1, 1}},
        {"three quick presses", {{0.0, 0.0}, {0.1, 0.5}, {0.2, 1.0}}, {1, 2, 3}},
        {"a fourth press too late starts again", {{0.0, 0.0}, {0.1, 0.1}, {0.2, 0.2}, {0.6, 0.6}}, {1, 2, 3, 1}},
        {"the second 10 points away", {{0.0, 0.0}, {0.1, 0.1, {130, 110}}}, {1, 1}},
        {"the second 5 points away", {{0.0, 0.0}, {0.1, 0.1, {125, 110}}}, {1, 2}},
        {"made before the first (clocks that disagree)", {{1.0, 0.0}, {0.9, 0.1}}, {1, 1}},
        {"times unknown: the frames' own stand in", {{-1.0, 0.0}, {-1.0, 0.1}, {-1.0, 0.6}}, {1, 2, 1}},
        {"counted by their maker: a double click over frames a second apart",
         {{-1.0, 0.0, {120, 110}, 1}, {-1.0, 1.0, {120, 110}, 2}},
         {1, 2}},
        {"counted by their maker: two single clicks however quick",
         {{-1.0, 0.0, {120, 110}, 1}, {-1.0, 0.01, {120, 110}, 1}},
         {1, 1}},
        {"an uncounted press goes on from a counted one", {{0.0, 0.0, {120, 110}, 1}, {0.1, 0.1}}, {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(counts(c.presses), c.want) << c.what;
}

// A target widget, a neighbour right of it, and what they and ImGui report.
struct Clicks {
    Clicks() {
        h.set_trickle(true);
        h.move_to({120, 110});
        h.frame(draw());
    }
    std::function<void(Ui&)> draw() {
        return [this](Ui& ui) {
            const Response r = ui.interact(Rect::from_min_size({100, 100}, {50, 20}), Id::of("target"), Sense::clicks());
            const Response n =
                ui.interact(Rect::from_min_size({150, 100}, {50, 20}), Id::of("neighbour"), Sense::clicks());
            clicks += r.clicked + n.clicked;
            doubles += r.double_clicked;
            neighbour_doubles += n.double_clicked;
            imgui_doubles += ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
            if (ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) > 0)
                imgui_counts.push_back(ImGui::GetMouseClickedCount(ImGuiMouseButton_Left));
        };
    }
    void click(double made, Vec2 at = {120, 110}) {
        h.push(event::PointerButton{at, PointerButton::Primary, true, {}, made});
        h.push(event::PointerButton{at, PointerButton::Primary, false, {}, made + 0.02});
    }
    // Frames `dt` apart until everything queued was taken in and seen to end.
    void frames(double dt) {
        for (int i = 0; i < 100 && (h.queued() > 0 || i < 2); ++i) {
            h.frame(draw());
            h.advance(dt - 1.0 / 60.0);
        }
    }
    Harness h;
    int clicks = 0, doubles = 0, neighbour_doubles = 0, imgui_doubles = 0;
    std::vector<int> imgui_counts;
};

TEST(MultiClick, ADoubleClickAcrossSlowFramesStaysDouble) {
    Clicks c;
    const double t = c.h.time();
    c.click(t);
    c.frames(0.5);
    // The second click was made 0.1 s after the first; the frames that take it
    // in come half a second apart.
    c.click(t + 0.1);
    c.frames(0.5);
    EXPECT_EQ(c.clicks, 2);
    EXPECT_EQ(c.doubles, 1);
    EXPECT_EQ(c.imgui_doubles, 1);
    EXPECT_EQ(c.imgui_counts, (std::vector<int>{1, 2}));
}

TEST(MultiClick, BothPressesOfOneSlowFrameMakeOneDoubleClick) {
    Clicks c;
    const double t = c.h.time();
    c.click(t);
    c.click(t + 0.08);
    c.frames(0.4);
    EXPECT_EQ(c.clicks, 2);
    EXPECT_EQ(c.doubles, 1);
    EXPECT_EQ(c.imgui_doubles, 1);
}

TEST(MultiClick, ASlowSecondClickIsASingleClickEvenInQuickFrames) {
    Clicks c;
    const double t = c.h.time();
    // Made 0.4 s apart, both waiting for one frame: the frames that take them
    // in follow each other within milliseconds.
    c.click(t);
    c.click(t + 0.4);
    c.frames(0.005);
    EXPECT_EQ(c.clicks, 2);
    EXPECT_EQ(c.doubles, 0);
    EXPECT_EQ(c.imgui_doubles, 0);
    EXPECT_EQ(c.imgui_counts, (std::vector<int>{1, 1}));
}

TEST(MultiClick, ScriptedClicksCountAsTheirMakerSaysWhateverTheFrames) {
    // A script's clicks carry no times, only their place in the run.
    const auto scripted = [](Clicks& c, std::uint16_t first, std::uint16_t second, double dt) {
        for (std::uint16_t n : {first, second}) {
            c.h.push(event::PointerButton{{120, 110}, PointerButton::Primary, true, {}, -1.0, n});
            c.h.push(event::PointerButton{{120, 110}, PointerButton::Primary, false, {}});
        }
        c.frames(dt);
    };
    Clicks slow;
    scripted(slow, 1, 2, 0.5);
    EXPECT_EQ(slow.clicks, 2);
    EXPECT_EQ(slow.doubles, 1) << "a double click over frames half a second apart";
    EXPECT_EQ(slow.imgui_doubles, 1);

    Clicks quick;
    scripted(quick, 1, 1, 1.0 / 60.0);
    EXPECT_EQ(quick.clicks, 2);
    EXPECT_EQ(quick.doubles, 0) << "two single clicks in quick frames";
    EXPECT_EQ(quick.imgui_doubles, 0);
}

TEST(MultiClick, ATripleClickDoublesOnceAndAClickNextDoorIsNoFirstClick) {
    Clicks c;
    const double t = c.h.time();
    for (int i = 0; i < 3; ++i) c.click(t + 0.1 * i);
    c.frames(0.05);
    EXPECT_EQ(c.clicks, 3);
    EXPECT_EQ(c.doubles, 1);
    EXPECT_EQ(c.imgui_counts, (std::vector<int>{1, 2, 3}));

    // The first click lands on the neighbour, the second 4 points away on the
    // target: a double click to ImGui, but not of the target.
    c.doubles = c.imgui_doubles = 0;
    c.h.advance(2.0);
    const double u = c.h.time();
    c.click(u, {152, 110});
    c.click(u + 0.1, {148, 110});
    c.frames(0.05);
    EXPECT_EQ(c.imgui_doubles, 1);
    EXPECT_EQ(c.doubles, 0);
    EXPECT_EQ(c.neighbour_doubles, 0);
}

}  // namespace
}  // namespace quorvane::imx
