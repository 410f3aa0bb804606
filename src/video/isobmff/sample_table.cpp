/*
 * Expands the compact run-length tables of a sample table box into a flat list of Sample records.
 * parse_stbl drives the work: read_children gathers the tables into StblBoxes,
 * attach_sample_groups moves the groupings to the track, and then either index_pcm_chunks or
 * index_samples walks the chunks. The walkers advance through chunk offsets, chunk runs and
 * durations in step, so each cursor moves forward only. The tables are views into the payload,
 * which must stay alive until parse_stbl returns.
 */
#include "video/isobmff/sample_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/numeric.h"
#include "video/isobmff/codec.h"

namespace quorvane::video::isobmff {

namespace {

// A table of fixed-size big-endian entries left in place in the payload, so a
// lying count never makes us copy or allocate anything.
struct Table {
    Bytes data;
    std::size_t entry = 0;
    std::size_t count = 0;
    // Does no bounds check: callers keep i below count. The field argument counts 32-bit words
    // within the entry, so field 2 of a 12-byte entry is its last word.
    std::uint32_t u32(std::size_t i, std::size_t field = 0) const { return base::be32(data.data() + i * entry + field * 4); }
};

// Reads the entry count after version and flags and checks the entries fit.
Result<Table> counted_table(Cur& c, std::size_t entry) {
    QV_TRY(count, c.u32());
    // The product is formed in 64 bits because a 32-bit count times the entry size could wrap and
    // pass the check.
    if (static_cast<std::uint64_t>(count) * entry > c.remaining()) return std::unexpected(c.truncated());
    Table t;
    t.entry = entry;
    t.count = count;
    t.data = c.rest().first(count * entry);
    return t;
}

// Moving cursor over (count, value) runs; runs with count 0 are skipped.
struct RunCursor {
    // Null stands for an absent table; next then returns the fallback and sum returns 0.
    const Table* t = nullptr;
    std::size_t run = 0;
    std::uint32_t used = 0;
    // The value for the next sample, consuming one unit; `fallback` after the last run.
    std::uint32_t next(std::uint32_t fallback) {
        if (!t) return fallback;
        // A loop rather than a single step, since several empty runs may follow each other. Runs
        // (2, 10), (0, 5), (1, 7) yield 10, 10, 7 and then the fallback.
        while (run < t->count && used >= t->u32(run, 0)) {
            ++run;
            used = 0;
        }
        if (run >= t->count) return fallback;
        ++used;
        return t->u32(run, 1);
    }
    // Sum of the values of the next n samples, saturating.
    std::uint64_t sum(std::uint64_t n) {
        // Consumes whole stretches of a run at once, so the cost depends on the number of runs and
        // not on n. With runs (3, 10) and (5, 20), sum(4) gives 30 + 20 = 50 and leaves the cursor
        // one unit into the second run.
        std::uint64_t total = 0;
        while (n > 0 && t) {
            while (run < t->count && used >= t->u32(run, 0)) {
                ++run;
                used = 0;
            }
            if (run >= t->count) break;
            const std::uint64_t take = std::min<std::uint64_t>(n, t->u32(run, 0) - used);
            std::uint64_t part;
            if (__builtin_mul_overflow(take, std::uint64_t{t->u32(run, 1)}, &part)) part = UINT64_MAX;
            total = base::sat_add_u64(total, part);
            used += static_cast<std::uint32_t>(take);
            n -= take;
        }
        return total;
    }
};

struct SizeTable {
    Bytes data;
    unsigned bits = 32;  // 4, 8, 16 or 32
    // The index is not checked here; the readers and index_samples make sure the data covers the
    // sample count. In the 4-bit form the even sample sits in the high half of the byte, so 0x5A
    // holds size 5 and then size 10.
    std::uint32_t at(std::size_t i) const {
        switch (bits) {
            case 4: {
                const std::uint8_t b = data[i / 2];
                return (i & 1) ? (b & 0x0F) : (b >> 4);
            }
            case 8: return data[i];
            case 16: return base::be16(data.data() + 2 * i);
            default: return base::be32(data.data() + 4 * i);
        }
    }
};

struct Grouping {
    FourCc type;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
};

// The sample table's children as read, tables left in the payload.
struct StblBoxes {
    // The entry size of chunks also records which box it came from: 4 bytes for stco, 8 for co64.
    // chunk_offset depends on that.
    Table stts, ctts, stsc, chunks;
    bool have_stts = false, have_ctts = false, have_stss = false;
    // Sample numbers are 1-based here, while the sample index counts from 0.
    std::vector<std::uint32_t> stss_sorted;
    std::uint64_t n_samples = 0;
    // Zero means that sizes holds a size for each sample.
    std::uint32_t const_size = 0;
    SizeTable sizes;
    std::vector<Grouping> groupings;
    // Keyed by grouping type, so that sbgp and sgpd boxes can come in either order and are matched
    // after all children are read.
    std::map<std::uint32_t, std::vector<ByteVec>> descriptions;
};

bool known_child(FourCc t) {
    return t == FourCc("stts") || t == FourCc("ctts") || t == FourCc("stss") || t == FourCc("stsc") ||
           t == FourCc("stsz") || t == FourCc("stz2") || t == FourCc("stco") || t == FourCc("co64") ||
           t == FourCc("sdtp") || t == FourCc("sbgp") || t == FourCc("sgpd") || t == FourCc("stsd");
}

Result<void> read_stsz(Cur& c, std::uint64_t file_len, StblBoxes& s) {
    QV_TRY(size, c.u32());
    QV_TRY(count, c.u32());
    if (size != 0) {
        s.const_size = size;
        // With a constant size there is no table to check the count against, so the file length
        // limits it: a claim of 1000000 samples of 1000 bytes in a 50000-byte file is cut to 50.
        s.n_samples = std::min<std::uint64_t>(count, file_len / size);
    } else {
        s.n_samples = count;
        s.const_size = 0;
        if (std::uint64_t{count} * 4 > c.remaining()) return std::unexpected(c.truncated());
        s.sizes = SizeTable{c.rest().first(std::size_t{count} * 4), 32};
    }
    return {};
}

Result<void> read_stz2(Cur& c, StblBoxes& s) {
    QV_TRY_VOID(c.skip(3));
    QV_TRY(field, c.u8());
    QV_TRY(count, c.u32());
    if (field != 4 && field != 8 && field != 16)
        return std::unexpected(Error::invalid(fmt::format("stz2 field size {}", field)));
    // Rounds up to whole bytes: three 4-bit sizes take (12 + 7) / 8 = 2 bytes.
    const std::uint64_t need = (std::uint64_t{field} * count + 7) / 8;
    if (need > c.remaining()) return std::unexpected(Error::truncated("stz2"));
    s.sizes = SizeTable{c.rest().first(static_cast<std::size_t>(need)), field};
    s.n_samples = count;
    return {};
}

Result<void> read_sgpd(Cur& c, std::uint8_t version, StblBoxes& s) {
    QV_TRY(gtype, c.fourcc());
    std::uint32_t default_len = 0;
    if (version >= 1) {
        QV_TRY(dl, c.u32());
        default_len = dl;
    }
    if (version >= 2) QV_TRY_VOID(c.skip(4));
    QV_TRY(count, c.u32());
    std::vector<ByteVec> list;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t len = default_len;
        // From version 1 on, a default length of 0 means each description is preceded by its own
        // length.
        if (version >= 1 && default_len == 0) {
            QV_TRY(l, c.u32());
            len = l;
        }
        // Version 0 stores no length, so the boundaries between descriptions are unknown and the
        // whole remainder is kept as a single description.
        if (len == 0) {
            list.emplace_back(c.rest().begin(), c.rest().end());
            break;
        }
        QV_TRY(bytes, c.bytes(len));
        list.emplace_back(bytes.begin(), bytes.end());
    }
    s.descriptions[gtype.as_u32()] = std::move(list);
    return {};
}

Result<void> read_stsd(Cur& c, FourCc handler, bool quicktime, Track& track) {
    QV_TRY(count, c.u32());
    // Every entry is a box with a header of at least 8 bytes, which bounds a believable count. If
    // the boxes run out before the count is reached, the entries found so far are accepted.
    if (std::uint64_t{count} * 8 > c.remaining()) return std::unexpected(c.truncated());
    Boxes entries(c.rest());
    for (std::uint32_t i = 0; i < count; ++i) {
        auto e = entries.next();
        if (!e) break;
        if (!*e) return std::unexpected(std::move(e->error()));
        QV_TRY(entry, parse_sample_entry((*e)->type, (*e)->payload, handler, quicktime));
        track.sample_entries.push_back(std::move(entry));
    }
    return {};
}

// Step 1: every known child box, in file order (a later duplicate replaces an
// earlier one); sample descriptions and dependencies go straight to the track.
Result<void> read_children(Bytes payload, FourCc handler, bool quicktime, std::uint64_t file_len, StblBoxes& s,
                           Track& track) {
    Boxes boxes(payload);
    while (auto item = boxes.next()) {
        if (!*item) return std::unexpected(std::move(item->error()));
        const BoxItem& b = **item;
        const FourCc t = b.type;
        // Unknown children are passed over before the version and flags are read, so a box too
        // short to have them causes no error.
        if (!known_child(t)) continue;
        Cur c(b.payload, "stbl child");
        QV_TRY(fh, c.full_header());
        const std::uint8_t version = fh.first;
        if (t == FourCc("stts")) {
            QV_TRY(tab, counted_table(c, 8));
            s.stts = tab;
            s.have_stts = true;
        } else if (t == FourCc("ctts")) {
            QV_TRY(tab, counted_table(c, 8));
            s.ctts = tab;
            s.have_ctts = true;
        } else if (t == FourCc("stss")) {
            QV_TRY(tab, counted_table(c, 4));
            s.stss_sorted.resize(tab.count);
            for (std::size_t i = 0; i < tab.count; ++i) s.stss_sorted[i] = tab.u32(i);
            // index_samples walks this list with a cursor that moves forward only, so the numbers
            // must be ascending. The check avoids sorting in the usual case.
            if (!std::is_sorted(s.stss_sorted.begin(), s.stss_sorted.end()))
                std::sort(s.stss_sorted.begin(), s.stss_sorted.end());
            s.have_stss = true;
        } else if (t == FourCc("stsc")) {
            QV_TRY(tab, counted_table(c, 12));
            s.stsc = tab;
        } else if (t == FourCc("stsz")) {
            QV_TRY_VOID(read_stsz(c, file_len, s));
        } else if (t == FourCc("stz2")) {
            QV_TRY_VOID(read_stz2(c, s));
        } else if (t == FourCc("stco")) {
            QV_TRY(tab, counted_table(c, 4));
            s.chunks = tab;
        } else if (t == FourCc("co64")) {
            QV_TRY(tab, counted_table(c, 8));
            s.chunks = tab;
        } else if (t == FourCc("sdtp")) {
            track.sample_dependencies.assign(c.rest().begin(), c.rest().end());
        } else if (t == FourCc("sbgp")) {
            QV_TRY(gtype, c.fourcc());
            // Version 1 has an extra 4-byte field between the grouping type and the entry count.
            if (version == 1) QV_TRY_VOID(c.skip(4));
            QV_TRY(tab, counted_table(c, 8));
            Grouping g{gtype, {}};
            g.entries.reserve(tab.count);
            for (std::size_t i = 0; i < tab.count; ++i) g.entries.emplace_back(tab.u32(i, 0), tab.u32(i, 1));
            s.groupings.push_back(std::move(g));
        } else if (t == FourCc("sgpd")) {
            QV_TRY_VOID(read_sgpd(c, version, s));
        } else if (t == FourCc("stsd")) {
            QV_TRY_VOID(read_stsd(c, handler, quicktime, track));
        }
    }
    return {};
}

// Step 2: each grouping with the descriptions of its type (used once).
void attach_sample_groups(StblBoxes& s, Track& track) {
    for (Grouping& g : s.groupings) {
        SampleGroup sg;
        sg.grouping_type = g.type;
        sg.entries = std::move(g.entries);
        if (auto it = s.descriptions.find(g.type.as_u32()); it != s.descriptions.end()) {
            sg.descriptions = std::move(it->second);
            s.descriptions.erase(it);
        }
        track.sample_groups.push_back(std::move(sg));
    }
}

// Requires strictly rising first_chunk numbers, because the chunk walks look only at the next run
// to decide when to switch.
Result<void> check_stsc(const Table& stsc) {
    for (std::size_t i = 0; i < stsc.count; ++i) {
        const std::uint32_t first = stsc.u32(i, 0);
        if ((i == 0 && first == 0) || (i > 0 && first <= stsc.u32(i - 1, 0)))
            return std::unexpected(Error::invalid("stsc first_chunk values are not increasing from 1"));
    }
    return {};
}

std::uint64_t chunk_offset(const Table& chunks, std::size_t k) {
    return chunks.entry == 8 ? base::be64(chunks.data.data() + 8 * k) : std::uint64_t{chunks.u32(k)};
}

// Step 3a: uncompressed audio with a constant size, one record per chunk.
Result<void> index_pcm_chunks(const StblBoxes& s, RunCursor& durations, Track& track) {
    const Table& chunks = s.chunks;
    const Table& stsc = s.stsc;
    if (chunks.count > kMaxSamplesPerTrack) return std::unexpected(Error::size_limit("chunk count"));
    track.chunk_samples = true;
    const SampleEntry& first_entry = track.sample_entries.front();
    const SoundPart* snd = first_entry.sound ? &*first_entry.sound : nullptr;
    const std::uint64_t ch = std::max<std::uint64_t>(1, snd ? snd->channel_count : 1);
    const std::uint64_t bits = snd ? snd->sample_size : 0;
    const std::uint64_t spp = snd && snd->version == 1 ? snd->samples_per_packet : 0;
    const std::uint64_t bpf = snd && snd->version == 1 ? snd->bytes_per_frame : 0;
    const bool per_packet = spp != 0 && bpf != 0;
    // A constant size of 0 or 1 is not taken as a real frame size; it is computed from the sound
    // description instead. For 16 bits and 2 channels that is 2 * 2 = 4 bytes, and 12 bits round
    // up to 2 bytes per channel.
    const std::uint64_t frame_bytes = (s.const_size <= 1) ? ((bits + 7) / 8) * ch : s.const_size;
    std::vector<Sample>& out = track.samples;
    out.reserve(chunks.count);
    // e is the stsc run in force and moves on once the 1-based chunk number k + 1 reaches the
    // first chunk of the next run. With runs starting at chunks 1 and 4, k = 0 to 2 use the first
    // run and k = 3 switches to the second.
    std::size_t e = 0;
    std::uint64_t used = 0;
    std::int64_t time = 0;
    for (std::size_t k = 0; k < chunks.count && used < s.n_samples; ++k) {
        while (e + 1 < stsc.count && k + 1 >= stsc.u32(e + 1, 0)) ++e;
        // The final chunk may hold fewer frames than its run says, so n is capped by what is left
        // of the sample count.
        const std::uint64_t n = std::min<std::uint64_t>(stsc.u32(e, 1), s.n_samples - used);
        if (n == 0) continue;
        const std::uint64_t dur = durations.sum(n);
        std::uint64_t size;
        // Packed audio is sized in packets: with 64 samples and 34 bytes per packet, 1024 samples
        // take 16 * 34 = 544 bytes.
        if (per_packet) {
            size = (n / spp) * bpf;  // n / spp <= 2^32 and bpf < 2^32: no overflow
        } else if (__builtin_mul_overflow(n, frame_bytes, &size)) {
            size = UINT64_MAX;
        }
        Sample smp;
        smp.offset = chunk_offset(chunks, k);
        smp.dts = time;
        smp.pts = time;
        // Size and duration are 32-bit fields, so larger totals are clamped to the maximum instead
        // of losing their high bits.
        smp.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFF));
        smp.duration = static_cast<std::uint32_t>(std::min<std::uint64_t>(dur, 0xFFFFFFFF));
        smp.description_index = stsc.u32(e, 2);
        smp.is_sync = true;
        out.push_back(smp);
        used += n;
        // The clock advances by the unclamped sum, so a clamped record duration does not shift the
        // start of later chunks.
        time = base::sat_add(time, static_cast<std::int64_t>(std::min<std::uint64_t>(dur, base::kI64Max)));
    }
    return {};
}

// Reserves what the chunks can actually hold, never more than n_samples, so a
// lying sample count costs no memory.
void reserve_samples(const StblBoxes& s, std::uint64_t n_samples, std::vector<Sample>& out) {
    std::uint64_t capacity = 0;
    std::size_t e = 0;
    // Stops as soon as the capacity covers n_samples, so the remaining chunks need not be visited.
    for (std::size_t k = 0; k < s.chunks.count && capacity < n_samples; ++k) {
        while (e + 1 < s.stsc.count && k + 1 >= s.stsc.u32(e + 1, 0)) ++e;
        capacity += s.stsc.u32(e, 1);
    }
    out.reserve(static_cast<std::size_t>(std::min(capacity, n_samples)));
}

// Step 3b: one record per sample, walking the chunks.
Result<void> index_samples(const StblBoxes& s, RunCursor& durations, Track& track) {
    // A local copy, as the size check below may set it to 0. The track then gets an empty index
    // and the call still succeeds.
    std::uint64_t n_samples = s.n_samples;
    if (n_samples > kMaxSamplesPerTrack) return std::unexpected(Error::size_limit("sample count"));
    // A per-sample size table must hold every sample it claims.
    if (s.const_size == 0 && s.sizes.data.size() * 8 < n_samples * s.sizes.bits) n_samples = 0;
    std::vector<Sample>& out = track.samples;
    reserve_samples(s, n_samples, out);

    const Table& stsc = s.stsc;
    // Without a ctts table the cursor returns the fallback 0, which makes pts equal to dts.
    RunCursor offsets{s.have_ctts ? &s.ctts : nullptr};
    std::size_t stss_pos = 0;
    std::size_t e = 0;
    std::uint64_t i = 0;
    std::int64_t dts = 0;
    for (std::size_t k = 0; k < s.chunks.count && i < n_samples; ++k) {
        while (e + 1 < stsc.count && k + 1 >= stsc.u32(e + 1, 0)) ++e;
        const std::uint32_t per_chunk = stsc.u32(e, 1);
        const std::uint32_t desc = stsc.u32(e, 2);
        // Samples lie back to back within a chunk, so only the first position comes from the
        // table. A chunk at 1000 with sizes 200 and 300 puts its samples at 1000 and 1200.
        std::uint64_t pos = chunk_offset(s.chunks, k);
        for (std::uint32_t j = 0; j < per_chunk && i < n_samples; ++j, ++i) {
            Sample smp;
            smp.size = s.const_size ? s.const_size : s.sizes.at(static_cast<std::size_t>(i));
            smp.duration = durations.next(0);
            // The offset is read as signed whatever the box version: a stored 0xFFFFFFFE becomes
            // -2, and the sample is presented before its decode time.
            const std::int32_t cto = static_cast<std::int32_t>(offsets.next(0));
            smp.offset = pos;
            smp.dts = dts;
            smp.pts = base::sat_add(dts, cto);
            // A missing stss box means that every sample is a sync sample, whereas one with no
            // entries means that none is.
            if (!s.have_stss) {
                smp.is_sync = true;
            } else {
                while (stss_pos < s.stss_sorted.size() && s.stss_sorted[stss_pos] <= i) ++stss_pos;
                // The loop above drops numbers up to i, so the cursor rests on the first number of
                // at least i + 1. With entries 1 and 31, i = 30 passes over 1 and matches 31.
                smp.is_sync = stss_pos < s.stss_sorted.size() && s.stss_sorted[stss_pos] == i + 1;
            }
            smp.description_index = desc;
            out.push_back(smp);
            pos = base::sat_add_u64(pos, smp.size);
            dts = base::sat_add(dts, smp.duration);
        }
    }
    return {};
}

}  // namespace

Result<void> parse_stbl(Bytes payload, FourCc handler, bool quicktime, std::uint64_t file_len, Track& track) {
    StblBoxes s;
    QV_TRY_VOID(read_children(payload, handler, quicktime, file_len, s, track));
    attach_sample_groups(s, track);

    // Step 3: the sample index, when the tables describe any sample.
    if (s.n_samples == 0 || s.chunks.count == 0 || s.stsc.count == 0) return {};
    QV_TRY_VOID(check_stsc(s.stsc));
    // Shared by both walkers as the source of sample durations; without stts each duration is 0.
    RunCursor durations{s.have_stts ? &s.stts : nullptr};
    track.samples.clear();
    // Only the first sample description decides the layout, even if later chunks refer to another
    // one. PCM with individual sample sizes still gets one record per sample.
    const SampleEntry* first_entry = track.sample_entries.empty() ? nullptr : &track.sample_entries.front();
    const bool pcm = first_entry && first_entry->codec.kind() == CodecKind::Pcm;
    if (pcm && s.const_size != 0) return index_pcm_chunks(s, durations, track);
    return index_samples(s, durations, track);
}

}  // namespace quorvane::video::isobmff
