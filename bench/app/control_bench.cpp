// Requests per second through the control connection: clients each on their
// own loopback connection send a trivial request and wait for its reply; a
// handler thread answers at once. Goal: at least 20,000 per second from 8
// clients; one client is shown for scale. Runs of the two are interleaved.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/control_server.h"
#include "bench/app/loopback.h"
#include "bench/support/compare.h"

namespace {

using quorvane::app::RequestReceiver;
namespace control_server = quorvane::app::control_server;
namespace qb = quorvane::bench;

constexpr int kRequestsPerClient = 4000;

struct Fixture {
    std::uint16_t port = 0;
    std::thread handler;

    Fixture() {
        auto started = control_server::start(0, [] {});
        port = started.port.value_or(0);
        handler = std::thread([requests = std::move(started.requests)]() mutable {
            while (true) {
                auto r = requests.recv_for(std::chrono::seconds(3600));
                if (r) r->reply().send(nlohmann::json{{"ok", true}, {"result", nlohmann::json::object()}});
            }
        });
        handler.detach();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One client's round trips; false when the connection failed.
bool round_trips(std::uint16_t port, int count) {
    const int fd = qb::connect_to(port);
    if (fd < 0) return false;
    const std::string request = R"({"id": 1, "method": "engine.ping", "params": {}})"
                                "\n";
    std::string pending;
    char buf[4096];
    for (int i = 0; i < count; ++i) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::close(fd);
            return false;
        }
        // Read up to the reply's line feed.
        while (pending.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(fd);
                return false;
            }
            pending.append(buf, static_cast<std::size_t>(n));
        }
        pending.erase(0, pending.find('\n') + 1);
    }
    ::close(fd);
    return true;
}

// Requests per second with `clients` connections at once.
double requests_per_second(std::uint16_t port, int clients) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    const double t0 = qb::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            if (!round_trips(port, kRequestsPerClient)) ok = false;
        });
    for (auto& t : threads) t.join();
    const double dt = qb::now() - t0;
    return ok ? static_cast<double>(clients) * kRequestsPerClient / dt : -1.0;
}

}  // namespace

int main() {
    qb::print_load();
    const std::uint16_t port = fixture().port;
    if (port == 0 || requests_per_second(port, 1) < 0) {
        std::fprintf(stderr, "cannot reach the control server\n");
        return 1;
    }
    const auto r = qb::interleave({{"8 clients", [&] { return requests_per_second(port, 8); }},
                                   {"1 client", [&] { return requests_per_second(port, 1); }}});
    if (!r) return 1;
    const qb::Unit rate{"requests/s", 1};
    std::printf("control round trips, %d requests per client per run\n", kRequestsPerClient);
    qb::print_spread({"1 client (for scale)", (*r)[1], rate});
    qb::print_figure("8 clients at once", {"8 clients", (*r)[0], rate}, qb::Goal::at_least(20000));
    return 0;
}
