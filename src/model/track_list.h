#pragma once
// TrackList: the session's tracks, a list of Cow<Track> handles that snapshots
// share in pieces. The handles are a ChunkedList (chunks of kChunk behind shared
// pointers, the chunk table shared too), so copying the list copies two
// pointers, and changing one track afterwards clones the table and that track's
// chunk only: a step of an edit costs the same with 5 tracks or 500.
//
// It reads like a std::vector (size, [], at, front, back, iteration, the
// standard algorithms), and reading never copies anything, on a const list or
// not. The writing members (mut(i), mut_range(), find_mut, push_back, insert,
// erase, ...) clone what they reach when it is shared, so a copy never sees them.
//
// A reference or iterator obtained from a writing member is invalidated as a
// std::vector's would be, and also when the list is copied: writing through a
// reference taken before a copy would write into the part the copy shares.
//
// `find(id)` answers by an id table shared between copies and made again only
// after the order or membership changed, checked against the tracks themselves,
// so it gives what a scan from the front gives: the first track with that id.
//
// Threads: as a std::vector. Const members never write anything, so copies may
// be read on other threads while the owner of the list writes through it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "model/chunked_list.h"
#include "model/cow.h"
#include "model/ids.h"
#include "model/track.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

class TrackList {
public:
    using value_type = Cow<Track>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using const_reference = const value_type&;

    // Handles per chunk: an edit copies one chunk and a table of size/kChunk pointers.
    static constexpr std::size_t kChunk = ChunkedList<value_type>::kChunk;

    // Iterators read, as a std::set's do; mut_iterator writes.
    using iterator = IndexIterator<TrackList, true>;
    using const_iterator = iterator;
    using mut_iterator = IndexIterator<TrackList, false>;

    TrackList() = default;
    TrackList(std::initializer_list<value_type> items);
    explicit TrackList(std::vector<value_type> items);
    TrackList(const TrackList&) = default;
    TrackList& operator=(const TrackList&) = default;
    TrackList(TrackList&& other) noexcept;
    TrackList& operator=(TrackList&& other) noexcept;
    TrackList& operator=(std::initializer_list<value_type> items);
    ~TrackList() = default;

    size_type size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }

    const value_type& operator[](size_type i) const noexcept { return items_[i]; }
    // Throws std::out_of_range past the end, as std::vector does.
    const value_type& at(size_type i) const;
    const value_type& front() const noexcept { return (*this)[0]; }
    const value_type& back() const noexcept { return (*this)[size() - 1]; }

    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept;
    const_iterator cend() const noexcept;

    // The handle at i for writing: its chunk is cloned first when shared (the
    // track itself is cloned by the handle's own mut()).
    value_type& mut(size_type i) { return slot(i); }
    // The handles for writing in place (sorting, rotating, writing each one):
    // every handle reached through it clones its chunk when shared, so where
    // only some are written, mut(i) or find_mut on those clones less.
    std::ranges::subrange<mut_iterator> mut_range() noexcept { return {mut_iterator(this, 0), mut_iterator(this, size())}; }

    void push_back(value_type value);
    template <class... Args>
    value_type& emplace_back(Args&&... args) {
        push_back(value_type(std::forward<Args>(args)...));
        return mut(size() - 1);
    }
    void pop_back();
    iterator insert(const_iterator at, value_type value);
    iterator erase(const_iterator at);
    iterator erase(const_iterator first, const_iterator last);
    void clear() noexcept;
    void resize(size_type n);
    // Nothing to reserve: chunks are made as the list grows. Kept for code
    // written against std::vector.
    void reserve(size_type) noexcept {}

    // The position of the first track with that id.
    std::optional<size_type> index_of(TrackId id) const;
    // The handle of the first track with that id; null when none. On a list
    // that is not const it makes the id table again first when it is behind
    // (see refresh_index); it never clones anything.
    const value_type* find(TrackId id) const;
    const value_type* find(TrackId id);
    // The same handle for writing: clones that handle's chunk when shared (not
    // the track: that is the handle's mut()).
    value_type* find_mut(TrackId id);
    // Makes the id table again when the part it does not cover has grown
    // (a lookup there scans). The engine calls it after a change, so readers
    // of the new snapshot look up by table.
    void refresh_index();

    // Same length and the same tracks in order; shared chunks compare by pointer.
    friend bool operator==(const TrackList& a, const TrackList& b) { return a.items_ == b.items_; }

    // Whether both lists hold the same chunk table (a copy not yet written to).
    bool shares_with(const TrackList& other) const noexcept { return items_.shares_with(other.items_); }
    // The chunk table of the handles, not held (see ChunkedList::storage).
    std::weak_ptr<const void> storage() const noexcept { return items_.storage(); }
    // Changes with every write to the list of handles (see ChunkedList::mark):
    // a track written through mut(i) or find_mut moves it, and the track's own
    // handle moves its own mark.
    std::uint64_t mark() const noexcept { return items_.mark(); }
    // The same for the handles [c * kChunk, (c + 1) * kChunk) alone (see
    // ChunkedList::chunk_mark): a reader keeping figures of every track reads
    // again only the tracks of chunks whose mark moved. c < chunks().
    std::uint64_t chunk_mark(size_type c) const noexcept { return items_.chunk_mark(c); }
    size_type chunks() const noexcept { return items_.chunks(); }
    // Whether the element at i sits in a chunk that `other` also holds.
    bool shares_chunk_with(const TrackList& other, size_type i) const noexcept {
        return items_.shares_chunk_with(other.items_, i);
    }

private:
    // Track id -> position of its first track, sorted by id; made whole and never changed.
    using IdIndex = std::vector<std::pair<std::uint64_t, size_type>>;
    static constexpr std::size_t kTouched = 4;
    // Unindexed tail length above which a lookup that may build the table does so.
    static constexpr std::size_t kTailLimit = 8;

    // The handle at i for writing, without noting the write (for moves that
    // mark their whole range as changed).
    value_type& raw_slot(size_type i) { return items_.mut(i); }
    // The handle at i for writing; the id table stops trusting that position.
    value_type& slot(size_type i);
    void touch(size_type i);
    // Positions from `from` on no longer match the id table.
    void invalidate_from(size_type from) noexcept;
    void build_index();
    std::optional<size_type> scan(TrackId id, size_type from) const;

    ChunkedList<value_type> items_;
    // The id table covers positions [0, indexed_) as they were when it was
    // made, except the positions in touched_, which may have been written since.
    std::shared_ptr<const IdIndex> index_;
    size_type indexed_ = 0;
    std::array<size_type, kTouched> touched_{};
    std::uint8_t touched_count_ = 0;
};

static_assert(std::random_access_iterator<TrackList::const_iterator>);
static_assert(std::random_access_iterator<TrackList::mut_iterator>);
static_assert(std::ranges::random_access_range<decltype(std::declval<TrackList&>().mut_range())>);

inline TrackList::const_iterator TrackList::begin() const noexcept { return {this, 0}; }
inline TrackList::const_iterator TrackList::end() const noexcept { return {this, size()}; }
inline TrackList::const_iterator TrackList::cbegin() const noexcept { return {this, 0}; }
inline TrackList::const_iterator TrackList::cend() const noexcept { return {this, size()}; }

inline TrackList::value_type& TrackList::slot(size_type i) {
    touch(i);
    return raw_slot(i);
}

// Removes the tracks `pred` holds for (given const handles), keeping the order
// of the others; answers how many went. Chunks before the first removed track
// stay shared.
template <class Pred>
TrackList::size_type erase_if(TrackList& list, Pred pred) {
    return detail::erase_by_index(list, pred);
}

// The JSON form is that of a list of tracks.
void write_json(json::Writer& w, const TrackList& v);
json::Result<void> read_json(const json::Value& v, TrackList& out);

}  // namespace quorvane::model
