#pragma once
// A small least-recently-used cache of shared values: a queue, oldest at the front. Sized for a few hundred
// entries at most, so a linear search beats any index.
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

namespace quorvane::video {

template <class Key, class Value>
class Lru {
public:
    explicit Lru(std::size_t capacity) : capacity_(capacity) {}

    // A hit becomes the newest entry.
    std::shared_ptr<const Value> get(const Key& key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                auto entry = std::move(*it);
                entries_.erase(it);
                entries_.push_back(std::move(entry));
                return entries_.back().second;
            }
        }
        return nullptr;
    }

    void put(const Key& key, std::shared_ptr<const Value> value) {
        std::erase_if(entries_, [&key](const auto& e) { return e.first == key; });
        entries_.emplace_back(key, std::move(value));
        while (entries_.size() > capacity_) entries_.pop_front();
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool contains(const Key& key) const noexcept {
        for (const auto& e : entries_)
            if (e.first == key) return true;
        return false;
    }

private:
    std::deque<std::pair<Key, std::shared_ptr<const Value>>> entries_;
    std::size_t capacity_;
};

}  // namespace quorvane::video
