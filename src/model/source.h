#pragma once
// The media files a session plays: audio sources and movies, as written into
// the session file, and the decoded audio of the loaded sources, which lives
// only in memory and is shared between every copy of the session.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio-io/peaks.h"
#include "audio-io/types.h"
#include "json/error.h"
#include "json/value.h"
#include "model/cow.h"
#include "model/ids.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

// One audio file of the session.
struct Source {
    SourceId id;
    // Shown for the source: the file's name without its extension.
    std::string name;
    // Absolute when it begins with "/", else relative to the session file's folder.
    std::string path;
    std::uint16_t channels = 0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    audio_io::FileFormat format = audio_io::FileFormat::Wav;
    // The sample position a broadcast-WAVE file carried; 0 when it had none.
    std::uint64_t time_reference = 0;
    // The audio exists only in memory until the next save writes it.
    bool unsaved = false;

    friend bool operator==(const Source&, const Source&) = default;
};

// One movie file of the session.
struct VideoSource {
    SourceId id;
    std::string name;
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double frame_rate = 0.0;
    // Seconds.
    double duration = 0.0;
    std::string codec;

    friend bool operator==(const VideoSource&, const VideoSource&) = default;
};

// The decoded audio of one source with one waveform overview per channel.
// Immutable once made; shared between threads by its (atomic) reference count.
class SourceAudio {
public:
    // Keeps the buffer whole and builds the overview of every channel.
    static SourceAudio make(audio_io::AudioBuffer audio);
    // The same, ready to be put into a pool.
    static std::shared_ptr<const SourceAudio> make_shared(audio_io::AudioBuffer audio);

    const audio_io::AudioBuffer& audio() const noexcept { return audio_; }
    // In channel order.
    const std::vector<audio_io::Peaks>& peaks() const noexcept { return peaks_; }

private:
    SourceAudio() = default;
    audio_io::AudioBuffer audio_;
    std::vector<audio_io::Peaks> peaks_;
};

// The session's map from source id to its loaded audio. Copying a pool copies
// one pointer; the map itself is copied on the first change while shared, and
// the audio never is. Two pools are equal when they hold the same ids pointing
// at the very same audio objects (samples are never compared).
class SourcePool {
public:
    using Entry = std::shared_ptr<const SourceAudio>;
    using Map = std::map<SourceId, Entry>;

    // Replaces an existing entry for the id.
    void insert(SourceId id, Entry audio);
    // Whether there was an entry.
    bool remove(SourceId id);
    // The audio of the id, or nullptr.
    const SourceAudio* find(SourceId id) const;
    // The shared audio of the id, for holders that keep it; empty when none.
    Entry shared(SourceId id) const;
    std::size_t size() const noexcept { return map_->size(); }
    bool empty() const noexcept { return map_->empty(); }
    // The entries in id order.
    const Map& entries() const noexcept { return *map_; }
    Map::const_iterator begin() const noexcept { return map_->begin(); }
    Map::const_iterator end() const noexcept { return map_->end(); }

    friend bool operator==(const SourcePool&, const SourcePool&) = default;

private:
    Cow<Map> map_;
};

// Nine keys; the last two may be missing on reading (0 and false).
void write_json(json::Writer& w, const Source& v);
json::Result<void> read_json(const json::Value& v, Source& out);
// Eight keys; all but id, name and path may be missing on reading. A frame rate
// or duration that is not finite is written as 0.0, with a warning.
void write_json(json::Writer& w, const VideoSource& v);
json::Result<void> read_json(const json::Value& v, VideoSource& out);

}  // namespace quorvane::model
