#include "midi/sequence.h"

#include <algorithm>
#include <tuple>

namespace quorvane::midi {

namespace {

// Function objects rather than functions so the sorts inline the comparison.
constexpr auto note_order = [](const Note& a, const Note& b) {
    return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
           std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
};

constexpr auto ctrl_order = [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; };

}  // namespace

void Sequence::sort() {
    // A list already in order stays as it is under a stable sort; files and
    // earlier edits usually leave it so, and the check is linear.
    if (!std::is_sorted(notes.begin(), notes.end(), note_order)) {
        std::stable_sort(notes.begin(), notes.end(), note_order);
    }
    if (!std::is_sorted(ctrls.begin(), ctrls.end(), ctrl_order)) {
        std::stable_sort(ctrls.begin(), ctrls.end(), ctrl_order);
    }
}

std::size_t Sequence::remove_duplicates() {
    const std::size_t before = notes.size() + ctrls.size();

    // Longest first within one (start, pitch, channel) so the survivor is the
    // longest, and the earliest among equally long ones.
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.pitch != b.pitch) return a.pitch < b.pitch;
        if (a.channel != b.channel) return a.channel < b.channel;
        return a.length > b.length;
    });
    auto note_end = std::unique(notes.begin(), notes.end(), [](const Note& kept, const Note& n) {
        return kept.start == n.start && kept.pitch == n.pitch && kept.channel == n.channel;
    });
    notes.erase(note_end, notes.end());

    std::stable_sort(ctrls.begin(), ctrls.end(), ctrl_order);
    std::vector<CtrlEvent> kept;
    kept.reserve(ctrls.size());
    std::size_t tick_begin = 0;  // first kept event of the current tick
    for (const CtrlEvent& e : ctrls) {
        if (kept.empty() || kept.back().tick != e.tick) tick_begin = kept.size();
        bool merged = false;
        for (std::size_t i = kept.size(); i > tick_begin; --i) {
            CtrlEvent& k = kept[i - 1];
            if (k.channel == e.channel && k.kind == e.kind) {
                // The later value wins, at the place of the first event.
                k = e;
                merged = true;
                break;
            }
        }
        if (!merged) kept.push_back(e);
    }
    ctrls = std::move(kept);

    sort();
    return before - (notes.size() + ctrls.size());
}

}  // namespace quorvane::midi
