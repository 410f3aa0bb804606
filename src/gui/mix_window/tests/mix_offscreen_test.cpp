// Strip parts the scrolled Mix window cannot show: they paint nothing into the
// draw list, yet record the same shapes and describe themselves as before.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/mix_window/mix_window.h"
#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

namespace mw = mix_window;
using imx::Rect;
using imx::Shape;
using imx::Vec2;

// Checks the visibility rule by itself, without drawing, on plain rectangles against an 800 by 600
// clip.
TEST(MixOffscreen, PartsShowWhenTheyOrTheirMarginReachTheClip) {
    const Rect clip{{0.0f, 0.0f}, {800.0f, 600.0f}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Rect part;
        Rect clip;
        bool shows;
    };
    // The cases fix the margin between two bounds: a part 10 points outside the left or right edge
    // still shows, one 17 points outside does not. Coordinates that are not a number count as
    // showing, so a bad layout value does not hide a part. A clip without width hides even a part
    // lying inside its span.
    const Case cases[] = {
        {"inside", {{10.0f, 10.0f}, {100.0f, 25.0f}}, clip, true},
        {"straddling the right edge", {{780.0f, 10.0f}, {870.0f, 25.0f}}, clip, true},
        {"right, within the margin", {{810.0f, 10.0f}, {900.0f, 25.0f}}, clip, true},
        {"right, past the margin", {{817.0f, 10.0f}, {900.0f, 25.0f}}, clip, false},
        {"left, past the margin", {{-200.0f, 10.0f}, {-17.0f, 25.0f}}, clip, false},
        {"left, within the margin", {{-200.0f, 10.0f}, {-10.0f, 25.0f}}, clip, true},
        {"below, past the margin", {{10.0f, 620.0f}, {100.0f, 640.0f}}, clip, false},
        {"above, past the margin", {{10.0f, -60.0f}, {100.0f, -20.0f}}, clip, false},
        {"not finite", {{nan, 10.0f}, {100.0f, 25.0f}}, clip, true},
        {"empty clip", {{10.0f, 10.0f}, {100.0f, 25.0f}}, {{0.0f, 0.0f}, {0.0f, 600.0f}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(mw::may_show(c.part, c.clip), c.shows) << c.what;
}

// An application with one stereo audio track whose first insert is filled and whose second is left
// empty, so both looks of a slot can be drawn from it.
struct Slots {
    Slots() {
        // The theme is global state, so it is set here: the last test searches for a colour of the
        // dark palette.
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        // Recorded shapes are kept apart from ImGui's draw list. The tests need both, to tell
        // "described" from "painted".
        h.ctx().set_recording(true);
        auto& s = f.session();
        id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Vox");
        f.track(id).mixer.inserts[0] = model::Insert::make("eq_7band");
        h.frame();
    }
    // What one part drawn at `rect` added to the window's draw list, the
    // shapes it recorded and the buttons it described.
    struct Drawn {
        int vertices = 0;
        std::vector<Shape::Kind> kinds;
        std::vector<std::string> buttons;
    };
    // Runs one frame that holds nothing but the given part, then collects its results. The track
    // is looked up inside the frame, so no reference to it is kept from one frame to the next.
    template <class Draw>
    Drawn draw(Rect rect, Draw part) {
        Drawn out;
        h.frame([&](imx::Ui& ui) {
            const model::Track& track = *f.app->engine->session().track(id);
            ImDrawList* list = ImGui::GetWindowDrawList();
            // Counting from here leaves out whatever the frame put into the list before the part
            // was drawn.
            const int before = list->VtxBuffer.Size;
            part(ui, track, rect);
            out.vertices = list->VtxBuffer.Size - before;
        });
        for (const Shape& s : h.shapes()) out.kinds.push_back(s.kind);
        out.buttons = h.names(imx::Role::Button);
        return out;
    }

    testing::AppFixture f;
    imx::Harness h{{800.0f, 600.0f}};
    model::TrackId id;
};

TEST(MixOffscreen, SlotsOutsideTheViewAddNoVerticesButRecordAndDescribeAlike) {
    Slots x;
    const Rect seen{{10.0f, 10.0f}, {96.0f, 25.0f}};
    // The same 86 by 15 rectangle moved 4990 points to the right, so only its visibility can make
    // the two results differ.
    const Rect unseen{{5000.0f, 10.0f}, {5086.0f, 25.0f}};
    struct Part {
        const char* what;
        std::function<void(imx::Ui&, const model::Track&, Rect)> draw;
    };
    const Part parts[] = {
        {"filled insert",
         [&](imx::Ui& ui, const model::Track& t, Rect r) { mw::insert_slot(*x.f.app, ui, t, 0, r); }},
        {"empty insert",
         [&](imx::Ui& ui, const model::Track& t, Rect r) { mw::insert_slot(*x.f.app, ui, t, 1, r); }},
        {"empty send", [&](imx::Ui& ui, const model::Track& t, Rect r) { mw::send_slot(*x.f.app, ui, t, 0, r); }},
        {"volume readout",
         [&](imx::Ui& ui, const model::Track&, Rect r) {
             (void)mw::editable_readout(ui, imx::Id::of("readout"), r, "-6.0", "-6.0", &mw::parse_db);
         }},
    };
    for (const Part& p : parts) {
        const auto on = x.draw(seen, p.draw);
        const auto off = x.draw(unseen, p.draw);
        // Guards the next check: a part that never painted would pass the zero test without
        // proving anything.
        EXPECT_GT(on.vertices, 0) << p.what;
        EXPECT_EQ(off.vertices, 0) << p.what;
        EXPECT_FALSE(on.kinds.empty()) << p.what;
        // Only the kinds and their order are compared, since the positions must differ between the
        // two places.
        EXPECT_EQ(off.kinds, on.kinds) << p.what;
        EXPECT_EQ(off.buttons, on.buttons) << p.what;
    }
}

// Draws the whole window with 16 strips, far more than fit, and compares what is described,
// recorded and painted beyond the view.
TEST(MixOffscreen, ScrolledOutStripsKeepTheirNodesAndDrawNoBoxes) {
    Slots x;
    for (int i = 0; i < 15; ++i)
        (void)x.f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "T" + std::to_string(i));
    x.f.app->ui_state.mix_views = {"all"};
    const auto frame = [&] {
        return x.h.frame([&](imx::Ui& ui) { mw::content(*x.f.app, ui); });
    };
    (void)frame();
    // The second frame is the one examined, both for its nodes and shapes and for its draw data.
    const imx::FrameOutput out = frame();
    // Every strip names itself, the last one far past the 800-point view.
    std::vector<std::string> plates;
    for (const auto& t : x.f.app->engine->session().tracks) {
        const imx::AccessNode* n = x.h.ctx().access().find(imx::Id::of("strip_name").with(t->id.value));
        ASSERT_NE(n, nullptr) << t->name;
        plates.push_back(n->name);
        // T14 is the sixteenth strip. At the wide 98 points each, the fifteen before it put its
        // left edge at 1470 or more, so this confirms that the strip really lies outside the view.
        if (t->name == "T14") {
            EXPECT_GT(n->bounds.min.x, 1200.0f);
        }
    }
    EXPECT_EQ(plates.size(), 16u);
    // The recorded section boxes reach past the view; the draw list holds
    // none of their fill well past it.
    bool recorded_far = false;
    // Looks for the dark theme's section box fill. The limit of 1000 is 200 points past the view,
    // so a strip that straddles the edge is not mistaken for a far one.
    for (const Shape& s : x.h.shapes())
        if (s.kind == Shape::Kind::RectFilled && s.color == imx::Color32::from_rgb(36, 36, 38) &&
            s.points[0].x > 1000.0f)
            recorded_far = true;
    EXPECT_TRUE(recorded_far);
    ASSERT_NE(out.draw_data, nullptr);
    const ImU32 box = imx::Color32::from_rgb(36, 36, 38).to_imgui();
    int drawn_far = 0, drawn_near = 0;
    for (int l = 0; l < out.draw_data->CmdListsCount; ++l)
        for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer) {
            // An exact match picks out the solid vertices of the boxes. The transparent ones ImGui
            // adds for smooth edges have a different alpha and are not counted.
            if (v.col != box) continue;
            if (v.pos.x > 1000.0f) ++drawn_far;
            else ++drawn_near;
        }
    // Shows that the colour can be found in the draw list at all. Without it, a changed fill would
    // make the zero below meaningless.
    EXPECT_GT(drawn_near, 0);
    EXPECT_EQ(drawn_far, 0);
}

}  // namespace
}  // namespace quorvane::gui
