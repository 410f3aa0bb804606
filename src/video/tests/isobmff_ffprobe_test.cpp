// Movies made by ffmpeg at test time, read by our demuxer and compared field
// by field with what ffprobe reports for the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "video/isobmff/demux.h"
#include "video/movie.h"
#include "support/run_tool.h"

namespace fs = std::filesystem;
using namespace quorvane::video;
namespace iso = quorvane::video::isobmff;

namespace {

using quorvane::test::run_tool;

// Makes a set of short movies with ffmpeg once for the suite, then opens them with the demuxer and
// compares the results with ffprobe's output. A row of the fixture table holds both the encoder
// arguments and the values expected back. The suite setup records whether each ffmpeg run
// succeeded, and the test asserts that record before it opens the file. ffprobe is asked for
// stream fields and for packets; the packets are read once with the edit list ignored, to check
// the sample index, and once with it applied, to check presentation times.
struct Fixture {
    std::string name;
    std::vector<std::string> args;  // ffmpeg arguments between the inputs and the output
    bool audio = false;
    // codec is checked against both the demuxer and ffprobe's codec_name; detail is checked
    // against the demuxer alone.
    std::string codec, detail;
    bool quicktime = false;
    // Besides being an expected value, this turns off the nb_frames comparison.
    bool fragmented = false;
};

// 25 pictures a second for 2 s make 50 pictures. The start frame expected of timecode.mov depends
// on this rate, so the two must change together.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2"};
const std::vector<std::string> kAudio = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> f = {
        {"baseline.mp4", {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p"}, false, "h264", "H.264 Baseline"},
        {"main.mov", {"-c:v", "libx264", "-profile:v", "main", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}, true,
         "h264", "H.264 Main", true},
        {"high.mp4",
         {"-c:v", "libx264", "-profile:v", "high", "-bf", "3", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata",
          "title=Intro"},
         true, "h264", "H.264 High"},
        {"negative_cts.mp4", {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-movflags", "negative_cts_offsets"}, false,
         "h264", "H.264 High"},
        {"fragmented.mp4",
         {"-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}, true,
         "h264", "H.264 High", false, true},
        {"mjpeg.mov", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}, false, "mjpeg", "Motion JPEG", true},
        {"timecode.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-timecode", "00:00:10:00"}, false, "h264", "H.264 High", true},
    };
    // The position in this array is the prores_ks profile number, so the order matters. Profiles 4
    // and 5 are the 4:4:4 ones and get a matching pixel format; 0 to 3 get 4:2:2.
    const char* names[] = {"422 Proxy", "422 LT", "422", "422 HQ", "4444", "4444 XQ"};
    for (int p = 0; p < 6; ++p)
        f.push_back({"prores" + std::to_string(p) + ".mov",
                     {"-c:v", "prores_ks", "-profile:v", std::to_string(p), "-pix_fmt", p >= 4 ? "yuv444p10le" : "yuv422p10le"},
                     false,
                     "prores",
                     std::string("Apple ProRes ") + names[p],
                     true});
    return f;
}

// Times are in ticks of the stream's time base, while size and pos are in bytes, pos counting from
// the start of the file.
struct Packet {
    std::int64_t pts = 0, dts = 0, duration = 0, size = 0, pos = 0;
    bool key = false;
};

std::vector<Packet> probe_packets(const fs::path& file, const char* stream, bool ignore_editlist) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    // This is an input option, so it has to stand before the file name.
    if (ignore_editlist) args.insert(args.end(), {"-ignore_editlist", "1"});
    // With p=0 the section name is left out, so column 0 is pts. ffprobe writes the columns in its
    // own order, whatever the order of this list, and the parsing below relies on that order.
    args.insert(args.end(), {"-select_streams", stream, "-show_entries", "packet=pts,dts,duration,size,pos,flags", "-of",
                             "csv=p=0", file.string()});
    const quorvane::test::ToolRun r = run_tool(args);
    // ASSERT_EQ needs a function returning void, so this only records the failure, and whatever
    // was printed is still parsed.
    EXPECT_EQ(r.exit_code, 0) << "ffprobe failed on " << file;
    std::vector<Packet> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        Packet p;
        std::string flags;
        std::istringstream ls(line);
        std::string field;
        std::vector<std::string> fields;
        while (std::getline(ls, field, ',')) fields.push_back(field);
        // A short row is dropped instead of read past its end; for video the caller then sees it
        // as a count mismatch.
        if (fields.size() < 6) continue;
        p.pts = std::stoll(fields[0]);
        p.dts = std::stoll(fields[1]);
        p.duration = std::stoll(fields[2]);
        p.size = std::stoll(fields[3]);
        p.pos = std::stoll(fields[4]);
        // The flags column holds several characters, such as K__, so the key mark is searched for,
        // not compared whole.
        p.key = fields[5].find('K') != std::string::npos;
        out.push_back(p);
    }
    return out;
}

std::map<std::string, std::string> probe_stream(const fs::path& file) {
    // nw=1 drops the section wrappers, which leaves plain key=value lines.
    const quorvane::test::ToolRun r = run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                       "stream=width,height,nb_frames,r_frame_rate,duration,start_time,codec_name,time_base:format_tags=title", "-of",
                       "default=nw=1", file.string()});
    EXPECT_EQ(r.exit_code, 0);
    std::map<std::string, std::string> kv;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Splits at the first equals sign, so a value may itself contain one.
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

// Reads ffprobe's fractions as well as plain numbers: 25/1 gives 25 and 1/50 gives 0.02.
double ratio(const std::string& s) {
    const auto slash = s.find('/');
    if (slash == std::string::npos) return std::stod(s);
    return std::stod(s.substr(0, slash)) / std::stod(s.substr(slash + 1));
}

class FfprobeOracle : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test programs running at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("qv_demux_oracle_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        for (const Fixture& f : fixtures()) {
            // -y and -nostdin keep ffmpeg from waiting for an answer at a prompt.
            std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-nostdin"};
            // ffmpeg applies options to the next file named, so both inputs come first, then the
            // encoder options, then the output.
            args.insert(args.end(), kVideo.begin(), kVideo.end());
            if (f.audio) args.insert(args.end(), kAudio.begin(), kAudio.end());
            args.insert(args.end(), f.args.begin(), f.args.end());
            args.push_back((dir_ / f.name).string());
            // Only recorded here, so that the test can report the failure under the fixture's
            // name.
            made_[f.name] = run_tool(args).exit_code == 0;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Static because gtest builds a new fixture object for each test, while the movies are made
    // once for the suite.
    static fs::path dir_;
    static std::map<std::string, bool> made_;
};

fs::path FfprobeOracle::dir_;
std::map<std::string, bool> FfprobeOracle::made_;

}  // namespace

TEST_F(FfprobeOracle, SummaryAndSampleIndexAgree) {
    // An ASSERT that fails returns from the whole test, so the fixtures after it are not checked
    // in that run; a failed EXPECT lets the loop go on.
    for (const Fixture& fx : fixtures()) {
        SCOPED_TRACE(fx.name);
        // A missing ffmpeg or encoder is a failure, never a skip.
        ASSERT_TRUE(made_[fx.name]) << "ffmpeg could not make " << fx.name;
        const fs::path path = dir_ / fx.name;
        auto src = iso::FileSource::open(path.string());
        ASSERT_TRUE(src);
        auto movie = Movie::open_source(*src);
        ASSERT_TRUE(movie) << movie.error().message();
        const MovieInfo info = movie->info();
        // Not const, because operator[] inserts. A key ffprobe did not print reads as an empty
        // string, which fails the comparisons and makes stod throw.
        auto stream = probe_stream(path);

        EXPECT_EQ(info.codec, fx.codec);
        EXPECT_EQ(stream["codec_name"], fx.codec);
        EXPECT_EQ(info.codec_detail, fx.detail);
        EXPECT_TRUE(info.decodable);
        EXPECT_EQ(info.has_audio, fx.audio);
        EXPECT_EQ(info.quicktime, fx.quicktime);
        EXPECT_EQ(std::to_string(info.width), stream["width"]);
        EXPECT_EQ(std::to_string(info.height), stream["height"]);
        EXPECT_NEAR(info.frame_rate, ratio(stream["r_frame_rate"]), 1e-9);
        // ffprobe's duration runs from the first picture; ours from 0 when the
        // first picture is later (a late start does not shorten a movie).
        EXPECT_NEAR(info.duration, std::stod(stream["duration"]) + std::max(0.0, std::stod(stream["start_time"])), 1e-6);
        EXPECT_EQ(movie->file().fragmented, fx.fragmented);
        // Exact equality works because both sides divide 1 by the same integer.
        EXPECT_EQ(ratio(stream["time_base"]), 1.0 / movie->track().timescale);

        const iso::Track& track = movie->track();
        // Without the edit list the packets come in decode order with their stored times, like the
        // sample index.
        const auto packets = probe_packets(path, "v:0", true);
        ASSERT_EQ(info.frame_count, packets.size());
        ASSERT_EQ(track.samples.size(), packets.size());
        // A fragmented file written with empty_moov has no samples in its movie header, so the
        // header's count is not compared.
        if (!fx.fragmented) {
            EXPECT_EQ(stream["nb_frames"], std::to_string(packets.size()));
        }
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const iso::Sample& s = track.samples[i];
            const Packet& p = packets[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(static_cast<std::int64_t>(s.offset), p.pos);
            EXPECT_EQ(static_cast<std::int64_t>(s.size), p.size);
            EXPECT_EQ(static_cast<std::int64_t>(s.duration), p.duration);
            // ffprobe may shift all decode times by one constant (negative
            // composition offsets); differences from the first sample agree.
            EXPECT_EQ(s.dts - track.samples[0].dts, p.dts - packets[0].dts);
            // Each side is measured from its own first pts, so a constant offset between them
            // passes here; the presentation times compared further down are absolute.
            EXPECT_EQ(s.pts - track.samples[0].pts, p.pts - packets[0].pts);
            EXPECT_EQ(s.is_sync, p.key);
            // every sample is readable and starts where ffprobe says
            if (i % 7 == 0) {
                // Reads samples 0, 7, 14 and so on, which keeps the test short, and compares the
                // length only.
                auto bytes = movie->read(i);
                ASSERT_TRUE(bytes);
                EXPECT_EQ(bytes->size(), s.size);
            }
        }

        // the display order matches ffprobe's presentation order with the edit list applied
        const auto edited = probe_packets(path, "v:0", false);
        // Must hold before the loop below, which indexes presentation_times() by positions in this
        // list.
        ASSERT_EQ(edited.size(), packets.size());
        std::vector<std::int64_t> pts;
        for (const Packet& p : edited) pts.push_back(p.pts);
        // Packets arrive in decode order, so with B-frames pts may run 0, 3, 1, 2; sorted,
        // position d is the d-th picture shown. Dividing by the timescale turns ticks into
        // seconds.
        std::vector<std::int64_t> sorted = pts;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t d = 0; d < sorted.size(); ++d)
            EXPECT_NEAR(movie->presentation_times()[d], static_cast<double>(sorted[d]) / track.timescale, 1e-9) << d;

        // audio beside video: the same bytes; packet by packet where our
        // samples are packets (uncompressed audio is indexed per chunk)
        if (fx.audio) {
            const auto audio = probe_packets(path, "a:0", true);
            const iso::Track* at = nullptr;
            for (const iso::Track& t : movie->file().tracks)
                if (t.kind == iso::MediaKind::Audio) at = &t;
            ASSERT_NE(at, nullptr);
            std::int64_t bytes = 0, ours = 0;
            for (const Packet& p : audio) bytes += p.size;
            // The sums agree however the bytes are divided, so this check also covers audio
            // indexed per chunk.
            for (const iso::Sample& s : at->samples) ours += s.size;
            EXPECT_EQ(ours, bytes);
            ASSERT_FALSE(at->samples.empty());
            EXPECT_EQ(static_cast<std::int64_t>(at->samples[0].offset), audio[0].pos);
            if (!at->chunk_samples) {
                // Guards the indexing of both lists by the same i.
                ASSERT_EQ(at->samples.size(), audio.size());
                for (std::size_t i = 0; i < audio.size(); ++i) {
                    EXPECT_EQ(static_cast<std::int64_t>(at->samples[i].offset), audio[i].pos);
                    EXPECT_EQ(static_cast<std::int64_t>(at->samples[i].size), audio[i].size);
                    EXPECT_EQ(at->samples[i].dts - at->samples[0].dts, audio[i].dts - audio[0].dts);
                }
            }
        }
        if (fx.name == "high.mp4") {
            EXPECT_EQ(stream["TAG:title"], "Intro");
            bool found = false;
            for (const auto& [k, v] : movie->file().metadata.items) found |= (k == "\xC2\xA9nam" && v == "Intro");
            EXPECT_TRUE(found);
        }
        if (fx.name == "timecode.mov") {
            // Without this flag a movie with no timecode track would pass, since the loop body
            // would not run.
            bool found = false;
            for (const iso::Track& t : movie->file().tracks)
                if (t.kind == iso::MediaKind::Timecode) {
                    ASSERT_FALSE(t.sample_entries.empty());
                    ASSERT_TRUE(t.sample_entries[0].timecode);
                    EXPECT_EQ(t.sample_entries[0].timecode->start_frame, 250u);  // 10 s at 25 fps
                    found = true;
                }
            EXPECT_TRUE(found);
        }
    }
}
