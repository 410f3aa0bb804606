#include "imx/access.h"

#include <algorithm>

namespace quorvane::imx {

bool AccessNode::supports(AccessAction a) const { return std::ranges::find(actions, a) != actions.end(); }

AccessNode& AccessTree::set(AccessNode node) {
    for (AccessNode& n : nodes_)
        if (n.id == node.id) return n = std::move(node);
    return nodes_.emplace_back(std::move(node));
}

const AccessNode* AccessTree::find(Id id) const {
    for (const AccessNode& n : nodes_)
        if (n.id == id) return &n;
    return nullptr;
}

std::vector<ActionRequest> ActionQueue::take(Id target, AccessAction action) {
    std::vector<ActionRequest> out;
    std::erase_if(pending_, [&](ActionRequest& r) {
        if (r.target != target || r.action != action) return false;
        out.push_back(std::move(r));
        return true;
    });
    return out;
}

std::vector<ActionRequest> ActionQueue::take_all(Id target) {
    std::vector<ActionRequest> out;
    std::erase_if(pending_, [&](ActionRequest& r) {
        if (r.target != target) return false;
        out.push_back(std::move(r));
        return true;
    });
    return out;
}

}  // namespace quorvane::imx
