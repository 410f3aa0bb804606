#include "gui/look/name_forms.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace quorvane::gui::names {

namespace {

// A record's lengths come first: the name's, then the form's.
constexpr std::size_t kHeader = 2 * sizeof(std::size_t);
constexpr std::size_t kSame = static_cast<std::size_t>(-1);
// Slot places besides the offsets into the block: the generation's one big
// record, and a record moved up to the newer generation (passed over when
// looking, never reused: nothing is added to the older generation).
constexpr std::uint32_t kBig = 0xFFFFFFFFu;
constexpr std::uint32_t kMoved = 0xFFFFFFFEu;
// Offsets stay below kMoved.
constexpr std::size_t kMostNames = std::size_t{1} << 24;
constexpr std::size_t kMostBytes = std::size_t{1} << 30;
// Lookups judged together to decide how names are held: a frame or so of a
// heavy view, so that the holding follows the view within a frame or two.
constexpr std::size_t kJudged = 2048;
// Lookups a name asked for is remembered at least, kNames by default: more
// than one frame of the heaviest view asks for, so a name on screen is asked
// for again within it.
constexpr std::size_t kLeastRemembered = 1024;
// Bits of each record of names asked for: two bits a name, about an eighth of
// them set after kNames lookups, so that one name in twenty or so asked for
// once is taken for one asked for twice.
constexpr std::size_t kAskedBits = std::size_t{1} << 19;
constexpr std::size_t kAskedWords = kAskedBits / 64;

std::uint64_t hash_of(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

std::size_t field(const char* record, std::size_t i) noexcept {
    std::size_t v = 0;
    std::memcpy(&v, record + i * sizeof(std::size_t), sizeof v);
    return v;
}

std::string_view name_of(const char* record) noexcept { return {record + kHeader, field(record, 0)}; }

std::string_view form_of(const char* record) noexcept {
    const std::size_t n = field(record, 0);
    const std::size_t f = field(record, 1);
    return f == kSame ? std::string_view(record + kHeader, n) : std::string_view(record + kHeader + n, f);
}

// Bytes of name and form a record holds.
std::size_t weight(const char* record) noexcept {
    const std::size_t f = field(record, 1);
    return field(record, 0) + (f == kSame ? 0 : f);
}

// Writes the record at `to`. The name and form may be those of a record
// further on in the same block (moved down to its start after the block was
// emptied): each part lands at or before where it is read from, and covers
// nothing of the parts still to be read.
void write_record(char* to, std::string_view name, std::string_view form, bool same) {
    const std::size_t lengths[] = {name.size(), same ? kSame : form.size()};
    std::memcpy(to, lengths, kHeader);
    std::memmove(to + kHeader, name.data(), name.size());
    if (!same) std::memmove(to + kHeader + name.size(), form.data(), form.size());
}

// Printable ASCII shows as it is: nothing to escape, reorder or shape.
bool shows_as_is(std::string_view name) noexcept {
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b > 0x7E) return false;
    }
    return true;
}

}  // namespace

FormCache::FormCache(std::size_t names, std::size_t bytes)
    : names_(std::clamp<std::size_t>(names, 1, kMostNames)), bytes_(std::min(bytes, kMostBytes)) {
    // At most half the slots taken, so a look ends soon at a free one.
    mask_ = std::bit_ceil(2 * names_) - 1;
    remember_ = std::max(names_, kLeastRemembered);
}

FormCache::~FormCache() = default;

void FormCache::make_blocks() {
    // A generation's records never reach past this: its names' and forms'
    // bytes are bounded, and each record adds its two lengths.
    const std::size_t block = bytes_ + kHeader * names_;
    for (Generation* g : {&young_, &old_}) {
        g->block = std::make_unique_for_overwrite<char[]>(block);
        g->slots = std::make_unique<Slot[]>(slot_count());
    }
    asked_now_ = std::make_unique<std::uint64_t[]>(kAskedWords);
    asked_before_ = std::make_unique<std::uint64_t[]>(kAskedWords);
}

bool FormCache::worth_holding(std::uint64_t hash) noexcept {
    const std::size_t bits[] = {hash & (kAskedBits - 1), (hash >> 40) & (kAskedBits - 1)};
    bool asked = true;
    for (const std::size_t b : bits) {
        const std::uint64_t bit = std::uint64_t{1} << (b % 64);
        asked = asked && ((asked_now_[b / 64] | asked_before_[b / 64]) & bit) != 0;
        asked_now_[b / 64] |= bit;
    }
    return !sparing_ || asked;
}

void FormCache::count(bool found) noexcept {
    found_ += found ? 1 : 0;
    if (++judged_ == kJudged) {
        sparing_ = found_ * 2 < judged_;
        judged_ = 0;
        found_ = 0;
    }
    if (++since_emptied_ == remember_) {
        std::swap(asked_now_, asked_before_);
        std::fill_n(asked_now_.get(), kAskedWords, std::uint64_t{0});
        since_emptied_ = 0;
    }
}

const char* FormCache::record_at(const Generation& g, std::uint32_t at) const noexcept {
    return at == kBig ? g.big.get() : g.block.get() + (at - 1);
}

FormCache::Found FormCache::find(const Generation& g, std::string_view name, std::uint64_t hash) const noexcept {
    const auto high = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Slot& s = g.slots[i];
        if (s.at == 0) return {i, nullptr};
        if (s.at == kMoved || s.hash != high) continue;
        const char* record = record_at(g, s.at);
        if (name_of(record) == name) return {i, record};
    }
}

void FormCache::make_room(std::size_t more) {
    if (young_.count == 0) return;
    if (young_.count < names_ && young_.bytes + more <= bytes_) return;
    std::swap(young_, old_);
    // The dropped generation's block and table are kept for the next one:
    // only its big record goes.
    young_.used = 0;
    young_.count = 0;
    young_.bytes = 0;
    young_.big.reset();
    std::fill_n(young_.slots.get(), slot_count(), Slot{});
}

std::string_view FormCache::add(std::string_view name, std::string_view form, bool same, std::uint64_t hash) {
    const std::size_t w = name.size() + (same ? 0 : form.size());
    // Looked for before the text is written: moved down, it may overwrite
    // where `name` is read from.
    const std::size_t slot = find(young_, name, hash).slot;
    std::uint32_t at = kBig;
    const char* record = nullptr;
    if (w > bytes_) {
        // Alone in its generation (make_room emptied it).
        auto big = std::make_unique_for_overwrite<char[]>(kHeader + w);
        write_record(big.get(), name, form, same);
        young_.big = std::move(big);
        record = young_.big.get();
    } else {
        char* to = young_.block.get() + young_.used;
        write_record(to, name, form, same);
        at = static_cast<std::uint32_t>(young_.used + 1);
        young_.used += kHeader + w;
        record = to;
    }
    young_.slots[slot] = Slot{static_cast<std::uint32_t>(hash >> 32), at};
    ++young_.count;
    young_.bytes += w;
    return form_of(record);
}

std::string_view FormCache::operator()(std::string_view name) {
    // Checked faster than looked up, and never held: a frame that brings
    // thousands of such names into view adds nothing here.
    if (shows_as_is(name)) return name;
    const std::uint64_t hash = hash_of(name);
    if (young_.block) {
        if (const Found f = find(young_, name, hash); f.record) {
            count(true);
            return form_of(f.record);
        }
        if (const Found f = find(old_, name, hash); f.record) {
            count(true);
            // Moved up without allocating: out of the older generation's
            // table, its text copied into the newer block.
            Slot& slot = old_.slots[f.slot];
            const std::uint32_t at = slot.at;
            const std::size_t w = weight(f.record);
            slot.at = kMoved;
            --old_.count;
            old_.bytes -= w;
            const std::string_view form = form_of(f.record);
            const bool same = field(f.record, 1) == kSame;
            if (at == kBig) {
                // Its own allocation moves whole, out of the generation
                // make_room may drop.
                std::unique_ptr<char[]> big = std::move(old_.big);
                make_room(w);
                young_.big = std::move(big);
                const Found free = find(young_, name, hash);
                young_.slots[free.slot] = Slot{static_cast<std::uint32_t>(hash >> 32), kBig};
                ++young_.count;
                young_.bytes += w;
                return form_of(young_.big.get());
            }
            // Should make_room drop the older generation, its block becomes
            // the newer one's, emptied but with this record still in it
            // past where the newer records start.
            make_room(w);
            return add(name, same ? std::string_view() : form, same, hash);
        }
    } else {
        make_blocks();
    }
    count(false);
    std::string form = base::screen_line(name);
    if (!worth_holding(hash)) {
        // The one before stays good through this call.
        last_unheld_ ^= 1;
        unheld_[last_unheld_] = std::move(form);
        return unheld_[last_unheld_];
    }
    const bool same = form == name;
    make_room(name.size() + (same ? 0 : form.size()));
    ++held_;
    return add(name, form, same, hash);
}

std::string_view on_screen(std::string_view name) {
    thread_local FormCache forms;
    return forms(name);
}

}  // namespace quorvane::gui::names
