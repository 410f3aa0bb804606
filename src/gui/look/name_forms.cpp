#include "gui/look/name_forms.h"

#include <utility>

#include "base/utf8.h"

namespace quorvane::gui::names {

FormCache::FormCache(std::size_t names, std::size_t bytes) : names_(names == 0 ? 1 : names), bytes_(bytes) {
    // Room for a whole generation up front: a lookup never rehashes, and
    // clearing a map keeps its buckets for the next generation.
    young_.reserve(names_);
    old_.reserve(names_);
}

void FormCache::make_room(std::size_t more) {
    if (young_.empty()) return;
    if (young_.size() < names_ && young_bytes_ + more <= bytes_) return;
    old_.clear();
    std::swap(young_, old_);
    old_bytes_ = young_bytes_;
    young_bytes_ = 0;
}

namespace {

// Printable ASCII shows as it is: nothing to escape, reorder or shape.
bool shows_as_is(std::string_view name) noexcept {
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b > 0x7E) return false;
    }
    return true;
}

}  // namespace

std::string_view FormCache::operator()(std::string_view name) {
    // Checked faster than looked up, and never held: a frame that brings
    // thousands of such names into view adds nothing here.
    if (shows_as_is(name)) return name;
    const auto shown = [](const Map::value_type& entry) -> std::string_view {
        return entry.second.same ? std::string_view(entry.first) : std::string_view(entry.second.text);
    };
    if (const auto it = young_.find(name); it != young_.end()) return shown(*it);
    if (const auto it = old_.find(name); it != old_.end()) {
        // Moved, not copied: the node keeps its strings.
        Map::node_type node = old_.extract(it);
        const std::size_t w = node.key().size() + node.mapped().text.size();
        old_bytes_ -= w;
        make_room(w);
        young_bytes_ += w;
        return shown(*young_.insert(std::move(node)).position);
    }
    std::string form = base::screen_line(name);
    const bool same = form == name;
    if (same) form = std::string();
    const std::size_t w = name.size() + form.size();
    make_room(w);
    young_bytes_ += w;
    return shown(*young_.emplace(std::string(name), Form{std::move(form), same}).first);
}

std::string_view on_screen(std::string_view name) {
    thread_local FormCache forms;
    return forms(name);
}

}  // namespace quorvane::gui::names
