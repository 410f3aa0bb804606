// Feeds arbitrary bytes, as text, to the session file reader. Any crash, hang,
// leak or undefined behaviour is a finding, and so is a session that reads but
// breaks what the repair after loading promises, whose written text does not
// read back, or whose text changes when written a second time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "model/repair.h"
#include "model/session.h"

namespace model = quorvane::model;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// What every session handed out by the reader satisfies.
void check_repaired(const model::Session& s) {
    const auto top = s.highest_id();
    if (top) {
        check(s.next_id > *top || s.next_id == std::numeric_limits<std::uint64_t>::max());
    } else {
        check(s.next_id >= 1);
    }
    for (const auto& t : s.tracks) {
        check(!t->playlists.empty() && t->active_playlist < t->playlists.size());
        check(t->mixer.inserts.size() == model::kStripSlots && t->mixer.sends.size() == model::kStripSlots);
        check(std::isfinite(t->mixer.volume_db) && std::isfinite(t->mixer.trim_db));
        for (const float p : t->mixer.pan) check(p >= -1.0f && p <= 1.0f);
        for (const auto& p : t->playlists) {
            const model::Clip* prev = nullptr;
            for (const auto& c : p->clips) {
                check(c.length > 0);
                check(c.fade_in.len >= 0 && c.fade_in.len <= c.length);
                check(c.fade_out.len >= 0 && c.fade_out.len <= c.length);
                check(std::isfinite(c.gain_db) && std::isfinite(c.stretch) && c.stretch > 0.0);
                if (prev) check(prev->start < c.start || (prev->start == c.start && prev->id <= c.id));
                prev = &c;
                // The audio thread's call on whatever a file holds.
                for (const std::int64_t at : {std::int64_t{-1}, std::int64_t{0}, c.length / 2, c.length}) {
                    const float g = c.gain_at(at);
                    check(!(g < 0.0f));
                }
            }
        }
        for (const auto& lane : t->automation) {
            const auto& points = *lane.points;
            for (std::size_t i = 0; i < points.size(); ++i) {
                check(std::isfinite(points[i].value));
                if (i > 0) check(points[i - 1].at <= points[i].at);
                (void)lane.value_at(points[i].at, 0.0f);
                (void)lane.value_at(points[i].at + (points[i].at < 0 ? 1 : -1), 0.0f);
            }
        }
    }
    for (const auto& v : s.videos) check(v.frame_rate >= 0.0 && v.duration >= 0.0);
    // Tempo and meter changes strictly in tick order from tick 0, valid tempos;
    // key changes strictly in position order.
    for (std::size_t i = 0; i < s.tempo.tempos.size(); ++i) {
        check(quorvane::time::TempoMap::valid_tempo(s.tempo.tempos[i].bpm) && s.tempo.tempos[i].tick >= 0);
        if (i > 0) check(s.tempo.tempos[i - 1].tick < s.tempo.tempos[i].tick);
    }
    for (std::size_t i = 0; i < s.tempo.meters.size(); ++i) {
        check(s.tempo.meters[i].tick >= 0);
        if (i > 0) check(s.tempo.meters[i - 1].tick < s.tempo.meters[i].tick);
    }
    for (std::size_t i = 1; i < s.key_signatures.size(); ++i)
        check(s.key_signatures[i - 1].position < s.key_signatures[i].position);
    check(std::isfinite(s.edit.zoom.samples_per_px) && s.edit.zoom.samples_per_px > 0.0);
    check(s.pool.empty() && !s.path);

    model::Session again = s;
    check(model::repair_session(again).empty());
    check(again == s);
}

// The lookups and the adding operations on a copy.
void exercise(const model::Session& s) {
    (void)s.content_end();
    const auto clips = s.all_clips();
    for (const model::Clip* c : clips) {
        (void)s.find_clip(c->id);
        if (const auto* a = c->content.audio()) (void)s.clips_using(a->source);
    }
    model::Session copy = s;
    copy.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    copy.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo);
    copy.add_bus(s.name, model::ChannelFormat::Mono);
    copy.add_marker(s.name, model::MarkerKind::Marker, s.timecode_start, 0);
    if (!s.tracks.empty()) (void)copy.track_by_name(s.tracks.front()->name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto session = model::Session::from_json(text);
    if (!session) {
        check(!session.error().message().empty());
        return 0;
    }
    check_repaired(*session);
    exercise(*session);

    // A written session always reads back, and writing it again changes nothing.
    const auto written = session->to_json();
    check(written.has_value());
    const auto back = model::Session::from_json(*written);
    check(back.has_value());
    check_repaired(*back);
    const auto rewritten = back->to_json();
    check(rewritten.has_value() && *rewritten == *written);
    return 0;
}
