// The track commands through the engine: creation, duplication, deletion and
// order; properties and switches; groups, folders, VCA assignment and routes.
#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "engine/io/save.h"
#include "engine/io/open.h"
#include "fixture.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

using model::TrackKind;

// Setup happens on the fixture's `session`, and commands run against the engine made from it. The
// two do not stay in step: commands leave `session` untouched, and edits to `session` made once an
// engine exists are not seen by that engine. Destroying the engine with `engine.reset()` lets the
// next command start again from `session` as it now stands, which is how the table-driven tests
// give each row a clean start.
struct TrackCommands : ::testing::Test {
    model::Session session = model::Session::make_default();
    std::unique_ptr<Engine> engine;

    // Adds straight to the fixture's session without going through a command, so it leaves no undo
    // step or journal entry behind. Call it before the first command, or call `engine.reset()`
    // afterwards.
    model::TrackId add(TrackKind kind = TrackKind::Audio, std::optional<std::string_view> name = std::nullopt,
                       model::ChannelFormat format = model::ChannelFormat::Mono) {
        return session.add_track(kind, format, name);
    }
    // Gives write access to a track of the fixture's session, not the engine's. The throw makes a
    // wrong id in the setup end the test at once. To read what a command did, use `now` instead.
    model::Track& track(model::TrackId id) {
        for (auto& h : session.tracks.mut_range())
            if (h->id == id) return h.mut();
        throw std::runtime_error("no track");
    }
    // Builds the engine on first use, so a test can finish its setup first. From the first `run`,
    // `fail`, `now` or `names` on, the engine has its own state, and further setup needs an
    // `engine.reset()` to count.
    Engine& e() {
        if (!engine) engine = std::make_unique<Engine>(session);
        return *engine;
    }
    json::Value run(std::string_view id, const std::string& params) { return run_ok(e(), id, params); }
    std::string fail(std::string_view id, const std::string& params) { return run_fail(e(), id, params); }
    // Reads from the engine's session and dereferences the lookup unchecked, so the id must exist
    // there. The result is a reference into that session; copy the track if it has to outlive a
    // later command.
    const model::Track& now(model::TrackId id) { return *e().session().track(id); }
    const model::Track& now(std::string_view name) { return *e().session().track_by_name(name); }
    // Lists names in session order, so one comparison checks the naming and the placement of
    // tracks together.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& t : e().session().tracks) out.push_back(t->name);
        return out;
    }
    // Command answers carry track ids as bare unsigned numbers; this wraps one back into the typed
    // id that `now` takes.
    model::TrackId id_at(const json::Value& list, std::size_t i) { return model::TrackId{list[i].get<std::uint64_t>()}; }
};

using Names = std::vector<std::string>;

TEST_F(TrackCommands, NewWithDefaultsMakesOneSelectedMonoAudioTrack) {
    const auto answer = run("track.new", "{}");
    ASSERT_EQ(answer["tracks"].size(), 1u);
    const auto& t = now(id_at(answer["tracks"], 0));
    EXPECT_EQ(t.name, "Audio 1");
    EXPECT_EQ(t.kind, TrackKind::Audio);
    EXPECT_EQ(t.format, model::ChannelFormat(model::ChannelFormat::Mono));
    EXPECT_EQ(t.color, model::track_palette(0));
    EXPECT_EQ(t.view, "waveform");
    EXPECT_EQ(e().session().edit.selected_tracks, std::vector<model::TrackId>{t.id});
    // `fail` hands back the text `<ok>` when the command succeeds, so this line expects success:
    // an array as parameters behaves like an empty object and is not refused.
    EXPECT_EQ(fail("track.new", "[1, 2]"), "<ok>") << "a non-object counts as no keys";
}

TEST_F(TrackCommands, NewCounts) {
    // The count is rounded and then held between 1 and 128: 0 and -5 give 1, 2.5 gives 3, 1000
    // gives 128. The text "3" and null are not numbers, so they give the default of 1. The largest
    // unsigned 64-bit value must also end at 128; read as a signed number it would turn into -1
    // and give 1.
    const std::pair<const char*, std::size_t> cases[] = {
        {"0", 1}, {"-5", 1}, {R"("3")", 1}, {"2.5", 3}, {"1000", 128}, {"18446744073709551615", 128}, {"null", 1}};
    for (const auto& [count, made] : cases) {
        // Without a fresh engine the tracks of earlier rows would still be there, and the
        // comparison with `tracks.size()` would fail from the second row on.
        engine.reset();
        const auto answer = run("track.new", fmt::format(R"({{"count": {}}})", count));
        EXPECT_EQ(answer["tracks"].size(), made) << count;
        EXPECT_EQ(e().session().tracks.size(), made) << count;
        EXPECT_EQ(e().session().edit.selected_tracks.size(), made) << count;
    }
}

TEST_F(TrackCommands, NewKindsFormatsAndTimebase) {
    // The tracks in this test are copied rather than held by reference, because more commands
    // follow and `master` is read again after another track has been added. The kind is given here
    // by its long form, while other cases use short ones such as "midi".
    const auto midi = now(id_at(run("track.new", R"({"kind": "MIDI Track", "format": "stereo"})")["tracks"], 0));
    EXPECT_EQ(midi.format, model::ChannelFormat(model::ChannelFormat::Mono)) << "MIDI tracks are always mono";
    EXPECT_TRUE(midi.ticks_timebase);
    EXPECT_EQ(midi.view, "notes");

    // No format is given, so this shows the instrument default of stereo, where a plain new track
    // is mono.
    const auto inst = now(id_at(run("track.new", R"({"kind": "instrument"})")["tracks"], 0));
    EXPECT_EQ(inst.format, model::ChannelFormat(model::ChannelFormat::Stereo));
    ASSERT_TRUE(inst.instrument);
    EXPECT_EQ(inst.instrument->plugin, "subtractive_synth");
    EXPECT_EQ(inst.instrument->preset, "<factory default>");
    const auto other = now(id_at(run("track.new", R"({"kind": "instrument", "instrument": "sampler"})")["tracks"], 0));
    EXPECT_EQ(other.instrument->plugin, "sampler");
    const auto audio = now(id_at(run("track.new", R"({"instrument": "sampler"})")["tracks"], 0));
    EXPECT_FALSE(audio.instrument) << "only instrument tracks take the instrument";

    const auto master = now(id_at(run("track.new", R"({"kind": "master"})")["tracks"], 0));
    EXPECT_EQ(master.color, model::kMasterColor);
    EXPECT_EQ(master.mixer.input, model::Route(model::Route::Main{}));
    // The format text is trimmed before it is looked up, so the blanks around 5.1 do no harm.
    const auto aux = now(id_at(run("track.new", R"({"kind": "Aux Input", "format": " 5.1 "})")["tracks"], 0));
    EXPECT_EQ(aux.format, model::ChannelFormat(model::ChannelFormat::Surround51));
    EXPECT_EQ(e().session().tracks.back()->id, master.id) << "new tracks land before the master";

    const auto named = now(id_at(run("track.new", R"({"format": "Surround71"})")["tracks"], 0));
    EXPECT_EQ(named.format, model::ChannelFormat(model::ChannelFormat::Surround71)) << "the session-file name works too";

    const auto video = now(id_at(run("track.new", R"({"kind": "video"})")["tracks"], 0));
    EXPECT_EQ(video.name, "Video") << "Video is not one of the generic names";

    // A timebase that is present but not exactly "ticks" means samples, even on a MIDI track. The
    // key being there is enough to override the MIDI default, which was ticks for the first track
    // of this test.
    const auto samples = now(id_at(run("track.new", R"({"kind": "midi", "timebase": "Ticks"})")["tracks"], 0));
    EXPECT_FALSE(samples.ticks_timebase) << "only the exact text ticks";
    const auto ticks = now(id_at(run("track.new", R"({"timebase": "ticks"})")["tracks"], 0));
    EXPECT_TRUE(ticks.ticks_timebase);
}

TEST_F(TrackCommands, NewNamesAreMadeUnique) {
    run("track.new", R"({"name": "Vox", "count": 3})");
    run("track.new", R"({"count": 2})");
    run("track.create_click", "{}");
    run("track.create_click", "{}");
    // A name that is given is used bare while it is free, then numbered from 1: Vox, Vox 1, Vox 2.
    // The generic Audio name carries a number from the start, so its first track is Audio 1. Click
    // follows the first pattern.
    EXPECT_EQ(names(), (Names{"Vox", "Vox 1", "Vox 2", "Audio 1", "Audio 2", "Click", "Click 1"}));
    const auto& click = now("Click");
    EXPECT_EQ(click.kind, TrackKind::Aux);
    EXPECT_EQ(click.format, model::ChannelFormat(model::ChannelFormat::Mono));
    EXPECT_EQ(click.comments, "click");
    EXPECT_TRUE(e().session().edit.click);
    EXPECT_TRUE(std::all_of(click.mixer.inserts.begin(), click.mixer.inserts.end(), [](auto& s) { return !s; }));
}

TEST_F(TrackCommands, DuplicatePlacesCopiesAfterTheSource) {
    const auto gtr = add(TrackKind::Audio, "Gtr");
    const auto bass = add(TrackKind::Audio, "Bass");
    // The source gets one of each thing the command can carry over or leave out: a clip, an
    // automation lane, an insert, a send, a fader value and a group membership. The checks below
    // would prove nothing about a part that was missing here.
    model::Clip clip;
    clip.id = model::ClipId{session.alloc_id()};
    clip.length = 100;
    track(gtr).active_mut()->clips.push_back(clip);
    track(gtr).lane_mut(model::AutoParam::Volume{}).set_point(0, -3.0f);
    track(gtr).mixer.inserts[2] = model::Insert::make("eq_7band");
    track(gtr).mixer.sends[0] = model::SendSlot{};
    track(gtr).mixer.volume_db = -4.0f;
    session.groups.push_back(model::Group{model::GroupId{session.alloc_id()}, "G", U'a', {gtr}, true, true, true, {}, {}});

    const auto first = id_at(run("track.duplicate", R"({"track": "Gtr"})")["tracks"], 0);
    const auto second = id_at(run("track.duplicate", R"({"track": "Gtr"})")["tracks"], 0);
    // Each copy goes directly after its source, so the second one pushes the first to the right.
    // That is why "Gtr.dup 1", made last, stands before "Gtr.dup".
    EXPECT_EQ(names(), (Names{"Gtr", "Gtr.dup 1", "Gtr.dup", "Bass"}));
    EXPECT_EQ(e().session().edit.selected_tracks, std::vector<model::TrackId>{second});
    const auto& copy = now(first);
    ASSERT_EQ(copy.active()->clips.size(), 1u);
    EXPECT_NE(copy.active()->clips[0].id, clip.id) << "copied clips get fresh ids";
    EXPECT_EQ(copy.automation.size(), 1u);
    EXPECT_TRUE(copy.mixer.inserts[2]);
    EXPECT_EQ(copy.mixer.volume_db, -4.0f);
    EXPECT_EQ(e().session().groups[0].members, std::vector<model::TrackId>{gtr}) << "copies join no group";

    // Each of the four switches leaves out one part of the copy. The first copy, made without any
    // of them, has shown that clips, automation and inserts come along by default.
    const auto bare = id_at(run("track.duplicate", fmt::format(R"({{"tracks": [{}], "playlists": false, "automation": false,
                                                             "inserts": false, "sends": false}})", gtr.value))["tracks"], 0);
    const auto& b = now(bare);
    EXPECT_EQ(b.playlists.size(), 1u) << "the playlists stay, empty";
    EXPECT_TRUE(b.active()->clips.empty());
    EXPECT_TRUE(b.automation.empty());
    EXPECT_TRUE(std::none_of(b.mixer.inserts.begin(), b.mixer.inserts.end(), [](auto& s) { return s.has_value(); }));
    EXPECT_TRUE(std::none_of(b.mixer.sends.begin(), b.mixer.sends.end(), [](auto& s) { return s.has_value(); }));
    // Leaving out the inserts empties the slots but keeps the array at full length, so code that
    // indexes a slot still finds it.
    EXPECT_EQ(b.mixer.inserts.size(), model::kStripSlots);
    EXPECT_EQ(now(gtr).active()->clips.size(), 1u) << "the source keeps its clip";
    (void)bass;
}

TEST_F(TrackCommands, DeleteDetachesFoldersAndGroups) {
    const auto folder = add(TrackKind::Folder, "Drums");
    const auto kick = add();
    const auto snare = add();
    track(kick).folder = folder;
    track(snare).folder = folder;
    // Group G keeps a member after the deletion and group H loses its only one, which covers both
    // outcomes for a group.
    session.groups.push_back(model::Group{model::GroupId{session.alloc_id()}, "G", U'a', {kick, snare}, true, true, true, {}, {}});
    session.groups.push_back(model::Group{model::GroupId{session.alloc_id()}, "H", U'b', {kick}, true, true, true, {}, {}});
    session.edit.selected_tracks = {folder, snare};

    // The folder is listed twice on purpose: the answer says 3 although only two tracks go,
    // leaving one of the three. A repeated id must not be an error when its track is already gone.
    EXPECT_EQ(run("track.delete", fmt::format(R"({{"tracks": [{}, {}, {}]}})", folder.value, folder.value, kick.value)),
              J(R"({"deleted": 3})"))
        << "the count is of the list as given";
    EXPECT_EQ(e().session().tracks.size(), 1u);
    EXPECT_FALSE(now(snare).folder);
    EXPECT_EQ(e().session().groups[0].members, std::vector<model::TrackId>{snare});
    EXPECT_EQ(e().session().groups.size(), 2u) << "an emptied group stays";
    EXPECT_TRUE(e().session().groups[1].members.empty());
    // The selection was the folder and the snare. The deleted folder has to drop out of it, or the
    // selection would hold an id with no track behind it.
    EXPECT_EQ(e().session().edit.selected_tracks, std::vector<model::TrackId>{snare});
}

TEST_F(TrackCommands, MoveClampsTheIndex) {
    for (const char* n : {"A", "B", "C"}) add(TrackKind::Audio, n);
    // The index is rounded, held within the list and counts positions after the track has been
    // taken out. A moved to 1 gives B, A, C; 1.5 rounds to 2 and puts A last. The text "2" is not
    // a number and leaves A in front. The value 1e300 fits no integer type, so it has to be
    // limited before it is converted.
    const std::pair<const char*, Names> cases[] = {
        {"999", {"B", "C", "A"}}, {"-3", {"A", "B", "C"}}, {"1", {"B", "A", "C"}}, {"1.5", {"B", "C", "A"}},
        {R"("2")", {"A", "B", "C"}}, {"1e300", {"B", "C", "A"}}};
    for (const auto& [to, order] : cases) {
        engine.reset();
        run("track.move", fmt::format(R"({{"track": "A", "to": {}}})", to));
        EXPECT_EQ(names(), order) << to;
    }
}

TEST_F(TrackCommands, RenameAndComments) {
    const auto a = add(TrackKind::Audio, "A");
    add(TrackKind::Audio, "B");
    EXPECT_EQ(run("track.rename", R"({"track": "A", "name": "  Bass \t"})"), J(R"({"name": "Bass"})"));
    EXPECT_EQ(now(a).name, "Bass");
    // The check for duplicates has to skip the track being renamed, or giving a track the name it
    // already has would be refused.
    EXPECT_EQ(run("track.rename", R"({"track": "Bass", "name": "Bass"})"), J(R"({"name": "Bass"})")) << "its own name";

    // 80 characters, two bytes each: the first 64 characters are kept.
    std::string long_name;
    for (int i = 0; i < 80; ++i) long_name += "é";
    // The answer repeats the whole trimmed name, while the track stores only the shortened one. A
    // caller that needs the stored name must read it from the session.
    EXPECT_EQ(run("track.rename", fmt::format(R"({{"track": {}, "name": "{}"}})", a.value, long_name))["name"], long_name);
    // 64 characters of two bytes each make 128 bytes. The limit counts characters, so the cut
    // cannot fall inside one.
    EXPECT_EQ(now(a).name, long_name.substr(0, 128));
    // Another 80-character name with the same first 64 would store the same name.
    EXPECT_EQ(fail("track.rename", fmt::format(R"({{"track": "B", "name": "{}x"}})", long_name)),
              fmt::format("bad parameters for `track.rename`: a track named `{}` already exists", long_name.substr(0, 128)));

    EXPECT_EQ(run("track.comments", R"({"track": "B", "comments": "line one\nline two"})"), J("{}"));
    EXPECT_EQ(now("B").comments, "line one\nline two");
    run("track.comments", R"({"track": "B", "comments": 5})");
    EXPECT_EQ(now("B").comments, "") << "anything but a text clears";
}

TEST_F(TrackCommands, Colors) {
    const auto a = add();
    // A single number picks from the palette; a list gives the channels. Within a list, whole
    // numbers are held to 0..255, so 300 becomes 255 and -1 becomes 0, while 12.5 and the text "3"
    // are not whole numbers and become 0. A bad channel is thus tolerated, whereas a bare -1 is
    // refused, as the refusal table shows.
    const std::pair<const char*, model::Rgb> cases[] = {
        {"17", {94, 170, 214}}, {"[300, -1, 12.5]", {255, 0, 0}}, {R"([1, 2, "3"])", {1, 2, 0}}, {"0", {86, 132, 214}}};
    for (const auto& [color, rgb] : cases) {
        const auto answer = run("track.color", fmt::format(R"({{"track": {}, "color": {}}})", a.value, color));
        EXPECT_EQ(now(a).color, rgb) << color;
        EXPECT_EQ(answer["color"], json::Value::array({rgb.r, rgb.g, rgb.b})) << color;
    }
}

TEST_F(TrackCommands, HeightViewAndElastic) {
    const auto a = add();
    const auto b = add();
    // The commands below that name no track act on the selection, so both tracks must change; the
    // checks look at one or the other.
    session.edit.selected_tracks = {a, b};
    // The height is matched without regard to case, and the answer gives its standard spelling.
    EXPECT_EQ(run("track.height", R"({"height": "LARGE"})"), J(R"({"height": "Large"})"));
    EXPECT_EQ(now(b).height, model::TrackHeight::Large);

    // A view is stored and answered exactly as sent. Unlike the height, its case matters: "notes"
    // is accepted here, and "Notes" is refused further down.
    for (const char* v : {"notes", "clip_gain", "volume", "Pan2", "plugin:a:cutoff", "send_b_level"}) {
        EXPECT_EQ(run("track.view", fmt::format(R"({{"view": "{}"}})", v))["view"], v);
        EXPECT_EQ(now(a).view, v);
    }

    EXPECT_EQ(run("track.elastic", R"({"algorithm": "Rhythmic"})"), J(R"({"algorithm": "Rhythmic"})"));
    EXPECT_EQ(now(b).elastic, "Rhythmic");
    // The word "none", a missing key and a value that is not text all clear the setting. Each
    // round first sets "x", so that clearing has something to remove.
    for (const char* p : {R"({"algorithm": "none"})", "{}", R"({"algorithm": 3})"}) {
        run("track.elastic", R"({"algorithm": "x"})");
        EXPECT_EQ(run("track.elastic", p), J(R"({"algorithm": null})")) << p;
        EXPECT_FALSE(now(a).elastic) << p;
    }
}

TEST_F(TrackCommands, SwitchesReadTheirKeysInOrder) {
    const auto a = add();
    const auto b = add();
    // One track on and one off is the mixed state. A switch without a value turns everything on
    // unless all targets are on already, so the first call gives true and the second, with both
    // on, gives false.
    track(b).inactive = true;
    // Only the inner part of a JSON object, without braces, so each call can add its own keys
    // after it.
    const std::string both = fmt::format(R"("tracks": [{}, {}])", a.value, b.value);
    EXPECT_EQ(run("track.make_inactive", "{" + both + "}")["value"], true) << "mixed: on first";
    EXPECT_TRUE(now(a).inactive && now(b).inactive);
    EXPECT_EQ(run("track.make_inactive", "{" + both + "}")["value"], false);
    EXPECT_FALSE(now(a).inactive || now(b).inactive);

    struct Case {
        const char* id;
        const char* keys;
        bool value;
    };
    // The switches accept one another's keys and take the first one present in a fixed order:
    // "hidden" comes before "value", and "value" before "ticks". If the deciding key is not a
    // boolean, the search still stops there and the switch toggles. In the row with "hidden":
    // "yes", going on to "value" would have given false.
    const std::vector<Case> cases = {
        {"track.timebase", R"("ticks": false)", false},
        {"track.timebase", R"("value": true, "ticks": false)", true},
        {"track.hide", R"("inactive": true)", true},
        {"track.hide", R"("hidden": "yes", "value": false)", true},  // "hidden" decides: toggle
        {"track.pin", R"("value": true)", true},
        {"track.freeze", R"("ticks": true)", true},
    };
    for (const auto& c : cases) {
        // A toggle depends on the state it finds, so every row needs the starting state back.
        engine.reset();
        const auto answer = run(c.id, fmt::format(R"({{{}, {}}})", both, c.keys));
        EXPECT_EQ(answer["value"], c.value) << c.id << " " << c.keys;
        EXPECT_EQ(answer["tracks"], json::Value::array({a.value, b.value}));
    }
    engine.reset();
    run("track.freeze", fmt::format(R"({{"track": {}}})", a.value));
    EXPECT_TRUE(now(a).frozen);
    EXPECT_FALSE(now(b).frozen);
}

TEST_F(TrackCommands, InsertBypassAndSendMute) {
    const auto a = add();
    const auto b = add();
    const auto empty = add();
    // The inserts sit in different slots on the two tracks, so the command has to look through the
    // whole strip of each target and not just the first slot.
    track(a).mixer.inserts[0] = model::Insert::make("eq_7band");
    track(a).mixer.inserts[0]->bypass = true;
    track(b).mixer.inserts[9] = model::Insert::make("eq_7band");
    track(b).mixer.inserts[9]->bypass = true;
    track(b).mixer.sends[3] = model::SendSlot{};
    const std::string ab = fmt::format(R"("tracks": [{}, {}])", a.value, b.value);
    EXPECT_EQ(run("track.bypass_inserts", "{" + ab + "}"), J(R"({"bypass": false})")) << "all bypassed: un-bypass";
    EXPECT_FALSE(now(b).mixer.inserts[9]->bypass);
    EXPECT_EQ(run("track.bypass_inserts", "{" + ab + "}"), J(R"({"bypass": true})"));
    EXPECT_TRUE(now(a).mixer.inserts[0]->bypass);
    EXPECT_FALSE(now(a).mixer.inserts[1]) << "empty slots stay empty";
    // The rule is to un-bypass when every insert is bypassed. That holds trivially for a track
    // without inserts, so the answer is false and nothing changes.
    EXPECT_EQ(run("track.bypass_inserts", fmt::format(R"({{"track": {}}})", empty.value)), J(R"({"bypass": false})"))
        << "no inserts counts as bypassed";
    // Both tracks are bypassed at this point, so a toggle would answer false. The answer true
    // shows that a value given outright wins over the toggle.
    EXPECT_EQ(run("track.bypass_inserts", "{" + ab + R"(, "bypass": true})"), J(R"({"bypass": true})"));

    // Without a value this means mute, whatever the present state, in contrast to the bypass
    // command above.
    EXPECT_EQ(run("track.mute_sends", "{" + ab + "}"), J(R"({"mute": true})"));
    EXPECT_EQ(run("track.mute_sends", "{" + ab + "}"), J(R"({"mute": true})")) << "never toggles";
    EXPECT_TRUE(now(b).mixer.sends[3]->mute);
    EXPECT_FALSE(now(b).mixer.sends[2]);
    EXPECT_EQ(run("track.mute_sends", "{" + ab + R"(, "mute": false})"), J(R"({"mute": false})"));
    EXPECT_FALSE(now(b).mixer.sends[3]->mute);
}

TEST_F(TrackCommands, RecordTracksToInputOnly) {
    const auto a = add();
    const auto b = add();
    // With no armed track the command still succeeds and reports 0; having nothing to do is not a
    // refusal.
    EXPECT_EQ(run("track.set_record_to_input_only", "{}"), J(R"({"tracks": 0})"));
    track(a).mixer.record_arm = true;
    // The first call has already built the engine, so the arming done on `session` is only seen
    // after a reset.
    engine.reset();
    EXPECT_EQ(run("track.set_record_to_input_only", "{}"), J(R"({"tracks": 1})"));
    EXPECT_TRUE(now(a).mixer.input_monitor);
    EXPECT_FALSE(now(b).mixer.input_monitor);
}

TEST_F(TrackCommands, ScrollToAndFolderToggleJournalWithoutAStep) {
    const auto a = add();
    const auto b = add();
    EXPECT_EQ(run("track.scroll_to", fmt::format(R"({{"track": {}}})", b.value)), json::Value::object({{"track", b.value}}));
    EXPECT_EQ(e().session().edit.selected_tracks, std::vector<model::TrackId>{b});
    // A new track starts open, so the first flip answers false.
    EXPECT_EQ(run("track.folder_toggle", fmt::format(R"({{"track": {}}})", a.value)), J(R"({"open": false})"))
        << "any kind of track flips";
    // A value that is not a boolean counts as missing, so this flips the closed track back to
    // open. The next call gives a real true and the track stays open, where another flip would
    // have closed it.
    EXPECT_EQ(run("track.folder_toggle", fmt::format(R"({{"track": {}, "open": "yes"}})", a.value)), J(R"({"open": true})"));
    EXPECT_EQ(run("track.folder_toggle", fmt::format(R"({{"track": {}, "open": true}})", a.value)), J(R"({"open": true})"));
    EXPECT_TRUE(e().undo_entries().empty());
    // One scroll and three folder toggles make four entries. These commands are recorded in the
    // journal even though none of them can be undone.
    EXPECT_EQ(e().journal().size(), 4u);
    EXPECT_EQ(e().journal()[0].first, "track.scroll_to");

    // The snapshots on either side must match, so the command answers but leaves the session as it
    // was.
    const auto before = e().snapshot();
    EXPECT_EQ(run("track.clear_clip_indicators", "{}"), J(R"({"cleared": true})"));
    EXPECT_EQ(e().snapshot(), before);
}

TEST_F(TrackCommands, ClearTrimAutomationRemovesOnlyTrimLanes) {
    const auto a = add();
    const auto b = add();
    // A trim lane is recognised by both the slot 255 and the name "trim". The lane at slot 254
    // with the same name must survive, and so must the volume lane, which leaves two of the three.
    const model::AutoParam trim = model::AutoParam::Plugin{255, "trim"};
    for (auto t : {a, b}) {
        track(t).lane_mut(trim).set_point(0, 1.0f);
        track(t).lane_mut(model::AutoParam::Plugin{254, "trim"}).set_point(0, 1.0f);
        track(t).lane_mut(model::AutoParam::Volume{}).set_point(0, 1.0f);
    }
    EXPECT_EQ(run("track.clear_trim_automation", fmt::format(R"({{"track": {}}})", a.value)), J("{}"));
    EXPECT_EQ(now(a).lane(trim), nullptr);
    EXPECT_EQ(now(a).automation.size(), 2u);
    EXPECT_NE(now(b).lane(trim), nullptr) << "not a target";
}

TEST_F(TrackCommands, GroupsTakeLettersAndNames) {
    const auto a = add();
    const auto b = add();
    const std::string ab = fmt::format(R"("tracks": [{}, {}])", a.value, b.value);
    const auto g1 = run("track.group", "{" + ab + "}")["group"];
    // The text "no" does not count as a boolean, so `edit` keeps its default of true, while the
    // real false for `mix` is taken.
    const auto g2 = run("track.group", "{" + ab + R"(, "edit": "no", "mix": false})")["group"];
    const auto& groups = e().session().groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Group 1");
    EXPECT_EQ(groups[0].letter, U'a');
    EXPECT_EQ(groups[1].letter, U'b');
    EXPECT_EQ(groups[1].name, "Group 2");
    EXPECT_TRUE(groups[1].edit) << "only a JSON boolean counts";
    EXPECT_FALSE(groups[1].mix);
    EXPECT_TRUE(groups[0].active);
    EXPECT_EQ(groups[0].members, (std::vector<model::TrackId>{a, b}));
    EXPECT_EQ(groups[0].attributes, (std::vector<std::string>{"volume", "mute", "solo", "record"}));
    EXPECT_EQ(groups[0].color, model::track_palette(2));
    EXPECT_EQ(g1, groups[0].id.value);

    // Removing the first group leaves only letter b. "Keys" then takes the first free letter, a,
    // and the next group takes c. That one is called "Group 3" because two groups exist when it is
    // made; letters fill gaps, names follow the count.
    run("track.ungroup", fmt::format(R"({{"group": {}}})", g1.get<std::uint64_t>()));
    run("track.group", "{" + ab + R"(, "name": "Keys"})");
    run("track.group", "{" + ab + "}");
    ASSERT_EQ(e().session().groups.size(), 3u);
    EXPECT_EQ(e().session().groups[1].letter, U'a') << "the free letter comes back";
    EXPECT_EQ(e().session().groups[1].name, "Keys");
    EXPECT_EQ(e().session().groups[2].letter, U'c');
    EXPECT_EQ(e().session().groups[2].name, "Group 3") << "names count the groups there are";

    // "Keys" is the group with letter a, so the two calls reach the same group, first by name and
    // then by letter, and the second undoes the first.
    EXPECT_EQ(run("track.group_toggle", R"({"group": "Keys"})"), J(R"({"active": false})"));
    EXPECT_EQ(run("track.group_toggle", R"({"group": "a"})"), J(R"({"active": true})")) << "by letter";
    run("track.ungroup", R"({"group": "b"})");
    EXPECT_EQ(e().session().groups.size(), 2u);
    EXPECT_TRUE(std::none_of(e().session().groups.begin(), e().session().groups.end(),
                             [&](const auto& g) { return g.id.value == g2.get<std::uint64_t>(); }));
    EXPECT_EQ(now(a).id, a) << "members stay";
}

TEST_F(TrackCommands, GroupLettersRunOutAtZ) {
    const auto a = add();
    // One track can be in any number of groups, so a single track is enough to use up the
    // alphabet.
    for (int i = 0; i < 26; ++i) run("track.group", fmt::format(R"({{"track": {}}})", a.value));
    const auto& groups = e().session().groups;
    EXPECT_EQ(groups[24].letter, U'y');
    EXPECT_EQ(groups[25].letter, U'z');
    // The 27th group finds no free letter. It is still made and shares z, so letters are not
    // unique beyond 26 groups, and a lookup by letter can then match more than one.
    run("track.group", fmt::format(R"({{"track": {}}})", a.value));
    EXPECT_EQ(e().session().groups[26].letter, U'z') << "z again once a..y are taken";
}

TEST_F(TrackCommands, MoveToNewFolder) {
    for (const char* n : {"A", "B", "C", "D", "E", "F"}) add(TrackKind::Audio, n);
    add(TrackKind::Master, "Main", model::ChannelFormat::Stereo);
    const auto other = session.add_bus("Verb", model::ChannelFormat::Stereo);
    // F goes to a bus of its own before the move, while D keeps its default output. This gives one
    // track whose output has to change and one whose output must be left alone.
    track(session.tracks[5]->id).mixer.output = model::Route::Bus{other};
    const auto d = session.tracks[3]->id;
    const auto f = session.tracks[5]->id;
    const auto answer = run("track.move_to_new_folder", fmt::format(R"({{"tracks": [{}, {}], "name": "Drums"}})", f.value, d.value));
    // The tracks were passed as F, D, yet the folder lands before D, the first of them in session
    // order. The moved tracks keep their places, so E still stands between them without belonging
    // to the folder.
    EXPECT_EQ(names(), (Names{"A", "B", "C", "Drums", "D", "E", "F", "Main"}));
    const auto& folder = now("Drums");
    EXPECT_EQ(answer["folder"], folder.id.value);
    ASSERT_EQ(e().session().busses.size(), 2u);
    const auto& bus = e().session().busses[1];
    EXPECT_EQ(bus.name, "Drums Bus");
    EXPECT_EQ(answer["bus"], bus.id.value);
    EXPECT_EQ(folder.kind, TrackKind::Folder);
    // The audio path is joined at both ends: D plays into the new bus and the folder listens to
    // it. Setting only one side would cut the track off from the mix.
    EXPECT_EQ(folder.mixer.input, model::Route(model::Route::Bus{bus.id}));
    EXPECT_EQ(now(d).folder, folder.id);
    EXPECT_EQ(now(d).mixer.output, model::Route(model::Route::Bus{bus.id}));
    EXPECT_EQ(now(f).folder, folder.id);
    EXPECT_EQ(now(f).mixer.output, model::Route(model::Route::Bus{other})) << "only Main outputs move to the bus";

    // The bus of a reused name is shared; the default name is numbered.
    run("track.move_to_new_folder", R"({"track": "A"})");
    EXPECT_EQ(names().front(), "Folder 1");
    EXPECT_EQ(e().session().busses.back().name, "Folder 1 Bus");
}

TEST_F(TrackCommands, Routes) {
    const auto a = add();
    const auto aux = add(TrackKind::Aux, "FX", model::ChannelFormat::Quad);
    const auto existing = session.add_bus("Drums", model::ChannelFormat::Stereo);
    struct Case {
        const char* params;
        json::Value route;
    };
    const std::string t = fmt::format(R"("track": {})", a.value);
    // Fixed names come first and ignore case: "Master" and "OUT 1-2" both mean the main output.
    // Next comes an existing bus, also matched without regard to case. With `create_bus` false,
    // the unmatched "Out 3-4" becomes a hardware route instead of a new bus.
    const std::vector<Case> outputs = {
        {R"("output": "Master")", "Main"},
        {R"("output": "OUT 1-2")", "Main"},
        {R"("output": "No Output")", "None"},
        {R"("output": "dRUMS")", json::Value::object({{"Bus", existing.value}})},
        {R"("output": "Out 3-4", "create_bus": false)", json::Value::object({{"Hardware", "Out 3-4"}})},
        {R"("output": "in 5", "create_bus": "no")", json::Value::object({{"Hardware", "in 5"}})},
    };
    for (const auto& c : outputs) {
        const auto answer = run("track.output", fmt::format("{{{}, {}}}", t, c.params));
        EXPECT_EQ(answer, json::Value::object({{"output", c.route}})) << c.params;
    }
    // All rows act on the same track, each replacing the route of the one before, so the last row
    // is what remains.
    EXPECT_EQ(now(a).mixer.output, model::Route(model::Route::Hardware{"in 5"}));

    // The same name as in the table, now without `create_bus`, makes a bus called "Out 3-4". The
    // bus is stereo although the target track is mono.
    const auto made = run("track.output", fmt::format(R"({{{}, "output": "Out 3-4"}})", t))["output"]["Bus"];
    const auto& bus = e().session().busses.back();
    EXPECT_EQ(made, bus.id.value);
    EXPECT_EQ(bus.name, "Out 3-4");
    EXPECT_EQ(bus.format, model::ChannelFormat(model::ChannelFormat::Stereo));

    EXPECT_EQ(run("track.input", fmt::format(R"({{{}, "input": "In 1"}})", t)), J(R"({"input": {"Hardware": "In 1"}})"));
    EXPECT_EQ(now(a).mixer.input, model::Route(model::Route::Hardware{"In 1"}));
    EXPECT_EQ(now(a).mixer.output, model::Route(model::Route::Bus{bus.id})) << "input leaves the output alone";

    // A new bus takes the width of an aux input as the first target.
    run("track.input", fmt::format(R"({{"tracks": [{}, {}], "input": "Returns"}})", aux.value, a.value));
    EXPECT_EQ(e().session().busses.back().format, model::ChannelFormat(model::ChannelFormat::Quad));
    EXPECT_EQ(now(a).mixer.input, now(aux).mixer.input);
}

TEST_F(TrackCommands, Vca) {
    const auto a = add();
    const auto b = add();
    const auto master = add(TrackKind::Vca, "V");
    const std::string ab = fmt::format(R"("tracks": [{}, {}])", a.value, b.value);
    EXPECT_EQ(run("track.vca", "{" + ab + R"(, "vca": "V"})"), json::Value::object({{"vca", master.value}}));
    EXPECT_EQ(now(b).mixer.vca, master);
    // Leaving out `vca` removes the assignment. An explicit null is something else and is refused,
    // as the refusal table shows.
    EXPECT_EQ(run("track.vca", "{" + ab + "}"), J(R"({"vca": null})"));
    EXPECT_FALSE(now(a).mixer.vca);
}

TEST_F(TrackCommands, RefusalsChangeNothing) {
    const auto a = add(TrackKind::Audio, "A");
    add(TrackKind::Audio, "B");
    add(TrackKind::Vca, "V");
    // A is selected so that the rows with "`track` required" prove something: those commands
    // refuse to fall back on the selection. An empty `tracks` list does not fall back on it
    // either.
    session.edit.selected_tracks = {a};
    session.groups.push_back(model::Group{model::GroupId{session.alloc_id()}, "G", U'a', {a}, true, true, true, {}, {}});
    const std::string t = fmt::format(R"("track": {})", a.value);
    // Builds the full message from the command's name and the detail. The input and output
    // commands both report themselves as `track.route`, so their rows pass that name here rather
    // than their own.
    const auto bad = [](std::string_view id, std::string_view m) { return fmt::format("bad parameters for `{}`: {}", id, m); };
    // Several rows pin down the order of checks or the exact wording. `track.output` with only a
    // bad track complains about the track, so targets are resolved before `output` is read. An
    // unknown id reads "no track with id" when given as `track`, but "unknown track" inside
    // `tracks`. A `track` of null is an error and does not count as missing.
    const std::vector<Refusal> cases = {
        {"track.new", R"({"kind": "drums"})", bad("track.new", "unknown kind `drums`")},
        {"track.new", R"({"count": 3, "format": "9.9"})", bad("track.new", "unknown format `9.9`")},
        {"track.duplicate", R"({"tracks": [1234]})", bad("track.duplicate", "unknown track 1234")},
        {"track.delete", R"({"track": null})", bad("track.delete", "`track` must be a track id or name")},
        {"track.move", R"({"to": 1})", bad("track.move", "`track` required")},
        {"track.move", R"({"track": "nobody"})", bad("track.move", "no track named `nobody`")},
        {"track.rename", R"({"name": "x"})", bad("track.rename", "`track` required")},
        {"track.rename", "{" + t + R"(, "name": " \t "})", bad("track.rename", "`name` required")},
        {"track.rename", "{" + t + R"(, "name": 5})", bad("track.rename", "`name` required")},
        {"track.rename", "{" + t + R"(, "name": " B "})", bad("track.rename", "a track named `B` already exists")},
        {"track.comments", R"({"track": 98765})", bad("track.comments", "no track with id 98765")},
        {"track.color", "{" + t + R"(, "color": [1, 2]})", bad("track.color", "`color` must be [r,g,b] or a palette index")},
        {"track.color", "{" + t + R"(, "color": -1})", bad("track.color", "`color` must be [r,g,b] or a palette index")},
        {"track.height", "{" + t + R"(, "height": "fit"})", bad("track.height", "unknown height")},
        {"track.height", "{" + t + "}", bad("track.height", "unknown height")},
        {"track.view", "{" + t + "}", bad("track.view", "`view` required")},
        {"track.view", "{" + t + R"(, "view": "Notes"})", bad("track.view", "unknown view `Notes`")},
        {"track.hide", R"({"tracks": [true]})", bad("track.hide", "unknown track true")},
        {"track.bypass_inserts", R"({"tracks": []})", bad("track.bypass_inserts", "no tracks: pass `track`/`tracks` or select tracks")},
        {"track.scroll_to", "{}", bad("track.scroll_to", "`track` required")},
        {"track.clear_trim_automation", R"({"track": -2})", bad("track.clear_trim_automation", "`track` must be a track id or name")},
        {"track.group", R"({"tracks": ["Z"]})", bad("track.group", "unknown track \"Z\"")},
        {"track.ungroup", R"({"group": "Q"})", bad("track.ungroup", "unknown `group`")},
        {"track.ungroup", R"({"group": 1.5})", bad("track.ungroup", "unknown `group`")},
        {"track.group_toggle", R"({"group": -1})", bad("track.group_toggle", "unknown `group`")},
        {"track.group_toggle", "{}", bad("track.group_toggle", "unknown `group`")},
        {"track.move_to_new_folder", R"({"tracks": [555]})", bad("track.move_to_new_folder", "unknown track 555")},
        {"track.folder_toggle", "{}", bad("track.folder_toggle", "`track` required")},
        {"track.vca", "{" + t + R"(, "vca": "B"})", bad("track.vca", "`vca` must be a VCA Master track")},
        {"track.vca", "{" + t + R"(, "vca": null})", bad("track.vca", "`vca` must be a track id or name")},
        {"track.vca", "{" + t + R"(, "vca": "W"})", bad("track.vca", "no track named `W`")},
        {"track.input", "{" + t + "}", bad("track.route", "`input` required")},
        {"track.output", "{" + t + R"(, "output": 1})", bad("track.route", "`output` required")},
        {"track.output", R"({"tracks": [-1]})", bad("track.route", "unknown track -1")},
    };
    // One engine serves all rows without a reset, which works because a refused command has to
    // leave the state as it found it.
    for (const auto& c : cases) expect_refusal_changes_nothing(e(), c);
}

TEST_F(TrackCommands, EachChangingCommandIsOneUndoStep) {
    const auto a = add(TrackKind::Audio, "A");
    const auto b = add(TrackKind::Audio, "B");
    add(TrackKind::Vca, "V");
    // Gives the later commands something to act on: an insert to bypass, a send to mute, an armed
    // track, a trim lane to clear and a group to toggle or remove.
    track(a).mixer.inserts[0] = model::Insert::make("eq_7band");
    track(a).mixer.sends[0] = model::SendSlot{};
    track(a).mixer.record_arm = true;
    track(a).lane_mut(model::AutoParam::Plugin{255, "trim"}).set_point(5, 1.0f);
    session.groups.push_back(model::Group{model::GroupId{session.alloc_id()}, "G", U'a', {a}, true, true, true, {}, {}});
    // Rows with empty parameters rely on this selection for their targets. Without it, commands
    // such as `track.delete` would have no tracks to work on.
    session.edit.selected_tracks = {a, b};
    const std::vector<std::pair<const char*, const char*>> commands = {
        {"track.new", R"({"count": 2, "kind": "instrument"})"},
        {"track.duplicate", "{}"},
        {"track.delete", "{}"},
        {"track.move", R"({"track": "B", "to": 0})"},
        {"track.create_click", "{}"},
        {"track.rename", R"({"track": "A", "name": "Lead"})"},
        {"track.comments", R"({"track": "A", "comments": "x"})"},
        {"track.color", R"({"color": 3})"},
        {"track.height", R"({"height": "jumbo"})"},
        {"track.view", R"({"view": "volume"})"},
        {"track.make_inactive", "{}"},
        {"track.hide", "{}"},
        {"track.pin", "{}"},
        {"track.freeze", "{}"},
        {"track.timebase", "{}"},
        {"track.elastic", R"({"algorithm": "polyphonic"})"},
        {"track.bypass_inserts", "{}"},
        {"track.mute_sends", "{}"},
        {"track.set_record_to_input_only", "{}"},
        {"track.clear_trim_automation", "{}"},
        {"track.group", "{}"},
        {"track.ungroup", R"({"group": "G"})"},
        {"track.group_toggle", R"({"group": "a"})"},
        {"track.move_to_new_folder", "{}"},
        {"track.vca", R"({"vca": "V"})"},
        {"track.input", R"({"input": "Side"})"},
        {"track.output", R"({"output": "Stems"})"},
    };
    for (const auto& [id, params] : commands) {
        // Some rows delete or rename the tracks that later rows refer to by name, so each command
        // needs the original session.
        engine.reset();
        expect_one_undo_step(e(), id, params);
    }
}

// A session built by these commands saves and opens again unchanged.
TEST_F(TrackCommands, BuiltSessionSurvivesSaveAndOpen) {
    // The order of these commands matters, since later ones find tracks by the names that earlier
    // ones produced. "Gtr 1" comes from the count of 2 and is "Rhythm" from its renaming on; "VCA
    // 1" and "Inst 1" are default names.
    run("track.new", R"({"count": 2, "name": "Gtr"})");
    run("track.new", R"({"kind": "instrument", "format": "stereo"})");
    run("track.new", R"({"kind": "vca"})");
    run("track.new", R"({"kind": "master"})");
    run("track.create_click", "{}");
    run("track.duplicate", R"({"track": "Gtr"})");
    run("track.rename", R"({"track": "Gtr 1", "name": "Rhythm"})");
    run("track.color", R"({"tracks": ["Gtr", "Rhythm"], "color": [1, 2, 3]})");
    run("track.height", R"({"tracks": ["Gtr"], "height": "mini"})");
    run("track.view", R"({"tracks": ["Gtr"], "view": "pan"})");
    run("track.timebase", R"({"tracks": ["Gtr"], "ticks": true})");
    run("track.elastic", R"({"tracks": ["Gtr"], "algorithm": "varispeed"})");
    run("track.group", R"({"tracks": ["Gtr", "Rhythm"], "name": "Guitars"})");
    run("track.move_to_new_folder", R"({"tracks": ["Gtr", "Rhythm"], "name": "Strings"})");
    run("track.vca", R"({"tracks": ["Gtr"], "vca": "VCA 1"})");
    // With `create_bus` false this stays a hardware route, so the saved session holds that kind of
    // route as well as the bus routes made by the folder and input commands.
    run("track.output", R"({"tracks": ["Inst 1"], "output": "Out 3-4", "create_bus": false})");
    run("track.input", R"({"tracks": ["Click"], "input": "In 2"})");
    run("mix.volume", R"({"track": "Gtr", "db": -6.5})");
    run("mix.pan", R"({"track": "Inst 1", "pan": 0.25, "index": 1})");
    run("mix.solo", R"({"track": "Rhythm", "value": true})");
    run("mix.automation_mode", R"({"track": "Gtr", "mode": "touch/latch"})");
    run("mix.trim", R"({"track": "Gtr", "db": 3})");

    ::quorvane::test::TempDir dir("quorvane-tracks");
    const auto path = (dir.path() / "built.swexel").string();
    auto saved = io::save_session(e(), path);
    ASSERT_TRUE(saved) << saved.error().message();
    const model::Session built = deep_copy(e().session());
    // Gtr, Rhythm, Inst 1, VCA 1, the master, Click, the copy of Gtr and the Strings folder make
    // eight. This guards against comparing two sessions that are equal only because little was
    // built.
    EXPECT_EQ(built.tracks.size(), 8u);
    // The second engine starts from a default session, so whatever matches at the end must have
    // come through the file.
    Engine reopened(model::Session::make_default());
    auto opened = io::open_session(reopened, path);
    ASSERT_TRUE(opened) << opened.error().message();
    model::Session back = deep_copy(reopened.session());
    model::Session expected = built;
    // Where the file lives is not part of the session value.
    back.path = expected.path = std::nullopt;
    EXPECT_TRUE(back == expected);
}

}  // namespace
}  // namespace quorvane::engine::test
