/*
 * Keeps a list of shared track handles together with a sorted table from track id to position. The
 * table covers a leading part of the list, of length indexed_, and up to four positions in it may
 * be marked as written since. Writes to a handle mark its position, while inserting and removing
 * shorten the covered part; appended tracks lie beyond it and need no bookkeeping. A lookup
 * combines the table, the marked positions and a scan of the rest so that the first match wins.
 * The table itself is never edited, because copies of the list may hold the same one.
 */
#include "model/track_list.h"

#include <algorithm>
#include <stdexcept>

#include "json/record.h"
#include "json/writer.h"

namespace quorvane::model {

TrackList::TrackList(std::initializer_list<value_type> items) {
    for (const auto& item : items) push_back(item);
}

TrackList::TrackList(std::vector<value_type> items) {
    for (auto& item : items) push_back(std::move(item));
}

// The source has lost its table, so its covered length and touched count go to 0 with it. The
// touched_ array may keep old values, as it is read only up to the count.
TrackList::TrackList(TrackList&& other) noexcept
    : items_(std::move(other.items_)),
      index_(std::move(other.index_)),
      indexed_(std::exchange(other.indexed_, 0)),
      touched_(other.touched_),
      touched_count_(std::exchange(other.touched_count_, 0)) {}

TrackList& TrackList::operator=(TrackList&& other) noexcept {
    if (this != &other) {
        items_ = std::move(other.items_);
        index_ = std::move(other.index_);
        indexed_ = std::exchange(other.indexed_, 0);
        touched_ = other.touched_;
        touched_count_ = std::exchange(other.touched_count_, 0);
    }
    return *this;
}

TrackList& TrackList::operator=(std::initializer_list<value_type> items) {
    *this = TrackList(items);
    return *this;
}

const TrackList::value_type& TrackList::at(size_type i) const {
    if (i >= size()) throw std::out_of_range("TrackList::at");
    return (*this)[i];
}

// ---- Changing membership ---------------------------------------------------------------

void TrackList::push_back(value_type value) { items_.push_back(std::move(value)); }

void TrackList::pop_back() {
    items_.pop_back();
    // Only the removed last position stops being covered; the rest of the table stays good.
    invalidate_from(size());
}

// Moving handles moves pointers only; no track is touched.
TrackList::iterator TrackList::insert(const_iterator at, value_type value) {
    const size_type pos = at.index();
    items_.insert(items_.cbegin() + static_cast<difference_type>(pos), std::move(value));
    // Every track from pos on has moved up by one, so table entries from there are out of date,
    // while those before it still hold.
    invalidate_from(pos);
    return iterator(this, pos);
}

TrackList::iterator TrackList::erase(const_iterator at) { return erase(at, at + 1); }

TrackList::iterator TrackList::erase(const_iterator first, const_iterator last) {
    const size_type from = first.index();
    // An empty range returns before anything is written, which keeps shared chunks shared and the
    // table whole.
    if (last.index() == from) return iterator(this, from);
    const auto begin = items_.cbegin();
    items_.erase(begin + static_cast<difference_type>(from), begin + static_cast<difference_type>(last.index()));
    invalidate_from(from);
    return iterator(this, from);
}

void TrackList::clear() noexcept {
    items_.clear();
    index_.reset();
    indexed_ = 0;
    touched_count_ = 0;
}

void TrackList::resize(size_type n) {
    while (size() > n) pop_back();
    while (size() < n) push_back(value_type());
}

// ---- Lookup by id ------------------------------------------------------------------------

void TrackList::touch(size_type i) {
    // Positions past the covered part are scanned as they are now, so a write there needs no note.
    if (i >= indexed_) return;
    const auto begin = touched_.begin();
    const auto end = begin + touched_count_;
    if (std::find(begin, end, i) != end) return;
    // The fifth distinct position no longer fits. With 100 positions covered, 5, 9, 20 and 30
    // touched and a write to 12, coverage shrinks to 5 and the touched list empties.
    if (touched_count_ < kTouched) {
        touched_[touched_count_++] = i;
        return;
    }
    // Too many to follow one by one: the table stops at the first written position.
    invalidate_from(std::min(i, *std::min_element(begin, end)));
}

void TrackList::invalidate_from(size_type from) noexcept {
    if (from >= indexed_) return;
    // Shortening the length is enough: index_of ignores entries at or beyond it, and the shared
    // table is left alone.
    indexed_ = from;
    const auto end = std::remove_if(touched_.begin(), touched_.begin() + touched_count_,
                                    [&](size_type t) { return t >= from; });
    touched_count_ = static_cast<std::uint8_t>(end - touched_.begin());
    if (indexed_ == 0) index_.reset();
}

void TrackList::build_index() {
    // Built as a new object, since copies of the list may still be reading the old table.
    auto index = std::make_shared<IdIndex>();
    index->reserve(size());
    // Pairs of id and position: ids 7, 3, 7 give (7,0), (3,1), (7,2), which sort to (3,1), (7,0),
    // (7,2) and end as (3,1), (7,0).
    for (size_type i = 0; i < size(); ++i) index->emplace_back((*this)[i]->id.value, i);
    // Stable, so of equal ids the first position comes first and is the one kept.
    std::stable_sort(index->begin(), index->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    index->erase(std::unique(index->begin(), index->end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 index->end());
    index_ = std::move(index);
    indexed_ = size();
    touched_count_ = 0;
}

void TrackList::refresh_index() {
    // Up to eight uncovered tracks are left to scanning, so a list that short never gets a table.
    // indexed_ never exceeds size(), so the subtraction cannot wrap.
    if (size() - indexed_ > kTailLimit) build_index();
}

std::optional<TrackList::size_type> TrackList::scan(TrackId id, size_type from) const {
    for (size_type i = from; i < size(); ++i)
        if ((*this)[i]->id == id) return i;
    return std::nullopt;
}

std::optional<TrackList::size_type> TrackList::index_of(TrackId id) const {
    if (!index_) return scan(id, 0);
    // Positions below indexed_ hold what they held when the table was made,
    // except the touched ones, which are checked as they are now.
    std::optional<size_type> first_touched;
    for (std::uint8_t k = 0; k < touched_count_; ++k) {
        const size_type t = touched_[k];
        // Touched positions are kept in the order they were written, so the smallest match has to
        // be picked out.
        if ((*this)[t]->id == id && (!first_touched || t < *first_touched)) first_touched = t;
    }
    const auto hit = std::lower_bound(index_->begin(), index_->end(), id.value,
                                      [](const auto& entry, std::uint64_t v) { return entry.first < v; });
    // An entry at or past indexed_ is stale and is treated as no hit.
    if (hit != index_->end() && hit->first == id.value && hit->second < indexed_) {
        const size_type at = hit->second;
        const bool at_touched =
            std::find(touched_.begin(), touched_.begin() + touched_count_, at) != touched_.begin() + touched_count_;
        // An untouched entry still holds its id, and only a touched position can now come before
        // it: with the table saying 5 and position 2 since given that id, the answer is 2.
        if (!at_touched) return first_touched && *first_touched < at ? *first_touched : at;
        if (first_touched && *first_touched <= at) return first_touched;
        // The first track of that id was written over: a later untouched one of
        // the same id is not in the table, so only a scan can tell.
        return scan(id, 0);
    }
    // No untouched position in the covered part has that id.
    if (first_touched) return first_touched;
    // The covered part has been ruled out, so only the tail is left to search.
    return scan(id, indexed_);
}

const TrackList::value_type* TrackList::find(TrackId id) const {
    const auto at = index_of(id);
    return at ? &(*this)[*at] : nullptr;
}

const TrackList::value_type* TrackList::find(TrackId id) {
    refresh_index();
    const auto at = index_of(id);
    return at ? &(*this)[*at] : nullptr;
}

TrackList::value_type* TrackList::find_mut(TrackId id) {
    refresh_index();
    const auto at = index_of(id);
    // slot() marks the position before handing out the handle, because the caller may change the
    // track's id through it.
    return at ? &slot(*at) : nullptr;
}

// ---- JSON -------------------------------------------------------------------

void write_json(json::Writer& w, const TrackList& v) {
    w.begin_array();
    for (const auto& track : v) write_json(w, track);
    w.end_array();
}

json::Result<void> read_json(const json::Value& v, TrackList& out) {
    // Read into a separate vector first, so an error leaves out unchanged.
    std::vector<Cow<Track>> items;
    if (auto r = json::read_json(v, items); !r) return r;
    out = TrackList(std::move(items));
    return {};
}

}  // namespace quorvane::model
