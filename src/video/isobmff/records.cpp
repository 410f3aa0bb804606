/*
 * Implements the lookups on demuxed movie records: mapping a handler code to a media kind,
 * building the per-track index lists and fetching the bytes of one sample. finish_indexes has to
 * run after samples is filled or changed, because sync_sample_before searches only the list it
 * builds.
 */
#include "video/isobmff/records.h"

#include <algorithm>
#include <numeric>

#include "video/isobmff/source.h"

namespace quorvane::video::isobmff {

MediaKind media_kind_from_handler(FourCc h) {
    if (h == FourCc("vide")) return MediaKind::Video;
    if (h == FourCc("soun")) return MediaKind::Audio;
    if (h == FourCc("tmcd")) return MediaKind::Timecode;
    if (h == FourCc("text") || h == FourCc("clcp") || h == FourCc("sbtl") || h == FourCc("subt")) return MediaKind::Text;
    return MediaKind::Other;
}

void Track::finish_indexes() {
    sync_samples.clear();
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].is_sync) sync_samples.push_back(static_cast<std::uint32_t>(i));
    presentation_order.resize(samples.size());
    std::iota(presentation_order.begin(), presentation_order.end(), 0u);
    // Most files are already in presentation order, or nearly so.
    const bool sorted = std::is_sorted(presentation_order.begin(), presentation_order.end(),
                                       [this](std::uint32_t a, std::uint32_t b) { return samples[a].pts < samples[b].pts; });
    // A stable sort keeps samples with equal pts in their index order.
    if (!sorted)
        std::stable_sort(presentation_order.begin(), presentation_order.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return samples[a].pts < samples[b].pts; });
}

std::uint32_t Track::sync_sample_before(std::uint64_t i) const {
    // Finds the first sync sample past i and steps back one, which relies on the list being
    // ascending. With sync samples 0, 30 and 60 and i = 45, the search stops at 60 and the result
    // is 30.
    const auto it = std::upper_bound(sync_samples.begin(), sync_samples.end(), i,
                                     [](std::uint64_t v, std::uint32_t s) { return v < s; });
    if (it == sync_samples.begin()) return 0;
    return *(it - 1);
}

Result<ByteVec> Mp4File::read_sample(const ByteSource& source, std::uint64_t t, std::uint64_t s) const {
    if (t >= tracks.size()) return std::unexpected(Error::track_index(t));
    const Track& track = tracks[t];
    if (s >= track.samples.size()) return std::unexpected(Error::sample_index(s));
    const Sample& smp = track.samples[s];
    std::uint64_t end = 0;
    // The end is checked for wrap-around and against the source length before the buffer is
    // allocated, so a bogus size cannot trigger a huge allocation.
    if (__builtin_add_overflow(smp.offset, std::uint64_t{smp.size}, &end)) return std::unexpected(Error::truncated("sample"));
    if (source.len() < end) return std::unexpected(Error::truncated("sample data"));
    ByteVec buf(smp.size);
    if (auto r = source.read_at(smp.offset, buf); !r) return std::unexpected(Error::from_io(std::move(r.error())));
    return buf;
}

}  // namespace quorvane::video::isobmff
