/*
 * Keeps the frame's nodes in one vector with an id index beside it, and hands queued requests to
 * their target by moving them out of the pending list.
 */
#include "imx/access.h"

#include <algorithm>

namespace quorvane::imx {

bool AccessNode::supports(AccessAction a) const { return std::ranges::find(actions, a) != actions.end(); }

AccessNode& AccessTree::set(AccessNode node) {
    // The size is read before the append, so it is the place a new node gets; a known id keeps its
    // old place. A later append may reallocate and invalidate returned references.
    const auto [at, added] = index_.try_emplace(node.id, nodes_.size());
    if (!added) return nodes_[at->second] = std::move(node);
    return nodes_.emplace_back(std::move(node));
}

const AccessNode* AccessTree::find(Id id) const {
    const auto at = index_.find(id);
    return at == index_.end() ? nullptr : &nodes_[at->second];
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
