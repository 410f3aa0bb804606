// Audio to notes on ten minutes of a synthesised 48 kHz melody (tones of
// 150 ms to 600 ms over four octaves with short gaps and a little noise),
// beside aubio's command-line YIN tracker with the same frame and hop
// (aubiopitch -p yin -B 2208 -H 552) on the same audio written as a float WAV.
// Both sides are timed by the wall clock, ours in this thread and aubio's as a
// whole process (its start-up and file reading included). Goal: ours at most
// twice aubio's time.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/compare.h"
#include "dsp/pitch_detect.h"

namespace {

namespace qb = quorvane::bench;
constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 600.0;

// Builds the test signal from a fixed seed, so repeated runs of one build get the same samples.
// Tones and noise-only gaps alternate until the vector holds exactly 600 * 48000 = 28,800,000
// samples.
std::vector<float> melody() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pitch(40, 88);
    std::uniform_int_distribution<int> ms(150, 600);
    std::uniform_int_distribution<int> gap(0, 80);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    const auto total = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<float> out;
    out.reserve(total);
    // The phase runs on through gaps and pitch changes instead of restarting, so a gap of 0 ms
    // joins two tones without a jump in the sine.
    double phase = 0.0;
    while (out.size() < total) {
        // Equal temperament with note 69 at 440 Hz: the lowest draw, 40, gives about 82.4 Hz and
        // the highest, 88, about 1318.5 Hz.
        const double hz = 440.0 * std::pow(2.0, (pitch(rng) - 69) / 12.0);
        // Multiplying before dividing keeps the integer result exact: 150 ms becomes 7,200
        // samples.
        const auto n = static_cast<std::size_t>(ms(rng)) * kRate / 1000;
        for (std::size_t i = 0; i < n && out.size() < total; ++i) {
            phase += 2.0 * std::numbers::pi * hz / kRate;
            out.push_back(0.4f * static_cast<float>(std::sin(phase)) + noise(rng));
        }
        const auto silent = static_cast<std::size_t>(gap(rng)) * kRate / 1000;
        for (std::size_t i = 0; i < silent && out.size() < total; ++i) out.push_back(noise(rng));
    }
    return out;
}

// Writes the value's bytes in the machine's own order, which fits WAV's little-endian fields on a
// little-endian host. Callers name T so that each field gets its exact width.
template <class T>
void put(std::ofstream& f, T v) {
    f.write(reinterpret_cast<const char*>(&v), sizeof v);
}

// A mono 32-bit float WAV.
bool write_wav(const std::filesystem::path& path, const std::vector<float>& x) {
    std::ofstream f(path, std::ios::binary);
    const auto bytes = static_cast<std::uint32_t>(x.size() * sizeof(float));
    f.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the fmt chunk
    // and 8 for the data header make the 36.
    put<std::uint32_t>(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    put<std::uint32_t>(f, 16);
    put<std::uint16_t>(f, 3);
    put<std::uint16_t>(f, 1);
    put<std::uint32_t>(f, kRate);
    put<std::uint32_t>(f, kRate * 4);
    put<std::uint16_t>(f, 4);
    put<std::uint16_t>(f, 32);
    f.write("data", 4);
    put<std::uint32_t>(f, bytes);
    f.write(reinterpret_cast<const char*>(x.data()), bytes);
    // A failed open stays recorded in the stream state, so the writes above then do nothing and
    // this returns false.
    return static_cast<bool>(f);
}

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH counts as an empty one: the loop is skipped and the answer is false.
    std::string_view rest = path == nullptr ? "" : path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path dir(rest.substr(0, colon));
        // With an error code, a directory that is missing or unreadable counts as "not here"
        // instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / name, ec)) return true;
        rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

}  // namespace

int main() {
    qb::print_load();
    const auto audio = melody();
    std::size_t notes = 0;
    // The melody is made beforehand, so only the detection is timed. Each run overwrites the note
    // count, and the last one is printed.
    const qb::Run ours = [&] {
        const double t0 = qb::now();
        notes = quorvane::dsp::pitch_detect::audio_to_notes(audio, static_cast<float>(kRate)).size();
        return qb::now() - t0;
    };
    std::printf("audio_to_notes on %.0f s of melody at %u Hz\n", kSeconds, kRate);

    const auto folder = std::filesystem::temp_directory_path() / "quorvane-pitch-bench";
    std::filesystem::create_directories(folder);
    const auto wav = folder / "melody.wav";
    const bool have_aubio = on_path("aubiopitch");
    if (!have_aubio || !write_wav(wav, audio)) {
        std::printf("aubiopitch is not installed: our figure alone, no comparison\n");
        auto spreads = qb::interleave({{"audio_to_notes", ours}});
        if (spreads) qb::print_spread({"audio_to_notes", (*spreads)[0]});
        std::printf("notes found: %zu\n", notes);
        std::filesystem::remove_all(folder);
        return 0;
    }
    const qb::Run aubio = [&] {
        const double t0 = qb::now();
        const int status =
            qb::run_quiet({"aubiopitch", "-p", "yin", "-B", "2208", "-H", "552", "-r", "48000", "-i", wav.string()});
        // A failed process gives -1, which no real duration can be, so its time is not taken for a
        // fast run.
        return status == 0 ? qb::now() - t0 : -1.0;
    };
    auto spreads = qb::interleave({{"audio_to_notes", ours}, {"aubiopitch -p yin", aubio}});
    // Removed before the result is tested, so the failure exit leaves no WAV behind either.
    std::filesystem::remove_all(folder);
    if (!spreads) return 1;
    std::printf("notes found: %zu\n", notes);
    const bool met = qb::print_comparison("audio_to_notes time / aubiopitch time (wall clock)",
                                          {"audio_to_notes (audio in memory)", (*spreads)[0]},
                                          {"aubiopitch -p yin (its start-up and WAV read included)", (*spreads)[1]},
                                          qb::Goal::at_most(2.0));
    return met ? 0 : 1;
}
