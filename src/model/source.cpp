/*
 * Pairs decoded audio with its peaks, keeps such audio in a pool by source id, and turns source
 * and movie records into JSON and back. Pool lookups read through `map_->` and changes go through
 * `map_.mut()`, so copied sessions can share one map until one of them changes it. The samples and
 * peaks are not part of the JSON, which holds only the descriptive fields. A writer and its
 * reader's field table must name the same keys.
 */
#include "model/source.h"

#include <fmt/format.h>

#include "audio-io/file_format_json.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/file_numbers.h"

namespace quorvane::model {

SourceAudio SourceAudio::make(audio_io::AudioBuffer audio) {
    SourceAudio s;
    s.peaks_.reserve(audio.channels.size());
    // One peaks entry per channel, in channel order. This must run before the buffer is moved away
    // below.
    for (const auto& channel : audio.channels) s.peaks_.push_back(audio_io::Peaks::build(channel));
    s.audio_ = std::move(audio);
    return s;
}

std::shared_ptr<const SourceAudio> SourceAudio::make_shared(audio_io::AudioBuffer audio) {
    return std::make_shared<const SourceAudio>(make(std::move(audio)));
}

// An id already in the pool gets its audio replaced.
void SourcePool::insert(SourceId id, Entry audio) { map_.mut().insert_or_assign(id, std::move(audio)); }

bool SourcePool::remove(SourceId id) {
    // Checked on the read side first, so an unknown id never asks for a writable map, which could
    // copy a shared one for nothing.
    if (!map_->contains(id)) return false;
    map_.mut().erase(id);
    return true;
}

// The pointer is borrowed from the pool's entry; null for an unknown id.
const SourceAudio* SourcePool::find(SourceId id) const {
    const auto it = map_->find(id);
    return it == map_->end() ? nullptr : it->second.get();
}

// Hands out the entry itself, an empty one for an unknown id.
SourcePool::Entry SourcePool::shared(SourceId id) const {
    const auto it = map_->find(id);
    return it == map_->end() ? Entry() : it->second;
}

void write_json(json::Writer& w, const Source& v) {
    w.begin_object();
    w.field("id", v.id);
    w.field("name", v.name);
    w.field("path", v.path);
    w.field("channels", v.channels);
    w.field("frames", v.frames);
    w.field("sample_rate", v.sample_rate);
    w.field("format", v.format);
    w.field("time_reference", v.time_reference);
    w.field("unsaved", v.unsaved);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Source& out) {
    using json::Presence;
    static constexpr json::FieldSpec kFields[] = {
        json::field<&Source::id>("id"),
        json::field<&Source::name>("name"),
        json::field<&Source::path>("path"),
        json::field<&Source::channels>("channels"),
        json::field<&Source::frames>("frames"),
        json::field<&Source::sample_rate>("sample_rate"),
        json::field<&Source::format>("format"),
        json::field<&Source::time_reference>("time_reference", Presence::Defaulted),
        json::field<&Source::unsaved>("unsaved", Presence::Defaulted),
    };
    // Filled aside and moved over only on success, so a failed read leaves `out` as it was.
    Source s;
    if (auto r = json::read_record(v, s, "Source", kFields); !r) return r;
    out = std::move(s);
    return {};
}

void write_json(json::Writer& w, const VideoSource& v) {
    w.begin_object();
    w.field("id", v.id);
    w.field("name", v.name);
    w.field("path", v.path);
    w.field("width", v.width);
    w.field("height", v.height);
    // JSON has no NaN or infinity: a NaN rate on movie 7 goes out as 0.0, labelled "the frame rate
    // of movie 7".
    w.field("frame_rate", finite_for_file(v.frame_rate, 0.0, fmt::format("the frame rate of movie {}", v.id)));
    w.field("duration", finite_for_file(v.duration, 0.0, fmt::format("the duration of movie {}", v.id)));
    w.field("codec", v.codec);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, VideoSource& out) {
    using json::Presence;
    // Only the id, name and path are not marked as defaulted.
    static constexpr json::FieldSpec kFields[] = {
        json::field<&VideoSource::id>("id"),
        json::field<&VideoSource::name>("name"),
        json::field<&VideoSource::path>("path"),
        json::field<&VideoSource::width>("width", Presence::Defaulted),
        json::field<&VideoSource::height>("height", Presence::Defaulted),
        json::field<&VideoSource::frame_rate>("frame_rate", Presence::Defaulted),
        json::field<&VideoSource::duration>("duration", Presence::Defaulted),
        json::field<&VideoSource::codec>("codec", Presence::Defaulted),
    };
    VideoSource s;
    if (auto r = json::read_record(v, s, "VideoSource", kFields); !r) return r;
    out = std::move(s);
    return {};
}

}  // namespace quorvane::model
