// The Workspace browser's listing of a 50,000-entry folder (read, filter by
// extension, sort folders first by Unicode-lower-cased name) against
// /usr/bin/python3 doing the same with os.scandir and sorted, in the same run,
// runs interleaved. Both sides time only the listing (Python times itself, so
// its start-up is left out) on the wall clock, as a user waits for it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/compare.h"
#include "gui/dialogs/folder_listing.h"

namespace {

namespace qb = quorvane::bench;
namespace fs = std::filesystem;

constexpr int kEntries = 50000;

constexpr const char* kPython = R"(
import os, sys, time
ext = {"wav","aif","aiff","mp3","ogg","m4a","caf","flac","mid","midi","swexel"}
def listing(folder):
    rows = []
    for e in os.scandir(os.fsencode(folder)):
        name = e.name.decode("utf-8", "replace")
        if name.startswith("."):
            continue
        folder_ = e.is_dir(follow_symlinks=False)
        if not folder_:
            dot = name.rfind(".")
            if dot < 0 or name[dot + 1:].lower() not in ext:
                continue
        rows.append((not folder_, name.lower().encode(), name))
    rows.sort(key=lambda r: (r[0], r[1]))
    return rows
listing(sys.argv[1])
t0 = time.perf_counter()
n = len(listing(sys.argv[1]))
print(time.perf_counter() - t0, n)
)";

// Names of many kinds: sound files in several cases, other files that are
// dropped, hidden ones, folders, and names outside ASCII.
void fill(const fs::path& dir) {
    fs::create_directories(dir);
    static const char* kinds[] = {"Take {}.wav", "kick_{}.WAV", "loop {}.aif", "Song{}.mid", "notes {}.txt",
                                  ".hidden{}.wav", "\xc3\x89tude {}.flac", "\xce\xa3\xce\xbf\xcf\x82 {}.mp3"};
    for (int i = 0; i < kEntries; ++i) {
        if (i % 10 == 9) {
            fs::create_directory(dir / fmt::format("Folder {}", i));
            continue;
        }
        std::ofstream(dir / fmt::format(fmt::runtime(kinds[i % 8]), i));
    }
}

}  // namespace

int main() {
    qb::print_load();
    const fs::path dir = fs::temp_directory_path() / fmt::format("quorvane-listing-bench-{}", ::getpid());
    fill(dir);
    std::size_t ours_count = 0;
    std::size_t python_count = 0;
    const auto ours = qb::batched(
        [&] { ours_count = quorvane::gui::list_folder(dir, quorvane::gui::kListableExtensions).size(); }, qb::now,
        0.2);
    const qb::Run python = [&]() -> double {
        const std::string cmd = fmt::format("/usr/bin/python3 -c '{}' '{}'", kPython, dir.string());
        FILE* p = ::popen(cmd.c_str(), "r");
        if (p == nullptr) return -1.0;
        double seconds = -1.0;
        unsigned long count = 0;
        if (std::fscanf(p, "%lf %lu", &seconds, &count) != 2) seconds = -1.0;
        python_count = count;
        return ::pclose(p) == 0 ? seconds : -1.0;
    };
    const auto r = qb::interleave({{"ours", ours}, {"python3", python}});
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!r) return 1;
    std::printf("entries listed: ours %zu, python3 %zu\n", ours_count, python_count);
    const bool met = qb::print_comparison("list, filter and sort a 50,000-entry folder", {"python3", (*r)[1]},
                                          {"ours (list_folder)", (*r)[0]}, qb::Goal::at_least(2));
    return met && ours_count == python_count ? 0 : 1;
}
