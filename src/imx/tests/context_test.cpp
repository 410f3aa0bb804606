// Identifiers, temporary memory, layers, zoom, accessibility nodes, tooltips,
// cursors, screenshot requests, and texts that must draw as typed.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "imx/harness.h"
#include "support/temp_dir.h"

namespace quorvane::imx {
namespace {

// Each with() derives a new id from the one before, so the path and its order both count. A pair
// gives the same id as chaining its two parts, which lets callers use either form for one widget.
TEST(Id, CombiningIsStableAndOrderMatters) {
    const Id root = Id::of("quorvane-docking");
    EXPECT_EQ(root.with("tab").with(3), Id::of("quorvane-docking").with("tab").with(3));
    EXPECT_NE(root.with("tab").with(3), root.with(3).with("tab"));
    EXPECT_NE(root.with("tab").with(3), root.with("tab").with(4));
    EXPECT_NE(root.with("drag"), root.with("group-drag"));
    EXPECT_NE(root.with(std::pair{std::string_view("floating"), 1}), root.with(std::pair{std::string_view("floating"), 2}));
    EXPECT_EQ(root.with(std::pair{std::string_view("floating"), 1}), root.with("floating").with(1));
    // ImGui reads id 0 as "no item", so a derived id must not be 0.
    EXPECT_NE(root.imgui(), 0u);
}

// One id holds an int and a string side by side, and each access must name the type it wants.
TEST(TempStore, KeysAreIdAndType) {
    TempStore t;
    const Id a = Id::of("a");
    t.insert(a, 5);
    t.insert(a, std::string("five"));
    ASSERT_NE(t.get<int>(a), nullptr);
    EXPECT_EQ(*t.get<int>(a), 5);
    EXPECT_EQ(*t.get<std::string>(a), "five");
    EXPECT_EQ(t.get<int>(Id::of("b")), nullptr);
    // A second insert of the same type replaces the value, so take returns 6 and not 5. Taking
    // also erases the entry, which is why the next get and take find nothing.
    t.insert(a, 6);
    EXPECT_EQ(t.take<int>(a), 6);
    EXPECT_EQ(t.get<int>(a), nullptr);
    EXPECT_FALSE(t.take<int>(a));
    EXPECT_EQ(*t.get<std::string>(a), "five") << "other types under the key stay";
    // The first call creates an empty vector and the second returns that same one by reference, so
    // two push_backs give size 2.
    t.get_or_default<std::vector<int>>(a).push_back(1);
    t.get_or_default<std::vector<int>>(a).push_back(2);
    EXPECT_EQ(t.get<std::vector<int>>(a)->size(), 2u);
    t.remove<std::string>(a);
    EXPECT_EQ(t.get<std::string>(a), nullptr);
}

// An empty frame sits between the insert and the take, so the value must outlast a frame that
// never mentions it.
TEST(TempStore, SurvivesFrames) {
    Harness h;
    const Id k = Id::of("drag");
    h.frame([&](Ui& ui) { ui.ctx().temp().insert(k, Vec2{1, 2}); });
    h.frame();
    h.frame([&](Ui& ui) { EXPECT_EQ(ui.ctx().temp().take<Vec2>(k), (Vec2{1, 2})); });
}

// Two areas; the one pressed comes to the front.
TEST(Layers, BackToFrontOrderAndBringingToTheFront) {
    // Area a spans x 10 to 110 and b spans 60 to 160, which leaves 10 to 60 to a alone and 60 to
    // 110 shared.
    Harness h;
    const LayerId a{Order::Middle, Id::of("a")}, b{Order::Middle, Id::of("b")};
    auto draw = [&](Ui& ui) {
        for (auto [layer, x] : {std::pair{a, 10.0f}, std::pair{b, 60.0f}})
            ui.area(layer, {x, 10}, Rect{{0, 0}, {800, 600}}, {100, 100}, [&](Ui& inner) {
                inner.interact(Rect::from_min_size({x, 10}, {100, 100}), layer.id.with("body"), Sense::clicks());
            });
    };
    h.frame(draw);
    h.frame(draw);
    EXPECT_EQ(h.ctx().layer_order(), (std::vector<LayerId>{a, b}));
    h.press({30, 50});  // only a is there
    h.release({30, 50});
    h.frame(draw);
    EXPECT_EQ(h.ctx().layer_order(), (std::vector<LayerId>{b, a}));
    h.frame(draw);
    // The new order is read straight away, with no frame in between, so move_to_top must act at
    // once.
    h.ctx().move_to_top(b);
    EXPECT_EQ(h.ctx().layer_order(), (std::vector<LayerId>{a, b}));
    // Where they overlap, the front one takes the pointer.
    bool a_hovered = true, b_hovered = false;
    // x = 80 lies in both areas. The flags start as the opposite of what is expected, so the
    // checks fail if the areas' callbacks never run.
    h.move_to({80, 50});
    h.frame([&](Ui& ui) {
        for (auto [layer, x] : {std::pair{a, 10.0f}, std::pair{b, 60.0f}})
            ui.area(layer, {x, 10}, Rect{{0, 0}, {800, 600}}, {100, 100}, [&](Ui& inner) {
                Response r = inner.interact(Rect::from_min_size({x, 10}, {100, 100}), layer.id.with("body"),
                                            Sense::clicks());
                (layer == a ? a_hovered : b_hovered) = r.hovered;
            });
    });
    EXPECT_FALSE(a_hovered);
    EXPECT_TRUE(b_hovered);
}

// The area is moved, not shrunk. x = -500 is raised to 0, and y = 700 drops to 400, the lowest top
// edge at which a height of 200 fits in 600.
TEST(Layers, AreasStayInsideTheirConstraint) {
    Harness h;
    Vec2 pos;
    h.frame([&](Ui& ui) {
        ui.area({Order::Middle, Id::of("w")}, {-500, 700}, Rect{{0, 0}, {800, 600}}, {300, 200},
                [&](Ui&) { pos = {ImGui::GetWindowPos().x, ImGui::GetWindowPos().y}; });
    });
    EXPECT_EQ(pos, (Vec2{0, 400}));
}

// Foreground layers draw into ImGui's own foreground list, which is rendered above the windows.
// The painter must also record the shape, so that tests can inspect it without pixels.
TEST(Layers, ForegroundPainterRecordsOnTop) {
    Harness h;
    h.frame([&](Ui& ui) {
        Painter p = ui.ctx().layer_painter({Order::Foreground, Id::of("drop-preview")}, Rect{{0, 0}, {800, 600}});
        p.rect_filled(Rect{{1, 1}, {5, 5}}, 0, Color32::from_rgb(1, 2, 3));
        EXPECT_EQ(p.draw_list(), ImGui::GetForegroundDrawList());
    });
    ASSERT_EQ(h.shapes().size(), 1u);
    EXPECT_EQ(h.shapes()[0].kind, Shape::Kind::RectFilled);
    h.frame();
    EXPECT_TRUE(h.shapes().empty()) << "recordings last one frame";
}

// The pairs are the zoom asked for and the zoom used: 1.25 is kept, 2.0 is cut to 1.5 and 0.5 is
// raised to 0.75. Glyphs are baked at size × zoom and scaled back by 1 / zoom. At 1.25 a
// 12.5-point font is baked at 15.625 and scaled by 0.8, so layout still measures 12.5 while the
// glyphs match the physical pixels.
TEST(Zoom, DisplayIsPixelsOverZoomAndFontsBakeAtSizeTimesZoom) {
    for (auto [asked, used] : {std::pair{1.25f, 1.25f}, std::pair{2.0f, 1.5f}, std::pair{0.5f, 0.75f}}) {
        Harness h({800, 600});
        h.ctx().set_zoom(asked);
        EXPECT_EQ(h.ctx().zoom(), used);
        h.frame([&](Ui&) {
            const ImGuiIO& io = ImGui::GetIO();
            EXPECT_FLOAT_EQ(io.DisplaySize.x, 800.0f);  // the harness gives 800 × zoom pixels
            EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, used);
            ImFont* f = io.FontDefault;
            ASSERT_NE(f, nullptr);
            EXPECT_FLOAT_EQ(f->FontSize, h.ctx().style().body_text_size * used);
            EXPECT_FLOAT_EQ(f->Scale, 1.0f / used);
            EXPECT_NEAR(ImGui::GetFontSize(), h.ctx().style().body_text_size, 1e-4);
        });
    }
    // NaN compares false with both limits, so a plain clamp would let it through and spoil every
    // size derived from the zoom.
    Harness h;
    h.ctx().set_zoom(std::nanf(""));
    EXPECT_EQ(h.ctx().zoom(), 1.0f);
}

// Asking for a font size also registers it. The atlas cannot grow while a frame is using it, so
// the size arrives with the next frame.
TEST(Fonts, RequestedSizesAreBakedNextFrame) {
    Harness h;
    const FontId big{30.0f, FontFamily::monospace()};
    ImFont* first = nullptr;
    h.frame([&](Ui& ui) { first = ui.ctx().font(big); });
    EXPECT_EQ(first, ImGui::GetIO().FontDefault) << "the default stands in for one frame";
    h.frame([&](Ui& ui) {
        ImFont* f = ui.ctx().font(big);
        ASSERT_NE(f, nullptr);
        EXPECT_FLOAT_EQ(f->FontSize, 30.0f);
    });
    // An unknown family gives the default font, not null, so callers can draw with the result
    // unchecked.
    EXPECT_EQ(h.ctx().font(FontId{12.0f, FontFamily::named("none")}), ImGui::GetIO().FontDefault);
}

// A huge size is baked at 128 or less and its Scale makes up the rest; baked at 128, 4000 points
// would need a scale of 31.25. This keeps the atlas within 4096 × 4096 texels.
TEST(Fonts, HugeSizesAreScaledNotBaked) {
    Harness h;
    const FontId huge{4000.0f, FontFamily::proportional()};
    h.ctx().font(huge);
    h.frame();
    h.frame([&](Ui& ui) {
        ImFont* f = ui.ctx().font(huge);
        ASSERT_NE(f, nullptr);
        EXPECT_LE(f->FontSize, 128.0f);
        EXPECT_FLOAT_EQ(f->FontSize * f->Scale, 4000.0f);
        int w = 0, h2 = 0;
        unsigned char* px = nullptr;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&px, &w, &h2);
        EXPECT_LE(w * h2, 4096 * 4096);
    });
    // The atlas stops growing after 64 sizes; later ones get the default.
    for (int i = 0; i < 100; ++i) h.ctx().font(FontId{5.0f + static_cast<float>(i), FontFamily::monospace()});
    // The loop asked for sizes 5 to 104 in order. Size 5 came early enough to be baked, while 104,
    // the hundredth, falls past the limit and keeps getting the default on later frames.
    h.frame();
    h.frame([&](Ui& ui) {
        EXPECT_NE(ui.ctx().font(FontId{5.0f, FontFamily::monospace()}), ImGui::GetIO().FontDefault);
        EXPECT_EQ(ui.ctx().font(FontId{104.0f, FontFamily::monospace()}), ImGui::GetIO().FontDefault);
    });
}

// ImGui labels normally hide what follows "##", and its formatted text calls expand "%s". The name
// holds both, so either treatment would change the width or the recorded text.
TEST(Text, NamesDrawAsTyped) {
    Harness h;
    h.frame();
    const std::string name = "A##B %s%n";
    float label_width = 0, full_width = 0;
    h.frame([&](Ui& ui) {
        ui.label(name);
        // GetItemRectSize describes the last item submitted, so it must be read before the button
        // is added.
        label_width = ImGui::GetItemRectSize().x;
        full_width = ImGui::CalcTextSize(name.c_str(), name.c_str() + name.size()).x;
        ui.button(name, Id::of("button"));
    });
    // Guards the next check: if both widths covered just the "A", they would agree and prove
    // nothing.
    EXPECT_GT(full_width, ImGui::CalcTextSize("A").x * 5);
    EXPECT_FLOAT_EQ(label_width, full_width) << "nothing after ## is hidden";
    bool found = false;
    for (const Shape& s : h.shapes())
        if (s.kind == Shape::Kind::Text) found = found || s.text == name;
    EXPECT_TRUE(found);
    const AccessNode* node = h.ctx().access().find(Id::of("button"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, name);
    EXPECT_EQ(node->role, Role::Button);
    EXPECT_TRUE(node->supports(AccessAction::Click));
}

// The same id is set twice, the second time without a value or range, and must still leave one
// node. An empty frame then leaves none, so widgets have to describe themselves in every frame.
TEST(Access, TreeIsRebuiltEveryFrame) {
    Harness h;
    h.frame([&](Ui& ui) {
        AccessNode n = AccessNode::make(Id::of("split"), Role::Splitter, "Resize panels", Rect{{0, 0}, {4, 100}});
        n.value = 100;
        n.min = 40;
        n.max = 300;
        n.orientation = Orientation::Vertical;
        ui.ctx().access().set(n);
        ui.ctx().access().set(AccessNode::make(Id::of("split"), Role::Splitter, "Resize panels", {}));
    });
    EXPECT_EQ(h.ctx().access().nodes().size(), 1u) << "one node per id";
    h.frame();
    EXPECT_TRUE(h.ctx().access().nodes().empty());
}

// Requests for two widgets are interleaved. Taking by id and action removes both increments
// together and leaves a's SetValue in place, and take_all(a) must not touch b's request. The final
// size of 0 shows that taking consumes.
TEST(Access, QueueHandsRequestsToTheirWidget) {
    ActionQueue q;
    const Id a = Id::of("a"), b = Id::of("b");
    q.push({a, AccessAction::Increment, {}});
    q.push({b, AccessAction::SetValue, 1000.0});
    q.push({a, AccessAction::SetValue, std::string("x")});
    q.push({a, AccessAction::Increment, {}});
    EXPECT_EQ(q.take(a, AccessAction::Increment).size(), 2u);
    auto rest = q.take_all(a);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rest[0].data), "x");
    auto setv = q.take(b, AccessAction::SetValue);
    ASSERT_EQ(setv.size(), 1u);
    EXPECT_EQ(std::get<double>(setv[0].data), 1000.0);
    EXPECT_EQ(q.size(), 0u);
}

TEST(Tooltip, ShowsAfterTheStyleDelay) {
    Harness h;
    Style s = Style::dark_default();
    s.tooltip_delay = 0.4f;
    h.ctx().set_style(true, s);
    const Id id = Id::of("tip");
    // Stays at -1 if the tooltip never comes due within 40 frames, which then fails the lower
    // bound below.
    int first_due = -1;
    for (int frame = 0; frame < 40 && first_due < 0; ++frame)
        h.frame([&](Ui& ui) {
            if (ui.ctx().tooltip_due(id, true)) first_due = frame;
        });
    // 1/60 s a frame: not before 0.4 s (frame 24); 24/60 s lands on the
    // float 0.4 either side, so frame 25 at the latest.
    EXPECT_GE(first_due, 24);
    EXPECT_LE(first_due, 25);
    // One frame without hovering resets the timer, so the hovered frame after it is not due even
    // though the delay had already passed.
    h.frame([&](Ui& ui) { EXPECT_FALSE(ui.ctx().tooltip_due(id, false)); });
    h.frame([&](Ui& ui) { EXPECT_FALSE(ui.ctx().tooltip_due(id, true)) << "a break starts the wait again"; });
}

// The earliest repaint request wins: 0.08 beats 0.5, and the screenshot lowers it to 0. The second
// frame must show none of the first one's cursor, screenshot or delay, and a frame that asks for
// nothing reports no repaint time at all.
TEST(FrameOutput, CursorRepaintAndScreenshotsAreForOneFrame) {
    Harness h;
    FrameOutput a = h.frame([&](Ui& ui) {
        ui.ctx().set_cursor(CursorIcon::ResizeNwSe);
        ui.ctx().request_repaint_after(0.5);
        ui.ctx().request_repaint_after(0.08);
        ui.ctx().request_screenshot(7);
    });
    EXPECT_EQ(a.cursor, CursorIcon::ResizeNwSe);
    EXPECT_EQ(a.screenshot_requests, std::vector<std::uint64_t>{7});
    EXPECT_EQ(a.repaint_after, 0.0) << "a screenshot wants the next frame at once";
    FrameOutput b = h.frame([&](Ui& ui) { ui.ctx().request_repaint_after(0.08); });
    EXPECT_EQ(b.cursor, CursorIcon::Default);
    EXPECT_TRUE(b.screenshot_requests.empty());
    EXPECT_EQ(b.repaint_after, 0.08);
    EXPECT_FALSE(h.frame().repaint_after);
}

// With IniFilename null, ImGui does not load or save a settings file by itself. With the
// navigation flag clear, it does not move focus by keyboard, which would compete with the
// toolkit's own focus order.
TEST(Context, ImGuiKeepsNoFilesAndNoKeyboardNavigation) {
    Harness h;
    h.frame([&](Ui&) {
        EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
        EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard, 0);
    });
}

}  // namespace
}  // namespace quorvane::imx

namespace quorvane::imx {
namespace {

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(std::vector<std::uint8_t> b) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(b));
}

// A file that cannot be opened gives an empty vector, which the caller takes as "not installed"
// and skips the test. The loop stops when fread returns 0, at the end of the file or on an error
// alike.
std::vector<std::uint8_t> read_all(const char* path) {
    std::vector<std::uint8_t> out;
    if (FILE* f = std::fopen(path, "rb")) {
        std::uint8_t buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

// ImGui aborts the process on data that is not a font; such faces are left
// out and the family draws with the faces that remain.
TEST(Fonts, FacesThatAreNotFontsAreLeftOut) {
    const std::vector<std::uint8_t> real = read_all("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (real.empty()) GTEST_SKIP() << "DejaVu Sans not installed";
    EXPECT_TRUE(font_face_usable(real, 0));
    // Keeps the first 4000 bytes, so the data still begins like a real font but most of what it
    // refers to is gone. A check of the opening bytes alone would accept it.
    std::vector<std::uint8_t> truncated(real.begin(), real.begin() + 4000);
    // One face at offset 16. Built in a sized vector: g++ 12 warns falsely on an
    // insert at the end of a 16-byte initialiser list.
    const std::uint8_t header[16] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    std::vector<std::uint8_t> collection(16 + real.size());
    std::copy(std::begin(header), std::end(header), collection.begin());
    // The whole font follows the header at offset 16, so the collection has a valid face 0 and
    // asking for face 1 fails on the index alone.
    std::copy(real.begin(), real.end(), collection.begin() + 16);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int index;
        bool usable;
    };
    // The index cases reuse sound font bytes, so it must be the index that gets them refused.
    const Case cases[] = {
        {"garbage", std::vector<std::uint8_t>(64, 7), 0, false},
        {"empty", {}, 0, false},
        {"truncated", truncated, 0, false},
        {"second face of a single font", real, 1, false},
        {"negative index", real, -1, false},
        {"collection, missing face", collection, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(font_face_usable(c.bytes, c.index), c.usable) << c.what;
        Harness h;
        FontDefinitions d = FontDefinitions::defaults();
        d.font_data["bad"] = FontData{bytes_of(c.bytes), c.index, {}};
        auto& prop = d.families[FontFamily::proportional()];
        // The bad face goes first in the family, where it would be the primary font if it were not
        // left out; the default faces behind it must still supply FontDefault.
        prop.insert(prop.begin(), "bad");
        h.ctx().set_fonts(d);
        h.frame();  // would abort inside ImGui's atlas build
        EXPECT_NE(ImGui::GetIO().FontDefault, nullptr) << c.what;
    }
}

// A pass that asks for a discard is run again from the same input without its
// events; a second request cannot make a third pass and asks for the next
// frame instead.
TEST(Passes, ADiscardedPassRunsAgainOnce) {
    Harness h;
    const Id button = Id::of("button");
    // Records every run of the callback, so the number of entries equals the number of passes in
    // the frame.
    struct Seen {
        int pass;
        bool clicked;
    };
    std::vector<Seen> seen;
    bool ask_twice = false;
    bool shoot = true;
    auto draw = [&](Ui& ui) {
        const Response r = ui.interact({{10, 10}, {60, 40}}, button, Sense::clicks());
        seen.push_back({ui.ctx().pass(), r.clicked});
        // A click asks for a discard. With ask_twice set, the second pass asks as well, although
        // it sees no click.
        if (r.clicked || (ask_twice && ui.ctx().pass() > 0)) ui.ctx().request_discard("clicked");
        // Requested in pass 0 alone, so finding it in the frame's output proves that it was
        // carried over from the discarded pass.
        if (shoot && ui.ctx().pass() == 0) ui.ctx().request_screenshot(7);
    };
    h.frame(draw);
    EXPECT_EQ(seen.size(), 1u) << "nothing asked: one pass";
    seen.clear();
    h.press({20, 20});
    h.release({20, 20});
    // Pass 0 sees the click and asks for a discard; pass 1 sees the same pointer position but no
    // click, so it asks for nothing and its result stands.
    const FrameOutput out = h.frame(draw);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].pass, 0);
    EXPECT_TRUE(seen[0].clicked);
    EXPECT_EQ(seen[1].pass, 1);
    EXPECT_FALSE(seen[1].clicked) << "the click is not delivered twice";
    EXPECT_EQ(out.discarded, std::vector<std::string>{"clicked"});
    EXPECT_EQ(out.screenshot_requests, std::vector<std::uint64_t>{7}) << "kept from the discarded pass";
    EXPECT_EQ(h.ctx().pass(), 0);

    seen.clear();
    ask_twice = true;
    // A screenshot also sets repaint_after to 0, so it is turned off here to leave the refused
    // second discard as the cause.
    shoot = false;
    h.press({20, 20});
    h.release({20, 20});
    const FrameOutput twice = h.frame(draw);
    EXPECT_EQ(seen.size(), 2u) << "at most two passes";
    ASSERT_TRUE(twice.repaint_after.has_value());
    EXPECT_EQ(*twice.repaint_after, 0.0);
}

// A tool window the user moved opens where it was in the next context that
// reads the same memory file.
TEST(Memory, WindowPlacesOutliveTheContext) {
    const test::TempDir dir("quorvane-imx-memory");
    const auto file = dir.path() / "memory.ini";
    // Runs one frame with the window in it and returns where ImGui placed it. FirstUseEver applies
    // the position and size just when ImGui has no saved settings for "Tool", so 300 means a fresh
    // start and another value means a remembered place.
    auto tool = [](Harness& h) {
        ImVec2 pos;
        h.frame([&](Ui&) {
            ImGui::SetNextWindowPos({300.0f, 200.0f}, ImGuiCond_FirstUseEver);
            ImGui::SetNextWindowSize({200.0f, 120.0f}, ImGuiCond_FirstUseEver);
            ImGui::Begin("Tool");
            pos = ImGui::GetWindowPos();
            ImGui::End();
        });
        return pos;
    };
    {
        Harness h;
        h.ctx().set_memory_file(file);
        EXPECT_EQ(tool(h).x, 300.0f);
        // Drag the title bar 120 points right and 60 down.
        h.move_to({320.0f, 208.0f});
        // A frame with the pointer resting on the title bar comes before the press, so ImGui
        // already knows which window is under it.
        tool(h);
        h.press({320.0f, 208.0f});
        tool(h);
        // Four steps of 30 and 15 points end at (440, 268), which is 120 right and 60 down from
        // the press. The window keeps its offset from the pointer, so it moves from (300, 200) to
        // (420, 260).
        for (int i = 1; i <= 4; ++i) {
            h.move_to({320.0f + 30.0f * static_cast<float>(i), 208.0f + 15.0f * static_cast<float>(i)});
            tool(h);
        }
        h.release({440.0f, 268.0f});
        const ImVec2 moved = tool(h);
        EXPECT_EQ(moved.x, 420.0f);
        EXPECT_EQ(moved.y, 260.0f);
    }
    // Checked after the block has destroyed the first harness, so the place has to survive in the
    // file and not in a live context.
    ASSERT_TRUE(std::filesystem::exists(file));
    {
        Harness h;
        h.ctx().set_memory_file(file);
        // The tool asks for (300, 200) again, but the place read from the file overrides that
        // first-use position.
        const ImVec2 again = tool(h);
        EXPECT_EQ(again.x, 420.0f);
        EXPECT_EQ(again.y, 260.0f);
    }
    {
        Harness h;
        h.ctx().set_memory_file(std::nullopt);
        EXPECT_EQ(tool(h).x, 300.0f) << "a context without the file starts afresh";
    }
}

}  // namespace
}  // namespace quorvane::imx
