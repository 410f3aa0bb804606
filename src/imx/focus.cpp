/*
 * Moves focus on key presses, using the order and lock that the previous frame left behind.
 * begin_frame sets the old lock aside, empties the registrations and applies the keys; widgets
 * then register and lock while they draw; end_frame drops a focus nobody registered and saves the
 * order for the next frame's keys.
 */
#include "imx/focus.h"

#include <algorithm>

#include "imx/input.h"

namespace quorvane::imx {

void FocusManager::register_focusable(Id id) {
    // A second registration in the same frame keeps the first place, so move finds an id once.
    if (registered_.insert(id).second) order_.push_back(id);
}

void FocusManager::set_lock(Id id, FocusLock lock) {
    if (focused_ == id) lock_ = lock;
}

void FocusManager::move(int step) {
    if (last_order_.empty()) return;
    auto n = static_cast<int>(last_order_.size());
    int at = -1;
    if (focused_) {
        auto it = std::ranges::find(last_order_, *focused_);
        if (it != last_order_.end()) at = static_cast<int>(it - last_order_.begin());
    }
    // Without a place in the order, a forward step starts at the first widget and a backward one
    // at the last. Adding n wraps negative remainders: at 0 of 4, step −1 gives (−1 + 4) % 4 = 3.
    int next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
    focused_ = last_order_[static_cast<std::size_t>(next)];
}

void FocusManager::begin_frame(InputState& input) {
    last_lock_ = lock_;
    lock_ = {};
    order_.clear();
    registered_.clear();
    // Only a focused widget's keys move focus, and they are read, not
    // consumed: the widget and the shell's shortcuts still see them (a drag
    // cancels on the same Escape that drops focus).
    if (!focused_) return;
    for (const KeyPress& k : input.key_presses()) {
        // An Escape earlier in the list ends the walk, so a Tab after it does not bring focus
        // back.
        if (!focused_) break;
        const bool plain = !k.modifiers.any();
        const bool shift_only = k.modifiers.shift && !k.modifiers.alt && !k.modifiers.ctrl && !k.modifiers.command &&
                                !k.modifiers.mac_cmd;
        switch (k.key) {
        case Key::Tab:
            if (last_lock_.tab) break;
            if (plain) move(1);
            else if (shift_only) move(-1);
            break;
        case Key::Escape:
            if (plain && !last_lock_.escape) focused_.reset();
            break;
        case Key::ArrowRight:
        case Key::ArrowLeft:
            if (plain && !last_lock_.horizontal_arrows) move(k.key == Key::ArrowRight ? 1 : -1);
            break;
        case Key::ArrowDown:
        case Key::ArrowUp:
            if (plain && !last_lock_.vertical_arrows) move(k.key == Key::ArrowDown ? 1 : -1);
            break;
        default: break;
        }
    }
}

void FocusManager::end_frame() {
    if (focused_ && !registered_.contains(*focused_)) focused_.reset();
    last_order_ = order_;
}

}  // namespace quorvane::imx
