/*
 * Turns one frame's raw events into the state widgets read, and decides how much of a queue one
 * frame may take. InputState::begin_frame clears the per-frame fields, then applies the events in
 * order and keeps the accepted ones in events_; held buttons and keys, click runs and the scroll
 * phase carry over between frames. The key queries search events_, and consume_key erases from it,
 * so later readers miss that press. frame_share works on a queue before it becomes a RawInput, and
 * stops where merging events into one frame would lose their order.
 */
#include "imx/input.h"

#include <algorithm>
#include <cmath>

namespace quorvane::imx {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the one matching the event's
// type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Spelled out: clang 16 does not deduce aggregate bases without it.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

bool is_pointer_event(const Event& e) {
    return std::holds_alternative<event::PointerMoved>(e) || std::holds_alternative<event::PointerButton>(e) ||
           std::holds_alternative<event::PointerGone>(e);
}

void InputState::begin_frame(const RawInput& raw, float zoom, float points_per_line) {
    dt_ = started_ ? static_cast<float>(raw.time - time_) : 0.0f;
    // The negated comparison also catches NaN. A clock that steps back, say from 5.0 to 4.9, gives
    // a step of 0.
    if (!(dt_ >= 0.0f) || !std::isfinite(dt_)) dt_ = 0.0f;
    started_ = true;
    time_ = raw.time;
    screen_size_ = {raw.framebuffer_pixels.x / zoom, raw.framebuffer_pixels.y / zoom};
    modifiers_ = raw.modifiers;
    pressed_ = {};
    released_ = {};
    click_count_ = {};
    text_.clear();
    wheel_ = {};
    zoom_factor_ = 1.0f;
    events_.clear();
    events_.reserve(raw.events.size());

    const std::optional<Vec2> before = hover_pos_;
    // A release keeps the position through this frame even when the pointer
    // leaves in the same frame.
    bool released_any = false;
    std::optional<Vec2> last_known = hover_pos_;

    for (const Event& e : raw.events) {
        bool keep = true;
        std::visit(Overload{
                       [&](const event::PointerMoved& m) {
                           if (!m.pos.finite()) {
                               keep = false;  // never reaches ImGui
                               return;
                           }
                           hover_pos_ = m.pos;
                           last_known = m.pos;
                       },
                       [&](const event::PointerButton& b) {
                           // The index is checked before it reaches the per-button arrays, and a
                           // rejected event changes no state.
                           if (!b.pos.finite() || idx(b.button) >= kPointerButtons) {
                               keep = false;
                               return;
                           }
                           hover_pos_ = b.pos;
                           last_known = b.pos;
                           modifiers_ = b.modifiers;
                           auto i = idx(b.button);
                           // The event's own time keeps the real gap between clicks that arrive in
                           // one frame; a negative or non-finite time falls back to the frame's.
                           const double at = b.time >= 0.0 && std::isfinite(b.time) ? b.time : raw.time;
                           if (b.pressed) {
                               // A press and release in one frame leave both pressed_ and
                               // released_ set while down_ ends false, so a quick click is still
                               // visible.
                               pressed_[i] = true;
                               down_[i] = true;
                               click_count_[i] = count_click(i, b, at);
                               if (b.button == PointerButton::Primary) press_origin_ = b.pos;
                           } else {
                               released_[i] = true;
                               // Let go away from where it was pressed: a drag,
                               // which ends the run of clicks.
                               if ((b.pos - run_pos_[i]).length() >= kMultiClickDistance) run_count_[i] = 0;
                               down_[i] = false;
                               released_any = true;
                           }
                       },
                       [&](const event::PointerGone&) { hover_pos_.reset(); },
                       [&](const event::Key& k) {
                           auto i = static_cast<std::size_t>(k.key);
                           if (i == 0 || i >= keys_down_.size()) {
                               keep = false;
                               return;
                           }
                           keys_down_[i] = k.pressed;
                           modifiers_ = k.modifiers;
                       },
                       [&](const event::Text& t) { text_ += t.text; },
                       [&](const event::Wheel& w) {
                           if (!w.delta.finite()) {
                               keep = false;
                               return;
                           }
                           // Everything is brought to points: 3 lines at 20 points per line scroll
                           // 60, and a unit other than point or line counts in screen heights.
                           float s = w.unit == WheelUnit::Point  ? 1.0f
                                     : w.unit == WheelUnit::Line ? points_per_line
                                                                 : screen_size_.y;
                           modifiers_ = w.modifiers;
                           if (w.phase == TouchPhase::Start) phased_scroll_ = true;
                           else if (w.phase == TouchPhase::End || w.phase == TouchPhase::Cancel) phased_scroll_ = false;
                           Vec2 d = w.delta * s;
                           // A mouse wheel turns one way only: with Shift it
                           // scrolls sideways. Gestures keep their own axes.
                           if (w.unit == WheelUnit::Line && w.modifiers.shift && d.x == 0.0f) d = {d.y, 0.0f};
                           if (w.modifiers.command || w.modifiers.ctrl || w.modifiers.mac_cmd) {
                               // One line of travel multiplies the zoom by kWheelZoomPerLine and
                               // one line back divides by it, so the two cancel. The return below
                               // keeps a zooming turn out of wheel_.
                               const float f = std::pow(kWheelZoomPerLine, d.y / points_per_line);
                               if (std::isfinite(f) && f > 0.0f) zoom_factor_ *= f;
                               return;
                           }
                           wheel_ = wheel_ + d;
                           if (!phased_scroll_ && w.phase == TouchPhase::Move && (d.x != 0.0f || d.y != 0.0f))
                               last_unphased_scroll_ = raw.time;
                       },
                       [&](const event::Zoom& z) {
                           if (std::isfinite(z.factor) && z.factor > 0.0f) zoom_factor_ *= z.factor;
                           else keep = false;
                       },
                       [&](const event::Focus& f) { focused_ = f.focused; },
                       [&](const event::Screenshot&) {},
                   },
                   e);
        if (keep) events_.push_back(e);
    }
    // A phased gesture lasts from its Start to its End or Cancel. Unphased scrolling has no end
    // event, so it counts as going on until kScrollGestureIdle has passed since the last movement.
    scroll_gesture_ = phased_scroll_ || raw.time - last_unphased_scroll_ < kScrollGestureIdle;
    interact_pos_ = hover_pos_;
    if (!interact_pos_ && released_any) interact_pos_ = last_known;
    // Net movement, not the path: from x 10 to 50 and back to 30 gives 20. A pointer that was
    // absent before or after the events gives zero, so entering the window causes no jump.
    delta_ = (before && hover_pos_) ? *hover_pos_ - *before : Vec2{};
    // The origin outlives the release by design of this test: in the release frame a widget can
    // still see where the press began, and the next idle frame clears it.
    if (!down_[0] && !released_[0]) press_origin_.reset();
}

namespace {

// A key press that only types its character: what it means to a text field
// arrives as the text event after it.
bool types_text(const event::Key& k) {
    const Modifiers& m = k.modifiers;
    // Shift is not tested, since Shift with a letter still types.
    if (m.ctrl || m.command || m.alt || m.mac_cmd) return false;
    // The range below relies on the numeric order of Key: a value placed between Colon and Z
    // counts as typing.
    const auto v = static_cast<std::uint16_t>(k.key);
    return k.key == Key::Space ||
           (v >= static_cast<std::uint16_t>(Key::Colon) && v <= static_cast<std::uint16_t>(Key::Z));
}

// Events that carry no modifiers give nullopt, and frame_share lets them join a frame whatever its
// modifiers are.
std::optional<Modifiers> modifiers_of(const Event& e) {
    if (const auto* k = std::get_if<event::Key>(&e)) return k->modifiers;
    if (const auto* b = std::get_if<event::PointerButton>(&e)) return b->modifiers;
    if (const auto* w = std::get_if<event::Wheel>(&e)) return w->modifiers;
    return std::nullopt;
}

}  // namespace

// Counts the events at the front of the queue that fit in one frame, stopping at the first that
// clashes with those before it. With equal modifiers and no button awaiting its up, move, press,
// release, move is split into 1, 2 and 1 events: the press may not follow a move, nor the last
// move a button change. The result can be 0 for a queue that is not empty, when its first event
// has to wait for a click to end.
std::size_t frame_share(const std::vector<Event>& queue, const std::array<bool, kPointerButtons>& awaiting_up) {
    std::optional<Modifiers> mods;
    std::array<bool, kPointerButtons> pressed{};
    std::array<bool, kPointerButtons> released{};
    std::array<bool, static_cast<std::size_t>(Key::Last) + 1> key_seen{};
    bool button_changed = false;
    bool moved = false;
    bool wheeled = false;
    bool commanding_key = false;
    // A click the toolkit sees end only in this frame (pressed and released
    // in the last one) acts in this frame: what it opens, a dialog with a
    // field, is drawn before any key of the frame could reach it, so keys wait
    // for the next frame.
    const bool click_ends = std::find(awaiting_up.begin(), awaiting_up.end(), true) != awaiting_up.end();
    std::size_t n = 0;
    for (; n < queue.size(); ++n) {
        const Event& e = queue[n];
        const std::optional<Modifiers> m = modifiers_of(e);
        // InputState holds a single modifiers_ value per frame, so a Shift press and a plain one
        // cannot share a frame.
        if (m && mods && !(*m == *mods)) break;
        const bool cut = std::visit(
            Overload{
                [&](const event::PointerMoved&) { return button_changed; },
                [&](const event::PointerGone&) { return button_changed; },
                [&](const event::PointerButton& b) {
                    const std::size_t i = static_cast<std::size_t>(b.button);
                    // An unknown button must not hold up the queue; begin_frame discards it.
                    if (i >= kPointerButtons) return false;
                    if (moved || wheeled) return true;
                    // pressed_ and released_ hold one flag per button, so press and release fit
                    // together, but a second press of that button, or a press after its release,
                    // waits. Different buttons may change in the same frame.
                    return b.pressed ? awaiting_up[i] || pressed[i] || released[i] : released[i];
                },
                [&](const event::Key& k) {
                    const std::size_t i = static_cast<std::size_t>(k.key);
                    // Releases never wait, but they do mark key_seen below: press, release, press
                    // of one key is cut before the second press.
                    if (!k.pressed || i == 0 || i >= key_seen.size()) return false;
                    return click_ends || button_changed || commanding_key || key_seen[i];
                },
                [&](const event::Text&) { return click_ends || button_changed || commanding_key; },
                [&](const event::Wheel&) { return button_changed; },
                [](const auto&) { return false; },
            },
            e);
        if (cut) break;
        if (m) mods = m;
        if (std::holds_alternative<event::PointerMoved>(e) || std::holds_alternative<event::PointerGone>(e)) {
            moved = true;
        } else if (const auto* b = std::get_if<event::PointerButton>(&e)) {
            const std::size_t i = static_cast<std::size_t>(b->button);
            if (i < kPointerButtons) {
                (b->pressed ? pressed : released)[i] = true;
                button_changed = true;
            }
        } else if (const auto* k = std::get_if<event::Key>(&e)) {
            const std::size_t i = static_cast<std::size_t>(k->key);
            if (i > 0 && i < key_seen.size()) {
                key_seen[i] = true;
                // Typing keys leave the flag alone, so a burst of letters with their text events
                // passes in one frame. Any other press may join that frame too, but the presses
                // and text after it wait until it has acted.
                if (k->pressed && !types_text(*k)) commanding_key = true;
            }
        } else if (std::holds_alternative<event::Wheel>(e)) {
            wheeled = true;
        }
    }
    return n;
}

// Gives the press its place in a run of clicks. A count that came with the event is used as it is;
// 0 means it is worked out here from the time and distance since this button's previous press.
std::uint16_t InputState::count_click(std::size_t i, const event::PointerButton& b, double at) {
    std::uint16_t n = b.clicks;
    if (n == 0) {
        const double gap = at - run_time_[i];
        const bool follows = run_count_[i] > 0 && gap >= 0.0 && gap < kMultiClickSeconds &&
                             (b.pos - run_pos_[i]).length() < kMultiClickDistance;
        // The first click gives 1 and a close follower 2. At the largest 16-bit value the run
        // restarts at 1, as adding one would wrap to 0.
        n = follows && run_count_[i] < UINT16_MAX ? static_cast<std::uint16_t>(run_count_[i] + 1) : 1;
    }
    // Stored for every press, so the next gap is measured from the latest click and not from the
    // start of the run.
    run_time_[i] = at;
    run_pos_[i] = b.pos;
    run_count_[i] = n;
    return n;
}

bool InputState::any_button_down() const {
    for (bool d : down_)
        if (d) return true;
    return false;
}

// Auto-repeats are left out, so holding Tab moves focus one step. The result is a copy that a
// later consume_key does not change.
std::vector<KeyPress> InputState::key_presses() const {
    std::vector<KeyPress> out;
    for (const Event& e : events_)
        if (auto* k = std::get_if<event::Key>(&e); k && k->pressed && !k->repeat) out.push_back({k->key, k->modifiers});
    return out;
}

// Counts auto-repeats, unlike key_presses, and ignores modifiers.
bool InputState::key_pressed(Key key) const {
    for (const Event& e : events_)
        if (auto* k = std::get_if<event::Key>(&e); k && k->pressed && k->key == key) return true;
    return false;
}

bool InputState::key_down(Key key) const {
    auto i = static_cast<std::size_t>(key);
    // Reads the held state, which consume_key leaves alone: a consumed key still reports as down.
    return i < keys_down_.size() && keys_down_[i];
}

// Removes all matching presses of the frame, repeats included, and reports whether there was one.
// Releases stay in events_.
bool InputState::consume_key(Modifiers mods, Key key) {
    bool found = false;
    std::erase_if(events_, [&](const Event& e) {
        auto* k = std::get_if<event::Key>(&e);
        if (k && k->pressed && k->key == key && k->modifiers.matches(mods)) {
            found = true;
            return true;
        }
        return false;
    });
    return found;
}

std::vector<event::Screenshot> InputState::screenshots() const {
    std::vector<event::Screenshot> out;
    for (const Event& e : events_)
        if (auto* s = std::get_if<event::Screenshot>(&e)) out.push_back(*s);
    return out;
}

}  // namespace quorvane::imx
