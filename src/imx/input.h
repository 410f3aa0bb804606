#pragma once
// The per-frame event queue and the input state derived from it.
//
// The window shell (or a test) fills a `RawInput` with the frame's events in
// arrival order; the raw-input hook may edit that list before the frame starts.
// `InputState::begin_frame` then folds the events into what widgets read:
// pointer position and buttons, key presses that can be consumed, text, wheel,
// zoom and focus. Positions are in points.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imx/geometry.h"
#include "imx/keys.h"

namespace quorvane::imx {

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };
inline constexpr std::size_t kPointerButtons = 5;

enum class WheelUnit : std::uint8_t { Point, Line, Page };

// Points one wheel line scrolls.
inline constexpr float kWheelPointsPerLine = 20.0f;
// The zoom factor of one wheel line turned with the command key (Ctrl off
// macOS) held: away from the user zooms in, towards the user out. Such a turn
// zooms instead of scrolling.
inline constexpr float kWheelZoomPerLine = 1.1f;
// Wheels without gesture phases (a mouse wheel) count as one scroll gesture
// until this many seconds pass without a further turn.
inline constexpr double kScrollGestureIdle = 0.15;
// Presses of one button make one run of clicks (a double click, a triple
// click) while each follows the one before within this many seconds, as made,
// and within this many points of it.
inline constexpr double kMultiClickSeconds = 0.3;
inline constexpr float kMultiClickDistance = 6.0f;
enum class TouchPhase : std::uint8_t { Start, Move, End, Cancel };

// Straight RGBA, rows from the top.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

namespace event {
struct PointerMoved {
    Vec2 pos;
};
struct PointerButton {
    Vec2 pos;
    imx::PointerButton button = imx::PointerButton::Primary;
    bool pressed = false;
    Modifiers modifiers;
    // When it was made, on the frames' clock (seconds); below 0: unknown, the
    // frame's time stands in. A click carried over to a later frame keeps its
    // own time, so double clicks are timed as made, not as drawn.
    double time = -1.0;
    // A press's place in its run of clicks (1 single, 2 double, ...) when its
    // maker knows it, as a scripted double click does; 0: counted from the
    // presses' own times and places.
    std::uint16_t clicks = 0;
};
struct PointerGone {};
struct Key {
    imx::Key key = imx::Key::Escape;
    bool pressed = false;
    bool repeat = false;
    Modifiers modifiers;
};
struct Text {
    std::string text;
};
struct Wheel {
    WheelUnit unit = WheelUnit::Point;
    Vec2 delta;
    TouchPhase phase = TouchPhase::Move;
    Modifiers modifiers;
};
struct Zoom {
    float factor = 1.0f;
};
struct Focus {
    bool focused = false;
};
// A capture of the presented frame, delivered in the frame after it was asked
// for, with the asker's tag.
struct Screenshot {
    std::uint64_t tag = 0;
    std::shared_ptr<const Image> image;
};
}  // namespace event

using Event = std::variant<event::PointerMoved, event::PointerButton, event::PointerGone, event::Key, event::Text,
                           event::Wheel, event::Zoom, event::Focus, event::Screenshot>;

// True for the pointer events a control client's synthetic input replaces.
bool is_pointer_event(const Event& e);

// How many events from the front of `queue` the next frame takes. The toolkit
// sees input as one state per frame, so a frame stops before an event that it
// would fold into an earlier one or see in the wrong order; the rest waits for
// the following frames. A frame stops before:
// - a second change of one button, or a press after its release (at most one
//   press/release pair of a button per frame), and a press of a button that
//   `awaiting_up` says the toolkit has not yet seen go up;
// - a button change after the pointer moved or the wheel turned, and pointer
//   movement or wheel after a button change (a press lands where the pointer
//   was shown, and a drag's motion comes in a frame after its press);
// - a second press of one key; any key press or text after a key press that
//   edits or commands (one that types no text, or one with Ctrl, Alt or
//   Command), which fields would otherwise apply in their own fixed order;
// - a key press or text after a button change (the click focuses a field first),
//   and any key press or text while `awaiting_up` holds a button: the
//   toolkit's click ends in that frame and may open what the keys are for;
// - an event whose modifiers differ from an earlier event's in the frame.
// Text characters that may share a frame all stay in it. Zero only when the
// first event is a press, a key or text that must wait for the toolkit's up
// frame.
std::size_t frame_share(const std::vector<Event>& queue, const std::array<bool, kPointerButtons>& awaiting_up);

struct RawInput {
    Vec2 framebuffer_pixels;  // size of the window's drawable area in pixels
    double time = 0.0;        // seconds, monotonic
    Modifiers modifiers;      // held at the start of the frame
    std::vector<Event> events;
};

struct KeyPress {
    Key key;
    Modifiers modifiers;
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

class InputState {
public:
    // Folds the frame's events into the state; `points_per_line` converts
    // line-unit wheel deltas.
    void begin_frame(const RawInput& raw, float zoom, float points_per_line);

    double time() const { return time_; }
    float dt() const { return dt_; }
    Vec2 screen_size() const { return screen_size_; }  // points
    bool focused() const { return focused_; }
    Modifiers modifiers() const { return modifiers_; }

    // Latest pointer position; absent while the pointer is outside the window.
    std::optional<Vec2> hover_pos() const { return hover_pos_; }
    // The position interactions use: the latest position of the pointer, kept
    // through the frame in which a button is released even if the pointer left.
    std::optional<Vec2> interact_pos() const { return interact_pos_; }
    // Pointer movement of this frame (zero when unknown).
    Vec2 pointer_delta() const { return delta_; }
    std::optional<Vec2> press_origin() const { return press_origin_; }
    bool button_down(PointerButton b) const { return down_[idx(b)]; }
    bool button_pressed(PointerButton b) const { return pressed_[idx(b)]; }
    bool button_released(PointerButton b) const { return released_[idx(b)]; }
    bool primary_down() const { return button_down(PointerButton::Primary); }
    bool primary_pressed() const { return button_pressed(PointerButton::Primary); }
    bool primary_released() const { return button_released(PointerButton::Primary); }
    // The place of this frame's press of `b` in its run of clicks (1 single,
    // 2 double, ...); 0 without a press. Decided from the presses' own times,
    // never from the frames', so slow frames lose no double click.
    std::uint16_t click_count(PointerButton b) const { return click_count_[idx(b)]; }
    bool any_button_down() const;

    // The frame's events, in arrival order, minus consumed key presses.
    const std::vector<Event>& events() const { return events_; }
    // Presses of the frame that are not automatic repeats, in order.
    std::vector<KeyPress> key_presses() const;
    // Some press (repeats included) of `key` this frame, whatever modifiers.
    bool key_pressed(Key key) const;
    bool key_down(Key key) const;
    // Removes every press (repeats included) of `key` whose modifiers match
    // `mods` exactly (command and ctrl folded together); true when there was at
    // least one. So two presses of one key in a frame count once.
    bool consume_key(Modifiers mods, Key key);

    std::string_view text() const { return text_; }
    Vec2 wheel_delta() const { return wheel_; }  // points
    // Pinch and command-wheel zoom of this frame; 1 for none.
    float zoom_factor() const { return zoom_factor_; }
    // A scroll gesture is in progress: from a device's Start phase to its End
    // (or Cancel), and for wheels without phases until kScrollGestureIdle
    // seconds pass after the last turn.
    bool scroll_gesture() const { return scroll_gesture_; }
    // Screenshots delivered this frame.
    std::vector<event::Screenshot> screenshots() const;

private:
    static std::size_t idx(PointerButton b) { return static_cast<std::size_t>(b); }
    // The run place of a press of button `i` made at `at`; remembers it.
    std::uint16_t count_click(std::size_t i, const event::PointerButton& b, double at);

    double time_ = 0.0;
    float dt_ = 0.0f;
    bool started_ = false;
    Vec2 screen_size_;
    bool focused_ = true;
    Modifiers modifiers_;
    std::optional<Vec2> hover_pos_;
    std::optional<Vec2> interact_pos_;
    std::optional<Vec2> press_origin_;
    Vec2 delta_;
    std::array<bool, kPointerButtons> down_{};
    std::array<bool, kPointerButtons> pressed_{};
    std::array<bool, kPointerButtons> released_{};
    std::array<std::uint16_t, kPointerButtons> click_count_{};
    // The last press of each button: when and where it was made, and its
    // place in its run (0: none yet).
    std::array<double, kPointerButtons> run_time_{};
    std::array<Vec2, kPointerButtons> run_pos_{};
    std::array<std::uint16_t, kPointerButtons> run_count_{};
    std::array<bool, static_cast<std::size_t>(Key::Last) + 1> keys_down_{};
    std::vector<Event> events_;
    std::string text_;
    Vec2 wheel_;
    float zoom_factor_ = 1.0f;
    bool phased_scroll_ = false;
    double last_unphased_scroll_ = -1e300;
    bool scroll_gesture_ = false;

    friend class Context;
};

}  // namespace quorvane::imx
