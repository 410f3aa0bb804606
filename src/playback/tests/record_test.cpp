// Input ring, take ring, take writer and recorder, driven through the fake device.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "audio-io/decode.h"
#include "base/utf8.h"
#include "playback/record.h"
#include "support/files.h"
#include "support/patience.h"
#include "support/strangers_link.h"
#include "support/temp_dir.h"

namespace quorvane::playback {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

audio_io::AudioBuffer decode_file(const fs::path& p) {
    auto bytes = read_bytes(p);
    auto r = audio_io::decode(bytes, "wav");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? r->second : audio_io::AudioBuffer{};
}

TEST(TakeRing, CapacityIsFourSecondsRoundedUpAndCapped) {
    struct Case {
        std::uint32_t channels, rate;
        std::size_t capacity;
    };
    for (const Case& c : {Case{2, 48000, 524288}, Case{1, 48000, 262144}, Case{64, 768000, 33554432},
                          Case{0, 0, 2}, Case{1, 1, 4}}) {
        EXPECT_EQ(record::Shared::capacity_for(c.channels, c.rate), c.capacity) << c.channels << "@" << c.rate;
    }
    record::Shared s(2, 48000);
    EXPECT_EQ(s.mask, s.capacity - 1);
}

TEST(TakeRing, LostInputBecomesZerosAheadOfNewerInputAndOnlyWhileRecording) {
    auto shared = std::make_shared<record::Shared>(1, 1);  // capacity 4
    record::Producer p{shared};
    const float a[] = {1, 2, 3};
    p.push(a);  // not recording: nothing
    EXPECT_EQ(shared->write_index.load(), 0u);
    EXPECT_EQ(shared->dropped.load(), 0u);

    shared->recording = true;
    const float b[] = {1, 2, 3, 4, 5, 6};
    p.push(b);  // 4 fit, 2 owed
    EXPECT_EQ(shared->write_index.load(), 4u);
    EXPECT_EQ(shared->dropped.load(), 2u);
    EXPECT_EQ(p.owed, 2u);

    shared->read_index = 3;  // consumer freed three slots
    const float c[] = {7, 8};
    p.push(c);  // two zeros owed first, then one of the new samples
    EXPECT_EQ(shared->write_index.load(), 7u);
    EXPECT_EQ(shared->buffer[4 & shared->mask], 0.0f);
    EXPECT_EQ(shared->buffer[5 & shared->mask], 0.0f);
    EXPECT_EQ(shared->buffer[6 & shared->mask], 7.0f);
    EXPECT_EQ(shared->dropped.load(), 3u);
    EXPECT_EQ(p.owed, 1u);

    shared->recording = false;
    p.push(c);
    EXPECT_EQ(p.owed, 0u);
    EXPECT_EQ(shared->write_index.load(), 7u);
}

TEST(InputRing, KeepsHalfASecondAndDropsTheOldest) {
    InputRing ring(2, 8);  // limit 2 * 4 = 8 samples
    EXPECT_EQ(ring.limit(), 8u);
    EXPECT_EQ(InputRing(3, 0).limit(), 72000u);
    const float a[] = {1, 1, 2, 2, 3, 3};
    ring.push(a);
    const float b[] = {4, 4, 5, 5, 6, 6};
    ring.push(b);
    EXPECT_EQ(ring.queued(), 8u);
    std::vector<std::vector<float>> out(2, std::vector<float>(8, -1.0f));
    ring.pop_into(out, 8, 8);
    // Frames 3..6 remain; the last frame stays queued as the left side.
    EXPECT_EQ(out[0], (std::vector<float>{3, 4, 5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[1], out[0]);
    // Longer than the limit in one push: only the newest samples survive.
    std::vector<float> big(20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = float(i / 2);
    ring.push(big);
    EXPECT_EQ(ring.queued(), 8u);
}

TEST(InputRing, ResamplesByLinearInterpolationAcrossCalls) {
    InputRing ring(1, 44100);
    std::vector<float> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
    ring.push(ramp);
    std::vector<std::vector<float>> out(1, std::vector<float>(100));
    const double step = 44100.0 / 48000.0;
    std::size_t k = 0;
    for (int call = 0; call < 3; ++call) {
        ring.pop_into(out, 100, 48000);
        for (std::size_t i = 0; i < 100; ++i, ++k) {
            ASSERT_NEAR(out[0][i], double(k) * step, 1e-3) << k;
        }
    }
    // More output channels than input: the extra buffers stay silent.
    std::vector<std::vector<float>> two(2, std::vector<float>(4, 9.0f));
    ring.pop_into(two, 4, 48000);
    EXPECT_EQ(two[1], std::vector<float>(4, 0.0f));
}

// A reader that comes back after the whole queue's length of input hears the
// newest input at once, not input half a second old; a reader that keeps up
// loses nothing.
TEST(InputRing, AReaderBackFromAwayStartsAtTheNewestInput) {
    InputRing ring(1, 1000);  // limit 500 samples
    std::vector<float> ramp(800);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
    ring.push(ramp);
    std::vector<std::vector<float>> out(1, std::vector<float>(10));
    ring.pop_into(out, 10, 1000);
    // Frames 300..799 were queued; the call needs 10 frames and keeps 12.
    EXPECT_EQ(out[0][0], 788.0f);
    EXPECT_EQ(out[0][9], 797.0f);
    // Keeping up, in small pushes: every frame is heard, in order.
    std::vector<float> heard;
    for (int round = 0; round < 4; ++round) {
        std::vector<float> next(5);
        for (std::size_t i = 0; i < next.size(); ++i) next[i] = float(800 + 5 * round + int(i));
        ring.push(next);
        ring.pop_into(out, 5, 1000);
        heard.insert(heard.end(), out[0].begin(), out[0].begin() + 5);
    }
    for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], float(798 + i)) << i;
}

// The input callback and the player's audio thread are separate clients of
// the audio server and may run at the same moment: pushes made while a read
// runs are never lost, so the live input has no gaps.
TEST(InputRing, AWriterAndAReaderAtTheSameTimeLoseNothing) {
    InputRing ring(1, 48000);
    constexpr std::size_t kChunk = 256;
    constexpr std::size_t kChunks = 4000;
    std::atomic<std::size_t> consumed{0};
    std::atomic<bool> reader_done{false};
    std::thread writer([&] {
        std::vector<float> chunk(kChunk);
        for (std::size_t k = 0; k < kChunks && !reader_done.load(); ++k) {
            // Stay well inside the half second, as a running reader keeps it.
            while (k * kChunk > consumed.load() + 8 * kChunk && !reader_done.load()) std::this_thread::yield();
            for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = float(1 + k * kChunk + i);
            ring.push(chunk);
        }
    });
    std::vector<std::vector<float>> out(1, std::vector<float>(kChunk));
    float last = 0.0f;
    std::size_t jumps = 0;
    const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
    while (last < float(kChunks * kChunk - 2) && std::chrono::steady_clock::now() < until) {
        ring.pop_into(out, kChunk, 48000);
        for (float v : out[0]) {
            if (v == 0.0f) continue;  // ran dry: silence, no data lost
            if (v != last + 1.0f) ++jumps;
            last = v;
        }
        consumed.store(static_cast<std::size_t>(last));
    }
    reader_done.store(true);
    writer.join();
    EXPECT_EQ(jumps, 0u);
    EXPECT_GE(last, float(kChunks * kChunk - 2));
}

TEST(TakeWriter, HeaderIsValidAtEveryRewriteAndChannelsFollowTheList) {
    test::TempDir dir("pb-take");
    const fs::path p = dir.path() / "sub" / "t.wav";
    auto w = TakeWriter::create(model::TrackId{1}, {1, 1, 5}, p, 48000);
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_EQ(fs::file_size(p), TakeWriter::kHeaderBytes);
    EXPECT_EQ(decode_file(p).frames(), 0u);
    const float frames[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};  // two whole frames of 2, one stray sample
    w->write(frames, 2);
    EXPECT_EQ(w->frames(), 2u);
    w->write_header();
    auto buf = decode_file(p);
    ASSERT_EQ(buf.channels.size(), 3u);
    EXPECT_EQ(buf.channels[0], (std::vector<float>{0.2f, 0.4f}));
    EXPECT_EQ(buf.channels[1], buf.channels[0]);          // named twice, written twice
    EXPECT_EQ(buf.channels[2], (std::vector<float>{0, 0}));  // beyond the input: silence
    EXPECT_EQ(fs::file_size(p), TakeWriter::kHeaderBytes + 2 * 3 * 4);
}

TEST(TakeWriter, NeverTruncatesOrFollowsALinkAndReportsBadTakes) {
    test::TempDir dir("pb-take");
    const fs::path existing = dir.path() / "old.wav";
    { std::ofstream(existing) << "precious"; }
    auto w = TakeWriter::create(model::TrackId{1}, {0}, existing, 48000);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), existing.string() + ": File exists");
    EXPECT_EQ(read_bytes(existing).size(), 8u);

    const fs::path target = dir.path() / "target";
    { std::ofstream(target) << "x"; }
    const fs::path link = dir.path() / "link.wav";
    fs::create_symlink(target, link);
    EXPECT_FALSE(TakeWriter::create(model::TrackId{1}, {0}, link, 48000).has_value());
    EXPECT_EQ(fs::file_size(target), 1u);
    const fs::path dangling = dir.path() / "dangling.wav";
    fs::create_symlink(dir.path() / "nowhere", dangling);
    EXPECT_FALSE(TakeWriter::create(model::TrackId{1}, {0}, dangling, 48000).has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

    const fs::path norate = dir.path() / "norate.wav";
    auto bad = TakeWriter::create(model::TrackId{1}, {0}, norate, 0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), norate.string() + ": audio encode failed: a WAV needs channels and a sample rate");
}

FakeDevice::Setup input_setup(std::expected<StreamConfig, std::string> config) {
    FakeDevice::Setup s;
    s.input_default = std::move(config);
    return s;
}

struct FakeInput {
    FakeDevice device{input_setup(StreamConfig{2, 48000, SampleFormat::F32})};
    std::unique_ptr<Recorder> rec;
    FakeInput() {
        auto r = Recorder::open(device);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        if (r) rec = std::move(*r);
    }
    // `frames` stereo frames: left k, right -k, counting from `from`.
    void feed(std::size_t from, std::size_t frames) {
        std::vector<float> buf(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            buf[2 * i] = float(from + i);
            buf[2 * i + 1] = -float(from + i);
        }
        ASSERT_TRUE(device.run_input(buf));
    }
};

// A take's folder is walked as every output's: another user's link in a
// shared sticky folder is neither followed to make the take's folders nor to
// make the take, wherever on the path it stands; the user's own link is.
TEST(TakeWriter, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
    test::TempDir dir("pb-take");
    test::StrangersLink planted;
    ASSERT_TRUE(test::plant_strangers_link(dir.path(), "Song", planted));
    const fs::path& shared = planted.shared;
    const fs::path& target = planted.target;
    fs::create_directory(target / "Audio Files");

    for (const fs::path& take : {shared / "Song" / "Audio Files" / "Audio 1_01.wav",
                                 shared / "Song" / "New" / "Audio Files" / "Audio 1_01.wav"}) {
        SCOPED_TRACE(take.string());
        auto w = TakeWriter::create(model::TrackId{1}, {0}, take, 48000);
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error(), take.string() + ": belongs to another user");
    }
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path take = shared / "Song" / "Audio Files" / "Audio 2_01.wav";
    auto armed = in.rec->arm({{model::TrackId{2}, {0}, take}});
    ASSERT_FALSE(armed.has_value());
    EXPECT_EQ(armed.error(), take.string() + ": belongs to another user");
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(target)) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{(target / "Audio Files").string()}) << "written through the link";

    fs::create_directory_symlink(target, shared / "mine");
    auto mine = TakeWriter::create(model::TrackId{1}, {0}, shared / "mine" / "New" / "Audio 1_01.wav", 48000);
    ASSERT_TRUE(mine.has_value()) << mine.error();
    EXPECT_EQ(fs::file_size(target / "New" / "Audio 1_01.wav"), TakeWriter::kHeaderBytes);
}

// An empty take is removed from the folder it was made in, even when its
// path leads elsewhere by the time recording stops.
TEST(Recorder, AnEmptyTakeIsRemovedFromTheFolderItWasMadeIn) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path walked = dir.path() / "Audio Files";
    const fs::path moved = dir.path() / "Audio Files.walked";
    const fs::path other = dir.path() / "other";
    fs::create_directory(other);
    { std::ofstream(other / "t.wav") << "theirs"; }
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, walked / "t.wav"}}).has_value());
    fs::rename(walked, moved);
    fs::create_directory_symlink(other, walked);
    const TakeResult done = in.rec->finish();
    EXPECT_TRUE(done.takes.empty());
    EXPECT_FALSE(fs::exists(moved / "t.wav"));
    EXPECT_EQ(read_bytes(other / "t.wav").size(), 6u) << "another folder's file was removed";
}

// A take without frames is removed only while its name still leads to the
// file the writer made: a user's file that took the name meanwhile stays,
// whichever way it came there.
TEST(Recorder, AnEmptyTakeRemovesOnlyItsOwnFile) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path folder = dir.path() / "Audio Files";
    struct Case {
        const char* what;
        // Done to the take's name while it records.
        void (*swap)(const fs::path& take);
        bool users_file;
    };
    const Case cases[] = {
        {"untouched: the writer's own file goes", [](const fs::path&) {}, false},
        {"removed, a user's file made under the name",
         [](const fs::path& t) {
             fs::remove(t);
             std::ofstream(t) << "theirs";
         },
         true},
        {"moved away, a user's file renamed in",
         [](const fs::path& t) {
             fs::rename(t, t.parent_path() / "moved.wav");
             std::ofstream(t.parent_path() / "mine.tmp") << "theirs";
             fs::rename(t.parent_path() / "mine.tmp", t);
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path take = folder / fmt::format("T_{:02}.wav", ++n);
        ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, take}}).has_value());
        c.swap(take);
        const TakeResult done = in.rec->finish();
        EXPECT_TRUE(done.takes.empty());
        if (c.users_file) {
            ASSERT_TRUE(fs::exists(take)) << "the user's file was removed";
            EXPECT_EQ(read_bytes(take).size(), 6u);
        } else {
            EXPECT_FALSE(fs::exists(take));
        }
    }
}

// Every name a take's parts may take fits the file name limit of 255 bytes,
// cut at a character boundary, and still tells its part; so a take whose
// first file is named at the limit records its next files instead of losing
// the rest of the pass to "File name too long".
TEST(TakeWriter, PartNamesFitTheFileNameLimit) {
    const auto repeat = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string letter = "\xF0\x9D\x90\x80";  // U+1D400, a letter of four bytes
    const struct {
        const char* what;
        std::string stem;
    } cases[] = {
        {"61 four-byte letters and abc, numbered (254 bytes with .wav)", repeat(letter, 61) + "abc_01"},
        {"64 four-byte letters: a track name at its longest, unsanitized", repeat(letter, 64) + "_07"},
        {"251 ASCII letters", std::string(251, 'a')},
        {"a stem as the planner makes it now (200 bytes)", repeat(letter, 50) + "_1234567"},
        {"short", "Audio 1_07"},
    };
    const std::uint32_t parts[] = {2, 3, 9, 10, 999, 1000, 4294967295u};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path first = fs::path("/takes") / (c.stem + ".wav");
        EXPECT_EQ(TakeWriter::part_path(first, 1), first);
        for (const std::uint32_t part : parts) {
            const fs::path p = TakeWriter::part_path(first, part);
            const std::string name = p.filename().native();
            const std::string tail = fmt::format("-{}.wav", part);
            SCOPED_TRACE(name);
            EXPECT_EQ(p.parent_path(), fs::path("/takes"));
            EXPECT_LE(name.size(), 255u);
            EXPECT_TRUE(base::is_valid_utf8(name));
            ASSERT_TRUE(name.ends_with(tail));
            const std::string kept = name.substr(0, name.size() - tail.size());
            // Only as much as the limit asks is cut, and from the end.
            EXPECT_TRUE(c.stem.starts_with(kept));
            EXPECT_GT(kept.size() + tail.size() + 4, std::min<std::size_t>(c.stem.size() + tail.size(), 255u));
        }
    }

    // Recorded: the parts of a take whose first name is 254 bytes.
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path take = dir.path() / (repeat(letter, 61) + "abc_01.wav");
    ASSERT_EQ(take.filename().native().size(), 254u);
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, take, TakeLimits{1000, TakeLimits::kNone}}}).has_value());
    in.feed(0, 3500);
    const TakeResult done = in.rec->finish();
    EXPECT_FALSE(done.error.has_value()) << *done.error;
    ASSERT_EQ(done.takes.size(), 4u);
    std::uint64_t frames = 0;
    for (const FinishedTake& t : done.takes) {
        EXPECT_LE(t.path.filename().native().size(), 255u);
        EXPECT_EQ(t.offset, frames);
        frames += decode_file(t.path).frames();
    }
    EXPECT_EQ(frames, 3500u) << "every sample of the pass is kept";
}

TEST(Recorder, RecordsTakesAndDeletesEmptyOnes) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    EXPECT_EQ(in.rec->name(), "Fake In");
    EXPECT_EQ(in.rec->channels(), 2u);
    in.feed(0, 100);  // before arming: discarded from the take ring
    const fs::path a = dir.path() / "Audio Files" / "A_01.wav";
    const fs::path b = dir.path() / "Audio Files" / "B_01.wav";
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {1, 0}, a}, {model::TrackId{2}, {0}, b}}).has_value());
    EXPECT_EQ(in.rec->arm({}).error(), "already recording");
    for (std::size_t k = 0; k < 10; ++k) in.feed(k * 480, 480);
    auto result = in.rec->finish();
    EXPECT_FALSE(result.error.has_value());
    ASSERT_EQ(result.takes.size(), 2u);
    EXPECT_EQ(result.takes[0].track, model::TrackId{1});
    EXPECT_EQ(result.takes[0].path, a);
    auto ta = decode_file(a);
    ASSERT_EQ(ta.channels.size(), 2u);
    ASSERT_EQ(ta.frames(), 4800u);
    for (std::size_t i = 0; i < 4800; ++i) {
        ASSERT_EQ(ta.channels[0][i], -float(i));
        ASSERT_EQ(ta.channels[1][i], float(i));
    }
    EXPECT_EQ(decode_file(b).frames(), 4800u);

    // A second pass with no input: its take is deleted and not returned.
    const fs::path c = dir.path() / "Audio Files" / "A_02.wav";
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, c}}).has_value());
    result = in.rec->finish();
    EXPECT_TRUE(result.takes.empty());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_FALSE(fs::exists(c));
    // finish without arm.
    result = in.rec->finish();
    EXPECT_TRUE(result.takes.empty());
    EXPECT_FALSE(result.error.has_value());
}

// The take is handed back with the descriptor it was written through: the
// file read back is the one written, whatever took its name meanwhile.
TEST(Recorder, HandsBackTheDescriptorOfTheFileItWrote) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path take = dir.path() / "Audio Files" / "A_01.wav";
    const fs::path moved = dir.path() / "Audio Files" / "moved.wav";
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, take}}).has_value());
    in.feed(0, 480);
    fs::rename(take, moved);
    { std::ofstream(take) << "theirs"; }
    const TakeResult done = in.rec->finish();
    ASSERT_EQ(done.takes.size(), 1u);
    ASSERT_TRUE(done.takes[0].file.valid());
    struct stat held {};
    struct stat written {};
    ASSERT_EQ(::fstat(done.takes[0].file.get(), &held), 0);
    ASSERT_EQ(::stat(moved.c_str(), &written), 0);
    EXPECT_EQ(held.st_ino, written.st_ino);
    EXPECT_EQ(held.st_dev, written.st_dev);
    EXPECT_EQ(static_cast<std::uint64_t>(held.st_size), TakeWriter::kHeaderBytes + 480 * 4);
    EXPECT_EQ(decode_file(moved).frames(), 480u);
}

TEST(Recorder, ReportsLostInputInWholeMilliseconds) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path x = dir.path() / "x.wav";
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, x}}).has_value());
    // One callback brings the ring's whole capacity and 4801 frames more
    // (the disk "stalled" for that long): those frames find no room.
    const std::size_t cap_frames = in.rec->shared()->capacity / 2;
    in.feed(0, cap_frames + 4801);
    auto& shared = *in.rec->shared();
    while (shared.read_index.load() != shared.write_index.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    in.feed(cap_frames + 4801, 10000);  // the owed zeros go in first
    auto result = in.rec->finish();
    EXPECT_EQ(result.error, "100 ms of input lost: the disk was too slow");
    ASSERT_EQ(result.takes.size(), 1u);
    const auto take = decode_file(x);
    ASSERT_EQ(take.frames(), cap_frames + 4801 + 10000);
    EXPECT_EQ(take.channels[0][cap_frames - 1], float(cap_frames - 1));
    EXPECT_EQ(take.channels[0][cap_frames], 0.0f);
    EXPECT_EQ(take.channels[0][cap_frames + 4800], 0.0f);
    // The samples after the loss keep their timing.
    EXPECT_EQ(take.channels[0][cap_frames + 4801], float(cap_frames + 4801));
    // Less than one frame's worth reports nothing.
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, dir.path() / "y.wav"}}).has_value());
    in.rec->shared()->dropped.fetch_add(1);
    EXPECT_FALSE(in.rec->finish().error.has_value());
}

// A take that hits a full disk (here the file size limit, which fails writes
// the same way) stops with the file's name and the system's text, keeps every
// whole frame that reached it, and the other take records on. Run in a child
// process: the limit applies to the whole process.
TEST(Recorder, AFullDiskStopsOneTakeAndKeepsWhatItWrote) {
    test::TempDir dir("pb-rec-full");
    const fs::path wide = dir.path() / "wide.wav";
    const fs::path narrow = dir.path() / "narrow.wav";
    // Room for 1000 stereo frames of the wide take; the mono take stays below it.
    constexpr rlim_t kLimit = TakeWriter::kHeaderBytes + 8 * 1000 + 5;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        FakeInput in;
        if (!in.rec || !in.rec->arm({{model::TrackId{1}, {0, 1}, wide}, {model::TrackId{2}, {0}, narrow}}))
            ::_exit(4);
        in.feed(0, 1500);
        const auto result = in.rec->finish();
        if (result.takes.size() != 2) ::_exit(5);
        if (result.error != wide.string() + ": " + std::strerror(EFBIG)) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto cut = decode_file(wide);
    ASSERT_EQ(cut.frames(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(cut.channels[1][i], -float(i)) << i;
    const auto whole = decode_file(narrow);
    ASSERT_EQ(whole.frames(), 1500u);
    EXPECT_EQ(whole.channels[0][1499], 1499.0f);
}

// A pass longer than a take file may be goes on in next files of the same
// take, each whole with its own header, the samples continuing without a gap
// or a repeat; a name already taken is passed over and left alone. Each file
// comes back with its part number and where it starts in the pass.
TEST(Recorder, ALongPassGoesOnInNextFilesOfTheSameTake) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path a = dir.path() / "Audio Files" / "A_01.wav";
    const fs::path b = dir.path() / "Audio Files" / "B_01.wav";
    fs::create_directories(a.parent_path());
    { std::ofstream(dir.path() / "Audio Files" / "B_01-2.wav") << "theirs"; }
    ASSERT_TRUE(in.rec
                    ->arm({{model::TrackId{1}, {0, 1}, a, TakeLimits{1000, TakeLimits::kNone}},
                           {model::TrackId{2}, {1}, b, TakeLimits{1500, TakeLimits::kNone}}})
                    .has_value());
    // Pieces that end across the files' ends.
    for (std::size_t k = 0; k < 5; ++k) in.feed(k * 700, 700);
    const TakeResult done = in.rec->finish();
    EXPECT_FALSE(done.error.has_value()) << *done.error;
    struct Want {
        model::TrackId track;
        const char* name;
        std::uint32_t part;
        std::uint64_t offset;
        std::size_t frames;
    };
    const Want want[] = {
        {model::TrackId{1}, "A_01.wav", 0, 0, 1000},    {model::TrackId{1}, "A_01-2.wav", 1, 1000, 1000},
        {model::TrackId{1}, "A_01-3.wav", 2, 2000, 1000}, {model::TrackId{1}, "A_01-4.wav", 3, 3000, 500},
        {model::TrackId{2}, "B_01.wav", 0, 0, 1500},    {model::TrackId{2}, "B_01-3.wav", 1, 1500, 1500},
        {model::TrackId{2}, "B_01-4.wav", 2, 3000, 500},
    };
    ASSERT_EQ(done.takes.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const Want& w = want[i];
        const FinishedTake& t = done.takes[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(t.track, w.track);
        EXPECT_EQ(t.path, dir.path() / "Audio Files" / w.name);
        EXPECT_EQ(t.part, w.part);
        EXPECT_EQ(t.offset, w.offset);
        EXPECT_TRUE(t.file.valid());
        const auto audio = decode_file(t.path);
        ASSERT_EQ(audio.frames(), w.frames);
        // Left is the frame's number in the pass, right its negative.
        const bool stereo = w.track == model::TrackId{1};
        ASSERT_EQ(audio.channels.size(), stereo ? 2u : 1u);
        for (std::size_t f = 0; f < w.frames; ++f) {
            const float n = float(w.offset + f);
            ASSERT_EQ(audio.channels[0][f], stereo ? n : -n) << f;
            if (stereo) {
                ASSERT_EQ(audio.channels[1][f], -n) << f;
            }
        }
    }
    EXPECT_EQ(read_bytes(dir.path() / "Audio Files" / "B_01-2.wav").size(), 6u);
    EXPECT_FALSE(fs::exists(dir.path() / "Audio Files" / "A_01-5.wav"));
}

// A pass stops at the room the session has: the takes keep what came before
// the limit, nothing after it, and the pass ends saying why.
TEST(Recorder, APassStopsAtItsLimitAndSaysSo) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path a = dir.path() / "A_01.wav";
    const fs::path b = dir.path() / "B_01.wav";
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, a, TakeLimits{60000, 96000}},
                             {model::TrackId{2}, {1}, b, TakeLimits{TakeLimits::kNone, 96000}}})
                    .has_value());
    in.feed(0, 150000);
    const TakeResult done = in.rec->finish();
    EXPECT_EQ(done.error, "the takes stopped after 0:00:02: the session can hold no more audio");
    ASSERT_EQ(done.takes.size(), 3u);
    EXPECT_EQ(decode_file(a).frames(), 60000u);
    const auto rest = decode_file(done.takes[1].path);
    ASSERT_EQ(rest.frames(), 36000u);
    EXPECT_EQ(rest.channels[0].back(), 95999.0f);
    EXPECT_EQ(decode_file(b).frames(), 96000u);

    // Under the limit nothing is said.
    ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, dir.path() / "C_01.wav", TakeLimits{TakeLimits::kNone, 96000}}})
                    .has_value());
    in.feed(0, 95999);
    const TakeResult under = in.rec->finish();
    EXPECT_FALSE(under.error.has_value()) << *under.error;
    EXPECT_FALSE(under.full);
}

// A take that holds all the pass may hold has stopped, whether or not input
// came after: the pass is ended as soon as the input reaches the limit, so
// its last block often ends exactly there. The blocks are fed by the test,
// the last one ending one frame short of the limit, at it, or past it, with
// the limit inside a file or at a file's end.
TEST(Recorder, ATakeHoldingThePassLimitHasStoppedWhereverTheLastBlockEnds) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    constexpr std::uint64_t kPass = 96000;
    constexpr std::size_t kBlock = 1024;  // not a divisor of the limit
    struct Case {
        const char* name;
        std::uint64_t file_frames;
        std::uint64_t fed;
        bool full;
    };
    const Case cases[] = {
        {"one short", TakeLimits::kNone, kPass - 1, false},
        {"exactly at", TakeLimits::kNone, kPass, true},
        {"one past", TakeLimits::kNone, kPass + 1, true},
        {"one short, two files", kPass / 2, kPass - 1, false},
        {"exactly at a file's end", kPass / 2, kPass, true},
        {"one past a file's end", kPass / 2, kPass + 1, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path take = dir.path() / fmt::format("T{}_01.wav", ++n);
        ASSERT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, take, TakeLimits{c.file_frames, kPass}}}).has_value());
        for (std::uint64_t at = 0; at < c.fed; at += kBlock)
            in.feed(static_cast<std::size_t>(at), static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, c.fed - at)));
        const TakeResult done = in.rec->finish();
        EXPECT_EQ(done.full, c.full);
        if (c.full) {
            EXPECT_EQ(done.error, "the takes stopped after 0:00:02: the session can hold no more audio");
        } else {
            EXPECT_FALSE(done.error.has_value()) << *done.error;
        }
        // What came before the limit is kept, in as many files as it fills.
        const std::uint64_t kept = std::min(c.fed, kPass);
        const std::size_t files = c.file_frames == TakeLimits::kNone ? 1 : 2;
        ASSERT_EQ(done.takes.size(), files);
        std::uint64_t frames = 0;
        for (const FinishedTake& t : done.takes) {
            const auto audio = decode_file(t.path);
            ASSERT_EQ(audio.channels.size(), 1u);
            EXPECT_EQ(audio.channels[0].front(), float(t.offset));
            frames += audio.frames();
        }
        EXPECT_EQ(frames, kept);
        EXPECT_FALSE(fs::exists(TakeWriter::part_path(take, static_cast<std::uint32_t>(files) + 1)));
    }
}

TEST(Recorder, FailsToArmOnAnUnwritableTakeAndKeepsEarlierFiles) {
    test::TempDir dir("pb-rec");
    FakeInput in;
    ASSERT_TRUE(in.rec);
    const fs::path ok = dir.path() / "ok.wav";
    const fs::path blocker = dir.path() / "file";
    { std::ofstream(blocker) << "x"; }
    const fs::path bad = blocker / "take.wav";
    auto r = in.rec->arm({{model::TrackId{1}, {0}, ok}, {model::TrackId{2}, {0}, bad}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(bad.string() + ": ")) << r.error();
    EXPECT_EQ(fs::file_size(ok), TakeWriter::kHeaderBytes);
    EXPECT_TRUE(in.rec->arm({{model::TrackId{1}, {0}, dir.path() / "again.wav"}}).has_value());
}

TEST(Recorder, OpenFailures) {
    NullDevice none;
    EXPECT_EQ(Recorder::open(none).error(), "no audio input device");
    FakeDevice i16(input_setup(StreamConfig{2, 48000, SampleFormat::I16}));
    EXPECT_EQ(Recorder::open(i16).error(), "unsupported input sample format I16");
    FakeDevice::Setup broken_setup;
    broken_setup.input_build_error = std::string(device_error::kStreamConfigNotSupported);
    FakeDevice broken(broken_setup);
    EXPECT_EQ(Recorder::open(broken).error(), device_error::kStreamConfigNotSupported);
    FakeDevice::Setup unnamed_setup;
    unnamed_setup.input = DeviceInfo{""};
    FakeDevice unnamed(unnamed_setup);
    auto r = Recorder::open(unnamed);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)->name(), "Input");
}

}  // namespace
}  // namespace quorvane::playback
