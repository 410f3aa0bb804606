#pragma once
// A list of plain values held in shared chunks, for the session's lists that
// grow with the user's work (the memory locations). Copying a list copies a
// table of chunk pointers; writing one element clones its chunk only. So the
// undo history's snapshots, each a copy of the session, share all but the
// chunks a step changed, instead of each holding the whole list.
//
// Reading is as from a std::vector, and reads never copy anything, whether the
// list is const or not: operator[], at, front, back and iteration give const
// references. Writing an element in place goes through one door, mut(i) (or
// mut_range() for algorithms that move elements about), which clones the chunk
// it lands in when that chunk is shared, so every write is visible as one.
//
// Each chunk has a mark of its own beside its pointer in the chunk table, moved
// by every write that reaches the chunk, so a reader that keeps figures of
// every element (one per track) finds the few written since in the table
// alone, instead of reading every element.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ranges>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/cow.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/cow.h"

namespace quorvane::model {

// A random-access iterator over any list read by index (`ChunkedList`,
// `TrackList`): it holds the list and a position and reads through the list's
// operator[]; the writing form (Const false, from mut_range()) goes through the
// list's mut(i) instead.
template <class List, bool Const>
class IndexIterator;

template <class T>
class ChunkedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using const_reference = const T&;

    static constexpr std::size_t kChunk = 32;

    // Iterators read, as a std::set's do; mut_iterator writes.
    using iterator = IndexIterator<ChunkedList, true>;
    using const_iterator = iterator;
    using mut_iterator = IndexIterator<ChunkedList, false>;

    ChunkedList() = default;
    ChunkedList(std::initializer_list<T> items) {
        for (const auto& item : items) push_back(item);
    }
    explicit ChunkedList(std::vector<T> items) {
        for (auto& item : items) push_back(std::move(item));
    }
    ChunkedList(const ChunkedList&) = default;
    ChunkedList& operator=(const ChunkedList&) = default;
    ChunkedList(ChunkedList&& other) noexcept
        : spine_(std::move(other.spine_)), size_(std::exchange(other.size_, 0)), mark_(std::exchange(other.mark_, 0)) {}
    ChunkedList& operator=(ChunkedList&& other) noexcept {
        if (this != &other) {
            spine_ = std::move(other.spine_);
            size_ = std::exchange(other.size_, 0);
            mark_ = std::exchange(other.mark_, 0);
        }
        return *this;
    }
    ChunkedList& operator=(std::initializer_list<T> items) {
        *this = ChunkedList(items);
        return *this;
    }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    const T& operator[](size_type i) const noexcept { return (*(*spine_)[i / kChunk].chunk)[i % kChunk]; }
    const T& at(size_type i) const {
        if (i >= size_) throw std::out_of_range("ChunkedList::at");
        return (*this)[i];
    }
    const T& front() const noexcept { return (*this)[0]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }
    const_iterator cbegin() const noexcept { return {this, 0}; }
    const_iterator cend() const noexcept { return {this, size_}; }

    // The element at i for writing: its chunk (and the chunk table) is cloned
    // first when a copy shares it. The reference is invalidated as a
    // std::vector's would be, and also when the list is copied.
    T& mut(size_type i) { return chunk_mut(i / kChunk)[i % kChunk]; }
    // The elements for writing in place (sorting, rotating, writing each one):
    // every element reached through it clones its chunk when shared, so where
    // only some are written, mut(i) on those clones less.
    std::ranges::subrange<mut_iterator> mut_range() noexcept { return {mut_iterator(this, 0), mut_iterator(this, size_)}; }

    void push_back(T value) {
        if (size_ % kChunk == 0) {
            auto chunk = std::make_shared<Chunk>();
            chunk->reserve(kChunk);
            spine_mut().push_back({std::move(chunk), base::fresh_mark()});
        }
        chunk_mut(size_ / kChunk).push_back(std::move(value));
        ++size_;
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        push_back(T(std::forward<Args>(args)...));
        return mut(size_ - 1);
    }
    void pop_back() {
        --size_;
        // A last chunk of one element goes whole, without being cloned first.
        if (size_ % kChunk == 0)
            spine_mut().pop_back();
        else
            chunk_mut(size_ / kChunk).pop_back();
    }
    // Only the chunks from `at` on are written.
    iterator insert(const_iterator at, T value) {
        const size_type pos = at.index();
        push_back(std::move(value));
        for (size_type i = size_ - 1; i > pos; --i) {
            using std::swap;
            swap(mut(i), mut(i - 1));
        }
        return iterator(this, pos);
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        const size_type from = first.index();
        const size_type count = last.index() - from;
        for (size_type i = from; i + count < size_; ++i) mut(i) = std::move(mut(i + count));
        for (size_type i = 0; i < count; ++i) pop_back();
        return iterator(this, from);
    }
    void clear() noexcept {
        spine_.reset();
        size_ = 0;
        mark_ = base::fresh_mark();
    }
    // Nothing to reserve: chunks are made as the list grows.
    void reserve(size_type) noexcept {}

    // Same values in order; shared chunks compare by pointer.
    friend bool operator==(const ChunkedList& a, const ChunkedList& b) {
        if (a.size_ != b.size_) return false;
        if (a.size_ == 0 || a.spine_ == b.spine_) return true;
        for (std::size_t c = 0; c < a.spine_->size(); ++c) {
            const auto& x = (*a.spine_)[c].chunk;
            const auto& y = (*b.spine_)[c].chunk;
            if (x != y && !(*x == *y)) return false;
        }
        return true;
    }

    // Whether both lists hold the same chunk table (a copy not yet written to).
    bool shares_with(const ChunkedList& other) const noexcept { return spine_ == other.spine_; }
    // The chunk table, not held: tells this list's storage from another's
    // (the weak reference keeps its address from being taken again) without
    // making the next write copy the table, as a kept copy of the list would.
    // A write in place keeps it; empty for a list that never held anything.
    std::weak_ptr<const void> storage() const noexcept { return spine_; }
    // Changes with every write (in place or into a clone), the same for copies
    // not written since (see base::fresh_mark): what a figure read from the
    // list is keyed on.
    std::uint64_t mark() const noexcept { return mark_; }
    // The same for chunk c alone (elements [c * kChunk, (c + 1) * kChunk)):
    // every write that reaches one of its elements moves it, as it moves the
    // list's. Read from the chunk table, not the chunk. c < chunks().
    std::uint64_t chunk_mark(size_type c) const noexcept { return (*spine_)[c].mark; }
    size_type chunks() const noexcept { return (size_ + kChunk - 1) / kChunk; }
    // Whether the element at i sits in a chunk that `other` also holds.
    bool shares_chunk_with(const ChunkedList& other, size_type i) const noexcept {
        if (i >= size_ || i >= other.size_) return false;
        return (*spine_)[i / kChunk].chunk == (*other.spine_)[i / kChunk].chunk;
    }

private:
    using Chunk = std::vector<T>;
    // A chunk and its mark: the mark sits in the table, so comparing every
    // chunk's mark reads one block (a chunk may be anywhere in memory).
    struct Slot {
        std::shared_ptr<Chunk> chunk;
        std::uint64_t mark = 0;
    };
    using Spine = std::vector<Slot>;

    // Both clone unless this list is the sole owner; see sole_owner() in
    // cow.h for why a use count read here is safe with readers on other threads.
    Spine& spine_mut() {
        mark_ = base::fresh_mark();
        if (!spine_)
            spine_ = std::make_shared<Spine>();
        else if (!detail::sole_owner(spine_))
            spine_ = std::make_shared<Spine>(*spine_);
        return *spine_;
    }
    // Every door that writes an element passes here, so the chunk's mark
    // moves with each write (when the reference is handed out, as the list's
    // does in spine_mut).
    Chunk& chunk_mut(size_type c) {
        Slot& slot = spine_mut()[c];
        if (!detail::sole_owner(slot.chunk)) slot.chunk = std::make_shared<Chunk>(*slot.chunk);
        slot.mark = base::fresh_mark();
        return *slot.chunk;
    }

    std::shared_ptr<Spine> spine_;
    size_type size_ = 0;
    std::uint64_t mark_ = 0;
};

template <class List, bool Const>
class IndexIterator {
    using Owner = std::conditional_t<Const, const List, List>;
    using size_type = typename List::size_type;

public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = typename List::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    IndexIterator() = default;
    IndexIterator(Owner* list, size_type i) noexcept : list_(list), i_(i) {}
    operator IndexIterator<List, true>() const noexcept
        requires(!Const)
    {
        return IndexIterator<List, true>(list_, i_);
    }

    // A writing iterator clones the element's chunk when it is read through.
    reference operator*() const { return at(i_); }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return at(i_ + static_cast<size_type>(n)); }
    size_type index() const noexcept { return i_; }

    IndexIterator& operator++() noexcept {
        ++i_;
        return *this;
    }
    IndexIterator operator++(int) noexcept {
        IndexIterator t = *this;
        ++i_;
        return t;
    }
    IndexIterator& operator--() noexcept {
        --i_;
        return *this;
    }
    IndexIterator operator--(int) noexcept {
        IndexIterator t = *this;
        --i_;
        return t;
    }
    IndexIterator& operator+=(difference_type n) noexcept {
        i_ += static_cast<size_type>(n);
        return *this;
    }
    IndexIterator& operator-=(difference_type n) noexcept {
        i_ -= static_cast<size_type>(n);
        return *this;
    }
    friend IndexIterator operator+(IndexIterator it, difference_type n) noexcept { return it += n; }
    friend IndexIterator operator+(difference_type n, IndexIterator it) noexcept { return it += n; }
    friend IndexIterator operator-(IndexIterator it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) noexcept {
        return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const IndexIterator& a, const IndexIterator& b) noexcept { return a.i_ == b.i_; }
    friend std::strong_ordering operator<=>(const IndexIterator& a, const IndexIterator& b) noexcept {
        return a.i_ <=> b.i_;
    }

private:
    reference at(size_type i) const {
        if constexpr (Const)
            return (*list_)[i];
        else
            return list_->mut(i);
    }

    Owner* list_ = nullptr;
    size_type i_ = 0;
};

namespace detail {

// erase_if for lists read by index: the kept values move down through the
// list's mut(i), so nothing before the first removed value is written.
template <class List, class Pred>
typename List::size_type erase_by_index(List& list, Pred pred) {
    typename List::size_type first = 0;
    while (first < list.size() && !pred(list[first])) ++first;
    if (first == list.size()) return 0;
    typename List::size_type kept = first;
    for (auto i = first + 1; i < list.size(); ++i) {
        if (pred(list[i])) continue;
        list.mut(kept) = std::move(list.mut(i));
        ++kept;
    }
    const auto removed = list.size() - kept;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
    return removed;
}

}  // namespace detail

// Removes the values `pred` holds for (given const references), keeping the
// order of the others; answers how many went. Chunks before the first removed
// value stay shared.
template <class T, class Pred>
typename ChunkedList<T>::size_type erase_if(ChunkedList<T>& list, Pred pred) {
    return detail::erase_by_index(list, pred);
}

// The JSON form is an array of the values.
template <class T>
void write_json(json::Writer& w, const ChunkedList<T>& v) {
    using json::write_json;
    w.begin_array();
    for (const auto& item : v) write_json(w, item);
    w.end_array();
}

template <class T>
json::Result<void> read_json(const json::Value& v, ChunkedList<T>& out) {
    using json::read_json;
    std::vector<T> items;
    if (auto r = read_json(v, items); !r) return r;
    out = ChunkedList<T>(std::move(items));
    return {};
}

}  // namespace quorvane::model
