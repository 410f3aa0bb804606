/*
 * Holds our H.264 decoder to sample-exact agreement with ffmpeg. expect_decodes_like_ffmpeg is the
 * entry point: for each loop filter setting it decodes the stream with our_decode and
 * ffmpeg_decode and hands both results to compare, which returns a text that is empty on a match.
 * Decode errors travel as text too, through `problem`, so one run can report an error, a wrong
 * picture count and the first wrong sample together.
 */
#pragma once
// Test helper: decodes an Annex B file with our decoder and with ffmpeg (raw 4:2:0 frames, one
// thread, optionally without the loop filter) and names the first sample where they differ.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "h264_stream_units.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "video/h264/decoder.h"

namespace quorvane::video::test {

// ffmpeg's decode as raw 4:2:0 frames; fails the test when ffmpeg refuses.
inline std::vector<std::uint8_t> ffmpeg_decode(const std::filesystem::path& stream, const std::filesystem::path& dir,
                                               bool skip_loop_filter) {
    // Separate names per mode, so a failed second run cannot pick up the frames of the first.
    const std::filesystem::path out = dir / (skip_loop_filter ? "ffmpeg_nodeblock.yuv" : "ffmpeg.yuv");
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-threads", "1"};
    if (skip_loop_filter) {
        argv.push_back("-skip_loop_filter");
        argv.push_back("all");
    }
    // ffmpeg applies options to the next file named, so the decoder options stand before -i and
    // the raw video options after it.
    argv.push_back("-i");
    argv.push_back(stream.string());
    for (const char* a : {"-f", "rawvideo", "-pix_fmt", "yuv420p"}) argv.push_back(a);
    argv.push_back(out.string());
    const std::filesystem::path err = dir / "decode.txt";
    const int rc = quorvane::test::run_tool_to_files(argv, "", err);
    // The failure is not fatal: whatever is in the output file is still read and returned.
    if (rc != 0) ADD_FAILURE() << "ffmpeg could not decode " << stream << ": " << quorvane::test::read_text(err);
    return quorvane::test::read_bytes(out);
}

// Our decode, access unit by access unit; the first error goes to `problem`.
inline std::vector<h264::Picture> our_decode(const std::vector<std::uint8_t>& bytes, bool skip_deblock,
                                             std::string& problem) {
    h264::Decoder d = h264::Decoder::with_threads(1);
    d.set_skip_deblock(skip_deblock);
    std::vector<h264::Picture> out;
    std::uint64_t tag = 0;
    for (const auto& unit : access_units(bytes)) {
        auto pics = d.decode(unit, tag++);
        if (!pics) {
            // The tag was already advanced by the decode call, hence the minus one. Later errors
            // are dropped, but decoding goes on with the next unit.
            if (problem.empty()) problem = fmt::format("access unit {}: {}", tag - 1, pics.error().message());
            continue;
        }
        for (h264::Picture& p : *pics) out.push_back(std::move(p));
    }
    // Pictures still held back for reordering come out here; without the flush the end of the
    // stream would be missing.
    for (h264::Picture& p : d.flush()) out.push_back(std::move(p));
    return out;
}

inline std::vector<h264::Picture> our_decode(const std::filesystem::path& stream, bool skip_deblock,
                                             std::string& problem) {
    return our_decode(quorvane::test::read_bytes(stream), skip_deblock, problem);
}

// First difference between our pictures and ffmpeg's frames, or an empty text.
inline std::string compare(const std::vector<h264::Picture>& ours, const std::vector<std::uint8_t>& theirs) {
    // front() below needs at least one picture.
    if (ours.empty()) return "no pictures decoded";
    const h264::Picture& first = ours.front();
    // The first picture sets the size for all. For 96x64 this is 6144 luma bytes plus twice 48 *
    // 32, so 9216.
    const std::size_t frame_size =
        std::size_t{first.width} * first.height + 2 * std::size_t{first.chroma_width} * first.chroma_height;
    if (theirs.size() != frame_size * ours.size())
        return fmt::format("ffmpeg gave {} bytes, we have {} pictures of {} bytes", theirs.size(), ours.size(),
                           frame_size);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const h264::Picture& p = ours[i];
        const std::uint8_t* f = theirs.data() + i * frame_size;
        const std::vector<std::uint8_t>* planes[3] = {&p.y, &p.cb, &p.cr};
        const std::uint32_t widths[3] = {p.width, p.chroma_width, p.chroma_width};
        const std::uint32_t heights[3] = {p.height, p.chroma_height, p.chroma_height};
        for (int k = 0; k < 3; ++k) {
            for (std::uint32_t y = 0; y < heights[k]; ++y)
                for (std::uint32_t x = 0; x < widths[k]; ++x) {
                    const std::uint8_t a = (*planes[k])[std::size_t{y} * widths[k] + x];
                    const std::uint8_t b = f[std::size_t{y} * widths[k] + x];
                    // A macroblock covers 16 luma or 8 chroma samples each way in 4:2:0, so x = 20
                    // lies in column 1 of plane 0 but column 2 of planes 1 and 2.
                    if (a != b)
                        return fmt::format("picture {} plane {} at ({}, {}) [macroblock {}, {}]: ours {}, ffmpeg {}", i,
                                           k, x, y, x / (k ? 8 : 16), y / (k ? 8 : 16), a, b);
                }
            f += std::size_t{widths[k]} * heights[k];
        }
    }
    return {};
}

// Our decode of `stream` equals ffmpeg's, picture for picture, with the loop
// filter on and skipped, and gives `frames` pictures.
inline void expect_decodes_like_ffmpeg(const std::filesystem::path& stream, int frames,
                                       const std::filesystem::path& dir) {
    // A difference in both passes arises before the loop filter; one seen just with the filter on
    // points at the filter itself.
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "loop filter skipped" : "loop filter on");
        std::string problem;
        const std::vector<h264::Picture> ours = our_decode(stream, skip, problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(ours.size(), static_cast<std::size_t>(frames));
        EXPECT_EQ(compare(ours, ffmpeg_decode(stream, dir, skip)), "");
    }
}

}  // namespace quorvane::video::test
