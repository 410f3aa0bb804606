/*
 * Builds an Mp4File from a byte source in two stages. A walk over the top-level boxes first copies
 * the header payloads into memory; they are then interpreted in dependency order: brands, the
 * children of the movie box, tracks, and finally fragments, which append samples to those tracks.
 * A last pass settles durations and indexes once the sample lists are complete. Failures travel as
 * Error values, and an error return discards the partly filled file.
 */
#include "video/isobmff/demux.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "video/isobmff/fragments.h"
#include "video/isobmff/metadata.h"
#include "video/isobmff/track.h"

namespace quorvane::video::isobmff {

namespace {

Result<ByteVec> read_payload(const ByteSource& src, std::uint64_t file_len, std::uint64_t start, std::uint64_t n,
                             std::uint64_t limit) {
    // Both checks on n come before the buffer is allocated, so a huge size in a small file costs
    // no memory.
    if (n > limit) return std::unexpected(Error::size_limit("header box"));
    std::uint64_t end;
    if (__builtin_add_overflow(start, n, &end)) return std::unexpected(Error::truncated("sample"));
    if (file_len < end) return std::unexpected(Error::truncated("sample data"));
    ByteVec buf(static_cast<std::size_t>(n));
    if (auto r = src.read_at(start, buf); !r) return std::unexpected(Error::from_io(std::move(r.error())));
    return buf;
}

Result<void> parse_ftyp(Bytes p, Mp4File& f) {
    if (p.size() < 4) return std::unexpected(Error::truncated("ftyp"));
    f.major_brand = FourCc::from_bytes(p.data());
    f.minor_version = p.size() >= 8 ? base::be32(p.data() + 4) : 0;
    // Compatible brands start after the major brand and minor version. A leftover of fewer than 4
    // bytes is dropped.
    for (std::size_t i = 8; i + 4 <= p.size(); i += 4) f.brands.push_back(FourCc::from_bytes(p.data() + i));
    // Only the major brand counts; "qt  " among the compatible brands does not set the flag.
    f.quicktime = f.major_brand == FourCc("qt  ");
    return {};
}

Result<void> parse_mvhd(Bytes p, Mp4File& f) {
    Cur c(p, "mvhd");
    QV_TRY(version, c.u8());
    if (version == 1) {
        // Version 1 has 64-bit creation and modification times: 4 + 8 + 8 puts the timescale at
        // 20, and 4 + 8 more bytes end the duration at 32. With 32-bit times the same fields start
        // at 12 and end at 20.
        c.set_pos(20);
        if (p.size() < 32) return std::unexpected(c.truncated());
        QV_TRY(scale, c.u32());
        QV_TRY(dur, c.u64());
        f.timescale = scale;
        f.duration = dur;
    } else {
        if (p.size() < 20) return std::unexpected(c.truncated());
        c.set_pos(12);
        QV_TRY(scale, c.u32());
        QV_TRY(dur, c.u32());
        f.timescale = scale;
        f.duration = dur;
    }
    return {};
}

// Collects the per-track defaults that fragments fall back on. Only a short "trex" sets err; a
// malformed child box ends the scan quietly and keeps the entries read so far.
void parse_mvex(Bytes p, Mp4File& f, TrexMap& trex, std::optional<Error>& err) {
    f.fragmented = true;
    Boxes boxes(p);
    while (auto item = boxes.next()) {
        if (!*item) return;
        if ((*item)->type != FourCc("trex")) continue;
        const Bytes t = (*item)->payload;
        if (t.size() < 24) {
            err = Error::truncated("trex");
            return;
        }
        // Keyed by track id, so a repeated id replaces the earlier entry.
        trex[base::be32(t.data() + 4)] = Trex{base::be32(t.data() + 8), base::be32(t.data() + 12), base::be32(t.data() + 16),
                                             base::be32(t.data() + 20)};
    }
}

Result<Mp4File> open_file(const ByteSource& source);

}  // namespace

Result<Mp4File> open(const ByteSource& source) {
    // Every size is checked against the limits, but the limits themselves can
    // be more than the machine has: running out of memory is an error value.
    try {
        return open_file(source);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::size_limit("header box"));
    } catch (const std::length_error&) {
        // A vector asked to grow beyond its maximum size throws this instead of bad_alloc, so both
        // need catching.
        return std::unexpected(Error::size_limit("header box"));
    }
}

namespace {

Result<Mp4File> open_file(const ByteSource& source) {
    const std::uint64_t file_len = source.len();
    // A box header takes at least 8 bytes. The loop below keeps the same rule at its end, so
    // file_len - p never wraps and head never holds fewer than 8 bytes.
    if (file_len <= 7) return std::unexpected(Error::no_moov());

    Mp4File file;
    std::optional<ByteVec> ftyp, moov;
    std::vector<std::pair<std::uint64_t, ByteVec>> moofs;

    std::uint64_t p = 0;
    for (;;) {
        std::uint8_t head[32];
        const std::size_t hn = static_cast<std::size_t>(std::min<std::uint64_t>(file_len - p, 32));
        if (auto r = source.read_at(p, std::span<std::uint8_t>(head, hn)); !r)
            return std::unexpected(Error::from_io(std::move(r.error())));
        QV_TRY(h, parse_box_header(Bytes(head, hn)));
        // A header without a size means the box runs to the end of the file, which also makes it
        // the last one.
        const std::uint64_t size = h.size ? *h.size : file_len - p;
        std::uint64_t end;
        if (__builtin_add_overflow(p, size, &end)) end = UINT64_MAX;
        // A box that claims more than the file has is cut short here. In a 1000 byte file, a box
        // at 900 with size 500 and an 8 byte header ends at 1000 and yields n = 92.
        end = std::min(end, file_len);
        std::uint64_t start;
        if (__builtin_add_overflow(p, h.header_len, &start)) start = UINT64_MAX;
        const std::uint64_t n = end > start ? end - start : 0;

        // The first "ftyp" and the first "moov" win and later ones are skipped, whereas each
        // "moof" is kept.
        if (h.fourcc == FourCc("ftyp") && !ftyp) {
            QV_TRY(payload, read_payload(source, file_len, start, n, kMaxFtyp));
            ftyp = std::move(payload);
        } else if (h.fourcc == FourCc("moov") && !moov) {
            QV_TRY(payload, read_payload(source, file_len, start, n, kMaxHeaderBox));
            moov = std::move(payload);
            file.moov_offset = p;
        } else if (h.fourcc == FourCc("moof")) {
            QV_TRY(payload, read_payload(source, file_len, start, n, kMaxHeaderBox));
            // The position is stored too, because sample offsets in a fragment can be relative to
            // the start of its box.
            moofs.emplace_back(p, std::move(payload));
        }
        if (!h.size) break;
        std::uint64_t next;
        // Uses the claimed size, not the clamped one, so an oversized box moves p past the file
        // end and stops the loop.
        if (__builtin_add_overflow(p, size, &next)) next = UINT64_MAX;
        p = next;
        std::uint64_t need;
        if (__builtin_add_overflow(p, std::uint64_t{8}, &need) || need > file_len) break;
    }
    if (!moov) return std::unexpected(Error::no_moov());
    // Must run before the tracks are parsed, since parse_trak takes the quicktime flag.
    if (ftyp) QV_TRY_VOID(parse_ftyp(*ftyp, file));

    TrexMap trex;
    std::vector<Bytes> traks;
    Boxes boxes(*moov);
    while (auto item = boxes.next()) {
        if (!*item) return std::unexpected(std::move(item->error()));
        const BoxItem& b = **item;
        if (b.type == FourCc("cmov")) {
            return std::unexpected(Error::unsupported("compressed movie header (cmov)"));
        } else if (b.type == FourCc("mvhd")) {
            QV_TRY_VOID(parse_mvhd(b.payload, file));
        } else if (b.type == FourCc("mvex")) {
            std::optional<Error> err;
            parse_mvex(b.payload, file, trex, err);
            if (err) return std::unexpected(std::move(*err));
        } else if (b.type == FourCc("trak")) {
            // Tracks are set aside until all children are seen: "mvhd" may follow a "trak", and
            // parse_trak needs its timescale.
            traks.push_back(b.payload);
        } else if (b.type == FourCc("meta")) {
            parse_meta(b.payload, file.metadata);
        } else if (b.type == FourCc("udta")) {
            parse_udta(b.payload, file.metadata);
        }
    }

    file.tracks.reserve(traks.size());
    for (Bytes t : traks) {
        QV_TRY(track, parse_trak(t, file.timescale, file.quicktime, file_len));
        file.tracks.push_back(std::move(track));
    }

    if (!moofs.empty()) {
        // Runs parallel to file.tracks and holds each track's next decode time. It starts at the
        // end of the last sample from the movie box, or at 0 without samples, and carries over
        // from one fragment to the next.
        std::vector<std::int64_t> next_dts(file.tracks.size(), 0);
        for (std::size_t i = 0; i < file.tracks.size(); ++i) {
            const auto& s = file.tracks[i].samples;
            if (!s.empty()) {
                std::int64_t r;
                next_dts[i] = __builtin_add_overflow(s.back().dts, std::int64_t{s.back().duration}, &r) ? INT64_MAX : r;
            }
        }
        for (const auto& [pos, payload] : moofs)
            QV_TRY_VOID(parse_moof(pos, payload, file.tracks, trex, next_dts, file_len));
    }

    for (Track& t : file.tracks) {
        // Needs both an "mvex" and a "moof". The sum covers movie box and fragment samples alike,
        // and can only raise the declared duration.
        if (file.fragmented && !moofs.empty()) {
            std::uint64_t total = 0;
            for (const Sample& s : t.samples)
                if (__builtin_add_overflow(total, std::uint64_t{s.duration}, &total)) total = UINT64_MAX;
            t.media_duration = std::max(t.media_duration, total);
            if (t.timescale != 0 && file.timescale != 0) {
                // The product of two 64-bit values can exceed 64 bits, hence the wider type. A
                // media duration of 900000 at 90000 per second with a movie timescale of 1000
                // gives 10000.
                const unsigned __int128 d =
                    static_cast<unsigned __int128>(t.media_duration) * file.timescale / t.timescale;
                const std::uint64_t d64 = d > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(d);
                file.duration = std::max(file.duration, d64);
            }
        }
        // Has to come after the fragments, so that it sees the final sample list.
        t.finish_indexes();
        // A timecode track stores its starting frame number as a big-endian word in its first
        // sample, so this reads 4 bytes of media data. A failed read leaves start_frame empty and
        // does not fail the open.
        if (!t.sample_entries.empty() && t.sample_entries.front().timecode && !t.samples.empty() &&
            t.samples.front().size >= 4) {
            std::uint8_t b[4];
            if (source.read_at(t.samples.front().offset, b))
                t.sample_entries.front().timecode->start_frame = base::be32(b);
        }
    }
    file.fragment_count = moofs.size();
    return file;
}

}  // namespace

}  // namespace quorvane::video::isobmff
