// Inspection views: the session, track and clip views with their value forms
// and left-out keys, the query commands that answer them, and the text report.
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "engine/engine.h"
#include "engine/inspect.h"
#include "fixture.h"
#include "json/writer.h"

namespace quorvane::engine::test {
namespace {

// A default session has a value for each key checked here. Things that do not exist yet, such as
// the path and the undo and redo labels, are expected as null, while lists with nothing in them
// are empty arrays. A reader of the view can therefore tell "none" from "empty".
TEST(Inspect, EmptySession) {
    Engine engine(model::Session::make_default());
    const auto view = inspect::session(engine, false);
    EXPECT_EQ(view["tracks"], json::Value::array());
    EXPECT_EQ(view["name"], "Untitled");
    EXPECT_EQ(view["path"], nullptr);
    EXPECT_EQ(view["dirty"], false);
    EXPECT_EQ(view["sample_rate"], 48000);
    EXPECT_EQ(view["bit_depth"], "Int24");
    EXPECT_EQ(view["frame_rate"], "30");
    // Tempo and meter are lists of changes placed by tick, so even a constant tempo is one entry
    // at tick 0.
    EXPECT_EQ(view["tempo"], J(R"([{"tick": 0, "bpm": 120.0}])"));
    EXPECT_EQ(view["meter"], J(R"([{"tick": 0, "numerator": 4, "denominator": 4}])"));
    EXPECT_EQ(view["main_format"], "Stereo");
    EXPECT_EQ(view["length_samples"], 0);
    EXPECT_EQ(view["selection"], J(R"({"start": 0, "end": 0, "tracks": [], "clips": []})"));
    EXPECT_EQ(view["edit_mode"], "Slip");
    EXPECT_EQ(view["tool"], "Smart");
    // The label comes from a default EditState instead of being spelled out, so a new default
    // nudge does not break this test.
    EXPECT_EQ(view["nudge"], model::EditState{}.nudge.label());
    EXPECT_EQ(view["zoom"], J(R"({"samples_per_px": 1024.0, "scroll": 0})"));
    EXPECT_EQ(view["transport"], J(R"({"playing": false, "recording": false, "position": 0})"));
    EXPECT_EQ(view["undo"], nullptr);
    EXPECT_EQ(view["redo"], nullptr);
    // Written out, keys come in ascending byte order.
    const std::string text = json::to_text(view, json::Style::Compact);
    EXPECT_LT(text.find("\"bit_depth\""), text.find("\"busses\""));
    EXPECT_LT(text.find("\"undo\""), text.find("\"zoom\""));

    // The text is compared whole, so tabs, blank lines and section order are all fixed. Headings
    // stay even when their section has no rows.
    EXPECT_EQ(inspect::session_text(engine),
              "SESSION NAME:\tUntitled\nSAMPLE RATE:\t48000\nBIT DEPTH:\tInt24\nTIMECODE FORMAT:\t30\n"
              "# OF AUDIO TRACKS:\t0\n# OF AUDIO CLIPS:\t0\n# OF AUDIO FILES:\t0\n\n"
              "F I L E S  I N  S E S S I O N\nFilename\tLocation\n"
              "\nT R A C K  L I S T I N G\n"
              "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n");
}

// The main format follows the first output path. The expected fallback is Stereo when there are no
// outputs, when the first is Mono and when it is fourth-order ambisonics, while third order still
// gets its own label.
TEST(Inspect, MainFormat) {
    struct Case {
        // Left empty for the case of a session without outputs.
        std::optional<model::ChannelFormat> first;
        const char* label;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Stereo"},
        {model::ChannelFormat::Mono, "Stereo"},
        {model::ChannelFormat::Surround51, "5.1"},
        {model::ChannelFormat::ambisonics(3), "3rd Order Ambisonics"},
        {model::ChannelFormat::ambisonics(4), "Stereo"},
        {model::ChannelFormat::ambisonics(1), "1st Order Ambisonics"},
        {model::ChannelFormat::Atmos916, "9.1.6"},
    };
    for (const auto& c : cases) {
        auto s = model::Session::make_default();
        // The default outputs have to go first, or the case's format would not be at the front of
        // the list.
        s.outputs.clear();
        if (c.first) s.outputs.push_back(model::OutputPath{"Out", 0, *c.first});
        // A 7.1 path in second place shows that later outputs are not consulted: with Mono first
        // the answer must be Stereo, not the label of this one.
        s.outputs.push_back(model::OutputPath{"Second", 8, model::ChannelFormat::Surround71});
        // For the case without a first format, the path just added would itself become the first,
        // so the list is emptied again.
        if (!c.first) s.outputs.clear();
        Engine engine(std::move(s));
        EXPECT_EQ(inspect::session(engine, false)["main_format"], c.label) << c.label;
    }
}

// A session with one audio and one MIDI track, each holding one clip. The members are initialised
// in the order they are declared: the clips need the track ids and the tracks need the sheet, so
// reordering them breaks the setup. Tests alter the sheet first and then build an Engine from its
// session.
struct Rich : ::testing::Test {
    Sheet sheet;
    model::TrackId audio = sheet.track();
    model::TrackId midi_track = sheet.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    // Starts at sample 1000 and lasts 48000, so it ends at 49000; it reads its source from offset
    // 20. Many expected values below rest on these numbers.
    model::ClipId a = sheet.audio(audio, 1000, 48000, 20);
    // Ends at sample 96000, later than the audio clip, and holds two notes starting at ticks 0 and
    // 960.
    model::ClipId m = sheet.midi(midi_track, 0, 96000, {0, 960});

    // Searches the sheet's tracks for the id and returns a writable reference. An unknown id
    // throws, which fails the test at once instead of letting it go on with the wrong track.
    model::Track& track(model::TrackId id) {
        for (auto& h : sheet.session.tracks.mut_range())
            if (h->id == id) return h.mut();
        throw std::runtime_error("no track");
    }
};

// The clips a clip command acts on without ids: the selected clips, else the
// clips of selected tracks the selection overlaps (half-open), or that lie
// under a bare cursor.
TEST_F(Rich, TargetClips) {
    struct Case {
        std::vector<model::ClipId> selected;
        std::vector<model::TrackId> tracks;
        time::Range range;
        std::vector<model::ClipId> want;
    };
    // The audio clip covers 1000 to 49000. A range of 0 to 1000 stops where it starts and 49000 to
    // 60000 starts where it stops, so neither touches it; a cursor at 1000 hits and one at 49000
    // misses. In the first case the selected MIDI clip wins although the audio track is selected.
    // With both tracks selected the audio clip comes first in the answer, even though the MIDI
    // track is named first.
    const std::vector<Case> cases = {
        {{m}, {audio}, {0, 2000}, {m}},
        {{}, {audio}, {0, 2000}, {a}},
        {{}, {audio}, {0, 1000}, {}},
        {{}, {audio}, {49000, 60000}, {}},
        {{}, {audio}, {1000, 1000}, {a}},
        {{}, {audio}, {49000, 49000}, {}},
        {{}, {midi_track, audio}, {500, 1500}, {a, m}},
        {{}, {}, {0, 96000}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh copy per case keeps one case's selection out of the next.
        auto session = sheet.session;
        session.edit.selected_clips = cases[i].selected;
        session.edit.selected_tracks = cases[i].tracks;
        session.edit.selection = cases[i].range;
        Engine engine(std::move(session));
        EXPECT_EQ(inspect::target_clips(engine), cases[i].want) << "case " << i;
    }
}

// Views one stored track at both detail levels. The summary gives plugin parameters as null and
// automation as a point count; the full view writes out the parameter map and the points
// themselves.
TEST_F(Rich, TrackViewSummaryAndDetail) {
    auto& t = track(audio);
    t.mixer.volume_db = 0.1f;
    // Slots 0, 3 and 9 leave gaps on purpose. The view lists filled slots and carries the slot
    // number in each entry, so list index 1 is slot 3.
    t.mixer.inserts[0] = model::Insert::make("eq");
    t.mixer.inserts[3] = model::Insert::make("compressor");
    t.mixer.inserts[9] = model::Insert::make("vst3:abc");
    t.mixer.inserts[3]->params.mut()["ratio"] = 4.0f;
    t.mixer.inserts[3]->bypass = true;
    t.mixer.sends[2] = model::SendSlot{};
    // This test adds no bus 7; the view is expected to write the stored target as it stands.
    t.mixer.sends[2]->target = model::Route::Bus{model::BusId{7}};
    // A lane without points, which the view must drop from its automation list.
    t.automation.push_back(model::AutomationLane{model::AutoParam::Mute{}, {}, true});
    // Both calls must reach the same volume lane, since the summary expects one lane with two
    // points.
    t.lane_mut(model::AutoParam::Volume{}).set_point(10, -3.0f);
    t.lane_mut(model::AutoParam::Volume{}).set_point(20, -6.0f);
    t.height = model::TrackHeight::Fit;
    t.mixer.solo = true;
    sheet.playlist(audio).clips[0].gain_env = {{0, -1.5f}, {100, 0.0f}};
    Engine engine(sheet.session);

    const auto& stored = *engine.session().track(audio);
    const auto summary = inspect::track_json(engine, stored, false);
    EXPECT_EQ(summary["kind"], "audio");
    EXPECT_EQ(summary["format"], "Mono");
    // 0.1f has no exact binary form. Widened to double it reads 0.10000000149011612, so the view
    // passes the stored float on without rounding it back to 0.1.
    EXPECT_EQ(summary["volume_db"].get<double>(), 0.10000000149011612);
    EXPECT_EQ(summary["pan"], J("[0.0]"));
    // An unset surround value is written as null, whereas an unset instrument or comment drops its
    // key altogether, as checked further down.
    EXPECT_EQ(summary["surround"], nullptr);
    EXPECT_EQ(summary["solo"], true);
    EXPECT_EQ(summary["input"], "None");
    EXPECT_EQ(summary["output"], "Main");
    EXPECT_EQ(summary["automation_mode"], "read");
    EXPECT_EQ(summary["height"], "fit to window");
    EXPECT_EQ(summary["playlists"], 1);
    EXPECT_EQ(summary["playlist"], stored.active()->name);
    ASSERT_EQ(summary["inserts"].size(), 3u);
    EXPECT_EQ(summary["inserts"][0]["slot"], 0);
    EXPECT_EQ(summary["inserts"][1], J(R"({"slot": 3, "plugin": "compressor", "bypass": true, "params": null})"));
    EXPECT_EQ(summary["inserts"][2]["slot"], 9);
    EXPECT_EQ(summary["sends"], J(R"([{"slot": 2, "target": {"Bus": 7}, "level_db": 0.0, "pan": 0.0, "mute": false,
                                       "pre_fader": false, "surround": null}])"));
    EXPECT_EQ(summary["automation"], J(R"([{"param": "volume", "points": 2}])")) << "the empty mute lane is left out";
    EXPECT_FALSE(summary.contains("instrument"));
    EXPECT_FALSE(summary.contains("comments"));
    ASSERT_EQ(summary["clips"].size(), 1u);
    // Envelope points are written as pairs of position and gain, not as objects like automation
    // points.
    EXPECT_EQ(summary["clips"][0]["gain_envelope"], J("[[0, -1.5], [100, 0.0]]"));

    const auto full = inspect::track_json(engine, stored, true);
    EXPECT_EQ(full["inserts"][1]["params"], J(R"({"ratio": 4.0})"));
    // No parameter was set on this insert, so the full view gives an empty object, distinct from
    // the null that the summary uses for "not shown".
    EXPECT_EQ(full["inserts"][0]["params"], json::Value::object());
    EXPECT_EQ(full["automation"], J(R"([{"param": "volume", "points": [{"at": 10, "value": -3.0},
                                                                      {"at": 20, "value": -6.0}]}])"));
}

// Audio clips show their source and offset, MIDI clips their notes. The keys of the other kind are
// left out, not set to null.
TEST_F(Rich, ClipViewsByContent) {
    auto& t = track(midi_track);
    t.instrument = model::Insert::make("synth");
    t.comments = "lead line";
    Engine engine(sheet.session);

    const auto audio_view = inspect::clip(engine, a);
    ASSERT_TRUE(audio_view);
    // The whole object is compared, so an extra key fails too. Sample 1000 at 48000 Hz is 20.83 ms
    // and shows as 0:00.020, so times are cut to the millisecond, not rounded. The doubled braces
    // are escapes for fmt.
    EXPECT_EQ(*audio_view, J(fmt::format(R"({{"id": {}, "name": "c{}", "start": 1000, "length": 48000, "end": 49000,
        "start_time": "0:00.020", "gain_db": 0.0, "muted": false, "fade_in": 0, "fade_out": 0, "locked": false,
        "source": {}, "offset": 20, "track": {}}})",
                                           a.value, a.value, sheet.source.value, audio.value)
                                   .c_str()));
    EXPECT_FALSE(audio_view->contains("note_list"));
    EXPECT_FALSE(audio_view->contains("gain_envelope"));

    const auto midi_view = inspect::clip(engine, m);
    ASSERT_TRUE(midi_view);
    EXPECT_EQ((*midi_view)["notes"], 2);
    EXPECT_FALSE(midi_view->contains("source"));
    // Note starts are in ticks, unlike the clip's own start and length, which are in samples.
    EXPECT_EQ((*midi_view)["note_list"][1], J(R"({"pitch": 61, "velocity": 100, "release_velocity": 64,
                                                 "channel": 0, "start": 960, "length": 480})"));
    const auto track_view = inspect::track_json(engine, *engine.session().track(midi_track), false);
    // Inside a summary track view a clip gives just its note count; the list of notes appears when
    // the clip itself is asked for.
    EXPECT_EQ(track_view["clips"][0]["notes"], 2);
    EXPECT_FALSE(track_view["clips"][0].contains("note_list"));
    EXPECT_EQ(track_view["instrument"], "synth");
    EXPECT_EQ(track_view["comments"], "lead line");
    EXPECT_EQ(track_view["kind"], "midi");

    // An unknown id yields an empty result, which the clip.inspect command turns into its "no such
    // clip" error.
    EXPECT_FALSE(inspect::clip(engine, model::ClipId{123456}));
}

// Values that JSON or 64-bit arithmetic cannot hold must still give a usable view. JSON has no NaN
// or infinity, so those become null, in a plain number as well as inside the pan list.
TEST_F(Rich, OddValues) {
    track(audio).mixer.volume_db = std::numeric_limits<float>::quiet_NaN();
    track(audio).mixer.pan = {std::numeric_limits<float>::infinity()};
    auto& edge = sheet.playlist(audio).clips[0];
    // Start plus length would overflow a signed 64-bit integer here, so the end is expected to
    // stop at the largest value.
    edge.start = std::numeric_limits<std::int64_t>::max();
    edge.length = 100;
    edge.time_locked = true;
    sheet.session.edit.zoom.samples_per_px = std::numeric_limits<double>::infinity();
    // The MIDI track's active playlist points past its playlists.
    track(midi_track).active_playlist = 5;
    Engine engine(sheet.session);
    const auto view = inspect::session(engine, false);
    const auto& audio_view = view["tracks"][0];
    EXPECT_EQ(audio_view["volume_db"], nullptr);
    EXPECT_EQ(audio_view["pan"], J("[null]"));
    EXPECT_EQ(audio_view["clips"][0]["end"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(audio_view["clips"][0]["locked"], true);
    EXPECT_EQ(view["zoom"]["samples_per_px"], nullptr);
    // With the active playlist out of range the track still appears: its clips are an empty array,
    // its playlist name is null, and the number of playlists is still the true one.
    const auto& lost = view["tracks"][1];
    EXPECT_EQ(lost["clips"], json::Value::array());
    EXPECT_EQ(lost["playlist"], nullptr);
    EXPECT_EQ(lost["playlists"], 1);
    EXPECT_FALSE(inspect::clip(engine, m)) << "clips on no active playlist are not found";
    // The audio clip is counted and the MIDI clip on the lost playlist is not. MIDI clips do count
    // under this heading when their playlist is active: the Report test expects 3 for two audio
    // clips and one MIDI clip.
    EXPECT_NE(inspect::session_text(engine).find("# OF AUDIO CLIPS:\t1\n"), std::string::npos);
}

TEST_F(Rich, SessionParts) {
    sheet.session.add_bus("Verb", model::ChannelFormat::Stereo);
    sheet.session.add_marker("Verse", model::MarkerKind::Marker, 48000, 48000);
    model::Group g;
    // The group is put together by hand, so its id is drawn from the session's own allocator, as
    // ids for new objects should be.
    g.id = model::GroupId{sheet.session.alloc_id()};
    g.name = "Drums";
    // Stored as a single code point and written to the view as a string.
    g.letter = U'b';
    g.members = {audio};
    sheet.session.groups.push_back(g);
    sheet.session.edit.selected_tracks = {audio};
    sheet.session.edit.selected_clips = {a};
    Engine engine(sheet.session);
    // The path and the transport position sit on the engine, not in the session, and the view
    // brings both together.
    engine.path = "/tmp/x.swexel";
    engine.transport.position = 99;
    const auto view = inspect::session(engine, false);
    EXPECT_EQ(view["path"], "/tmp/x.swexel");
    EXPECT_EQ(view["busses"][0]["name"], "Verb");
    EXPECT_EQ(view["busses"][0]["format"], "Stereo");
    EXPECT_EQ(view["markers"][0]["kind"], "Marker");
    EXPECT_EQ(view["markers"][0]["number"], 1);
    EXPECT_EQ(view["groups"][0], json::Value::object({{"id", g.id.value},
                                                      {"name", "Drums"},
                                                      {"letter", "b"},
                                                      {"members", json::Value::array({audio.value})},
                                                      {"active", true}}));
    // A source is listed even when its audio is not loaded; the frame count comes from the stored
    // record.
    EXPECT_EQ(view["sources"][0]["loaded"], false);
    EXPECT_EQ(view["sources"][0]["frames"], 1'000'000);
    EXPECT_EQ(view["selection"]["clips"], json::Value::array({a.value}));
    EXPECT_EQ(view["transport"]["position"], 99);
    // The length is the latest clip end: 49000 for the audio clip against 96000 for the MIDI clip.
    EXPECT_EQ(view["length_samples"], 96000);
    EXPECT_EQ(view["tracks"][0]["automation"], json::Value::array());
}

// The labels follow the undo stack. A cut from 0 to 2000 reaches into the audio clip at 1000, so
// it changes the session and leaves "Cut" to undo; undoing moves that label over to redo.
TEST_F(Rich, UndoAndRedoLabelsAndDirty) {
    Engine engine(sheet.session);
    ASSERT_TRUE(engine.execute("edit.cut", J(fmt::format(R"({{"track": {}, "start": 0, "end": 2000}})",
                                                         audio.value)
                                                 .c_str())));
    auto view = inspect::session(engine, false);
    EXPECT_EQ(view["undo"], "Cut");
    EXPECT_EQ(view["redo"], nullptr);
    EXPECT_EQ(view["dirty"], true);
    engine.undo();
    // A view is a snapshot, so it has to be taken again after the undo.
    view = inspect::session(engine, false);
    EXPECT_EQ(view["undo"], nullptr);
    EXPECT_EQ(view["redo"], "Cut");
}

// Checks the filled report character by character. At 48000 Hz the second clip starts at 96000, or
// 2 seconds, and lasts 24000, or half a second. The track state joins its words with spaces in a
// fixed order, and is blank but still present for a track with none of them.
TEST_F(Rich, Report) {
    track(audio).name = "Gtr";
    track(audio).comments = "DI";
    track(audio).inactive = true;
    track(audio).mixer.mute = true;
    track(audio).mixer.solo = true;
    sheet.audio(audio, 96000, 24000);
    sheet.playlist(audio).clips[1].muted = true;
    sheet.playlist(audio).clips[1].name = "tail";
    // Numbers follow the order of adding, but the report lists markers by position. Loop, number 2
    // at sample 0, therefore comes before Chorus, number 1 at 72000, which is 1.5 seconds.
    sheet.session.add_marker("Chorus", model::MarkerKind::Marker, 72000, 72000);
    sheet.session.add_marker("Loop", model::MarkerKind::Selection, 0, 48000);
    Engine engine(sheet.session);
    // The test never names this track, so the name is read back instead of assumed.
    const std::string midi_name = engine.session().track(midi_track)->name;
    EXPECT_EQ(inspect::session_text(engine),
              fmt::format("SESSION NAME:\tUntitled\nSAMPLE RATE:\t48000\nBIT DEPTH:\tInt24\nTIMECODE FORMAT:\t30\n"
                          "# OF AUDIO TRACKS:\t1\n# OF AUDIO CLIPS:\t3\n# OF AUDIO FILES:\t1\n\n"
                          "F I L E S  I N  S E S S I O N\nFilename\tLocation\ntake\tAudio Files/take.wav\n"
                          "\nT R A C K  L I S T I N G\n"
                          "TRACK NAME:\tGtr\nCOMMENTS:\tDI\nSTATE:\tInactive Muted Solo\n"
                          "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
                          "1\t1\tc{}\t0:00.020\t0:01.020\t0:01.000\tUnmuted\n"
                          "1\t2\ttail\t0:02.000\t0:02.500\t0:00.500\tMuted\n"
                          "\n"
                          "TRACK NAME:\t{}\nCOMMENTS:\t\nSTATE:\t\n"
                          "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
                          "1\t1\tm\t0:00.000\t0:02.000\t0:02.000\tUnmuted\n"
                          "\n"
                          "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n"
                          "2\t0:00.000\tLoop\n1\t0:01.500\tChorus\n",
                          a.value, midi_name));
}

// The query commands must answer exactly what the inspect functions return, so the tests above
// cover the commands' contents as well.
TEST_F(Rich, QueryCommands) {
    Engine engine(sheet.session);
    const auto summary = engine.execute("session.inspect", J(R"({"detail": "summary"})"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, inspect::session(engine, false));
    const auto full = engine.execute("session.inspect", J(R"({"detail": "full"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, inspect::session(engine, true));
    // The detail word is matched by case: an unknown spelling is not refused but falls back to the
    // summary.
    EXPECT_EQ(*engine.execute("session.inspect", J(R"({"detail": "FULL"})")), *summary);

    // Setting the name through a JSON value quotes and escapes it, whatever characters it holds.
    json::Value named = json::Value::object();
    named["track"] = engine.session().track(midi_track)->name;
    const auto by_name = engine.execute("track.inspect", named);
    const auto by_id = engine.execute("track.inspect", J(fmt::format(R"({{"track": {}}})", midi_track.value).c_str()));
    ASSERT_TRUE(by_id && by_name);
    // Without a detail parameter, track.inspect answers in full, unlike the summary that a track
    // gets inside a summary session view.
    EXPECT_EQ(*by_id, inspect::track_json(engine, *engine.session().track(midi_track), true));
    EXPECT_EQ(*by_name, *by_id);

    const auto clip = engine.execute("clip.inspect", J(fmt::format(R"({{"clip": {}}})", a.value).c_str()));
    ASSERT_TRUE(clip);
    EXPECT_EQ((*clip)["track"], audio.value);

    struct Case {
        const char* id;
        const char* params;
        const char* error;
    };
    // A missing, negative or text clip id gives one and the same "id required" message, while a
    // well-formed id that matches nothing is reported as no such clip. Tracks may be given by
    // name, so their messages tell an unknown id from an unknown name.
    for (const auto& c : std::vector<Case>{
             {"track.inspect", "{}", "bad parameters for `track.inspect`: no such track"},
             {"track.inspect", R"({"track": 424242})", "bad parameters for `track.inspect`: no track with id 424242"},
             {"track.inspect", R"({"track": "nobody"})", "bad parameters for `track.inspect`: no track named `nobody`"},
             {"track.inspect", R"({"track": 1.5})", "bad parameters for `track.inspect`: `track` must be a track id or name"},
             {"clip.inspect", "{}", "bad parameters for `clip.inspect`: `clip` id required"},
             {"clip.inspect", R"({"clip": -1})", "bad parameters for `clip.inspect`: `clip` id required"},
             {"clip.inspect", R"({"clip": "7"})", "bad parameters for `clip.inspect`: `clip` id required"},
             {"clip.inspect", R"({"clip": 424242})", "bad parameters for `clip.inspect`: no such clip"},
         }) {
        auto r = engine.execute(c.id, J(c.params));
        ASSERT_FALSE(r) << c.id << " " << c.params;
        EXPECT_EQ(r.error().message(), c.error);
    }
    // Checked last, so it covers the refused queries as well as the answered ones.
    EXPECT_TRUE(engine.undo_history().empty());
    EXPECT_TRUE(engine.journal().empty()) << "queries are not journalled";
}

}  // namespace
}  // namespace quorvane::engine::test
