// Requests per second through the control connection: clients each on their
// own loopback connection send a trivial request and wait for its reply; a
// handler thread answers at once. Goal: at least 20,000 per second from 8 clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/control_server.h"

namespace {

using quorvane::app::RequestReceiver;
namespace control_server = quorvane::app::control_server;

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

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_ControlRoundTrip(benchmark::State& state) {
    const std::uint16_t port = fixture().port;
    const int fd = connect_to(port);
    if (fd < 0) {
        state.SkipWithError("cannot connect to the control server");
        return;
    }
    const std::string request = R"({"id": 1, "method": "engine.ping", "params": {}})"
                                "\n";
    std::string pending;
    char buf[4096];
    for (auto _ : state) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("send failed");
            break;
        }
        // Read up to the reply's line feed.
        while (pending.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                state.SkipWithError("connection closed");
                ::close(fd);
                return;
            }
            pending.append(buf, static_cast<std::size_t>(n));
        }
        pending.erase(0, pending.find('\n') + 1);
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

BENCHMARK(BM_ControlRoundTrip)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
