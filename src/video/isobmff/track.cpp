/*
 * Turns the payload of one trak box into a Track. parse_trak reads the header, edits and
 * references first and only remembers mdia; it then reads the handler and media header inside mdia
 * and only remembers minf. The delay makes box order irrelevant: the sample table parser is given
 * the handler, and media_offset needs both the edits and the track's time scale. The parse_
 * helpers share the one Track, each filling its own fields, and report input that is too short as
 * an error.
 */
#include "video/isobmff/track.h"

#include <optional>

#include "base/utf8.h"
#include "video/isobmff/codec.h"
#include "video/isobmff/sample_table.h"

namespace quorvane::video::isobmff {

namespace {

Result<void> parse_tkhd(Bytes p, Track& t) {
    Cur c(p, "tkhd");
    QV_TRY(fh, c.full_header());
    t.enabled = fh.second & 1;
    std::size_t base;
    if (fh.first == 1) {
        QV_TRY_VOID(c.skip(16));
        QV_TRY(id, c.u32());
        QV_TRY_VOID(c.skip(4));
        QV_TRY(dur, c.u64());
        t.track_id = id;
        t.duration = dur;
        // Version 1 has 64-bit dates and duration: 4 + 16 + 4 + 4 + 8 bytes are read by here and 8
        // more passed over, making 44. Version 0 comes to 4 + 8 + 4 + 4 + 4 + 8 = 32.
        base = 44;
    } else {
        QV_TRY_VOID(c.skip(8));
        QV_TRY(id, c.u32());
        QV_TRY_VOID(c.skip(4));
        QV_TRY(dur, c.u32());
        t.track_id = id;
        t.duration = dur;
        base = 32;
    }
    // The clamp keeps the cursor inside a payload shorter than the fixed part, which the next line
    // refuses.
    c.set_pos(std::min(base, p.size()));
    if (p.size() < base) return std::unexpected(c.truncated());
    QV_TRY_VOID(c.skip(2));  // layer
    QV_TRY(group, c.u16());
    QV_TRY(volume, c.u16());
    QV_TRY_VOID(c.skip(2));
    std::array<std::uint32_t, 9> m{};
    for (auto& v : m) {
        QV_TRY(x, c.u32());
        v = x;
    }
    QV_TRY(w, c.u32());
    QV_TRY(h, c.u32());
    t.alternate_group = group;
    t.volume = volume;
    t.matrix = m;
    // Sizes are 16.16 fixed point and the fraction is dropped: 0x07800000 gives 1920.
    t.width = w >> 16;
    t.height = h >> 16;
    return {};
}

Result<void> parse_elst(Bytes p, Track& t) {
    Cur c(p, "elst");
    QV_TRY(fh, c.full_header());
    QV_TRY(count, c.u32());
    const std::uint64_t entry = fh.first == 1 ? 20 : 12;
    // Checked before the reserve, so a false count cannot ask for more entries than the payload
    // holds. The product is taken in 64 bits, where a 32-bit count times 20 cannot overflow.
    if (c.remaining() < std::uint64_t{count} * entry) return std::unexpected(c.truncated());
    t.edits.reserve(t.edits.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Edit e;
        if (fh.first == 1) {
            QV_TRY(d, c.u64());
            QV_TRY(m, c.i64());
            e.segment_duration = d;
            e.media_time = m;
        } else {
            QV_TRY(d, c.u32());
            // Read as signed so that a 32-bit -1 widens to -1, the mark of an empty edit that
            // parse_trak looks for.
            QV_TRY(m, c.i32());
            e.segment_duration = d;
            e.media_time = m;
        }
        QV_TRY(rate, c.u32());
        e.media_rate = rate;
        t.edits.push_back(e);
    }
    return {};
}

Result<void> parse_hdlr(Bytes p, Track& t) {
    if (p.size() < 12) return std::unexpected(Error::truncated("hdlr"));
    FourCc h;
    std::copy(p.begin() + 8, p.begin() + 12, h.b.begin());
    if (p.size() < 24) return std::unexpected(Error::truncated("hdlr"));
    t.handler = h;
    const Bytes rest = p.subspan(24);
    const std::size_t r = rest.size();
    if (r == 0) {
        t.handler_name.clear();
    } else if (r >= 2 && rest[0] == r - 1) {
        // A first byte equal to the number of bytes after it marks a counted string: 05 followed
        // by "Video" gives "Video". Other names run to the first zero byte or the end of the box.
        t.handler_name = base::utf8_lossy(rest.subspan(1));
    } else {
        std::size_t end = 0;
        while (end < r && rest[end] != 0) ++end;
        t.handler_name = base::utf8_lossy(rest.first(end));
    }
    return {};
}

Result<void> parse_mdhd(Bytes p, Track& t) {
    Cur c(p, "mdhd");
    QV_TRY(fh, c.full_header());
    std::uint16_t lang;
    if (fh.first == 1) {
        QV_TRY_VOID(c.skip(16));
        QV_TRY(scale, c.u32());
        QV_TRY(dur, c.u64());
        QV_TRY(l, c.u16());
        t.timescale = scale;
        t.media_duration = dur;
        lang = l;
    } else {
        QV_TRY_VOID(c.skip(8));
        QV_TRY(scale, c.u32());
        QV_TRY(dur, c.u32());
        QV_TRY(l, c.u16());
        t.timescale = scale;
        t.media_duration = dur;
        lang = l;
    }
    t.language = language_from_code(lang);
    return {};
}

}  // namespace

std::string language_from_code(std::uint16_t c) {
    // The first letter's five bits start at bit 10, so a value this small has none and is not
    // packed text.
    if (c <= 1023) return c == 0 ? "eng" : "und";
    std::string s(3, ' ');
    // Three five-bit letters, 1 for 'a' to 26 for 'z': 0x15C7 splits into 5, 14 and 7, which is
    // "eng". Values 0 and 27 to 31 fall outside the alphabet and make the whole code "und".
    const unsigned letters[3] = {(c >> 10) & 31u, (c >> 5) & 31u, c & 31u};
    for (int i = 0; i < 3; ++i) {
        const unsigned ch = letters[i] + 0x60;
        if (ch < 'a' || ch > 'z') return "und";
        s[i] = static_cast<char>(ch);
    }
    return s;
}

Result<Track> parse_trak(Bytes payload, std::uint32_t movie_timescale, bool quicktime, std::uint64_t file_len) {
    Track t;
    std::optional<Bytes> mdia;
    Boxes boxes(payload);
    while (auto item = boxes.next()) {
        if (!*item) return std::unexpected(std::move(item->error()));
        const BoxItem& b = **item;
        if (b.type == FourCc("tkhd")) {
            QV_TRY_VOID(parse_tkhd(b.payload, t));
        } else if (b.type == FourCc("edts")) {
            Boxes inner(b.payload);
            while (auto e = inner.next()) {
                // Damage inside edts or tref ends only that box's walk and keeps what was read,
                // while damage among the direct children of trak or mdia fails the track.
                if (!*e) break;
                if ((*e)->type == FourCc("elst")) {
                    QV_TRY_VOID(parse_elst((*e)->payload, t));
                    break;
                }
            }
        } else if (b.type == FourCc("mdia")) {
            mdia = b.payload;
        } else if (b.type == FourCc("tref")) {
            Boxes inner(b.payload);
            while (auto r = inner.next()) {
                if (!*r) break;
                const Bytes p = (*r)->payload;
                // Rounds down, so up to three stray bytes at the end are ignored.
                std::vector<std::uint32_t> ids(p.size() / 4);
                for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = base::be32(p.data() + 4 * i);
                t.references.emplace_back((*r)->type, std::move(ids));
            }
        }
    }
    if (!mdia) return std::unexpected(Error::invalid("trak without mdia"));

    std::optional<Bytes> minf;
    Boxes mboxes(*mdia);
    while (auto item = mboxes.next()) {
        if (!*item) return std::unexpected(std::move(item->error()));
        const BoxItem& b = **item;
        if (b.type == FourCc("hdlr")) {
            QV_TRY_VOID(parse_hdlr(b.payload, t));
        } else if (b.type == FourCc("minf")) {
            minf = b.payload;
        } else if (b.type == FourCc("mdhd")) {
            QV_TRY_VOID(parse_mdhd(b.payload, t));
        }
    }
    t.kind = media_kind_from_handler(t.handler);

    // An initial run of empty edits delays the track; the first real edit's
    // media time says where in the media presentation starts.
    unsigned __int128 empty = 0;
    // With a movie scale of 600, a track scale of 90000, an empty edit of 300 and a first media
    // time of 3000, c is 300 * 90000 / 600 = 45000 and the offset 42000. A track without a real
    // edit keeps its initial offset.
    for (const Edit& e : t.edits) {
        if (e.media_time == -1) {
            empty += e.segment_duration;
            continue;
        }
        std::int64_t c = 0;
        if (movie_timescale != 0) {
            // The sum stays below 2^91 (edits are bounded by the moov size), so
            // the product with a 32-bit time scale cannot overflow 128 bits.
            const unsigned __int128 q = empty * t.timescale / movie_timescale;
            c = q > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(q);
        }
        std::int64_t off;
        // c is never negative, so only a negative media time can overflow, and the offset then
        // stays at the largest value.
        if (__builtin_sub_overflow(c, e.media_time, &off)) off = e.media_time < 0 ? INT64_MAX : INT64_MIN;
        t.media_offset = off;
        break;
    }

    // A track without a minf or stbl is still returned, with no samples read for it.
    if (!minf) return t;
    Boxes iboxes(*minf);
    while (auto item = iboxes.next()) {
        if (!*item) return t;
        if ((*item)->type == FourCc("stbl")) {
            QV_TRY_VOID(parse_stbl((*item)->payload, t.handler, quicktime, file_len, t));
            return t;
        }
    }
    return t;
}

}  // namespace quorvane::video::isobmff
