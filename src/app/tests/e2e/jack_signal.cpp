// A JACK client for the recording end-to-end test: it plays a known signal
// into the given input ports, over and over, and writes that signal to a file
// first so the test can compare what was recorded with what was sent.
//
//   quorvane_jack_signal <client name> <signal file> <seconds> [port to connect...]
//
// The signal is a 997 Hz sine at 0.3 plus a click train whose gaps come from
// a fixed pseudo-random sequence (2000 to 6000 samples), so any three seconds
// of it line up with the original at exactly one offset. The file holds the
// samples as little-endian 32-bit floats, as JACK carries them. The client
// prints "ready" once its port is connected and runs until its standard input
// closes. Each line on its standard input is answered with the frames played
// so far: the server's own clock, which the test measures recording on (the
// dummy server falls behind the wall clock on a loaded machine).
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Player {
    jack_port_t* port = nullptr;
    std::vector<float> signal;
    std::size_t at = 0;
    std::atomic<std::uint64_t> played{0};
};

int process(jack_nframes_t frames, void* arg) {
    auto* p = static_cast<Player*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(p->port, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        out[i] = p->signal[p->at];
        if (++p->at == p->signal.size()) p->at = 0;
    }
    p->played.fetch_add(frames, std::memory_order_relaxed);
    return 0;
}

std::vector<float> make_signal(std::size_t frames, double rate) {
    std::vector<float> s(frames);
    constexpr double kPi = 3.14159265358979323846;
    for (std::size_t n = 0; n < frames; ++n) s[n] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 997.0 * n / rate));
    std::uint32_t x = 20261214u;
    for (std::size_t n = 1000; n < frames;) {
        s[n] += 0.5f;
        if (n + 1 < frames) s[n + 1] -= 0.25f;
        x = x * 1664525u + 1013904223u;
        n += 2000 + (x >> 8) % 4001;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <client name> <signal file> <seconds> [port...]\n", argv[0]);
        return 2;
    }
    jack_status_t status{};
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "cannot open a JACK client (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    const double rate = jack_get_sample_rate(client);
    Player player;
    player.signal = make_signal(static_cast<std::size_t>(std::atof(argv[3]) * rate), rate);
    if (player.signal.empty()) return 2;
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(player.signal.data(), sizeof(float), player.signal.size(), f) !=
                            player.signal.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::fclose(f);
    player.port = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (player.port == nullptr || jack_set_process_callback(client, process, &player) != 0 ||
        jack_activate(client) != 0) {
        std::fprintf(stderr, "cannot start the JACK client\n");
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        if (jack_connect(client, jack_port_name(player.port), argv[i]) != 0) {
            std::fprintf(stderr, "cannot connect to %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\n') continue;
        std::printf("%llu\n", static_cast<unsigned long long>(player.played.load(std::memory_order_relaxed)));
        std::fflush(stdout);
    }
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
