// The window's frames draw into its own OpenGL context whatever other code on
// the GUI thread did with OpenGL in between: a hosted plug-in's editor draws
// from its timer (served by the frame's logic) through its own connection
// and GLX context, made current behind GLFW's back and left so, or draws
// into whatever context is current believing it its own. The window's own
// screenshot must show what the frame drew, glyphs of a newly baked font
// size and a texture made meanwhile included, and the screen must show a
// change drawn in the frame the editor drew in.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imx/window.h"
#include "support/xvfb_display.h"

// Last: Xlib's and GLX's macros (None, Bool, Status) clash with names above.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvane::imx {
namespace {

// An editor drawing as a plug-in's toolkit does: its own X connection, window
// and context; each draw makes its context current, clears to magenta and
// leaves it current.
class ForeignEditor {
public:
    ForeignEditor() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, 0};
        XVisualInfo* vi = glXChooseVisual(d_, DefaultScreen(d_), attributes);
        if (!vi) return;
        XSetWindowAttributes swa{};
        swa.colormap = XCreateColormap(d_, RootWindow(d_, vi->screen), vi->visual, AllocNone);
        win_ = XCreateWindow(d_, RootWindow(d_, vi->screen), 0, 0, 200, 150, 0, vi->depth, InputOutput, vi->visual,
                             CWColormap, &swa);
        ctx_ = glXCreateContext(d_, vi, nullptr, True);
        XFree(vi);
    }
    ~ForeignEditor() {
        if (!d_) return;
        if (ctx_) {
            if (glXGetCurrentContext() == ctx_) glXMakeCurrent(d_, 0, nullptr);
            glXDestroyContext(d_, ctx_);
        }
        if (win_) XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }
    ForeignEditor(const ForeignEditor&) = delete;
    ForeignEditor& operator=(const ForeignEditor&) = delete;

    bool ready() const { return ctx_ != nullptr && win_ != 0; }
    void draw() {
        glXMakeCurrent(d_, win_, ctx_);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }

private:
    Display* d_;
    ::Window win_ = 0;
    GLXContext ctx_ = nullptr;
};

// The state an editor drawing into the wrong context leaves behind: writes
// masked off and clipped to one pixel.
void spoil_current_state() {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
}

std::array<std::uint8_t, 3> rgb_at(const Image& img, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * img.width + x) * 4;
    return {img.rgba[at], img.rgba[at + 1], img.rgba[at + 2]};
}

enum class Meddling { OwnContextLeftCurrent, StateOfOurContext };

class ForeignContext : public ::testing::TestWithParam<Meddling> {};

TEST_P(ForeignContext, FramesStillDrawIntoTheWindowsOwnContext) {
    ASSERT_FALSE(test::xvfb_display().empty()) << "no wrapper display: " << test::xvfb_context();
    auto opened = Window::open({"foreign context test", 200, 150, true});
    ASSERT_TRUE(opened) << opened.error();
    Window& window = **opened;
    ForeignEditor editor;
    ASSERT_TRUE(editor.ready());
    const auto meddle = [&] {
        if (GetParam() == Meddling::OwnContextLeftCurrent) editor.draw();
        else spoil_current_state();
    };

    const Rect red{{10, 10}, {60, 60}};
    const Rect green{{80, 10}, {130, 60}};
    const Rect text_box{{10, 80}, {190, 140}};
    const std::vector<std::uint8_t> green_pixels{17, 204, 51, 255, 17, 204, 51, 255, 17, 204, 51, 255, 17, 204, 51, 255};
    TextureHandle tex;
    const FontId big{40.0f, FontFamily::proportional()};
    std::vector<std::shared_ptr<const Image>> shots;
    for (int frame = 0; frame < 8; ++frame) {
        // Between frames, as when the editor is shown again after a dialog.
        if (GetParam() == Meddling::OwnContextLeftCurrent) editor.draw();
        window.run_frame([&](Ui& ui) {
            Context& ctx = ui.ctx();
            ctx.request_repaint();
            // The editor's timer, served first thing by the frame's logic.
            meddle();
            // A texture made after it, and a font size first asked for now:
            // the atlas is baked again in the pass this one is discarded for.
            if (!tex) tex = ctx.textures().load("green", 2, 2, green_pixels);
            ImFont* font = frame >= 1 ? ctx.font(big) : nullptr;
            if (frame == 1 && ctx.pass() == 0) ctx.request_discard("a new font size");
            Painter p = ctx.layer_painter({Order::Background, Id::of("bg")}, Rect{{0, 0}, {200, 150}});
            p.rect_filled(red, 0, Color32::from_rgb(250, 10, 20));
            p.image(green, tex);
            p.rect_filled(text_box, 0, Color32::from_rgb(0, 0, 0));
            p.text({14, 84}, "WM", Color32::from_rgb(255, 255, 255), font, 40.0f);
            if (frame >= 3) ctx.request_screenshot(static_cast<std::uint64_t>(frame));
            for (const auto& s : ctx.input().screenshots()) shots.push_back(s.image);
        });
    }
    ASSERT_GE(shots.size(), 3u);
    for (const auto& shot : shots) {
        ASSERT_EQ(shot->width, 200u);
        ASSERT_EQ(shot->height, 150u);
        EXPECT_EQ(rgb_at(*shot, 35, 35), (std::array<std::uint8_t, 3>{250, 10, 20}));
        EXPECT_EQ(rgb_at(*shot, 105, 35), (std::array<std::uint8_t, 3>{17, 204, 51}));
        const Color32 panel = window.ctx().style().visuals.panel_fill;
        EXPECT_EQ(rgb_at(*shot, 195, 5), (std::array<std::uint8_t, 3>{panel.r, panel.g, panel.b}));
        // The glyphs of the new size came from the atlas baked in the
        // discarded pass: a good share of the black box is white ink.
        std::size_t ink = 0;
        for (std::uint32_t y = 80; y < 140; ++y)
            for (std::uint32_t x = 10; x < 190; ++x)
                if (rgb_at(*shot, x, y) == std::array<std::uint8_t, 3>{255, 255, 255}) ++ink;
        EXPECT_GT(ink, 150u);
    }
}

INSTANTIATE_TEST_SUITE_P(Meddlings, ForeignContext,
                         ::testing::Values(Meddling::OwnContextLeftCurrent, Meddling::StateOfOurContext),
                         [](const auto& info) {
                             return info.param == Meddling::OwnContextLeftCurrent ? std::string("OwnContextLeftCurrent")
                                                                                  : std::string("StateOfOurContext");
                         });

// The window's pixels on the X server (what the user sees, not a read-back).
class ScreenOf {
public:
    explicit ScreenOf(const char* title) : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count && !win_; ++i) {
            char* name = nullptr;
            if (XFetchName(d_, children[i], &name) && name) {
                if (std::string(name) == title) win_ = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    ~ScreenOf() {
        if (d_) XCloseDisplay(d_);
    }
    ScreenOf(const ScreenOf&) = delete;
    ScreenOf& operator=(const ScreenOf&) = delete;
    bool ready() const { return win_ != 0; }
    unsigned long pixel(int x, int y) {
        XImage* img = XGetImage(d_, win_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return ~0ul;
        const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }

private:
    Display* d_;
    ::Window win_ = 0;
};

// A change that lands in the frame in which an editor drew (its value, sent
// from that editor, taken in the same turn) shows on the screen, and stays
// there through the frames after it that draw the same.
TEST(ForeignContextScreen, AChangeDrawnWhileAnEditorDrewReachesTheScreen) {
    ASSERT_FALSE(test::xvfb_display().empty()) << "no wrapper display: " << test::xvfb_context();
    auto opened = Window::open({"foreign context screen test", 200, 150, true});
    ASSERT_TRUE(opened) << opened.error();
    Window& window = **opened;
    ForeignEditor editor;
    ASSERT_TRUE(editor.ready());
    ScreenOf screen("foreign context screen test");
    ASSERT_TRUE(screen.ready());

    const auto frames = [&](int n, Color32 fill, bool editor_draws) {
        for (int i = 0; i < n; ++i)
            window.run_frame([&](Ui& ui) {
                ui.ctx().request_repaint();
                if (editor_draws && i == 0) editor.draw();
                Painter p = ui.ctx().layer_painter({Order::Background, Id::of("bg")}, Rect{{0, 0}, {200, 150}});
                p.rect_filled(Rect{{10, 10}, {100, 100}}, 0, fill);
            });
    };
    frames(6, Color32::from_rgb(20, 60, 240), false);
    ASSERT_EQ(screen.pixel(50, 50), 0x143CF0ul);
    frames(1, Color32::from_rgb(250, 10, 20), true);
    frames(6, Color32::from_rgb(250, 10, 20), false);
    EXPECT_EQ(screen.pixel(50, 50), 0xFA0A14ul);
}

}  // namespace
}  // namespace quorvane::imx
