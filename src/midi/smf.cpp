#include "midi/smf.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "base/bytes.h"
#include "base/numeric.h"
#include "base/try.h"
#include "base/utf8.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvane::midi::smf {

namespace {

using Bytes = std::span<const std::uint8_t>;

using base::be16;
using base::be32;
using base::put_be32;

// Time of the file's division -> ticks at 960 per quarter note, rounded to the
// nearest tick with halves upwards and saturating at the largest tick. The
// fraction is reduced first, which leaves every result the same, so divisions
// that divide 960 (480, 96, ...) need a multiplication only.
class TickScale {
public:
    TickScale(std::int64_t factor, std::int64_t divisor) {
        const std::uint64_t f = factor > 0 ? static_cast<std::uint64_t>(factor) : 1;
        const std::uint64_t d = divisor > 0 ? static_cast<std::uint64_t>(divisor) : 1;
        const std::uint64_t g = std::gcd(f, d);
        factor_ = f / g;
        divisor_ = d / g;
        half_ = divisor_ / 2;
        multiply_limit_ = static_cast<std::uint64_t>(base::kI64Max) / factor_;
    }

    // Whether the conversion needs a division; without one it is cheap enough
    // to repeat for every event.
    bool divides() const { return divisor_ != 1; }
    // Whether ticks equal times (a division of 960).
    bool same() const { return divisor_ == 1 && factor_ == 1; }

    std::int64_t operator()(std::uint64_t t) const {
        if (divisor_ == 1) return t > multiply_limit_ ? base::kI64Max : static_cast<std::int64_t>(t * factor_);
        // Below 2^42 the product stays under 2^63 for any factor the header can give.
        if (t < (std::uint64_t{1} << 42) && factor_ < (std::uint64_t{1} << 21)) {
            return static_cast<std::int64_t>((t * factor_ + half_) / divisor_);
        }
        const unsigned __int128 q =
            (static_cast<unsigned __int128>(t) * factor_ + half_) / static_cast<unsigned __int128>(divisor_);
        return q > static_cast<unsigned __int128>(base::kI64Max) ? base::kI64Max : static_cast<std::int64_t>(q);
    }

    // The tick after a delta time: without a division it is recomputed each
    // time, which needs no jump on chords' irregular runs of zero deltas.
    std::int64_t advance(std::int64_t tick, std::uint64_t time, std::uint32_t delta) const {
        if (!divides() || delta != 0) return (*this)(time);
        return tick;
    }

private:
    std::uint64_t factor_;
    std::uint64_t divisor_;
    std::uint64_t half_;
    std::uint64_t multiply_limit_;  // largest time whose product fits
};

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// `a` where `mask` has ones, else `b`: a choice made without a jump, for choices
// that follow the music and so would be mispredicted.
inline std::uint32_t blend(std::uint32_t mask, std::uint32_t a, std::uint32_t b) { return (a & mask) | (b & ~mask); }

// A note event, note-on or note-off, as read.
struct NoteEvent {
    std::int64_t tick;
    std::uint32_t ons_before;  // how many note-ons of the track came before it
    std::uint8_t status;       // 8n, or 9n (a note-on, or a note-off when velocity is 0)
    std::uint8_t pitch;
    std::uint8_t velocity;
};

inline bool note_key_less(const Note& a, const Note& b) {
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    if (a.channel != b.channel) return a.channel < b.channel;
    if (a.length != b.length) return a.length < b.length;
    return a.velocity < b.velocity;
}

// Puts the runs of equal starts from the one holding note `first` to the one
// holding note `last` in the canonical order.
void order_runs(std::vector<Note>& notes, std::size_t first, std::size_t last) {
    std::size_t begin = first;
    while (begin > 0 && notes[begin - 1].start == notes[first].start) --begin;
    while (begin <= last) {
        const auto run = notes.begin() + static_cast<std::ptrdiff_t>(begin);
        auto next = run + 1;
        while (next != notes.end() && next->start == run->start) ++next;
        if (!std::is_sorted(run, next, note_key_less)) {
            if (next - run <= 32) {
                // Stable insertion sort: chords are short, and it needs no buffer.
                for (auto i = run + 1; i != next; ++i) {
                    const Note moved = *i;
                    auto j = i;
                    for (; j != run && note_key_less(moved, *(j - 1)); --j) *j = *(j - 1);
                    *j = moved;
                }
            } else {
                std::stable_sort(run, next, note_key_less);
            }
        }
        begin = static_cast<std::size_t>(next - notes.begin());
    }
}

// Large lists fill faster on huge pages: one page fault per 2 MiB instead of
// per 4 KiB. Only a hint; nothing depends on it.
void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

// Reads buffered note-ons as the notes they start, for appending them to the
// note list in one go.
struct AsNote {
    using iterator_category = std::forward_iterator_tag;
    using value_type = Note;
    using difference_type = std::ptrdiff_t;
    using pointer = const Note*;
    using reference = Note;

    const NoteEvent* at = nullptr;

    Note operator*() const {
        return Note{at->pitch, at->velocity, 64, static_cast<std::uint8_t>(at->status & 0x0F), at->tick, 1};
    }
    AsNote& operator++() {
        ++at;
        return *this;
    }
    AsNote operator++(int) {
        AsNote before = *this;
        ++at;
        return before;
    }
    friend bool operator==(const AsNote&, const AsNote&) = default;
};

// The notes of a track while it is read.
//
// Note events are first collected in a small buffer, note-ons from its start
// upwards and note-offs from its end downwards. Which end an event goes to is
// computed, not decided by a jump: whether a note-on or a note-off comes next
// follows the music, and a jump on it would be mispredicted.
//
// A full buffer is then paired while it is still in cache. Its note-ons become
// notes at the end of the list and join one first-in-first-out queue per
// channel and pitch (a key), linked through their `length` fields (the last
// note of a queue holds no link). Then each note-off ends the oldest waiting
// note of its key if that note-on came before it; otherwise the queue was empty
// at its time and it is ignored.
//
// Notes stand in note-on order, so starts never decrease and the canonical
// order needs sorting only among notes of one start whose pitch and channel do
// not strictly rise; pairing notes the first and the last such note.
class TrackNotes {
public:
    static constexpr std::uint32_t kBuffer = 2048;

    // `expected`: the number of notes to reserve memory for.
    TrackNotes(std::vector<Note>& notes, std::size_t expected) : notes_(notes) {
        notes_.reserve(expected);
        advise_huge_pages(notes_.data(), notes_.capacity() * sizeof(Note));
        head_.fill(kNone);
        tail_.fill(kNone);
    }

    NoteEvent* buffer() { return buffer_.data(); }

    // How many note events can be added before pairing.
    std::uint32_t room() const { return offs_end - ons_end; }

    // One note-on or note-off (status 8n or 9n) at `tick`; needs room.
    [[gnu::always_inline]] static void add(NoteEvent* buffer, std::uint32_t& ons_end, std::uint32_t& offs_end,
                                           std::uint32_t ons_before, std::uint32_t status, std::uint32_t pitch,
                                           std::uint32_t velocity, std::int64_t tick) {
        const std::uint32_t on = ((status >> 4) & 1u) & (velocity != 0);
        buffer[blend(0u - on, ons_end, offs_end - 1)] =
            NoteEvent{tick, ons_before, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(pitch),
                      static_cast<std::uint8_t>(velocity)};
        ons_end += on;
        offs_end -= on ^ 1u;
    }

    void add(std::uint32_t status, std::uint32_t pitch, std::uint32_t velocity, std::int64_t tick) {
        if (room() == 0) pair();
        add(buffer_.data(), ons_end, offs_end, count(), status, pitch, velocity, tick);
    }

    // The address the first buffered note-on will have in the note list.
    std::uintptr_t destination() const {
        return reinterpret_cast<std::uintptr_t>(notes_.data()) + notes_.size() * sizeof(Note);
    }

    // Notes so far, those in the buffer included.
    std::uint32_t count() const { return static_cast<std::uint32_t>(notes_.size()) + ons_end; }

    // Pairs the buffered note-offs with the notes so far.
    void pair() {
        const auto first_new = static_cast<std::uint32_t>(notes_.size());
        notes_.insert(notes_.end(), AsNote{buffer_.data()}, AsNote{buffer_.data() + ons_end});
        Note* const list = notes_.data();
        const auto end = static_cast<std::uint32_t>(notes_.size());
        // The note before each, for the canonical order (no tick is negative).
        std::int64_t start_before = first_new == 0 ? -1 : list[first_new - 1].start;
        std::uint32_t order_before = first_new == 0 ? 0 : order_of(list[first_new - 1]);
        std::uint32_t disorder = 0;
        for (std::uint32_t i = first_new; i < end; ++i) {
            Note& note = list[i];
            const std::uint32_t key = note.channel * 128u + note.pitch;
            const std::uint32_t last = tail_[key];
            // Into an empty queue, or linked from its last note. Without a jump:
            // whether a note of the key still waits is irregular. An empty
            // queue has the note link to itself, which nothing reads.
            head_[key] = blend(0u - (last == kNone), i, head_[key]);
            list[std::min(last, i)].length = i;
            tail_[key] = i;

            const std::uint32_t order = order_of(note);
            disorder |= (start_before == note.start) & (order_before >= order);
            start_before = note.start;
            order_before = order;
        }
        if (disorder != 0) [[unlikely]] note_disorder(first_new, end);

        // The note-offs, in the order they came.
        for (std::uint32_t j = kBuffer; j > offs_end; --j) {
            const NoteEvent& off = buffer_[j - 1];
            const std::uint32_t key = (off.status & 0x0Fu) * 128u + off.pitch;
            const std::uint32_t first = head_[key];
            if (first >= off.ons_before) [[unlikely]] continue;  // kNone never is below
            Note& ended = list[first];
            // The next note of the queue, or none when this was its last.
            const std::uint32_t single_mask = 0u - (first == tail_[key]);
            head_[key] = static_cast<std::uint32_t>(ended.length) | single_mask;
            tail_[key] |= single_mask;
            ended.length = std::max<std::int64_t>(off.tick - ended.start, 1);  // ticks never decrease
            // A note-on of velocity 0 ends a note with release velocity 64.
            ended.release_velocity = static_cast<std::uint8_t>(off.velocity | ((off.status & 0x10) << 2));
        }
        ons_end = 0;
        offs_end = kBuffer;
    }

    // Pairs what is left, ends the notes still waiting at `last_tick`, and
    // puts the list in the canonical order.
    void finish(std::int64_t last_tick) {
        pair();
        Note* const list = notes_.data();
        for (unsigned key = 0; key < 16 * 128; ++key) {
            std::uint32_t index = head_[key];
            while (index != kNone) {
                Note& note = list[index];
                const std::uint32_t next = index == tail_[key] ? kNone : static_cast<std::uint32_t>(note.length);
                note.length = std::max<std::int64_t>(last_tick - note.start, 1);
                index = next;
            }
        }
        if (order_first_ != kNone) order_runs(notes_, order_first_, order_last_);
        if (notes_.capacity() > 2 * notes_.size() + 1024) notes_.shrink_to_fit();
    }

    std::uint32_t ons_end = 0;         // note-ons in buffer[0, ons_end)
    std::uint32_t offs_end = kBuffer;  // note-offs in buffer[offs_end, kBuffer), the first last

private:
    static std::uint32_t order_of(const Note& n) { return n.pitch * 16u + n.channel; }

    // Notes the first and the last note in [from, to) out of order after the
    // note before it.
    void note_disorder(std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = std::max(from, 1u); i < to; ++i) {
            if (notes_[i - 1].start == notes_[i].start && order_of(notes_[i - 1]) >= order_of(notes_[i])) {
                order_first_ = std::min(order_first_, i);
                order_last_ = std::max(order_last_, i);
            }
        }
    }

    std::vector<Note>& notes_;
    std::uint32_t order_first_ = kNone;
    std::uint32_t order_last_ = 0;
    std::array<std::uint32_t, 16 * 128> head_;
    std::array<std::uint32_t, 16 * 128> tail_;
    std::array<NoteEvent, kBuffer> buffer_;
};

constexpr char kNoRunningStatus[] = "data byte without running status";
constexpr char kStatusForData[] = "status byte where a data byte was expected";
constexpr char kSystemStatus[] = "system real-time/common status in a track";

enum class VlqStatus { Ok, End, TooLong };

// A variable-length quantity of at most 4 bytes at `pos`.
inline VlqStatus read_vlq(const std::uint8_t* d, std::size_t size, std::size_t& pos, std::uint32_t& out) {
    if (pos < size && d[pos] < 0x80) [[likely]] {
        out = d[pos++];
        return VlqStatus::Ok;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= size) return VlqStatus::End;
        const std::uint8_t b = d[pos++];
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            out = v;
            return VlqStatus::Ok;
        }
    }
    return VlqStatus::TooLong;
}

MidiError vlq_error(VlqStatus st, std::size_t first, std::size_t base, std::size_t end_offset) {
    return st == VlqStatus::End ? MidiError::unexpected_end(end_offset) : MidiError::vlq_too_long(base + first);
}

// Where reading a chunk stands between events.
struct TrackCursor {
    std::size_t pos = 0;
    std::size_t budget = 0;  // events left
    std::uint64_t time = 0;  // in the file's division
    std::int64_t tick = 0;
    std::uint8_t running = 0;  // 0 while data bytes cannot reuse a status
};

// Reads the events that make up most of a file, note-ons and note-offs with a
// one-byte delta time, for as long as they come, with as few checks and jumps as
// they allow. It stops before any other event, before the last bytes of the
// chunk and when the budget or the room for notes runs out; the caller's
// general step reads whatever comes then. The state is copied into locals, and
// the function is kept apart from its caller, so that it stays in registers.
template <bool kSameTicks>
[[gnu::noinline]] void read_plain_notes(Bytes data, const TickScale scale, TrackCursor& cursor, TrackNotes& notes) {
    // Such an event takes 3 or 4 bytes: delta, status unless repeated, two data
    // bytes. Each uses one unit of the budget and of the room, so at most `left`
    // start up to `stop`. Times stay far below 2^63 here (fewer than 2^32 deltas
    // below 128), so they need no saturation.
    const std::size_t left = std::min<std::size_t>(cursor.budget, notes.room());
    if (data.size() < 4 || left == 0 || cursor.time >= (std::uint64_t{1} << 62)) return;
    const std::uint8_t* p = data.data() + cursor.pos;
    const std::uint8_t* const stop = data.data() + std::min(data.size() - 4, cursor.pos + 3 * (left - 1));
    std::uint64_t time = cursor.time;
    std::int64_t tick = cursor.tick;
    std::uint32_t running = cursor.running;
    NoteEvent* const buffer = notes.buffer();
    std::uint32_t ons_end = notes.ons_end;
    std::uint32_t offs_end = notes.offs_end;
    const std::uint32_t ons_base = notes.count() - ons_end;
    const std::uint32_t room_before = offs_end - ons_end;
    // Where the buffered note-ons will stand in the note list: fetched into the
    // cache early, so that pairing does not wait for that memory.
    const std::uintptr_t destination = notes.destination();

    while (p <= stop) {
        const std::uint32_t delta = p[0];
        const std::uint32_t first = p[1];
        // A repeated status byte or running status follows the music: no jump.
        const std::uint32_t has_status = first >> 7;
        const std::uint32_t status = blend(0u - has_status, first, running);
        const std::uint8_t* const values = p + 1 + has_status;
        const std::uint32_t pitch = values[0];
        const std::uint32_t velocity = values[1];
        if ((((delta | pitch | velocity) & 0x80) | ((status & 0xE0) ^ 0x80)) != 0) break;
        p = values + 2;
        time += delta;
        if constexpr (kSameTicks) {
            tick = static_cast<std::int64_t>(time);
        } else {
            tick = scale.advance(tick, time, delta);
        }
        running = status;
        __builtin_prefetch(reinterpret_cast<const void*>(destination + std::uintptr_t{ons_end} * sizeof(Note)), 1);
        TrackNotes::add(buffer, ons_end, offs_end, ons_base + ons_end, status, pitch, velocity, tick);
    }

    cursor.pos = static_cast<std::size_t>(p - data.data());
    cursor.budget -= room_before - (offs_end - ons_end);
    cursor.time = time;
    cursor.tick = tick;
    cursor.running = static_cast<std::uint8_t>(running);
    notes.ons_end = ons_end;
    notes.offs_end = offs_end;
}

// The error of a channel message at `event_pos` whose data bytes from `pos` on
// are missing or not data bytes.
[[gnu::cold]] MidiError data_byte_error(Bytes data, std::size_t base, std::size_t event_pos, std::size_t pos,
                                        std::size_t count) {
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (i >= data.size()) break;
        if (data[i] & 0x80) return MidiError::invalid_data(base + event_pos, kStatusForData);
    }
    return MidiError::unexpected_end(base + data.size());
}

std::expected<SmfTrack, MidiError> read_track_with(Bytes data, std::size_t base, const TickScale& scale,
                                                   Globals& globals, std::size_t& budget) {
    SmfTrack track;
    Sequence& seq = track.sequence;
    const std::uint8_t* const d = data.data();
    const std::size_t size = data.size();
    const std::size_t end_offset = base + size;

    // Note indices are 32-bit, so one call reads fewer than 2^32 events (a chunk
    // of a file, below 4 GiB, holds fewer anyway). What the chunk uses is taken
    // from the caller's budget on every exit.
    TrackCursor at;
    at.budget = std::min<std::size_t>(budget, kNone - 1);
    struct TakeUsed {
        std::size_t& from;
        const std::size_t allowed;
        const std::size_t& left;
        ~TakeUsed() { from -= allowed - left; }
    } take_used{budget, at.budget, at.budget};

    // A note usually takes two events of at least 3 bytes each: reserving for
    // that avoids copying; a list that stays far below it is trimmed at the end.
    // The buffers are large, so they live on the heap.
    auto notes = std::make_unique<TrackNotes>(seq.notes, std::min(size / 6, at.budget / 2));
    bool has_name = false;

    while (at.pos < size) {
        // Worth entering only at a note event with a one-byte delta time.
        if (size - at.pos >= 4 && d[at.pos] < 0x80) {
            const std::uint8_t next = d[at.pos + 1] >= 0x80 ? d[at.pos + 1] : at.running;
            if ((next & 0xE0) == 0x80) {
                if (scale.same()) {
                    read_plain_notes<true>(data, scale, at, *notes);
                } else {
                    read_plain_notes<false>(data, scale, at, *notes);
                }
                if (at.pos >= size) break;
            }
        }

        // Any one event, checked throughout.
        if (at.budget == 0) return std::unexpected(MidiError::too_many_events(kMaxEvents));
        --at.budget;
        std::uint32_t delta = 0;
        const std::size_t delta_offset = at.pos;
        if (auto st = read_vlq(d, size, at.pos, delta); st != VlqStatus::Ok) {
            return std::unexpected(vlq_error(st, delta_offset, base, end_offset));
        }
        at.time = base::sat_add_u64(at.time, delta);
        at.tick = scale.advance(at.tick, at.time, delta);
        const std::int64_t tick = at.tick;

        if (at.pos >= size) return std::unexpected(MidiError::unexpected_end(end_offset));
        const std::size_t event_pos = at.pos;
        std::uint8_t status = d[at.pos];
        if (status >= 0x80) {
            ++at.pos;
        } else if (at.running != 0) {
            status = at.running;
        } else {
            return std::unexpected(MidiError::invalid_data(base + event_pos, kNoRunningStatus));
        }

        if (status < 0xF0) {
            at.running = status;
            const std::uint8_t kind = status & 0xF0;
            const std::size_t data_bytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (size - at.pos < data_bytes || (d[at.pos] & 0x80) != 0 ||
                (data_bytes == 2 && (d[at.pos + 1] & 0x80) != 0)) {
                return std::unexpected(data_byte_error(data, base, event_pos, at.pos, data_bytes));
            }
            const std::uint8_t channel = status & 0x0F;
            const std::uint8_t d1 = d[at.pos];
            const std::uint8_t d2 = data_bytes == 2 ? d[at.pos + 1] : 0;
            at.pos += data_bytes;
            switch (kind) {
                case 0x80:
                case 0x90:
                    notes->add(status, d1, d2, tick);
                    break;
                case 0xA0:
                    seq.ctrls.push_back(CtrlEvent{tick, channel, CtrlKind::poly_pressure(d1), d2});
                    break;
                case 0xB0:
                    seq.ctrls.push_back(CtrlEvent{tick, channel, CtrlKind::cc(d1), d2});
                    break;
                case 0xC0:
                    seq.ctrls.push_back(CtrlEvent{tick, channel, CtrlKind::program(), d1});
                    break;
                case 0xD0:
                    seq.ctrls.push_back(CtrlEvent{tick, channel, CtrlKind::channel_pressure(), d1});
                    break;
                default:  // 0xE0
                    seq.ctrls.push_back(CtrlEvent{tick, channel, CtrlKind::pitch_bend(), d1 + 128 * d2 - 8192});
                    break;
            }
            continue;
        }

        at.running = 0;
        if (status == 0xFF) {
            if (at.pos >= size) return std::unexpected(MidiError::unexpected_end(end_offset));
            const std::uint8_t type = d[at.pos++];
            std::uint32_t len = 0;
            const std::size_t len_offset = at.pos;
            if (auto st = read_vlq(d, size, at.pos, len); st != VlqStatus::Ok) {
                return std::unexpected(vlq_error(st, len_offset, base, end_offset));
            }
            if (len > size - at.pos) return std::unexpected(MidiError::unexpected_end(base + at.pos));
            const Bytes body = data.subspan(at.pos, len);
            at.pos += len;
            switch (type) {
                case 0x03:
                    if (!has_name) {
                        track.name = decode_utf8_lossy(body);
                        has_name = true;
                    }
                    break;
                case 0x06:
                    globals.markers.push_back(Marker{tick, decode_utf8_lossy(body)});
                    break;
                case 0x51:
                    if (len == 3) {
                        const std::uint32_t us =
                            (std::uint32_t{body[0]} << 16) | (std::uint32_t{body[1]} << 8) | body[2];
                        if (us != 0) globals.tempos.push_back(TempoChange{tick, 60'000'000.0 / us});
                    }
                    break;
                case 0x58:
                    if (len >= 2 && body[0] != 0 && body[1] <= 7) {
                        globals.meters.push_back(MeterChange{tick, body[0], static_cast<std::uint8_t>(1u << body[1])});
                    }
                    break;
                case 0x59:
                    if (len >= 2) {
                        const auto sharps = static_cast<std::int8_t>(body[0]);
                        if (sharps >= -7 && sharps <= 7) {
                            globals.keys.push_back(KeySignature{tick, sharps, body[1] == 1});
                        }
                    }
                    break;
                default:
                    break;
            }
            if (type == 0x2F) break;
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            std::uint32_t len = 0;
            const std::size_t len_offset = at.pos;
            if (auto st = read_vlq(d, size, at.pos, len); st != VlqStatus::Ok) {
                return std::unexpected(vlq_error(st, len_offset, base, end_offset));
            }
            if (len > size - at.pos) return std::unexpected(MidiError::unexpected_end(base + at.pos));
            at.pos += len;
            continue;
        }
        return std::unexpected(MidiError::invalid_data(base + event_pos, kSystemStatus));
    }

    // Notes whose note-off never came end at the last event read.
    notes->finish(at.tick);
    // Controllers were read in tick order.
    return track;
}

// Shortest decimal text that reads back to the same value, positional (no
// exponent), whole numbers without a decimal point.
std::string plain_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", v);
    const auto e = s.find('e');
    if (e == std::string::npos) return s;
    const int exponent = std::stoi(s.substr(e + 1));
    std::string mantissa = s.substr(0, e);
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    const auto dot = mantissa.find('.');
    std::string digits = mantissa;
    int int_digits = static_cast<int>(mantissa.size());
    if (dot != std::string::npos) {
        digits = mantissa.substr(0, dot) + mantissa.substr(dot + 1);
        int_digits = static_cast<int>(dot);
    }
    const int point = int_digits + exponent;  // digits before the decimal point
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

MidiError vlq_error(std::uint64_t value) {
    return MidiError::cannot_write(fmt::format("value {} does not fit in a MIDI variable-length quantity", value));
}

void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    if (v >= (1u << 21)) out.push_back(static_cast<std::uint8_t>(0x80 | (v >> 21)));
    if (v >= (1u << 14)) out.push_back(static_cast<std::uint8_t>(0x80 | ((v >> 14) & 0x7F)));
    if (v >= (1u << 7)) out.push_back(static_cast<std::uint8_t>(0x80 | ((v >> 7) & 0x7F)));
    out.push_back(static_cast<std::uint8_t>(v & 0x7F));
}

std::expected<void, MidiError> add_meta(TimedEvents& list, std::uint64_t tick, std::uint8_t rank,
                                        std::uint8_t type, Bytes data) {
    if (data.size() > kMaxVlq) return std::unexpected(vlq_error(data.size()));
    const std::size_t offset = list.store.size();
    list.store.push_back(0xFF);
    list.store.push_back(type);
    put_vlq(list.store, static_cast<std::uint32_t>(data.size()));
    list.store.insert(list.store.end(), data.begin(), data.end());
    TimedEvent e;
    e.tick = tick;
    e.rank = rank;
    e.stored_offset = offset;
    e.stored_size = list.store.size() - offset;
    list.events.push_back(e);
    return {};
}

Bytes text_bytes(const std::string& s) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::uint64_t tick_at_least_zero(std::int64_t t) { return t < 0 ? 0 : static_cast<std::uint64_t>(t); }

std::uint8_t clamp_7bit(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 127)); }

}  // namespace

std::string decode_utf8_lossy(Bytes b) { return base::utf8_lossy(b); }

std::expected<SmfTrack, MidiError> read_track(Bytes data, std::size_t data_offset, std::int64_t factor,
                                              std::int64_t divisor, Globals& globals, std::size_t& event_budget) {
    return read_track_with(data, data_offset, TickScale(factor, divisor), globals, event_budget);
}

std::expected<Smf, MidiError> read_smf(Bytes bytes) {
    const std::size_t n = bytes.size();
    const std::uint8_t* b = bytes.data();
    if (n < 4 || std::memcmp(b, "MThd", 4) != 0) return std::unexpected(MidiError::not_smf());
    if (n < 8) return std::unexpected(MidiError::unexpected_end(4));
    const std::uint32_t header_len = be32(b + 4);
    if (header_len < 6) return std::unexpected(MidiError::invalid_data(4, "header chunk shorter than 6 bytes"));
    if (std::uint64_t{header_len} + 8 > n) return std::unexpected(MidiError::chunk_overrun(4, header_len));

    const std::uint16_t format = be16(b + 8);
    if (format > 2) return std::unexpected(MidiError::unsupported("SMF format greater than 2"));

    const auto division = static_cast<std::int16_t>(be16(b + 12));
    std::int64_t factor = 960;
    std::int64_t divisor = 1;
    if (division >= 0) {
        if (division == 0) return std::unexpected(MidiError::invalid_data(12, "division of 0 ticks per quarter note"));
        divisor = division;
    } else {
        const auto fps = static_cast<std::int8_t>(b[12]);
        const std::uint8_t ticks_per_frame = b[13];
        if (ticks_per_frame == 0) return std::unexpected(MidiError::invalid_data(12, "invalid SMPTE division"));
        if (fps == -29) {
            // 29.97 drop frame: 30000/1001 frames per second, read at 1920 ticks per second.
            factor = 1'921'920;
            divisor = 30'000 * std::int64_t{ticks_per_frame};
        } else {
            factor = 1920;
            divisor = -std::int64_t{fps} * ticks_per_frame;
        }
    }
    const TickScale scale(factor, divisor);

    Smf smf;
    smf.format = format;
    Globals globals;
    std::size_t budget = kMaxEvents;
    std::size_t p = std::size_t{header_len} + 8;
    while (p < n) {
        const std::size_t left = n - p;
        if (left < 4) return std::unexpected(MidiError::unexpected_end(p));
        if (left < 8) return std::unexpected(MidiError::unexpected_end(p + 4));
        const std::uint32_t len = be32(b + p + 4);
        if (len > left - 8) return std::unexpected(MidiError::chunk_overrun(p, len));
        if (std::memcmp(b + p, "MTrk", 4) == 0) {
            if (smf.tracks.size() >= kMaxTracks) return std::unexpected(MidiError::too_many_tracks(kMaxTracks));
            auto track = read_track_with(bytes.subspan(p + 8, len), p + 8, scale, globals, budget);
            if (!track) return std::unexpected(std::move(track.error()));
            smf.tracks.push_back(std::move(*track));
        }
        p += 8 + std::size_t{len};
    }

    // A format 1 file's conductor track carries no notes; its file-wide events
    // are already in the lists.
    if (format == 1 && smf.tracks.size() > 1 && smf.tracks.front().sequence.notes.empty() &&
        smf.tracks.front().sequence.ctrls.empty()) {
        smf.tracks.erase(smf.tracks.begin());
    }

    auto by_tick = [](const auto& x, const auto& y) { return x.tick < y.tick; };
    std::stable_sort(globals.tempos.begin(), globals.tempos.end(), by_tick);
    std::stable_sort(globals.meters.begin(), globals.meters.end(), by_tick);
    std::stable_sort(globals.markers.begin(), globals.markers.end(), by_tick);
    std::stable_sort(globals.keys.begin(), globals.keys.end(), by_tick);
    smf.tempos = std::move(globals.tempos);
    smf.meters = std::move(globals.meters);
    smf.markers = std::move(globals.markers);
    smf.keys = std::move(globals.keys);
    return smf;
}

// ---- Writing ----------------------------------------------------------------

void TimedEvents::add_channel(std::uint64_t tick, std::uint8_t rank, std::uint8_t status, std::uint8_t d1) {
    TimedEvent e;
    e.tick = tick;
    e.rank = rank;
    e.inline_size = 2;
    e.inline_bytes[0] = status;
    e.inline_bytes[1] = d1;
    events.push_back(e);
}

void TimedEvents::add_channel(std::uint64_t tick, std::uint8_t rank, std::uint8_t status, std::uint8_t d1,
                              std::uint8_t d2) {
    TimedEvent e;
    e.tick = tick;
    e.rank = rank;
    e.inline_size = 3;
    e.inline_bytes[0] = status;
    e.inline_bytes[1] = d1;
    e.inline_bytes[2] = d2;
    events.push_back(e);
}

void TimedEvents::add_bytes(std::uint64_t tick, std::uint8_t rank, Bytes bytes) {
    TimedEvent e;
    e.tick = tick;
    e.rank = rank;
    e.stored_offset = store.size();
    e.stored_size = bytes.size();
    store.insert(store.end(), bytes.begin(), bytes.end());
    events.push_back(e);
}

Bytes TimedEvents::bytes_of(const TimedEvent& e) const {
    if (e.inline_size > 0) return Bytes(e.inline_bytes, e.inline_size);
    return Bytes(store.data() + e.stored_offset, e.stored_size);
}

std::expected<std::vector<std::uint8_t>, MidiError> meta(std::uint8_t type, Bytes data) {
    TimedEvents list;
    QV_TRY_VOID(add_meta(list, 0, 0, type, data));
    return std::move(list.store);
}

std::expected<void, MidiError> write_track(std::vector<std::uint8_t>& out, TimedEvents& list) {
    std::stable_sort(list.events.begin(), list.events.end(), [](const TimedEvent& a, const TimedEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
    });

    const std::size_t chunk_start = out.size();
    static constexpr std::uint8_t kHeader[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    out.insert(out.end(), std::begin(kHeader), std::end(kHeader));

    std::uint64_t previous = 0;
    std::uint8_t running = 0;  // 0: the previous event was no channel message
    for (const TimedEvent& e : list.events) {
        const std::uint64_t delta = e.tick - previous;
        if (delta > kMaxVlq) {
            out.resize(chunk_start);
            return std::unexpected(vlq_error(delta));
        }
        previous = e.tick;
        put_vlq(out, static_cast<std::uint32_t>(delta));
        if (e.inline_size > 0) {
            const std::uint8_t status = e.inline_bytes[0];
            if (status != running) out.push_back(status);
            running = status;
            out.insert(out.end(), e.inline_bytes + 1, e.inline_bytes + e.inline_size);
        } else {
            running = 0;
            const Bytes bytes = list.bytes_of(e);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    static constexpr std::uint8_t kEnd[4] = {0x00, 0xFF, 0x2F, 0x00};
    out.insert(out.end(), std::begin(kEnd), std::end(kEnd));

    const std::size_t data_len = out.size() - chunk_start - 8;
    if (data_len > std::numeric_limits<std::uint32_t>::max()) {
        out.resize(chunk_start);
        return std::unexpected(MidiError::cannot_write("track larger than 4 GiB"));
    }
    put_be32(out.data() + chunk_start + 4, static_cast<std::uint32_t>(data_len));
    return {};
}

namespace {

// ---- Writing tracks whose lists are already in time order ----------------------
//
// Most sequences are kept in their canonical order. For them the chunk's event
// order (tick, then note-off < controller < note-on, each kind in list order)
// comes from merging three ordered streams, so only the note-offs need sorting,
// and that is a radix sort of packed (tick, note index) keys. The bytes are the
// same as those of the general path.

bool in_time_order(const Sequence& seq) {
    if (seq.notes.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    return std::is_sorted(seq.notes.begin(), seq.notes.end(),
                          [](const Note& a, const Note& b) { return a.start < b.start; }) &&
           std::is_sorted(seq.ctrls.begin(), seq.ctrls.end(),
                          [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; });
}

std::uint64_t note_on_tick(const Note& n) { return tick_at_least_zero(n.start); }

std::uint64_t note_off_tick(const Note& n) {
    return std::max(tick_at_least_zero(base::sat_add(n.start, n.length)), note_on_tick(n) + 1);
}

// Note indices in the order of their note-offs: by tick, then by index.
std::vector<std::uint32_t> note_off_order(const std::vector<Note>& notes) {
    const std::size_t n = notes.size();
    std::vector<std::uint32_t> order(n);
    if (n == 0) return order;
    std::uint64_t max_tick = 0;
    for (const Note& note : notes) max_tick = std::max(max_tick, note_off_tick(note));
    const int index_bits = std::max(1, static_cast<int>(std::bit_width(n - 1)));
    const int tick_bits = static_cast<int>(std::bit_width(max_tick));
    if (index_bits + tick_bits > 64) {
        std::iota(order.begin(), order.end(), std::uint32_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return note_off_tick(notes[a]) < note_off_tick(notes[b]);
        });
        return order;
    }
    // Keys are unique (the index is part of them), so an LSD radix sort gives
    // exactly the (tick, index) order.
    std::vector<std::uint64_t> keys(n), scratch(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = (note_off_tick(notes[i]) << index_bits) | i;
    const int total_bits = index_bits + tick_bits;
    constexpr int kDigit = 11;
    std::vector<std::uint32_t> count(std::size_t{1} << kDigit);
    for (int shift = 0; shift < total_bits; shift += kDigit) {
        std::fill(count.begin(), count.end(), 0);
        const std::uint64_t mask = (std::uint64_t{1} << kDigit) - 1;
        for (const std::uint64_t k : keys) ++count[(k >> shift) & mask];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (const std::uint64_t k : keys) scratch[count[(k >> shift) & mask]++] = k;
        keys.swap(scratch);
    }
    const std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(keys[i] & index_mask);
    return order;
}

std::uint8_t* put_vlq_raw(std::uint8_t* w, std::uint32_t v) {
    if (v >= (1u << 21)) *w++ = static_cast<std::uint8_t>(0x80 | (v >> 21));
    if (v >= (1u << 14)) *w++ = static_cast<std::uint8_t>(0x80 | ((v >> 14) & 0x7F));
    if (v >= (1u << 7)) *w++ = static_cast<std::uint8_t>(0x80 | ((v >> 7) & 0x7F));
    *w++ = static_cast<std::uint8_t>(v & 0x7F);
    return w;
}

// The channel message of a controller event: status, data bytes, their count.
struct Message {
    std::uint8_t bytes[3];
    std::uint8_t size;
};

Message ctrl_message(const CtrlEvent& c) {
    const std::uint8_t ch = c.channel & 0x0F;
    const std::uint8_t v = clamp_7bit(c.value);
    switch (c.kind.type) {
        case CtrlKind::Type::Cc:
            return {{static_cast<std::uint8_t>(0xB0 | ch), static_cast<std::uint8_t>(c.kind.number & 0x7F), v}, 3};
        case CtrlKind::Type::PolyPressure:
            return {{static_cast<std::uint8_t>(0xA0 | ch), static_cast<std::uint8_t>(c.kind.number & 0x7F), v}, 3};
        case CtrlKind::Type::ChannelPressure:
            return {{static_cast<std::uint8_t>(0xD0 | ch), v, 0}, 2};
        case CtrlKind::Type::Program:
            return {{static_cast<std::uint8_t>(0xC0 | ch), v, 0}, 2};
        case CtrlKind::Type::PitchBend:
            break;
    }
    const std::int64_t bend = std::clamp<std::int64_t>(std::int64_t{c.value} + 8192, 0, 16383);
    return {{static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(bend & 0x7F),
             static_cast<std::uint8_t>(bend >> 7)},
            3};
}

std::expected<void, MidiError> write_ordered_track(std::vector<std::uint8_t>& out, const SmfTrack& track) {
    const Sequence& seq = track.sequence;
    std::vector<std::uint8_t> name_event;
    if (!track.name.empty()) {
        TimedEvents name;
        QV_TRY_VOID(add_meta(name, 0, 0, 0x03, text_bytes(track.name)));
        name_event = std::move(name.store);
    }
    const std::vector<std::uint32_t> offs = note_off_order(seq.notes);

    // At most 4 bytes of delta and 3 of message per event.
    const std::size_t chunk_start = out.size();
    const std::size_t bound = 8 + 1 + name_event.size() + 7 * (2 * seq.notes.size() + seq.ctrls.size()) + 4;
    out.resize(chunk_start + bound);
    std::uint8_t* const base = out.data() + chunk_start;
    std::uint8_t* w = base + 8;
    if (!name_event.empty()) {
        *w++ = 0x00;
        w = std::copy(name_event.begin(), name_event.end(), w);
    }

    std::uint64_t previous = 0;
    std::uint8_t running = 0;
    std::size_t on = 0, off = 0, ctrl = 0;
    const std::size_t notes = seq.notes.size(), ctrls = seq.ctrls.size();
    constexpr std::uint64_t kDone = std::numeric_limits<std::uint64_t>::max();
    while (on < notes || off < notes || ctrl < ctrls) {
        // Ranks decide at equal ticks: note-off, then controller, then note-on.
        const std::uint64_t off_tick = off < notes ? note_off_tick(seq.notes[offs[off]]) : kDone;
        const std::uint64_t ctrl_tick = ctrl < ctrls ? tick_at_least_zero(seq.ctrls[ctrl].tick) : kDone;
        const std::uint64_t on_tick = on < notes ? note_on_tick(seq.notes[on]) : kDone;
        Message m;
        std::uint64_t tick;
        if (off < notes && off_tick <= ctrl_tick && off_tick <= on_tick) {
            const Note& n = seq.notes[offs[off++]];
            tick = off_tick;
            m = {{static_cast<std::uint8_t>(0x80 | (n.channel & 0x0F)), static_cast<std::uint8_t>(n.pitch & 0x7F),
                  static_cast<std::uint8_t>(n.release_velocity & 0x7F)},
                 3};
        } else if (ctrl < ctrls && ctrl_tick <= on_tick) {
            tick = ctrl_tick;
            m = ctrl_message(seq.ctrls[ctrl++]);
        } else {
            const Note& n = seq.notes[on++];
            tick = on_tick;
            m = {{static_cast<std::uint8_t>(0x90 | (n.channel & 0x0F)), static_cast<std::uint8_t>(n.pitch & 0x7F),
                  static_cast<std::uint8_t>(std::clamp<int>(n.velocity, 1, 127))},
                 3};
        }
        const std::uint64_t delta = tick - previous;
        if (delta > kMaxVlq) {
            out.resize(chunk_start);
            return std::unexpected(vlq_error(delta));
        }
        previous = tick;
        w = put_vlq_raw(w, static_cast<std::uint32_t>(delta));
        if (m.bytes[0] != running) *w++ = m.bytes[0];
        running = m.bytes[0];
        *w++ = m.bytes[1];
        if (m.size == 3) *w++ = m.bytes[2];
    }
    *w++ = 0x00;
    *w++ = 0xFF;
    *w++ = 0x2F;
    *w++ = 0x00;

    const std::size_t data_len = static_cast<std::size_t>(w - base) - 8;
    if (data_len > std::numeric_limits<std::uint32_t>::max()) {
        out.resize(chunk_start);
        return std::unexpected(MidiError::cannot_write("track larger than 4 GiB"));
    }
    static constexpr std::uint8_t kTag[4] = {'M', 'T', 'r', 'k'};
    std::copy(std::begin(kTag), std::end(kTag), base);
    put_be32(base + 4, static_cast<std::uint32_t>(data_len));
    out.resize(chunk_start + 8 + data_len);
    return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, MidiError> write_smf(std::span<const SmfTrack> tracks,
                                                             std::span<const TempoChange> tempos,
                                                             std::span<const MeterChange> meters,
                                                             std::span<const Marker> markers,
                                                             std::span<const KeySignature> keys) {
    if (tracks.size() >= kMaxWriteChunks) return std::unexpected(MidiError::cannot_write("more than 65535 tracks"));

    TimedEvents conductor;
    for (const TempoChange& t : tempos) {
        if (!std::isfinite(t.bpm) || !(t.bpm > 0)) {
            return std::unexpected(MidiError::cannot_write(fmt::format("invalid tempo {} bpm", plain_number(t.bpm))));
        }
        const std::int64_t us = std::clamp<std::int64_t>(base::saturating_round(60'000'000.0 / t.bpm), 1, 16'777'215);
        const std::uint8_t data[3] = {static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                                      static_cast<std::uint8_t>(us)};
        QV_TRY_VOID(add_meta(conductor, tick_at_least_zero(t.tick), 0, 0x51, data));
    }
    for (const MeterChange& m : meters) {
        if (m.denominator == 0 || (m.denominator & (m.denominator - 1)) != 0) {
            return std::unexpected(
                MidiError::cannot_write(fmt::format("meter denominator {} is not a power of two", m.denominator)));
        }
        const auto exponent = static_cast<std::uint8_t>(std::countr_zero(m.denominator));
        const std::uint8_t data[4] = {m.numerator, exponent, 24, 8};
        QV_TRY_VOID(add_meta(conductor, tick_at_least_zero(m.tick), 1, 0x58, data));
    }
    for (const KeySignature& k : keys) {
        const auto sharps = static_cast<std::int8_t>(std::clamp<int>(k.sharps, -7, 7));
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(sharps), static_cast<std::uint8_t>(k.minor ? 1 : 0)};
        QV_TRY_VOID(add_meta(conductor, tick_at_least_zero(k.tick), 2, 0x59, data));
    }
    for (const Marker& m : markers) {
        if (auto r = add_meta(conductor, tick_at_least_zero(m.tick), 3, 0x06, text_bytes(m.text)); !r) {
            return std::unexpected(r.error());
        }
    }

    std::size_t estimate = 14 + 16 + conductor.store.size();
    for (const SmfTrack& t : tracks) {
        estimate += 16 + t.name.size() + 8 * t.sequence.notes.size() + 4 * t.sequence.ctrls.size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(estimate);
    const auto count = static_cast<std::uint16_t>(tracks.size() + 1);
    const std::uint8_t header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,
                                     static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
                                     0x03, 0xC0};
    out.insert(out.end(), std::begin(header), std::end(header));
    QV_TRY_VOID(write_track(out, conductor));

    TimedEvents list;
    for (const SmfTrack& track : tracks) {
        if (in_time_order(track.sequence)) {
            QV_TRY_VOID(write_ordered_track(out, track));
            continue;
        }
        list.events.clear();
        list.store.clear();
        if (!track.name.empty()) {
            QV_TRY_VOID(add_meta(list, 0, 0, 0x03, text_bytes(track.name)));
        }
        const Sequence& seq = track.sequence;
        list.events.reserve(2 * seq.notes.size() + seq.ctrls.size() + 1);
        for (const Note& note : seq.notes) {
            const std::uint8_t ch = note.channel & 0x0F;
            const std::uint8_t key = note.pitch & 0x7F;
            const std::uint64_t on = tick_at_least_zero(note.start);
            const std::uint64_t off =
                std::max(tick_at_least_zero(base::sat_add(note.start, note.length)), on + 1);
            const auto velocity = static_cast<std::uint8_t>(std::clamp<int>(note.velocity, 1, 127));
            list.add_channel(on, 3, static_cast<std::uint8_t>(0x90 | ch), key, velocity);
            list.add_channel(off, 1, static_cast<std::uint8_t>(0x80 | ch), key, note.release_velocity & 0x7F);
        }
        for (const CtrlEvent& c : seq.ctrls) {
            const std::uint8_t ch = c.channel & 0x0F;
            const std::uint64_t at = tick_at_least_zero(c.tick);
            const std::uint8_t v = clamp_7bit(c.value);
            switch (c.kind.type) {
                case CtrlKind::Type::Cc:
                    list.add_channel(at, 2, static_cast<std::uint8_t>(0xB0 | ch), c.kind.number & 0x7F, v);
                    break;
                case CtrlKind::Type::PolyPressure:
                    list.add_channel(at, 2, static_cast<std::uint8_t>(0xA0 | ch), c.kind.number & 0x7F, v);
                    break;
                case CtrlKind::Type::ChannelPressure:
                    list.add_channel(at, 2, static_cast<std::uint8_t>(0xD0 | ch), v);
                    break;
                case CtrlKind::Type::Program:
                    list.add_channel(at, 2, static_cast<std::uint8_t>(0xC0 | ch), v);
                    break;
                case CtrlKind::Type::PitchBend: {
                    const std::int64_t bend = std::clamp<std::int64_t>(std::int64_t{c.value} + 8192, 0, 16383);
                    list.add_channel(at, 2, static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(bend & 0x7F),
                                     static_cast<std::uint8_t>(bend >> 7));
                    break;
                }
            }
        }
        QV_TRY_VOID(write_track(out, list));
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, MidiError> write_smf(const Smf& smf) {
    return write_smf(smf.tracks, smf.tempos, smf.meters, smf.markers, smf.keys);
}

}  // namespace quorvane::midi::smf
