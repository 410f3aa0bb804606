// Media import with files made by independent tools: audio at other rates
// lands converted and with the right length, track widths follow the channel
// count, MIDI files made by csvmidi give the notes their CSV says, and movies
// land on Video tracks with their sound on an audio track.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <tuple>

#include "audio-io/decode.h"
#include "base/numeric.h"
#include "engine/io/import.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "fixture.h"
#include "command_checks.h"

namespace quorvane::engine::test {
namespace {

// Throws instead of using an ASSERT, because gtest's fatal assertions need a function that returns
// void and this one must return a reference. A missing id therefore ends the test with an
// exception before a null track is read.
const model::Track& track_of(const Engine& e, std::uint64_t id) {
    const model::Track* t = e.session().track(model::TrackId{id});
    if (t == nullptr) throw std::runtime_error("no track");
    return *t;
}

// Calls import_audio_bytes directly with the file's bytes, so the command layer is not involved.
// The full path goes in as the source's path, the bare file name gives its name, and at is the
// clip's start in session samples. A refused import throws its message, so callers can use the
// answer without checking it.
json::Value import_file(Engine& engine, const fs::path& p, std::int64_t at = 0) {
    const auto bytes = file_bytes(p);
    auto r = io::import_audio_bytes(engine, p.filename().string(), bytes, p.string(), false, {}, at);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
}

// Checks both the bookkeeping and the samples of a converted import. The lengths follow the ratio
// of the rates: 44,100 frames at 44.1 kHz become 48,000, and 11,025 at 22.05 kHz become 24,000.
TEST(ImportAudio, OtherRatesAreConvertedToTheSessionRateWithTheRightLength) {
    TempDir dir;
    // sox and ffmpeg make the files; sox also converts one to 48 kHz as the reference.
    tool({"sox", "-n", "-r", "44100", "-c", "1", "-b", "24", (dir / "a.wav").string(), "synth", "1.0", "sine", "1000"});
    tool({"sox", (dir / "a.wav").string(), "-r", "48000", "-e", "floating-point", "-b", "32",
          (dir / "a48.wav").string(), "rate", "-v"});
    // The sine source is mono, so -ac 2 is what makes this a stereo file and lets the second
    // import check a track of another width.
    tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=300:sample_rate=22050:duration=0.5", "-ac", "2", (dir / "b.flac").string()});

    Engine engine(model::Session::make("S", 48000));
    const json::Value a = import_file(engine, dir / "a.wav", 1000);
    EXPECT_EQ(a["frames"], 48000);
    EXPECT_EQ(a["channels"], 1);
    const json::Value b = import_file(engine, dir / "b.flac");
    EXPECT_EQ(b["frames"], 24000);
    EXPECT_EQ(b["channels"], 2);

    const model::Session& s = engine.session();
    const model::Source& src = (*s.sources)[0];
    EXPECT_EQ(src.sample_rate, 48000u);
    EXPECT_EQ(src.frames, 48000u);
    EXPECT_EQ(src.name, "a");
    EXPECT_EQ(src.path, (dir / "a.wav").string());
    // The path still names the 44.1 kHz file on disk while the pool holds 48 kHz samples, and the
    // source stays marked unsaved.
    EXPECT_TRUE(src.unsaved);
    EXPECT_EQ((*s.sources)[1].format, audio_io::FileFormat::Flac);
    const auto& clip = clip_of(engine, model::ClipId{a["clip"].get<std::uint64_t>()});
    EXPECT_EQ(clip.start, 1000);
    EXPECT_EQ(clip.length, 48000);
    EXPECT_EQ(track_of(engine, a["track"]).format, model::ChannelFormat::Mono);
    EXPECT_EQ(track_of(engine, a["track"]).name, "a");
    EXPECT_EQ(track_of(engine, b["track"]).format, model::ChannelFormat::Stereo);

    // The converted samples agree with sox's own high-quality conversion.
    auto reference = audio_io::decode(file_bytes(dir / "a48.wav"), "wav");
    ASSERT_TRUE(reference);
    const auto& ours = s.pool.find(src.id)->audio().channels[0];
    const auto& theirs = reference->second.channels[0];
    // Fatal, because the loop below uses one index for both channels and would read past the end
    // of the shorter one.
    ASSERT_EQ(ours.size(), theirs.size());
    double worst = 0.0;
    // Leaves out 2000 samples at each end, where two different resampling filters run over the
    // edge of the signal and may rightly differ. Writing the bound as i + 2000 < size also avoids
    // an unsigned wrap if the buffer were shorter than 2000 samples.
    for (std::size_t i = 2000; i + 2000 < ours.size(); ++i)
        worst = std::max(worst, double(std::abs(ours[i] - theirs[i])));
    // The largest difference allowed is 0.002 of full scale, about -54 dB: room for two different
    // filters, but not for a shift in time or a wrong gain.
    EXPECT_LT(worst, 2e-3);
}

// Imports one file per channel count into the same session. Ten channels match no wider format in
// the table and land on a Stereo track, while the answer still reports all ten.
TEST(ImportAudio, TrackWidthFollowsTheChannelCount) {
    TempDir dir;
    struct Case {
        int channels;
        model::ChannelFormat format;
    } cases[] = {{1, model::ChannelFormat::Mono},       {2, model::ChannelFormat::Stereo},
                 {3, model::ChannelFormat::Lcr},        {6, model::ChannelFormat::Surround51},
                 {8, model::ChannelFormat::Surround71}, {10, model::ChannelFormat::Stereo}};
    Engine engine(model::Session::make("S", 48000));
    for (const auto& c : cases) {
        const fs::path p = dir / fmt::format("c{}.wav", c.channels);
        tool(
            {"sox", "-n", "-r", "48000", "-c", std::to_string(c.channels), p.string(), "synth", "0.01", "sine", "440"});
        const json::Value r = import_file(engine, p);
        EXPECT_EQ(r["channels"], c.channels);
        EXPECT_EQ(track_of(engine, r["track"]).format, c.format) << c.channels;
    }
}

// Two files of one name from different folders stay apart by their paths until the save, which
// gives both a place in the session's own audio folder and must then number the second.
TEST(ImportAudio, SameNamesKeepTheirPathsAndSaveAsNumberedFiles) {
    TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    // The two tones differ in frequency, so the files share a name and a length but not their
    // content.
    write_wav(dir / "one" / "Kick.wav", sine(1, 100, 48000, 60));
    write_wav(dir / "two" / "Kick.wav", sine(1, 100, 48000, 90));
    Engine engine(model::Session::make("S", 48000));
    import_file(engine, dir / "one" / "Kick.wav");
    import_file(engine, dir / "two" / "Kick.wav");
    const auto& sources = *engine.session().sources;
    EXPECT_EQ(sources[0].name, "Kick");
    EXPECT_EQ(sources[1].name, "Kick");
    EXPECT_EQ(sources[1].path, (dir / "two" / "Kick.wav").string());
    auto saved = io::save_session(engine, dir / "session" / "S");
    ASSERT_TRUE(saved);
    // The save returns how many audio files it wrote: one for each source here, although both are
    // called Kick.
    EXPECT_EQ(*saved, 2u);
    EXPECT_EQ((*engine.session().sources)[0].path, "Audio Files/Kick.wav");
    EXPECT_EQ((*engine.session().sources)[1].path, "Audio Files/Kick_01.wav");
}

TEST(ImportAudio, BroadcastTimeReferenceAndFailures) {
    TempDir dir;
    audio_io::EncodeOptions o;
    // The member must hold a BwfInfo before the time reference can be set through the arrow on the
    // next line.
    o.bwf = audio_io::BwfInfo{};
    o.bwf->time_reference = 123456;
    // write_text takes a string, so the encoded bytes are copied by iterator range. That keeps the
    // zero bytes, at which a string made from a plain char pointer would end.
    write_text(dir / "bwf.wav", [&] {
        auto bytes = audio_io::encode(sine(1, 441, 44100), o);
        return std::string(bytes->begin(), bytes->end());
    }());
    Engine engine(model::Session::make("S", 48000));
    const json::Value r = import_file(engine, dir / "bwf.wav");
    // The time reference is kept as the file states it and is not scaled with the audio. Converted
    // from 44.1 to 48 kHz it would be about 134,374. The 441 frames themselves do become 480.
    EXPECT_EQ((*engine.session().sources)[0].time_reference, 123456u);
    EXPECT_EQ(r["frames"], 480);

    // Taken after the good import and compared after both refusals, so either of them touching the
    // session would show.
    const auto revision = engine.revision();
    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'};
    auto bad = io::import_audio_bytes(engine, "junk.xyz", junk, std::nullopt, false, {}, 0);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("junk.xyz: ")) << bad.error().message();
    // Two channels without a single frame. This encodes to a well-formed file, so it is refused
    // for having no audio and not as unreadable data, unlike the junk above.
    audio_io::AudioBuffer empty;
    empty.sample_rate = 48000;
    empty.channels.resize(2);
    auto empty_bytes = audio_io::encode(empty, audio_io::EncodeOptions{});
    ASSERT_TRUE(empty_bytes);
    auto none = io::import_audio_bytes(engine, "empty.wav", *empty_bytes, std::nullopt, false, {}, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "empty.wav: no audio");
    EXPECT_EQ(engine.revision(), revision) << "a refused file must not take the session for change";
}

// Checks the limits first on bare buffers through conversion_refusal, then through
// import_audio_bytes with real WAV bytes, where the session must stay as it was.
TEST(ImportAudio, RatesOutsideTheSessionRangeAreRefusedBeforeConverting) {
    // Makes silent channels, one for each length given. The lengths may differ, which lets a case
    // put the one channel that breaks a limit behind another that keeps it.
    const auto buffer = [](std::uint32_t rate, std::vector<std::size_t> lengths) {
        audio_io::AudioBuffer b;
        b.sample_rate = rate;
        for (const std::size_t n : lengths) b.channels.emplace_back(n, 0.0f);
        return b;
    };
    // The {} is filled in for each case through fmt::runtime, since fmt checks format strings at
    // compile time and this one is a run-time string.
    const std::string low = "x: the sample rate {} Hz is below 8000 Hz, the lowest rate read";
    const std::string too_long = "x is too long to import at this session's rate";
    // This limit counts all channels together. 2,500,000 samples times 96 are 240,000,000 per
    // channel: four channels make 960,000,000, under 2^30 (1,073,741,824), and five make
    // 1,200,000,000, over it.
    const std::string too_large = "x: file is too large to import";
    const std::string high = "x: the sample rate {} Hz is above 768000 Hz, the highest rate read";
    // Going from 768,000 Hz to 8000 Hz divides lengths by 96. Five frames come to 0.05 of a frame
    // and vanish, while 48 come to 0.5 and still count as audio. One vanishing channel is enough
    // for the refusal.
    const std::string no_audio = "x: no audio";
    // 8000 Hz to 768000 Hz multiplies lengths by 96: 2,796,202 samples stay
    // within the resampler's 2^28 (268,435,392), one more passes it.
    const std::tuple<audio_io::AudioBuffer, std::uint32_t, std::string> cases[] = {
        {buffer(1, {300}), 48000, fmt::format(fmt::runtime(low), 1)},
        {buffer(7999, {10}), 48000, fmt::format(fmt::runtime(low), 7999)},
        {buffer(8000, {10}), 48000, ""},
        {buffer(0, {1000}), 48000, ""},  // no rate: taken as it is
        {buffer(44100, {44100, 44100}), 48000, ""},
        {buffer(8000, {2796202}), 768000, ""},
        {buffer(8000, {2796203}), 768000, too_long},
        {buffer(8000, {10, 2796203}), 768000, too_long},  // any channel
        // Each channel fits, all five together pass 2^30 samples.
        {buffer(8000, {2500000, 2500000, 2500000, 2500000}), 768000, ""},
        {buffer(8000, {2500000, 2500000, 2500000, 2500000, 2500000}), 768000, too_large},
        // A decoder may report a rate the own readers refuse.
        {buffer(768000, {100}), 48000, ""},
        {buffer(768001, {100}), 48000, fmt::format(fmt::runtime(high), 768001)},
        {buffer(4294967295u, {100}), 48000, fmt::format(fmt::runtime(high), 4294967295u)},
        // Frames that would all vanish in the conversion.
        {buffer(768000, {5}), 8000, no_audio},
        {buffer(768000, {48}), 8000, ""},
        {buffer(768000, {48, 5}), 8000, no_audio},
    };
    // An empty message in the table means the buffer is accepted. Each case goes through both
    // functions, so the yes or no of fits_after_resampling cannot drift from the reason
    // conversion_refusal gives.
    for (const auto& [b, rate, message] : cases) {
        const auto refused = io::conversion_refusal(b, rate, "x");
        EXPECT_EQ(refused.value_or(""), message) << b.sample_rate << " Hz, " << b.channels.size();
        EXPECT_EQ(io::fits_after_resampling(b, rate), message.empty());
    }

    // A 60 KB file at 1 Hz would ask for 1.44 billion samples at 48 kHz, a
    // 644-byte one for 14 million: refused before reading, the session untouched.
    for (const std::uint32_t frames : {30000u, 300u}) {
        // The arguments are rate, channels and frames. 30,000 mono frames of 16 bits make the 60
        // KB, and 300 make 600 bytes plus a 44-byte header.
        const auto bytes = silent_wav(1, 1, frames);
        Engine engine(model::Session::make("S", 48000));
        const auto revision = engine.revision();
        auto r = io::import_audio_bytes(engine, "slow.wav", bytes, std::nullopt, false, {}, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "slow.wav: the sample rate 1 Hz is below 8000 Hz, the lowest rate read");
        EXPECT_EQ(engine.revision(), revision);
        EXPECT_TRUE(engine.session().sources->empty());
    }

    // WAV files declaring rates above the highest a session runs at: refused
    // by the reader, where they once imported "ok" with no frame at all.
    for (const std::uint32_t rate : {768001u, 4294967295u}) {
        const auto bytes = silent_wav(rate, 1, 100);
        Engine engine(model::Session::make("S", 48000));
        auto r = io::import_audio_bytes(engine, "fast.wav", bytes, std::nullopt, false, {}, 0);
        ASSERT_FALSE(r) << rate;
        // The wording tells which check answered: the reader speaks of malformed audio, whereas
        // conversion_refusal would say that the rate is above 768000 Hz.
        EXPECT_EQ(r.error().message(), fmt::format("fast.wav: malformed audio: WAV sample rate {} out of range", rate));
        EXPECT_TRUE(engine.session().sources->empty());
    }
}

// A file with more channels than a saved source can hold is refused at the
// import: imported, it would leave every save of the session failing. The
// widest file that is taken saves.
TEST(ImportAudio, MoreChannelsThanASessionCanSaveAreRefused) {
    TempDir dir;
    ::quorvane::test::write_file(dir / "wide.wav", silent_wav(48000, 20000, 2));
    ::quorvane::test::write_file(dir / "wider.wav", silent_wav(48000, io::kMaxSourceChannels + 1, 2));
    ::quorvane::test::write_file(dir / "widest.wav", silent_wav(48000, io::kMaxSourceChannels, 2));
    Engine engine(model::Session::make("S", 48000));
    // The counts are written out, not taken from kMaxSourceChannels, so the test also pins the
    // constant: 16384 is one more than the 16383 in the message.
    for (const auto& [file, channels] : {std::pair{"wide.wav", 20000}, std::pair{"wider.wav", 16384}}) {
        const auto r = engine.execute("file.import_audio", json::Value{{"path", (dir / file).string()}});
        ASSERT_FALSE(r) << file;
        EXPECT_EQ(r.error().message(),
                  fmt::format("{}: {} channels are more than the 16383 a session can save", file, channels));
        // The same engine serves both refusals and the good import further down, so a source or
        // track left behind here would also upset the count of saved files at the end.
        EXPECT_TRUE(engine.session().sources->empty());
        EXPECT_TRUE(engine.session().tracks.empty());
    }
    // The command reads from a path; this entry point is handed the bytes. It has to refuse the
    // file as well, since callers can reach it without the command.
    const auto bytes = file_bytes(dir / "wider.wav");
    EXPECT_FALSE(io::import_audio_bytes(engine, "wider.wav", bytes, std::nullopt, false, {}, 0));

    ASSERT_TRUE(engine.execute("file.import_audio", json::Value{{"path", (dir / "widest.wav").string()}}));
    EXPECT_EQ(engine.session().sources->front().channels, io::kMaxSourceChannels);
    auto saved = io::save_session(engine, dir / "session" / "S");
    ASSERT_TRUE(saved) << saved.error().message();
    // One file written: the widest source alone, with nothing from the refused ones.
    EXPECT_EQ(*saved, 1u);
}

// A file whose converted length would pass the resampler's limit is refused
// whole before the session is taken for change, never imported cut short.
TEST(ImportAudio, TooLongAfterConversionIsRefusedNotCut) {
    audio_io::AudioBuffer b;
    b.sample_rate = 8000;
    b.channels.emplace_back(2796203, 0.0f);
    Engine engine(model::Session::make("S", 768000));
    const auto revision = engine.revision();
    // Hands over a buffer that is already decoded, so no large file has to be made. At 768 kHz the
    // 2,796,203 samples would become 268,435,488, just past 2^28 (268,435,456). The buffer is
    // moved in and must not be used afterwards.
    auto r = io::import_decoded(engine, "long.wav", {audio_io::AudioInfo{}, std::move(b)}, std::nullopt, false, {}, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "long.wav is too long to import at this session's rate");
    EXPECT_EQ(engine.revision(), revision);
    EXPECT_TRUE(engine.session().sources->empty());
    EXPECT_TRUE(engine.session().tracks.empty());
}

// add_source works on a bare session without an engine. It takes the name from the file name,
// makes a path when none is given, converts the audio to the session's rate and puts it in the
// pool under the id it returns.
TEST(AddSource, NamesPathsAndConversion) {
    model::Session s = model::Session::make("S", 48000);
    // The folder and the last extension are dropped, leaving Loop.take. The format is recorded as
    // passed, Aiff, even though the made path ends in .wav.
    const auto a =
        io::add_source(s, "dir/Loop.take.wav", sine(2, 441, 44100), std::nullopt, audio_io::FileFormat::Aiff);
    // Whatever follows the last dot counts as an extension, so Loop.take becomes Loop. That takes
    // the path Audio Files/Loop.wav, which the later sources of the same name run into.
    const auto b = io::add_source(s, "Loop.take", sine(1, 10, 48000), std::nullopt, audio_io::FileFormat::Wav);
    // A leading dot starts a name and not an extension, so .hidden stays whole. A path that is
    // given is kept as it is, and the rate of 0 leaves the 10 frames alone.
    const auto c = io::add_source(s, ".hidden", sine(1, 10, 0), std::string("/abs/x.wav"), audio_io::FileFormat::Wav);
    // Refers to the session's own list and not to a copy, so it also shows the two sources added
    // further down.
    const auto& src = *s.sources;
    EXPECT_EQ(src[0].name, "Loop.take");
    EXPECT_EQ(src[0].path, "Audio Files/Loop.take.wav");
    EXPECT_EQ(src[0].frames, 480u);
    EXPECT_EQ(src[0].channels, 2u);
    EXPECT_EQ(src[0].format, audio_io::FileFormat::Aiff);
    EXPECT_EQ(src[1].name, "Loop");
    EXPECT_EQ(src[1].path, "Audio Files/Loop.wav");
    EXPECT_EQ(src[2].name, ".hidden");
    EXPECT_EQ(src[2].path, "/abs/x.wav");
    EXPECT_EQ(s.pool.find(a)->audio().sample_rate, 48000u);
    EXPECT_EQ(s.pool.find(c)->audio().frames(), 10u);  // a rate of 0 is not converted
    EXPECT_NE(s.pool.find(b), nullptr);
    // A name already used as a path gets a numbered one.
    const auto d = io::add_source(s, "Loop", sine(1, 10, 48000), std::nullopt, audio_io::FileFormat::Wav);
    const auto e = io::add_source(s, "Loop", sine(1, 10, 48000), std::nullopt, audio_io::FileFormat::Wav);
    EXPECT_EQ(src.size(), 5u);
    // Loop.wav is taken by the second source, so numbering starts at 2 and goes on to 3 for the
    // next. Names may repeat; it is the paths that must differ.
    EXPECT_EQ((*s.sources)[3].path, "Audio Files/Loop-2.wav");
    EXPECT_EQ((*s.sources)[4].path, "Audio Files/Loop-3.wav");
    // Adding a source uses up exactly one id, even when its path had to be numbered.
    EXPECT_EQ(d.value + 1, e.value);
}

// One CSV event line per entry; notes as (track, tick, channel, pitch, velocity, length).
struct CsvNote {
    // Counts from 1, as in the CSV, so a note belongs to the name at index track - 1.
    int track;
    // Absolute from the start of the track, at the 480 ticks per quarter note that csv_file puts
    // in the header.
    int tick;
    // Counts from 0, so 9 is the channel General MIDI keeps for drums.
    int channel;
    int pitch;
    int velocity;
    int length;
};

// Writes the text that csvmidi turns into a MIDI file, one track for each name. An empty name
// gives a track without a title. The lines in extra0 go into the first track ahead of its notes,
// which is where tempo and meter events belong.
std::string csv_file(const std::vector<std::string>& names, const std::vector<CsvNote>& notes,
                     const std::string& extra0) {
    std::string csv = fmt::format("0, 0, Header, 1, {}, 480\n", names.size());
    for (std::size_t t = 0; t < names.size(); ++t) {
        const int tn = static_cast<int>(t) + 1;
        csv += fmt::format("{}, 0, Start_track\n", tn);
        if (!names[t].empty()) csv += fmt::format("{}, 0, Title_t, \"{}\"\n", tn, names[t]);
        if (t == 0) csv += extra0;
        // Each line is kept with its tick because a note gives two lines far apart in time, and
        // notes may overlap. MIDI stores the time between events, so the lines have to come out in
        // time order.
        std::vector<std::pair<int, std::string>> events;
        int last = 0;
        for (const auto& n : notes) {
            if (n.track != tn) continue;
            events.emplace_back(
                n.tick, fmt::format("{}, {}, Note_on_c, {}, {}, {}\n", tn, n.tick, n.channel, n.pitch, n.velocity));
            events.emplace_back(n.tick + n.length, fmt::format("{}, {}, Note_off_c, {}, {}, 0\n", tn, n.tick + n.length,
                                                               n.channel, n.pitch));
            last = std::max(last, n.tick + n.length);
        }
        // Only ticks are compared, and the stable sort keeps equal ones in the order they were
        // added. When one note ends at 480 and the next starts there, the end was added first and
        // stays first.
        std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& e : events) csv += e.second;
        // Gives the second track a controller event, so that a track can have content without
        // having notes.
        if (tn == 2) csv += "2, 100, Control_c, 0, 7, 90\n";
        // The end may not come before the last event. At least 100 covers the controller event at
        // tick 100 in a track without notes.
        csv += fmt::format("{}, {}, End_track\n", tn, std::max(last, 100));
    }
    csv += "0, 0, End_of_file\n";
    return csv;
}

// Runs one file through everything the import decides: which tracks are made, their names and
// instruments, the notes, the tempo map and where the clips end.
TEST(ImportMidi, TracksNotesAndInstrumentsFollowTheFile) {
    TempDir dir;
    const std::vector<CsvNote> notes = {
        {1, 0, 0, 60, 100, 480}, {1, 480, 0, 64, 90, 240},  {1, 960, 1, 67, 80, 960},
        {3, 0, 9, 36, 110, 120}, {3, 240, 9, 38, 100, 120}, {3, 480, 9, 42, 70, 60},
    };
    // Tempos of about 3.6 bpm (the slowest a file can hold) and 2000 bpm are
    // outside what a session accepts; 90 bpm is kept.
    const std::string tempos =
        "1, 0, Tempo, 16777215\n1, 0, Tempo, 666667\n1, 0, Tempo, 30000\n1, 0, Time_signature, 3, 2, 24, 8\n";
    const std::string csv = csv_file({"Piano", "Controls", ""}, notes, tempos);
    const fs::path mid = dir / "song.mid";
    tool({"csvmidi", "-", mid.string()}, &csv);

    Engine engine(model::Session::make("S", 48000));
    auto tracks = io::import_midi_bytes(engine, file_bytes(mid), 4800, true);
    ASSERT_TRUE(tracks) << tracks.error().message();
    // Three tracks in the file but two in the session: Controls holds just a controller event, and
    // a track without notes is not made.
    ASSERT_EQ(tracks->size(), 2u);
    const model::Track& piano = *engine.session().track((*tracks)[0]);
    const model::Track& drums = *engine.session().track((*tracks)[1]);
    EXPECT_EQ(piano.name, "Piano");
    // The untitled track is numbered by its place in the file. The skipped Controls track still
    // counts, which makes this one 3 and not 2.
    EXPECT_EQ(drums.name, "MIDI 3");
    EXPECT_EQ(piano.kind, model::TrackKind::Instrument);
    EXPECT_EQ(piano.format, model::ChannelFormat::Stereo);
    EXPECT_EQ(piano.instrument->plugin, "subtractive_synth");
    // Every note of this track is on channel 9, which selects the drum synth. The piano's notes on
    // channels 0 and 1 give the ordinary one.
    EXPECT_EQ(drums.instrument->plugin, "drum_synth");

    // The notes are the CSV's, at 960 ticks per quarter note.
    for (const auto& [track, number] : {std::pair{&piano, 1}, std::pair{&drums, 3}}) {
        const auto& clips = track->active()->clips;
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].start, 4800);
        std::vector<std::tuple<int, int, int, std::int64_t, std::int64_t>> got, want;
        for (const auto& n : clips[0].content.midi()->sequence->notes)
            got.emplace_back(n.pitch, n.velocity, n.channel, n.start, n.length);
        // The file counts 480 ticks per quarter note and the session 960, so starts and lengths
        // double: the drum note at tick 240 with length 120 is expected at 480 with length 240.
        for (const auto& n : notes)
            if (n.track == number) want.emplace_back(n.pitch, n.velocity, n.channel, n.tick * 2, n.length * 2);
        // Both lists are sorted because the order in which the sequence stores its notes is not
        // what is being checked.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
    const auto& tempo = engine.session().tempo;
    for (const auto& t : tempo.tempos) EXPECT_TRUE(t.bpm > 5 && t.bpm < 1000) << t.bpm;
    ASSERT_EQ(tempo.tempos.size(), 1u);
    // The file holds whole microseconds per quarter note, so 666,667 gives 89.99996 bpm and an
    // exact comparison would fail.
    EXPECT_NEAR(tempo.tempos[0].bpm, 90.0, 1e-3);
    EXPECT_EQ(tempo.meters[0].numerator, 3u);
    // The piano's content ends at tick 3840 after the start: its clip ends there in samples.
    const auto& clip = piano.active()->clips[0];
    // The last piano note ends at file tick 960 + 960 = 1920, which is 3840 session ticks or four
    // quarter notes. At 90 bpm that is about 128,000 samples, so the clip ends near sample
    // 132,800. The expected end goes through the tempo map because the clip's start lies between
    // beats.
    const std::int64_t start_tick = tempo.samples_to_ticks(4800, 48000);
    EXPECT_EQ(clip.end(), base::saturating_round(tempo.ticks_to_samples(start_tick + 3840, 48000)));
}

TEST(ImportMidi, OneStrayChannelMakesASynthAndBadFilesFail) {
    TempDir dir;
    // One drum note on channel 9 and one note on channel 0: a single note elsewhere is enough to
    // lose the drum synth.
    const std::string csv = csv_file({"Kit"}, {{1, 0, 9, 36, 100, 100}, {1, 200, 0, 38, 100, 100}}, "");
    tool({"csvmidi", "-", (dir / "k.mid").string()}, &csv);
    Engine engine(model::Session::make("S", 48000));
    auto tracks = io::import_midi_bytes(engine, file_bytes(dir / "k.mid"), 0, false);
    ASSERT_TRUE(tracks);
    EXPECT_EQ(engine.session().track((*tracks)[0])->instrument->plugin, "subtractive_synth");
    // The last argument of the import was false, so the session's tempo map must be untouched.
    EXPECT_EQ(engine.session().tempo, time::TempoMap::session_default());

    const std::vector<std::uint8_t> junk(20, 'x');
    auto bad = io::import_midi_bytes(engine, junk, 0, true);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().message().empty());
}

// Four tracks, each a note from tick 0 to 80 beats (480 per beat in the file),
// at the tempo given in microseconds per beat.
fs::path four_track_file(const TempDir& dir, const char* name, int micros_per_beat) {
    std::string csv = "0, 0, Header, 1, 4, 480\n";
    for (int t = 1; t <= 4; ++t) {
        // The tempo is written in the first track alone; in a format 1 file it holds for all of
        // them.
        csv += fmt::format("{}, 0, Start_track\n", t);
        if (t == 1) csv += fmt::format("1, 0, Tempo, {}\n", micros_per_beat);
        // The track number is used in both lines, hence the numbered placeholders. Pitches run
        // from 60 to 63, and tick 38,400 is 80 beats of 480.
        csv += fmt::format("{0}, 0, Note_on_c, 0, {1}, 100\n{0}, 38400, Note_off_c, 0, {1}, 0\n", t, 59 + t);
        csv += fmt::format("{}, 38400, End_track\n", t);
    }
    csv += "0, 0, End_of_file\n";
    const fs::path mid = dir / name;
    tool({"csvmidi", "-", mid.string()}, &csv);
    return mid;
}

// Imports a file at 120 bpm and then one at 100 bpm. Taking the second tempo map must stretch the
// clips already there, and a single undo must bring back both the tempo and the lengths.
TEST(ImportMidi, ATempoMapBroughtInKeepsEarlierClipsOnTheirBeatsInOneUndoStep) {
    TempDir dir;
    const fs::path at120 = four_track_file(dir, "at120.mid", 500000);
    const fs::path at100 = four_track_file(dir, "at100.mid", 600000);
    // 80 beats: 40 s at 120 bpm, 48 s at 100 bpm, at 48 kHz.
    constexpr std::int64_t k120 = 1'920'000, k100 = 2'304'000;
    struct Case {
        const char* name;
        // Pasted into the JSON object right after the path, so it has to bring its own leading
        // comma. Left empty, the import takes the file's tempo map.
        const char* extra;  // more parameters of the second import
        double bpm;         // the tempo after it
        std::int64_t first;  // the first file's clip lengths after it
    };
    for (const Case& c : {Case{"with the file's tempo map", "", 100.0, k100},
                          Case{"without it", R"(, "tempo_map": false)", 120.0, k120}}) {
        Engine engine(model::Session::make("S", 48000));
        const json::Value first = run_ok(engine, "file.import_midi", fmt::format(R"({{"path": "{}"}})", at120.string()));
        // Reads the engine at the time of the call, so the same ids can be measured after each
        // import and after the undo. It also checks that the tracks are tied to ticks, without
        // which a tempo change would leave their clips' lengths in samples alone.
        const auto lengths = [&](const json::Value& tracks) {
            std::vector<std::int64_t> out;
            for (const auto& id : tracks) {
                const model::Track& t = track_of(engine, id.get<std::uint64_t>());
                EXPECT_TRUE(t.ticks_timebase) << c.name;
                for (const auto& clip : t.active()->clips) out.push_back(clip.length);
            }
            return out;
        };
        ASSERT_EQ(lengths(first["tracks"]), std::vector<std::int64_t>(4, k120)) << c.name;

        const json::Value second = run_ok(engine, "file.import_midi",
                                          fmt::format(R"({{"path": "{}"{}}})", at100.string(), c.extra));
        ASSERT_EQ(engine.session().tempo.tempos.size(), 1u) << c.name;
        EXPECT_NEAR(engine.session().tempo.tempos[0].bpm, c.bpm, 1e-6) << c.name;
        // The earlier clips end where their notes end, not 8 s before.
        EXPECT_EQ(lengths(first["tracks"]), std::vector<std::int64_t>(4, c.first)) << c.name;
        // Both files hold 80 beats, so under whichever tempo is in force the new clips are as long
        // as the earlier ones.
        EXPECT_EQ(lengths(second["tracks"]), std::vector<std::int64_t>(4, c.first)) << c.name;

        // One step undoes the import with what it did to the earlier clips.
        EXPECT_EQ(engine.undo_history(), (std::vector<std::string>{"MIDI...", "MIDI..."})) << c.name;
        ASSERT_TRUE(engine.undo());
        EXPECT_NEAR(engine.session().tempo.tempos[0].bpm, 120.0, 1e-6) << c.name;
        EXPECT_EQ(lengths(first["tracks"]), std::vector<std::int64_t>(4, k120)) << c.name;
    }
}

// A file written by our own writer ("file.export_midi" of a session whose
// tracks share names) with many tracks of names already in the session,
// through the command: every track gets the id, name, colour and place that
// adding the tracks one at a time gives, and its own instrument and clip.
// 200 more tracks of one name cross many chunks of the track list with the
// master after them.
TEST(ImportMidi, ManyTracksOfOneNameAreAddedAsOneAtATime) {
    TempDir dir;
    struct FileTrack {
        std::string name;
        bool notes;
        std::uint8_t channel;
    };
    // Each entry has its purpose: a repeated name, a blank name, a track without notes, and Piano
    // 1, which collides with a name the numbering itself gives out.
    std::vector<FileTrack> file_tracks = {{"Piano", true, 0},  {"Piano", true, 9},   {" \t", true, 0},
                                          {"Piano", false, 0}, {"Piano 1", true, 0}, {"MIDI", true, 0}};
    // Drum and ordinary channels alternate, so an instrument handed to the wrong neighbour would
    // show in the check of the plugins.
    for (int i = 0; i < 200; ++i) file_tracks.push_back({"Piano", true, static_cast<std::uint8_t>(i % 2 == 0 ? 0 : 9)});
    model::Session source = model::Session::make("Source", 48000);
    for (const auto& t : file_tracks) {
        // Built with Track::make and pushed directly, because add_track would number the repeated
        // names and the file has to carry them unchanged.
        model::Track track = model::Track::make(model::TrackId{source.alloc_id()}, t.name, model::TrackKind::Midi,
                                                model::ChannelFormat::Mono, model::track_palette(0));
        if (t.notes) {
            midi::Sequence seq;
            seq.notes.push_back(midi::Note{60, 100, 64, t.channel, 0, 960});
            model::Clip clip = model::Clip::midi("c", 48000, std::move(seq));
            clip.id = model::ClipId{source.alloc_id()};
            track.active_mut()->clips.push_back(std::move(clip));
        }
        source.tracks.push_back(model::Cow<model::Track>(std::move(track)));
    }
    const fs::path mid = dir / "many.mid";
    Engine writer(source);
    run_ok(writer, "file.export_midi", fmt::format(R"({{"path": "{}"}})", mid.string()));

    // Piano and Piano 2 are taken from the start, leaving a gap at 1 that the numbering must fill.
    // The master is followed by one more added track, and the imported ones still have to go
    // before the master.
    model::Session start = model::Session::make("S", 48000);
    start.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Piano");
    start.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Piano 2");
    start.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo, "Main");
    start.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");

    // One track at a time, each followed by its clip's id. The reader drops
    // the writer's tempo track, so a blank name is numbered from the tracks here,
    // and a track without notes takes a number but adds nothing.
    model::Session want = start;
    std::vector<std::uint64_t> want_ids;
    std::vector<std::string> want_plugins;
    for (std::size_t i = 0; i < file_tracks.size(); ++i) {
        if (!file_tracks[i].notes) continue;
        const bool blank = file_tracks[i].name.find_first_not_of(" \t") == std::string::npos;
        const std::string name = blank ? fmt::format("MIDI {}", i + 1) : file_tracks[i].name;
        // add_track is the model for the import: it resolves taken names and picks the colour and
        // place against the session as it stands after each earlier track.
        want_ids.push_back(want.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, name).value);
        want_plugins.push_back(file_tracks[i].channel == 9 ? "drum_synth" : "subtractive_synth");
        // Uses up the id that the import gives to the track's clip. Without it, each later track's
        // expected id would fall behind.
        want.alloc_id();
    }

    const std::string params = fmt::format(R"({{"path": "{}", "at": 4800, "tempo_map": false}})", mid.string());
    Engine engine(start);
    const json::Value out = run_ok(engine, "file.import_midi", params);
    std::vector<std::uint64_t> ids;
    for (const auto& id : out["tracks"]) ids.push_back(id.get<std::uint64_t>());
    EXPECT_EQ(ids, want_ids);

    const model::Session& got = engine.session();
    ASSERT_EQ(got.tracks.size(), want.tracks.size());
    // Goes through the whole list, so the tracks that were there before are also checked for
    // having kept their place, name and colour.
    for (std::size_t i = 0; i < got.tracks.size(); ++i) {
        const model::Track& g = *got.tracks[i];
        const model::Track& w = *want.tracks[i];
        SCOPED_TRACE(fmt::format("track {} ({})", i, w.name));
        EXPECT_EQ(g.id, w.id);
        EXPECT_EQ(g.name, w.name);
        EXPECT_EQ(g.color, w.color);
        EXPECT_EQ(g.kind, w.kind);
        EXPECT_EQ(g.format, w.format);
    }
    // The import must use up exactly as many ids as adding one at a time, or objects made later
    // would get different ones.
    EXPECT_EQ(got.next_id, want.next_id);
    // The names the rule gives, by hand, for the first tracks and the last.
    const auto name_of = [&](std::uint64_t id) { return track_of(engine, id).name; };
    // 206 tracks in the file, less the one without notes.
    ASSERT_EQ(ids.size(), 205u);
    EXPECT_EQ(name_of(ids[0]), "Piano 1");
    // Piano 1 has just been given out and Piano 2 was there from the start, so the next free
    // number is 3.
    EXPECT_EQ(name_of(ids[1]), "Piano 3");
    EXPECT_EQ(name_of(ids[2]), "MIDI 3");
    EXPECT_EQ(name_of(ids[3]), "Piano 1 1");
    EXPECT_EQ(name_of(ids[4]), "MIDI 1");
    // The 200 further tracks start at index 5 with Piano 4, so index 204 gets 4 + 199 = 203. The
    // Piano without notes used up no number.
    EXPECT_EQ(name_of(ids[204]), "Piano 203");
    EXPECT_EQ(got.tracks[got.tracks.size() - 1]->name, "Main") << "the new tracks go before the master";

    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::Track& t = track_of(engine, ids[i]);
        ASSERT_TRUE(t.instrument) << t.name;
        EXPECT_EQ(t.instrument->plugin, want_plugins[i]) << t.name;
        ASSERT_EQ(t.active()->clips.size(), 1u) << t.name;
        // Each track takes an id and its clip the very next one, so track and clip ids alternate
        // through the import.
        EXPECT_EQ(t.active()->clips[0].id.value, ids[i] + 1) << t.name;
        EXPECT_EQ(t.active()->clips[0].start, 4800) << t.name;
    }
    expect_one_undo_step(start, "file.import_midi", params);
}

// Makes a small test picture at 25 frames a second with the codec asked for, and a tone if audio
// is wanted. ffmpeg wants all inputs before the output options, which is why the audio flag is
// looked at twice.
void make_movie(const fs::path& p, const std::string& codec, bool audio, const std::string& seconds = "1") {
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25"};
    if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
    // Both generated sources run without end, so -t is what makes ffmpeg stop.
    args.insert(args.end(), {"-t", seconds, "-c:v", codec, "-pix_fmt", "yuv420p"});
    if (audio) args.insert(args.end(), {"-c:a", "aac"});
    args.push_back(p.string());
    tool(args);
}

// Follows one movie through three imports, to see where the picture and the sound land and when a
// Video track is used again.
TEST(ImportVideo, MovieOnAVideoTrackAndItsSoundOnAnAudioTrack) {
    TempDir dir;
    make_movie(dir / "clip.mp4", "libx264", true);
    Engine engine(model::Session::make("S", 48000));
    // With a track already there, finding the Video track at the front shows that it was put on
    // top and not just added to an empty list.
    engine.session_mut().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    auto r = io::import_video_bytes(engine, (dir / "clip.mp4").string(), file_bytes(dir / "clip.mp4"), 0);
    ASSERT_TRUE(r) << r.error().message();
    const json::Value& v = (*r)["video"];
    EXPECT_EQ(v["info"]["codec"], "h264") << v["info"].dump();
    EXPECT_EQ(v["length"], 48000);
    EXPECT_TRUE((*r)["audio_error"].is_null());
    const model::Session& s = engine.session();
    EXPECT_EQ(s.tracks.front()->kind, model::TrackKind::Video);
    EXPECT_EQ(s.tracks.front()->name, "clip");
    ASSERT_EQ(s.videos.size(), 1u);
    // The video keeps the canonical path, while the source made from its sound, checked below,
    // keeps the path as it was passed in.
    EXPECT_EQ(s.videos[0].path, fs::canonical(dir / "clip.mp4").string());
    EXPECT_EQ(s.videos[0].name, "clip.mp4");
    EXPECT_EQ(s.videos[0].width, 64u);
    const auto& audio_track = track_of(engine, (*r)["audio"]["track"]);
    EXPECT_EQ(audio_track.name, "clip audio");
    EXPECT_EQ((*s.sources)[0].path, (dir / "clip.mp4").string());

    // Again at the same place: a new Video track on top; at a free place: the top one again.
    auto again = io::import_video_bytes(engine, (dir / "clip.mp4").string(), file_bytes(dir / "clip.mp4"), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(engine.session().tracks.front()->id.value, (*again)["video"]["track"].get<std::uint64_t>());
    EXPECT_NE((*again)["video"]["track"], v["track"]);
    auto later = io::import_video_bytes(engine, (dir / "clip.mp4").string(), file_bytes(dir / "clip.mp4"), 96000);
    ASSERT_TRUE(later);
    // The clips already there end at 48,000, so at 96,000 the top Video track is free and no third
    // one is made.
    EXPECT_EQ((*later)["video"]["track"], (*again)["video"]["track"]);
    std::size_t video_tracks = 0;
    // The comparison adds 0 or 1, which counts the Video tracks.
    for (const auto& t : engine.session().tracks) video_tracks += t->kind == model::TrackKind::Video;
    EXPECT_EQ(video_tracks, 2u);
}

// A movie that cannot be shown and has no sound still succeeds: the clip is made, the answer
// carries the reason for the missing sound, and the user gets a message about each.
TEST(ImportVideo, PicturesWithoutDecoderOrSoundStillGiveTheClip) {
    TempDir dir;
    make_movie(dir / "old.mp4", "mpeg4", false);
    Engine engine(model::Session::make("S", 48000));
    auto r = io::import_video_bytes(engine, (dir / "old.mp4").string(), file_bytes(dir / "old.mp4"), 0);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE((*r)["video"]["info"]["decodable"].get<bool>());
    EXPECT_TRUE((*r)["audio"].is_null());
    EXPECT_TRUE((*r)["audio_error"].is_string());
    // One message for the picture and then one for the sound; the checks below rely on that order.
    ASSERT_EQ(engine.messages().size(), 2u);
    EXPECT_TRUE(engine.messages()[0].starts_with("old: ")) << engine.messages()[0];
    EXPECT_TRUE(engine.messages()[0].ends_with(" pictures cannot be shown yet; the Video track shows the clip only"));
    EXPECT_TRUE(engine.messages()[1].starts_with("old: no usable audio stream (")) << engine.messages()[1];
}

// The reverse of the test above: sound alone still imports, with the reason for the missing
// picture in the answer and in one message. When neither can be read, the whole import fails.
TEST(ImportVideo, SoundWithoutPictureAndNeither) {
    TempDir dir;
    tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=0.5", "-c:a", "aac", (dir / "sound.mp4").string()});
    Engine engine(model::Session::make("S", 48000));
    auto r = io::import_video_bytes(engine, (dir / "sound.mp4").string(), file_bytes(dir / "sound.mp4"), 0);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE((*r)["video"].is_null());
    EXPECT_TRUE((*r)["video_error"].is_string());
    EXPECT_TRUE(engine.session().videos.empty());
    ASSERT_EQ(engine.messages().size(), 1u);
    EXPECT_TRUE(engine.messages()[0].starts_with("sound: imported the audio; no picture (")) << engine.messages()[0];

    const std::string path = (dir / "junk.mov").string();
    auto bad = io::import_video_bytes(engine, path, std::vector<std::uint8_t>(64, 'j'), 0);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with(path + ": ")) << bad.error().message();
    // The error joins both reasons, first the picture's after the path, then the sound's. The
    // sound is read under a name of its own, the movie's stem followed by audio.mp4, and that name
    // appears in its part.
    EXPECT_NE(bad.error().message().find("; no usable audio stream (junk audio.mp4: "), std::string::npos)
        << bad.error().message();
}

}  // namespace
}  // namespace quorvane::engine::test
