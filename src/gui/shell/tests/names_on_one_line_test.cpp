// Names drawn in the whole frame, Edit and Mix windows with their panels:
// whatever a session, a track, a clip, a marker, a bus, a group or a
// playlist is called, it shows on one line with its controls written out, and
// the session keeps the name as typed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/look/theme.h"
#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;

// A name with a line break, a terminal command, a bell, a right-to-left
// override and a tag character; `tag` tells the names apart.
std::string hostile(std::string_view tag) {
    return std::string(tag) + "\nline two\x1b[31m\x07\u202eright\U000E0041";
}
std::string escaped(std::string_view tag) {
    return std::string(tag) + "\\nline two\\x1b[31m\\x07\\u{202e}right\\u{e0041}";
}

struct NamesFrame {
    NamesFrame() {
        theme::LIGHT_THEME = false;
        f.app->draw_parts = frame_draw_parts();
        f.app->panel_bodies = docking_panel_bodies();
        f.app->fonts_ready = true;
        auto& s = f.session();
        s.name = hostile("Session");
        track = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, hostile("Track"));
        const model::BusId bus = s.add_bus(hostile("Bus"), model::ChannelFormat::Stereo);
        f.track(track).mixer.output = model::Route::Bus{bus};
        model::SendSlot send;
        send.target = model::Route::Bus{bus};
        f.track(track).mixer.sends[0] = send;
        model::Clip clip;
        clip.id = model::ClipId{s.alloc_id()};
        clip.name = hostile("Clip");
        clip.length = 48000;
        f.track(track).active_mut()->clips.push_back(clip);
        s.add_marker(hostile("Marker"), model::MarkerKind::Marker, 0, 0);
        model::Group g;
        g.id = model::GroupId{s.alloc_id()};
        g.name = hostile("Group");
        g.members = {track};
        s.groups.push_back(g);
        f.app->ui_state.mix_views = {"inserts_ae", "sends_ae", "io"};
    }
    void frame() {
        h.frame([&](imx::Ui& ui) { f.app->ui(ui); });
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& shape : h.shapes())
            if (shape.kind == imx::Shape::Kind::Text) out.push_back(shape.text);
        return out;
    }
    // The texts drawn with a control, an override or a zero-width character raw.
    std::vector<std::string> raw_texts() const {
        std::vector<std::string> out;
        for (const std::string& t : texts())
            if (t.find_first_of("\n\r\x1b\x07") != std::string::npos || t.find("\u202e") != std::string::npos ||
                t.find("\U000E0041") != std::string::npos)
                out.push_back(t);
        return out;
    }
    bool shows(std::string_view tag) const {
        const std::string want = escaped(tag);
        for (const std::string& t : texts())
            if (t.find(want) != std::string::npos) return true;
        return false;
    }

    AppFixture f;
    imx::Harness h{{1600.0f, 1000.0f}};
    model::TrackId track;
};

TEST(NamesOnOneLine, EditWindowAndPanels) {
    NamesFrame n;
    n.f.app->ui_state.window = MainWindow::Edit;
    n.frame();
    n.frame();
    EXPECT_EQ(n.raw_texts(), std::vector<std::string>{});
    // Track header, clip, marker ruler, the tracks and groups list and the
    // status line draw the names through the painter.
    for (const char* tag : {"Session", "Track", "Clip", "Marker", "Group"}) EXPECT_TRUE(n.shows(tag)) << tag;
    EXPECT_EQ(n.f.session().name, hostile("Session"));
    EXPECT_EQ(n.f.track(n.track).name, hostile("Track"));
}

TEST(NamesOnOneLine, MixWindow) {
    NamesFrame n;
    n.f.app->ui_state.window = MainWindow::Mix;
    n.frame();
    n.frame();
    EXPECT_EQ(n.raw_texts(), std::vector<std::string>{});
    // The strip's name plate (cut to its width), the output and send names.
    bool plate = false;
    for (const std::string& t : n.texts()) plate = plate || t.starts_with("Track\\nline");
    EXPECT_TRUE(plate);
    EXPECT_TRUE(n.shows("Bus"));
}

// A Persian name keeps its ZWNJ and an emoji sequence its ZWJ wherever a name
// is drawn: the joiners draw nothing, where an escape would show as text. The
// toolkit draws one glyph per character from left to right, so the Persian
// name is drawn in the presentation forms its letters join with, from the
// right: never as the stored, unjoined left-to-right letters.
TEST(NamesOnOneLine, JoinersScriptsNeedStay) {
    const std::string persian = "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645";
    const std::string drawn = "\ufee2\ufeeb\ufe8d\ufeee\ufea7\u200c\ufbfd\ufee3";
    const std::string singer = "\U0001F469\u200d\U0001F3A4 Vocals";
    for (const MainWindow window : {MainWindow::Edit, MainWindow::Mix}) {
        NamesFrame n;
        n.f.track(n.track).name = persian;
        n.f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, singer);
        n.f.app->ui_state.window = window;
        n.frame();
        n.frame();
        int persian_shown = 0;
        int singer_shown = 0;
        for (const std::string& t : n.texts()) {
            EXPECT_EQ(t.find("\\u{200"), std::string::npos) << t;
            EXPECT_EQ(t.find("\u0645\u06cc"), std::string::npos) << "unjoined: " << t;
            if (t.find(drawn) != std::string::npos) ++persian_shown;
            if (t.find(singer) != std::string::npos) ++singer_shown;
        }
        // The mix strip's plate cuts a name to its width: at least the Edit
        // window's header and the tracks list show both whole.
        if (window == MainWindow::Edit) {
            EXPECT_GE(persian_shown, 2);
            EXPECT_GE(singer_shown, 2);
        }
        EXPECT_GE(persian_shown + singer_shown, 1);
    }
}

// The Edit window draws a mixed name (header plate, tracks list) shaped and
// in visual order: the number after the Persian run reads before it.
TEST(NamesOnOneLine, EditHeaderDrawsPersianNameShaped) {
    NamesFrame n;
    n.f.track(n.track).name = "Vox \u0645\u06cc 2";
    n.f.app->ui_state.window = MainWindow::Edit;
    n.frame();
    n.frame();
    std::vector<std::string> plate;
    for (const auto& shape : n.h.shapes())
        if (shape.kind == imx::Shape::Kind::Text && shape.text.starts_with("Vox")) plate.push_back(shape.text);
    ASSERT_FALSE(plate.empty());
    for (const std::string& t : plate) EXPECT_EQ(t, "Vox 2 \ufbfd\ufee3");
}

// The title of the in-window menu bar is a label the toolkit draws itself:
// its accessibility node names what it shows.
TEST(NamesOnOneLine, MenuBarTitle) {
    NamesFrame n;
    n.f.app->native_menu = false;
    n.frame();
    const imx::AccessNode* title = n.h.ctx().access().find(imx::Id::of("menu_bar").with("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->name.starts_with(escaped("Session"))) << title->name;
}

}  // namespace
}  // namespace quorvane::gui
