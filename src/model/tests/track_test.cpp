/*
 * Pins down how tracks and playlists are built, looked up, sorted and carried through JSON. The
 * first tests work on the records directly: a track comes from Track::make, is changed through its
 * writing members, and is then compared field by field or by element address. The JSON tests turn
 * a track into a value or text, spoil or drop keys, and read it back to check defaults, equality
 * and exact error messages. Those messages spell out names and counts, so renaming a variant or
 * adding a field to a record means updating them here too.
 */
#include "model/track.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_records.h"

namespace quorvane::model {
namespace {

using testing::compact;
using testing::error_of;
using testing::from_text;

// MIDI is the one row where the format asked for and the format got differ: stereo goes in and
// mono comes out. The other rows show that the caller's format is kept, also when it is surround
// or mono.
TEST(Track, MakeSetsViewTimebaseAndFormatByKind) {
    struct Case {
        TrackKind kind;
        ChannelFormat asked;
        ChannelFormat got;
        std::string_view view;
        bool ticks;
    };
    const Case cases[] = {
        {TrackKind::Audio, ChannelFormat::Stereo, ChannelFormat::Stereo, "waveform", false},
        {TrackKind::Aux, ChannelFormat::Surround51, ChannelFormat::Surround51, "volume", false},
        {TrackKind::Master, ChannelFormat::Stereo, ChannelFormat::Stereo, "volume", false},
        {TrackKind::Midi, ChannelFormat::Stereo, ChannelFormat::Mono, "notes", true},
        {TrackKind::Instrument, ChannelFormat::Stereo, ChannelFormat::Stereo, "notes", true},
        {TrackKind::Vca, ChannelFormat::Mono, ChannelFormat::Mono, "volume", false},
        {TrackKind::Folder, ChannelFormat::Stereo, ChannelFormat::Stereo, "volume", false},
        {TrackKind::Video, ChannelFormat::Stereo, ChannelFormat::Stereo, "waveform", false},
    };
    for (const auto& c : cases) {
        const Track t = Track::make(TrackId{4}, "Lead", c.kind, c.asked, Rgb{1, 2, 3});
        // Each check streams the kind's name, because all eight rows fail on the same source line
        // and could not be told apart otherwise.
        EXPECT_EQ(t.format, c.got) << name(c.kind);
        // Compared with a strip for the resulting format, so a MIDI track that kept a stereo mixer
        // beside its mono format would fail here.
        EXPECT_EQ(t.mixer, Mixer::make(c.got)) << name(c.kind);
        EXPECT_EQ(t.view, c.view) << name(c.kind);
        EXPECT_EQ(t.ticks_timebase, c.ticks) << name(c.kind);
    }
    const Track t = Track::make(TrackId{4}, "Lead", TrackKind::Midi, ChannelFormat::Stereo, Rgb{1, 2, 3});
    EXPECT_EQ(t.mixer.pan, std::vector<float>{0.0f});  // a mono strip
    // An ASSERT, as the next lines index playlists[0] and must not run on an empty vector.
    ASSERT_EQ(t.playlists.size(), 1u);
    EXPECT_EQ(t.playlists[0]->name, "Lead");
    EXPECT_TRUE(t.playlists[0]->clips.empty());
    EXPECT_EQ(t.active_playlist, 0u);
    EXPECT_EQ(t.height, TrackHeight::Medium);
    EXPECT_TRUE(t.folder_open);
    EXPECT_TRUE(t.automation.empty());
    EXPECT_FALSE(t.hidden || t.inactive || t.frozen || t.pinned);
    EXPECT_FALSE(t.folder || t.instrument || t.elastic);
    EXPECT_EQ(t.color, (Rgb{1, 2, 3}));
    EXPECT_EQ(t.id, TrackId{4});
}

TEST(Track, LaneLookupAndCreation) {
    Track t = Track::make(TrackId{1}, "A", TrackKind::Audio, ChannelFormat::Stereo, Rgb{});
    EXPECT_EQ(t.lane(AutoParam::Volume{}), nullptr);
    // This reference points into the automation vector, so it may be used only until another lane
    // is appended. The loop over distinct below appends seven, and vol is not touched after it.
    AutomationLane& vol = t.lane_mut(AutoParam::Volume{});
    EXPECT_TRUE(vol.enabled);
    EXPECT_TRUE(vol.points->empty());
    vol.set_point(100, -6.0f);
    // Asking again must give the existing element, not a second lane; comparing addresses proves
    // it is the very same one.
    EXPECT_EQ(&t.lane_mut(AutoParam::Volume{}), &t.automation[0]);
    EXPECT_EQ(t.automation.size(), 1u);
    ASSERT_NE(t.lane(AutoParam::Volume{}), nullptr);
    EXPECT_EQ(t.lane(AutoParam::Volume{})->points->size(), 1u);

    // Parameters that differ only in their data are different lanes.
    const AutoParam distinct[] = {AutoParam::Pan{0},        AutoParam::Pan{1},
                                  AutoParam::SendLevel{0},  AutoParam::SendLevel{1},
                                  AutoParam::Plugin{0, "q"}, AutoParam::Plugin{1, "q"},
                                  AutoParam::Plugin{0, "gain"}};
    for (const auto& p : distinct) t.lane_mut(p);
    // The volume lane plus seven new ones makes eight. A comparison that ignored the index or the
    // parameter text would merge some of them and give fewer.
    EXPECT_EQ(t.automation.size(), 1u + std::size(distinct));
    for (std::size_t i = 0; i < std::size(distinct); ++i) {
        ASSERT_NE(t.lane(distinct[i]), nullptr);
        EXPECT_EQ(t.lane(distinct[i])->param, distinct[i]);
        // Lanes stand in the order they were first asked for. Volume holds slot 0, so distinct[0]
        // is at automation[1].
        EXPECT_EQ(t.lane(distinct[i]), &t.automation[i + 1]);
    }
}

TEST(Track, ActivePlaylist) {
    Track t = Track::make(TrackId{1}, "A", TrackKind::Audio, ChannelFormat::Stereo, Rgb{});
    t.playlists.push_back(Cow<Playlist>(Playlist{"alt", {}}));
    t.active_playlist = 1;
    EXPECT_EQ(t.active()->name, "alt");
    // Copying the track copies its playlist handles, so both tracks share both playlists until one
    // of them writes.
    const Track shared = t;
    t.active_mut()->name = "changed";
    EXPECT_EQ(shared.active()->name, "alt");  // the copy keeps its playlist
    // Writing through active_mut clones the playlist at index 1 alone; the untouched one at index
    // 0 stays shared.
    EXPECT_TRUE(t.playlists[0].shares_with(shared.playlists[0]));
    // With two playlists, 2 is the first index out of range, which catches a bounds test written
    // with <= instead of <.
    t.active_playlist = 2;
    EXPECT_EQ(t.active(), nullptr);
    EXPECT_EQ(t.active_mut(), nullptr);
}

TEST(Track, IdParsers) {
    // Ids and labels match whole and in any ASCII case. Part of a label ("track"), a space at
    // either end and the empty text all give nothing.
    const std::pair<std::string_view, std::optional<TrackKind>> kinds[] = {
        {"audio", TrackKind::Audio},           {"AUDIO", TrackKind::Audio},
        {"Audio Track", TrackKind::Audio},     {"Aux Input", TrackKind::Aux},
        {"aux input", TrackKind::Aux},         {"VCA", TrackKind::Vca},
        {"MIDI", TrackKind::Midi},             {"midi track", TrackKind::Midi},
        {"Master Fader", TrackKind::Master},   {"Routing Folder Track", TrackKind::Folder},
        {"instrument track", TrackKind::Instrument}, {"video", TrackKind::Video},
        {"track", std::nullopt},               {" audio", std::nullopt},
        {"aux input ", std::nullopt},          {"", std::nullopt},
    };
    // The quotes around the text make leading and trailing spaces, and the empty text, visible in
    // a failure message.
    for (const auto& [text, want] : kinds) EXPECT_EQ(track_kind_from_id(text), want) << '"' << text << '"';
    // Fit is a real height with a JSON name, yet the id parser refuses it in any case.
    const std::pair<std::string_view, std::optional<TrackHeight>> heights[] = {
        {"micro", TrackHeight::Micro}, {"JUMBO", TrackHeight::Jumbo}, {"Extreme", TrackHeight::Extreme},
        {"fit", std::nullopt},         {"Fit", std::nullopt},         {" small", std::nullopt},
    };
    for (const auto& [text, want] : heights) EXPECT_EQ(track_height_from_id(text), want) << '"' << text << '"';
}

TEST(Playlist, SortIsStableByStartThenId) {
    const auto clip = [](std::int64_t start, std::uint64_t id, std::string name = "") {
        Clip c;
        c.start = start;
        c.id = ClipId{id};
        c.name = std::move(name);
        return c;
    };
    // Two clips agree in both start 0 and id 9 and differ only in name, the unnamed one standing
    // first. A stable sort has to leave them in that order, which puts "second" at index 2, after
    // the clip at -50.
    Playlist p{"p", {clip(100, 7), clip(0, 9), clip(100, 3), clip(-50, 20), clip(0, 9, "second")}};
    p.sort();
    std::vector<std::pair<std::int64_t, std::uint64_t>> order;
    for (const auto& c : p.clips) order.emplace_back(c.start, c.id.value);
    EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{-50, 20}, {0, 9}, {0, 9}, {100, 3}, {100, 7}}));
    EXPECT_EQ(p.clips[2].name, "second");
}

TEST(TrackJson, DefaultsOfTheLastTenKeys) {
    Track t = Track::make(TrackId{2}, "Bass", TrackKind::Audio, ChannelFormat::Mono, Rgb{9, 9, 9});
    json::Value v;
    json::to_value_of(t, v);
    EXPECT_EQ(v.size(), 21u);
    // These ten of the 21 keys may be missing; the eleven left are the required ones.
    for (const char* key : {"hidden", "inactive", "frozen", "comments", "folder", "folder_open", "instrument",
                            "ticks_timebase", "elastic", "pinned"}) {
        v.erase(key);
    }
    t.hidden = true;  // the file's missing key gives false, not what the record held
    Track read;
    // Set against the default on purpose: the true expected below can then come only from the
    // reader, not from what the record held before.
    read.folder_open = false;
    ASSERT_TRUE(read_json(v, read));
    EXPECT_FALSE(read.hidden);
    EXPECT_TRUE(read.folder_open);
    EXPECT_FALSE(read.ticks_timebase);
    EXPECT_FALSE(read.folder || read.instrument || read.elastic);

    // The last of the required keys, so its absence is an error and not a default.
    v.erase("view");
    EXPECT_EQ(error_of<Track>(v.dump()), "missing field `view`");
}

// Nearly every field gets a value other than its default, so a key left out of the writer or the
// reader shows up as a difference.
TEST(TrackJson, EveryFieldRoundTrips) {
    Track t = Track::make(TrackId{2}, "Keys", TrackKind::Instrument, ChannelFormat::Surround51, Rgb{0, 128, 255});
    Clip c = Clip::midi("c", 100, midi::Sequence{});
    c.id = ClipId{5};
    t.playlists[0].mut().clips.push_back(c);
    t.playlists.push_back(Cow<Playlist>(Playlist{"alt", {c}}));
    t.active_playlist = 1;
    // Fit cannot be reached through track_height_from_id, but must survive in JSON.
    t.height = TrackHeight::Fit;
    t.lane_mut(AutoParam::Pan{1}).set_point(10, 0.5f);
    t.view = "pan2";
    t.hidden = t.inactive = t.frozen = t.pinned = t.ticks_timebase = true;
    t.comments = "line\nbreak";
    t.folder = TrackId{77};
    t.folder_open = false;
    t.instrument = Insert::make("synth");
    t.elastic = "polyphonic";
    const std::string text = compact(t);
    auto back = from_text<Track>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, t);
    // Writing the read track again has to give the same text, which checks the written form and
    // not only operator==.
    EXPECT_EQ(compact(*back), text);
}

TEST(TrackJson, ReadingErrors) {
    Track t = Track::make(TrackId{2}, "Bass", TrackKind::Audio, ChannelFormat::Mono, Rgb{9, 9, 9});
    json::Value base;
    json::to_value_of(t, base);
    // Starts from a fresh copy of the good value each time, so a case has exactly one bad key and
    // its error cannot come from an earlier case.
    const auto with = [&](const char* key, json::Value value) {
        json::Value v = base;
        v[key] = std::move(value);
        return error_of<Track>(v.dump());
    };
    // JSON takes the variant name exactly as written. The lower-case id that track_kind_from_id
    // accepts is an error here.
    EXPECT_EQ(with("kind", "audio"),
              "unknown variant `audio`, expected one of `Audio`, `Aux`, `Master`, `Midi`, `Instrument`, `Vca`, "
              "`Folder`, `Video`");
    EXPECT_EQ(with("height", "fit"),
              "unknown variant `fit`, expected one of `Micro`, `Mini`, `Small`, `Medium`, `Large`, `Jumbo`, "
              "`Extreme`, `Fit`");
    EXPECT_EQ(with("color", json::Value::parse("[1, 2, 256]")), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(with("active_playlist", -1), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(with("playlists", json::Value::parse(R"([{"name": "x"}])")), "missing field `clips`");
    // An inner array is a playlist in array form, with its fields by position; this one has a name
    // but no clips.
    EXPECT_EQ(with("playlists", json::Value::parse(R"([["x"]])")),
              "invalid length 1, expected struct Playlist with 2 elements");
    EXPECT_EQ(with("elastic", 3), "invalid type: integer `3`, expected a string");
    // In the array form the ninth element is the mixer, so the null there is reported as a bad
    // Mixer.
    EXPECT_EQ(error_of<Track>(R"([1, "a", "Audio", "Stereo", [1, 2, 3], "Medium", [], 0, null, []])"),
              "invalid type: null, expected struct Mixer");
    // The array ends after active_playlist, before the required mixer. The message counts all 21
    // fields, not just the required eleven.
    EXPECT_EQ(error_of<Track>(R"([1, "a", "Audio", "Stereo", [1, 2, 3], "Medium", [], 0])"),
              "invalid length 8, expected struct Track with 21 elements");
    auto arr = from_text<Playlist>(R"(["main", []])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->name, "main");
}

}  // namespace
}  // namespace quorvane::model
