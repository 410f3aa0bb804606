#include "imx/focus.h"

#include <algorithm>

#include "imx/input.h"

namespace quorvane::imx {

void FocusManager::register_focusable(Id id) {
    if (std::ranges::find(order_, id) == order_.end()) order_.push_back(id);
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
    int next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
    focused_ = last_order_[static_cast<std::size_t>(next)];
}

void FocusManager::begin_frame(InputState& input) {
    last_lock_ = lock_;
    lock_ = {};
    order_.clear();
    Modifiers shift;
    shift.shift = true;
    if (!last_lock_.tab) {
        if (input.consume_key(Modifiers::none(), Key::Tab)) move(1);
        if (input.consume_key(shift, Key::Tab)) move(-1);
    }
    if (focused_) {
        if (!last_lock_.escape && input.consume_key(Modifiers::none(), Key::Escape)) focused_.reset();
        if (focused_ && !last_lock_.horizontal_arrows) {
            if (input.consume_key(Modifiers::none(), Key::ArrowRight)) move(1);
            if (input.consume_key(Modifiers::none(), Key::ArrowLeft)) move(-1);
        }
        if (focused_ && !last_lock_.vertical_arrows) {
            if (input.consume_key(Modifiers::none(), Key::ArrowDown)) move(1);
            if (input.consume_key(Modifiers::none(), Key::ArrowUp)) move(-1);
        }
    }
}

void FocusManager::end_frame() {
    if (focused_ && std::ranges::find(order_, *focused_) == order_.end()) focused_.reset();
    last_order_ = order_;
}

}  // namespace quorvane::imx
