#pragma once
// Keyboard focus between our own widgets (ImGui's keyboard navigation is off).
// Widgets that can take focus register in drawing order each frame. While a
// widget has focus, Tab and Shift+Tab move along that order, Escape clears
// focus, and the arrow keys move it too unless the focused widget locked their
// axis for itself. These keys are read, never consumed.
#include <optional>
#include <unordered_set>
#include <vector>

#include "imx/id.h"

namespace quorvane::imx {

class InputState;

// Which keys the focused widget keeps for itself this frame.
struct FocusLock {
    bool horizontal_arrows = false;
    bool vertical_arrows = false;
    bool tab = false;
    bool escape = false;
};

class FocusManager {
public:
    std::optional<Id> focused() const { return focused_; }
    bool has_focus(Id id) const { return focused_ == id; }
    // Takes effect at once; a request for a widget that does not register this
    // frame lapses at the end of the frame.
    void request_focus(Id id) { focused_ = id; }
    void surrender_focus(Id id) {
        if (focused_ == id) focused_.reset();
    }
    void clear() { focused_.reset(); }

    // A focusable widget drawn this frame, in drawing order.
    void register_focusable(Id id);
    // Only the focused widget may lock; the lock lasts for this frame.
    void set_lock(Id id, FocusLock lock);
    FocusLock lock() const { return lock_; }

    // Start of a frame: applies this frame's Tab, arrow and Escape presses with
    // the previous frame's order and lock.
    void begin_frame(InputState& input);
    // End of a frame: drops focus from a widget that did not register.
    void end_frame();

private:
    void move(int step);

    std::optional<Id> focused_;
    std::vector<Id> order_;       // this frame
    std::unordered_set<Id> registered_;  // order_'s ids, found without a walk
    std::vector<Id> last_order_;  // previous frame
    FocusLock lock_;
    FocusLock last_lock_;
};

}  // namespace quorvane::imx
