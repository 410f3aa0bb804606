#pragma once
// The accessibility tree, rebuilt every frame from what widgets say about
// themselves, and the queue of action requests (from assistive tools or a
// control client) that the addressed widgets consume during the frame.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "imx/geometry.h"
#include "imx/id.h"

namespace quorvane::imx {

enum class Role : std::uint8_t {
    Generic, Window, Label, Button, CheckBox, Tab, TabList, Splitter, Slider, Menu, MenuItem, ScrollArea, TextInput,
};
enum class Orientation : std::uint8_t { Horizontal, Vertical };

enum class AccessAction : std::uint8_t { Click, Focus, Increment, Decrement, SetValue, ShowContextMenu };

struct AccessNode {
    Id id;
    Role role = Role::Generic;
    std::string name;
    std::optional<double> value;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> step;
    std::optional<Orientation> orientation;
    Rect bounds;
    bool focused = false;
    bool selected = false;
    bool disabled = false;
    std::vector<AccessAction> actions;  // supported

    bool supports(AccessAction a) const;

    static AccessNode make(Id id, Role role, std::string name, Rect bounds) {
        AccessNode n;
        n.id = id;
        n.role = role;
        n.name = std::move(name);
        n.bounds = bounds;
        return n;
    }
};

struct ActionRequest {
    Id target;
    AccessAction action = AccessAction::Click;
    std::variant<std::monostate, double, std::string> data;
};

class AccessTree {
public:
    // Adds or replaces the node of `node.id` for this frame. Nodes are found
    // by id through an index, so a frame of n nodes costs n, not n².
    AccessNode& set(AccessNode node);
    const AccessNode* find(Id id) const;
    const std::vector<AccessNode>& nodes() const { return nodes_; }
    void clear() {
        nodes_.clear();
        index_.clear();
    }

private:
    std::vector<AccessNode> nodes_;
    std::unordered_map<Id, std::size_t> index_;  // id -> place in nodes_
};

class ActionQueue {
public:
    void push(ActionRequest r) { pending_.push_back(std::move(r)); }
    // Removes and returns the requests for `target` of the given kind, in order.
    std::vector<ActionRequest> take(Id target, AccessAction action);
    // Removes and returns every request for `target`.
    std::vector<ActionRequest> take_all(Id target);
    std::size_t size() const { return pending_.size(); }
    void clear() { pending_.clear(); }

private:
    std::vector<ActionRequest> pending_;
};

}  // namespace quorvane::imx
