// Decoding a long 24-bit WAV, and the FLAC encoder, beside command-line tools
// on the same files in the same run, runs interleaved:
//  - WAV: ours reads the file as the program opens audio files
//    (`audio_io::decode_file`) and builds the whole decoded file in memory as
//    floats (the result is kept); `sox FILE -n` reads and converts it through a
//    small buffer and discards it; `ffmpeg -i FILE -f f32le -y /dev/null`
//    converts it to floats as a stream and discards them.
//  - FLAC: ours against `flac -l 0 -b 4096 --no-mid-side` (fixed predictors,
//    independent channels, 4096-frame blocks) on the same music-like material.
//    flac always computes an MD5 of the samples and ours writes none, so
//    `md5sum` over the same WAV is timed too and the ratio printed with and
//    without it.
//
// QUORVANE_BENCH_WAV_SECONDS (default 3600) and QUORVANE_BENCH_FLAC_SECONDS
// (default 300) set the material's lengths.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "audio-io/decode.h"
#include "audio-io/flac.h"
#include "audio-io/tests/signal.h"
#include "bench/support/compare.h"
#include "audio-io/wav.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane::audio_io;
namespace t = quorvane::audio_io::test;
namespace ts = quorvane::test;
namespace qb = quorvane::bench;

double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const double d = std::atof(v);
    return d > 0 ? d : fallback;
}

void require(const ts::ToolRun& r, const char* what) {
    if (r.exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", what, r.err.c_str());
        std::exit(1);
    }
}

// Wall time of one tool run; negative when it failed.
double timed_tool(const std::vector<std::string>& args) {
    const double t0 = qb::now();
    const auto r = ts::run_tool(args);
    const double dt = qb::now() - t0;
    if (r.exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), r.err.c_str());
        return -1;
    }
    return dt;
}

struct Fixture {
    ts::TempDir dir;
    std::string wav24;     // long stereo 24-bit WAV
    std::string wav16;     // music-like 16-bit stereo WAV for the encoders
    AudioBuffer music;     // the same material as floats
    double wav_seconds = 0, flac_seconds = 0;
    Fixture() {
        // The long WAV: ten seconds of material repeated, written through our header.
        wav_seconds = env_seconds("QUORVANE_BENCH_WAV_SECONDS", 3600);
        const AudioBuffer tile = t::music_like(2, 48000, 10.0);
        auto tile_bytes = wav::encode(tile, PcmFormat::Int24, false, std::nullopt, false, false, 0);
        const std::uint64_t frames = static_cast<std::uint64_t>(wav_seconds * 48000);
        auto head = wav::header(2, 48000, 24, false, std::nullopt, false, 0, frames, false);
        if (!tile_bytes || !head) std::exit(1);
        const std::size_t tile_head = head->size();
        const std::size_t tile_data = tile_bytes->size() - tile_head;
        wav24 = (dir / "long24.wav").string();
        {
            std::ofstream f(wav24, std::ios::binary);
            f.write(reinterpret_cast<const char*>(head->data()), static_cast<std::streamsize>(head->size()));
            std::uint64_t left = frames * 6;
            while (left > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, tile_data));
                f.write(reinterpret_cast<const char*>(tile_bytes->data() + tile_head), static_cast<std::streamsize>(n));
                left -= n;
            }
        }

        flac_seconds = env_seconds("QUORVANE_BENCH_FLAC_SECONDS", 300);
        music = t::music_like(2, 44100, flac_seconds);
        auto w16 = wav::encode(music, PcmFormat::Int16, false, std::nullopt, false, false, 0);
        if (!w16) std::exit(1);
        wav16 = (dir / "music16.wav").string();
        ts::write_file(wav16, *w16);
    }
};

}  // namespace

int main() {
    qb::print_load();
    for (const char* tool : {"sox", "flac", "ffmpeg", "md5sum"}) {
        if (!ts::have_tool(tool)) {
            std::fprintf(stderr, "%s is needed for the comparisons\n", tool);
            return 1;
        }
    }
    Fixture fix;

    // WAV decoding.
    std::uint64_t frames = 0;
    const qb::Run ours_decode = [&] {
        const double t0 = qb::now();
        auto r = decode_file(fix.wav24, "wav", std::uint64_t{1} << 40);
        if (!r) return -1.0;
        frames = r->first.frames;
        const double dt = qb::now() - t0;  // the decoded floats are still held here
        return dt;
    };
    const qb::Run sox = [&] { return timed_tool({"sox", fix.wav24, "-n"}); };
    const qb::Run ffmpeg = [&] {
        return timed_tool({"ffmpeg", "-v", "error", "-nostdin", "-i", fix.wav24, "-f", "f32le", "-y", "/dev/null"});
    };
    if (ours_decode() < 0 || sox() < 0 || ffmpeg() < 0) return 1;  // page cache warm for all
    const auto dec = qb::interleave({{"ours", ours_decode}, {"sox", sox}, {"ffmpeg", ffmpeg}});
    if (!dec) return 1;
    std::printf("WAV: %.0f s of 24-bit stereo at 48 kHz (%llu frames)\n", fix.wav_seconds,
                static_cast<unsigned long long>(frames));
    const qb::Side ours_side{"ours (file read, decoded to floats, kept in memory)", (*dec)[0]};
    qb::print_comparison("WAV decode beside sox", {"sox FILE -n (start-up incl.; streamed, discarded)", (*dec)[1]}, ours_side,
                         qb::Goal::at_least(2));
    qb::print_comparison("WAV decode beside ffmpeg", {"ffmpeg -f f32le /dev/null (start-up incl.; streamed)", (*dec)[2]},
                         ours_side, qb::Goal::at_least(2));

    // FLAC encoding.
    std::size_t ours_size = 0;
    const std::string ref = (fix.dir / "ref.flac").string();
    const qb::Run ours_flac = [&] {
        const double t0 = qb::now();
        auto f = flac::encode(fix.music, PcmFormat::Int16, false);
        if (!f) return -1.0;
        ts::write_file(fix.dir / "ours.flac", *f);
        const double dt = qb::now() - t0;
        ours_size = f->size();
        return dt;
    };
    const qb::Run flac_tool = [&] {
        return timed_tool({"flac", "-s", "-f", "-l", "0", "-b", "4096", "--no-mid-side", "-o", ref, fix.wav16});
    };
    const qb::Run md5 = [&] { return timed_tool({"md5sum", fix.wav16}); };
    if (ours_flac() < 0 || flac_tool() < 0 || md5() < 0) return 1;
    std::vector<double> flac_runs, md5_runs, flac_less_md5;
    const qb::Run flac_paired = [&] {
        const double f = flac_tool();
        if (f >= 0) flac_runs.push_back(f);
        return f;
    };
    const qb::Run md5_paired = [&] {
        const double m = md5();
        if (m >= 0) {
            md5_runs.push_back(m);
            if (flac_runs.size() == md5_runs.size()) flac_less_md5.push_back(std::max(flac_runs.back() - m, 0.0));
        }
        return m;
    };
    const auto enc = qb::interleave({{"ours", ours_flac}, {"flac", flac_paired}, {"md5sum", md5_paired}});
    if (!enc) return 1;
    std::printf("FLAC: %.0f s of 16-bit stereo at 44.1 kHz\n", fix.flac_seconds);
    const qb::Side ours_enc{"ours (no MD5, as the format allows)", (*enc)[0]};
    qb::print_spread({"md5sum over the same WAV", (*enc)[2]});
    qb::print_comparison("FLAC encode beside flac (which computes an MD5)",
                         {"flac -l 0 -b 4096 --no-mid-side (start-up, WAV read incl.)", (*enc)[1]}, ours_enc, qb::Goal::at_least(1));
    qb::print_comparison("FLAC encode beside flac less md5sum's time (same round)",
                         {"flac minus md5sum", qb::spread_of(flac_less_md5)}, ours_enc, qb::Goal::at_least(1));

    const std::size_t flac0_size = ts::read_bytes(ref).size();
    const std::string f5 = (fix.dir / "ref5.flac").string();
    require(ts::run_tool({"flac", "-s", "-f", "-5", "-o", f5, fix.wav16}), "flac -5");
    const std::size_t flac5_size = ts::read_bytes(f5).size();
    const double size_ratio = static_cast<double>(ours_size) / static_cast<double>(flac0_size);
    std::printf("FLAC size (the same every run)\n  ours %zu bytes, flac -l 0 -b 4096 --no-mid-side %zu bytes, flac -5 %zu "
                "bytes\n  ratio ours / flac: %.4fx; goal <= 1.02x: %s\n",
                ours_size, flac0_size, flac5_size, size_ratio, size_ratio <= 1.02 ? "met" : "NOT met");
    return 0;
}
