/*
 * Appends the samples described by one movie fragment to the tracks they belong to. Each track
 * fragment starts from its track's "trex" defaults, overrides them from its own header, and then
 * expands its runs into Sample records. Two running values link the pieces: data_pos, the file
 * position shared by the track fragments of one "moof", and next_dts, the decode time per track
 * that the caller keeps between calls. Fragments must therefore be passed in file order.
 */
#include "video/isobmff/fragments.h"

#include <algorithm>
#include <optional>

namespace quorvane::video::isobmff {

namespace {

std::int64_t add_sat_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // Addition overflows only when both operands have the same sign, so the sign of b tells which
    // end was crossed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

Result<void> parse_traf(std::uint64_t moof_pos, Bytes payload, std::vector<Track>& tracks, const TrexMap& trex,
                        std::vector<std::int64_t>& next_dts, std::uint64_t file_len, std::uint64_t& data_pos) {
    // Children are gathered first and applied afterwards, so their order in the box does not
    // matter. Of repeated "tfhd" or "tfdt" boxes the last one counts.
    std::optional<Bytes> tfhd, tfdt;
    std::vector<Bytes> truns;
    Boxes boxes(payload);
    while (auto item = boxes.next()) {
        if (!*item) return std::unexpected(std::move(item->error()));
        const BoxItem& b = **item;
        if (b.type == FourCc("tfhd")) {
            tfhd = b.payload;
        } else if (b.type == FourCc("tfdt")) {
            tfdt = b.payload;
        } else if (b.type == FourCc("trun")) {
            truns.push_back(b.payload);
        }
    }
    if (!tfhd) return std::unexpected(Error::invalid("traf without tfhd"));
    Cur h(*tfhd, "tfhd");
    if (tfhd->size() < 8) return std::unexpected(h.truncated());
    QV_TRY(fh, h.full_header());
    QV_TRY(track_id, h.u32());
    const std::uint32_t tf_flags = fh.second;

    std::size_t ti = 0;
    while (ti < tracks.size() && tracks[ti].track_id != track_id) ++ti;
    // A fragment for an unknown track id is skipped without an error.
    if (ti == tracks.size()) return {};
    Track& track = tracks[ti];

    Trex d;
    if (auto it = trex.find(track_id); it != trex.end()) d = it->second;

    std::uint64_t base;
    // An explicit offset wins over the flag that makes the fragment start the base. With neither,
    // data continues where the previous track fragment ended, or at the "moof" itself for the
    // first one. The optional fields that follow have no tags, so they must be read in exactly
    // this order.
    if (tf_flags & 0x000001) {
        QV_TRY(v, h.u64());
        base = v;
    } else if (tf_flags & 0x020000) {
        base = moof_pos;
    } else {
        base = data_pos;
    }
    if (tf_flags & 0x000002) {
        QV_TRY(v, h.u32());
        d.default_sample_description_index = v;
    }
    if (tf_flags & 0x000008) {
        QV_TRY(v, h.u32());
        d.default_sample_duration = v;
    }
    if (tf_flags & 0x000010) {
        QV_TRY(v, h.u32());
        d.default_sample_size = v;
    }
    if (tf_flags & 0x000020) {
        QV_TRY(v, h.u32());
        d.default_sample_flags = v;
    }

    if (tfdt) {
        Cur c(*tfdt, "tfdt");
        QV_TRY(tfh, c.full_header());
        if (tfh.first == 1) {
            QV_TRY(v, c.u64());
            // Replaces the running time rather than adding to it. Values above the signed range
            // are clamped, since decode times are signed.
            next_dts[ti] = v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
        } else {
            QV_TRY(v, c.u32());
            next_dts[ti] = v;
        }
    }

    data_pos = base;
    for (const Bytes& run : truns) {
        Cur c(run, "trun");
        if (run.size() < 8) return std::unexpected(c.truncated());
        QV_TRY(rfh, c.full_header());
        QV_TRY(count, c.u32());
        const std::uint32_t fl = rfh.second;
        const bool has_dur = fl & 0x100, has_size = fl & 0x200, has_flags = fl & 0x400, has_cto = fl & 0x800;
        const unsigned fields = unsigned{has_dur} + has_size + has_flags + has_cto;
        if (fields == 0) {
            // Without per-sample fields the count takes no room in the box, so the payload size
            // cannot bound it; the file length does instead. 1000 samples of 500 bytes are refused
            // in a 400000 byte file. A default size of 0 counts as 1, which keeps the bound
            // working.
            const std::uint64_t unit = d.default_sample_size ? d.default_sample_size : 1;
            // Cannot overflow: both factors fit in 32 bits.
            if (std::uint64_t{count} * unit > file_len) return std::unexpected(Error::size_limit("trun sample count"));
        } else if (run.size() - 8 < std::uint64_t{count} * 4 * fields) {
            return std::unexpected(c.truncated());
        }
        if (track.samples.size() + std::uint64_t{count} > kMaxSamplesPerTrack)
            return std::unexpected(Error::size_limit("sample count"));
        if (fl & 0x000001) {
            QV_TRY(off, c.i32());
            // The offset is signed and counts from base, not from the previous run. Widening it
            // before the unsigned addition makes a negative value wrap correctly: base 1000 with
            // -200 gives 800. A run without an offset continues at the end of the one before.
            data_pos = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(off));
        }
        std::optional<std::uint32_t> first_flags;
        if (fl & 0x000004) {
            QV_TRY(v, c.u32());
            first_flags = v;
        }
        // Grow geometrically: an exact reserve per run would copy the whole
        // index again for every fragment.
        const std::size_t needed = track.samples.size() + count;
        if (track.samples.capacity() < needed)
            track.samples.reserve(grown_sample_capacity(track.samples.capacity(), needed));
        // A reference, so the time reached here carries on into the next run and the next
        // fragment.
        std::int64_t& time = next_dts[ti];
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t dur = d.default_sample_duration, size = d.default_sample_size, flags = d.default_sample_flags;
            std::int64_t cto = 0;
            if (has_dur) {
                QV_TRY(v, c.u32());
                dur = v;
            }
            if (has_size) {
                QV_TRY(v, c.u32());
                size = v;
            }
            if (has_flags) {
                QV_TRY(v, c.u32());
                flags = v;
            }
            if (has_cto) {
                QV_TRY(v, c.u32());
                // Version 0 offsets are unsigned and later ones signed: 0xFFFFFFF6 is 4294967286
                // in version 0 but -10 in version 1.
                cto = rfh.first == 0 ? std::int64_t{v} : std::int64_t{static_cast<std::int32_t>(v)};
            }
            // Comes after the per-sample read so that it overrides both that value and the
            // default, for the first sample only.
            if (i == 0 && first_flags) flags = *first_flags;
            Sample s;
            s.offset = data_pos;
            s.dts = time;
            s.pts = add_sat_i64(time, cto);
            s.size = size;
            s.duration = dur;
            s.description_index = d.default_sample_description_index;
            // The bit marks a sample that is not a sync sample, hence the negation.
            s.is_sync = !(flags & 0x00010000);
            track.samples.push_back(s);
            std::uint64_t np;
            data_pos = __builtin_add_overflow(data_pos, std::uint64_t{size}, &np) ? UINT64_MAX : np;
            time = add_sat_i64(time, dur);
        }
    }
    return {};
}

}  // namespace

// Doubles the capacity, but not beyond the sample limit and never below needed. With a limit well
// above these numbers, capacity 1000 and needed 1010 give 2000, while needed 5000 gives 5000.
std::size_t grown_sample_capacity(std::size_t capacity, std::size_t needed) {
    // Callers have already refused a needed count above the limit.
    const std::size_t limit = std::max<std::size_t>(needed, kMaxSamplesPerTrack);
    return std::max(needed, std::min(2 * capacity, limit));
}

Result<void> parse_moof(std::uint64_t moof_pos, Bytes payload, std::vector<Track>& tracks, const TrexMap& trex,
                        std::vector<std::int64_t>& next_dts, std::uint64_t file_len) {
    // Declared outside the loop because parse_traf advances it for the next track fragment.
    std::uint64_t data_pos = moof_pos;
    Boxes boxes(payload);
    while (auto item = boxes.next()) {
        if (!*item) return std::unexpected(std::move(item->error()));
        if ((*item)->type != FourCc("traf")) continue;
        QV_TRY_VOID(parse_traf(moof_pos, (*item)->payload, tracks, trex, next_dts, file_len, data_pos));
    }
    return {};
}

}  // namespace quorvane::video::isobmff
