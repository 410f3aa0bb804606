// Writes the heavy-session benchmark's sessions as session files into a
// folder, for opening in the program by hand:
//   quorvane_write_heavy_sessions <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/gui/heavy_sessions.h"

namespace heavy = quorvane::bench::heavy;

// Returns 2 on a wrong argument count and 1 at the first session that fails, leaving the files
// written before it in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    // With an error code the call does not throw, and a folder that already exists is no error;
    // one that cannot be made shows up below as a failed write.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Holds builders, not sessions: each is built only when the loop reaches it and freed before
    // the next, so these large sessions are never in memory together.
    const std::pair<const char*, std::function<heavy::model::Session()>> sessions[] = {
        {"tracks_100k", heavy::many_tracks},
        {"markers_200k", heavy::many_markers},
        {"clips_100x1000_markers_200k", heavy::clips_and_markers},
        // Every track, clip and marker named, in names of one length.
        {"clips_100x1000_markers_200k_latin", [] { return heavy::named_clips_and_markers(heavy::Script::Latin); }},
        {"clips_100x1000_markers_200k_persian", [] { return heavy::named_clips_and_markers(heavy::Script::Persian); }},
        {"keys_200k", heavy::many_keys},
        {"automation_100k", heavy::long_lane},
        {"gain_envelope_400k", heavy::long_envelope},
        {"tempo_200k_reversed", [] { return heavy::tempo_map(true); }},
        {"tempo_200k", [] { return heavy::tempo_map(false); }},
        {"meters_1m", [] { return heavy::meter_map(1000000); }},
        // The same window over a few empty tracks, for comparison.
        {"plain", [] {
             heavy::model::Session s = heavy::base();
             heavy::add_tracks(s, heavy::kFewTracks);
             return s;
         }},
    };
    for (const auto& [name, make] : sessions) {
        heavy::model::Session s = make();
        // Set before serializing, so the saved name matches the file's stem, as in "plain" and
        // plain.swexel.
        s.name = name;
        const auto text = s.to_json();
        if (!text) {
            std::fprintf(stderr, "%s: the session does not write\n", name);
            return 1;
        }
        // Reached only once the text exists, so a session that fails to serialize leaves an
        // existing file untouched.
        const std::filesystem::path file = folder / (std::string(name) + ".swexel");
        std::ofstream out(file, std::ios::binary);
        out << *text;
        // A failed open also leaves the stream false here.
        if (!out) {
            std::fprintf(stderr, "%s: cannot write\n", file.c_str());
            return 1;
        }
        std::printf("%s\n", file.c_str());
    }
    return 0;
}
