#include "app/control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "app/control_line.h"
#include "app/socket_owner.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::app {
namespace {

using ::testing::StartsWith;
using Json = nlohmann::json;

// A blocking loopback client with a receive timeout (the tests' patience),
// reading replies by line.
class Client {
public:
    explicit Client(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{test::kPatience.count(), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { close(); }
    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

    bool send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The next line without its line feed; nothing at end of stream, on error or timeout.
    std::optional<std::string> line() {
        while (true) {
            const std::size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Replies read until the server ends the stream; nothing when the stream
    // did not end (the receive timeout passed).
    std::optional<int> lines_until_closed() {
        int count = 0;
        while (true) {
            const std::size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                buffer_.erase(0, nl + 1);
                ++count;
                continue;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return count;
            if (n < 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // True when the server closed the connection (without sending anything more).
    bool closed_by_server() {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

// Answers requests on its own thread like the GUI's handler would: by default
// {"ok": true, "result": {"method": ..., "params": ...}}; a few methods behave
// differently to exercise the server.
class Handler {
public:
    explicit Handler(RequestReceiver receiver) : receiver_(std::move(receiver)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Handler() {
        stop_ = true;
        thread_.join();
    }
    // Drops the receiving end, as a GUI that no longer takes requests.
    void close_receiver() {
        stop_ = true;
        thread_.join();
        { RequestReceiver gone = std::move(receiver_); }
        thread_ = std::thread([] {});
    }
    std::vector<ControlRequest> held;

private:
    void run() {
        while (!stop_) {
            if (let_late_go && !late_.empty()) {
                for (auto& l : late_) {
                    if (!l.reply().send(Json{{"ok", true}})) late_send_ok = false;
                    ++late_done;
                }
                late_.clear();
            }
            auto r = receiver_.recv_for(std::chrono::milliseconds(20));
            if (!r) continue;
            const std::string& m = r->method();
            if (m == "raw") {
                r->reply().send(42);
            } else if (m == "with_id") {
                r->reply().send(Json{{"id", "mine"}, {"ok", true}});
            } else if (m == "drop") {
                // no reply: the request and its sender go away
            } else if (m == "hold") {
                held.push_back(std::move(*r));
            } else if (m == "bulk") {
                r->reply().send(Json{{"ok", true}, {"result", std::string(1 << 20, 'x')}});
            } else if (m == "intruder") {
                ++intruders;
                r->reply().send(Json{{"ok", true}});
            } else if (m == "late") {
                // Answered only once the test lets it, so it is late whatever the load.
                late_.push_back(std::move(*r));
            } else {
                r->reply().send(Json{{"ok", true}, {"result", {{"method", m}, {"params", r->params()}}}});
            }
        }
    }

public:
    std::atomic<int> intruders{0};
    // "late" requests are held until this is set, then answered.
    std::atomic<bool> let_late_go{false};
    std::atomic<bool> late_send_ok{true};  // false once a late answer found nobody waiting
    std::atomic<int> late_done{0};

    // Lets the late requests go and waits until `n` have been answered.
    bool answer_late(int n) {
        let_late_go = true;
        const auto until = std::chrono::steady_clock::now() + test::kPatience;
        while (late_done.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return late_done.load() >= n;
    }

private:
    std::vector<ControlRequest> late_;
    RequestReceiver receiver_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Server {
    std::atomic<int> repaints{0};
    std::uint16_t port = 0;
    std::unique_ptr<Handler> handler;
    // Connections taken from the listener and not yet done with, as the
    // server last told; shared, since the server's threads outlive this.
    std::shared_ptr<std::atomic<std::size_t>> open = std::make_shared<std::atomic<std::size_t>>(0);

    explicit Server(control_server::Options options = {}) {
        options.connections_changed = [open = open](std::size_t n) { open->store(n); };
        auto started = control_server::start(0, [this] { ++repaints; }, options);
        EXPECT_TRUE(started.port.has_value());
        port = started.port.value_or(0);
        handler = std::make_unique<Handler>(std::move(started.requests));
    }
    std::size_t connections() const { return open->load(); }
};

// Runs `fn` with standard output going into a file; returns what was printed.
template <class Fn>
std::string capture_stdout(Fn fn) {
    test::TempDir dir;
    std::fflush(stdout);
    const int saved = ::dup(1);
    FILE* f = std::fopen((dir / "out").c_str(), "w");
    ::dup2(::fileno(f), 1);
    fn();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(f);
    return test::read_text(dir / "out");
}

// Asks `method` on `c` from request `id` on until the handler's answer comes
// back: a short reply wait may run out first on a loaded machine, so a
// "timeout" for the request itself is asked again; any other reply (another
// request's answer above all) fails.
::testing::AssertionResult asked_until_answered(Client& c, int id, std::string_view method) {
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    for (;; ++id) {
        if (!c.send(fmt::format("{{\"id\": {}, \"method\": \"{}\"}}\n", id, method)))
            return ::testing::AssertionFailure() << "request " << id << " could not be sent";
        const auto reply = c.line();
        if (reply == fmt::format(R"({{"id":{},"ok":true,"result":{{"method":"{}","params":{{}}}}}})", id, method))
            return ::testing::AssertionSuccess();
        if (reply != fmt::format(R"({{"error":"timeout","id":{},"ok":false}})", id))
            return ::testing::AssertionFailure() << "request " << id << " got " << reply.value_or("nothing");
        if (std::chrono::steady_clock::now() > until)
            return ::testing::AssertionFailure() << "no request was answered, the last was " << id;
    }
}

TEST(ControlServer, PrintsThePortChosenForPortZero) {
    std::optional<std::uint16_t> port;
    std::optional<RequestReceiver> keep;
    const std::string out = capture_stdout([&] {
        auto s = control_server::start(0, nullptr);
        port = s.port;
        keep.emplace(std::move(s.requests));
    });
    ASSERT_TRUE(port.has_value());
    EXPECT_NE(*port, 0);
    EXPECT_EQ(out, fmt::format("QUORVANE_CONTROL_PORT={}\n", *port));
}

TEST(ControlServer, BindFailureLeavesAQuietChannel) {
    Server first;
    std::optional<std::uint16_t> port = 1;
    const std::string out = capture_stdout([&] {
        auto s = control_server::start(first.port, nullptr);  // the port is taken
        port = s.port;
        EXPECT_FALSE(s.requests.try_recv().has_value());
    });
    EXPECT_FALSE(port.has_value());
    EXPECT_EQ(out, "");
}

TEST(ControlServer, AnswersEachLineWithIdEchoedAndKeysSorted) {
    Server server;
    Client c(server.port);
    ASSERT_TRUE(c.connected());
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id": 7, "method": "engine.commands"})",
         R"({"id":7,"ok":true,"result":{"method":"engine.commands","params":{}}})"},
        {R"({"method": "x"})", R"({"id":null,"ok":true,"result":{"method":"x","params":{}}})"},
        {R"({"id": {"b": 1, "a": [true]}, "method": "x", "params": {"z": 1, "a": 2}})",
         R"({"id":{"a":[true],"b":1},"ok":true,"result":{"method":"x","params":{"a":2,"z":1}}})"},
        {R"([1, 2])", R"({"id":null,"ok":true,"result":{"method":"","params":{}}})"},
        {R"({"method": 5, "params": null, "id": "s"})", R"({"id":"s","ok":true,"result":{"method":"","params":null}})"},
        {R"({"method": "p", "params": [1, "two"]})", R"({"id":null,"ok":true,"result":{"method":"p","params":[1,"two"]}})"},
        {"{\"id\": 3, \"method\": \"crlf\"}\r", R"({"id":3,"ok":true,"result":{"method":"crlf","params":{}}})"},
        {R"({"id": 4, "method": "raw"})", "42"},                        // not an object: written unchanged
        {R"({"id": 5, "method": "with_id"})", R"({"id":5,"ok":true})"},  // the request's id wins
        {R"({"id": 6, "method": "drop"})", R"({"error":"timeout","id":6,"ok":false})"},
        {R"({"id": "\u00e9\u20ac", "method": "utf8"})",
         "{\"id\":\"\xc3\xa9\xe2\x82\xac\",\"ok\":true,\"result\":{\"method\":\"utf8\",\"params\":{}}}"},
    };
    for (const auto& [request, reply] : cases) {
        ASSERT_TRUE(c.send(request + "\n"));
        EXPECT_EQ(c.line(), reply) << request;
    }
    EXPECT_GE(server.repaints.load(), 10);
}

TEST(ControlServer, SkipsBlankLinesAndAnswersBadJsonWithoutId) {
    Server server;
    Client c(server.port);
    ASSERT_TRUE(c.send("\n   \n\t \r\n\xc2\xa0\n{\"id\": 1,\n"));
    const auto bad = c.line();
    ASSERT_TRUE(bad.has_value());
    const Json j = Json::parse(*bad);
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["ok"], false);
    EXPECT_THAT(j["error"].get<std::string>(), StartsWith("bad JSON: "));
    EXPECT_THAT(j["error"].get<std::string>(), ::testing::HasSubstr("line 1 column"));
    // The connection goes on.
    ASSERT_TRUE(c.send("{\"id\": 2}\n"));
    EXPECT_EQ(c.line(), R"({"id":2,"ok":true,"result":{"method":"","params":{}}})");
}

TEST(ControlServer, AnswersPipelinedLinesInOrder) {
    Server server;
    Client c(server.port);
    ASSERT_TRUE(c.send("{\"id\":1}\n{\"id\":2}\r\n{\"id\":3}\n"));
    for (int id = 1; id <= 3; ++id) {
        const auto l = c.line();
        ASSERT_TRUE(l.has_value());
        EXPECT_EQ(Json::parse(*l)["id"], id);
    }
}

TEST(ControlServer, ClosesOnInvalidUtf8) {
    Server server;
    Client c(server.port);
    ASSERT_TRUE(c.send("{\"id\": \"\xff\"}\n"));
    EXPECT_TRUE(c.closed_by_server());
}

TEST(ControlServer, LateReplyIsAnsweredTimeoutAndDropped) {
    control_server::Options options;
    options.reply_wait = std::chrono::milliseconds(100);
    Server server(options);
    Client c(server.port);
    ASSERT_TRUE(c.send("{\"id\": 1, \"method\": \"late\"}\n"));
    EXPECT_EQ(c.line(), R"({"error":"timeout","id":1,"ok":false})");
    ASSERT_TRUE(server.handler->answer_late(1));
    EXPECT_FALSE(server.handler->late_send_ok.load());
    // The late reply did not end up as the answer to the next request.
    EXPECT_TRUE(asked_until_answered(c, 2, "x"));
}

// Long requests pipelined in one burst with an ordinary one behind them: the
// long ones run past the wait and are answered "timeout"; the one behind them
// gets its own answer, in order (it may itself time out while the handler is
// still busy with the long ones), and once the handler is free the same
// connection answers as before.
TEST(ControlServer, RequestAfterLongOnesInOneBurstIsStillAnswered) {
    control_server::Options options;
    options.reply_wait = std::chrono::milliseconds(100);
    Server server(options);
    Client c(server.port);
    ASSERT_TRUE(c.send("{\"id\": 1, \"method\": \"late\"}\n{\"id\": 2, \"method\": \"late\"}\n"
                       "{\"id\": 3, \"method\": \"session.save_as\"}\n"));
    EXPECT_EQ(c.line(), R"({"error":"timeout","id":1,"ok":false})");
    EXPECT_EQ(c.line(), R"({"error":"timeout","id":2,"ok":false})");
    const auto third = c.line();
    ASSERT_TRUE(third.has_value()) << "the request behind the long ones was never answered";
    EXPECT_TRUE(*third == R"({"id":3,"ok":true,"result":{"method":"session.save_as","params":{}}})" ||
                *third == R"({"error":"timeout","id":3,"ok":false})")
        << *third;
    ASSERT_TRUE(server.handler->answer_late(2));
    EXPECT_TRUE(asked_until_answered(c, 4, "session.save_as"));
}

TEST(ControlServer, ClosesWhenTheGuiNoLongerReceives) {
    Server server;
    Client c(server.port);
    ASSERT_TRUE(c.send("{\"id\": 1}\n"));
    ASSERT_TRUE(c.line().has_value());
    server.handler->close_receiver();
    ASSERT_TRUE(c.send("{\"id\": 2}\n"));
    EXPECT_TRUE(c.closed_by_server());
}

TEST(ControlServer, ClientLeavingMidLineOrMidRequestDoesNoHarm) {
    Server server;
    {
        Client gone(server.port);
        ASSERT_TRUE(gone.send("{\"id\": 1, \"meth"));
    }
    {
        // Leaves while its request waits for the handler; the reply then fails to write.
        Client gone(server.port);
        ASSERT_TRUE(gone.send("{\"id\": 1, \"method\": \"late\"}\n"));
    }
    server.handler->let_late_go = true;
    {
        // A last line without its line feed is still answered.
        Client half(server.port);
        ASSERT_TRUE(half.send("{\"id\": 9}"));
        half.shutdown_write();
        EXPECT_EQ(half.line(), R"({"id":9,"ok":true,"result":{"method":"","params":{}}})");
    }
    Client c(server.port);
    ASSERT_TRUE(c.send("{\"id\": 2}\n"));
    EXPECT_EQ(c.line(), R"({"id":2,"ok":true,"result":{"method":"","params":{}}})");
}

TEST(ControlServer, OverlongLineClosesOnlyThatConnection) {
    Server server;
    Client other(server.port);
    ASSERT_TRUE(other.send("{\"id\": 1}\n"));
    ASSERT_TRUE(other.line().has_value());

    // A line of exactly the limit is still read: a JSON string of that size.
    {
        Client c(server.port);
        std::string line = "\"" + std::string(control_server::kMaxLineBytes - 2, 'x') + "\"\n";
        ASSERT_TRUE(c.send(line));
        const auto reply = c.line();
        ASSERT_TRUE(reply.has_value());
        EXPECT_THAT(*reply, StartsWith(R"({"id":null,"ok":true,)"));
    }
    {
        Client c(server.port);
        std::string line(control_server::kMaxLineBytes + 1, ' ');
        c.send(line);  // the server may close before it has all of it
        EXPECT_TRUE(c.closed_by_server());
    }
    ASSERT_TRUE(other.send("{\"id\": 2}\n"));
    EXPECT_EQ(other.line(), R"({"id":2,"ok":true,"result":{"method":"","params":{}}})");
}

TEST(ControlServer, ManyClientsAtOnceAreAnsweredInOrder) {
    Server server;
    constexpr int kClients = 50;
    constexpr int kRequests = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Client client(server.port);
            if (!client.connected()) {
                ++failures;
                return;
            }
            std::string batch;
            for (int i = 0; i < kRequests; ++i)
                batch += fmt::format("{{\"id\": [{}, {}], \"method\": \"m{}\"}}\n", c, i, i);
            if (!client.send(batch)) ++failures;
            for (int i = 0; i < kRequests; ++i) {
                const auto l = client.line();
                const std::string expected = fmt::format(
                    R"({{"id":[{},{}],"ok":true,"result":{{"method":"m{}","params":{{}}}}}})", c, i, i);
                if (l != expected) {
                    ++failures;
                    return;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ControlServer, RefusesClientsOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) FAIL() << "setpriv (util-linux) is missing";
    Server server;
    // bash opens the connection itself; the same command without setpriv shows
    // that the client works when it is of our user.
    const std::vector<std::string> client = {
        "timeout", "20", "bash", "-c",
        fmt::format("exec 3<>/dev/tcp/127.0.0.1/{}; printf '{{\"id\":1}}\\n' >&3; head -n 1 <&3", server.port)};
    std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    as_nobody.insert(as_nobody.end(), client.begin(), client.end());
    const auto run = [](const std::vector<std::string>& argv) { return test::run_tool(argv).out; };
    EXPECT_EQ(run(client), "{\"id\":1,\"ok\":true,\"result\":{\"method\":\"\",\"params\":{}}}\n");
    EXPECT_EQ(run(as_nobody), "");
}

TEST(ControlServer, AnotherUsersConnectWriteCloseNeverRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) FAIL() << "setpriv (util-linux) is missing";
    Server server;
    // Each client is gone before the server looks it up, which leaves a row
    // with uid 0 behind in the kernel's table.
    // A refused client may find the connection reset before or while it
    // writes: the loop goes on regardless (no exit on a failed exec, no SIGPIPE).
    const std::string loop = fmt::format(
        "shopt -s execfail; trap '' PIPE; for i in $(seq 400); do exec 3<>/dev/tcp/127.0.0.1/{}; "
        "printf '{{\"method\":\"intruder\"}}\\n' >&3 2>/dev/null; exec 3>&-; done; exit 0",
        server.port);
    const auto run = test::run_tool(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "timeout", "60", "bash", "-c", loop});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // One connection of our own, answered, was taken from the listener after
    // every one of the loop's; once it is the only one left, each of theirs
    // has been turned away or served to its end, past the handler.
    Client c(server.port);
    ASSERT_TRUE(c.send("{}\n"));
    ASSERT_TRUE(c.line().has_value());
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (server.connections() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.handler->intruders.load(), 0);
}

TEST(ControlServer, HttpRequestClosesBeforeItsBodyRuns) {
    Server server;
    const std::string body = "{\"method\":\"intruder\"}\n";
    for (const std::string head :
         {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n", "GET /x?a=b HTTP/1.0\r\n",
          "Host: localhost\r\n"}) {
        Client c(server.port);
        const std::string request = fmt::format("{}Content-Length: {}\r\n\r\n{}", head, body.size(), body);
        c.send(request);
        EXPECT_TRUE(c.closed_by_server()) << head;
    }
    // An ordinary client still gets through afterwards.
    Client c(server.port);
    ASSERT_TRUE(c.send("{\"id\": 1}\n"));
    EXPECT_EQ(c.line(), R"({"id":1,"ok":true,"result":{"method":"","params":{}}})");
    EXPECT_EQ(server.handler->intruders.load(), 0);
}

TEST(ControlServer, IdlePeerIsClosedAfterItsTimeout) {
    control_server::Options options;
    options.idle_timeout = std::chrono::milliseconds(200);
    Server server(options);
    // A client held up between connecting and asking for longer than the idle
    // time (a loaded machine) is rightly closed unanswered: it connects again.
    std::unique_ptr<Client> c;
    bool served = false;
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (!served && std::chrono::steady_clock::now() < until) {
        c = std::make_unique<Client>(server.port);
        served = c->send("{\"id\": 1}\n") && c->line().has_value();
    }
    ASSERT_TRUE(served);
    // Closed by the server: the client itself would give up only after its patience.
    EXPECT_EQ(c->lines_until_closed(), 0);
}

TEST(ControlServer, PeerThatNeverReadsIsClosedAfterTheSendTimeout) {
    auto& logged = test::capture();
    logged.take();
    control_server::Options options;
    options.send_timeout = std::chrono::milliseconds(200);
    Server server(options);
    Client c(server.port, 4096);
    // 24 MiB of replies is far more than the two sockets' buffers hold.
    constexpr int kRequests = 24;
    std::string batch;
    for (int i = 0; i < kRequests; ++i) batch += "{\"method\": \"bulk\"}\n";
    ASSERT_TRUE(c.send(batch));
    // The client reads only once the server has given up on it.
    bool gave_up = false;
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (!gave_up && std::chrono::steady_clock::now() < until) {
        for (const auto& l : logged.take())
            gave_up = gave_up || l.text == "control connection closed: the peer did not take its reply in time";
        if (!gave_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(gave_up) << "the server kept waiting for the peer";
    const auto got = c.lines_until_closed();
    ASSERT_TRUE(got.has_value()) << "the server kept the connection open";
    EXPECT_LT(*got, kRequests);
    // The server goes on serving others.
    Client other(server.port);
    ASSERT_TRUE(other.send("{\"id\": 2}\n"));
    EXPECT_EQ(other.line(), R"({"id":2,"ok":true,"result":{"method":"","params":{}}})");
}

TEST(ControlServer, ConnectionsPastTheBoundAreRefused) {
    control_server::Options options;
    options.max_connections = 3;
    Server server(options);
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<Client>(server.port));
        ASSERT_TRUE(open.back()->send("{}\n"));
        ASSERT_TRUE(open.back()->line().has_value());
    }
    {
        Client refused(server.port);
        refused.send("{\"method\": \"intruder\"}\n");
        EXPECT_TRUE(refused.closed_by_server());
    }
    EXPECT_EQ(server.handler->intruders.load(), 0);
    // A closed connection frees its place (once its thread has seen it go).
    open.front()->close();
    bool served = false;
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (!served && std::chrono::steady_clock::now() < until) {
        Client again(server.port);
        again.send("{}\n");
        served = again.line().has_value();
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
}

// The connections' buffers are bounded together, not only one by one, and
// what a closed connection held goes back to the others.
TEST(ControlServer, BufferedBytesAreBoundedInTotalAndReturnedOnClose) {
    control_server::Options options;
    options.max_buffered_bytes = 3u << 20;
    Server server(options);
    const std::string line = "\"" + std::string((2u << 20) - 16, 'x') + "\"\n";
    // Once the holder's unfinished two megabytes are read, a second line of
    // that size passes the total and its connection is closed (each is far
    // below the limit of one line). Which connection the server reads first
    // is the scheduler's choice: when the other's line came first, the
    // holder is the one closed, and the round starts again; a server without
    // the bound serves the other in every round.
    std::unique_ptr<Client> holder;
    bool refused = false;
    const auto rounds_until = std::chrono::steady_clock::now() + test::kPatience;
    while (!refused && std::chrono::steady_clock::now() < rounds_until) {
        holder = std::make_unique<Client>(server.port);
        ASSERT_TRUE(holder->send(std::string(2u << 20, ' ')));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Client other(server.port);
        other.send(line);
        refused = !other.line().has_value();
    }
    ASSERT_TRUE(refused);
    ASSERT_TRUE(holder->send("\n{\"id\": 1}\n"));
    EXPECT_EQ(holder->line(), R"({"id":1,"ok":true,"result":{"method":"","params":{}}})") << "the holder is served";

    // Held again, then given back when the holder goes: the long line is read.
    ASSERT_TRUE(holder->send(std::string(2u << 20, ' ')));
    holder.reset();
    bool served = false;
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (!served && std::chrono::steady_clock::now() < until) {
        Client again(server.port);
        again.send(line);
        served = again.line().has_value();
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
}

// Peers holding long unfinished lines may take all the shared bytes; an
// ordinary request from anyone else is still answered.
TEST(ControlServer, LongUnfinishedLinesLeaveRoomForOrdinaryRequests) {
    control_server::Options options;
    // Four buffers grown to 512 KiB each would take all of it without the
    // allowance every connection has of its own.
    options.max_buffered_bytes = 4u << 19;
    Server server(options);
    std::vector<std::unique_ptr<Client>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<Client>(server.port));
        // One read's worth first, so the buffer grows from it by doubling.
        ASSERT_TRUE(holders.back()->send(std::string(control_server::kReadBufferBytes, ' ')));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(holders.back()->send(std::string(400u << 10, ' ')));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 3; ++i) {
        Client c(server.port);
        // Larger than one read, smaller than the allowance.
        ASSERT_TRUE(c.send(fmt::format("{{\"id\": {}, \"params\": \"{}\"}}\n", i, std::string(20000, 'p'))));
        const auto reply = c.line();
        ASSERT_TRUE(reply.has_value()) << "closed unanswered";
        EXPECT_EQ(Json::parse(*reply)["id"], i);
    }
    // The holders are still open and finish their lines.
    for (auto& h : holders) {
        ASSERT_TRUE(h->send("{\"id\": 9}\n"));
        EXPECT_EQ(h->line(), R"({"id":9,"ok":true,"result":{"method":"","params":{}}})");
    }
}

// Looking up one peer's owner, however long it takes, holds up no other
// connection: the owner's request is answered while other peers' look-ups
// are still stuck.
TEST(ControlServer, SlowOwnerLookUpHoldsUpNoOtherConnection) {
    constexpr int kStuck = 3;
    std::mutex lock;
    std::condition_variable changed;
    int looked_up = 0;
    bool released = false;
    control_server::Options options;
    options.peer_owner = [&](int) -> std::optional<uid_t> {
        std::unique_lock g(lock);
        const int n = ++looked_up;
        changed.notify_all();
        if (n > kStuck) return ::geteuid();
        // Stuck until the test lets go (or, without it, long past the client's patience).
        changed.wait_for(g, 2 * test::kPatience, [&] { return released; });
        return ::geteuid() + 1;
    };
    Server server(options);
    std::vector<std::unique_ptr<Client>> strangers;
    for (int i = 0; i < kStuck; ++i) {
        strangers.push_back(std::make_unique<Client>(server.port));
        strangers.back()->send("{\"method\": \"intruder\"}\n");
    }
    {
        std::unique_lock g(lock);
        ASSERT_TRUE(changed.wait_for(g, test::kPatience, [&] { return looked_up == kStuck; }));
    }
    Client owner(server.port);
    ASSERT_TRUE(owner.send("{\"id\": 1}\n"));
    const auto reply = owner.line();
    bool answered_while_stuck = false;
    {
        std::lock_guard g(lock);
        answered_while_stuck = reply.has_value() && !released;
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(answered_while_stuck);
    EXPECT_EQ(reply, R"({"id":1,"ok":true,"result":{"method":"","params":{}}})");
    for (auto& s : strangers) EXPECT_TRUE(s->closed_by_server());
    EXPECT_EQ(server.handler->intruders.load(), 0);
}

// A clock the tests move by hand: safe to read from every connection thread,
// and kept alive by the server's copy of it after the test ends.
struct HandClock {
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::function<control_server::Throttle::Clock::time_point()> now() const {
        return [ms = ms] { return control_server::Throttle::Clock::time_point{} + std::chrono::milliseconds(ms->load()); };
    }
    void advance(std::chrono::milliseconds by) const { ms->fetch_add(by.count()); }
};

// The refusal lines of one kind logged since the last call, and the last one.
std::pair<int, std::string> refusal_lines(test::CaptureLogger& logged, std::string_view kind) {
    int n = 0;
    std::string last;
    for (const auto& l : logged.take())
        if (l.text.starts_with(kind)) {
            ++n;
            last = l.text;
        }
    return {n, last};
}

// `n` connections to `port`, each of which the server closes at once.
void refuse_connections(std::uint16_t port, int n) {
    for (int i = 0; i < n; ++i) {
        Client c(port);
        EXPECT_TRUE(c.closed_by_server());
    }
}

// A flood of other users' connections writes one refusal line a period, and
// the next line counts the ones held back. The period is read on a clock the
// test moves, so however long the flood takes, it all falls in one period.
TEST(ControlServer, RefusalsAreLoggedAtMostOnceAPeriod) {
    auto& logged = test::capture();
    const HandClock clock;
    control_server::Options options;
    options.now = clock.now();
    options.peer_owner = [](int) -> std::optional<uid_t> { return ::geteuid() + 1; };
    Server server(options);
    const std::string kind = "control connection refused: it belongs to user";
    const std::string line = fmt::format("control connection refused: it belongs to user {}, not to this user", ::geteuid() + 1);
    const auto refuse = [&](int n) { refuse_connections(server.port, n); };
    logged.take();
    refuse(300);
    EXPECT_EQ(refusal_lines(logged, kind), std::pair(1, line));
    // Short of a period nothing more is written, however many come.
    clock.advance(control_server::kRefusalLogPeriod - std::chrono::milliseconds(1));
    refuse(5);
    EXPECT_EQ(refusal_lines(logged, kind).first, 0);
    // A period after the last line, the next one says how many were held back.
    clock.advance(std::chrono::milliseconds(1));
    refuse(1);
    EXPECT_EQ(refusal_lines(logged, kind),
              std::pair(1, line + " (304 more refused alike since the last such line)"));
    // And a quiet period later, a lone refusal is written with nothing held back.
    clock.advance(control_server::kRefusalLogPeriod);
    refuse(1);
    EXPECT_EQ(refusal_lines(logged, kind), std::pair(1, line));
}

// The same for connections of this user past the bound: one line a period
// on the same clock, counting the ones held back.
TEST(ControlServer, RefusalsOfAFullServerAreLoggedAtMostOnceAPeriod) {
    auto& logged = test::capture();
    const HandClock clock;
    control_server::Options options;
    options.now = clock.now();
    options.max_connections = 1;
    Server server(options);
    Client open(server.port);
    ASSERT_TRUE(open.send("{}\n"));
    ASSERT_TRUE(open.line().has_value());
    const std::string kind = "control connection refused: 1 connections are open already";
    const auto refuse = [&](int n) { refuse_connections(server.port, n); };
    logged.take();
    refuse(50);
    EXPECT_EQ(refusal_lines(logged, kind), std::pair(1, kind));
    clock.advance(control_server::kRefusalLogPeriod - std::chrono::milliseconds(1));
    refuse(3);
    EXPECT_EQ(refusal_lines(logged, kind).first, 0);
    clock.advance(std::chrono::milliseconds(1));
    refuse(1);
    EXPECT_EQ(refusal_lines(logged, kind), std::pair(1, kind + " (52 more refused alike since the last such line)"));
}

TEST(ControlLine, ThrottleLetsOneLineThroughAPeriodAndCountsTheRest) {
    using Clock = control_server::Throttle::Clock;
    control_server::Throttle throttle(std::chrono::seconds(10));
    const Clock::time_point t0{};
    const std::tuple<int, bool, std::size_t> steps[] = {
        // seconds after t0, admitted, held back before it
        {0, true, 0}, {1, false, 0}, {9, false, 0}, {10, true, 2}, {19, false, 0}, {30, true, 1}, {31, false, 0},
    };
    for (const auto& [at, admitted, held_back] : steps) {
        std::size_t held = 99;
        EXPECT_EQ(throttle.admit(t0 + std::chrono::seconds(at), held), admitted) << at;
        if (admitted) {
            EXPECT_EQ(held, held_back) << at;
        }
    }
}

TEST(ControlLine, EachReaderHasAnAllowanceOfItsOwn) {
    using control_server::ByteBudget;
    using control_server::LineReader;
    const std::string chunk(control_server::kReadBufferBytes, ' ');
    std::string_view line;
    // The shared bytes are all taken by readers holding long lines; another
    // reader still takes an ordinary line within its allowance, and each
    // reader's shared part goes back when it goes.
    ByteBudget budget(1u << 20, 256u << 10);
    {
        std::vector<std::unique_ptr<LineReader>> holders;
        // Each grows to 512 KiB, a quarter of the limit beyond its allowance.
        for (int i = 0; i < 4; ++i) {
            holders.push_back(std::make_unique<LineReader>(&budget));
            for (std::size_t n = 0; n < (400u << 10); n += chunk.size()) ASSERT_TRUE(holders.back()->append(chunk));
        }
        EXPECT_EQ(budget.held(), budget.limit());
        LineReader third(&budget);
        EXPECT_FALSE(third.append(std::string(300u << 10, ' '))) << "past its allowance it needs shared bytes";
        LineReader ordinary(&budget);
        ASSERT_TRUE(ordinary.append(std::string(100u << 10, 'x') + "\n"));
        ASSERT_EQ(ordinary.next(line), LineReader::Next::Line);
        EXPECT_EQ(line.size(), 100u << 10);
    }
    EXPECT_EQ(budget.held(), 0u);
}

TEST(ControlLine, ReadersShareOneBudgetAndGiveItBack) {
    using control_server::ByteBudget;
    using control_server::LineReader;
    ByteBudget budget(1u << 20);
    const std::string chunk(control_server::kReadBufferBytes, 'x');
    std::string_view line;
    {
        LineReader a(&budget);
        std::size_t added = 0;
        while (a.append(chunk)) added += chunk.size();
        EXPECT_GE(added, (1u << 19) - chunk.size()) << "the doubled size is not asked when only the need fits";
        EXPECT_LE(budget.held(), budget.limit());
        EXPECT_GE(budget.held(), a.capacity());
        LineReader b(&budget);
        EXPECT_FALSE(b.append(chunk)) << "the other reader holds the budget";
        EXPECT_EQ(b.next(line), LineReader::Next::NeedMore);
    }
    EXPECT_EQ(budget.held(), 0u) << "readers give their bytes back when they go";

    // A reader that shrinks after a long line gives the difference back.
    LineReader c(&budget);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(c.append(chunk));
    ASSERT_TRUE(c.append("\n"));
    ASSERT_EQ(c.next(line), LineReader::Next::Line);
    ASSERT_TRUE(c.append("{}"));
    EXPECT_LE(c.capacity(), 64u * 1024u);
    EXPECT_EQ(budget.held(), c.capacity());
}

TEST(ControlLine, ReaderGrowsByNeedAndGivesBackAfterALongLine) {
    using control_server::LineReader;
    LineReader reader;
    std::string_view line;
    const std::string chunk(control_server::kReadBufferBytes, 'x');
    // A line of exactly the limit: the buffer stays within the limit and one read.
    for (std::size_t n = 0; n < control_server::kMaxLineBytes; n += chunk.size()) {
        reader.append(chunk);
        ASSERT_EQ(reader.next(line), LineReader::Next::NeedMore);
    }
    EXPECT_LE(reader.capacity(), control_server::kMaxLineBytes + control_server::kReadBufferBytes + 1);
    reader.append("\n{}\n{\"a\"");
    ASSERT_EQ(reader.next(line), LineReader::Next::Line);
    EXPECT_EQ(line.size(), control_server::kMaxLineBytes);
    ASSERT_EQ(reader.next(line), LineReader::Next::Line);
    EXPECT_EQ(line, "{}");
    ASSERT_EQ(reader.next(line), LineReader::Next::NeedMore);
    reader.append(":1}\n");
    ASSERT_EQ(reader.next(line), LineReader::Next::Line);
    EXPECT_EQ(line, "{\"a\":1}");
    EXPECT_LE(reader.capacity(), 64u * 1024u);

    // One byte more than the limit without a line feed.
    LineReader over;
    for (std::size_t n = 0; n < control_server::kMaxLineBytes; n += chunk.size()) over.append(chunk);
    over.append("y");
    EXPECT_EQ(over.next(line), LineReader::Next::TooLong);
    EXPECT_EQ(over.rest().size(), control_server::kMaxLineBytes + 1);
}

TEST(ControlLine, HttpRequestLinesAndHostHeadersAreRecognised) {
    const std::pair<std::string_view, bool> cases[] = {
        {"GET / HTTP/1.1", true},
        {"POST /rpc?x=1 HTTP/1.0", true},
        {"OPTIONS * HTTP/1.1", true},
        {"PRI * HTTP/2.0", true},
        {"Host: 127.0.0.1:7000", true},
        {"host:x", true},
        {"HOST: x", true},
        {R"({"method": "GET / HTTP/1.1"})", false},
        {"GET / HTTPS/1.1", false},
        {"GET  HTTP/1.1", false},
        {"get / HTTP/1.1", false},
        {"GET /", false},
        {"Hostname: x", false},
        {"", false},
    };
    for (const auto& [line, http] : cases) EXPECT_EQ(control_server::looks_like_http(line), http) << line;
    const auto action = control_server::read_line("POST / HTTP/1.1\r");
    EXPECT_EQ(action.kind, control_server::LineAction::Kind::Close);
    EXPECT_TRUE(action.warn);
}

TEST(ControlLine, RequestsPastTheValueBoundAreAnsweredWithoutParsing) {
    using Kind = control_server::LineAction::Kind;
    const auto request_of = [](std::size_t elements, std::string_view element) {
        std::string line = R"({"id": 1, "params": [)";
        for (std::size_t i = 0; i < elements; ++i) {
            if (i > 0) line += ", ";
            line += element;
        }
        return line + "]}";
    };
    // The envelope, "id" and "params" make three values; the array's elements the rest.
    const std::size_t room = control_server::kRequestMaxValues - 3;
    for (const std::string_view element : {"{}", "[]", "0", R"({"k": "[,:"})"}) {
        const std::size_t each = element.size() > 2 && element[0] == '{' ? 2 : 1;
        const auto fits = control_server::read_line(request_of(room / each, element));
        EXPECT_EQ(fits.kind, Kind::Forward) << element;
        EXPECT_EQ(fits.id, Json(1));
        const auto over = control_server::read_line(request_of(room / each + 1, element));
        ASSERT_EQ(over.kind, Kind::Reply) << element;
        EXPECT_EQ(over.reply["ok"], false);
        EXPECT_THAT(over.reply["error"].get<std::string>(), StartsWith("bad JSON: "));
        EXPECT_FALSE(over.reply.contains("id"));
    }
}

TEST(ControlChannel, TimedOutRequestIsWithdrawnAndNeverHandedOut) {
    auto [sender, receiver] = request_channel();
    auto [req, answer] = ControlRequest::make("edit.delete", Json::object());
    ASSERT_TRUE(sender.send(std::move(req)));
    EXPECT_FALSE(answer.wait_for(std::chrono::milliseconds(10)).has_value());
    EXPECT_FALSE(receiver.try_recv().has_value());
    auto [later, later_answer] = ControlRequest::make("next", Json::object());
    ASSERT_TRUE(sender.send(std::move(later)));
    { ReplyReceiver gone = std::move(answer); }
    auto taken = receiver.recv_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->method(), "next");
    // Once taken, the handler's reply still reaches a waiter that has not given up.
    EXPECT_TRUE(taken->reply().send(Json{{"ok", true}}));
    EXPECT_EQ(later_answer.wait_for(std::chrono::milliseconds(0)), (Json{{"ok", true}}));
}

TEST(ControlChannel, QueueIsBoundedAndWithdrawnRequestsMakeRoom) {
    auto [sender, receiver] = request_channel();
    std::vector<ReplyReceiver> waiting;
    for (std::size_t i = 0; i < kMaxQueuedRequests; ++i) {
        auto [req, answer] = ControlRequest::make("m", Json::object());
        ASSERT_TRUE(sender.send(std::move(req)));
        waiting.push_back(std::move(answer));
    }
    auto [over, over_answer] = ControlRequest::make("over", Json::object());
    EXPECT_FALSE(sender.send(std::move(over)));
    EXPECT_FALSE(over_answer.wait_for(std::chrono::milliseconds(0)).has_value());  // not left hanging
    EXPECT_FALSE(waiting.front().wait_for(std::chrono::milliseconds(0)).has_value());
    auto [next, next_answer] = ControlRequest::make("next", Json::object());
    EXPECT_TRUE(sender.send(std::move(next)));
    std::size_t handed = 0;
    while (receiver.try_recv()) ++handed;
    EXPECT_EQ(handed, kMaxQueuedRequests);
}

TEST(ControlChannel, HandsRequestsOverInOrderWithoutWaiting) {
    auto [sender, receiver] = request_channel();
    EXPECT_FALSE(receiver.try_recv().has_value());
    std::vector<ReplyReceiver> answers;
    for (int i = 0; i < 3; ++i) {
        auto [req, answer] = ControlRequest::make("m" + std::to_string(i), Json{{"i", i}});
        ASSERT_TRUE(sender.send(std::move(req)));
        answers.push_back(std::move(answer));
    }
    for (int i = 0; i < 3; ++i) {
        auto r = receiver.try_recv();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->method(), "m" + std::to_string(i));
        EXPECT_EQ(r->params(), (Json{{"i", i}}));
        EXPECT_TRUE(r->reply().send(i));
        EXPECT_FALSE(r->reply().send(99));  // one reply per request
    }
    EXPECT_FALSE(receiver.try_recv().has_value());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answers[i].wait_for(std::chrono::milliseconds(0)), Json(i));
}

TEST(ControlChannel, ACopiedSenderKeepsTheReplyOpen) {
    auto [req, answer] = ControlRequest::make("ui.screenshot", Json::object());
    ReplySender kept = req.reply();  // as a deferred reply keeps it
    { ControlRequest dropped = std::move(req); }
    std::thread later([kept] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kept.send(Json{{"ok", true}});
    });
    EXPECT_EQ(answer.wait_for(test::kPatience), (Json{{"ok", true}}));
    later.join();
}

TEST(ControlChannel, ASenderStillWorkingKeepsTheWaiterPastItsLimit) {
    // Signs of work every 20 ms carry the wait far past its 50 ms limit
    // (each sign asks for the tests' patience, so a slow worker is no hang).
    auto [req, answer] = ControlRequest::make("file.import_audio", Json::object());
    ReplySender working = req.reply();
    working.still_working(test::kPatience);
    std::thread worker([working] {
        for (int i = 0; i < 15; ++i) {
            working.still_working(test::kPatience);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        working.send(Json{{"ok", true}});
    });
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), (Json{{"ok", true}}));
    worker.join();

    // Once the signs stop, the wait ends when the last one runs out, not at
    // its own limit: the last sign asked for 100 ms from a moment after `t0`,
    // so however slowly this runs the wait cannot have ended sooner.
    auto [quiet, quiet_answer] = ControlRequest::make("file.import_audio", Json::object());
    ReplySender stalled = quiet.reply();
    const auto t0 = std::chrono::steady_clock::now();
    stalled.still_working(std::chrono::milliseconds(100));
    EXPECT_FALSE(quiet_answer.wait_for(std::chrono::milliseconds(10)).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_FALSE(stalled.send(Json{{"ok", true}}));  // too late: the waiter gave up
}

TEST(ControlChannel, DroppedSendersEndTheWaitAtOnce) {
    auto [req, answer] = ControlRequest::make("x", Json::object());
    std::thread drop([r = std::move(req)]() mutable { ControlRequest gone = std::move(r); });
    // Ended by the drop, long before the limit runs out.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(answer.wait_for(2 * test::kPatience).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, test::kPatience);
    drop.join();
}

TEST(ControlChannel, ClosedReceiverRefusesAndReleasesQueuedRequests) {
    auto [sender, receiver] = request_channel();
    auto [queued, queued_answer] = ControlRequest::make("q", Json::object());
    ASSERT_TRUE(sender.send(std::move(queued)));
    { RequestReceiver gone = std::move(receiver); }
    // The queued request went with the receiver, so its waiter is not kept waiting.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(queued_answer.wait_for(2 * test::kPatience).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, test::kPatience);
    auto [late, late_answer] = ControlRequest::make("l", Json::object());
    EXPECT_FALSE(sender.send(std::move(late)));
}

TEST(SocketOwner, FindsTheClientSocketInTheKernelTables) {
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0 100 0 0 10 0\n"
        "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0 20 4 30 10 -1\n";
    Endpoint server, client;
    server.address[10] = server.address[11] = 0xFF;
    server.address[12] = 127;
    server.address[15] = 1;
    client = server;
    server.port = 0x1F90;
    client.port = 0xC350;
    EXPECT_EQ(find_socket_owner(v4, false, client, server), 1000u);
    EXPECT_EQ(find_socket_owner(v4, false, server, client), 0u);
    Endpoint stranger = client;
    stranger.port = 1;
    EXPECT_EQ(find_socket_owner(v4, false, stranger, server), std::nullopt);

    const std::string v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:1F90 01 "
        "00000000:00000000 00:00000000 00000000  1234        0 4 1 0 20 4 30 10 -1\n";
    EXPECT_EQ(find_socket_owner(v6, true, client, server), 1234u);

    // Rows of the client socket in other states: only a socket still open in a
    // process (non-zero inode) that is connected or half-closed tells its owner.
    const auto row = [](std::string_view state, std::string_view uid, std::string_view inode) {
        return fmt::format("   2: 0100007F:C350 0100007F:1F90 {} 00000000:00000000 00:00000000 00000000 {:>5} "
                           "       0 {} 1 0 20 4 30 10 -1\n",
                           state, uid, inode);
    };
    const std::tuple<std::string, std::optional<uid_t>> states[] = {
        {row("05", "0", "0"), std::nullopt},       // closed by its process already
        {row("04", "0", "0"), std::nullopt},
        {row("06", "0", "0"), std::nullopt},       // time-wait
        {row("01", "0", "0"), std::nullopt},
        {row("07", "1000", "77"), std::nullopt},   // closed
        {row("08", "1000", "77"), std::nullopt},   // close-wait
        {row("05", "1000", "77"), 1000u},          // write side shut down after its last line
        {row("01", "1000", "77"), 1000u},
        {row("06", "0", "0") + row("01", "1000", "77"), 1000u},  // an old connection beside the live one
        {row("01", "1000", "x"), std::nullopt},
    };
    for (const auto& [table, owner] : states) EXPECT_EQ(find_socket_owner(table, false, client, server), owner) << table;
    EXPECT_EQ(find_socket_owner(v6, false, client, server), std::nullopt);  // not the IPv4 format
}

TEST(SocketOwner, OwnConnectionBelongsToThisUser) {
    Server server;
    Client c(server.port);
    ASSERT_TRUE(c.send("{}\n"));
    EXPECT_TRUE(c.line().has_value());  // served, so the lookup found us
    // And the lookup itself, from the server's side of a connection of our own.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    Client me(ntohs(addr.sin_port));
    const int accepted = ::accept(listener, nullptr, nullptr);
    EXPECT_EQ(peer_owner(accepted), ::geteuid());
    // The kernel is asked for that one socket, without reading its tables;
    // once the client has closed it, nothing of it tells an owner.
    sockaddr_storage ours{}, theirs{};
    socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
    ASSERT_EQ(::getsockname(accepted, reinterpret_cast<sockaddr*>(&ours), &ours_len), 0);
    ASSERT_EQ(::getpeername(accepted, reinterpret_cast<sockaddr*>(&theirs), &theirs_len), 0);
    const auto server_end = endpoint_from(ours), client_end = endpoint_from(theirs);
    ASSERT_TRUE(server_end && client_end);
    using Kind = OwnerAnswer::Kind;
    const OwnerAnswer mine{Kind::Found, ::geteuid()};
    EXPECT_EQ(ask_socket_owner(*client_end, *server_end), mine);
    EXPECT_EQ(ask_socket_owner(*server_end, *client_end), mine);
    EXPECT_EQ(ask_peer_owner(accepted), mine) << "the far end of the server's socket";
    me.close();
    EXPECT_EQ(ask_socket_owner(*client_end, *server_end), OwnerAnswer{Kind::Missing}) << "asked, nobody";
    EXPECT_EQ(ask_socket_owner(*client_end, *server_end).owner(), std::nullopt);
    ::close(accepted);
    ::close(listener);
}

}  // namespace
}  // namespace quorvane::app
