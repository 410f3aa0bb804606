// Commands given every clip of the 100 tracks x 1,000 clips session of the
// heavy-session benchmark (`clips_and_markers`: 100,000 clips beside 200,000
// markers), run through `Engine::execute` with JSON parameters as the control
// connection runs them: "edit.select" and "edit.move_clips" {"by": 48000} of
// all 100,000 ids, and the other commands that take a list of clip ids. Each
// command looks its ids up once, in one pass over the session, so it costs
// about N log N plus the clips of the session, never ids x clips.
//
// Times: CPU time of the measuring thread per command, a fresh engine each run
// (made outside the figure). The move is also timed as the edit alone
// (`engine::edit::move_clips` on a copy of the session), so the command's own
// share shows beside it. Goals: select and move of all 100,000 ids <= 0.3 s.
//
// Clip-group files: the export of all 100,000 ids, its lookup and grouping
// (`clip_group_file::collect`) alone with a goal of <= 0.3 s, then the whole
// command, which also writes the record of 100,000 clips (the session holds no
// audio, so no WAV is written); and imports of files of many lanes onto new
// tracks of the session, empty lanes and lanes of one clip each, at 1,000 lanes
// and at the limit of 10,000, so the cost of a lane shows as the lanes grow
// (with clips, most of it is reading the record's text).
//
// Imports that add many tracks in one command, onto the same session: a MIDI
// file of 1,023 and of 4,095 tracks of notes all of one name (with the tempo
// track, 4,096 is the most chunks the reader takes), and as many tracks of
// another session file, all of one name too, so every new track's name is
// numbered past all the others.
// A text given as the argument runs only the cases whose name holds it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/gui/heavy_sessions.h"
#include "bench/support/compare.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/clip_group_file.h"
#include "engine/io/save.h"
#include "midi/smf.h"
#include "model/session.h"

namespace {

namespace qb = quorvane::bench;
namespace model = quorvane::model;
using quorvane::engine::Engine;
using Json = nlohmann::json;

std::vector<std::uint64_t> every_clip(const model::Session& s) {
    std::vector<std::uint64_t> out;
    for (const auto& t : s.tracks)
        for (const auto& c : t->active()->clips) out.push_back(c.id.value);
    return out;
}

// One command on a fresh engine over `base`, timed alone. With `refused`, the
// command must refuse with that text (after the work timed).
qb::Run command(const model::Session& base, std::string id, Json params, std::string refused = {}) {
    return [&base, id = std::move(id), params = std::move(params), refused = std::move(refused)] {
        Engine engine(base);
        const double t0 = qb::thread_cpu_now();
        auto r = engine.execute(id, params);
        const double t = qb::thread_cpu_now() - t0;
        if (!refused.empty()) return !r && r.error().message() == refused ? t : -1.0;
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", id.c_str(), r.error().message().c_str());
            return -1.0;
        }
        return t;
    };
}

// The edit under "edit.move_clips", without the command around it.
qb::Run edit_alone(const model::Session& base, std::vector<model::ClipId> ids, std::int64_t by) {
    return [&base, ids = std::move(ids), by] {
        model::Session s = base;
        const double t0 = qb::thread_cpu_now();
        auto moved = quorvane::engine::edit::move_clips(s, ids, by, std::nullopt);
        const double t = qb::thread_cpu_now() - t0;
        return moved ? t : -1.0;
    };
}

// The lookup and grouping of an export, without its writing.
qb::Run collect_alone(const model::Session& base, std::vector<model::ClipId> ids) {
    return [&base, ids = std::move(ids)] {
        const double t0 = qb::thread_cpu_now();
        const auto file = quorvane::engine::io::clip_group_file::collect(base, ids);
        const double t = qb::thread_cpu_now() - t0;
        std::size_t clips = 0;
        for (const auto& lane : file.lanes) clips += lane.size();
        return clips == ids.size() ? t : -1.0;
    };
}

// A clip-group file of `lanes` lanes, each empty or holding one MIDI clip.
std::string lanes_file(std::size_t lanes, bool with_clips) {
    namespace cg = quorvane::engine::io::clip_group_file;
    cg::GroupFile f;
    f.sample_rate = 48000;
    f.lanes.resize(lanes);
    if (with_clips)
        for (std::size_t i = 0; i < lanes; ++i) {
            model::Clip c = model::Clip::midi("m", 4800, quorvane::midi::Sequence{});
            c.id = model::ClipId{i + 1};
            c.start = static_cast<std::int64_t>(i) * 48000;
            f.lanes[i].push_back(std::move(c));
        }
    return cg::to_text(f);
}

// A MIDI file of `tracks` tracks named "Piano", one note each.
bool write_midi_file(const std::filesystem::path& file, std::size_t tracks) {
    quorvane::midi::Smf smf;
    smf.tracks.resize(tracks);
    for (std::size_t i = 0; i < tracks; ++i) {
        smf.tracks[i].name = "Piano";
        smf.tracks[i].sequence.notes.push_back(
            quorvane::midi::Note{static_cast<std::uint8_t>(36 + i % 60), 100, 64, 0, 0, 960});
    }
    const auto bytes = quorvane::midi::smf::write_smf(smf);
    if (!bytes) return false;
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(bytes->data(), 1, bytes->size(), out) == bytes->size();
    return std::fclose(out) == 0 && written;
}

// A session file of `tracks` empty audio tracks named "Bass" and a master.
bool write_tracks_session(const std::filesystem::path& file, std::size_t tracks) {
    model::Session s = model::Session::make("Tracks", 48000);
    for (std::size_t i = 0; i < tracks; ++i) {
        model::Track t = model::Track::make(model::TrackId{s.alloc_id()}, "Bass", model::TrackKind::Audio,
                                            model::ChannelFormat::Mono, model::track_palette(i));
        s.tracks.push_back(model::Cow<model::Track>(std::move(t)));
    }
    s.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo, "Main");
    return quorvane::engine::io::write_session(s, file, false).has_value();
}

// Cases whose name holds this text, when given (for profiling one case).
std::string only;

bool report(const char* what, const qb::Run& run, double goal_seconds = 0.0) {
    if (!only.empty() && std::string_view(what).find(only) == std::string_view::npos) return true;
    std::vector<double> figures;
    for (std::size_t i = 0; i < qb::runs(); ++i) {
        const double t = run();
        if (t < 0) {
            std::printf("%-64s failed\n", what);
            return false;
        }
        figures.push_back(t);
    }
    const qb::Side side{what, qb::spread_of(figures), qb::Unit{"ms", 1e3}};
    if (goal_seconds > 0.0) return qb::print_figure(what, side, qb::Goal::at_most(goal_seconds * 1e3));
    qb::print_spread(side);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) only = argv[1];
    qb::print_load();
    std::printf("times: CPU time of the measuring thread per command, a fresh engine each run\n");
    const model::Session base = quorvane::bench::heavy::clips_and_markers();
    const auto ids = every_clip(base);
    std::printf("session: %zu tracks, %zu clips, %zu markers\n", base.tracks.size(), ids.size(), base.markers.size());
    const Json all = {{"clips", ids}};
    const auto with = [&](Json extra) {
        Json p = all;
        for (auto& [k, v] : extra.items()) p[k] = v;
        return p;
    };

    bool ok = true;
    ok &= report("edit.select, 100,000 ids", command(base, "edit.select", all), 0.3);
    ok &= report("edit.move_clips by 48000, 100,000 ids", command(base, "edit.move_clips", with({{"by", 48000}})), 0.3);
    std::vector<model::ClipId> typed;
    for (auto v : ids) typed.push_back(model::ClipId{v});
    report("  of which engine::edit::move_clips alone", edit_alone(base, typed, 48000));

    // The sibling commands' per-id paths, for scale.
    const std::vector<std::pair<const char*, Json>> siblings = {
        {"edit.mute_clips", all},
        {"edit.clear_clip_gain", all},
        {"edit.trim_to_file_boundaries", all},
        {"clip.edit_lock", all},
        {"clip.regroup", all},
        {"clip.group", all},
        {"clip.gain", with({{"delta_db", -3.0}})},
        {"clip.rename", with({{"name", "x"}})},
        {"clip.bring_to_front", all},
        {"clip.conform_to_tempo", with({{"source_bpm", 100}})},
        {"clip.remove_pitch_shift", all},
        {"clip.remove_warp", all},
        {"event.remove_duplicate_notes", all},
        {"edit.clear_clip_effects", all},
        {"edit.paste_clip_effects", all},
        // These move their clips one at a time, each on its own track.
        {"clip.quantize_to_grid", all},
        {"edit.snap_next", all},
    };
    for (const auto& [id, params] : siblings) {
        const std::string what = std::string(id) + ", 100,000 ids";
        report(what.c_str(), command(base, id, params));
    }
    // Clip-group files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quorvane-heavy-edits-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ok &= report("clip_group_file::collect, 100,000 ids (lookup and grouping)", collect_alone(base, typed), 0.3);
    report("file.export_clip_groups, 100,000 ids (also writes the record)",
           command(base, "file.export_clip_groups", with({{"path", (folder / "all.swgrp").string()}})));
    for (const bool with_clips : {false, true})
        for (const std::size_t lanes : {std::size_t{1000}, std::size_t{2000}, std::size_t{10000}}) {
            const std::filesystem::path file =
                folder / (std::to_string(lanes) + (with_clips ? "-clips" : "-empty") + ".swgrp");
            if (FILE* out = std::fopen(file.c_str(), "wb")) {
                const std::string text = lanes_file(lanes, with_clips);
                std::fwrite(text.data(), 1, text.size(), out);
                std::fclose(out);
            }
            const std::string what = "file.import_clip_groups, " + std::to_string(lanes) +
                                     (with_clips ? " lanes of one clip" : " empty lanes") + ", onto new tracks";
            report(what.c_str(), command(base, "file.import_clip_groups", Json{{"path", file.string()}, {"at", 0}}));
        }

    // Many tracks added by one import, at a quarter of the limit and at it
    // (the writer puts a tempo track first, and the reader counts it).
    const std::filesystem::path midi_file = folder / "pianos.mid";
    const std::filesystem::path tracks_file = folder / "tracks" / "Tracks.swexel";
    for (const std::size_t n : {std::size_t{1023}, quorvane::midi::smf::kMaxTracks - 1}) {
        if (!write_midi_file(midi_file, n) || !write_tracks_session(tracks_file, n)) {
            std::fprintf(stderr, "could not write the import files\n");
            return 1;
        }
        const std::string tracks = std::to_string(n) + " tracks of one name";
        report(("file.import_midi, " + tracks).c_str(),
               command(base, "file.import_midi", Json{{"path", midi_file.string()}, {"at", 0}, {"tempo_map", false}}));
        report(("file.import_session_data, " + tracks).c_str(),
               command(base, "file.import_session_data", Json{{"path", tracks_file.string()}}));
    }
    std::filesystem::remove_all(folder);

    // No clip of the session is a loop: every id's chain is looked for, then refused.
    report("clip.unloop, 100,000 ids (no loop: refused)",
           command(base, "clip.unloop", all, "bad parameters for `clip.unloop`: the selection is not a looped clip"));
    return ok ? 0 : 1;
}
