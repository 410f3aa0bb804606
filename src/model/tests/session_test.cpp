/*
 * Exercises a session as a value: how it is created, how it hands out ids and names, how lookups
 * walk its tracks and playlists, and how copies share storage. Most tests start from the default
 * session, change it through its own methods or through the copy-on-write `mut` calls, and compare
 * exact results. Ids come from one counter shared by tracks, busses and markers, so the expected
 * numbers depend on the order of the calls. The clip lookups run on one common fixture whose clip
 * ids are set by hand, outside that counter.
 */
#include "model/session.h"

#include <limits>

#include <gtest/gtest.h>

namespace quorvane::model {
namespace {

// The last id the counter can hold; the saturation test starts here to see what happens when it
// cannot go higher.
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// Takes four integers in a row, so watch the order: clip id, start, length, then the id of the
// source it plays. With the values 11, 500, 100, 8 the clip covers 500 up to 600 and plays source
// 8.
Clip audio(std::uint64_t id, std::int64_t start, std::int64_t length, std::uint64_t source) {
    Clip c;
    c.id = ClipId{id};
    c.start = start;
    c.length = length;
    c.content = ClipContent::Audio{SourceId{source}, 0};
    return c;
}

// Passes through two copy-on-write layers: the first `mut` makes the list slot writable, the
// second the track in it. Call it again after copying the session, because a reference taken
// earlier points at a track the copy now shares.
Track& track_at(Session& s, std::size_t i) { return s.tracks.mut(i).mut(); }

TEST(Session, DefaultSession) {
    const Session s = Session::make_default();
    // Comparing with `make` alone would miss a wrong default present in both, so the fields are
    // also checked one by one.
    EXPECT_EQ(s, Session::make("Untitled", 48000));
    EXPECT_EQ(s.format_version, 1u);
    EXPECT_EQ(s.name, "Untitled");
    EXPECT_EQ(s.sample_rate.hz, 48000u);
    EXPECT_EQ(s.bit_depth, BitDepthSetting::Int24);
    EXPECT_EQ(s.frame_rate, time::FrameRate::Fps30);
    EXPECT_EQ(s.timecode_start, 0);
    ASSERT_EQ(s.tempo.tempos.size(), 1u);
    EXPECT_EQ(s.tempo.tempos[0], (time::TempoEvent{0, 120.0}));
    ASSERT_EQ(s.tempo.meters.size(), 1u);
    EXPECT_EQ(s.tempo.meters[0], (time::MeterEvent{0, 4, 4}));
    EXPECT_EQ(s.next_id, 1u);
    EXPECT_EQ(s.outputs, (std::vector<OutputPath>{{"Out 1-2", 0, ChannelFormat::Stereo}}));
    EXPECT_EQ(s.edit.pre_roll, 96000);
    EXPECT_EQ(s.edit.post_roll, 96000);
    EXPECT_TRUE(s.tracks.empty() && s.sources->empty() && s.videos.empty() && s.busses.empty());
    EXPECT_TRUE(s.markers.empty() && s.groups.empty() && s.key_signatures.empty() && s.midi_originals->empty());
    EXPECT_TRUE(s.comments.empty());
    EXPECT_TRUE(s.pool.empty());
    EXPECT_FALSE(s.path);
    // Apart from the rolls, the edit state is the default one.
    EditState e = s.edit;
    // For this to pass, a plain `EditState` must itself hold 96000 in both rolls, which is the
    // value for 48000 Hz. Changing that default breaks this check.
    e.pre_roll = e.post_roll = 96000;
    EXPECT_EQ(e, EditState{});

    // Both rolls last two seconds, counted in samples: 2 x 44100 = 88200. The odd rate 22051 gives
    // exactly 44102, so no rounding to a common rate takes place.
    const Session cd = Session::make("CD", 44100);
    EXPECT_EQ(cd.edit.pre_roll, 88200);
    EXPECT_EQ(cd.edit.post_roll, 88200);
    EXPECT_EQ(Session::make("odd", 22051).edit.pre_roll, 44102);
}

// The counter holds the next id to give out: each call returns it and then moves it on. A stored 0
// is treated as 1, so 0 is not handed out. At the maximum the counter stays put instead of
// wrapping, and the same id comes back twice.
TEST(Session, AllocIdSaturates) {
    Session s = Session::make_default();
    EXPECT_EQ(s.alloc_id(), 1u);
    EXPECT_EQ(s.next_id, 2u);
    s.next_id = 0;
    EXPECT_EQ(s.alloc_id(), 1u);
    EXPECT_EQ(s.alloc_id(), 2u);
    s.next_id = kTop;
    EXPECT_EQ(s.alloc_id(), kTop);
    EXPECT_EQ(s.alloc_id(), kTop);
    EXPECT_EQ(s.next_id, kTop);
}

// `Record` has to be named by the caller while `Id` is deduced. All other fields are
// value-initialised, so the id is the only thing the walk can find.
template <class Record, class Id>
Record with_id(Id id) {
    Record r{};
    r.id = id;
    return r;
}

// Every new object gets an id above all earlier ones, so each expected maximum can be reached only
// if that kind of object is visited. With no ids the result is empty, not 0.
TEST(Session, HighestIdWalksEveryKindOfObject) {
    Session s = Session::make_default();
    EXPECT_EQ(s.highest_id(), std::nullopt);
    s.outputs.push_back(OutputPath{"Out 3-4", 2, ChannelFormat::Stereo});  // output paths carry no id
    EXPECT_EQ(s.highest_id(), std::nullopt);
    const auto expect_top = [&](std::uint64_t want) { EXPECT_EQ(s.highest_id(), want); };
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    expect_top(1);
    track_at(s, 0).playlists.push_back(Cow<Playlist>(Playlist{"alt", {audio(40, 0, 10, 1)}}));
    expect_top(40);  // a clip on an inactive playlist counts
    s.sources.mut().push_back(with_id<Source>(SourceId{41}));
    expect_top(41);
    s.videos.push_back(with_id<VideoSource>(SourceId{42}));
    expect_top(42);
    s.busses.push_back(Bus{BusId{43}, "b", ChannelFormat::Stereo});
    expect_top(43);
    s.markers.push_back(with_id<MemoryLocation>(MarkerId{44}));
    expect_top(44);
    s.groups.push_back(with_id<Group>(GroupId{45}));
    expect_top(45);
    // References are not identifiers of their own.
    s.edit.selected_clips.push_back(ClipId{900});
    track_at(s, 0).mixer.vca = TrackId{901};
    s.midi_originals.mut()[902] = Cow<midi::Sequence>();
    // The clip's own id is only 3, so just its source 903 or group 904 could raise the answer.
    // Staying at 45 shows that neither is read as an id.
    Clip grouped = audio(3, 0, 10, 903);
    grouped.group = 904;
    track_at(s, 0).playlists[0].mut().clips.push_back(grouped);
    expect_top(45);
}

TEST(Session, AddTrackNamesColoursAndPlaces) {
    Session s = Session::make_default();
    EXPECT_EQ(s.add_track(TrackKind::Audio, ChannelFormat::Stereo), TrackId{1});
    EXPECT_EQ(s.tracks[0]->name, "Audio 1");
    EXPECT_EQ(s.tracks[0]->color, (Rgb{86, 132, 214}));
    EXPECT_EQ(s.add_track(TrackKind::Audio, ChannelFormat::Stereo), TrackId{2});
    EXPECT_EQ(s.tracks[1]->name, "Audio 2");
    EXPECT_EQ(s.tracks[1]->color, (Rgb{94, 170, 214}));

    // A master ignores the palette and takes one fixed colour, and both its input and its output
    // point to the main route.
    const TrackId master = s.add_track(TrackKind::Master, ChannelFormat::Stereo);
    EXPECT_EQ(s.tracks.back()->name, "Master 1");
    EXPECT_EQ(s.tracks.back()->color, kMasterColor);
    EXPECT_EQ(s.tracks.back()->mixer.input, Route(Route::Main{}));
    EXPECT_EQ(s.tracks.back()->mixer.output, Route(Route::Main{}));

    // Non-master tracks go before the first master; the colour count skips masters.
    s.add_track(TrackKind::Midi, ChannelFormat::Stereo);
    // The MIDI track lands at index 2 and pushes the master to 3. Its palette index is 2 because
    // two non-master tracks were there before it, while its name starts at 1 because numbering
    // runs separately for each generic name.
    ASSERT_EQ(s.tracks.size(), 4u);
    EXPECT_EQ(s.tracks[2]->name, "MIDI 1");
    EXPECT_EQ(s.tracks[2]->color, track_palette(2));
    EXPECT_EQ(s.tracks[3]->id, master);
    s.add_track(TrackKind::Master, ChannelFormat::Stereo);
    EXPECT_EQ(s.tracks[4]->name, "Master 2");
    s.add_track(TrackKind::Aux, ChannelFormat::Stereo);
    EXPECT_EQ(s.tracks[3]->name, "Aux 1");
    EXPECT_EQ(s.tracks[4]->id, master);

    std::vector<std::string> names;
    for (const auto& t : s.tracks) names.push_back(t->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Audio 1", "Audio 2", "MIDI 1", "Aux 1", "Master 1", "Master 2"}));
    // Six tracks used ids 1 to 6, so adding a track takes exactly one id and its first playlist
    // takes none.
    EXPECT_EQ(s.next_id, 7u);
}

// A copy of the session (an undo step) keeps sharing the tracks and the
// locations that adding one did not reach.
TEST(Session, AddingTracksAndLocationsWritesOnlyWhereTheyGo) {
    Session s = Session::make_default();
    for (int i = 0; i < 100; ++i) {
        s.add_track(TrackKind::Audio, ChannelFormat::Mono);
        s.add_marker("m", MarkerKind::Marker, 1000 * i, 1000 * i);
    }
    // The master is added before the copy is taken so that the next audio track has to be inserted
    // in front of it, at index 100, and not simply appended.
    s.add_track(TrackKind::Master, ChannelFormat::Stereo);
    const Session before = s;
    s.add_track(TrackKind::Audio, ChannelFormat::Mono);  // before the master, at 100
    s.add_marker("late", MarkerKind::Marker, 500000, 500000);
    // Markers stand at multiples of 1000, so 40500 falls between index 40 (40000) and index 41
    // (41000) and takes index 41.
    s.add_marker("middle", MarkerKind::Marker, 40500, 40500);  // at 41
    ASSERT_EQ(s.tracks.size(), 102u);
    EXPECT_EQ(s.tracks[100]->kind, TrackKind::Audio);
    EXPECT_EQ(s.tracks[101]->kind, TrackKind::Master);
    // The check stops short of the insertion point because neighbours in the same chunk may be
    // copied along with it. The markers below use 32 for the same reason, their insertion being at
    // 41.
    for (std::size_t i = 0; i < 96; ++i) EXPECT_TRUE(s.tracks.shares_chunk_with(before.tracks, i)) << i;
    EXPECT_EQ(s.markers[41].name, "middle");
    EXPECT_EQ(s.markers.back().name, "late");
    for (std::size_t i = 0; i < 32; ++i) EXPECT_TRUE(s.markers.shares_chunk_with(before.markers, i)) << i;
}

TEST(Session, AddTrackColourIndexSkipsMastersAndWraps) {
    Session s = Session::make_default();
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    s.add_track(TrackKind::Master, ChannelFormat::Stereo);
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    EXPECT_EQ(s.tracks[1]->color, (Rgb{94, 170, 214}));  // entry 1
    // Two audio tracks plus these fourteen make sixteen, at indices 0 to 15, with the master
    // pushed behind them. The palette has sixteen entries, so the next track computes 16 mod 16 =
    // 0.
    for (int i = 0; i < 14; ++i) s.add_track(TrackKind::Audio, ChannelFormat::Mono);
    EXPECT_EQ(s.tracks[15]->color, (Rgb{190, 120, 150}));  // entry 15
    s.add_track(TrackKind::Audio, ChannelFormat::Mono);
    EXPECT_EQ(s.tracks[16]->color, (Rgb{86, 132, 214}));  // the seventeenth takes entry 0 again
}

// A free name is used as given; a taken one gets a space and the lowest number that makes it
// unique. Generic names such as "Audio" are numbered even when free, whether they come from the
// track kind or from the caller.
TEST(Session, TrackNames) {
    Session s = Session::make_default();
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Drums");
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Drums");
    EXPECT_EQ(s.tracks[0]->name, "Drums");
    EXPECT_EQ(s.tracks[1]->name, "Drums 1");
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Drums");
    EXPECT_EQ(s.tracks[2]->name, "Drums 2");

    Session v = Session::make_default();
    v.add_track(TrackKind::Video, ChannelFormat::Stereo);
    EXPECT_EQ(v.tracks[0]->name, "Video");  // not a generic name
    v.add_track(TrackKind::Video, ChannelFormat::Stereo);
    EXPECT_EQ(v.tracks[1]->name, "Video 1");
    v.add_track(TrackKind::Audio, ChannelFormat::Stereo, "");
    EXPECT_EQ(v.tracks[2]->name, " 1");
    v.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Inst");
    EXPECT_EQ(v.tracks[3]->name, "Inst 1");

    // Asking for a name reserves nothing: it is still free until a track is added with it. Case
    // matters too, since "audio" is an ordinary name but "Audio" is generic. The answer "Audio 1"
    // comes although two audio tracks exist, so the number depends on names in use, not on a count
    // by kind.
    EXPECT_EQ(v.unique_track_name("audio"), "audio");
    v.add_track(TrackKind::Audio, ChannelFormat::Stereo, "audio");
    EXPECT_EQ(v.unique_track_name("audio"), "audio 1");
    EXPECT_EQ(v.unique_track_name("Audio"), "Audio 1");
    EXPECT_EQ(v.unique_track_name("Folder"), "Folder 1");
}

TEST(Session, AddBusReusesByNameIgnoringCase) {
    Session s = Session::make_default();
    const BusId a = s.add_bus("Reverb", ChannelFormat::Stereo);
    // The second call finds the existing bus and returns its id. The requested Mono format is
    // dropped and no id is spent, which is why `next_id` stays at 2.
    const BusId b = s.add_bus("REVERB", ChannelFormat::Mono);
    EXPECT_EQ(a, b);
    ASSERT_EQ(s.busses.size(), 1u);
    EXPECT_EQ(s.busses[0].name, "Reverb");
    EXPECT_EQ(s.busses[0].format, ChannelFormat(ChannelFormat::Stereo));
    EXPECT_EQ(s.next_id, 2u);
    EXPECT_NE(s.add_bus("Reverb 2", ChannelFormat::Mono), a);
    EXPECT_EQ(s.bus_by_name("reverb 2")->name, "Reverb 2");
    EXPECT_EQ(s.bus_by_name("Reverb2"), nullptr);
    // The ids 1 and 2 belong to the two earlier busses, so 3 proves that a new one was created.
    EXPECT_EQ(s.add_bus("réverb", ChannelFormat::Mono), BusId{3});  // only ASCII letters fold
}

TEST(Session, AddMarkerNumbersAndSorts) {
    Session s = Session::make_default();
    const MarkerId first = s.add_marker("A", MarkerKind::Marker, 500, 100);
    EXPECT_EQ(s.markers[0].number, 1u);
    EXPECT_EQ(s.markers[0].end, 500);  // end before start becomes start
    EXPECT_EQ(s.markers[0].ruler, 1);
    EXPECT_FALSE(s.markers[0].color || s.markers[0].track);

    s.markers.mut(0).number = 5;
    s.add_marker("B", MarkerKind::Selection, 0, 50);
    // B starts at 0 and was sorted in front of A, so index 0 now means B. Indices shift with each
    // insertion; ids do not.
    s.markers.mut(0).number = 2;  // numbers 2 and 5 now
    const MarkerId c = s.add_marker("C", MarkerKind::None, 500, 900);
    ASSERT_EQ(s.markers.size(), 3u);
    EXPECT_EQ(s.markers[2].id, c);
    // The new number is the highest in use plus one, 5 + 1 = 6. It is neither the count plus one
    // nor the first gap.
    EXPECT_EQ(s.markers[2].number, 6u);
    EXPECT_EQ(s.markers[1].id, first);  // an equal start sorts after the existing one
    EXPECT_EQ(s.markers[0].name, "B");

    // One more than the maximum would wrap to 0, so the number stays at the top and D shares it
    // with B. The start of -10 also shows that negative positions sort normally.
    s.markers.mut(0).number = std::numeric_limits<std::uint32_t>::max();
    s.add_marker("D", MarkerKind::Marker, -10, -10);
    EXPECT_EQ(s.markers[0].name, "D");
    EXPECT_EQ(s.markers[0].number, std::numeric_limits<std::uint32_t>::max());
}

TEST(Session, TrackByNamePrefersExactMatches) {
    Session s = Session::make_default();
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Drums");
    EXPECT_EQ(s.track_by_name("drums")->name, "Drums");
    // The name is kept without a suffix because uniqueness is case-sensitive. That allows two
    // tracks differing only in case, so a lookup tries the exact spelling first and then takes the
    // first track that matches ignoring case.
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "drums");
    EXPECT_EQ(s.track_by_name("drums")->id, TrackId{2});
    EXPECT_EQ(s.track_by_name("DRUMS")->id, TrackId{1});
    EXPECT_EQ(s.track_by_name("Drum"), nullptr);
    EXPECT_EQ(s.track(TrackId{2})->name, "drums");
    EXPECT_EQ(s.track(TrackId{9}), nullptr);
}

// Two tracks; track 1 has an inactive playlist with clip 30; track 2's active
// playlist index is out of range.
Session with_clips() {
    Session s = Session::make_default();
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    s.add_track(TrackKind::Midi, ChannelFormat::Stereo);
    Track& a = track_at(s, 0);
    // Clips 20 and 30 end at 10000 and 5100, far past these, so a search that wrongly counts them
    // gives a visibly different result.
    a.playlists[0].mut().clips = {audio(10, 0, 100, 7), audio(11, 500, 100, 8)};
    a.playlists.push_back(Cow<Playlist>(Playlist{"alt", {audio(30, 5000, 100, 7)}}));
    Track& b = track_at(s, 1);
    b.playlists[0].mut().clips = {audio(20, 0, 10'000, 7)};
    b.active_playlist = 3;
    Track& m = track_at(s, 2);
    Clip mc = Clip::midi("m", 300, midi::Sequence{});
    // `Clip::midi` takes neither an id nor a start, so both are filled in here.
    mc.id = ClipId{40};
    mc.start = 200;
    m.playlists[0].mut().clips = {mc};
    return s;
}

TEST(Session, FindClipSearchesActivePlaylistsOnly) {
    const Session s = with_clips();
    const auto found = s.find_clip(ClipId{11});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->track, TrackId{1});
    EXPECT_EQ(found->clip->start, 500);
    EXPECT_EQ(s.find_clip(ClipId{40})->track, TrackId{3});
    EXPECT_FALSE(s.find_clip(ClipId{30}));  // inactive playlist
    EXPECT_FALSE(s.find_clip(ClipId{20}));  // active index out of range
    EXPECT_FALSE(s.find_clip(ClipId{99}));
}

TEST(Session, ContentEnd) {
    EXPECT_EQ(Session::make_default().content_end(), 0);
    Session empty = Session::make_default();
    empty.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    EXPECT_EQ(empty.content_end(), 0);
    const Session s = with_clips();
    // Clip 11 ends last among the active playlists: 500 + 100 = 600.
    EXPECT_EQ(s.content_end(), 600);  // clip 30 (inactive) and clip 20 (bad index) do not count
    Session far = with_clips();
    // Start plus length would overflow the signed 64-bit range here, so the end must clamp to the
    // maximum.
    track_at(far, 2).playlists[0].mut().clips[0].start = std::numeric_limits<std::int64_t>::max() - 5;
    EXPECT_EQ(far.content_end(), std::numeric_limits<std::int64_t>::max());
}

TEST(Session, AllClipsAndClipsUsing) {
    const Session s = with_clips();
    std::vector<std::uint64_t> ids;
    for (const Clip* c : s.all_clips()) ids.push_back(c->id.value);
    // Unlike `find_clip`, this walks inactive playlists and ignores the active index. The order is
    // by track, then playlist, then clip, which puts 30 before 20.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{10, 11, 30, 20, 40}));
    ids.clear();
    for (const Clip* c : s.clips_using(SourceId{7})) ids.push_back(c->id.value);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{10, 30, 20}));
    EXPECT_TRUE(s.clips_using(SourceId{0}).empty());  // the MIDI clip plays no source
}

TEST(Session, CopiesShareUntilWritten) {
    const Session original = with_clips();
    Session copy = original;
    EXPECT_EQ(copy, original);
    // Equality would also hold for a deep copy, so sharing is checked separately.
    for (std::size_t i = 0; i < copy.tracks.size(); ++i) EXPECT_TRUE(copy.tracks[i].shares_with(original.tracks[i]));

    // Each `mut` on the way down separates one level: list, track, then playlist. The track's
    // other playlist stays shared because copying a track copies only the handles to its
    // playlists.
    copy.tracks.mut(0).mut().playlists[0].mut().clips[1].gain_db = -3.0f;
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.tracks[0]->playlists[0]->clips[1].gain_db, 0.0f);
    // Only the path to the change was copied.
    EXPECT_FALSE(copy.tracks[0].shares_with(original.tracks[0]));
    EXPECT_TRUE(copy.tracks[1].shares_with(original.tracks[1]));
    EXPECT_TRUE(copy.tracks[0]->playlists[1].shares_with(original.tracks[0]->playlists[1]));
    EXPECT_TRUE(copy.tracks[2]->playlists[0]->clips[0].content.midi()->sequence.shares_with(
        original.tracks[2]->playlists[0]->clips[0].content.midi()->sequence));

    // The in-memory fields count for equality.
    Session pathed = original;
    pathed.path = "/tmp/x";
    EXPECT_NE(pathed, original);
    Session pooled = original;
    pooled.pool.insert(SourceId{7}, SourceAudio::make_shared(audio_io::AudioBuffer{}));
    EXPECT_NE(pooled, original);
}

TEST(SessionError, Texts) {
    EXPECT_EQ(SessionError::not_session("missing format_version").message(),
              "not a Quorvane session: missing format_version");
    EXPECT_EQ(SessionError::too_new(2).message(), "session file version 2 is newer than this Quorvane supports");
    // Formatting through fmt must give the same text as `message`.
    EXPECT_EQ(fmt::format("{}", SessionError::too_new(7)), "session file version 7 is newer than this Quorvane supports");
}

}  // namespace
}  // namespace quorvane::model
