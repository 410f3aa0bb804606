/*
 * Builds one fixed session, using the model's own functions to add tracks, buses and markers and
 * setting the remaining fields directly. Ids are handed out as the session is built, so the order
 * of the statements is part of the value: moving or adding an allocation can change later ids and
 * with them the text compared with the fixture. Sources, buses and tracks come before the records
 * that refer to them, and the edit state is filled near the end from those same ids.
 */
#pragma once
// A small session holding every kind of record, built by hand. The fixture
// tests/data/every_record.swexel is its text; the file tests read the fixture
// back to this value and write it again byte for byte.
#include "model/session.h"

namespace quorvane::model::testing {

inline Session golden_session() {
    // The name holds quotes and a non-ASCII letter, so writing it tests both escaping and UTF-8.
    Session s = Session::make("Golden \"Take\" é", 44100);
    s.bit_depth = BitDepthSetting::Float32;
    s.frame_rate = time::FrameRate::Fps29_97Drop;
    // This is -30 × 44100, a start below zero, so the sign has to survive writing and reading.
    s.timecode_start = -1323000;
    s.tempo.tempos.push_back(time::TempoEvent{7680, 96.5});
    s.tempo.meters.push_back(time::MeterEvent{15360, 7, 8});
    s.key_signatures = {{0, "C major"}, {441000, "A minor"}};

    // The source ids are kept in constants because later clips, the sampler insert and the edit
    // selection refer to them.
    const SourceId drums{s.alloc_id()};
    s.sources.mut().push_back(Source{drums, "drums", "Audio Files/drums.wav", 2, 441000, 44100,
                                     audio_io::FileFormat::Wav, 0, false});
    const SourceId take{s.alloc_id()};
    // Unlike the first source, this one has an absolute path and a rate of 48000, which differs
    // from the session's 44100.
    s.sources.mut().push_back(Source{take, "take 1", "/Volumes/Media/take 1.aif", 1, 88200, 48000,
                                     audio_io::FileFormat::Aiff, 158760000, true});
    const SourceId movie{s.alloc_id()};
    s.videos.push_back(VideoSource{movie, "cut", "cut.mov", 1920, 1080, 29.97002997002997, 62.5, "h264"});
    const BusId verb = s.add_bus("Verb", ChannelFormat::Stereo);
    s.outputs.push_back(OutputPath{"Out 3-8", 2, ChannelFormat::Surround51});

    // An audio track with an alternate playlist, a send, an insert and lanes.
    const TrackId audio = s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Drums");
    {
        // The new track is taken from the end of the list. The outer `mut` reaches the list's
        // handle and the inner one the track behind it. The braces end the reference before the
        // next `add_track` changes the list.
        Track& t = s.tracks.mut(s.tracks.size() - 1).mut();
        Clip a;
        a.id = ClipId{s.alloc_id()};
        a.name = "drums";
        a.start = 44100;
        a.length = 220500;
        a.content = ClipContent::Audio{drums, 1000};
        a.gain_db = -3.5f;
        // -6.02 has no exact binary form and 1e-7 is very small, so the text must carry enough
        // digits to give back the same floats.
        a.gain_env = {{0, 0.0f}, {22050, -6.02f}, {44100, 1e-7f}};
        a.fade_in = Fade{441, FadeShape::SCurve};
        a.fade_out = Fade{4410, FadeShape::Logarithmic};
        a.muted = true;
        a.rating = 4;
        a.sync_point = 100;
        a.color = Rgb{255, 0, 17};
        a.stretch = 0.5;
        a.group = 99;
        Clip b;
        b.id = ClipId{s.alloc_id()};
        b.name = "take";
        // Starting at -10 with length 5, this clip ends at -5, wholly before zero.
        b.start = -10;
        b.length = 5;
        b.content = ClipContent::Audio{take, 0};
        b.edit_locked = b.time_locked = true;
        t.playlists[0].mut().clips = {a};
        t.playlists.push_back(Cow<Playlist>(Playlist{"Drums.alt", {b}}));
        t.height = TrackHeight::Large;
        t.mixer.volume_db = -1.5f;
        t.mixer.pan = {-0.25f, 0.75f};
        t.mixer.solo = true;
        t.mixer.input = Route::Hardware{"In 1-2"};
        t.mixer.output = Route::Bus{verb};
        Insert eq = Insert::make("eq");
        eq.params.mut() = {{"gain", 3.0f}, {"freq", 1000.0f}};
        eq.state = Cow<std::string>(std::string("U1dWMwABAgM="));
        // The insert is copied into its slot, so its fields must be set before this. Slots 0 and 9
        // are used with a gap between them, which shows that a slot's position is kept.
        t.mixer.inserts[0] = eq;
        Insert sampler = Insert::make("sampler");
        sampler.bypass = true;
        sampler.sample = drums;
        t.mixer.inserts[9] = sampler;
        SendSlot send;
        send.target = Route::Bus{verb};
        send.level_db = -12.0f;
        send.pan = 0.1f;
        send.pre_fader = true;
        send.follow_main_pan = false;
        send.surround = SurroundPan{0.5f, -0.5f, 0.25f, 0.1f, 50.0f, -20.0f};
        t.mixer.sends[0] = send;
        t.mixer.automation_mode = AutomationMode::TouchLatch;
        t.mixer.trim_db = 6.0f;
        t.mixer.surround = SurroundPan{};
        // Lanes are looked up by parameter, so both Volume calls reach the same lane and it ends
        // with two points.
        t.lane_mut(AutoParam::Volume{}).set_point(0, -6.0f);
        t.lane_mut(AutoParam::Volume{}).set_point(44100, 0.0f);
        t.lane_mut(AutoParam::Pan{1}).set_point(100, 0.5f);
        // This lane gets no point here, only a cleared `enabled`. Its 0 is the send slot filled
        // above, and the 0 in the plugin lane is the slot of `eq`, whose parameter is `gain`.
        t.lane_mut(AutoParam::SendLevel{0}).enabled = false;
        t.lane_mut(AutoParam::Plugin{0, "gain"}).set_point(5, 1.0f);
        // The tab here and the line break in the session's comments are control characters, which
        // JSON text must escape.
        t.comments = "kit\tovers";
        t.elastic = "rhythmic";
    }
    // An instrument track with a MIDI clip and an instrument.
    const TrackId keys = s.add_track(TrackKind::Instrument, ChannelFormat::Stereo);
    midi::Sequence seq;
    seq.notes = {{60, 100, 64, 0, 0, 480}, {64, 90, 0, 1, 480, 240}};
    // One event of each of five kinds. -8192 is the lowest pitch bend in MIDI's signed 14-bit
    // range, which runs to 8191.
    seq.ctrls = {{0, 0, midi::CtrlKind::cc(7), 100},    {10, 0, midi::CtrlKind::pitch_bend(), -8192},
                 {20, 1, midi::CtrlKind::channel_pressure(), 64}, {30, 1, midi::CtrlKind::poly_pressure(60), 12},
                 {40, 2, midi::CtrlKind::program(), 5}};
    {
        Track& t = s.tracks.mut(s.tracks.size() - 1).mut();
        Clip m = Clip::midi("groove", 88200, seq);
        m.id = ClipId{s.alloc_id()};
        m.start = 0;
        t.playlists[0].mut().clips = {m};
        // The original is stored under the clip's id, so the id must be assigned first. It holds
        // the same sequence as the clip, as for a clip not yet edited.
        s.midi_originals.mut()[m.id.value] = m.content.midi()->sequence;
        Insert synth = Insert::make("synth");
        synth.params.mut() = {{"cutoff", 0.25f}};
        synth.preset = "Warm Pad";
        t.instrument = synth;
        t.folder = TrackId{99};
        t.pinned = true;
    }
    // A video track and the master.
    s.add_track(TrackKind::Video, ChannelFormat::Stereo);
    {
        Track& t = s.tracks.mut(s.tracks.size() - 1).mut();
        Clip v;
        v.id = ClipId{s.alloc_id()};
        v.name = "picture";
        // This is 62.5 × 44100, so the clip is as long as the 62.5 given for the movie source.
        v.length = 2756250;
        v.content = ClipContent::Video{movie, 48000};
        t.playlists[0].mut().clips = {v};
        t.hidden = true;
    }
    s.add_track(TrackKind::Master, ChannelFormat::Stereo);
    s.tracks.mut(s.tracks.size() - 1).mut().folder_open = false;

    s.add_marker("Verse", MarkerKind::Marker, 88200, 88200);
    const MarkerId chorus = s.add_marker("Chorus", MarkerKind::Selection, 176400, 352800);
    // `add_marker` returns only an id, so the marker is found by searching. Only the match goes
    // through `mut`; the others are just read.
    for (std::size_t i = 0; i < s.markers.size(); ++i) {
        if (s.markers[i].id != chorus) continue;
        auto& m = s.markers.mut(i);
        m.comments = "big";
        m.color = Rgb{10, 20, 30};
        m.ruler = 3;
        m.track = keys;
    }
    Group g;
    g.id = GroupId{s.alloc_id()};
    g.name = "Rhythm";
    g.letter = U'é';
    g.members = {audio, keys};
    g.mix = false;
    g.color = Rgb{1, 2, 3};
    g.attributes = {"volume", "mute"};
    s.groups.push_back(g);

    // A reference into the session, so the writes below change `s` itself, and fields not set here
    // keep their defaults.
    EditState& e = s.edit;
    e.tool = Tool::Pencil;
    e.edit_mode = EditMode::GridRelative;
    e.selection = time::Range{44100, 88200};
    e.selected_tracks = {audio};
    // A literal id, unlike the track and source ids around it, so it does not follow a change in
    // allocation order.
    e.selected_clips = {ClipId{7}};
    e.selected_sources = {drums};
    e.playhead = 12345;
    e.grid = time::GridValue::Note{time::NoteValue::Eighth, true, false};
    e.nudge = time::GridValue::Frames{2};
    // The default is `Samples`, so clearing it covers the unset state of this optional field.
    e.sub_counter.reset();
    e.main_counter = time::TimeFormat::Timecode;
    e.zoom.samples_per_px = 0.1;
    e.zoom.scroll = -500;
    e.zoom.waveform_zoom = 2.5f;
    e.rulers.push_back("key");
    e.loop_playback = true;
    e.countoff_bars = 1;
    e.solo_mode = "afl+xor";
    e.timeline_selection = time::Range{0, 44100};
    // Removes one of the five default switches; the text setting below then adds its
    // `meta.artist=` entry to the same set, which again holds five.
    e.set_flag("view.clip.name", false);
    e.set_text_setting("meta.artist", "Ünïcode Band");
    e.set_value("metronome.level", -6.0, -60.0, 12.0);
    s.comments = "Notes:\nline two";
    return s;
}

}  // namespace quorvane::model::testing
