#pragma once
// Per-context temporary memory: values kept across frames, keyed by an id and
// the value's type, never saved. A key holds at most one value of each type.
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

#include "imx/id.h"

namespace quorvane::imx {

class TempStore {
public:
    template <class T>
    T* get(Id id) {
        auto it = items_.find({id, typeid(T)});
        return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <class T>
    void insert(Id id, T value) {
        items_[{id, typeid(T)}] = std::make_shared<T>(std::move(value));
    }
    template <class T>
    T& get_or_default(Id id) {
        if (T* p = get<T>(id)) return *p;
        auto p = std::make_shared<T>();
        T& ref = *p;
        items_[{id, typeid(T)}] = std::move(p);
        return ref;
    }
    template <class T>
    std::optional<T> take(Id id) {
        auto it = items_.find({id, typeid(T)});
        if (it == items_.end()) return std::nullopt;
        std::optional<T> out(std::move(*static_cast<T*>(it->second.get())));
        items_.erase(it);
        return out;
    }
    template <class T>
    void remove(Id id) {
        items_.erase({id, typeid(T)});
    }
    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }

private:
    std::map<std::pair<Id, std::type_index>, std::shared_ptr<void>> items_;
};

}  // namespace quorvane::imx
