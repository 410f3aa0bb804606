#pragma once
// A placement: the current ImGui window (area, child or menu) seen through our
// own layer. Every text that may come from a session, a file or a client goes
// to ImGui only as unformatted text under an id pushed separately, so "##" and
// "%" in names draw as typed.
#include <functional>
#include <optional>
#include <string_view>

#include "imx/context.h"

namespace quorvane::imx {

// The least space between a menu entry's title and what is pushed to the
// menu's right edge (a shortcut or a submenu's arrow).
inline constexpr float kMenuColumnGap = 16.0f;
inline constexpr const char* kSubmenuArrow = ">";

// What a submenu entry asks for beyond its title, in the current font: the
// gap and the arrow. A list of such entries sized by hand adds it to the
// widest title.
float submenu_arrow_room();

class Ui {
public:
    explicit Ui(Context& ctx) : ctx_(&ctx) {}

    Context& ctx() const { return *ctx_; }
    // The free space left in the placement (from the layout cursor to the
    // content region's end).
    Rect available_rect() const;
    Rect clip_rect() const;
    Painter painter() const;
    bool enabled() const { return enabled_; }
    void set_enabled(bool e) { enabled_ = e; }

    Response interact(Rect rect, Id id, Sense sense) { return ctx_->interact(rect, id, sense, enabled_); }
    // Reserves `rect` in the layout (the cursor moves past it) and senses it.
    Response allocate_rect(Rect rect, Id id, Sense sense);

    void label(std::string_view text);
    bool button(std::string_view text, Id id);
    bool menu_item(std::string_view text, Id id);
    // A submenu that opens beside its menu while its entry is hovered; the
    // entry's arrow sits at the menu's right edge.
    void submenu(std::string_view title, Id id, const std::function<void(Ui&)>& body);
    // Opens on a secondary click of `owner`; true while open.
    bool context_menu(const Response& owner, const std::function<void(Ui&)>& body);
    // Closes the innermost menu and every menu it was opened from.
    void close_menu();
    void scroll_area(Id id, float max_height, const std::function<void(Ui&)>& body);
    // A child placement clipped to `rect`.
    void child(Rect rect, Id id, const std::function<void(Ui&)>& body);
    // A region of this placement, not a window of its own: the layout cursor
    // starts at `rect`'s corner, drawing and interaction are clipped to `clip`
    // (cut to this placement's clip) and `id()` inside is `id`. Cheap enough
    // for one per row of a long list.
    void region(Rect rect, Rect clip, Id id, const std::function<void(Ui&)>& body);
    // The id scope of a region (a null id outside regions).
    Id id() const { return scope_; }
    // The pointer lies in `rect` cut to this placement's clip, and no other
    // window or popup covers it there.
    bool pointer_over(Rect rect) const;
    // An area on a Middle layer at a fixed position (the user cannot move it),
    // kept inside `constrain`; the toolkit keeps its place in the stacking
    // order and brings it to the front when pressed.
    void area(LayerId layer, Vec2 pos, Rect constrain, Vec2 min_size, const std::function<void(Ui&)>& body);
    void tooltip(Id id, const Response& owner, std::string_view text);
    // The keyboard-focus ring: `rect` shrunk by 2 points, outlined inside with
    // `stroke` (the selection stroke when absent), its width at most half the
    // smaller side. Nothing for rectangles not wider and taller than 4 points,
    // or a width that is not finite and above 0.
    void focus_ring(Rect rect, std::optional<Stroke> stroke = std::nullopt);

private:
    Context* ctx_;
    bool enabled_ = true;
    Id scope_;
};

// Fixed strips cut from the edges of a rectangle in call order, without
// padding: each strip takes its size from what the earlier ones left.
class Strips {
public:
    explicit Strips(Rect whole) : rest_(whole) {}
    Rect top(float size);
    Rect bottom(float size);
    Rect left(float size);
    Rect right(float size);
    // What the strips left.
    Rect rest() const { return rest_; }

private:
    Rect rest_;
};

}  // namespace quorvane::imx

struct ImGuiInputTextCallbackData;

namespace quorvane::imx {

// The callback that lets an ImGui text field (flag CallbackResize) grow the
// std::string passed as its user data.
int string_resize(ImGuiInputTextCallbackData* data);

// Gives the ImGui field drawn next under `id` (a text field, or a drag value
// as a text field) the keyboard now, in this frame, with its text selected.
// A field that opens for typing calls it before it is drawn in the frame it
// opens: a request for the next frame (SetKeyboardFocusHere) loses what that
// frame brings, since ImGui drops the characters of the frame in which a
// field takes the keys.
void take_keys(const char* id);

// The root placement of a frame: a window filling the whole display, without
// decoration or background, that `draw` fills.
void show_root(Context& ctx, const std::function<void(Ui&)>& draw);

}  // namespace quorvane::imx
