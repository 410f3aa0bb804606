#pragma once
// One GUI context: ImGui's context plus our own per-frame services. A frame is
// `begin_frame(raw input)`, drawing, `end_frame()`. Everything runs on the GUI
// thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imx/access.h"
#include "imx/focus.h"
#include "imx/fonts.h"
#include "imx/geometry.h"
#include "imx/id.h"
#include "imx/input.h"
#include "imx/painter.h"
#include "imx/style.h"
#include "imx/temp_store.h"
#include "imx/texture.h"

struct ImGuiContext;
struct ImDrawData;
struct ImFont;

namespace quorvane::imx {

enum class CursorIcon : std::uint8_t {
    Default, Text, PointingHand, Grab, Grabbing, Move, ResizeHorizontal, ResizeVertical, ResizeNwSe, ResizeNeSw,
    NotAllowed, Crosshair, ZoomIn,
};

struct Sense {
    bool click = false;
    bool drag = false;
    bool focusable = false;

    static constexpr Sense hover() { return {}; }
    static constexpr Sense clicks() { return {true, false, true}; }
    static constexpr Sense drags() { return {false, true, true}; }
    static constexpr Sense click_and_drag() { return {true, true, true}; }
};

struct Response {
    Id id;
    Rect rect;
    Sense sense;
    bool enabled = true;
    bool hovered = false;
    // Primary release over the widget without a drag in between.
    bool clicked = false;
    bool secondary_clicked = false;
    bool double_clicked = false;
    // The frame the pointer first moved past the drag threshold (at once for a
    // drag-only widget).
    bool drag_started = false;
    bool dragged = false;       // drag going on (also in its release frame)
    bool drag_stopped = false;  // released after a drag
    bool pointer_down_on = false;
    bool has_focus = false;
    bool changed = false;
    Vec2 drag_delta;  // pointer movement of this frame while dragged
    // Pointer position while hovered or pressed, kept through the release frame.
    std::optional<Vec2> interact_pointer_pos;

    void mark_changed() { changed = true; }
};

enum class Order : std::uint8_t { Background, Middle, Foreground, Tooltip };

struct LayerId {
    Order order = Order::Middle;
    Id id;
    friend bool operator==(const LayerId&, const LayerId&) = default;
};

struct FrameOutput {
    CursorIcon cursor = CursorIcon::Default;
    std::optional<double> repaint_after;  // seconds; 0: at once
    std::vector<std::uint64_t> screenshot_requests;
    ImDrawData* draw_data = nullptr;  // valid until the next begin_frame
    // Why passes of this frame were thrown away and run again, in order.
    std::vector<std::string> discarded;
};

// Passes one frame may take: the first and one run again after a discard.
inline constexpr int kMaxPasses = 2;

inline constexpr float kMinZoom = 0.75f;
inline constexpr float kMaxZoom = 1.5f;
inline constexpr float kDragThreshold = 6.0f;  // points, for widgets that also click

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ImGuiContext* imgui() const { return imgui_; }

    // Zoom (0.75 to 1.5): ImGui's display is pixels / zoom points, and fonts are
    // baked at size × zoom pixels. Takes effect at the next frame.
    float zoom() const { return zoom_; }
    void set_zoom(float zoom);

    // The file the toolkit keeps its own memory in (window places and sizes),
    // read at the first frame and written while it changes and when the
    // context ends; none keeps it in memory only. Set before the first frame.
    void set_memory_file(const std::optional<std::filesystem::path>& file);

    void set_fonts(FontDefinitions defs);
    const FontDefinitions& fonts() const { return fonts_; }
    // The baked font for `id`; one not yet baked is baked at the next frame
    // (this frame gets the default font).
    ImFont* font(const FontId& id);
    // Called after every atlas rebuild, before ImGui's frame starts, so a
    // renderer can upload the new texture.
    void set_font_uploader(std::function<void()> upload) { upload_fonts_ = std::move(upload); }

    // The style records of both brightnesses and the preference between them.
    // "System" picks dark on Linux.
    void set_style(bool dark, Style style);
    const Style& style_of(bool dark) const { return dark ? dark_style_ : light_style_; }
    void set_theme_preference(ThemePreference p);
    ThemePreference theme_preference() const { return preference_; }
    static bool system_is_dark() { return true; }
    // The record in use.
    const Style& style() const;

    void begin_frame(const RawInput& raw);
    FrameOutput end_frame();
    // How many events from the front of `queue` the next frame takes
    // (`frame_share`, knowing which buttons the toolkit has yet to see go up).
    std::size_t frame_share(const std::vector<Event>& queue) const { return imx::frame_share(queue, release_next_); }
    std::uint64_t frame_nr() const { return frame_nr_; }
    // One frame: `draw` between begin_frame and end_frame, and again (up to
    // kMaxPasses in all) while a pass asks for its output to be discarded.
    // A pass run again sees the frame's input without its events, so nothing
    // is clicked or typed twice; the output is the last pass's, with the
    // screenshot and repaint requests of every pass.
    FrameOutput run_frame(const RawInput& raw, const std::function<void()>& draw);
    // The pass within the current frame: 0 first, 1 when run again.
    int pass() const { return pass_; }
    // Throws this pass's output away and runs the frame again, so what this
    // pass changed shows in the frame presented. On the last pass allowed it
    // asks for the next frame at once instead.
    void request_discard(std::string_view reason);

    InputState& input() { return input_; }
    const InputState& input() const { return input_; }
    TempStore& temp() { return temp_; }
    FocusManager& focus() { return focus_; }
    AccessTree& access() { return access_; }
    ActionQueue& actions() { return actions_; }
    TextureStore& textures() { return textures_; }

    // Interaction of a widget over `rect` (cut to the current clip) in the
    // current ImGui window.
    Response interact(Rect rect, Id id, Sense sense, bool enabled = true);
    // The widget being dragged (past its threshold), if any.
    std::optional<Id> dragged_id() const;
    void stop_dragging();

    void set_cursor(CursorIcon c) { cursor_ = c; }
    CursorIcon cursor() const { return cursor_; }
    void request_repaint() { request_repaint_after(0.0); }
    void request_repaint_after(double seconds);
    // The presented frame is captured and delivered as a Screenshot event with
    // `tag` in the next frame's input.
    void request_screenshot(std::uint64_t tag) { screenshots_.push_back(tag); }
    // True once `id` has been hovered without a break for the tooltip delay.
    bool tooltip_due(Id id, bool hovered);

    // Layers: Background and Foreground are one draw list each; a Middle layer
    // is an area (an ImGui window) shown this frame by `Ui::area`.
    Painter layer_painter(LayerId layer, Rect clip);
    Painter painter_for(ImDrawList* list, Rect clip) { return Painter(list, clip, recording_ ? &shapes_ : nullptr); }
    // Middle layers, back to front.
    std::vector<LayerId> layer_order() const;
    void move_to_top(LayerId layer);
    // Forget every remembered area position and size.
    void forget_areas();

    // Record every painted shape of each frame (kept until the next frame).
    void set_recording(bool on) { recording_ = on; }
    const std::vector<Shape>& recorded() const { return shapes_; }

    // Internal to the Ui wrapper: binds a Middle layer to its ImGui window.
    void bind_area(LayerId layer, std::uint32_t window_id);

private:
    void rebuild_fonts();
    void feed_imgui(const RawInput& raw);

    ImGuiContext* imgui_ = nullptr;
    std::string memory_file_;  // ImGui keeps a pointer to its text
    float zoom_ = 1.0f;
    float baked_zoom_ = 0.0f;
    FontDefinitions fonts_;
    bool fonts_dirty_ = true;
    std::vector<FontId> wanted_fonts_;
    std::vector<std::pair<FontId, ImFont*>> baked_;
    std::function<void()> upload_fonts_;
    Style dark_style_;
    Style light_style_;
    ThemePreference preference_ = ThemePreference::System;
    bool style_dirty_ = true;

    InputState input_;
    TempStore temp_;
    FocusManager focus_;
    AccessTree access_;
    ActionQueue actions_;
    TextureStore textures_;
    std::uint64_t frame_nr_ = 0;
    bool in_frame_ = false;
    int pass_ = 0;
    std::optional<std::string> discard_;
    // Buttons and keys released in the frame they were pressed: ImGui sees them
    // down for that frame and up in the next.
    std::array<bool, kPointerButtons> release_next_{};
    std::vector<std::size_t> keys_release_next_;

    std::optional<Id> active_;
    Vec2 active_origin_;
    bool active_dragging_ = false;
    bool active_release_ = false;
    // The press that made the active widget active: its place in its run of clicks.
    std::uint16_t active_clicks_ = 0;
    // The widget clicked last in the current run of primary clicks.
    std::optional<Id> last_click_id_;
    std::optional<Id> tooltip_id_;
    double tooltip_since_ = 0.0;

    CursorIcon cursor_ = CursorIcon::Default;
    std::optional<double> repaint_after_;
    std::vector<std::uint64_t> screenshots_;
    bool recording_ = false;
    std::vector<Shape> shapes_;
    std::map<std::uint32_t, LayerId> areas_;  // ImGui window id -> layer
};

}  // namespace quorvane::imx
