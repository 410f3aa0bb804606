// The fields outside the dialogs that open for typing (the command palette's
// query, the mixer's click-to-edit readouts), each opened every way a user
// opens it, with the text typed straight after the opening gesture, all
// queued at once as a fast typist or a slow frame leaves them: the field gets
// every character. The frames take the events in the pieces the window hands
// over (`Context::frame_share`), so a gesture and the keys after it fall into
// the frames they would in the running program.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/commands/palette.h"
#include "gui/commands/shortcuts.h"
#include "gui/mix_window/mix_window.h"
#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "gui/tests/dialog_fixture.h"
#include "imx/keys.h"

namespace quorvane::gui {
namespace {

namespace mw = mix_window;
using imx::Key;
using testing::type_keys;

// How the field comes up.
enum class Way {
    Key,           // a key handled before the field is drawn, as the shortcut step does
    Pointer,       // a click on a widget of our own layer (the readout itself)
    ToolkitClick,  // a click on a toolkit button or menu row, which acts a frame late
    EnterOnFocus,  // Enter on the readout that holds the keyboard focus
};

const char* way_name(Way w) {
    switch (w) {
    case Way::Key: return "key";
    case Way::Pointer: return "pointer";
    case Way::ToolkitClick: return "toolkit click";
    case Way::EnterOnFocus: return "Enter on the focused box";
    }
    return "?";
}

constexpr imx::Vec2 kOpener{60.0f, 25.0f};
constexpr imx::Rect kBox{{300.0f, 300.0f}, {360.0f, 315.0f}};

struct FieldFixture : testing::AppFixture {
    imx::Harness h{{1200.0f, 800.0f}};
    Way way = Way::Key;
    // The readout drawn, when the row is one: its id and parser.
    std::optional<imx::Id> readout;
    mw::ReadoutParser parser = nullptr;
    std::vector<float> committed;

    FieldFixture() { h.set_trickle(true); }

    // The shell's order: shortcuts, the windows, the palette over them.
    void frame() {
        h.frame([&](imx::Ui& ui) {
            imx::Context& ctx = ui.ctx();
            shortcuts::handle(*app, ctx);
            if (!readout) {
                switch (way) {
                case Way::Key:
                    if (ctx.input().key_pressed(Key::F19)) app->ui_state.show_search = true;
                    break;
                case Way::Pointer:
                    if (ui.interact({{10.0f, 10.0f}, {110.0f, 40.0f}}, imx::Id::of("opener"), imx::Sense::clicks())
                            .clicked)
                        app->ui_state.show_search = true;
                    break;
                case Way::ToolkitClick:
                    ImGui::SetCursorScreenPos({10.0f, 10.0f});
                    if (ImGui::Button("opener", {100.0f, 30.0f})) app->ui_state.show_search = true;
                    break;
                case Way::EnterOnFocus: break;
                }
            } else {
                const auto r = mw::editable_readout(ui, *readout, kBox, "-inf", "-144.0", parser);
                if (r.value) committed.push_back(*r.value);
            }
            palette::show(*app, ctx, false);
        });
    }
    void drain() {
        for (int i = 0; i < 200 && h.queued() > 0; ++i) frame();
        frame();
        frame();
    }
    // The gesture and the text (and Return for a readout), all queued before
    // the next frame.
    void open_and_type(const std::string& text) {
        const imx::Vec2 at = readout ? kBox.center() : kOpener;
        h.move_to(at);
        drain();
        switch (way) {
        case Way::Key:
            h.key(Key::F19, true);
            h.key(Key::F19, false);
            break;
        case Way::EnterOnFocus:
            h.ctx().focus().request_focus(*readout);
            h.key(Key::Enter, true);
            h.key(Key::Enter, false);
            break;
        case Way::Pointer:
        case Way::ToolkitClick:
            h.press(at);
            h.release(at);
            break;
        }
        type_keys(h, text);
        if (readout) {
            h.key(Key::Enter, true);
            h.key(Key::Enter, false);
        }
        drain();
    }
};

struct Row {
    const char* name;
    std::vector<Way> ways;
    std::optional<imx::Id> readout;
    mw::ReadoutParser parser;
    std::string typed;
    // What the row must end with: the palette's query, or the readout's value.
    std::function<void(FieldFixture&, const std::string&)> check;
};

void query_is_typed(FieldFixture& f, const std::string& typed) {
    EXPECT_TRUE(f.app->ui_state.show_search);
    EXPECT_EQ(f.app->palette.query, typed);
}

auto committed(float value) {
    return [value](FieldFixture& f, const std::string&) {
        ASSERT_EQ(f.committed.size(), 1u) << "committed " << f.committed.size() << " values";
        EXPECT_FLOAT_EQ(f.committed[0], value);
    };
}

std::vector<Row> rows() {
    return {
        {"command palette (query)", {Way::Key, Way::Pointer, Way::ToolkitClick}, std::nullopt, nullptr, "zoom in",
         query_is_typed},
        {"mixer volume readout",
         {Way::Pointer, Way::EnterOnFocus},
         imx::Id::of("volume-value").with(std::uint64_t{1}),
         &mw::parse_db,
         "6.5",
         committed(6.5f)},
        {"mixer pan readout",
         {Way::Pointer, Way::EnterOnFocus},
         imx::Id::of("pan-value").with(std::uint64_t{1}).with(std::size_t{0}),
         &mw::parse_pan,
         "l30",
         committed(-0.3f)},
        {"mixer send level readout",
         {Way::Pointer, Way::EnterOnFocus},
         imx::Id::of("send-value").with(std::uint64_t{1}).with(std::size_t{0}),
         &mw::parse_db,
         "3",
         committed(3.0f)},
    };
}

// The table: every field that opens for typing × every way of opening it.
TEST(TypingIntoOpeningFields, EveryFieldTakesWhatIsTypedRightAfterItOpens) {
    for (const Row& row : rows()) {
        for (const Way way : row.ways) {
            SCOPED_TRACE(fmt::format("{}, opened by {}", row.name, way_name(way)));
            FieldFixture f;
            f.way = way;
            f.readout = row.readout;
            f.parser = row.parser;
            f.drain();
            f.open_and_type(row.typed);
            row.check(f, row.typed);
        }
    }
}

}  // namespace
}  // namespace quorvane::gui
