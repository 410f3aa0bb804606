/*
 * Checks how source and video records are read from and written to JSON, and how decoded audio is
 * held in memory. The JSON tests parse text, compare fields or exact error messages, and write the
 * record back in compact form. The later tests build peak data from a small buffer and place
 * shared audio in a pool keyed by source id. The warning log is one shared instance, so a test
 * that counts warnings must empty it first.
 */
#include "model/source.h"

#include <limits>

#include <gtest/gtest.h>

#include "audio-io/file_format_json.h"
#include "test_records.h"

namespace quorvane::model {
namespace {

using testing::compact;
using testing::error_of;
using testing::from_text;

// The channels differ in length and level, so swapped or merged channels would show. The single
// 0.9 at sample 10 gives the first one a known maximum.
audio_io::AudioBuffer two_channels() {
    audio_io::AudioBuffer b;
    b.sample_rate = 48000;
    b.channels = {std::vector<float>(100, 0.25f), std::vector<float>(70, -0.5f)};
    b.channels[0][10] = 0.9f;
    return b;
}

TEST(Source, MissingTimeReferenceAndUnsavedTakeTheirDefaults) {
    // Only the last two fields are left out. Reading fills them in, and writing always puts them
    // in the text.
    auto s = from_text<Source>(R"({"id": 4, "name": "kick", "path": "Audio Files/kick.wav", "channels": 2,
                                   "frames": 48000, "sample_rate": 44100, "format": "Wav"})");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->time_reference, 0u);
    EXPECT_FALSE(s->unsaved);
    EXPECT_EQ(compact(*s), R"({"id":4,"name":"kick","path":"Audio Files/kick.wav","channels":2,"frames":48000,)"
                           R"("sample_rate":44100,"format":"Wav","time_reference":0,"unsaved":false})");
    // A record may also be an array in field order. Seven of the nine elements are enough, because
    // the two missing at the end have defaults.
    auto arr = from_text<Source>(R"([4, "kick", "/abs/kick.aif", 1, 10, 48000, "Aiff"])");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(arr->format, audio_io::FileFormat::Aiff);
}

TEST(Source, EveryFieldRoundTrips) {
    // 65535 and 18446744073709551615 are the largest 16-bit and 64-bit unsigned values. The latter
    // would lose digits if it passed through a double.
    Source s{SourceId{9}, "vox", "/x/vox.flac", 65535, 18446744073709551615ull, 192000,
             audio_io::FileFormat::Flac, 123456789, true};
    auto back = from_text<Source>(compact(s));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
}

TEST(Source, ReadingErrors) {
    // A valid beginning shared by the object cases, so the first error met is the one in the part
    // that follows.
    const std::string head = R"({"id": 4, "name": "k", "path": "p", )";
    // Messages are compared in full, so any rewording shows up here. 70000 fails because it
    // exceeds 65535, and "wav" because format names are case-sensitive. Six array elements are too
    // few since the seventh, the format, has no default.
    const std::pair<std::string, std::string> cases[] = {
        {head + R"("channels": 70000, "frames": 1, "sample_rate": 1, "format": "Wav"})",
         "invalid value: integer `70000`, expected u16"},
        {head + R"("channels": 1, "frames": -1, "sample_rate": 1, "format": "Wav"})",
         "invalid value: integer `-1`, expected u64"},
        {head + R"("channels": 1, "frames": 1, "sample_rate": 1, "format": "wav"})",
         "unknown variant `wav`, expected one of `Wav`, `Aiff`, `Flac`, `Mp3`, `Ogg`, `Aac`, `Alac`, `Caf`, `Other`"},
        {head + R"("channels": 1, "frames": 1, "sample_rate": 1})", "missing field `format`"},
        {R"([4, "k", "p", 1, 1, 1])", "invalid length 6, expected struct Source with 9 elements"},
        {R"("kick")", "invalid type: string \"kick\", expected struct Source"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of<Source>(text), message) << text;
}

TEST(FileFormatJson, EveryNameRoundTrips) {
    using audio_io::FileFormat;
    // The list is written by hand; a new format is tested only once it is added here.
    for (FileFormat f : {FileFormat::Wav, FileFormat::Aiff, FileFormat::Flac, FileFormat::Mp3, FileFormat::Ogg,
                         FileFormat::Aac, FileFormat::Alac, FileFormat::Caf, FileFormat::Other}) {
        const std::string text = compact(f);
        // Ties the JSON text to `file_format_name`, so the two spellings cannot drift apart.
        EXPECT_EQ(text, "\"" + std::string(audio_io::file_format_name(f)) + "\"");
        auto back = from_text<FileFormat>(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, f);
    }
    // A format can also be read from an object with its name as the only key and null as the
    // value.
    EXPECT_EQ(from_text<FileFormat>(R"({"Caf": null})").value(), FileFormat::Caf);
}

TEST(VideoSource, OnlyIdNameAndPathAreRequired) {
    auto v = from_text<VideoSource>(R"({"id": 2, "name": "cut", "path": "cut.mov"})");
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->width, 0u);
    EXPECT_EQ(v->height, 0u);
    EXPECT_EQ(v->frame_rate, 0.0);
    EXPECT_EQ(v->duration, 0.0);
    EXPECT_EQ(v->codec, "");
    EXPECT_EQ(compact(*v), R"({"id":2,"name":"cut","path":"cut.mov","width":0,"height":0,"frame_rate":0.0,)"
                           R"("duration":0.0,"codec":""})");
    EXPECT_EQ(error_of<VideoSource>(R"({"id": 2, "name": "cut"})"), "missing field `path`");
    // The array form reports its length, while the object form above names the missing field.
    EXPECT_EQ(error_of<VideoSource>(R"([2, "cut"])"), "invalid length 2, expected struct VideoSource with 8 elements");

    // The long frame rate is compared exactly, so writing must keep enough digits to restore the
    // same double.
    VideoSource full{SourceId{3}, "m", "/m.mp4", 1920, 1080, 29.97002997002997, 12.5, "h264"};
    auto back = from_text<VideoSource>(compact(full));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
}

TEST(VideoSource, NonFiniteNumbersAreWrittenAsZero) {
    // Throws away warnings left by earlier tests, which would otherwise be included in the count
    // below.
    testing::WarningLog::instance().take();
    VideoSource v{SourceId{3}, "m", "/m.mp4", 1, 1, std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<double>::infinity(), ""};
    const std::string text = compact(v);
    EXPECT_NE(text.find(R"("frame_rate":0.0,"duration":0.0)"), std::string::npos) << text;
    // One warning for each replaced number: the NaN frame rate and the infinite duration. JSON has
    // no way to write either.
    EXPECT_EQ(testing::WarningLog::instance().take().size(), 2u);
}

TEST(SourceAudio, OneOverviewPerChannelInOrder) {
    const auto buffer = two_channels();
    const SourceAudio a = SourceAudio::make(buffer);
    EXPECT_EQ(a.audio(), buffer);
    ASSERT_EQ(a.peaks().size(), 2u);
    EXPECT_EQ(a.peaks()[0], audio_io::Peaks::build(buffer.channels[0]));
    EXPECT_EQ(a.peaks()[1], audio_io::Peaks::build(buffer.channels[1]));
    // The first entry of the finest checked level covers sample 10, so its maximum is 0.9 and not
    // the surrounding 0.25.
    EXPECT_EQ(a.peaks()[0].levels[0][0].max, 0.9f);
    EXPECT_EQ(a.peaks()[1].len, 70u);

    audio_io::AudioBuffer odd;
    // An empty channel still gets its own peaks entry, without levels, so that peak and channel
    // indices keep matching.
    odd.channels = {{}, {0.5f}};
    const SourceAudio b = SourceAudio::make(odd);
    ASSERT_EQ(b.peaks().size(), 2u);
    EXPECT_TRUE(b.peaks()[0].levels.empty());
    EXPECT_TRUE(SourceAudio::make(audio_io::AudioBuffer{}).peaks().empty());
}

TEST(SourcePool, MapOperations) {
    SourcePool pool;
    EXPECT_TRUE(pool.empty());
    const auto a = SourceAudio::make_shared(two_channels());
    const auto b = SourceAudio::make_shared(two_channels());
    // Id 5 goes in before id 2 so that iterating in id order can be told apart from insertion
    // order.
    pool.insert(SourceId{5}, a);
    pool.insert(SourceId{2}, b);
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.find(SourceId{5}), a.get());
    EXPECT_EQ(pool.find(SourceId{9}), nullptr);
    EXPECT_EQ(pool.begin()->first, SourceId{2});  // id order
    pool.insert(SourceId{5}, b);                  // replaces
    EXPECT_EQ(pool.find(SourceId{5}), b.get());
    EXPECT_EQ(pool.size(), 2u);
    // The result tells whether an entry was there, so a repeated removal returns false and changes
    // nothing.
    EXPECT_TRUE(pool.remove(SourceId{2}));
    EXPECT_FALSE(pool.remove(SourceId{2}));
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.shared(SourceId{5}), b);
    EXPECT_EQ(pool.shared(SourceId{2}), nullptr);
}

TEST(SourcePool, EqualityIsIdentityOfTheSharedAudio) {
    const auto decoded = SourceAudio::make_shared(two_channels());
    const auto decoded_again = SourceAudio::make_shared(two_channels());
    SourcePool pool;
    pool.insert(SourceId{1}, decoded);

    const SourcePool copy = pool;
    EXPECT_EQ(copy, pool);
    EXPECT_EQ(copy.find(SourceId{1}), pool.find(SourceId{1}));

    SourcePool separate;
    separate.insert(SourceId{1}, decoded_again);
    EXPECT_NE(separate, pool);  // same samples, decoded separately

    SourcePool same_entries;
    same_entries.insert(SourceId{1}, decoded);
    EXPECT_EQ(same_entries, pool);  // a different map holding the same audio

    SourcePool other_id;
    // The audio is the same object but the id differs; equality needs both to match.
    other_id.insert(SourceId{2}, decoded);
    EXPECT_NE(other_id, pool);
    EXPECT_EQ(SourcePool{}, SourcePool{});

    // Changing a copy leaves the original alone and shares the audio.
    SourcePool changed = pool;
    // The write gives `changed` a map of its own, whose entry for id 1 still points to the same
    // audio.
    changed.insert(SourceId{3}, decoded_again);
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(changed.find(SourceId{1}), decoded.get());
    // decoded, the map of pool and copy (one map, shared), same_entries, other_id, changed
    EXPECT_EQ(decoded.use_count(), 5);
}

}  // namespace
}  // namespace quorvane::model
