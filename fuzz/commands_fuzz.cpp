// Runs engine commands with parameters from the input on a small session, as
// the control connection would. Each input line is one command: its first two
// bytes pick a row among those with a handler (rows that read or write files
// excepted), the top bit of the first also makes it a merged gesture step, and
// the rest is the JSON parameter text. Any crash is a finding, and so is a
// refused command that leaves the session, the undo list or the journal
// changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "model/session.h"

namespace engine = quorvane::engine;
namespace model = quorvane::model;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Rows that touch files or replace the session from disk stay out: the fuzzer
// must not write into the working folder or read what lies around.
bool touches_files(std::string_view id) {
    static constexpr std::string_view kWords[] = {"file.",  "import", "export", "preset", "bounce", "commit",
                                                  "score",  "load",   "app.",   "save",   "open",   "revert",
                                                  "session.new", "session.close"};
    for (auto word : kWords)
        if (id.find(word) != std::string_view::npos) return true;
    return false;
}

const std::vector<const engine::cmd::CommandSpec*>& rows() {
    static const std::vector<const engine::cmd::CommandSpec*> list = [] {
        std::vector<const engine::cmd::CommandSpec*> out;
        for (const auto& spec : engine::cmd::command_specs())
            if (spec.run != nullptr && !touches_files(spec.id)) out.push_back(&spec);
        return out;
    }();
    return list;
}

// Three tracks of different kinds with clips, a loaded source, automation, a
// group, a bus, markers, a selection and a send.
const model::Session& small_session() {
    static const model::Session session = [] {
        model::Session s = model::Session::make_default();
        const auto audio = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
        const auto midi = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
        const auto aux = s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "Verb");
        s.add_track(model::TrackKind::Vca, model::ChannelFormat::Mono, "VCA");
        const auto bus = s.add_bus("FX", model::ChannelFormat::Stereo);

        const model::SourceId src{s.alloc_id()};
        model::Source source;
        source.id = src;
        source.name = "take";
        source.path = "Audio Files/take.wav";
        source.channels = 1;
        source.frames = 48000;
        source.sample_rate = 48000;
        s.sources.mut().push_back(source);
        quorvane::audio_io::AudioBuffer buffer;
        buffer.sample_rate = 48000;
        buffer.channels.assign(1, std::vector<float>(48000, 0.25f));
        s.pool.insert(src, model::SourceAudio::make_shared(std::move(buffer)));

        for (auto& handle : s.tracks.mut_range()) {
            model::Track& t = handle.mut();
            if (t.id == audio) {
                for (std::int64_t i = 0; i < 3; ++i) {
                    model::Clip c;
                    c.id = model::ClipId{s.alloc_id()};
                    c.name = "c" + std::to_string(i);
                    c.start = i * 20000;
                    c.length = 15000;
                    c.content = model::AudioContent{src, i * 1000};
                    t.active_mut()->clips.push_back(c);
                }
                t.lane_mut(model::AutoParam::Volume{}).set_point(1000, -6.0f);
                t.lane_mut(model::AutoParam::Plugin{255, "trim"}).set_point(500, 1.0f);
                t.mixer.inserts[0] = model::Insert::make("eq_7band");
                model::SendSlot send;
                send.target = model::Route::Bus{bus};
                t.mixer.sends[1] = send;
            } else if (t.id == midi) {
                quorvane::midi::Sequence seq;
                seq.notes.push_back(quorvane::midi::Note{60, 100, 64, 0, 0, 480});
                model::Clip c = model::Clip::midi("m", 48000, std::move(seq));
                c.id = model::ClipId{s.alloc_id()};
                t.active_mut()->clips.push_back(c);
            } else if (t.id == aux) {
                t.mixer.input = model::Route::Bus{bus};
            }
        }
        model::Group g;
        g.id = model::GroupId{s.alloc_id()};
        g.name = "Band";
        g.members = {audio, midi};
        g.attributes = {"volume", "mute", "solo", "record"};
        s.groups.push_back(g);
        s.add_marker("Verse", model::MarkerKind::Marker, 10000, 10000);
        s.add_marker("Loop", model::MarkerKind::Selection, 20000, 40000);
        s.edit.selected_tracks = {audio, midi};
        s.edit.selection = {5000, 25000};
        return s;
    }();
    return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& list = rows();
    if (list.empty()) return 0;
    engine::Engine eng(small_session());
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int step = 0; step < 6 && input.size() >= 2; ++step) {
        const auto line_end = input.find('\n');
        const std::string_view line = input.substr(0, line_end);
        input = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);
        if (line.size() < 2) continue;

        const auto selector = static_cast<std::uint8_t>(line[0]) * 256u + static_cast<std::uint8_t>(line[1]);
        const bool merged = (selector & 0x8000u) != 0;
        const auto& spec = *list[(selector & 0x7fffu) % list.size()];
        const std::string_view text = line.substr(2);
        quorvane::json::Value params = quorvane::json::Value::parse(text, nullptr, false);
        if (params.is_discarded()) {
            // Text that is no JSON goes in as a JSON string when it can be one.
            if (!quorvane::base::is_valid_utf8(text)) continue;
            params = std::string(text);
        }

        const model::Session before = engine::deep_copy(eng.session());
        const auto snapshot = eng.snapshot();
        const auto undo = eng.undo_entries().size();
        const auto journal = eng.journal().size();
        const auto result = merged ? eng.execute_merged(spec.id, params, "fuzz") : eng.execute(spec.id, params);
        if (!result) {
            check(!result.error().message().empty());
            check(eng.snapshot() == snapshot);
            check(eng.session() == before);
            check(eng.undo_entries().size() == undo);
            check(eng.journal().size() == journal);
        }
    }
    return 0;
}
