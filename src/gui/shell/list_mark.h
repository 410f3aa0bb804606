#pragma once
// ListMark: which written state of the session's lists a window's kept figures
// were read from, for every window that keeps figures between frames (the
// Edit window's rows and marker lanes, the side panels' clip list).
#include <algorithm>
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
// A figure that reads some fields of a list's elements (the rows read a
// track's height, not its fader) also gives those fields, as numbers: when a
// mark moved, the figure is kept if they are the same as when it was read.
class ListMark {
public:
    using Marks = std::span<const std::uint64_t>;

    // Whether the kept figures were read from lists with these marks.
    bool same(Marks lists) const noexcept { return known_ && std::ranges::equal(lists, whole_) && by_parts_.empty(); }
    bool same(std::initializer_list<std::uint64_t> lists) const noexcept { return same(Marks(lists.begin(), lists.size())); }

    // The same for figures that read `whole` lists whole and only some fields
    // of the elements of the `by_parts` lists: when a `by_parts` mark moved
    // (and no `whole` one), `read_parts(std::vector<std::uint64_t>&)` appends
    // those fields, and when they are the ones the figures were read from, the
    // new marks are kept and the figures stay. When it answers false the
    // caller reads the figures anew and calls set() with the same marks.
    template <class ReadParts>
    bool same(Marks whole, Marks by_parts, ReadParts&& read_parts) {
        const bool whole_same = known_ && std::ranges::equal(whole, whole_);
        if (whole_same && std::ranges::equal(by_parts, by_parts_)) return true;
        next_parts_.clear();
        read_parts(next_parts_);
        if (!whole_same || next_parts_ != parts_) return false;
        by_parts_.assign(by_parts.begin(), by_parts.end());
        return true;
    }
    template <class ReadParts>
    bool same(Marks whole, std::initializer_list<std::uint64_t> by_parts, ReadParts&& read_parts) {
        return same(whole, Marks(by_parts.begin(), by_parts.size()), std::forward<ReadParts>(read_parts));
    }

    // The figures were read anew from lists with these marks (and, after the
    // second form of same(), from the parts it read).
    void set(Marks whole, Marks by_parts = {}) {
        whole_.assign(whole.begin(), whole.end());
        by_parts_.assign(by_parts.begin(), by_parts.end());
        parts_.swap(next_parts_);
        next_parts_.clear();
        known_ = true;
        ++builds_;
    }
    void set(std::initializer_list<std::uint64_t> lists) { set(Marks(lists.begin(), lists.size())); }

    // How many times the figures were read anew.
    std::uint64_t builds() const noexcept { return builds_; }

private:
    std::vector<std::uint64_t> whole_;
    std::vector<std::uint64_t> by_parts_;
    std::vector<std::uint64_t> parts_;
    std::vector<std::uint64_t> next_parts_;
    std::uint64_t builds_ = 0;
    bool known_ = false;
};

}  // namespace quorvane::gui
