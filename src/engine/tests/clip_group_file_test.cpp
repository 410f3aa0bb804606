// Clip-group files: export and import through an engine, the record's reader
// on crafted files (paths leaving the group folder, duplicate keys, the clip
// and lane limits), rate conversion and placement, the written WAVs read by
// soxi, exports against the rule on random id orders, and new tracks as
// Session::add_track makes them.
#include <algorithm>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/io/clip_group_file.h"
#include "base/numeric.h"
#include "command_harness.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "model/session.h"

namespace quorvane::engine::test {
namespace {

namespace cg = io::clip_group_file;

model::ClipId put(model::Session& s, model::TrackId track, model::Clip clip) {
    clip.id = model::ClipId{s.alloc_id()};
    for (auto& h : s.tracks.mut_range())
        if (h->id == track) h.mut().active_mut()->clips.push_back(clip);
    return clip.id;
}

model::Clip audio_clip(model::SourceId source, std::int64_t start, std::int64_t length, std::int64_t offset = 0) {
    model::Clip c;
    c.name = "a";
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{source, offset};
    return c;
}

model::Clip midi_clip(std::int64_t start, std::int64_t length) {
    midi::Sequence seq;
    seq.notes.push_back(midi::Note{64, 90, 64, 0, 120, 480});
    model::Clip c = model::Clip::midi("m", length, std::move(seq));
    c.start = start;
    return c;
}

const model::Track& track_at(const model::Session& s, std::size_t i) { return *s.tracks.at(i); }
const std::vector<model::Clip>& clips_on(const model::Session& s, std::size_t i) {
    return track_at(s, i).active()->clips;
}

struct GroupFiles : ::testing::Test {
    TempDir dir;
    model::Session s = model::Session::make("Source", 48000);
    model::TrackId t1 = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "One");
    model::TrackId t2 = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Two");
    model::TrackId t3 = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Three");
    model::SourceId kick = io::add_source(s, "Kick.wav", sine(1, 9000, 48000, 300), std::nullopt, audio_io::FileFormat::Wav);
    model::SourceId pad = io::add_source(s, "Pad & Co.wav", sine(2, 7000, 48000, 500), std::nullopt, audio_io::FileFormat::Wav);

    // Imports `path` into a fresh engine; the engine's session must be left
    // alone on failure.
    std::string import_fails(Engine& e, const fs::path& path) {
        const auto before = e.snapshot();
        const auto revision = e.revision();
        auto r = cg::import_group(e, path, std::nullopt, 0);
        EXPECT_EQ(e.snapshot(), before);
        EXPECT_EQ(e.revision(), revision);
        return r ? std::string("<ok>") : r.error().message();
    }
};

TEST_F(GroupFiles, ExportThenImportGivesTheSameClipsUnderNewIds) {
    model::Clip a = audio_clip(kick, 10000, 4000, 500);
    a.gain_db = -4.5f;
    a.fade_in = model::Fade{300, model::FadeShape::Linear};
    a.fade_out = model::Fade{200, model::FadeShape::EqualPower};
    const auto c1 = put(s, t1, a);
    const auto c1b = put(s, t1, audio_clip(kick, 20000, 1000, 8000));
    const auto c2 = put(s, t2, midi_clip(5000, 9600));
    const auto c3 = put(s, t3, audio_clip(pad, 30000, 6000, 100));
    Engine source(s);

    // A clip of the third track first, then the first track's two (given order), then MIDI.
    const model::ClipId ids[] = {c3, c1b, c1, model::ClipId{999999}, c2};
    const auto written = cg::export_group(source, ids, dir / "set");
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, 4u);
    EXPECT_TRUE(source.undo_entries().empty());

    const fs::path file = dir / "set.swgrp";
    const auto record = cg::from_text(file_text(file));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->sample_rate, 48000u);
    EXPECT_EQ(record->length, 36000 - 5000);
    ASSERT_EQ(record->lanes.size(), 3u);
    ASSERT_EQ(record->lanes[0].size(), 2u);
    EXPECT_EQ(record->lanes[0][0].id, c1b);
    EXPECT_EQ(record->lanes[0][0].start, 15000);
    EXPECT_EQ(record->lanes[0][1].id, c1);
    EXPECT_EQ(record->lanes[1][0].start, 0);
    EXPECT_EQ(record->lanes[2][0].id, c3);
    const std::map<std::uint64_t, std::string> audio = {
        {kick.value, fmt::format("set Audio/Kick_{}.wav", kick.value)},
        {pad.value, fmt::format("set Audio/Pad _ Co_{}.wav", pad.value)}};
    EXPECT_EQ(record->audio, audio);
    EXPECT_NE(file_text(file).find("\n  \"format\": \"quorvane.clipgroup\",\n  \"version\": 1,"), std::string::npos);
    EXPECT_NE(file_text(file).back(), '\n');

    // The WAVs: 32-bit float at the held rate, the held frames.
    for (const auto& [id, rel] : audio) {
        const auto info = quorvane::test::run_tool({"soxi", (dir.path() / rel).string()});
        ASSERT_EQ(info.exit_code, 0) << info.err;
        EXPECT_NE(info.out.find("32-bit Floating Point PCM"), std::string::npos) << info.out;
        const auto frames = quorvane::test::run_tool({"soxi", "-s", (dir.path() / rel).string()});
        EXPECT_EQ(std::stoull(frames.out), id == kick.value ? 9000u : 7000u);
    }

    // Into a fresh session at 1000. New ids come from its counter: the two
    // sources, the group, then each lane's new track and its clips.
    model::Session fresh = model::Session::make("Target", 48000);
    fresh.next_id = 5000;
    Engine target(fresh);
    const auto placed = cg::import_group(target, file, std::nullopt, 1000);
    ASSERT_TRUE(placed) << placed.error().message();
    EXPECT_EQ(*placed, (std::vector<model::ClipId>{model::ClipId{5004}, model::ClipId{5005}, model::ClipId{5007},
                                                   model::ClipId{5009}}));
    const model::Session& t = target.session();
    ASSERT_EQ(t.tracks.size(), 3u);
    EXPECT_EQ(track_at(t, 0).name, "Clip Group");
    EXPECT_EQ(track_at(t, 0).kind, model::TrackKind::Audio);
    EXPECT_EQ(track_at(t, 0).format, model::ChannelFormat::Mono);
    EXPECT_EQ(track_at(t, 1).kind, model::TrackKind::Midi);
    EXPECT_EQ(track_at(t, 2).format, model::ChannelFormat::Stereo);
    EXPECT_NE(track_at(t, 1).name, track_at(t, 0).name);

    const auto& lane0 = clips_on(t, 0);
    ASSERT_EQ(lane0.size(), 2u);
    const model::Clip& got = lane0[0];  // sorted by start: the first track's clip at 10000 - 5000 + 1000
    EXPECT_EQ(got.start, 6000);
    EXPECT_EQ(got.length, 4000);
    EXPECT_EQ(got.gain_db, -4.5f);
    EXPECT_EQ(got.fade_in, a.fade_in);
    EXPECT_EQ(got.fade_out, a.fade_out);
    EXPECT_EQ(got.id, model::ClipId{5005}) << "placed second, after the clip at 20000";
    const auto* content = got.content.audio();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->offset, 500);
    EXPECT_NE(content->source, kick);
    ASSERT_NE(t.pool.find(content->source), nullptr);
    EXPECT_EQ(t.pool.find(content->source)->audio().channels, s.pool.find(kick)->audio().channels);
    EXPECT_EQ(lane0[1].content.audio()->source, content->source) << "one source for both clips";
    EXPECT_EQ(clips_on(t, 1)[0].content.midi()->sequence->notes, clips_on(s, 1)[0].content.midi()->sequence->notes);
    EXPECT_EQ(clips_on(t, 1)[0].start, 1000);
    EXPECT_EQ(clips_on(t, 2)[0].start, 26000);
    const auto group = lane0[0].group;
    EXPECT_EQ(group, std::optional<std::uint64_t>(5002));
    for (std::size_t i = 0; i < 3; ++i)
        for (const auto& c : clips_on(t, i)) EXPECT_EQ(c.group, group);
    EXPECT_EQ(t.sources->size(), 2u);

    // That session saves and opens again with its audio.
    ASSERT_TRUE(io::save_session(target, dir / "t.swexel"));
    Engine reopened(model::Session::make_default());
    const auto missing = io::open_session(reopened, dir / "t.swexel");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_TRUE(missing->empty());
    const model::Session& r = reopened.session();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(clips_on(r, i), clips_on(t, i));
    EXPECT_EQ(r.pool.find(content->source)->audio().channels, s.pool.find(kick)->audio().channels);
}

TEST_F(GroupFiles, NamesFoldersAndWhatIsWritten) {
    const auto a = put(s, t1, audio_clip(kick, 0, 100));
    const auto b = put(s, t1, audio_clip(kick, 200, 100));
    const auto m = put(s, t2, midi_clip(0, 100));
    // A source whose audio is not held: no entry, no file.
    model::Source ghost;
    ghost.id = model::SourceId{s.alloc_id()};
    ghost.name = "ghost";
    s.sources.mut().push_back(ghost);
    const auto g = put(s, t3, audio_clip(ghost.id, 0, 100));
    Engine e(s);
    const auto before = e.snapshot();
    const auto revision = e.revision();

    struct Case {
        const char* path;
        std::vector<model::ClipId> clips;
        const char* file;
        const char* folder;  // nullptr: no folder written
        std::size_t entries;
    };
    const std::vector<Case> cases = {
        {"plain", {a, b}, "plain.swgrp", "plain Audio", 1},
        {"notes.txt", {a}, "notes.txt", "notes Audio", 1},
        {".hidden", {a}, ".hidden.swgrp", "hidden Audio", 1},
        {"only midi", {m}, "only midi.swgrp", nullptr, 0},
        {"ghost", {g, m}, "ghost.swgrp", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto r = cg::export_group(e, c.clips, dir / c.path);
        ASSERT_TRUE(r) << c.path << ": " << r.error().message();
        const auto record = cg::from_text(file_text(dir / c.file));
        ASSERT_TRUE(record) << c.path;
        EXPECT_EQ(record->audio.size(), c.entries) << c.path;
        if (c.folder) {
            std::size_t files = 0;
            for ([[maybe_unused]] const auto& f : fs::directory_iterator(dir / c.folder)) ++files;
            EXPECT_EQ(files, 1u) << c.path << ": one WAV for a source used twice";
        } else {
            EXPECT_FALSE(fs::exists(dir / (std::string(c.path) + " Audio"))) << c.path;
        }
    }
    EXPECT_NE(file_text(dir / "only midi.swgrp").find("\"audio\": {}"), std::string::npos);

    // The clip whose audio was not held is dropped on import.
    Engine fresh(model::Session::make("F", 48000));
    const auto placed = cg::import_group(fresh, dir / "ghost.swgrp", std::nullopt, 0);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->size(), 1u);
    EXPECT_EQ(fresh.session().tracks.size(), 2u) << "the lane's track is added even when nothing lands on it";
    EXPECT_TRUE(clips_on(fresh.session(), 1).empty());

    const model::ClipId none[] = {model::ClipId{424242}};
    EXPECT_EQ(cg::export_group(e, none, dir / "x").error().message(),
              "bad parameters for `file.export_clip_groups`: no clips to export");
    // The audio folder cannot be made: nothing written, the old file stays.
    write_text(dir / "blocked.swgrp", "old");
    write_text(dir / "blocked Audio", "in the way");
    const model::ClipId one[] = {a};
    const auto blocked = cg::export_group(e, one, dir / "blocked");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message().starts_with("blocked Audio: ")) << blocked.error().message();
    EXPECT_EQ(file_text(dir / "blocked.swgrp"), "old");
    EXPECT_EQ(e.snapshot(), before) << "export never changes the session";
    EXPECT_EQ(e.revision(), revision);
}

// A record typed by hand around one audio entry.
std::string record_with(const std::string& entry, std::uint64_t source = 7, const char* extra = "") {
    model::Clip c = audio_clip(model::SourceId{source}, 0, 100);
    c.id = model::ClipId{3};
    cg::GroupFile f;
    f.sample_rate = 48000;
    f.length = 100;
    f.lanes = {{c}};
    f.audio[source] = entry;
    std::string text = cg::to_text(f);
    text.insert(1, extra);
    return text;
}

TEST_F(GroupFiles, CraftedFilesAreRefusedAndChangeNothing) {
    const fs::path group = dir / "g";
    fs::create_directories(group / "sub");
    write_wav(group / "sub" / "ok.wav", sine(1, 100, 48000));
    write_wav(dir / "outside.wav", sine(1, 100, 48000));
    fs::create_symlink(dir / "outside.wav", group / "link.wav");
    fs::create_directory_symlink(dir.path(), group / "up");
    write_text(group / "bad.wav", "not audio at all");
    ::quorvane::test::write_file(group / "slow.wav", silent_wav(1, 1, 300));
    ::quorvane::test::write_file(group / "fast.wav", silent_wav(768001, 1, 300));
    // Entries are checked in ascending source id order: a failing one before
    // an escaping one is what the import reports.
    std::string both = record_with("missing.wav", 7);
    {
        auto f = cg::from_text(both);
        f->audio[9] = "../outside.wav";
        both = cg::to_text(*f);
    }

    Engine e(model::Session::make("T", 48000));
    const std::string prefix = "bad parameters for `file.import_clip_groups`: ";
    struct Case {
        std::string text;
        std::string error;  // the message, or its beginning when it ends in "*"
    };
    const std::vector<Case> cases = {
        {record_with("/etc/passwd"), prefix + "audio path escapes the group folder: /etc/passwd"},
        {record_with("../outside.wav"), prefix + "audio path escapes the group folder: ../outside.wav"},
        {record_with("sub/../sub/ok.wav"), prefix + "audio path escapes the group folder: sub/../sub/ok.wav"},
        {record_with("a..b.wav"), prefix + "audio path escapes the group folder: a..b.wav"},
        {record_with("link.wav"), prefix + "audio path escapes the group folder: link.wav"},
        {record_with("up/outside.wav"), prefix + "audio path escapes the group folder: up/outside.wav"},
        {record_with("sub"), prefix + "audio path escapes the group folder: sub"},
        {record_with("missing.wav"), (group / "missing.wav").string() + ": No such file or directory"},
        {record_with("bad.wav"), "bad.wav: *"},
        // The conversion's own refusals, not "file is too large to import".
        {record_with("slow.wav"), "slow.wav: the sample rate 1 Hz is below 8000 Hz, the lowest rate read"},
        {record_with("fast.wav"), "fast.wav: malformed audio: WAV sample rate 768001 out of range"},
        {both, (group / "missing.wav").string() + ": No such file or directory"},
        {record_with("sub/ok.wav", 7, "\"format\": \"quorvane.clipgroup\",\n"),
         prefix + "not a clip group file: duplicate field `format` at line *"},
        {R"({"format": "quorvane.clipgroup", "version": 1, "sample_rate": 48000, "length": 0, "lanes": []})",
         prefix + "not a clip group file: missing field `audio` at line 1 column 94"},
        {R"({"format": "other", "version": 1, "sample_rate": 1, "length": 0, "lanes": [], "audio": {}})",
         prefix + "not a Quorvane clip group file"},
        {R"({"format": "quorvane.clipgroup", "version": 1, "sample_rate": -1, "length": 0, "lanes": [], "audio": {}})",
         prefix + "not a clip group file: *"},
        {"[1, 2", prefix + "not a clip group file: *"},
    };
    for (const auto& c : cases) {
        write_text(group / "g.swgrp", c.text);
        const std::string got = import_fails(e, group / "g.swgrp");
        if (c.error.ends_with("*"))
            EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - 1))) << c.text << "\n" << got;
        else
            EXPECT_EQ(got, c.error) << c.text;
    }
    EXPECT_EQ(import_fails(e, group / "none.swgrp"), (group / "none.swgrp").string() + ": No such file or directory");

    // A regular file inside the folder, reached through a plain path, imports.
    write_text(group / "g.swgrp", record_with("sub/ok.wav"));
    EXPECT_TRUE(cg::import_group(e, group / "g.swgrp", std::nullopt, 0));
}

// Numbers past a float's range read as infinities; the record keeps only what
// its written form carries, so it reads back equal (a fuzzer finding).
TEST_F(GroupFiles, OutOfRangeGainsReadAsTheWrittenFormCarriesThem) {
    const std::string text =
        R"({"format": "quorvane.clipgroup", "version": 1, "sample_rate": 48000, "length": 500, "lanes": [[)"
        R"({"id": 3, "name": "a", "start": 0, "length": 100, "content": {"Audio": {"source": 7, "offset": 5}},)"
        R"("gain_db": -1e300, "gain_env": [[0, -1.0], [50, 1e300], [60, -1e300], [70, 0.5]],)"
        R"("fade_in": {"len": 0, "shape": "Linear"}, "fade_out": {"len": 0, "shape": "Linear"}, "muted": false,)"
        R"("edit_locked": false, "time_locked": false, "rating": 0, "sync_point": 0, "color": null,)"
        R"("stretch": 1.0, "group": null}]], "audio": {"7": "a.wav"}})";
    const auto file = cg::from_text(text);
    ASSERT_TRUE(file) << file.error();
    const model::Clip& clip = file->lanes.at(0).at(0);
    EXPECT_EQ(clip.gain_db, 0.0f);
    ASSERT_EQ(clip.gain_env.size(), 2u);
    EXPECT_EQ(clip.gain_env[0], (model::GainPoint{0, -1.0f}));
    EXPECT_EQ(clip.gain_env[1], (model::GainPoint{70, 0.5f}));
    const auto back = cg::from_text(cg::to_text(*file));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *file);
}

TEST_F(GroupFiles, ClipLimit) {
    for (std::size_t n : {std::size_t{10000}, std::size_t{10001}}) {
        cg::GroupFile f;
        f.sample_rate = 48000;
        f.lanes.resize(100);
        for (std::size_t i = 0; i < n; ++i) {
            model::Clip c = midi_clip(static_cast<std::int64_t>(i / 100) * 10, 10);
            c.id = model::ClipId{i + 1};
            f.lanes[i % 100].push_back(c);
        }
        write_text(dir / "many.swgrp", cg::to_text(f));
        Engine e(model::Session::make("T", 48000));
        const auto r = cg::import_group(e, dir / "many.swgrp", std::nullopt, 0);
        if (n == 10000) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->size(), 10000u);
        } else {
            EXPECT_EQ(import_fails(e, dir / "many.swgrp"),
                      "bad parameters for `file.import_clip_groups`: clip group file has too many clips");
        }
    }
}

TEST_F(GroupFiles, RatesAnchorsAndLanes) {
    // Written at 48 kHz: one audio lane, one video-only lane, one MIDI lane,
    // an entry no clip uses, version 9.
    write_wav(dir / "a.wav", sine(1, 480, 48000));
    write_wav(dir / "unused.wav", sine(2, 48, 48000));
    model::Clip a = audio_clip(model::SourceId{5}, 100, 1000, 30);
    a.id = model::ClipId{1};
    a.fade_in.len = 1500;   // within the new length of 2000: kept, not scaled
    a.fade_out.len = 5000;  // beyond it: clamped
    model::Clip zero = midi_clip(0, 0);
    zero.id = model::ClipId{2};
    zero.length = 0;
    model::Clip video;
    video.id = model::ClipId{4};
    video.content = model::VideoContent{model::SourceId{9}, 0};
    cg::GroupFile f;
    f.version = 9;
    f.sample_rate = 48000;
    f.lanes = {{a}, {video}, {zero}};
    f.audio = {{5, "a.wav"}, {6, "unused.wav"}};
    write_text(dir / "r.swgrp", cg::to_text(f));

    model::Session s96 = model::Session::make("T", 96000);
    const auto first = s96.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "First");
    const auto last = s96.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Last");
    Engine e(s96);
    const auto r = cg::import_group(e, dir / "r.swgrp", last, 10);
    ASSERT_TRUE(r) << r.error().message();
    const model::Session& t = e.session();
    EXPECT_EQ(t.sources->size(), 2u) << "the unused entry becomes a source too";
    ASSERT_EQ(t.tracks.size(), 4u);
    EXPECT_EQ(track_at(t, 0).id, first);
    EXPECT_TRUE(clips_on(t, 0).empty());
    ASSERT_EQ(clips_on(t, 1).size(), 1u) << "lane 0 on the target";
    const model::Clip& got = clips_on(t, 1)[0];
    EXPECT_EQ(got.start, 210);
    EXPECT_EQ(got.length, 2000);
    EXPECT_EQ(got.content.audio()->offset, 60);
    EXPECT_EQ(got.fade_in.len, 1500);
    EXPECT_EQ(got.fade_out.len, 2000);
    EXPECT_EQ(t.pool.find(got.content.audio()->source)->audio().frames(), 960u);
    EXPECT_EQ(track_at(t, 2).name, "Clip Group");
    EXPECT_EQ(track_at(t, 2).kind, model::TrackKind::Midi) << "a lane of only video";
    EXPECT_TRUE(clips_on(t, 2).empty());
    EXPECT_EQ(track_at(t, 3).kind, model::TrackKind::Midi);
    ASSERT_EQ(clips_on(t, 3).size(), 1u);
    EXPECT_EQ(clips_on(t, 3)[0].length, 1) << "a length of 0 becomes 1";
    EXPECT_EQ(clips_on(t, 3)[0].start, 10);
    EXPECT_EQ(r->size(), 2u);
}

// What an export writes, straight from the rule: each id looked for track by
// track on the active playlists (the first clip of that id), the copies
// grouped by their track, groups in track order, starts from the earliest;
// each held source with a record written once, in lane order.
cg::GroupFile export_by_rule(const model::Session& s, const std::vector<model::ClipId>& ids, const std::string& folder) {
    std::vector<std::pair<std::size_t, std::vector<model::Clip>>> groups;
    for (const model::ClipId id : ids) {
        for (std::size_t t = 0; t < s.tracks.size(); ++t) {
            const auto& clips = s.tracks[t]->active()->clips;
            const auto it = std::find_if(clips.begin(), clips.end(), [&](const model::Clip& c) { return c.id == id; });
            if (it == clips.end()) continue;
            auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == t; });
            if (g == groups.end()) g = groups.insert(groups.end(), {t, {}});
            g->second.push_back(*it);
            break;
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::int64_t origin = std::numeric_limits<std::int64_t>::max();
    std::int64_t end = std::numeric_limits<std::int64_t>::min();
    for (const auto& g : groups)
        for (const auto& c : g.second) {
            origin = std::min(origin, c.start);
            end = std::max(end, c.start + c.length);
        }
    cg::GroupFile f;
    f.sample_rate = s.sample_rate.hz;
    f.length = end - origin;
    for (auto& [t, clips] : groups) {
        for (auto& c : clips) {
            c.start -= origin;
            const auto* a = c.content.audio();
            if (a == nullptr || f.audio.contains(a->source.value) || s.pool.find(a->source) == nullptr) continue;
            for (const auto& src : *s.sources)
                if (src.id == a->source) {
                    f.audio[a->source.value] = fmt::format("{}/{}_{}.wav", folder, io::sanitize_name(src.name), src.id.value);
                    break;
                }
        }
        f.lanes.push_back(clips);
    }
    return f;
}

// Ids given in any order, repeated, unknown, on several tracks, one id held by
// two tracks and twice by one playlist, clips on a playlist that is not the
// active one, sources with and without held audio: the file is the rule's, byte
// for byte.
TEST_F(GroupFiles, ExportsWriteWhatTheRuleGivesForAnyIdOrder) {
    model::Source ghost;
    ghost.id = model::SourceId{s.alloc_id()};
    ghost.name = "ghost";
    s.sources.mut().push_back(ghost);
    const model::TrackId t4 = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Four");
    std::vector<model::ClipId> ids;
    for (int i = 0; i < 6; ++i) {
        ids.push_back(put(s, t1, audio_clip(kick, 1000 + i * 700, 500, i * 10)));
        ids.push_back(put(s, t2, midi_clip(300 + i * 900, 480)));
        ids.push_back(put(s, t3, audio_clip(i % 2 ? pad : ghost.id, 5000 + i * 400, 300)));
    }
    ids.push_back(put(s, t4, midi_clip(-200, 100)));  // the earliest start
    // Clip 0's id again on the fourth track and twice on the second: the first
    // in track order, then in playlist order, is the one taken.
    model::Clip twin = midi_clip(9000, 50);
    twin.id = ids[0];
    for (auto& h : s.tracks.mut_range()) {
        if (h->id == t4) h.mut().active_mut()->clips.push_back(twin);
        if (h->id == t2) {
            twin.id = ids[1];
            twin.name = "second of its id";
            h.mut().active_mut()->clips.push_back(twin);
            // A playlist that does not play: its clips are not exported.
            model::Playlist other;
            other.name = "other";
            model::Clip off = midi_clip(0, 10);
            off.id = model::ClipId{s.alloc_id()};
            ids.push_back(off.id);
            other.clips.push_back(off);
            h.mut().playlists.push_back(model::Cow<model::Playlist>(std::move(other)));
        }
    }
    ids.push_back(model::ClipId{999999});
    Engine e(s);

    std::mt19937 random(20261218);
    for (int round = 0; round < 40; ++round) {
        std::vector<model::ClipId> given;
        const std::size_t n = 1 + random() % (ids.size() + 6);
        for (std::size_t i = 0; i < n; ++i) given.push_back(ids[random() % ids.size()]);
        const fs::path path = dir / fmt::format("r{}.swgrp", round);
        const auto written = cg::export_group(e, given, path);
        const cg::GroupFile expected = export_by_rule(s, given, fmt::format("r{} Audio", round));
        if (expected.lanes.empty()) {
            ASSERT_FALSE(written) << round;
            continue;
        }
        ASSERT_TRUE(written) << round << ": " << written.error().message();
        std::size_t clips = 0;
        for (const auto& lane : expected.lanes) clips += lane.size();
        EXPECT_EQ(*written, clips) << round;
        EXPECT_EQ(file_text(path), cg::to_text(expected)) << round;
    }
}

// The bound on lanes: a file one past it is refused with its reason and leaves
// the session, its history and its revision as they were; a file at it
// imports, its first lanes on the tracks from the target on (a Master track
// included) and each one after on a new track before the Master, in order.
TEST_F(GroupFiles, LaneLimit) {
    model::Session base = model::Session::make("T", 48000);
    base.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "One");
    base.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Clip Group 1");
    base.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Three");
    base.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo);
    const std::size_t kept = base.tracks.size();
    const std::string command = std::string(cg::kImportId);

    for (const std::size_t lanes : {cg::kMaxLanes + 1, cg::kMaxLanes}) {
        SCOPED_TRACE(lanes);
        cg::GroupFile f;
        f.sample_rate = 48000;
        f.lanes.resize(lanes);
        // A MIDI clip on the first lanes, the lane past the Master, and every
        // 997th lane, starting at its lane's number.
        std::vector<std::size_t> with_clip = {0, 1, 2, 3, 4};
        for (std::size_t i = 997; i < lanes; i += 997) with_clip.push_back(i);
        with_clip.push_back(lanes - 1);
        for (const std::size_t i : with_clip) {
            model::Clip c = midi_clip(static_cast<std::int64_t>(i), 10);
            c.id = model::ClipId{i + 1};
            f.lanes[i] = {c};
        }
        write_text(dir / "lanes.swgrp", cg::to_text(f));
        Engine e(base);
        const std::string params =
            fmt::format(R"({{"path": "{}", "track": "Clip Group 1", "at": 1000000000}})", (dir / "lanes.swgrp").string());
        if (lanes > cg::kMaxLanes) {
            expect_refusal_changes_nothing(
                e, {command, params, "bad parameters for `file.import_clip_groups`: clip group file has too many lanes"});
            continue;
        }
        expect_one_undo_step(e, command, params);
        const model::Session& t = e.session();
        // Lanes 0-2 on "Clip Group 1", "Three" and the Master; the rest new.
        ASSERT_EQ(t.tracks.size(), kept + lanes - 3);
        EXPECT_EQ(track_at(t, 1).name, "Clip Group 1");
        EXPECT_EQ(track_at(t, t.tracks.size() - 1).kind, model::TrackKind::Master);
        EXPECT_EQ(track_at(t, 3).name, "Clip Group");
        EXPECT_EQ(track_at(t, 4).name, "Clip Group 2") << "the name the session has is passed over";
        EXPECT_EQ(track_at(t, t.tracks.size() - 2).name, fmt::format("Clip Group {}", lanes - 3));
        std::set<std::string> names;
        for (const auto& h : t.tracks) names.insert(h->name);
        EXPECT_EQ(names.size(), t.tracks.size());
        // Lane i lands on track 1 + i up to the Master, then on track i.
        std::size_t placed = 0;
        for (std::size_t k = 0; k < t.tracks.size(); ++k) placed += clips_on(t, k).size();
        EXPECT_EQ(placed, with_clip.size());
        for (const std::size_t i : with_clip) {
            const std::size_t at = i < 2 ? 1 + i : (i == 2 ? t.tracks.size() - 1 : i);
            const auto& clips = clips_on(t, at);
            ASSERT_EQ(clips.size(), 1u) << "lane " << i;
            EXPECT_EQ(clips[0].start, 1000000000 + static_cast<std::int64_t>(i)) << "lane " << i;
        }
    }
}

// A track's id, name, colour, kind, format and clips (id, start, length), for
// messages.
std::string shown(const model::Track& t) {
    std::string out = fmt::format("{} \"{}\" rgb {} {} {} kind {} format {}:", t.id.value, t.name, t.color.r, t.color.g,
                                  t.color.b, static_cast<int>(t.kind), t.format.channels());
    for (const auto& c : t.active()->clips) out += fmt::format(" {}@{}+{}", c.id.value, c.start, c.length);
    return out;
}

// The import laid out by hand: each lane's track (the session's from the
// anchor on, else one made by Session::add_track with the id the import gave
// it) and its clips, as the import changes them, placed one by one with
// edit::place_clip. `got` gives the new tracks' ids, kinds and formats and the
// new sources, `laid` the new clip ids.
model::Session import_by_rule(const model::Session& before, const model::Session& got, const cg::GroupFile& f,
                              std::optional<std::size_t> anchor, std::int64_t at, const std::vector<model::ClipId>& laid) {
    model::Session ref = before;
    ref.sources = got.sources;
    ref.pool = got.pool;
    std::map<std::uint64_t, model::SourceId> sources;
    std::size_t k = 0;
    for (const auto& [old, entry] : f.audio) sources[old] = (*got.sources)[k++].id;
    std::set<std::uint64_t> had;
    for (const auto& h : before.tracks) had.insert(h->id.value);
    std::vector<const model::Track*> made;
    for (const auto& h : got.tracks)
        if (!had.contains(h->id.value)) made.push_back(&*h);
    // The import's one group, as a clip it laid carries it.
    std::optional<std::uint64_t> group;
    for (const auto& h : got.tracks)
        for (const auto& c : h->active()->clips)
            if (std::find(laid.begin(), laid.end(), c.id) != laid.end()) group = c.group;
    EXPECT_TRUE(group);
    std::size_t next_new = 0, next_clip = 0;
    for (std::size_t i = 0; i < f.lanes.size(); ++i) {
        model::TrackId track;
        if (anchor && *anchor + i < before.tracks.size()) {
            track = before.tracks[*anchor + i]->id;
        } else {
            const model::Track& t = *made.at(next_new++);
            ref.next_id = t.id.value;
            track = ref.add_track(t.kind, t.format, "Clip Group");
        }
        for (model::Clip c : f.lanes[i]) {
            if (c.content.video() != nullptr) continue;
            if (auto* a = c.content.audio()) {
                if (!sources.contains(a->source.value)) continue;
                a->source = sources[a->source.value];
            }
            c.id = laid.at(next_clip++);
            c.start = base::sat_add(at, std::max<std::int64_t>(c.start, 0));
            c.length = std::max<std::int64_t>(c.length, 1);
            c.fade_in.len = std::clamp<std::int64_t>(c.fade_in.len, 0, c.length);
            c.fade_out.len = std::clamp<std::int64_t>(c.fade_out.len, 0, c.length);
            c.group = group;
            // The pieces of what it splits draw their ids after its own.
            ref.next_id = c.id.value + 1;
            edit::place_clip(ref, track, std::move(c));
        }
    }
    EXPECT_EQ(next_new, made.size());
    EXPECT_EQ(next_clip, laid.size());
    return ref;
}

// New tracks are those Session::add_track makes one after another, with the
// ids the import draws: names passing over those taken (and over a name
// beginning like them), colours, kinds, formats and places before the Master;
// every lane's clips, on new tracks or the session's, are what placing them one
// by one gives: apart and out of order, end to end, over each other, one inside
// another either way, and a clip whose start saturates at the end of time
// placed before one that covers it. A lane laid on a track the session has,
// not only the first, is refused where it would cut a locked clip there.
TEST_F(GroupFiles, NewTracksAreThoseAddTrackMakes) {
    write_wav(dir / "mono.wav", sine(1, 480, 48000));
    write_wav(dir / "stereo.wav", sine(2, 480, 48000));
    model::Clip video;
    video.content = model::VideoContent{model::SourceId{9}, 0};
    cg::GroupFile f;
    f.sample_rate = 48000;
    f.lanes = {{audio_clip(model::SourceId{5}, 0, 100)},
               {audio_clip(model::SourceId{6}, 0, 100), audio_clip(model::SourceId{5}, 50, 100)},
               {midi_clip(0, 100)},
               {},
               {video},
               {audio_clip(model::SourceId{77}, 0, 100)},
               {midi_clip(400, 100), midi_clip(100, 100), midi_clip(200, 200), midi_clip(0, 0)},
               {midi_clip(0, 960), midi_clip(240, 100), midi_clip(500, 10)},
               {midi_clip(240, 100), midi_clip(0, 960)},
               {midi_clip(60, 10), midi_clip(0, 100)}};
    for (int k = 0; k < 3; ++k) f.lanes.push_back({midi_clip(k * 10, 5)});
    f.audio = {{5, "mono.wav"}, {6, "stereo.wav"}};
    write_text(dir / "n.swgrp", cg::to_text(f));

    model::Session before = model::Session::make("T", 48000);
    before.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Clip Group");
    before.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Clip Group 2");
    before.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Clip Group 10x");
    before.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo);
    before.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo);
    before.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Locked");
    // Tracks: the three, "Locked", the two Masters.

    struct Import {
        std::optional<std::size_t> target;
        std::int64_t at;
    };
    for (const Import c : {Import{std::nullopt, 0}, Import{1, 1000}, Import{5, base::kI64Max - 50}}) {
        SCOPED_TRACE(fmt::format("target {} at {}", c.target ? int(*c.target) : -1, c.at));
        Engine e(before);
        std::optional<model::TrackId> id;
        if (c.target) id = before.tracks[*c.target]->id;
        const auto r = cg::import_group(e, dir / "n.swgrp", id, c.at);
        ASSERT_TRUE(r) << r.error().message();
        const model::Session& got = e.session();
        const model::Session ref = import_by_rule(before, got, f, c.target, c.at, *r);
        ASSERT_EQ(got.tracks.size(), ref.tracks.size());
        EXPECT_EQ(got.tracks.size(), before.tracks.size() + f.lanes.size() -
                                         (c.target ? before.tracks.size() - *c.target : 0));
        for (std::size_t i = 0; i < got.tracks.size(); ++i) {
            EXPECT_EQ(shown(*got.tracks[i]), shown(*ref.tracks[i])) << "track " << i;
            EXPECT_TRUE(*got.tracks[i] == *ref.tracks[i]) << "track " << i << ": " << got.tracks[i]->name;
        }
        EXPECT_EQ(got.next_id, ref.next_id);
        if (!c.target) {
            // Before the first Master, at 4: a mono and a stereo lane (by the
            // first loaded audio), MIDI for a lane without audio, audio for a
            // lane whose audio was not written.
            EXPECT_EQ(got.tracks[4]->name, "Clip Group 1");
            EXPECT_EQ(got.tracks[4]->format, model::ChannelFormat::Mono);
            EXPECT_EQ(got.tracks[5]->format, model::ChannelFormat::Stereo);
            EXPECT_EQ(got.tracks[6]->kind, model::TrackKind::Midi);
            EXPECT_EQ(got.tracks[8]->kind, model::TrackKind::Midi);
            EXPECT_EQ(got.tracks[9]->kind, model::TrackKind::Audio);
            EXPECT_EQ(got.tracks[12]->name, "Clip Group 10") << "\"Clip Group 10x\" does not take it";
            EXPECT_EQ(clips_on(got, 10).size(), 4u);
            EXPECT_EQ(clips_on(got, 11).size(), 5u) << "split by the clips inside it";
            EXPECT_EQ(clips_on(got, 12).size(), 1u) << "removed by the clip over it";
        }
    }

    // Locks, on lanes after the first: from "Clip Group 2" on, lane 1 (clips
    // over 0-150) lies on "Clip Group 10x", lane 2 (0-100) on "Locked", the
    // empty lane 3 on the first Master.
    struct Case {
        std::size_t track;  // where the locked clip lies
        std::int64_t start;
        bool refused;
    };
    for (const Case c : {Case{2, 149, true}, Case{2, 150, false}, Case{3, 99, true}, Case{3, 100, false},
                         Case{0, 0, false}, Case{4, 0, false}}) {
        SCOPED_TRACE(fmt::format("track {} at {}", c.track, c.start));
        model::Session s2 = before;
        model::Clip lock = midi_clip(c.start, 100);
        lock.edit_locked = true;
        lock.name = "held";
        put(s2, s2.tracks[c.track]->id, lock);
        Engine e(s2);
        if (c.refused) {
            const auto snapshot = e.snapshot();
            const auto r = cg::import_group(e, dir / "n.swgrp", s2.tracks[1]->id, 0);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "Clip \"held\" is locked");
            EXPECT_EQ(e.snapshot(), snapshot);
        } else {
            EXPECT_TRUE(cg::import_group(e, dir / "n.swgrp", s2.tracks[1]->id, 0));
        }
    }
}

// Text read, written and read again gives the same record; the written text
// is a fixed point.
TEST(GroupFileRecord, TextRoundTrip) {
    cg::GroupFile f;
    f.sample_rate = 44100;
    f.length = 1234;
    model::Clip a = audio_clip(model::SourceId{12}, 5, 10, 3);
    a.id = model::ClipId{8};
    a.gain_db = 0.1f;
    model::Clip m = midi_clip(0, 480);
    m.id = model::ClipId{9};
    f.lanes = {{a}, {m}, {}};
    f.audio = {{12, "x Audio/a_12.wav"}, {3, "x Audio/b_3.wav"}};
    const std::string text = cg::to_text(f);
    const auto back = cg::from_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, f);
    EXPECT_EQ(cg::to_text(*back), text);
    EXPECT_LT(text.find("\"3\""), text.find("\"12\"")) << "audio entries in ascending id order";
}

}  // namespace
}  // namespace quorvane::engine::test
