/*
 * Keeps decoded frames for as long as they serve as references or wait for output, and builds
 * reference lists from them. The shared state is the entries vector: an entry stays until it is
 * both unmarked and output, and pruning then erases it. Storing a reference picture first updates
 * the marking of older entries, then bumps to make room, appends the picture and bumps down to the
 * reorder depth. Gaps in frame_num are filled with placeholder entries that pass through the same
 * sliding window. List construction changes no entry and works on indices into the span it
 * receives.
 */
#include "video/h264/dpb.h"

#include <algorithm>

namespace quorvane::video::h264 {

namespace {

// PicNum (= FrameNumWrap) of a short-term entry; 32-bit and wrapping.
std::uint32_t pic_num_u32(const DpbEntry& e, std::uint32_t cur, std::uint32_t max_frame_num) {
    // With cur 2 and max_frame_num 16, frame_num 14 becomes -2 modulo 2^32, the same value
    // apply_mmcos gets from 2 - 4, so equality holds although both sides wrapped.
    return e.frame_num > cur ? e.frame_num - max_frame_num : e.frame_num;
}

// The same for ordering and for comparing with modification results.
std::int64_t pic_num_i64(const DpbEntry& e, std::uint32_t cur, std::uint32_t max_frame_num) {
    // Signed, because ordering needs a wrapped frame number to sort below 0: the unsigned form of
    // -2 would rank as the newest picture.
    return e.frame_num > cur ? std::int64_t{e.frame_num} - max_frame_num : std::int64_t{e.frame_num};
}

}  // namespace

bool Dpb::bump(std::vector<Output>& out) {
    std::size_t best = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].waiting_for_output) continue;
        if (best == entries.size() || entries[i].poc < entries[best].poc) best = i;
    }
    if (best == entries.size()) return false;
    DpbEntry& e = entries[best];
    // Clearing the flag is what lets prune drop the entry; one still marked as a reference stays
    // in the buffer after output.
    e.waiting_for_output = false;
    out.push_back(Output{e.frame, e.meta, e.poc});
    // Must come last: erasing shifts the vector and leaves e dangling. The frame itself lives on
    // through the pointer copied to out.
    prune();
    return true;
}

void Dpb::bump_all(std::vector<Output>& out) {
    while (bump(out)) {
    }
    // The final bump returns false before pruning, so this covers a buffer where nothing was
    // waiting.
    prune();
}

void Dpb::store_picture(DpbEntry e, const SliceHeader& h, const Sps& sps, std::vector<Output>& out) {
    const std::uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
    e.waiting_for_output = true;
    if (h.nal_ref_idc == 0) {
        // A bump frees no slot when the picture it outputs is still a reference, so the test
        // repeats. Each pass clears one waiting flag, which bounds the loop.
        while (entries.size() >= max_frames) {
            bool lowest = true;
            bool any = false;
            for (const auto& d : entries)
                if (d.waiting_for_output) {
                    any = true;
                    // An equal POC counts as earlier, so the stored picture goes out before the
                    // new one.
                    if (d.poc <= e.poc) lowest = false;
                }
            if (!any || lowest) {
                out.push_back(Output{e.frame, e.meta, e.poc});
                // Nothing was stored, so the waiting count is unchanged and the reorder loop at
                // the end can be skipped.
                return;
            }
            bump(out);
        }
        e.marking = kUnused;
        entries.push_back(std::move(e));
    } else {
        e.marking = kShortTerm;
        // An IDR picture only gets its own marking and the long-term limit set here; existing
        // entries are not touched in this branch.
        if (h.idr) {
            if (h.long_term_reference_flag) {
                e.marking = kLongTerm;
                e.long_term_frame_idx = 0;
                max_long_term_frame_idx = 0;
            } else {
                max_long_term_frame_idx.reset();
            }
        } else if (!h.adaptive_ref_pic_marking_mode_flag) {
            // Runs before the new picture is appended, so the window leaves a free reference place
            // for it.
            sliding_window(h.frame_num, max_frame_num, sps.max_num_ref_frames);
        } else {
            const MarkingResult r =
                apply_mmcos(std::span<const Mmco>(h.mmcos.begin(), h.mmcos.end()), h.frame_num, max_frame_num);
            if (r.long_term_idx) {
                e.marking = kLongTerm;
                e.long_term_frame_idx = *r.long_term_idx;
            } else if (reference_count() >= std::max<std::uint32_t>(sps.max_num_ref_frames, 1)) {
                // The operations may not have released enough references; the window then makes
                // the place that a short-term picture needs.
                sliding_window(h.frame_num, max_frame_num, sps.max_num_ref_frames);
            }
            if (r.mmco5) {
                // Operation 5 restarts the numbering, so everything waiting must leave now;
                // compared by POC with later pictures, it could come out in the wrong order.
                bump_all(out);
                e.frame_num = 0;
            }
        }
        while (entries.size() >= max_frames && waiting_count() > 0) bump(out);
        // Appended even if the loop above ran out of waiting entries while the buffer was full,
        // since later pictures may refer to it.
        entries.push_back(std::move(e));
    }
    // With max_reorder 2, a third waiting picture forces out the one with the smallest POC, which
    // may be the picture just stored. With 0, each picture leaves at once.
    while (waiting_count() > max_reorder) {
        if (!bump(out) || entries.empty()) break;
    }
}

void Dpb::prune() {
    // Erasing moves later entries down, so indices and references into entries do not survive a
    // call.
    std::erase_if(entries, [](const DpbEntry& e) { return e.marking == kUnused && !e.waiting_for_output; });
}

std::size_t Dpb::waiting_count() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const DpbEntry& e) { return e.waiting_for_output; }));
}

std::size_t Dpb::reference_count() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const DpbEntry& e) { return e.marking != kUnused; }));
}

void Dpb::sliding_window(std::uint32_t frame_num, std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames) {
    // Long-term entries count towards this limit but are not evicted here. At limit 4 with four
    // references, one short-term entry goes and three remain, leaving room for the current
    // picture.
    const std::size_t limit = std::max<std::uint32_t>(max_num_ref_frames, 1);
    while (reference_count() >= limit) {
        std::size_t oldest = entries.size();
        std::int64_t oldest_wrap = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].marking != kShortTerm) continue;
            // Age follows wrapped numbers: at frame_num 1 with max_frame_num 16, entries 14, 15
            // and 0 give -2, -1 and 0, so 14 goes first.
            const std::int64_t wrap = pic_num_i64(entries[i], frame_num, max_frame_num);
            if (oldest == entries.size() || wrap < oldest_wrap) {
                oldest = i;
                oldest_wrap = wrap;
            }
        }
        // Only long-term references are left, and without this exit the loop would never end.
        if (oldest == entries.size()) break;
        entries[oldest].marking = kUnused;
    }
    prune();
}

std::uint32_t Dpb::fill_frame_num_gap(std::uint32_t first_unused, std::uint32_t frame_num,
                                      std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames) {
    // Guards the modulo operations below against division by zero.
    if (max_frame_num == 0) return 0;
    std::uint32_t unused = first_unused % max_frame_num;
    std::uint32_t count = 0;
    // From 14 to frame_num 1 with max_frame_num 16, this adds 14, 15 and 0 and returns 3. The
    // count bound ends the loop if frame_num is not below max_frame_num and so can never be
    // reached.
    while (unused != frame_num && count < max_frame_num) {
        // Each missing number acts as the current one, so wrapping is judged as if that frame had
        // been decoded.
        sliding_window(unused, max_frame_num, max_num_ref_frames);
        DpbEntry gap_entry;
        gap_entry.frame_num = unused;
        gap_entry.marking = kShortTerm;
        gap_entry.gap = true;
        entries.push_back(std::move(gap_entry));
        unused = (unused + 1) % max_frame_num;
        ++count;
    }
    return count;
}

MarkingResult Dpb::apply_mmcos(std::span<const Mmco> mmcos, std::uint32_t cur, std::uint32_t max_frame_num) {
    MarkingResult result;
    for (const Mmco& m : mmcos) {
        // Unsigned wrapping is intended and matches pic_num_u32. Only operations 1 and 3 use the
        // value.
        const std::uint32_t pic_num_x = cur - (m.difference_of_pic_nums_minus1 + 1);
        switch (m.memory_management_control_operation) {
            case 1:
                for (DpbEntry& e : entries)
                    if (e.marking == kShortTerm && pic_num_u32(e, cur, max_frame_num) == pic_num_x) e.marking = kUnused;
                break;
            case 2:
                for (DpbEntry& e : entries)
                    if (e.marking == kLongTerm && e.long_term_frame_idx == m.long_term_pic_num) e.marking = kUnused;
                break;
            case 3:
                // The index is freed before it is reassigned; in the opposite order this loop
                // would also release the entry that had just received it.
                for (DpbEntry& e : entries)
                    if (e.marking == kLongTerm && e.long_term_frame_idx == m.long_term_frame_idx) e.marking = kUnused;
                for (DpbEntry& e : entries) {
                    if (e.marking == kShortTerm && pic_num_u32(e, cur, max_frame_num) == pic_num_x) {
                        e.marking = kLongTerm;
                        e.long_term_frame_idx = m.long_term_frame_idx;
                    }
                }
                break;
            case 4:
                if (m.max_long_term_frame_idx_plus1 == 0) {
                    for (DpbEntry& e : entries)
                        if (e.marking == kLongTerm) e.marking = kUnused;
                    max_long_term_frame_idx.reset();
                } else {
                    // A field value of 3 gives a largest index of 2, so entries 0 to 2 keep their
                    // marking.
                    const std::uint32_t max_idx = m.max_long_term_frame_idx_plus1 - 1;
                    for (DpbEntry& e : entries)
                        if (e.marking == kLongTerm && e.long_term_frame_idx > max_idx) e.marking = kUnused;
                    max_long_term_frame_idx = max_idx;
                }
                break;
            case 5:
                // Entries still waiting for output survive the prune below; store_picture then
                // outputs them.
                for (DpbEntry& e : entries) e.marking = kUnused;
                max_long_term_frame_idx.reset();
                result.mmco5 = true;
                break;
            case 6:
                for (DpbEntry& e : entries)
                    if (e.marking == kLongTerm && e.long_term_frame_idx == m.long_term_frame_idx) e.marking = kUnused;
                // The current picture is not in entries yet, so the index is handed back for
                // store_picture to apply.
                result.long_term_idx = m.long_term_frame_idx;
                break;
            default:
                break;
        }
    }
    prune();
    return result;
}

std::expected<RefLists, Error> Dpb::build_ref_lists(std::span<const DpbEntry> entries, const SliceHeader& h,
                                                    std::int32_t current_poc, std::uint32_t max_frame_num) {
    RefLists out;
    if (h.slice_type == kSliceI || h.slice_type == kSliceSI) return out;
    const std::uint32_t cur = h.frame_num;

    std::vector<int> short_term;
    std::vector<int> long_term;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].marking == kShortTerm) short_term.push_back(static_cast<int>(i));
        if (entries[i].marking == kLongTerm) long_term.push_back(static_cast<int>(i));
    }
    std::stable_sort(long_term.begin(), long_term.end(), [&](int a, int b) {
        return entries[a].long_term_frame_idx < entries[b].long_term_frame_idx;
    });

    std::array<std::vector<int>, 2> init;
    const bool is_b = h.slice_type == kSliceB;
    if (!is_b) {
        init[0] = short_term;
        // Newest first: at frame_num 1 with max_frame_num 16, entries 14, 15 and 0 are listed as
        // 0, 15, 14. Long-term entries follow by rising index.
        std::stable_sort(init[0].begin(), init[0].end(), [&](int a, int b) {
            return pic_num_i64(entries[a], cur, max_frame_num) > pic_num_i64(entries[b], cur, max_frame_num);
        });
        init[0].insert(init[0].end(), long_term.begin(), long_term.end());
    } else {
        std::vector<int> before;
        std::vector<int> after;
        for (const int i : short_term) {
            // For current POC 8 and references 2, 4, 12 and 16, list 0 becomes 4, 2, 12, 16 and
            // list 1 becomes 12, 16, 4, 2. A short-term entry with an equal POC enters neither.
            if (entries[i].poc < current_poc) before.push_back(i);
            if (entries[i].poc > current_poc) after.push_back(i);
        }
        std::stable_sort(before.begin(), before.end(), [&](int a, int b) { return entries[a].poc > entries[b].poc; });
        std::stable_sort(after.begin(), after.end(), [&](int a, int b) { return entries[a].poc < entries[b].poc; });
        init[0] = before;
        init[0].insert(init[0].end(), after.begin(), after.end());
        init[0].insert(init[0].end(), long_term.begin(), long_term.end());
        init[1] = after;
        init[1].insert(init[1].end(), before.begin(), before.end());
        init[1].insert(init[1].end(), long_term.begin(), long_term.end());
        // Without references on both sides the lists come out identical; swapping gives list 1 a
        // different first entry. This looks at the full lists, before they are cut to the active
        // count.
        if (init[1].size() > 1 && init[1] == init[0]) std::swap(init[1][0], init[1][1]);
    }

    const int lists = is_b ? 2 : 1;
    for (int list = 0; list < lists; ++list) {
        const std::size_t n = list == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
        std::vector<int>& slots = init[list];
        slots.resize(n, -1);

        // Each modification is relative to the previous result, and each list starts again from
        // the current frame number.
        std::int64_t pred = cur;
        std::size_t ref_idx = 0;
        for (const RefPicListMod& mod : h.ref_pic_list_mods[list]) {
            if (ref_idx >= n) return invalid("too many ref_pic_list_modification entries");
            // A spare slot keeps the last entry from being lost while the list shifts right.
            slots.push_back(-1);
            const std::uint32_t idc = mod.modification_of_pic_nums_idc;
            int found = -1;
            if (idc == 0 || idc == 1) {
                const std::int64_t abs_diff = std::int64_t{mod.value} + 1;
                std::int64_t no_wrap;
                if (idc == 0) {
                    no_wrap = pred - abs_diff;
                    if (no_wrap < 0) no_wrap += max_frame_num;
                } else {
                    no_wrap = pred + abs_diff;
                    if (no_wrap >= max_frame_num) no_wrap -= max_frame_num;
                }
                pred = no_wrap;
                // At frame_num 1 with max_frame_num 16, idc 0 and value 2 give 1 - 3 = -2, wrapped
                // to 14. pred keeps 14, while the search uses -2, the number an entry with
                // frame_num 14 has.
                const std::int64_t pic_num = no_wrap > cur ? no_wrap - max_frame_num : no_wrap;
                for (const int i : short_term) {
                    if (pic_num_i64(entries[i], cur, max_frame_num) == pic_num) {
                        found = i;
                        break;
                    }
                }
            } else if (idc == 2) {
                for (const int i : long_term) {
                    if (entries[i].long_term_frame_idx == mod.value) {
                        found = i;
                        break;
                    }
                }
            } else {
                continue;  // 4 and 5 (views of other layers) are ignored; the appended slot stays
            }
            // A missing reference leaves the list as it was but still uses up its position.
            if (found < 0) {
                slots.pop_back();
                ++ref_idx;
                continue;
            }
            // Moving C to the front of A, B, C: the spare slot makes A, B, C, -1, shifting and
            // inserting gives C, A, B, C, and the compaction below drops the second C.
            for (std::size_t k = slots.size() - 1; k > ref_idx; --k) slots[k] = slots[k - 1];
            slots[ref_idx] = found;
            std::size_t write = ref_idx + 1;
            for (std::size_t k = ref_idx + 1; k < slots.size(); ++k) {
                const int s = slots[k];
                bool same = false;
                if (s >= 0) {
                    same = idc == 2 ? (entries[s].marking == kLongTerm &&
                                       entries[s].long_term_frame_idx == mod.value)
                                    : s == found;
                }
                if (!same) slots[write++] = s;
            }
            slots.resize(write);
            // If the inserted entry was not in the list already, nothing was removed and the last
            // slot falls off here.
            if (slots.size() > n) slots.resize(n);
            ++ref_idx;
        }
        // Slots left by ignored operations never reach past the active count.
        if (slots.size() > n) slots.resize(n);

        // Holes are filled with the first valid reference so that ref_idx values keep their
        // positions. If no slot is valid, the last entry is used whatever its marking; with no
        // entries at all, the list stays empty.
        int first = -1;
        for (const int s : slots)
            if (s >= 0) {
                first = s;
                break;
            }
        if (first < 0 && !entries.empty()) first = static_cast<int>(entries.size() - 1);
        std::vector<RefPic>& refs = out[list];
        refs.reserve(slots.size());
        for (const int s : slots) {
            const int e = s >= 0 ? s : first;
            if (e < 0) continue;
            refs.push_back(RefPic{entries[e].frame, entries[e].marking == kLongTerm});
        }
    }
    return out;
}

}  // namespace quorvane::video::h264
