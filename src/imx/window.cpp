#include "imx/window.h"
#include "imx/window_system.h"
#include "imx/x11_window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <GLFW/glfw3.h>
// Buffer and framebuffer calls are core since 3.0; the library exports them.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace quorvane::imx {

namespace {

std::mutex g_glfw_mutex;
int g_windows = 0;
// Set by `wake` before it posts its empty event: the event itself leaves no
// trace once a poll has taken it, so the flag is what tells the frame loop.
std::atomic<bool> g_woken{false};

// How long the X server's clock is trusted to keep pace with ours, and how
// long to wait for it to tell its time.
constexpr double kClockResync = 10.0;
constexpr double kClockAnswerWait = 0.25;

// Cursor images GLFW 3.3 lacks, 16 × 16: '#' black, '.' white, hot spot given.
struct CursorArt {
    std::array<std::string_view, 16> rows;
    int hot_x, hot_y;
};

constexpr CursorArt kNwSe{{
    "#######.........",
    "#.....#.........",
    "#....#..........",
    "#...#...........",
    "#..#.#..........",
    "#.#...#.........",
    "##.....#........",
    "#.......#.......",
    ".........#.....#",
    "..........#...##",
    "...........#.#.#",
    "............#..#",
    "...........#...#",
    "..........#....#",
    ".........#.....#",
    ".........#######",
}, 8, 8};

constexpr CursorArt kGrab{{
    "................",
    "......##.##.....",
    "....##..#..##...",
    "...#..#.#..#.#..",
    "...#..#.#..#..#.",
    "....#..#.#.#..#.",
    "..##.#.......#..",
    ".#..##.......#..",
    ".#...........#..",
    "..#..........#..",
    "...#........#...",
    "....#.......#...",
    ".....#.....#....",
    "......#....#....",
    "......######....",
    "................",
}, 8, 8};

constexpr CursorArt kZoomIn{{
    "...#####........",
    "..#.....#.......",
    ".#...#...#......",
    "#....#....#.....",
    "#....#....#.....",
    "#..#####..#.....",
    "#....#....#.....",
    "#....#....#.....",
    ".#.......#......",
    "..#.....##......",
    "...#####.##.....",
    ".........###....",
    "..........###...",
    "...........###..",
    "............##..",
    "................",
}, 5, 5};

GLFWcursor* make_cursor(const CursorArt& art, bool mirror) {
    std::array<unsigned char, 16 * 16 * 4> px{};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            char c = art.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(mirror ? 15 - x : x)];
            unsigned char* p = &px[static_cast<std::size_t>((y * 16 + x) * 4)];
            if (c == '#') p[0] = p[1] = p[2] = 0, p[3] = 255;
            else if (c == '.' && art.rows[0].size()) p[0] = p[1] = p[2] = 255, p[3] = 0;
        }
    // Outline: pixels next to black become white so the cursor shows on dark.
    auto copy = px;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            unsigned char* p = &px[static_cast<std::size_t>((y * 16 + x) * 4)];
            if (p[3]) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx > 15 || ny > 15) continue;
                    if (copy[static_cast<std::size_t>((ny * 16 + nx) * 4 + 3)]) p[0] = p[1] = p[2] = p[3] = 255;
                }
        }
    GLFWimage img{16, 16, px.data()};
    return glfwCreateCursor(&img, mirror ? 15 - art.hot_x : art.hot_x, art.hot_y);
}

// Makes the window's own context current again. Other code on this thread
// (a hosted plug-in's editor drawing from its timer, or shown again after a
// dialog) makes its own context current and leaves it so; GLFW would still
// name ours as current, so it is bound anew, never taken on trust. The state
// our drawing and uploads rely on is set again too, in case such code drew
// into our context believing it its own.
void bind_own_context(GLFWwindow* win) {
    glfwMakeContextCurrent(win);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
}

// Textures as OpenGL objects of the window's context. Straight alpha, as
// ImGui's renderer blends.
class GlTextures final : public TextureBackend {
public:
    explicit GlTextures(GLFWwindow* win) : win_(win) {}
    std::uint64_t create(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) override {
        bind_own_context(win_);
        GLuint name = 0;
        glGenTextures(1, &name);
        if (name == 0) return 0;
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        upload(w, h, rgba);
        live_.push_back(name);
        changed = true;
        return name;
    }
    void update(std::uint64_t id, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) override {
        if (!alive_ || id == 0) return;
        bind_own_context(win_);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(id));
        upload(w, h, rgba);
        changed = true;
    }
    void destroy(std::uint64_t id) override {
        if (!alive_ || id == 0) return;
        bind_own_context(win_);
        const GLuint name = static_cast<GLuint>(id);
        std::erase(live_, name);
        glDeleteTextures(1, &name);
        changed = true;
    }
    // The context is about to go: free what is left; later calls do nothing.
    void shutdown() {
        bind_own_context(win_);
        if (!live_.empty()) glDeleteTextures(static_cast<GLsizei>(live_.size()), live_.data());
        live_.clear();
        alive_ = false;
    }

    // Some texture's pixels changed since the last presented frame.
    bool changed = true;

private:
    static void upload(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, rgba.data());
    }
    GLFWwindow* win_;
    std::vector<GLuint> live_;
    bool alive_ = true;
};

// A digest of everything a frame's drawing depends on: two frames with the
// same digest (and the same textures) put the same pixels on the screen.
std::uint64_t digest(const ImDrawData* data, int fw, int fh) {
    std::uint64_t h = 1469598103934665603ull;
    // Eight bytes at a time: a busy frame holds megabytes of vertices.
    const auto mix = [&h](const void* bytes, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            h = (h ^ word) * 1099511628211ull;
            h ^= h >> 29;
        }
        for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(&fw, sizeof fw);
    mix(&fh, sizeof fh);
    if (data == nullptr) return h;
    mix(&data->DisplayPos, sizeof data->DisplayPos);
    mix(&data->DisplaySize, sizeof data->DisplaySize);
    mix(&data->FramebufferScale, sizeof data->FramebufferScale);
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.TextureId, sizeof cmd.TextureId);
            mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
            mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
            mix(&cmd.ElemCount, sizeof cmd.ElemCount);
            const bool callback = cmd.UserCallback != nullptr;
            mix(&callback, sizeof callback);
        }
    }
    return h;
}

}  // namespace

struct Window::Impl {
    GLFWwindow* win = nullptr;
    RawInput pending;
    bool dirty = true;
    bool focused = true;
    double deadline = 0.0;  // glfwGetTime seconds; < 0: none
    std::vector<std::uint64_t> shots;
    std::vector<Event> delivered;  // screenshots for the next frame
    std::array<GLFWcursor*, 13> cursors{};
    CursorIcon shown = CursorIcon::Default;
    float zoom = 1.0f;
    std::vector<std::string> dropped;
    bool intercept_close = false;
    bool close_requested = false;
    std::optional<std::array<float, 4>> clear_color;
    std::shared_ptr<GlTextures> textures;
    // Modifiers as of the last event handed to a frame.
    Modifiers frame_mods;
    // The pointer's last delivered position, in window coordinates.
    std::optional<std::pair<double, double>> cursor;
    // What the window manager last said, kept for the times the window is not
    // shown: asking then waits for an answer that may never come.
    std::optional<std::array<int, 4>> frame_extents;
    std::optional<Rect> work_area;
    // What the screen shows: the digest of the last presented frame, and
    // whether the window system may have lost it since (exposed, resized,
    // hidden) so the next frame must be presented whatever its digest.
    std::uint64_t presented = 0;
    bool stale = true;
    // Frames still to run after input without waiting: what input changed
    // while a frame was drawn (a command run by a click, a window sized to
    // its new content) shows in the frames after it.
    int settle = 0;
    // The time the next reported change of `button` was made: its server
    // time as noted when it was read, or now where there are none (not X11).
    double made_at(int button, bool pressed) {
        return detail::take_button_time(win, button, pressed).value_or(glfwGetTime());
    }
    // Lets GLFW report what is queued. Clocks drift apart: the server is
    // asked its time again now and then, only when a click needs it.
    void poll() {
        if (detail::buttons_waiting(win)) {
            const double synced = detail::event_clock_synced_at();
            if (synced < 0 || glfwGetTime() - synced > kClockResync) detail::sync_event_clock(win, kClockAnswerWait);
        }
        glfwPollEvents();
        detail::forget_handled_events();
    }

    Modifiers mods(int m) const { return modifiers_from_glfw(m); }
    Vec2 to_points(double x, double y) const {
        // Window coordinates to framebuffer pixels, then to points.
        int ww = 0, wh = 0, fw = 0, fh = 0;
        glfwGetWindowSize(win, &ww, &wh);
        glfwGetFramebufferSize(win, &fw, &fh);
        double sx = ww > 0 ? double(fw) / ww : 1.0, sy = wh > 0 ? double(fh) / wh : 1.0;
        return {static_cast<float>(x * sx / zoom), static_cast<float>(y * sy / zoom)};
    }
    template <class E>
    void add(E e) {
        pending.events.emplace_back(std::in_place_type<E>, std::move(e));
        dirty = true;
    }
    static Impl& of(GLFWwindow* w) { return *static_cast<Impl*>(glfwGetWindowUserPointer(w)); }
};

Window::Window() : impl_(std::make_unique<Impl>()) {}

namespace detail {

std::expected<void, std::string> acquire_window_system() {
    std::lock_guard lock(g_glfw_mutex);
    if (g_windows == 0 && !glfwInit()) {
        const char* msg = nullptr;
        glfwGetError(&msg);
        return std::unexpected(std::string("window system unavailable: ") + (msg ? msg : "unknown error"));
    }
    ++g_windows;
    return {};
}

void release_window_system() {
    std::lock_guard lock(g_glfw_mutex);
    if (--g_windows == 0) glfwTerminate();
}

}  // namespace detail

namespace {

// The window itself, with a drawing context of OpenGL 3.3 (core).
std::expected<GLFWwindow*, std::string> create_glfw_window(const WindowOptions& o) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, o.visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, o.maximized ? GLFW_TRUE : GLFW_FALSE);
    if (!o.app_id.empty()) {
        glfwWindowHintString(GLFW_X11_CLASS_NAME, o.app_id.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, o.app_id.c_str());
    }
    GLFWwindow* win = glfwCreateWindow(o.width, o.height, o.title.c_str(), nullptr, nullptr);
    if (!win) {
        const char* msg = nullptr;
        glfwGetError(&msg);
        return std::unexpected(std::string("cannot open a window: ") + (msg ? msg : "unknown error"));
    }
    return win;
}

// The window's state takes the window and the options it keeps; the context
// is made current, and the size limits and icon are set.
void adopt_window(Window::Impl& im, GLFWwindow* win, const WindowOptions& o) {
    im.win = win;
    detail::note_event_times(win);
    // Clicks read by a wait, before any poll asked, are timed on it too.
    if (detail::event_clock_synced_at() < 0) detail::sync_event_clock(win, kClockAnswerWait);
    im.textures = std::make_shared<GlTextures>(win);
    im.intercept_close = o.intercept_close;
    im.clear_color = o.clear_color;
    glfwSetWindowUserPointer(win, &im);
    glfwMakeContextCurrent(win);
    glfwSwapInterval(0);
    if (o.min_width > 0 || o.min_height > 0)
        glfwSetWindowSizeLimits(win, o.min_width > 0 ? o.min_width : GLFW_DONT_CARE,
                                o.min_height > 0 ? o.min_height : GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (o.icon && o.icon->width > 0 && o.icon->height > 0 &&
        o.icon->rgba.size() >= std::size_t(o.icon->width) * o.icon->height * 4 && o.icon->width <= 16384 &&
        o.icon->height <= 16384) {
        GLFWimage icon{static_cast<int>(o.icon->width), static_cast<int>(o.icon->height),
                       const_cast<unsigned char*>(o.icon->rgba.data())};
        glfwSetWindowIcon(win, 1, &icon);
    }
}

// Dropped files and the user's request to close.
void watch_drops_and_close(GLFWwindow* win) {
    using Impl = Window::Impl;
    glfwSetDropCallback(win, [](GLFWwindow* g, int count, const char** paths) {
        Impl& s = Impl::of(g);
        for (int i = 0; i < count; ++i)
            if (paths[i] && paths[i][0] != '\0') s.dropped.emplace_back(paths[i]);
        s.dirty = true;
    });
    glfwSetWindowCloseCallback(win, [](GLFWwindow* g) {
        Impl& s = Impl::of(g);
        if (!s.intercept_close) return;
        // The application answers in its next frame.
        glfwSetWindowShouldClose(g, GLFW_FALSE);
        s.close_requested = true;
        s.dirty = true;
    });
}

// Pointer, wheel, keys and text, queued as events for the next frame.
void watch_input(GLFWwindow* win) {
    using Impl = Window::Impl;
    glfwSetCursorPosCallback(win, [](GLFWwindow* g, double x, double y) {
        Impl& s = Impl::of(g);
        s.cursor = {x, y};
        s.add(event::PointerMoved{s.to_points(x, y)});
    });
    glfwSetCursorEnterCallback(win, [](GLFWwindow* g, int entered) {
        if (!entered) Impl::of(g).add(event::PointerGone{});
    });
    glfwSetMouseButtonCallback(win, [](GLFWwindow* g, int button, int action, int m) {
        Impl& s = Impl::of(g);
        if (button < 0 || button >= static_cast<int>(kPointerButtons)) return;
        // Where the pointer was when the button changed: the last motion the
        // window system delivered before it. Asking now would give where the
        // pointer is after everything queued behind the press (a quick drag's
        // end), so the press would land there.
        double x = 0, y = 0;
        if (s.cursor) std::tie(x, y) = *s.cursor;
        else glfwGetCursorPos(g, &x, &y);
        // GLFW numbers right as 1 and middle as 2, as we do.
        const bool pressed = action == GLFW_PRESS;
        s.add(event::PointerButton{s.to_points(x, y), static_cast<PointerButton>(button), pressed, s.mods(m),
                                   s.made_at(button, pressed)});
    });
    glfwSetScrollCallback(win, [](GLFWwindow* g, double dx, double dy) {
        Impl& s = Impl::of(g);
        s.add(event::Wheel{WheelUnit::Line, {static_cast<float>(dx), static_cast<float>(dy)}, TouchPhase::Move,
                           s.pending.modifiers});
    });
    glfwSetKeyCallback(win, [](GLFWwindow* g, int key, int, int action, int m) {
        Impl& s = Impl::of(g);
        // A modifier's own press or release counts at once: the wheel turned
        // next takes it (Shift+wheel scrolls sideways).
        const int twin = glfw_modifier_twin(key);
        m = glfw_mods_after_key(key, action, m, twin >= 0 && glfwGetKey(g, twin) == GLFW_PRESS);
        s.pending.modifiers = s.mods(m);
        auto k = key_from_glfw(key, m);
        if (!k) return;
        s.add(event::Key{*k, action != GLFW_RELEASE, action == GLFW_REPEAT, s.mods(m)});
    });
    glfwSetCharCallback(win, [](GLFWwindow* g, unsigned int cp) {
        if (cp < 0x20 || cp == 0x7f || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return;
        char buf[5] = {};
        if (cp < 0x80) buf[0] = static_cast<char>(cp);
        else if (cp < 0x800) buf[0] = char(0xc0 | (cp >> 6)), buf[1] = char(0x80 | (cp & 0x3f));
        else if (cp < 0x10000)
            buf[0] = char(0xe0 | (cp >> 12)), buf[1] = char(0x80 | ((cp >> 6) & 0x3f)), buf[2] = char(0x80 | (cp & 0x3f));
        else
            buf[0] = char(0xf0 | (cp >> 18)), buf[1] = char(0x80 | ((cp >> 12) & 0x3f)),
            buf[2] = char(0x80 | ((cp >> 6) & 0x3f)), buf[3] = char(0x80 | (cp & 0x3f));
        Impl::of(g).add(event::Text{buf});
    });
}

// The keyboard focus coming and going, and whatever makes the screen's copy
// of the window stale (a new size, an exposure).
void watch_focus_and_repaints(GLFWwindow* win) {
    using Impl = Window::Impl;
    glfwSetWindowFocusCallback(win, [](GLFWwindow* g, int f) {
        Impl& s = Impl::of(g);
        s.focused = f != 0;
        s.add(event::Focus{f != 0});
    });
    glfwSetFramebufferSizeCallback(win, [](GLFWwindow* g, int, int) {
        Impl::of(g).dirty = true;
        Impl::of(g).stale = true;
    });
    glfwSetWindowRefreshCallback(win, [](GLFWwindow* g) {
        Impl::of(g).dirty = true;
        Impl::of(g).stale = true;
    });
}

// One cursor for each icon: the system's where GLFW has it, else drawn here.
void make_cursors(Window::Impl& im) {
    auto std_cursor = [](int shape) { return glfwCreateStandardCursor(shape); };
    im.cursors[static_cast<std::size_t>(CursorIcon::Default)] = nullptr;
    im.cursors[static_cast<std::size_t>(CursorIcon::Text)] = std_cursor(GLFW_IBEAM_CURSOR);
    im.cursors[static_cast<std::size_t>(CursorIcon::PointingHand)] = std_cursor(GLFW_HAND_CURSOR);
    im.cursors[static_cast<std::size_t>(CursorIcon::Crosshair)] = std_cursor(GLFW_CROSSHAIR_CURSOR);
    im.cursors[static_cast<std::size_t>(CursorIcon::ResizeHorizontal)] = std_cursor(GLFW_HRESIZE_CURSOR);
    im.cursors[static_cast<std::size_t>(CursorIcon::ResizeVertical)] = std_cursor(GLFW_VRESIZE_CURSOR);
    im.cursors[static_cast<std::size_t>(CursorIcon::Move)] = std_cursor(GLFW_HAND_CURSOR);
    im.cursors[static_cast<std::size_t>(CursorIcon::NotAllowed)] = std_cursor(GLFW_ARROW_CURSOR);
    im.cursors[static_cast<std::size_t>(CursorIcon::ResizeNwSe)] = make_cursor(kNwSe, false);
    im.cursors[static_cast<std::size_t>(CursorIcon::ResizeNeSw)] = make_cursor(kNwSe, true);
    im.cursors[static_cast<std::size_t>(CursorIcon::Grab)] = make_cursor(kGrab, false);
    im.cursors[static_cast<std::size_t>(CursorIcon::Grabbing)] = make_cursor(kGrab, false);
    im.cursors[static_cast<std::size_t>(CursorIcon::ZoomIn)] = make_cursor(kZoomIn, false);
}

// ImGui's OpenGL renderer in the window's context, with the textures and the
// font atlas uploaded through it.
std::expected<void, std::string> start_renderer(Context& ctx, Window::Impl& im) {
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    if (!ImGui_ImplOpenGL3_Init("#version 330")) {
        ImGui::SetCurrentContext(prev);
        return std::unexpected(std::string("OpenGL 3.3 renderer could not start"));
    }
    ImGui::SetCurrentContext(prev);
    ctx.textures().set_backend(im.textures);
    ctx.set_font_uploader([imgui = ctx.imgui(), &im] {
        // Fonts are rebuilt while a frame is drawn, after code that may have
        // made another context current.
        bind_own_context(im.win);
        ImGuiContext* p = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(imgui);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        ImGui::SetCurrentContext(p);
        im.stale = true;  // new glyphs under the same texture name
    });
    return {};
}

}  // namespace

std::expected<std::unique_ptr<Window>, std::string> Window::open(const WindowOptions& o) {
    if (auto ok = detail::acquire_window_system(); !ok) return std::unexpected(ok.error());
    std::unique_ptr<Window> w(new Window());
    auto win = create_glfw_window(o);
    if (!win) {
        detail::release_window_system();
        return std::unexpected(std::move(win.error()));
    }
    Impl& im = *w->impl_;
    adopt_window(im, *win, o);
    watch_drops_and_close(*win);
    watch_input(*win);
    watch_focus_and_repaints(*win);
    make_cursors(im);
    if (auto ok = start_renderer(w->ctx_, im); !ok) return std::unexpected(ok.error());
    im.focused = glfwGetWindowAttrib(*win, GLFW_FOCUSED) != 0 || !o.visible;
    im.add(event::Focus{im.focused});
    return w;
}

Window::~Window() {
    if (impl_ && impl_->win) {
        glfwMakeContextCurrent(impl_->win);
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx_.imgui());
        ImGui_ImplOpenGL3_Shutdown();
        impl_->textures->shutdown();
        ctx_.textures().set_backend(nullptr);
        ImGui::SetCurrentContext(prev == ctx_.imgui() ? nullptr : prev);
        for (GLFWcursor* c : impl_->cursors)
            if (c) glfwDestroyCursor(c);
        glfwDestroyWindow(impl_->win);
        detail::release_window_system();
    }
}

bool Window::should_close() const { return glfwWindowShouldClose(impl_->win) != 0; }
void Window::request_close() {
    impl_->close_requested = false;
    glfwSetWindowShouldClose(impl_->win, GLFW_TRUE);
}
void Window::wake() {
    // Connection threads may still wake while the last window goes away.
    g_woken.store(true, std::memory_order_release);
    std::lock_guard lock(g_glfw_mutex);
    if (g_windows > 0) glfwPostEmptyEvent();
}

std::optional<Vec2> Window::outer_size() const {
    Impl& im = *impl_;
    int w = 0, h = 0;
    glfwGetWindowSize(im.win, &w, &h);
    // GLFW's own frame-size query asks the window manager and waits for its
    // reply while the window is not shown; the published extents are read
    // instead, and only while it is shown (before that there are none).
    if (detail::window_viewable(im.win))
        if (auto extents = detail::published_frame_extents(im.win)) im.frame_extents = extents;
    if (w <= 0 || h <= 0) return std::nullopt;
    const std::array<int, 4> e = im.frame_extents.value_or(std::array<int, 4>{});
    return Vec2{static_cast<float>(w + e[0] + e[1]), static_cast<float>(h + e[2] + e[3])};
}

std::optional<Rect> Window::monitor_work_area() const {
    Impl& im = *impl_;
    // Where the window is means nothing while it is not shown: the last answer stands.
    if (!detail::window_viewable(im.win)) return im.work_area;
    GLFWmonitor* m = glfwGetPrimaryMonitor();
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetWindowPos(impl_->win, &wx, &wy);
    int count = 0;
    // The monitor holding the window's top-left corner, else the primary one.
    if (GLFWmonitor** all = glfwGetMonitors(&count))
        for (int i = 0; i < count; ++i) {
            int x = 0, y = 0, w = 0, h = 0;
            glfwGetMonitorWorkarea(all[i], &x, &y, &w, &h);
            if (wx >= x && wx < x + w && wy >= y && wy < y + h) m = all[i];
        }
    if (!m) return std::nullopt;
    int x = 0, y = 0;
    glfwGetMonitorWorkarea(m, &x, &y, &ww, &wh);
    if (ww <= 0 || wh <= 0) return im.work_area;
    im.work_area = Rect::from_min_size({static_cast<float>(x), static_cast<float>(y)},
                                       {static_cast<float>(ww), static_cast<float>(wh)});
    return im.work_area;
}

void Window::maximize() { glfwMaximizeWindow(impl_->win); }

void Window::fill_work_area() {
    glfwMaximizeWindow(impl_->win);
    if (maximized()) return;
    const auto area = monitor_work_area();
    if (!area) return;
    glfwSetWindowPos(impl_->win, static_cast<int>(area->min.x), static_cast<int>(area->min.y));
    glfwSetWindowSize(impl_->win, static_cast<int>(area->width()), static_cast<int>(area->height()));
}

bool Window::maximized() const { return glfwGetWindowAttrib(impl_->win, GLFW_MAXIMIZED) != 0; }

std::optional<Vec2> Window::inner_size() const {
    int w = 0, h = 0;
    glfwGetWindowSize(impl_->win, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    return Vec2{static_cast<float>(w), static_cast<float>(h)};
}

void Window::set_title(const std::string& title) { glfwSetWindowTitle(impl_->win, title.c_str()); }

std::vector<std::string> Window::take_dropped() { return std::exchange(impl_->dropped, {}); }

bool Window::close_requested() const { return impl_->close_requested; }

void Window::cancel_close() {
    impl_->close_requested = false;
    glfwSetWindowShouldClose(impl_->win, GLFW_FALSE);
}

bool Window::run_frame(const std::function<void(Ui&)>& draw) {
    Impl& im = *impl_;
    im.zoom = ctx_.zoom();
    im.poll();
    if (im.settle > 0) {
        --im.settle;
        im.dirty = true;
    }
    while (!im.dirty && !should_close()) {
        // A wake-up whose empty event an earlier poll already took.
        if (g_woken.exchange(false, std::memory_order_acq_rel)) break;
        double now = glfwGetTime();
        if (im.deadline >= 0 && now >= im.deadline) break;
        if (im.deadline >= 0) glfwWaitEventsTimeout(im.deadline - now);
        else glfwWaitEvents();
        detail::forget_handled_events();
        // Input, a window-system change or a wake-up: each is a reason to draw.
        // (Waiting returns for nothing else.)
        im.dirty = true;
    }
    g_woken.store(false, std::memory_order_release);
    if (should_close()) return false;

    // The events this frame can take whole; the rest wait for the next ones,
    // which follow at once.
    RawInput raw;
    if (im.pending.events.empty()) im.frame_mods = im.pending.modifiers;
    const std::size_t share = std::min(ctx_.frame_share(im.pending.events), im.pending.events.size());
    const auto cut = im.pending.events.begin() + static_cast<std::ptrdiff_t>(share);
    raw.events.assign(std::make_move_iterator(im.pending.events.begin()), std::make_move_iterator(cut));
    im.pending.events.erase(im.pending.events.begin(), cut);
    raw.modifiers = im.frame_mods;
    for (const Event& e : raw.events) {
        if (const auto* k = std::get_if<event::Key>(&e)) im.frame_mods = k->modifiers;
        else if (const auto* b = std::get_if<event::PointerButton>(&e)) im.frame_mods = b->modifiers;
        else if (const auto* w = std::get_if<event::Wheel>(&e)) im.frame_mods = w->modifiers;
    }
    // Modifier keys alone make no events: once everything is handed over, the
    // window system's latest word counts.
    if (im.pending.events.empty()) im.frame_mods = im.pending.modifiers;
    for (Event& e : im.delivered) raw.events.push_back(std::move(e));
    im.delivered.clear();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(im.win, &fw, &fh);
    raw.framebuffer_pixels = {static_cast<float>(fw), static_cast<float>(fh)};
    raw.time = glfwGetTime();
    if (hook_) hook_(raw);
    im.dirty = !im.pending.events.empty();
    if (std::any_of(raw.events.begin(), raw.events.end(),
                    [](const Event& e) { return !std::holds_alternative<event::Screenshot>(e); }))
        im.settle = 2;
    // An iconified window, or one on another desktop, is not drawn; the frame
    // still runs, so the application keeps working (and answering).
    const bool shown = detail::window_viewable(im.win);

    glfwMakeContextCurrent(im.win);
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx_.imgui());
    ImGui_ImplOpenGL3_NewFrame();  // creates the device objects on first use
    FrameOutput out = ctx_.run_frame(raw, [&] { show_root(ctx_, draw); });
    // The frame's logic calls into hosted plug-ins' editors: what follows
    // draws into this window's context whatever they made current.
    bind_own_context(im.win);

    // A frame that would put the same pixels on the screen as the last one
    // presented is not drawn again: an idle program's timed frames cost only
    // their logic. A capture asked for while hidden is still drawn (into the
    // back buffer only) and read back; nothing is presented.
    const std::uint64_t frame_digest = digest(out.draw_data, fw, fh);
    const bool unchanged = !im.stale && !im.textures->changed && frame_digest == im.presented;
    const bool present = shown && !unchanged;
    if (present || !out.screenshot_requests.empty()) {
        glViewport(0, 0, fw, fh);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDrawBuffer(GL_BACK);
        if (im.clear_color) {
            const auto& c = *im.clear_color;
            glClearColor(c[0], c[1], c[2], c[3]);
        } else {
            const Color32 bg = ctx_.style().visuals.panel_fill;
            glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
        }
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(out.draw_data);
    }
    for (std::uint64_t tag : out.screenshot_requests) {
        if (fw <= 0 || fh <= 0) continue;
        auto img = std::make_shared<Image>();
        img->width = static_cast<std::uint32_t>(fw);
        img->height = static_cast<std::uint32_t>(fh);
        std::vector<std::uint8_t> up(static_cast<std::size_t>(fw) * fh * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
        img->rgba.resize(up.size());
        const std::size_t row = static_cast<std::size_t>(fw) * 4;
        for (int y = 0; y < fh; ++y)  // GL's rows start at the bottom
            std::copy_n(up.data() + static_cast<std::size_t>(fh - 1 - y) * row, row,
                        img->rgba.data() + static_cast<std::size_t>(y) * row);
        im.delivered.emplace_back(std::in_place_type<event::Screenshot>, event::Screenshot{tag, std::move(img)});
    }
    if (present) {
        glfwSwapBuffers(im.win);
        im.presented = frame_digest;
        im.stale = false;
        im.textures->changed = false;
    } else if (!shown) {
        im.stale = true;  // what shows when it comes back is the window system's
    } else if (!out.screenshot_requests.empty()) {
        im.stale = true;  // the back buffer now holds a frame never presented
    }
    ImGui::SetCurrentContext(prev);

    if (out.cursor != im.shown) {
        glfwSetCursor(im.win, im.cursors[static_cast<std::size_t>(out.cursor)]);
        im.shown = out.cursor;
    }
    if (!im.delivered.empty()) im.dirty = true;
    im.deadline = out.repaint_after ? glfwGetTime() + *out.repaint_after : -1.0;
    return true;
}

}  // namespace quorvane::imx
