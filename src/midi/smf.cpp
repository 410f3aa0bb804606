#include "midi/smf.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "time/numeric.h"

namespace quorvane::midi::smf {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | std::uint16_t{p[1]});
}

// Time of the file's division -> ticks at 960 per quarter note, rounded to the
// nearest tick with halves upwards and saturating at the largest tick.
class TickScale {
public:
    TickScale(std::int64_t factor, std::int64_t divisor)
        : factor_(factor > 0 ? static_cast<std::uint64_t>(factor) : 1),
          divisor_(divisor > 0 ? static_cast<std::uint64_t>(divisor) : 1),
          half_(divisor_ / 2),
          identity_(factor_ == divisor_) {}

    std::int64_t operator()(std::uint64_t t) const {
        if (identity_) return t > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(t);
        // Below 2^42 the product stays under 2^63 for any factor the header can give.
        if (t < (std::uint64_t{1} << 42) && factor_ < (std::uint64_t{1} << 21)) {
            return static_cast<std::int64_t>((t * factor_ + half_) / divisor_);
        }
        const unsigned __int128 q =
            (static_cast<unsigned __int128>(t) * factor_ + half_) / static_cast<unsigned __int128>(divisor_);
        return q > static_cast<unsigned __int128>(kI64Max) ? kI64Max : static_cast<std::int64_t>(q);
    }

private:
    std::uint64_t factor_;
    std::uint64_t divisor_;
    std::uint64_t half_;
    bool identity_;
};

// Note-ons waiting for their note-offs: one first-in-first-out queue per channel
// and pitch, kept as linked lists in one pool so pairing is constant time and the
// pool's memory is reused.
class PendingNotes {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    PendingNotes() { reset(); }

    void reset() {
        head_.fill(kNone);
        tail_.fill(kNone);
        nodes_.clear();
        free_ = kNone;
    }

    void push(unsigned key, std::int64_t tick, std::uint8_t velocity) {
        std::uint32_t n;
        if (free_ != kNone) {
            n = free_;
            free_ = nodes_[n].next;
        } else {
            n = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({});
        }
        nodes_[n] = Node{tick, velocity, kNone};
        if (tail_[key] == kNone) {
            head_[key] = n;
        } else {
            nodes_[tail_[key]].next = n;
        }
        tail_[key] = n;
    }

    // Takes the oldest note-on of the queue; false when it is empty.
    bool pop(unsigned key, std::int64_t& tick, std::uint8_t& velocity) {
        const std::uint32_t n = head_[key];
        if (n == kNone) return false;
        tick = nodes_[n].tick;
        velocity = nodes_[n].velocity;
        head_[key] = nodes_[n].next;
        if (head_[key] == kNone) tail_[key] = kNone;
        nodes_[n].next = free_;
        free_ = n;
        return true;
    }

private:
    struct Node {
        std::int64_t tick = 0;
        std::uint8_t velocity = 0;
        std::uint32_t next = kNone;
    };
    std::array<std::uint32_t, 16 * 128> head_{};
    std::array<std::uint32_t, 16 * 128> tail_{};
    std::vector<Node> nodes_;
    std::uint32_t free_ = kNone;
};

constexpr char kNoRunningStatus[] = "data byte without running status";
constexpr char kStatusForData[] = "status byte where a data byte was expected";
constexpr char kSystemStatus[] = "system real-time/common status in a track";

std::expected<SmfTrack, MidiError> read_track_with(Bytes data, std::size_t base, const TickScale& scale,
                                                   Globals& globals, std::size_t& budget,
                                                   PendingNotes& pending) {
    SmfTrack track;
    Sequence& seq = track.sequence;
    const std::uint8_t* d = data.data();
    const std::size_t size = data.size();
    const std::size_t end_offset = base + size;
    std::size_t pos = 0;

    // A variable-length quantity of at most 4 bytes at `pos`.
    auto read_vlq = [&](std::uint32_t& out) -> std::expected<void, MidiError> {
        const std::size_t first = pos;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos >= size) return std::unexpected(MidiError::unexpected_end(end_offset));
            const std::uint8_t b = d[pos++];
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                out = v;
                return {};
            }
        }
        return std::unexpected(MidiError::vlq_too_long(base + first));
    };

    pending.reset();
    bool has_name = false;
    std::uint64_t time = 0;
    std::int64_t tick = 0;
    std::uint8_t running = 0;
    bool running_usable = false;

    while (pos < size) {
        if (budget == 0) return std::unexpected(MidiError::too_many_events(kMaxEvents));
        --budget;

        std::uint32_t delta = 0;
        if (auto r = read_vlq(delta); !r) return std::unexpected(r.error());
        if (delta != 0) {
            time = time::sat_add_u64(time, delta);
            tick = scale(time);
        }

        if (pos >= size) return std::unexpected(MidiError::unexpected_end(end_offset));
        const std::size_t event_offset = base + pos;
        std::uint8_t status;
        if (d[pos] & 0x80) {
            status = d[pos++];
        } else {
            if (!running_usable) return std::unexpected(MidiError::invalid_data(event_offset, kNoRunningStatus));
            status = running;
        }

        if (status == 0xFF) {
            running_usable = false;
            if (pos >= size) return std::unexpected(MidiError::unexpected_end(end_offset));
            const std::uint8_t type = d[pos++];
            std::uint32_t len = 0;
            if (auto r = read_vlq(len); !r) return std::unexpected(r.error());
            if (len > size - pos) return std::unexpected(MidiError::unexpected_end(base + pos));
            const Bytes body = data.subspan(pos, len);
            pos += len;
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
                        const std::uint32_t us = (std::uint32_t{body[0]} << 16) | (std::uint32_t{body[1]} << 8) | body[2];
                        if (us != 0) globals.tempos.push_back(TempoChange{tick, 60'000'000.0 / us});
                    }
                    break;
                case 0x58:
                    if (len >= 2 && body[0] != 0 && body[1] <= 7) {
                        globals.meters.push_back(
                            MeterChange{tick, body[0], static_cast<std::uint8_t>(1u << body[1])});
                    }
                    break;
                case 0x59:
                    if (len >= 2) {
                        const auto sharps = static_cast<std::int8_t>(body[0]);
                        if (sharps >= -7 && sharps <= 7) globals.keys.push_back(KeySignature{tick, sharps, body[1] == 1});
                    }
                    break;
                default:
                    break;
            }
            if (type == 0x2F) break;
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            running_usable = false;
            std::uint32_t len = 0;
            if (auto r = read_vlq(len); !r) return std::unexpected(r.error());
            if (len > size - pos) return std::unexpected(MidiError::unexpected_end(base + pos));
            pos += len;
            continue;
        }
        if (status >= 0xF0) return std::unexpected(MidiError::invalid_data(event_offset, kSystemStatus));

        running = status;
        running_usable = true;
        const std::uint8_t kind = status & 0xF0;
        const std::uint8_t channel = status & 0x0F;
        const bool two = kind != 0xC0 && kind != 0xD0;
        if (pos >= size) return std::unexpected(MidiError::unexpected_end(end_offset));
        const std::uint8_t d1 = d[pos++];
        if (d1 & 0x80) return std::unexpected(MidiError::invalid_data(event_offset, kStatusForData));
        std::uint8_t d2 = 0;
        if (two) {
            if (pos >= size) return std::unexpected(MidiError::unexpected_end(end_offset));
            d2 = d[pos++];
            if (d2 & 0x80) return std::unexpected(MidiError::invalid_data(event_offset, kStatusForData));
        }

        switch (kind) {
            case 0x90:
                if (d2 > 0) {
                    pending.push(channel * 128u + d1, tick, d2);
                    break;
                }
                d2 = 64;  // a note-on of velocity 0 ends a note without a release velocity
                [[fallthrough]];
            case 0x80: {
                std::int64_t start = 0;
                std::uint8_t velocity = 0;
                if (pending.pop(channel * 128u + d1, start, velocity)) {
                    const std::int64_t length = std::max<std::int64_t>(time::sat_sub(tick, start), 1);
                    seq.notes.push_back(Note{d1, velocity, d2, channel, start, length});
                }
                break;
            }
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
    }

    // Notes whose note-off never came end at the last event read.
    for (unsigned key = 0; key < 16 * 128; ++key) {
        std::int64_t start = 0;
        std::uint8_t velocity = 0;
        while (pending.pop(key, start, velocity)) {
            const std::int64_t length = std::max<std::int64_t>(time::sat_sub(tick, start), 1);
            seq.notes.push_back(Note{static_cast<std::uint8_t>(key % 128), velocity, 64,
                                     static_cast<std::uint8_t>(key / 128), start, length});
        }
    }
    seq.sort();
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

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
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

std::string decode_utf8_lossy(Bytes b) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(b.size());
    const std::size_t n = b.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c == 0xE0) {
            need = 2;
            lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            need = 2;
        } else if (c == 0xED) {
            need = 2;
            hi = 0x9F;  // no surrogates
        } else if (c == 0xF0) {
            need = 3;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
        } else if (c == 0xF4) {
            need = 3;
            hi = 0x8F;  // nothing above U+10FFFF
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // One replacement for the longest prefix of a valid sequence; the byte that
        // broke it starts over.
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < n) {
            const std::uint8_t x = b[j];
            const bool ok = got == 0 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
            if (!ok) break;
            ++got;
            ++j;
        }
        if (got == need) {
            out.append(reinterpret_cast<const char*>(b.data() + i), j - i);
        } else {
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

std::expected<SmfTrack, MidiError> read_track(Bytes data, std::size_t data_offset, std::int64_t factor,
                                              std::int64_t divisor, Globals& globals, std::size_t& event_budget) {
    PendingNotes pending;
    return read_track_with(data, data_offset, TickScale(factor, divisor), globals, event_budget, pending);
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
    PendingNotes pending;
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
            auto track = read_track_with(bytes.subspan(p + 8, len), p + 8, scale, globals, budget, pending);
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
    if (auto r = add_meta(list, 0, 0, type, data); !r) return std::unexpected(r.error());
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
        const std::int64_t us = std::clamp<std::int64_t>(time::saturating_round(60'000'000.0 / t.bpm), 1, 16'777'215);
        const std::uint8_t data[3] = {static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                                      static_cast<std::uint8_t>(us)};
        if (auto r = add_meta(conductor, tick_at_least_zero(t.tick), 0, 0x51, data); !r) return std::unexpected(r.error());
    }
    for (const MeterChange& m : meters) {
        if (m.denominator == 0 || (m.denominator & (m.denominator - 1)) != 0) {
            return std::unexpected(
                MidiError::cannot_write(fmt::format("meter denominator {} is not a power of two", m.denominator)));
        }
        const auto exponent = static_cast<std::uint8_t>(std::countr_zero(m.denominator));
        const std::uint8_t data[4] = {m.numerator, exponent, 24, 8};
        if (auto r = add_meta(conductor, tick_at_least_zero(m.tick), 1, 0x58, data); !r) return std::unexpected(r.error());
    }
    for (const KeySignature& k : keys) {
        const auto sharps = static_cast<std::int8_t>(std::clamp<int>(k.sharps, -7, 7));
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(sharps), static_cast<std::uint8_t>(k.minor ? 1 : 0)};
        if (auto r = add_meta(conductor, tick_at_least_zero(k.tick), 2, 0x59, data); !r) return std::unexpected(r.error());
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
    if (auto r = write_track(out, conductor); !r) return std::unexpected(r.error());

    TimedEvents list;
    for (const SmfTrack& track : tracks) {
        list.events.clear();
        list.store.clear();
        if (!track.name.empty()) {
            if (auto r = add_meta(list, 0, 0, 0x03, text_bytes(track.name)); !r) return std::unexpected(r.error());
        }
        const Sequence& seq = track.sequence;
        list.events.reserve(2 * seq.notes.size() + seq.ctrls.size() + 1);
        for (const Note& note : seq.notes) {
            const std::uint8_t ch = note.channel & 0x0F;
            const std::uint8_t key = note.pitch & 0x7F;
            const std::uint64_t on = tick_at_least_zero(note.start);
            const std::uint64_t off =
                std::max(tick_at_least_zero(time::sat_add(note.start, note.length)), on + 1);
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
        if (auto r = write_track(out, list); !r) return std::unexpected(r.error());
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, MidiError> write_smf(const Smf& smf) {
    return write_smf(smf.tracks, smf.tempos, smf.meters, smf.markers, smf.keys);
}

}  // namespace quorvane::midi::smf
