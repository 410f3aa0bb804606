#pragma once
// ListMark: which written state of the session's lists a window's kept figures
// were read from, for every window that keeps figures between frames (the
// Edit window's rows and marker lanes, the side panels' clip list).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

namespace quorvane::gui {

// The marks of the lists a figure was read from, without holding the lists:
// every copy-on-write list takes a fresh mark with each write, in place or
// into its clone, and keeps it while it is only read or copied (a view change
// copies the session's root and keeps every list's mark), so a figure is good
// while the marks stay. Only a write to a list the figure reads moves them:
// a fader drag or an automation write rebuilds nothing that reads neither.
//
// A figure may also read some fields of each element of one chunked list of
// copy-on-write handles (the rows read a track's height, not its fader): when
// that list's mark moved, the chunks whose mark moved are looked into, their
// elements whose own mark moved are read again, and the figure is kept if
// their fields are the same as when it was read. So a fader drag compares one
// track's fields, not every track's, and reads the marks of one chunk's
// handles: the chunk marks sit together in the list's table, while each
// handle's mark sits with its value, one heap block per track.
class ListMark {
public:
    using Marks = std::span<const std::uint64_t>;

    // Whether the kept figures were read from lists with these marks.
    bool same(Marks lists) const noexcept { return known_ && std::ranges::equal(lists, whole_); }
    bool same(std::initializer_list<std::uint64_t> lists) const noexcept { return same(Marks(lists.begin(), lists.size())); }

    // The same for figures that read the `whole` lists whole and, of each
    // handle of `list`, the `width` numbers `fields(handle, out)` writes. When
    // it answers false the caller reads the figures anew and calls set().
    // `list` gives the marks of its chunks of List::kChunk elements
    // (chunks(), chunk_mark(c)) besides its own and its handles'.
    template <class List, class Fields>
    bool same(Marks whole, const List& list, std::size_t width, Fields&& fields) {
        constexpr std::size_t kChunk = List::kChunk;
        const std::size_t n = list.size();
        next_list_ = list.mark();
        if (known_ && std::ranges::equal(whole, whole_) && width == width_ && n == element_marks_.size()) {
            if (next_list_ == list_) return true;
            bool kept = true;
            scratch_.resize(width);
            // Same element count, so the same number of chunks.
            for (std::size_t c = 0; c < chunk_marks_.size() && kept; ++c) {
                const std::uint64_t cm = list.chunk_mark(c);
                if (cm == chunk_marks_[c]) continue;
                const std::size_t end = std::min(n, (c + 1) * kChunk);
                for (std::size_t i = c * kChunk; i < end && kept; ++i) {
                    const std::uint64_t m = list[i].mark();
                    if (m == element_marks_[i]) continue;
                    fields(list[i], scratch_.data());
                    kept = std::equal(scratch_.begin(), scratch_.end(),
                                      element_fields_.begin() + static_cast<std::ptrdiff_t>(i * width));
                    element_marks_[i] = m;  // the same fields: the new mark stands for them
                }
                if (kept) chunk_marks_[c] = cm;
            }
            if (kept) {
                list_ = next_list_;
                return true;
            }
        }
        width_ = width;
        next_chunk_marks_.resize(list.chunks());
        for (std::size_t c = 0; c < next_chunk_marks_.size(); ++c) next_chunk_marks_[c] = list.chunk_mark(c);
        next_marks_.resize(n);
        next_fields_.resize(n * width);
        for (std::size_t i = 0; i < n; ++i) {
            next_marks_[i] = list[i].mark();
            fields(list[i], next_fields_.data() + i * width);
        }
        return false;
    }

    // The figures were read anew from lists with these marks (and, after the
    // second form of same(), from the list and fields it read).
    void set(Marks whole) {
        whole_.assign(whole.begin(), whole.end());
        list_ = next_list_;
        chunk_marks_.swap(next_chunk_marks_);
        element_marks_.swap(next_marks_);
        element_fields_.swap(next_fields_);
        next_chunk_marks_.clear();
        next_marks_.clear();
        next_fields_.clear();
        known_ = true;
        ++builds_;
    }
    void set(std::initializer_list<std::uint64_t> lists) { set(Marks(lists.begin(), lists.size())); }

    // How many times the figures were read anew.
    std::uint64_t builds() const noexcept { return builds_; }

private:
    std::vector<std::uint64_t> whole_;
    std::uint64_t list_ = 0, next_list_ = 0;
    std::size_t width_ = 0;
    std::vector<std::uint64_t> chunk_marks_, element_marks_, element_fields_;
    std::vector<std::uint64_t> next_chunk_marks_, next_marks_, next_fields_;
    std::vector<std::uint64_t> scratch_;
    std::uint64_t builds_ = 0;
    bool known_ = false;
};

}  // namespace quorvane::gui
